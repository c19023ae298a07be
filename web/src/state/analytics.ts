// Usage events through the analytics plugin. Events wait until the analytics switch is known:
// they are sent once it is on and dropped when it is off, so nothing leaves the program for a
// user who switched analytics off.
import { useMemo } from 'react';
import { FRAMEWORK } from './framework';
import { invoke } from './ipc';
import { appLogger } from './console';
import { useAnalyticsSwitch } from './stores';

type Props = Record<string, unknown> | null;

/** Events made before the switch was known (bounded; the oldest go first). */
const waiting: Array<{ name: string; props: Props }> = [];
export const MAX_WAITING_EVENTS = 100;

function send(name: string, props: Props): void {
  invoke(FRAMEWORK.trackEvent, { name, props }).catch((err) => {
    appLogger.warn('[Analytics] track_event failed:', err);
  });
}

useAnalyticsSwitch.subscribe((s) => {
  if (!s.loaded || waiting.length === 0) return;
  const events = waiting.splice(0);
  if (s.enabled) for (const e of events) send(e.name, e.props);
});

/** Sends one event (for code outside components). */
export function trackAnalyticsEvent(name: string, props?: Props): void {
  const { enabled, loaded } = useAnalyticsSwitch.getState();
  const p = props ?? null;
  if (!loaded) {
    if (waiting.length >= MAX_WAITING_EVENTS) waiting.shift();
    waiting.push({ name, props: p });
    return;
  }
  if (!enabled) return;
  send(name, p);
}

/** For tests: events still waiting for the switch. */
export function waitingAnalyticsEvents(): number {
  return waiting.length;
}

/** For tests: forgets the events an earlier test left waiting (its switch never loaded). */
export function dropWaitingAnalyticsEventsForTests(): void {
  waiting.splice(0);
}

export interface Analytics {
  enabled: boolean;
  trackEvent(name: string, props?: Props): void;
  trackPageView(page: string): void;
  trackFeature(feature: string, label?: string, extra?: Record<string, unknown>): void;
  trackError(type: string, message?: string): void;
}

export function useAnalytics(): Analytics {
  const enabled = useAnalyticsSwitch((s) => s.enabled);
  return useMemo(
    () => ({
      enabled,
      trackEvent: trackAnalyticsEvent,
      trackPageView: (page: string) => trackAnalyticsEvent('page_view', { page }),
      trackFeature: (feature: string, label?: string, extra?: Record<string, unknown>) =>
        trackAnalyticsEvent('feature', { feature, label: label ?? '', ...(extra ?? {}) }),
      trackError: (type: string, message?: string) => trackAnalyticsEvent('error', { type, message: message ?? '' }),
    }),
    [enabled],
  );
}
