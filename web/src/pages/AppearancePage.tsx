// The current profile's look, edited while the screen shows the result: the intensity slider
// drives the live intensity during a drag and stores the profile once at its end.
import { useEffect, useRef, useState } from 'react';
import { App as KitApp, Button, InputNumber, Slider, Switch } from 'antd';
import { Segmented } from '../components/controls';
import { AppstoreOutlined, BgColorsOutlined, RightOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { useActiveProfile, useAppState } from '../state/AppState';
import { invokeCommand } from '../state/ipc';
import type { GeneralConfig, Profile } from '../state/types';
import { useNavigate } from '../shell/navigation';
import { Card, CardRow, ColorSwatches } from '../components/Card';
import { ThemeTag } from '../components/ThemeTag';
import { showStatus } from '../components/statusToast';
import { PageFrame } from './PageFrame';

/** The live intensity is sent at most once per this many milliseconds while dragging. */
export const LIVE_INTENSITY_INTERVAL_MS = 80;

/** Leading-edge limiter: true when a send is due at `now` (and remembers it). */
export function createLeadingLimiter(interval: number) {
  let last = 0;
  return (now: number) => {
    if (now - last < interval) return false;
    last = now;
    return true;
  };
}

export default function AppearancePage() {
  const { t } = useTranslation();
  const { message } = KitApp.useApp();
  const navigate = useNavigate();
  const { state, config, editRecord } = useAppState();
  const profile = useActiveProfile();
  const [sliderValue, setSliderValue] = useState<number | null>(null);
  const limiter = useRef(createLeadingLimiter(LIVE_INTENSITY_INTERVAL_MS));
  const snapshotIntensity = state?.intensity;

  useEffect(() => {
    if (snapshotIntensity !== undefined) setSliderValue(snapshotIntensity);
  }, [snapshotIntensity]);

  if (!state || !profile || !config) return null;

  // A status, read once for a burst: the slider's arrow-key steps each store the profile.
  const saved = (outcome: unknown) => {
    if (outcome) showStatus(message, t('common.success.saved'));
  };
  // Each edit is sent once the one before it on the same record has its answer, built from the
  // record as the shared configuration holds it then (not as this render saw it).
  const profileId = profile.id;
  const updateProfile = async (patch: Partial<Profile> | ((current: Profile) => Partial<Profile>)) => {
    const outcome = await editRecord(`profile:${profileId}`, (c) => {
      const current = c.profiles.find((p) => p.id === profileId);
      if (!current) return null;
      return { update_profile: { profile: { ...current, ...(typeof patch === 'function' ? patch(current) : patch) } } };
    });
    saved(outcome);
  };
  const updateGeneral = async (patch: Partial<GeneralConfig>) => {
    saved(await editRecord('general', (c) => ({ update_general: { general: { ...c.general, ...patch } } })));
  };

  const onSlide = (value: number) => {
    setSliderValue(value);
    if (limiter.current(Date.now())) void invokeCommand('set_intensity', { intensity: value });
  };
  const onSlideEnd = (value: number) => {
    setSliderValue(value);
    void invokeCommand('set_intensity', { intensity: value });
    void updateProfile({ intensity: value });
  };
  const shown = sliderValue ?? state.intensity;

  return (
    <PageFrame title={t('appearance.title')} note={`${t('appearance.note')} —${profile.name}`}>
      <Card title={t('nav.appearance')} icon={<BgColorsOutlined />}>
        <CardRow label={t('appearance.intensity')} sub={t('appearance.intensity.desc')}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, width: 260, maxWidth: '100%' }}>
            <Slider
              className="dm-field-slider"
              style={{ flex: 1 }}
              ariaLabelForHandle={t('appearance.intensity')}
              min={0}
              max={100}
              step={1}
              value={shown}
              tooltip={{ formatter: (v) => `${v}%` }}
              onChange={onSlide}
              onChangeComplete={onSlideEnd}
            />
            <span data-testid="intensity-value" style={{ width: 36, textAlign: 'right' }}>{`${shown}%`}</span>
          </div>
        </CardRow>
        <CardRow label={t('appearance.color')} sub={t('appearance.color.desc')}>
          <ColorSwatches value={profile.color} onChange={(color) => void updateProfile({ color })} />
        </CardRow>
        <CardRow label={t('appearance.animation')} sub={t('appearance.animation.desc')}>
          <Switch
            aria-label={t('appearance.animation')}
            checked={profile.animation.enabled}
            onChange={(v) => void updateProfile((current) => ({ animation: { ...current.animation, enabled: v } }))}
          />
        </CardRow>
        <CardRow label={t('appearance.focusMode')} sub={t('appearance.focusMode.desc')}>
          <Segmented
            size="small"
            aria-label={t('appearance.focusMode')}
            value={profile.focus_mode}
            options={[
              { value: 'SingleWindow', label: t('appearance.focusMode.single') },
              { value: 'WholeApp', label: t('appearance.focusMode.wholeApp') },
            ]}
            onChange={(v) => void updateProfile({ focus_mode: v as Profile['focus_mode'] })}
          />
        </CardRow>
        <CardRow label={t('profiles.focusLimit')} sub={t('profiles.focusLimit.desc')}>
          <InputNumber
            aria-label={t('profiles.focusLimit')}
            size="small"
            min={1}
            max={8}
            value={profile.focus_limit ?? 1}
            onChange={(v) => void updateProfile({ focus_limit: typeof v === 'number' ? v : 1 })}
          />
        </CardRow>
      </Card>
      <Card title={t('appearance.followSystem.section')} icon={<BgColorsOutlined />}>
        <CardRow label={t('appearance.followSystem')} sub={t('appearance.followSystem.desc')}>
          <Switch
            aria-label={t('appearance.followSystem')}
            checked={config.general.follow_system_appearance ?? false}
            onChange={(v) => void updateGeneral({ follow_system_appearance: v })}
          />
        </CardRow>
      </Card>
      <Card title={t('appearance.manageProfiles.section')} icon={<AppstoreOutlined />}>
        <CardRow label={profile.name} sub={t('appearance.manageProfiles.desc')}>
          <ThemeTag tone="primary">{t('profiles.active')}</ThemeTag>
          <Button size="small" onClick={() => navigate('profiles')}>
            {t('appearance.manageProfiles')}
            <RightOutlined aria-hidden />
          </Button>
        </CardRow>
      </Card>
    </PageFrame>
  );
}
