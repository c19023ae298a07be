// Quick start: switch dimming on, then the Appearance and Hotkeys pages.
import { useState } from 'react';
import { Button, Switch } from 'antd';
import { RocketOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { useAppState } from '../state/AppState';
import { useNavigate } from '../shell/navigation';
import { useEngineCommand } from '../shell/hooks';
import { useAccessibilityStatus } from '../components/AxPermissionBanner';
import { Card, CardRow } from '../components/Card';
import { PageFrame } from './PageFrame';

export default function GuidePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { state } = useAppState();
  const send = useEngineCommand();
  const [busy, setBusy] = useState(false);
  const ax = useAccessibilityStatus();
  const withAx = ax === true || ax === false;
  const n = (i: number) => `${withAx ? i + 1 : i}. `;

  const toggle = async (v: boolean) => {
    setBusy(true);
    try {
      await send('set_enabled', { enabled: v });
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageFrame title={t('guide.title')} note={t('guide.desc')}>
      <Card title={t('guide.section')} icon={<RocketOutlined />}>
        {withAx && (
          <CardRow label={`1. ${t('guide.step.ax')}`} sub={t('guide.step.ax.desc')}>
            {ax ? t('guide.ax.granted') : t('guide.ax.missing')}
          </CardRow>
        )}
        <CardRow label={n(1) + t('guide.step.enable')} sub={t('guide.step.enable.desc')}>
          <Switch
            aria-label={t('guide.step.enable')}
            checked={state?.enabled ?? false}
            loading={busy || !state}
            disabled={!state}
            onChange={(v) => void toggle(v)}
          />
        </CardRow>
        <CardRow label={n(2) + t('guide.step.appearance')} sub={t('guide.step.appearance.desc')}>
          <Button size="small" data-goto="appearance" aria-label={`${t('guide.action.open')} ${t('guide.step.appearance')}`} onClick={() => navigate('appearance')}>
            {t('guide.action.open')}
          </Button>
        </CardRow>
        <CardRow label={n(3) + t('guide.step.hotkeys')} sub={t('guide.step.hotkeys.desc')}>
          <Button size="small" data-goto="hotkeys" aria-label={`${t('guide.action.open')} ${t('guide.step.hotkeys')}`} onClick={() => navigate('hotkeys')}>
            {t('guide.action.open')}
          </Button>
        </CardRow>
      </Card>
    </PageFrame>
  );
}
