// Global shortcuts of the four actions: record, switch on or off, restore the factory set.
import { useEffect, useId, useState } from 'react';
import { App as KitApp, Button, Switch, Tag } from 'antd';
import { KeyOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { useAppState } from '../state/AppState';
import type { HotkeyBinding } from '../state/types';
import { Card, CardRow } from '../components/Card';
import { ConfirmButton } from '../components/ConfirmButton';
import { acceleratorFromKeyEvent, effectiveRevealModifier, isGlobalShortcutAllowed } from './accelerator';
import { PageFrame } from './PageFrame';

export const HOTKEY_ACTIONS = [
  { action: 'Toggle', labelKey: 'hotkeys.action.toggle' },
  { action: 'IntensityUp', labelKey: 'hotkeys.action.up' },
  { action: 'IntensityDown', labelKey: 'hotkeys.action.down' },
  { action: 'TempReveal', labelKey: 'hotkeys.action.reveal' },
] as const;

function actionName(b: HotkeyBinding): string {
  return typeof b.action === 'string' ? b.action : (Object.keys(b.action)[0] ?? '');
}

export function bindingOf(hotkeys: readonly HotkeyBinding[], action: string): HotkeyBinding | undefined {
  return hotkeys.find((b) => actionName(b) === action);
}

interface RecordButtonProps {
  action: string;
  /** The name of the action it records, said after the button's text. */
  label: string;
  /** The id of the element that shows the hotkey in use (the button is described by it). */
  describedBy?: string;
  recording: boolean;
  busy: boolean;
  onRecordingChange(recording: boolean): void;
}

export function RecordButton({ action, label, describedBy, recording, busy, onRecordingChange }: RecordButtonProps) {
  const { t } = useTranslation();
  const text = recording ? t('hotkeys.recording') : t('hotkeys.record');
  return (
    <Button
      size="small"
      data-record={action}
      aria-label={`${text} ${label}`}
      aria-describedby={describedBy}
      type={recording ? 'primary' : 'default'}
      loading={busy}
      onClick={() => onRecordingChange(true)}
      onBlur={() => onRecordingChange(false)}
    >
      {text}
    </Button>
  );
}

export default function HotkeysPage() {
  const { t } = useTranslation();
  const { message } = KitApp.useApp();
  const { config, applyOp } = useAppState();
  const [recording, setRecording] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  // The last recorded hotkey, said by the page's status line (`n` makes a repeat a new line).
  const [recorded, setRecorded] = useState<{ n: number; text: string } | null>(null);
  const capIds = useId();

  useEffect(() => {
    if (!recording) return;
    const action = recording;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        setRecording(null);
        return;
      }
      const accelerator = acceleratorFromKeyEvent(e);
      if (!accelerator) return;
      if (!isGlobalShortcutAllowed(accelerator)) {
        void message.warning(t('hotkeys.needsModifier', { accelerator }));
        return;
      }
      setBusy((b) => ({ ...b, [action]: true }));
      void applyOp({ update_hotkey: { binding: { action, accelerator, enabled: true } } })
        .then((outcome) => {
          if (!outcome) return;
          setRecording((r) => (r === action ? null : r));
          const labelKey = HOTKEY_ACTIONS.find((a) => a.action === action)?.labelKey;
          const text = t('hotkeys.recorded', { action: labelKey ? t(labelKey) : action, accelerator });
          setRecorded((last) => ({ n: (last?.n ?? 0) + 1, text }));
        })
        .finally(() => setBusy((b) => ({ ...b, [action]: false })));
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording, applyOp, message, t]);

  if (!config) return null;
  const reveal = effectiveRevealModifier(config.general.reveal_modifier);

  const setEnabled = (binding: HotkeyBinding, enabled: boolean) =>
    void applyOp({ update_hotkey: { binding: { ...binding, enabled } } });
  const reset = async () => {
    const outcome = await applyOp({ reset_hotkeys: null });
    if (outcome) void message.success(t('common.success.reset'));
  };

  return (
    <PageFrame
      title={t('hotkeys.title')}
      note={
        <>
          <div>{t('hotkeys.desc')}</div>
          <div>{`${t('hotkeys.hint')} · ${t('hotkeys.mod.super.win')}`}</div>
        </>
      }
    >
      <Card title={t('nav.hotkeys')} icon={<KeyOutlined />}>
        {HOTKEY_ACTIONS.map(({ action, labelKey }) => {
          const binding = bindingOf(config.hotkeys, action);
          const managed = action === 'TempReveal' && reveal !== 'Custom';
          // The row's switch and Record button are described by the hotkey in use.
          const capId = `${capIds}-${action}`;
          return (
            <CardRow key={action} label={t(labelKey)} sub={t(`${labelKey}.desc`)}>
              <span data-hotkey-row={action} style={{ display: 'inline-flex', alignItems: 'center', gap: 8 }}>
                {managed ? (
                  <Tag>{t('hotkeys.revealManagedByGeneral', { mode: reveal })}</Tag>
                ) : (
                  <>
                    <kbd className="dm-kbd" id={capId}>
                      {binding?.accelerator ? binding.accelerator : t('hotkeys.notSet')}
                    </kbd>
                    {binding && (
                      <Switch
                        size="small"
                        aria-label={t(labelKey)}
                        aria-describedby={capId}
                        checked={binding.enabled}
                        onChange={(v) => setEnabled(binding, v)}
                      />
                    )}
                    <RecordButton
                      action={action}
                      label={t(labelKey)}
                      describedBy={capId}
                      recording={recording === action}
                      busy={busy[action] ?? false}
                      onRecordingChange={(on) => setRecording((r) => (on ? action : r === action ? null : r))}
                    />
                  </>
                )}
              </span>
            </CardRow>
          );
        })}
      </Card>
      <ConfirmButton title={t('hotkeys.resetConfirm')} okText={t('common.done')} cancelText={t('common.cancel')} onConfirm={() => void reset()}>
        <Button>{t('hotkeys.reset')}</Button>
      </ConfirmButton>
      <div className="dm-sr-only" role="status" data-testid="hotkey-status">
        {recorded && <span key={recorded.n}>{recorded.text}</span>}
      </div>
    </PageFrame>
  );
}
