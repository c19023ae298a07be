// The update flow's place in the window: its confirmations and toasts through the kit's App
// container, and the download progress.
import { useEffect } from 'react';
import { App as KitApp } from 'antd';
import { setUpdaterUi, updaterUi, type UpdaterUi } from '../hooks/useAppUpdater';
import { UpdateProgress } from './UpdateProgress';

export function UpdateDialogs() {
  const { modal, message } = KitApp.useApp();
  useEffect(() => {
    const ui: UpdaterUi = {
      confirm: ({ title, content, okText, cancelText }) =>
        new Promise<boolean>((resolve) => {
          modal.confirm({
            title,
            content: <div className="dm-pre-line dm-update-notes">{content}</div>,
            okText,
            cancelText,
            onOk: () => resolve(true),
            onCancel: () => resolve(false),
          });
        }),
      error: (text) => void message.error(text),
      info: (text) => void message.info(text),
    };
    setUpdaterUi(ui);
    return () => {
      if (updaterUi() === ui) setUpdaterUi(null);
    };
  }, [modal, message]);
  return <UpdateProgress />;
}
