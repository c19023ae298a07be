// Confirmations of a stored change ("Saved") as polite status messages.
import { CheckCircleFilled } from '@ant-design/icons';
import type { App as KitApp } from 'antd';

type MessageInstance = ReturnType<typeof KitApp.useApp>['message'];
type StatusArgs = Parameters<MessageInstance['open']>[0] & { role: 'status' };

/**
 * Shows `text` as a success toast that a screen reader reads when it is free (a status, not an
 * alert, and without the icon's name). The same text shown again while its toast is up stays
 * that one toast: a burst of changes, such as the steps of a slider moved with the arrow keys,
 * shows and reads it once.
 */
export function showStatus(message: MessageInstance, text: string): void {
  const args: StatusArgs = {
    type: 'success',
    content: text,
    key: `dm-status:${text}`,
    role: 'status',
    icon: <CheckCircleFilled aria-hidden />,
  };
  void message.open(args);
}
