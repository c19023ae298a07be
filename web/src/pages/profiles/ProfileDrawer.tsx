// The profile's edit drawer.
import { useEffect } from 'react';
import { Button, Drawer, Form, Input, InputNumber, Slider, Switch, type TooltipProps } from 'antd';
import { Segmented } from '../../components/controls';
import { QuestionCircleOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { ColorSwatches } from '../../components/Card';
import { useDrawerKeyboard } from '../../components/keyboardInside';
import type { AnimationConfig, Profile, ProfileAppearance } from '../../state/types';
import { animationOn, animationSwitched, FOCUS_LIMIT_MAX, FOCUS_LIMIT_MIN, formValuesOf, type ProfileFormValues } from './profileForm';

const NO_AUTOFILL = { autoCapitalize: 'off', autoCorrect: 'off', spellCheck: false } as const;
const DRAWER_FOCUS = { trap: true, focusTriggerAfterClose: false } as const;

export function AnimationField({ value, onChange, id }: { value?: AnimationConfig | null; onChange?: (v: AnimationConfig) => void; id?: string }) {
  return <Switch id={id} checked={animationOn(value)} onChange={(on) => onChange?.(animationSwitched(value, on))} />;
}

export function AppearanceField({ value, onChange }: { value?: ProfileAppearance | null; onChange?: (v: ProfileAppearance | null) => void }) {
  const { t } = useTranslation();
  return (
    <Segmented
      aria-label={t('profiles.field.appearance')}
      value={value ?? 'none'}
      options={[
        { value: 'none', label: t('profiles.field.appearance.none') },
        { value: 'Light', label: t('profiles.field.appearance.light') },
        { value: 'Dark', label: t('profiles.field.appearance.dark') },
      ]}
      onChange={(v) => onChange?.(v === 'none' ? null : (v as ProfileAppearance))}
    />
  );
}

export interface ProfileDrawerProps {
  profile: Profile | null;
  saving: boolean;
  onClose(): void;
  onSave(values: ProfileFormValues): void;
  /** Where the focus goes on close when the control that opened the drawer is gone. */
  returnTo?: () => HTMLElement | null | undefined;
}

/**
 * A label's help: the question mark is named by the text and shows it on hover, and, as a Tab
 * stop of its own, while it has the focus.
 */
function help(text: string) {
  return { title: text, trigger: ['hover', 'focus'] as TooltipProps['trigger'], icon: <QuestionCircleOutlined aria-label={text} tabIndex={0} className="dm-help-mark" /> };
}

export function ProfileDrawer({ profile, saving, onClose, onSave, returnTo }: ProfileDrawerProps) {
  const { t } = useTranslation();
  const [form] = Form.useForm<ProfileFormValues>();
  useDrawerKeyboard({ open: profile !== null, root: () => document.querySelector('.dm-profile-drawer.ant-drawer-open'), onClose, returnTo });
  useEffect(() => {
    if (profile) form.setFieldsValue(formValuesOf(profile));
  }, [profile, form]);

  const submit = async () => {
    try {
      await form.validateFields();
    } catch {
      return;
    }
    onSave(form.getFieldsValue(true) as ProfileFormValues);
  };

  return (
    <Drawer
      open={profile !== null}
      title={t('profiles.drawer.edit')}
      size={380}
      mask={false}
      rootClassName="dm-profile-drawer"
      // Beside the page, without a backdrop, yet the keyboard stays inside while it is open;
      // Escape and the focus's way back are useDrawerKeyboard's.
      focusable={DRAWER_FOCUS}
      keyboard={false}
      onClose={onClose}
      forceRender
      footer={
        <div className="dm-footer-actions">
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button type="primary" loading={saving} onClick={submit}>
            {t('common.save')}
          </Button>
        </div>
      }
    >
      <Form form={form} layout="vertical" preserve={false}>
        <Form.Item
          name="name"
          label={t('profiles.field.name')}
          rules={[{ required: true, whitespace: true, message: t('profiles.nameRequired') }]}
        >
          {/* Named by its text alone: the required mark is not read as part of the name. */}
          <Input aria-label={t('profiles.field.name')} maxLength={40} {...NO_AUTOFILL} />
        </Form.Item>
        <Form.Item name="intensity" label={t('profiles.field.intensity')}>
          <Slider ariaLabelForHandle={t('profiles.field.intensity')} min={0} max={100} tooltip={{ formatter: (v) => `${v}%` }} />
        </Form.Item>
        <Form.Item name="color" label={t('profiles.field.color')}>
          <ColorSwatches />
        </Form.Item>
        <Form.Item name="animation" label={t('profiles.field.animation')}>
          <AnimationField />
        </Form.Item>
        <Form.Item name="focus_mode" label={t('profiles.field.focusMode')}>
          <Segmented
            aria-label={t('profiles.field.focusMode')}
            options={[
              { value: 'SingleWindow', label: t('appearance.focusMode.single') },
              { value: 'WholeApp', label: t('appearance.focusMode.wholeApp') },
            ]}
          />
        </Form.Item>
        <Form.Item name="focus_limit" label={t('profiles.focusLimit')} tooltip={help(t('profiles.focusLimit.desc'))}>
          <InputNumber aria-label={t('profiles.focusLimit')} min={FOCUS_LIMIT_MIN} max={FOCUS_LIMIT_MAX} style={{ width: '100%' }} />
        </Form.Item>
        <Form.Item name="appearance" label={t('profiles.field.appearance')} tooltip={help(t('profiles.field.appearance.desc'))}>
          <AppearanceField />
        </Form.Item>
      </Form>
    </Drawer>
  );
}
