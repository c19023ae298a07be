import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { Root } from '../Root';
import { AppStateProvider, useActiveProfile, useAppState, type AppState } from './AppState';
import { MemoryTransport, setTransport } from './ipc';
import { useAnalyticsSwitch, useConfigStore } from './stores';
import { trackAnalyticsEvent, useAnalytics, waitingAnalyticsEvents } from './analytics';
import { platformFor } from './platform';
import type { AppConfig, EngineSnapshot } from './types';
import { heldReplies, type HeldReplies } from '../test/scripted';

const profile = (id: string, name: string) => ({
  id,
  name,
  intensity: 40,
  color: [0, 0, 0] as [number, number, number],
  animation: { enabled: true, duration_ms: 180 },
  focus_mode: 'SingleWindow' as const,
});

const CONFIG = {
  version: 1,
  profiles: [profile('p1', 'Standard'), profile('p2', 'Night')],
  active_profile_id: 'p1',
  rules: [],
  displays: [],
  hotkeys: [],
  general: { autostart: false, no_focus_strategy: 'KeepLastWindow', language: 'en', follow_system_appearance: false },
  triggers: [],
} as unknown as AppConfig;

const SNAPSHOT = {
  enabled: true,
  intensity: 40,
  active_profile_id: 'p1',
  profiles: CONFIG.profiles,
  pause_reason: null,
  displays: [],
  ax_trusted: null,
  force_break: false,
} as EngineSnapshot;

let mem: MemoryTransport;
beforeEach(() => {
  mem = new MemoryTransport({ get_state: SNAPSHOT, get_config: CONFIG, 'plugin:tamoanalytics|track_event': null, 'plugin:log|log': null });
  setTransport(mem);
});

function Probe({ onState }: { onState: (s: AppState) => void }) {
  onState(useAppState());
  return null;
}

function mount() {
  let latest: AppState | null = null;
  const view = render(
    <Root>
      <AppStateProvider>
        <Probe onState={(s) => (latest = s)} />
      </AppStateProvider>
    </Root>,
  );
  return { view, get: () => latest! };
}

describe('AppState', () => {
  it('loads both at mount and follows the events', async () => {
    const { get } = mount();
    await waitFor(() => expect(get().config).not.toBeNull());
    expect(get().state).toEqual(SNAPSHOT);
    const next = { ...SNAPSHOT, active_profile_id: 'p2', profiles: [profile('p2', 'Night')], intensity: 70 };
    act(() => mem.emit('engine-state-changed', next));
    expect(get().state!.intensity).toBe(70);
    expect(get().config!.active_profile_id).toBe('p2');
    expect(get().config!.profiles.map((p) => p.id)).toEqual(['p2']);
    act(() => mem.emit('config-changed', { ...CONFIG, rules: [{ id: 'r', process_name: 'x.exe', rule_type: 'DimExempt', enabled: true }] }));
    expect(get().config!.rules).toHaveLength(1);
    expect(get().config!.active_profile_id).toBe('p1');
  });

  it('an engine event before the configuration loaded updates the state only', async () => {
    mem.on('get_config', () => new Promise(() => {}));
    mem.on('get_state', () => new Promise(() => {}));
    const { get } = mount();
    await waitFor(() => expect(mem.listenerCount('engine-state-changed')).toBe(1));
    act(() => mem.emit('engine-state-changed', SNAPSHOT));
    expect(get().state).toEqual(SNAPSHOT);
    expect(get().config).toBeNull();
  });

  it('refresh replaces nothing when one of the two fails, and shows a toast', async () => {
    const { get } = mount();
    await waitFor(() => expect(get().config).not.toBeNull());
    mem.on('get_state', { ...SNAPSHOT, intensity: 99 });
    mem.on('get_config', () => {
      throw 'engine reply timeout';
    });
    await act(() => get().refresh());
    expect(get().state!.intensity).toBe(40);
    await waitFor(() => expect(document.body.textContent).toContain('InvokeError: engine reply timeout'));
  });

  it('applyOp stores the outcome config; a refusal is a toast and null', async () => {
    const { get } = mount();
    await waitFor(() => expect(get().config).not.toBeNull());
    mem.on('apply_config_op', (args: Record<string, unknown>) => ({ config: { ...CONFIG, active_profile_id: 'p2' }, hotkeys_changed: false, general_changed: false, echo: args }));
    const outcome = await act(() => get().applyOp({ delete_rules: { ids: ['a'] } }));
    expect(outcome!.config.active_profile_id).toBe('p2');
    expect(get().config!.active_profile_id).toBe('p2');
    expect(mem.callsOf('apply_config_op')[0].args).toEqual({ op: { delete_rules: { ids: ['a'] } } });
    mem.on('apply_config_op', () => {
      throw 'profile not found';
    });
    expect(await act(() => get().applyOp({ delete_profile: { id: 'zz' } }))).toBeNull();
    await waitFor(() => expect(document.body.textContent).toContain('InvokeError: profile not found'));
  });

  it('removes its listeners at unmount', async () => {
    const { view } = mount();
    await waitFor(() => expect(mem.listenerCount()).toBe(2));
    view.unmount();
    expect(mem.listenerCount()).toBe(0);
  });

  it('useAppState outside the provider fails', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useAppState())).toThrow('useAppState must be used inside AppStateProvider');
    err.mockRestore();
  });

  it('useActiveProfile', async () => {
    const wrapper = ({ children }: { children: ReactNode }) => (
      <Root>
        <AppStateProvider>{children}</AppStateProvider>
      </Root>
    );
    const { result } = renderHook(() => useActiveProfile(), { wrapper });
    expect(result.current).toBeNull();
    await waitFor(() => expect(result.current?.name).toBe('Standard'));
  });
});

