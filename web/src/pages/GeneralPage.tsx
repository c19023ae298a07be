// Application-wide settings: start-up, language, theme, and behaviour without focus.
import { App as KitApp, Switch } from 'antd';
import { Select } from '../components/controls';
import { PoweroffOutlined, SlidersOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { useAppState } from '../state/AppState';
import { errorText } from '../state/ipc';
import { useAnalyticsSwitch } from '../state/stores';
import { LANGUAGES, changeInterfaceLanguage, currentLanguage } from '../i18n';
import { THEME_KEYS, THEME_SWATCHES, isThemeKey, useUiThemeStore } from '../theme';
import type { GeneralConfig } from '../state/types';
import { Card, CardRow } from '../components/Card';
import { AxPermissionBanner } from '../components/AxPermissionBanner';
import { PageFrame } from './PageFrame';

const SQUARE = {
  display: 'inline-block',
  width: 12,
  height: 12,
  borderRadius: 3,
  border: '1px solid rgba(128,128,128,0.35)',
  position: 'relative' as const,
  top: 1,
};

/** Language choices made so far: a refused one is undone only while it is the last. */
let languagePicks = 0;

export default function GeneralPage() {
  const { t, i18n } = useTranslation();
  const { message } = KitApp.useApp();
  const { config, editRecord, latestConfig } = useAppState();
  const analyticsEnabled = useAnalyticsSwitch((s) => s.enabled);
  const setAnalyticsEnabled = useAnalyticsSwitch((s) => s.setEnabled);
  const uiTheme = useUiThemeStore((s) => s.uiTheme);
  const setUiTheme = useUiThemeStore((s) => s.setUiTheme);
  if (!config) return null;
  const general = config.general;

  // From the newest record when its turn comes, not the one of this render: a second change
  // before the first one's answer keeps the first.
  const update = async (patch: Partial<GeneralConfig>) => {
    const outcome = await editRecord('general', (c) => ({ update_general: { general: { ...c.general, ...patch } } }));
    // In the language shown when the answer comes: a language change switches it before the op.
    if (outcome) void message.success(i18n.t('common.success.saved'));
    return outcome;
  };
  const setLanguage = async (code: string) => {
    const before = currentLanguage();
    const pick = ++languagePicks;
    const switched = changeInterfaceLanguage(code);
    if (await update({ language: code })) return;
    // Refused (the error toast is shown): back to the stored language, unless another choice
    // came meanwhile.
    await switched;
    if (pick === languagePicks) await changeInterfaceLanguage(latestConfig()?.general.language || before);
  };
  const setAnalytics = (v: boolean) =>
    setAnalyticsEnabled(v).catch((err: unknown) => void message.error(errorText(err)));
  const swatch = isThemeKey(uiTheme.theme) ? THEME_SWATCHES[uiTheme.theme] : null;

  return (
    <PageFrame title={t('general.title')} note={t('general.desc')}>
      <AxPermissionBanner />
      <Card title={t('general.section.system')} icon={<PoweroffOutlined />}>
        <CardRow label={t('general.autostart')} sub={t('general.autostart.desc')}>
          <Switch aria-label={t('general.autostart')} checked={general.autostart} onChange={(v) => void update({ autostart: v })} />
        </CardRow>
        <CardRow label={t('general.analytics')} sub={t('general.analytics.desc')}>
          <Switch aria-label={t('general.analytics')} checked={analyticsEnabled} onChange={(v) => void setAnalytics(v)} />
        </CardRow>
        <CardRow label={t('general.startMinimized')} sub={t('general.startMinimized.desc')}>
          <Switch
            aria-label={t('general.startMinimized')}
            checked={general.start_minimized ?? false}
            onChange={(v) => void update({ start_minimized: v })}
          />
        </CardRow>
        <CardRow label={t('general.language')} sub={t('general.language.desc')}>
          <Select
            aria-label={t('general.language')}
            style={{ width: 140 }}
            value={currentLanguage()}
            options={LANGUAGES.map((l) => ({ value: l.code, label: l.name }))}
            onChange={(code: string) => void setLanguage(code)}
          />
        </CardRow>
        <CardRow label={t('general.uiTheme')} sub={t('general.uiTheme.desc')}>
          <Select
            aria-label={t('general.uiTheme')}
            style={{ width: 160 }}
            value={uiTheme.theme}
            options={THEME_KEYS.map((k) => ({ value: k, label: t(`general.theme.${k}`) }))}
            onChange={(theme: string) => setUiTheme({ ...uiTheme, theme })}
          />
          {swatch && (
            <span style={{ marginLeft: 8, display: 'inline-flex', gap: 4 }} data-testid="theme-squares">
              <span style={{ ...SQUARE, background: swatch.accent }} />
              <span style={{ ...SQUARE, background: swatch.surface }} />
            </span>
          )}
        </CardRow>
      </Card>
      <Card title={t('general.section.behavior')} icon={<SlidersOutlined />}>
        <CardRow label={t('general.pauseOnSystemView')} sub={t('general.pauseOnSystemView.desc')}>
          <Switch
            aria-label={t('general.pauseOnSystemView')}
            checked={general.pause_on_system_view ?? true}
            onChange={(v) => void update({ pause_on_system_view: v })}
          />
        </CardRow>
        <CardRow label={t('general.noFocus')} sub={t('general.noFocus.desc')}>
          <Select
            aria-label={t('general.noFocus')}
            style={{ width: 220 }}
            value={general.no_focus_strategy}
            options={[
              { value: 'KeepLastWindow', label: t('general.noFocus.keepLast') },
              { value: 'Pause', label: t('general.noFocus.pause') },
              { value: 'DimAll', label: t('general.noFocus.dimAll') },
            ]}
            onChange={(v) => void update({ no_focus_strategy: v })}
          />
        </CardRow>
        <CardRow label={t('general.revealModifier')} sub={t('general.revealModifier.desc')}>
          <Select
            aria-label={t('general.revealModifier')}
            style={{ width: 160 }}
            value={general.reveal_modifier ?? 'Ctrl+Alt'}
            options={[
              { value: 'Ctrl+Alt', label: 'Ctrl+Alt' },
              { value: 'Ctrl+Shift', label: 'Ctrl+Shift' },
              { value: 'Custom', label: t('general.revealModifier.custom') },
              { value: 'Off', label: t('general.revealModifier.off') },
            ]}
            onChange={(v: string) => void update({ reveal_modifier: v })}
          />
        </CardRow>
      </Card>
    </PageFrame>
  );
}
