import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../state/ipc';
import { useAnalyticsSwitch } from '../state/stores';
import { activePageStorage, statusOf } from './nav';
import { needsOnboarding, openSettingsDecision } from './startup';
import { ERROR_MESSAGE_LIMIT, installErrorReporting, rejectionText, windowErrorText } from './errors';
import { createBreakNotifier, decidePermission, type NotificationService } from './notifications';
import type { EngineSnapshot } from '../state/types';
import { WAIT_DEADLINE } from '../test/setup';

afterEach(() => setTransport(null));

const storage = (items: Record<string, string>) => ({ getItem: (k: string) => items[k] ?? null });

describe('active page', () => {
  it.each([
    ['profiles', 'profiles'],
    ['about', 'about'],
    ['nope', 'guide'],
    ['', 'guide'],
    [undefined, 'guide'],
  ])('stored %s opens %s', (stored, page) => {
    expect(activePageStorage.read(storage(stored === undefined ? {} : { 'dm:active-page': stored }))).toBe(page);
  });
  it('a failing storage opens the guide', () => {
    expect(activePageStorage.read({ getItem: () => { throw new Error('denied'); } })).toBe('guide');
  });
});

describe('status of the dimming switch', () => {
  const snap = (enabled: boolean, pause_reason: string | null) => ({ enabled, pause_reason }) as EngineSnapshot;
  it.each([
    [snap(true, 'ExemptApp'), 'paused', 'header.paused.exempt'],
    [snap(true, 'NoFocusPaused'), 'paused', 'header.paused.nofocus'],
    [snap(true, 'SystemView'), 'paused', 'header.paused.systemView'],
    [snap(true, 'Other'), 'paused', 'header.paused.exempt'],
    [snap(true, null), 'on', 'header.running'],
    [snap(false, 'SystemView'), 'off', 'header.off'],
    [null, 'off', 'header.off'],
  ])('%o -> %s %s', (s, dot, key) => {
    expect(statusOf(s)).toEqual({ dot, key });
  });
});

describe('open-settings decision', () => {
  it.each([
    [null, 'true', 'wait'],
    [false, null, 'wait'],
    [false, 'false', 'open'],
    [false, 'missing', 'open'],
    [false, 'true', 'stay-hidden'],
    [true, 'true', 'open'],
  ])('onboarding %s, start_minimized %s -> %s', (onboarding, sm, expected) => {
    const config =
      sm === null ? null : { general: sm === 'missing' ? {} : { start_minimized: sm === 'true' } };
    expect(openSettingsDecision(onboarding as boolean | null, config)).toBe(expected);
  });

  it.each([
    [null, {}, false],
    [true, {}, false],
    [false, {}, true],
    [false, { 'dunmora.axOnboardingSkipped': '1' }, false],
    [false, { 'dunmora.axOnboardingSkipped': '0' }, true],
  ])('needsOnboarding(%s, %o) = %s', (answer, items, expected) => {
    expect(needsOnboarding(answer, storage(items))).toBe(expected);
  });
  it('a failing storage counts as not skipped', () => {
    expect(needsOnboarding(false, { getItem: () => { throw new Error('x'); } })).toBe(true);
  });
});

function service(o: Partial<Record<keyof NotificationService, unknown>>) {
  const calls: string[] = [];
  const s: NotificationService = {
    webViewPermission: () => o.webViewPermission as 'granted' | 'denied' | undefined,
    isPermissionGranted: async () => {
      calls.push('is');
      if (o.isPermissionGranted instanceof Error) throw o.isPermissionGranted;
      return o.isPermissionGranted as boolean;
    },
    requestPermission: async () => {
      calls.push('request');
      if (o.requestPermission instanceof Error) throw o.requestPermission;
      return o.requestPermission as boolean;
    },
    notify: async (title, body) => {
      calls.push(`notify:${title}|${body}`);
    },
  };
  return { s, calls };
}

