// Name, version, privacy, and the command-line words and link forms with copy buttons.
import type { ReactNode } from 'react';
import { App as KitApp, Typography } from 'antd';
import { CodeOutlined, CopyOutlined, InfoCircleOutlined, LinkOutlined, LockOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { Card, CardRow } from '../components/Card';
import { PageFrame } from './PageFrame';

export const APP_VERSION = '1.0.1';

export function CommandCard({ icon, label, cmds }: { icon: ReactNode; label: ReactNode; cmds: string }) {
  const { t } = useTranslation();
  const { message } = KitApp.useApp();
  const copy = async (line: string) => {
    try {
      await navigator.clipboard.writeText(line);
    } catch {
      return;
    }
    void message.success(t('about.automation.copied'));
  };
  return (
    <div className="dm-code-card">
      <div className="dm-code-card-head">
        {icon}
        <span>{label}</span>
      </div>
      <div className="dm-code-card-body">
        {cmds.split(/\r?\n/).map((line) => (
          // Named as the copy button of its line: the line alone reads as the command itself.
          <button type="button" key={line} className="dm-code-line" aria-label={t('about.automation.copyLine', { line })} onClick={() => void copy(line)}>
            <code className="dm-code-text">{line}</code>
            <CopyOutlined className="dm-code-copy" style={{ fontSize: 12 }} aria-hidden />
          </button>
        ))}
      </div>
    </div>
  );
}

export default function AboutPage() {
  const { t } = useTranslation();
  return (
    <PageFrame title={t('about.title')} note={t('about.desc')}>
      <Card title={t('nav.about')} icon={<InfoCircleOutlined />}>
        <div style={{ padding: '28px 16px', textAlign: 'center' }}>
          <Typography.Title level={3} style={{ margin: '0 0 4px' }}>
            {t('app.name')}
          </Typography.Title>
          <div>{t('about.tagline')}</div>
        </div>
        <CardRow label={t('about.version')}>
          <span className="dm-mono">{APP_VERSION}</span>
        </CardRow>
      </Card>
      <Card title={t('about.privacy.title')} icon={<LockOutlined />}>
        <div className="dm-card-pad" style={{ fontSize: 13 }}>
          <p style={{ marginTop: 0 }}>{t('about.desc')}</p>
          <p style={{ marginBottom: 0 }}>{t('about.privacy.desc')}</p>
        </div>
      </Card>
      <Card title={t('about.automation.title')} icon={<CodeOutlined />}>
        <div className="dm-card-pad" style={{ fontSize: 13 }}>
          <p style={{ marginTop: 0 }}>{t('about.automation.desc')}</p>
          <div className="dm-automation-cards">
            <CommandCard icon={<CodeOutlined aria-hidden />} label={t('about.automation.cliLabel')} cmds={t('about.automation.cliCmds')} />
            <CommandCard icon={<LinkOutlined aria-hidden />} label={t('about.automation.urlLabel')} cmds={t('about.automation.urlCmds')} />
          </div>
          <p style={{ marginBottom: 0, marginTop: 12 }}>{t('about.automation.shortcuts')}</p>
        </div>
      </Card>
    </PageFrame>
  );
}