describe('AppState: the newest published state wins, whatever the order of replies and events', () => {
  const NEWER = { ...SNAPSHOT, intensity: 70, active_profile_id: 'p2' };
  const RULE = { id: 'r', process_name: 'x.exe', rule_type: 'DimExempt', enabled: true };
  const NEWER_CONFIG = { ...CONFIG, rules: [RULE] } as unknown as AppConfig;
  const outcome = (config: AppConfig) => ({ config, profile: null, rule: null, hotkeys_changed: false, general_changed: false });
  interface Script {
    get: () => AppState;
    getState: HeldReplies;
    getConfig: HeldReplies;
    op: HeldReplies;
  }
  const cases: Array<[string, (s: Script) => Promise<void>, { intensity: number; active: string; rules: number }]> = [
    [
      // get_state is answered from the published snapshot at once, get_config waits behind the
      // command in the engine's queue, and the command's event comes between the two.
      'an engine event between the two replies of a refresh',
      async ({ get, getState, getConfig }) => {
        const done = get().refresh();
        (await getState.call(0)).answer(SNAPSHOT);
        act(() => mem.emit('engine-state-changed', NEWER));
        (await getConfig.call(0)).answer(CONFIG);
        await act(() => done);
      },
      { intensity: 70, active: 'p2', rules: 0 },
    ],
    [
      'a configuration event between the two replies of a refresh',
      async ({ get, getState, getConfig }) => {
        const done = get().refresh();
        (await getState.call(0)).answer(SNAPSHOT);
        act(() => mem.emit('config-changed', NEWER_CONFIG));
        (await getConfig.call(0)).answer(CONFIG);
        await act(() => done);
      },
      { intensity: 40, active: 'p1', rules: 1 },
    ],
    [
      'two refreshes answered in the reverse order',
      async ({ get, getState, getConfig }) => {
        const first = get().refresh();
        const second = get().refresh();
        (await getState.call(1)).answer(NEWER);
        (await getConfig.call(1)).answer(NEWER_CONFIG);
        await act(() => second);
        (await getState.call(0)).answer(SNAPSHOT);
        (await getConfig.call(0)).answer(CONFIG);
        await act(() => first);
      },
      { intensity: 70, active: 'p1', rules: 1 },
    ],
    [
      "an op's answer after a later configuration event",
      async ({ get, op }) => {
        const done = get().applyOp({ delete_rules: { ids: ['a'] } });
        const call = await op.call(0);
        // its own event, then another change (an agent's), then its answer
        act(() => mem.emit('config-changed', CONFIG));
        act(() => mem.emit('config-changed', NEWER_CONFIG));
        call.answer(outcome(CONFIG));
        await act(() => done);
      },
      { intensity: 40, active: 'p1', rules: 1 },
    ],
  ];
  it.each(cases)('%s', async (_name, script, want) => {
    const { get } = mount();
    await waitFor(() => expect(get().config).not.toBeNull());
    const held = { getState: heldReplies(), getConfig: heldReplies(), op: heldReplies() };
    mem.on('get_state', held.getState.handler).on('get_config', held.getConfig.handler).on('apply_config_op', held.op.handler);
    await script({ get, ...held });
    expect(get().state!.intensity).toBe(want.intensity);
    expect(get().config!.active_profile_id).toBe(want.active);
    expect(get().config!.rules).toHaveLength(want.rules);
  });

  it('loads both again after a reconnect', async () => {
    const { get } = mount();
    await waitFor(() => expect(get().config).not.toBeNull());
    mem.on('get_state', NEWER).on('get_config', NEWER_CONFIG);
    act(() => mem.reconnect());
    await waitFor(() => expect(get().config!.rules).toHaveLength(1));
    expect(get().state!.intensity).toBe(70);
  });
});

