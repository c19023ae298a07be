// The start hooks of the window: tray events, break notifications.
import { useEffect } from 'react';
import { App as KitApp } from 'antd';
import { errorText, invokeCommand, listen } from '../state/ipc';
import { FRAMEWORK } from '../state/framework';
import { t } from '../i18n';
import { checkFromTray } from '../hooks/useAppUpdater';
import { BREAK_EVENTS, createBreakNotifier, frameworkNotifications } from './notifications';

// One notifier for the run: the permission survives hiding and showing the window.
const breakNotifier = createBreakNotifier(frameworkNotifications);

export function useBreakNotifications(): void {
  useEffect(() => {
    const offs = BREAK_EVENTS.map((event) =>
      listen(event, (payload) => void breakNotifier.handle(event, payload)),
    );
    return () => offs.forEach((off) => off());
  }, []);
}

export function useTrayEvents(): void {
  const { message } = KitApp.useApp();
  useEffect(() => {
    const offCheck = listen('tray:check-updates', () => void checkFromTray());
    // A check asked for from the tray before this page was there is sent once the program
    // knows that the page listens for it.
    invokeCommand(FRAMEWORK.listen, { event: 'tray:check-updates', target: { kind: 'Any' }, handler: 0 }).catch(
      () => {},
    );
    const offExport = listen('tray:export-logs', () => {
      void (async () => {
        try {
          const path = (await invokeCommand('export_logs_command')) as string;
          void message.success(t('tray.exportLogs.success', { path }));
          await invokeCommand(FRAMEWORK.revealItemInDir, { paths: [path] });
        } catch (err) {
          console.warn('export logs failed:', err);
          void message.error(t('tray.exportLogs.failed', { error: errorText(err) }));
        }
      })();
    });
    return () => {
      offCheck();
      offExport();
    };
  }, [message]);
}
