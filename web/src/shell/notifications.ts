// Break notifications: permission asked at most once per run, at the first break event.
import { invoke } from '../state/ipc';
import { FRAMEWORK } from '../state/framework';
import { t } from '../i18n';

export type Permission = 'pending' | 'granted' | 'denied';

export interface NotificationService {
  /** The web view's own permission when decided ("granted"/"denied"), else undefined. */
  webViewPermission(): 'granted' | 'denied' | undefined;
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<boolean>;
  notify(title: string, body: string): Promise<unknown>;
}

export const frameworkNotifications: NotificationService = {
  webViewPermission() {
    const p = typeof Notification === 'undefined' ? 'default' : Notification.permission;
    return p === 'granted' || p === 'denied' ? p : undefined;
  },
  async isPermissionGranted() {
    return (await invoke(FRAMEWORK.isPermissionGranted)) === true;
  },
  async requestPermission() {
    const answer = await invoke(FRAMEWORK.requestPermission);
    return answer === 'granted' || answer === true;
  },
  notify(title, body) {
    return invoke(FRAMEWORK.notify, { options: { title, body } });
  },
};

/** Decides the run's permission from the service (one question at most). */
export async function decidePermission(service: NotificationService): Promise<'granted' | 'denied'> {
  try {
    const known = service.webViewPermission();
    const granted = known !== undefined ? known === 'granted' : await service.isPermissionGranted();
    if (granted) return 'granted';
    return (await service.requestPermission()) ? 'granted' : 'denied';
  } catch {
    return 'denied';
  }
}

export const BREAK_EVENTS = ['rest-break-remind', 'force-break-start', 'force-break-end'] as const;
export type BreakEvent = (typeof BREAK_EVENTS)[number];

export function breakNotificationText(event: BreakEvent, payload: unknown): { title: string; body: string } {
  switch (event) {
    case 'rest-break-remind':
      return { title: t('restBreak.notify.remind.title'), body: t('restBreak.notify.remind.body') };
    case 'force-break-start':
      return {
        title: t('restBreak.notify.forceStart.title'),
        body: t('restBreak.notify.forceStart.body', { minutes: minutesOf(payload) }),
      };
    case 'force-break-end':
      return { title: t('restBreak.notify.forceEnd.title'), body: t('restBreak.notify.forceEnd.body') };
  }
}

function minutesOf(payload: unknown): unknown {
  if (payload && typeof payload === 'object' && 'minutes' in payload) return (payload as { minutes: unknown }).minutes;
  return payload;
}

/** One run's notifier: the permission is taken once, shared by concurrent events. */
export function createBreakNotifier(service: NotificationService) {
  let permission: Permission = 'pending';
  let deciding: Promise<'granted' | 'denied'> | null = null;
  return {
    permission: () => permission,
    async handle(event: BreakEvent, payload: unknown): Promise<void> {
      if (permission === 'pending') {
        deciding ??= decidePermission(service);
        permission = await deciding;
      }
      if (permission !== 'granted') return;
      const { title, body } = breakNotificationText(event, payload);
      await service.notify(title, body).catch(() => {});
    },
  };
}
