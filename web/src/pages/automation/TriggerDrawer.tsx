// The side panel of the Automation page: template cards, the trigger form and the rest plan.
import { useEffect, useId, useRef, useState } from 'react';
import { Button, Drawer, Input, Radio, Slider, TimePicker, type InputRef } from 'antd';
import { Segmented, Select } from '../../components/controls';
import { CoffeeOutlined, SettingOutlined } from '@ant-design/icons';
import dayjs from 'dayjs';
import { useTranslation } from 'react-i18next';
import type { Profile } from '../../state/types';
import { POPUP_OPEN_ATTRIBUTE, useDrawerKeyboard } from '../../components/keyboardInside';
import type { RestPlanValues, TriggerForm } from './triggers';

export type DrawerMode = 'template' | 'form' | 'restPlan';

const NO_AUTOFILL = { autoCapitalize: 'off', autoCorrect: 'off', spellCheck: false } as const;
const DRAWER_FOCUS = { trap: true, focusTriggerAfterClose: false } as const;
// One labelled field of the form: its label above the control, a gap below.
const FIELD = { display: 'flex', flexDirection: 'column', gap: 6, marginBottom: 12 } as const;

export interface SliderFieldProps {
  /** The label shown above the slider, which also names it. */
  label?: string;
  /** The slider's name when it shows no label of its own. */
  name?: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  unitLabel: string;
  onChange(value: number): void;
}

/** A slider whose tooltip and side label show the value and its unit. */
export function SliderField({ label, name, value, min, max, step = 1, unitLabel, onChange }: SliderFieldProps) {
  const text = (v: number | undefined) => `${v ?? ''} ${unitLabel}`;
  return (
    <div style={FIELD}>
      {label && <div className="dm-radio-label">{label}</div>}
      <div className="dm-field-slider">
        <Slider
          ariaLabelForHandle={label ?? name}
          min={min}
          max={max}
          step={step}
          value={value}
          tooltip={{ formatter: text }}
          onChange={(v) => onChange(v as number)}
        />
        <span className="dm-list-meta" style={{ whiteSpace: 'nowrap' }} data-testid="slider-value">
          {text(value)}
        </span>
      </div>
    </div>
  );
}

/** A vertical stack of radio choices (each a value and the text key of its label), named by its group heading. */
function RadioStack<T extends string>({
  value,
  choices,
  labelledBy,
  onChange,
}: {
  value: T;
  choices: ReadonlyArray<readonly [T, string]>;
  labelledBy: string;
  onChange(value: T): void;
}) {
  const { t } = useTranslation();
  return (
    <Radio.Group className="dm-radio-stack" aria-labelledby={labelledBy} value={value} onChange={(e) => onChange(e.target.value as T)}>
      {choices.map(([v, key]) => (
        <Radio key={v} value={v}>
          <span className="dm-radio-label">{t(key)}</span>
        </Radio>
      ))}
    </Radio.Group>
  );
}

export interface TemplateCardsProps {
  disabled?: boolean;
  onRestPlan(): void;
  onCustom(): void;
}

export function TemplateCards({ disabled, onRestPlan, onCustom }: TemplateCardsProps) {
  const { t } = useTranslation();
  return (
    <div className="dm-template-grid">
      <button type="button" className="dm-template-card" disabled={disabled} onClick={onRestPlan}>
        <span className="dm-template-icon" aria-hidden="true">
          <CoffeeOutlined />
        </span>
        <span className="dm-template-title">{t('automation.template.restPlan.title')}</span>
        <span className="dm-template-desc">{t('automation.template.restPlan.desc')}</span>
      </button>
      <button type="button" className="dm-template-card" disabled={disabled} onClick={onCustom}>
        <span className="dm-template-icon" aria-hidden="true">
          <SettingOutlined />
        </span>
        <span className="dm-template-title">{t('automation.template.custom.title')}</span>
        <span className="dm-template-desc">{t('automation.template.custom.desc')}</span>
      </button>
    </div>
  );
}

export interface TriggerDrawerProps {
  form: TriggerForm | null;
  mode: DrawerMode;
  saving: boolean;
  restPlan: RestPlanValues;
  profiles: Profile[];
  onForm(form: TriggerForm): void;
  onRestPlan(values: RestPlanValues): void;
  onMode(mode: DrawerMode): void;
  onChooseRestPlan(): void;
  onClose(): void;
  onSave(): void;
  onCreateRestPlan(): void;
  /** Where the focus goes on close when the control that opened the drawer is gone. */
  returnTo?: () => HTMLElement | null | undefined;
}