describe('break notification permission', () => {
  it.each([
    [{ webViewPermission: 'granted' }, 'granted', []],
    [{ webViewPermission: 'denied', requestPermission: false }, 'denied', ['request']],
    [{ webViewPermission: 'denied', requestPermission: true }, 'granted', ['request']],
    [{ isPermissionGranted: true }, 'granted', ['is']],
    [{ isPermissionGranted: false, requestPermission: true }, 'granted', ['is', 'request']],
    [{ isPermissionGranted: false, requestPermission: false }, 'denied', ['is', 'request']],
    [{ isPermissionGranted: new Error('x') }, 'denied', ['is']],
    [{ isPermissionGranted: false, requestPermission: new Error('x') }, 'denied', ['is', 'request']],
  ])('%o -> %s', async (o, expected, asked) => {
    const { s, calls } = service(o);
    expect(await decidePermission(s)).toBe(expected);
    expect(calls).toEqual(asked);
  });

  it('a refusal at the first break event holds for the run: asked once, nothing shown', async () => {
    const { s, calls } = service({ isPermissionGranted: false, requestPermission: false });
    const n = createBreakNotifier(s);
    await n.handle('force-break-start', 5);
    await n.handle('rest-break-remind', null);
    await n.handle('force-break-end', null);
    expect(calls).toEqual(['is', 'request']);
    expect(n.permission()).toBe('denied');
  });

  it('granted: one question, then one notification per event in the current language', async () => {
    const { s, calls } = service({ isPermissionGranted: true });
    const n = createBreakNotifier(s);
    await Promise.all([n.handle('force-break-start', 5), n.handle('rest-break-remind', null)]);
    expect(calls.filter((c) => c === 'is')).toHaveLength(1);
    expect(calls).toContain('notify:Force break started|The screen stays dimmed for 5 minutes. You can skip it anytime.');
    expect(calls).toContain('notify:Time for a break|Look away for 20 seconds — your eyes will thank you.');
  });
});

describe('error reporting', () => {
  it.each([
    [{ message: 'boom', error: new Error('x') }, 'boom'],
    [{ message: '', error: 'raw' }, 'raw'],
    [{ message: '', error: null }, '[object Object]'],
  ])('window error %o -> %s', (e, text) => {
    expect(windowErrorText(e)).toBe(text);
  });
  it('rejection texts', () => {
    const withStack = new Error('m');
    expect(rejectionText(withStack)).toBe(withStack.stack);
    const noStack = new Error('only message');
    noStack.stack = '';
    expect(rejectionText(noStack)).toBe('only message');
    expect(rejectionText(42)).toBe('42');
  });

  it('an 800-character error is logged whole and sent to analytics cut to 500', async () => {
    const t = new MemoryTransport({ write_frontend_error_command: null, 'plugin:tamoanalytics|track_event': null });
    setTransport(t);
    useAnalyticsSwitch.setState({ enabled: true, loaded: true });
    const target = new EventTarget() as unknown as Window;
    const off = installErrorReporting(target);
    const text = 'e'.repeat(800);
    target.dispatchEvent(Object.assign(new Event('error'), { message: text, error: null }));
    const reason = 'r'.repeat(800);
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
    off();
    await vi.waitFor(() => expect(t.callsOf('plugin:tamoanalytics|track_event')).toHaveLength(2), WAIT_DEADLINE);
    expect(t.callsOf('write_frontend_error_command').map((c) => c.args.error)).toEqual([
      `[window.onerror] ${text}`,
      `[unhandledrejection] ${reason}`,
    ]);
    const sent = JSON.stringify(t.callsOf('plugin:tamoanalytics|track_event').map((c) => c.args));
    expect(sent).toContain(`"message":"${'e'.repeat(ERROR_MESSAGE_LIMIT)}"`);
    expect(sent).not.toContain('e'.repeat(ERROR_MESSAGE_LIMIT + 1));
    expect(sent).toContain('window_error');
    expect(sent).toContain('unhandled_rejection');
    // removed handlers report nothing more
    target.dispatchEvent(Object.assign(new Event('error'), { message: 'later' }));
    expect(t.callsOf('write_frontend_error_command')).toHaveLength(2);
  });
});
