// Displays: one card per display of the engine's snapshot with its overrides.
import { useState } from 'react';
import { App as KitApp, Button, Slider, Switch } from 'antd';
import { Select } from '../components/controls';
import { DesktopOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { Card, CardRow } from '../components/Card';
import { ConfirmButton } from '../components/ConfirmButton';
import { ThemeTag } from '../components/ThemeTag';
import { showStatus } from '../components/statusToast';
import { useAppState } from '../state/AppState';
import type { DisplayConfig, DisplayInfo } from '../state/types';
import { displayConfigFor, displayTitle, resolutionText } from './displays/displays';
import { useNavigate } from '../shell/navigation';
import { PageTitle } from './PageFrame';

const FOLLOW = 'follow';

function DisplayCard({ info }: { info: DisplayInfo }) {
  const { t } = useTranslation();
  const { message } = KitApp.useApp();
  const navigate = useNavigate();
  const { config, editRecord } = useAppState();
  const stored = displayConfigFor(config?.displays, info.id);
  const [slider, setSlider] = useState<number | null>(null);

  // The edits of one display go one after the other, each from the record as the shared
  // configuration holds it when its turn comes (a quick second change keeps the first).
  const record = `display:${info.id}`;
  const update = async (patch: Partial<DisplayConfig>) => {
    const outcome = await editRecord(record, (c) => ({ update_display: { config: { ...displayConfigFor(c.displays, info.id), ...patch } } }));
    // A status, read once for a burst: the override slider's arrow-key steps each store it.
    if (outcome) showStatus(message, t('common.success.saved'));
  };
  const reset = async () => {
    const outcome = await editRecord(record, () => ({ reset_display: { display_id: info.id } }));
    if (outcome) void message.success(t('common.success.reset'));
  };

  const off = !stored.enabled;
  const override = stored.intensity_override ?? null;
  const shown = slider ?? override ?? 0;
  return (
    <div className="dm-card" style={{ marginBottom: 16 }} data-display-id={info.id}>
      <div className="dm-display-head">
        <span className="dm-display-name" role="heading" aria-level={2}>
          {displayTitle(info, t)}
        </span>
        {info.is_primary && <ThemeTag tone="primary">{t('displays.primary')}</ThemeTag>}
        <span className="dm-list-meta" style={{ marginLeft: 'auto' }} data-testid="resolution">
          {resolutionText(info)}
        </span>
      </div>
      <CardRow label={t('displays.enableDim')} sub={t('displays.enableDim.desc')}>
        <Switch aria-label={t('displays.enableDim')} checked={stored.enabled} onChange={(v) => update({ enabled: v })} />
      </CardRow>
      <CardRow label={t('displays.intensityOverride')} sub={t('displays.intensityOverride.desc')}>
        <Switch
          aria-label={t('displays.intensityOverride')}
          checked={override !== null}
          disabled={off}
          onChange={(v) => update({ intensity_override: v ? 50 : null })}
        />
        {override !== null && (
          <>
            <Slider
              style={{ width: 140 }}
              ariaLabelForHandle={t('displays.intensityOverride')}
              min={0}
              max={100}
              value={shown}
              disabled={off}
              tooltip={{ formatter: (v) => `${v}%` }}
              onChange={(v) => setSlider(v as number)}
              onChangeComplete={(v) => void update({ intensity_override: v as number }).finally(() => setSlider(null))}
            />
            <span style={{ width: 32, textAlign: 'right', display: 'inline-block' }}>{`${shown}%`}</span>
          </>
        )}
      </CardRow>
      <CardRow label={t('displays.modeOverride')} sub={t('displays.modeOverride.desc')}>
        <Select
          style={{ width: 240 }}
          aria-label={t('displays.modeOverride')}
          disabled={off}
          value={stored.mode_override ?? FOLLOW}
          options={[
            { value: FOLLOW, label: t('common.followGlobal') },
            { value: 'PerDisplayFocus', label: t('displays.mode.perDisplayFocus') },
            { value: 'DimUnfocusedOnly', label: t('displays.mode.dimUnfocusedOnly') },
          ]}
          onChange={(v: string) => update({ mode_override: v === FOLLOW ? null : (v as DisplayConfig['mode_override']) })}
        />
      </CardRow>
      <CardRow label={t('displays.bindProfile')} sub={t('displays.bindProfile.desc')}>
        <Select
          style={{ width: 180 }}
          aria-label={t('displays.bindProfile')}
          disabled={off}
          value={stored.profile_id ?? FOLLOW}
          options={[{ value: FOLLOW, label: t('common.followGlobal') }, ...(config?.profiles ?? []).map((p) => ({ value: p.id, label: p.name }))]}
          onChange={(v: string) => update({ profile_id: v === FOLLOW ? null : v })}
        />
        <Button type="link" onClick={() => navigate('profiles')}>
          {t('displays.manageProfiles')}
        </Button>
      </CardRow>
      <div className="dm-footer-actions">
        <ConfirmButton title={t('displays.resetConfirm')} okText={t('common.done')} cancelText={t('common.cancel')} onConfirm={reset}>
          <Button size="small">{t('displays.reset')}</Button>
        </ConfirmButton>
      </div>
    </div>
  );
}

export default function DisplaysPage() {
  const { t } = useTranslation();
  const { state } = useAppState();
  const displays = state?.displays ?? [];
  return (
    <div className="dm-page">
      <PageTitle>{t('displays.title')}</PageTitle>
      <p className="dm-page-note">{t('displays.desc')}</p>
      <div className="dm-page-scroll">
        {displays.length === 0 ? (
          <Card title={t('nav.displays')} icon={<DesktopOutlined />}>
            <div className="dm-card-pad">{t('displays.empty')}</div>
          </Card>
        ) : (
          displays.map((info) => <DisplayCard key={info.id} info={info} />)
        )}
      </div>
    </div>
  );
}
