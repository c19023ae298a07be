// The download of an update: a modal with its progress while the installation is under way.
import { Modal, Progress } from 'antd';
import { useTranslation } from 'react-i18next';
import { updaterStore } from '../hooks/useAppUpdater';

export function UpdateProgress() {
  const { t } = useTranslation();
  const updating = updaterStore((s) => s.updating);
  return (
    <Modal open={updating} title={t('updater.downloading')} footer={null} closable={false} maskClosable={false} keyboard={false} centered>
      <DownloadPercent />
    </Modal>
  );
}

// The whole percent shown, 0 to 100.
const shownPercent = (progress: number | null) => Math.min(100, Math.max(0, Math.floor(progress ?? 0)));

// The percent is read here, below the modal, and only a change of the whole percent redraws:
// a fast download sends a progress message for every piece, and the modal redrawn for each
// (its own effects update it again every time) would run into React's limit of nested updates.
function DownloadPercent() {
  const percent = updaterStore((s) => shownPercent(s.progress));
  return (
    <div className="dm-update-progress" data-percent={percent}>
      <Progress percent={percent} status={percent >= 100 ? 'success' : 'active'} />
    </div>
  );
}
