// The accessibility permission banner and its status poll. The status exists only on another
// platform; on Windows the program answers null and nothing shows.
import { useEffect, useState } from 'react';
import { Alert } from 'antd';
import { useTranslation } from 'react-i18next';
import { invokeCommand } from '../state/ipc';

export const AX_POLL_MS = 2000;

export function useAccessibilityStatus(): boolean | null {
  const [status, setStatus] = useState<boolean | null>(null);
  useEffect(() => {
    let alive = true;
    const ask = () =>
      invokeCommand('get_accessibility_status')
        .then((v) => alive && setStatus(typeof v === 'boolean' ? v : null))
        .catch(() => {});
    void ask();
    const timer = setInterval(ask, AX_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);
  return status;
}

export function AxPermissionBanner() {
  const { t } = useTranslation();
  const status = useAccessibilityStatus();
  if (status !== false) return null;
  return <Alert type="warning" showIcon title={t('general.ax.title')} description={t('general.ax.desc')} style={{ marginBottom: 16 }} />;
}