export function TriggerDrawer(props: TriggerDrawerProps) {
  const { form, mode, saving, restPlan, profiles } = props;
  const { t } = useTranslation();
  const title = form && form.id ? t('common.edit') : mode === 'template' ? t('automation.new') : mode === 'restPlan' ? t('automation.restPlan.title') : t('automation.newCustom');
  const set = (patch: Partial<TriggerForm>) => form && props.onForm({ ...form, ...patch });
  const groupId = useId();
  // A template card leaves the drawer for the form it opens: the focus goes to that form's
  // first field (the card it was on is gone).
  const firstField = useRef<InputRef>(null);
  const shownMode = useRef(mode);
  const shownOpen = useRef(false);
  const open = form !== null;
  const close = () => {
    if (!saving) props.onClose();
  };
  useDrawerKeyboard({ open, root: () => document.querySelector('.dm-trigger-drawer.ant-drawer-open'), onClose: close, returnTo: props.returnTo });
  // While the time picker's panel shows, an Escape in it closes the panel, not the drawer.
  const [timePanel, setTimePanel] = useState(false);
  const sourceKind = form?.sourceKind;
  useEffect(() => setTimePanel(false), [open, sourceKind]);
  useEffect(() => {
    const before = shownMode.current;
    const wasOpen = shownOpen.current;
    shownMode.current = mode;
    shownOpen.current = open;
    if (open && wasOpen && before === 'template' && mode !== 'template') firstField.current?.focus();
  }, [open, mode]);
  const footer =
    mode === 'template' ? null : (
      <div className="dm-footer-actions">
        <Button onClick={() => !saving && props.onClose()}>{t('common.cancel')}</Button>
        <Button type="primary" loading={saving} onClick={mode === 'restPlan' ? props.onCreateRestPlan : props.onSave}>
          {mode === 'restPlan' ? t('automation.restPlan.create') : t('common.save')}
        </Button>
      </div>
    );
  return (
    <Drawer
      open={open}
      title={title}
      size={420}
      mask={false}
      rootClassName="dm-trigger-drawer"
      // Beside the page, without a backdrop, yet the keyboard stays inside while it is open;
      // Escape and the focus's way back are useDrawerKeyboard's.
      focusable={DRAWER_FOCUS}
      keyboard={false}
      footer={footer}
      onClose={close}
      destroyOnHidden
    >
      {form && mode === 'template' && (
        <TemplateCards disabled={saving} onRestPlan={props.onChooseRestPlan} onCustom={() => props.onMode('form')} />
      )}
      {form && mode === 'form' && (
        <div className="dm-trigger-form">
          <div style={FIELD}>
            <div className="dm-radio-label">{t('automation.field.name')}</div>
            <Input
              ref={firstField}
              aria-label={t('automation.field.name')}
              maxLength={40}
              placeholder={t('automation.field.name')}
              value={form.name}
              onChange={(e) => set({ name: e.target.value })}
              {...NO_AUTOFILL}
            />
          </div>
          <div className="dm-form-group" id={`${groupId}-when`}>
            {t('automation.field.trigger')}
          </div>
          <RadioStack
            value={form.sourceKind}
            labelledBy={`${groupId}-when`}
            choices={[
              ['TimeOfDay', 'automation.source.time'],
              ['Interval', 'automation.source.interval'],
              ['Appearance', 'automation.source.appearance'],
            ]}
            onChange={(sourceKind) => set({ sourceKind })}
          />
          <div className="dm-field-sub" {...(timePanel && form.sourceKind === 'TimeOfDay' ? { [POPUP_OPEN_ATTRIBUTE]: '' } : {})}>
            {form.sourceKind === 'TimeOfDay' && (
              <TimePicker
                onOpenChange={setTimePanel}
                style={{ width: '100%' }}
                format="HH:mm"
                allowClear={false}
                value={dayjs(`2000-01-01T${form.time}:00`)}
                onChange={(v) => {
                  if (v) set({ time: v.format('HH:mm') });
                }}
              />
            )}
            {form.sourceKind === 'Interval' && (
              <SliderField
                name={t('automation.source.interval')}
                value={form.everyMin}
                min={1}
                max={120}
                step={1}
                unitLabel={t('automation.interval.minutes')}
                onChange={(v) => set({ everyMin: v })}
              />
            )}
            {form.sourceKind === 'Appearance' && (
              <Segmented
                aria-label={t('automation.source.appearance')}
                value={form.dark ? 'dark' : 'light'}
                options={[
                  { value: 'light', label: t('automation.appearance.light') },
                  { value: 'dark', label: t('automation.appearance.dark') },
                ]}
                onChange={(v) => set({ dark: v === 'dark' })}
              />
            )}
          </div>
          <div className="dm-form-group" id={`${groupId}-do`}>
            {t('automation.field.action')}
          </div>
          <RadioStack
            value={form.actionKind}
            labelledBy={`${groupId}-do`}
            choices={[
              ['SetEnabled', 'automation.action.enableOrDisable'],
              ['ActivateProfile', 'automation.action.profile'],
              ['SetIntensity', 'automation.action.intensity'],
              ['RemindBreak', 'automation.action.remindBreak'],
              ['ForceBreak', 'automation.action.forceBreak'],
            ]}
            onChange={(actionKind) => set({ actionKind })}
          />
          <div className="dm-field-sub">
            {form.actionKind === 'SetEnabled' && (
              <Segmented
                aria-label={t('automation.action.enableOrDisable')}
                value={form.enabledTarget ? 'on' : 'off'}
                options={[
                  { value: 'on', label: t('automation.action.enable') },
                  { value: 'off', label: t('automation.action.disable') },
                ]}
                onChange={(v) => set({ enabledTarget: v === 'on' })}
              />
            )}
            {form.actionKind === 'ActivateProfile' && (
              <Select
                style={{ width: '100%' }}
                aria-label={t('automation.action.profile')}
                value={form.profileId || undefined}
                options={profiles.map((p) => ({ value: p.id, label: p.name }))}
                onChange={(v: string) => set({ profileId: v })}
              />
            )}
            {form.actionKind === 'SetIntensity' && (
              <SliderField name={t('automation.action.intensity')} value={form.intensity} min={0} max={100} unitLabel="%" onChange={(v) => set({ intensity: v })} />
            )}
            {form.actionKind === 'ForceBreak' && (
              <SliderField
                name={t('automation.action.forceBreak')}
                value={form.forceBreakMinutes}
                min={1}
                max={120}
                unitLabel={t('automation.forceBreak.minutes')}
                onChange={(v) => set({ forceBreakMinutes: v })}
              />
            )}
            {form.actionKind === 'RemindBreak' && <div className="dm-list-meta">{t('automation.action.remindBreak.desc')}</div>}
          </div>
        </div>
      )}
      {form && mode === 'restPlan' && (
        <div className="dm-rest-plan-form">
          <p className="dm-page-note">{t('automation.restPlan.desc')}</p>
          <div style={FIELD}>
            <div className="dm-radio-label">{t('automation.field.name')}</div>
            <Input
              ref={firstField}
              aria-label={t('automation.field.name')}
              maxLength={40}
              placeholder={t('automation.restPlan.defaultName')}
              value={restPlan.name}
              onChange={(e) => props.onRestPlan({ ...restPlan, name: e.target.value })}
              {...NO_AUTOFILL}
            />
          </div>
          <div className="dm-form-group">{t('automation.restPlan.tune')}</div>
          <SliderField label={t('automation.restPlan.remindEvery')} value={restPlan.remindEvery} min={5} max={120} step={5} unitLabel={t('automation.interval.minutes')} onChange={(v) => props.onRestPlan({ ...restPlan, remindEvery: v })} />
          <SliderField label={t('automation.restPlan.forceEvery')} value={restPlan.forceEvery} min={30} max={240} step={15} unitLabel={t('automation.interval.minutes')} onChange={(v) => props.onRestPlan({ ...restPlan, forceEvery: v })} />
          <SliderField label={t('automation.restPlan.forceMinutes')} value={restPlan.forceMinutes} min={1} max={30} step={1} unitLabel={t('automation.interval.minutes')} onChange={(v) => props.onRestPlan({ ...restPlan, forceMinutes: v })} />
        </div>
      )}
    </Drawer>
  );
}
