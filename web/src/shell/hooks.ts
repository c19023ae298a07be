// The start hooks of the window: tray events, break notifications; the engine commands of the
// shell's and the Guide page's controls.
import { useCallback, useEffect } from 'react';
import { App as KitApp } from 'antd';
import { errorText, invokeCommand, listen, onReconnect } from '../state/ipc';
import { useAppState } from '../state/AppState';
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
    // A check asked for from the tray before this page was there, or while its connection
    // was gone, is sent once the program knows that the page listens for it: said again on
    // every new connection.
    const subscribe = () =>
      invokeCommand(FRAMEWORK.listen, { event: 'tray:check-updates', target: { kind: 'Any' }, handler: 0 }).catch(
        () => {},
      );
    subscribe();
    const offReconnect = onReconnect(() => void subscribe());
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
      offReconnect();
      offExport();
    };
  }, [message]);
}

/**
 * Sends one engine command, then loads the shared state again; a failure is the error toast
 * of the pages. The refresh cannot bring back an older state than the command's event: the
 * shared state keeps what came after the refresh was asked.
 */
export function useEngineCommand(): (command: string, args?: Record<string, unknown>) => Promise<void> {
  const { message } = KitApp.useApp();
  const { refresh } = useAppState();
  return useCallback(
    async (command: string, args: Record<string, unknown> = {}) => {
      try {
        await invokeCommand(command, args);
      } catch (err) {
        void message.error(errorText(err));
        return;
      }
      await refresh();
    },
    [message, refresh],
  );
}
