// The download of an update: a modal with its progress while the installation is under way.
import { Modal, Progress } from 'antd';
import { useTranslation } from 'react-i18next';
import { updaterStore } from '../hooks/useAppUpdater';

export function UpdateProgress() {
  const { t } = useTranslation();
  const updating = updaterStore((s) => s.updating);
  const progress = updaterStore((s) => s.progress);
  const percent = Math.min(100, Math.max(0, Math.floor(progress ?? 0)));
  return (
    <Modal open={updating} title={t('updater.downloading')} footer={null} closable={false} maskClosable={false} keyboard={false} centered>
      <div className="dm-update-progress" data-percent={percent}>
        <Progress percent={percent} status={percent >= 100 ? 'success' : 'active'} />
      </div>
    </Modal>
  );
}