describe('stores', () => {
  afterEach(() => {
    useConfigStore.setState({ config: null, loaded: false });
    useAnalyticsSwitch.setState({ enabled: true, loaded: false });
  });

  it('useConfigStore.load stores the answer; a failure changes nothing', async () => {
    mem.on('get_config', () => {
      throw 'engine stopped';
    });
    await expect(useConfigStore.getState().load()).rejects.toMatchObject({ code: 'invoke-error', message: 'engine stopped' });
    expect(useConfigStore.getState().loaded).toBe(false);
    mem.on('get_config', CONFIG);
    await useConfigStore.getState().load();
    expect(useConfigStore.getState()).toMatchObject({ loaded: true, config: CONFIG });
  });

  it.each([
    ['false', () => false, { enabled: false, loaded: true }],
    ['true', () => true, { enabled: true, loaded: true }],
    ['not a boolean', () => 'off', { enabled: true, loaded: true }],
    [
      'an error',
      () => {
        throw 'store';
      },
      { enabled: true, loaded: true },
    ],
  ])('useAnalyticsSwitch.load with %s', async (_l, handler, want) => {
    mem.on('get_analytics_enabled', handler);
    await useAnalyticsSwitch.getState().load();
    expect(useAnalyticsSwitch.getState()).toMatchObject(want);
  });

  it('setEnabled changes the flag only after success', async () => {
    mem.on('set_analytics_enabled', () => {
      throw 'store write failed';
    });
    await expect(useAnalyticsSwitch.getState().setEnabled(false)).rejects.toBeTruthy();
    expect(useAnalyticsSwitch.getState().enabled).toBe(true);
    mem.on('set_analytics_enabled', null);
    await useAnalyticsSwitch.getState().setEnabled(false);
    expect(useAnalyticsSwitch.getState().enabled).toBe(false);
    expect(mem.callsOf('set_analytics_enabled').map((c) => c.args)).toEqual([{ enabled: false }, { enabled: false }]);
  });
});

describe('analytics', () => {
  const sent = () => mem.callsOf('plugin:tamoanalytics|track_event').map((c) => c.args);

  afterEach(() => useAnalyticsSwitch.setState({ enabled: true, loaded: false }));

  it('events wait for the switch and are sent when it is on', async () => {
    trackAnalyticsEvent('page_view', { page: 'guide' });
    trackAnalyticsEvent('app_opened');
    expect(sent()).toEqual([]);
    expect(waitingAnalyticsEvents()).toBe(2);
    mem.on('get_analytics_enabled', true);
    await useAnalyticsSwitch.getState().load();
    expect(sent()).toEqual([
      { name: 'page_view', props: { page: 'guide' } },
      { name: 'app_opened', props: null },
    ]);
    trackAnalyticsEvent('later');
    expect(sent()).toHaveLength(3);
  });

  it('with the switch off nothing is sent at all, also what waited', async () => {
    trackAnalyticsEvent('page_view', { page: 'guide' });
    mem.on('get_analytics_enabled', false);
    await useAnalyticsSwitch.getState().load();
    trackAnalyticsEvent('page_view', { page: 'general' });
    expect(sent()).toEqual([]);
    expect(waitingAnalyticsEvents()).toBe(0);
  });

  it('the hook forms the events', async () => {
    useAnalyticsSwitch.setState({ enabled: true, loaded: true });
    const { result } = renderHook(() => useAnalytics());
    result.current.trackPageView('rules');
    result.current.trackFeature('export', undefined, { n: 2 });
    result.current.trackError('window_error');
    expect(sent()).toEqual([
      { name: 'page_view', props: { page: 'rules' } },
      { name: 'feature', props: { feature: 'export', label: '', n: 2 } },
      { name: 'error', props: { type: 'window_error', message: '' } },
    ]);
  });

  it('a failed send is a console warning', async () => {
    useAnalyticsSwitch.setState({ enabled: true, loaded: true });
    mem.on('plugin:tamoanalytics|track_event', () => {
      throw 'props must be an object';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    trackAnalyticsEvent('x');
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[APP-warn]', '[Analytics] track_event failed:', 'props must be an object'));
    warn.mockRestore();
  });
});

describe('platform', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120', { isMac: false, isWindows: true, modKey: 'Ctrl', shiftKey: 'Shift', altKey: 'Alt', ctrlKey: 'Ctrl' }],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', { isMac: true, isWindows: false, modKey: '⌘', shiftKey: '⇧', altKey: '⌥', ctrlKey: '⌃' }],
  ])('%s', (ua, want) => {
    expect(platformFor(ua)).toEqual(want);
  });
});
