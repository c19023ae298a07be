import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Root } from '../Root';
import App, { resetStartDecisionForTests } from '../App';
import { MemoryTransport, setTransport } from '../state/ipc';
import type { AppConfig, EngineSnapshot } from '../state/types';
import { i18n } from '../i18n';
import { useAnalyticsSwitch } from '../state/stores';
import { dropWaitingAnalyticsEventsForTests } from '../state/analytics';
import { useUiThemeStore } from '../theme';
import { heldReplies } from '../test/scripted';
import { chooseOption } from '../pages/pageTestKit';

const PROFILE = {
  id: 'work',
  name: 'Work',
  intensity: 50,
  color: [0, 0, 0] as [number, number, number],
  animation: { enabled: true, duration_ms: 180 },
  focus_mode: 'SingleWindow' as const,
  focus_limit: 1,
};

const config = (general: Record<string, unknown> = {}): AppConfig =>
  ({
    version: 1,
    profiles: [PROFILE],
    active_profile_id: 'work',
    rules: [],
    displays: [],
    hotkeys: [{ action: 'Toggle', accelerator: 'Control+Alt+D', enabled: true }],
    general: {
      autostart: false,
      no_focus_strategy: 'KeepLastWindow',
      reveal_modifier: null,
      language: 'en',
      follow_system_appearance: false,
      ...general,
    },
    triggers: [],
    ui_theme: { theme: 'apple' },
  }) as unknown as AppConfig;

const snapshot = (over: Partial<EngineSnapshot> = {}): EngineSnapshot =>
  ({
    enabled: true,
    intensity: 50,
    active_profile_id: 'work',
    profiles: [PROFILE],
    pause_reason: null,
    displays: [],
    ax_trusted: null,
    force_break: false,
    ...over,
  }) as EngineSnapshot;


let mem: MemoryTransport;
let current: AppConfig;
function host(general: Record<string, unknown> = {}, snap: Partial<EngineSnapshot> = {}) {
  current = config(general);
  let state = snapshot(snap);
  mem = new MemoryTransport({
    get_state: () => state,
    get_config: () => current,
    get_accessibility_status: null,
    get_analytics_enabled: false,
    system_appearance_changed: null,
    open_settings: null,
    'plugin:tamoanalytics|track_event': null,
    'plugin:log|log': null,
    'plugin:window|set_title': null,
    'plugin:window|set_theme': null,
    set_enabled: (args: Record<string, unknown>) => {
      state = { ...state, enabled: args.enabled as boolean };
      return null;
    },
    skip_force_break: () => {
      state = { ...state, force_break: false };
      return null;
    },
    apply_config_op: (args: Record<string, unknown>) => {
      const op = args.op as Record<string, { general?: AppConfig['general'] }>;
      if (op.update_general?.general) current = { ...current, general: op.update_general.general };
      return { config: current, hotkeys_changed: false, general_changed: true };
    },
  });
  setTransport(mem);
}

const mount = () =>
  render(
    <Root>
      <App />
    </Root>,
  );

beforeEach(() => {
  resetStartDecisionForTests();
  // An earlier test may end before its switch is known: its events must not reach this one.
  dropWaitingAnalyticsEventsForTests();
  useAnalyticsSwitch.setState({ enabled: true, loaded: false });
  localStorage.clear();
  void i18n.changeLanguage('en');
});
afterEach(() => {
  useUiThemeStore.getState().loadFromSettings({ theme: 'apple' });
  setTransport(null);
});

describe('shell', () => {
  it('opens the window once when start_minimized is off, and never again in the run', async () => {
    host({ start_minimized: false });
    const view = mount();
    await waitFor(() => expect(mem.callsOf('open_settings')).toHaveLength(1));
    act(() => mem.emit('config-changed', config({ start_minimized: true })));
    act(() => mem.emit('config-changed', config({ start_minimized: false })));
    view.unmount();
    mount();
    await waitFor(() => expect(mem.callsOf('get_config').length).toBeGreaterThanOrEqual(3));
    expect(mem.callsOf('open_settings')).toHaveLength(1);
  });

  it('stays hidden when start_minimized is on', async () => {
    host({ start_minimized: true });
    mount();
    await screen.findByText('Quick start');
    await waitFor(() => expect(mem.callsOf('get_accessibility_status').length).toBeGreaterThan(0));
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Enable dimming' }).getAttribute('aria-checked')).toBe('true'));
    expect(mem.callsOf('open_settings')).toHaveLength(0);
  });

  it('the stored page opens; a navigation is stored and counted, also for the current page', async () => {
    host();
    mem.on('get_analytics_enabled', true);
    localStorage.setItem('dm:active-page', 'about');
    const view = mount();
    await screen.findByText('Privacy');
    const general = view.container.querySelector('button[data-page="general"]')!;
    fireEvent.click(general);
    await screen.findByText('Launch at login');
    fireEvent.click(general);
    expect(localStorage.getItem('dm:active-page')).toBe('general');
    const views = () =>
      mem
        .callsOf('plugin:tamoanalytics|track_event')
        .map((c) => JSON.stringify(c.args))
        .filter((s) => s.includes('page_view'));
    await waitFor(() => expect(views()).toHaveLength(3));
    expect(views()[0]).toContain('"about"');
    expect(views()[1]).toContain('"general"');
    expect(views()[2]).toContain('"general"');
  });

  it('a page chosen in the sidebar (also the one shown) or by a page gets the focus on its title, which names it', async () => {
    host();
    mem.on('get_analytics_enabled', true);
    const view = mount();
    await screen.findByText('Quick start');
    // At start nothing takes the focus.
    expect(document.activeElement).toBe(document.body);
    const entry = (key: string) => view.container.querySelector<HTMLButtonElement>(`button[data-page="${key}"]`)!;
    const titleFocused = (text: string) =>
      waitFor(() => {
        const el = document.activeElement as HTMLElement;
        expect(el.tagName).toBe('H1');
        expect(el.textContent).toBe(text);
      });
    for (const [key, title] of [
      ['general', 'General'],
      ['general', 'General'],
      ['about', 'About'],
    ] as const) {
      act(() => entry(key).focus());
      fireEvent.click(entry(key));
      await titleFocused(title);
    }
    fireEvent.click(entry('guide'));
    await titleFocused('Quick start');
    fireEvent.click(await screen.findByRole('button', { name: 'Open Set up global hotkeys' }));
    await titleFocused('Hotkeys');
  });

  it('shows "Off" with the grey dot for a disabled engine paused by the system view', async () => {
    host({}, { enabled: false, pause_reason: 'SystemView' });
    const view = mount();
    await screen.findByText('Off');
    expect(view.container.querySelector('.dm-status-dot.off')).not.toBeNull();
  });

  it('the switch sets the engine and refreshes', async () => {
    host();
    mount();
    const sw = await screen.findByRole('switch', { name: 'Enable dimming' });
    await waitFor(() => expect(sw.getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(sw);
    await screen.findByText('Off');
    expect(mem.callsOf('set_enabled').map((c) => c.args.enabled)).toEqual([false]);
  });

  it('the forced-break banner skips the break and goes away', async () => {
    host({}, { force_break: true });
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Skip' }));
    await waitFor(() => expect(screen.queryByText('Break time — the screen stays dimmed until it ends.')).toBeNull());
    expect(mem.callsOf('skip_force_break')).toHaveLength(1);
  });

  it('tray export: success toast and reveal; a failed reveal shows the failure too', async () => {
    host();
    mem.on('export_logs_command', 'C:\\logs\\dunmora-logs.zip');
    mem.on('plugin:opener|reveal_item_in_dir', () => {
      throw 'no file manager';
    });
    mount();
    await screen.findByText('Quick start');
    await waitFor(() => expect(mem.listenerCount('tray:export-logs')).toBe(1));
    act(() => mem.emit('tray:export-logs'));
    await screen.findByText('Logs exported: C:\\logs\\dunmora-logs.zip');
    await screen.findByText('Failed to export logs: InvokeError: no file manager');
    expect(mem.callsOf('plugin:opener|reveal_item_in_dir')[0].args).toEqual({ paths: ['C:\\logs\\dunmora-logs.zip'] });
  });
});

const switchNamed = (name: string) => screen.getByRole('switch', { name });
const checked = (name: string) => switchNamed(name).getAttribute('aria-checked');
const loading = (name: string) => switchNamed(name).classList.contains('ant-switch-loading');
const BANNER = 'Break time — the screen stays dimmed until it ends.';

describe('shell: the newest state the program published is shown', () => {
  // The command is answered at once; get_state of the refresh after it at once from the
  // snapshot published before the command ran; get_config waits behind the command in the
  // engine's queue, and the command's "engine-state-changed" comes between the two.
  const cases: Array<{
    what: string;
    page: string;
    before: Partial<EngineSnapshot>;
    command: string;
    act: () => void;
    after: Partial<EngineSnapshot>;
    settled: () => Promise<void>;
    check: () => void;
  }> = [
    {
      what: 'the sidebar switch',
      page: 'guide',
      before: { enabled: true },
      command: 'set_enabled',
      act: () => fireEvent.click(switchNamed('Enable dimming')),
      after: { enabled: false },
      settled: () => waitFor(() => expect(loading('Enable dimming')).toBe(false)),
      check: () => {
        expect(checked('Enable dimming')).toBe('false');
        expect(checked('Turn on dimming')).toBe('false');
        expect(screen.getByText('Off')).toBeTruthy();
      },
    },
    {
      what: "the Guide page's switch",
      page: 'guide',
      before: { enabled: false },
      command: 'set_enabled',
      act: () => fireEvent.click(switchNamed('Turn on dimming')),
      after: { enabled: true },
      settled: () => waitFor(() => expect(loading('Turn on dimming')).toBe(false)),
      check: () => {
        expect(checked('Turn on dimming')).toBe('true');
        expect(checked('Enable dimming')).toBe('true');
      },
    },
    {
      what: "the forced-break banner's Skip",
      page: 'general',
      before: { force_break: true },
      command: 'skip_force_break',
      act: () => fireEvent.click(screen.getByRole('button', { name: 'Skip' })),
      after: { force_break: false },
      // the refresh's configuration (autostart on) is shown: the refresh has ended
      settled: () => waitFor(() => expect(checked('Launch at login')).toBe('true')),
      check: () => expect(screen.queryByText(BANNER)).toBeNull(),
    },
  ];
  it.each(cases)('$what', async ({ page, before, command, act: press, after, settled, check }) => {
    host({}, before);
    localStorage.setItem('dm:active-page', page);
    mount();
    await waitFor(() => expect(loading('Enable dimming')).toBe(false));
    await waitFor(() => expect(mem.callsOf('get_config').length).toBeGreaterThanOrEqual(2));
    const getConfig = heldReplies();
    mem.on(command, null).on('get_config', getConfig.handler);
    press();
    const reply = await getConfig.call(0);
    await waitFor(() => expect(mem.callsOf('get_state').length).toBeGreaterThanOrEqual(2));
    act(() => mem.emit('engine-state-changed', snapshot({ ...before, ...after })));
    await act(async () => reply.answer(config({ autostart: true })));
    await settled();
    check();
  });
});

describe('shell: a new connection loads everything again', () => {
  it('what changed during the gap is shown, and a tray check made during it is delivered', async () => {
    host();
    localStorage.setItem('dm:active-page', 'general');
    mem.on('plugin:updater|check', null);
    mount();
    await waitFor(() => expect(checked('Share anonymous usage data')).toBe('false'));
    await waitFor(() => expect(mem.callsOf('plugin:event|listen')).toHaveLength(1));
    expect(checked('Launch at login')).toBe('false');
    // During the gap: dimming switched off from the tray, the configuration and the analytics
    // switch changed by another client, and a tray "Check for Updates" waits for the page.
    let checkWaiting = true;
    current = { ...config({ autostart: true }), ui_theme: { theme: 'dark' } } as AppConfig;
    mem
      .on('get_state', snapshot({ enabled: false }))
      .on('get_analytics_enabled', true)
      .on('plugin:event|listen', (args: Record<string, unknown>) => {
        if (args.event === 'tray:check-updates' && checkWaiting) {
          checkWaiting = false;
          queueMicrotask(() => mem.emit('tray:check-updates'));
        }
        return 1;
      });
    act(() => mem.reconnect());
    await waitFor(() => expect(checked('Launch at login')).toBe('true'));
    await waitFor(() => expect(checked('Share anonymous usage data')).toBe('true'));
    await waitFor(() => expect(checked('Enable dimming')).toBe('false'));
    await waitFor(() => expect(useUiThemeStore.getState().uiTheme.theme).toBe('dark'));
    expect(mem.callsOf('plugin:event|listen').map((c) => c.args.event)).toEqual(['tray:check-updates', 'tray:check-updates']);
    await waitFor(() => expect(mem.callsOf('plugin:updater|check')).toHaveLength(1));
  });

  it('program icons given up before the gap are asked for again', async () => {
    host();
    current = { ...current, rules: [{ id: 'r1', process_name: 'gapicon', rule_type: 'DimExempt', enabled: true }] };
    localStorage.setItem('dm:active-page', 'rules');
    const PNG = `data:image/png;base64,${btoa('gapicon')}`;
    mem.on('get_builtin_exempts', []).on('get_app_icons', () => {
      throw 'ipc connection closed';
    });
    mount();
    const name = await screen.findByText('gapicon');
    const holder = name.closest('.dm-rule-name')!;
    await waitFor(() => expect(holder.querySelector('.dm-app-icon-fallback')?.textContent).toBe('G'));
    expect(mem.callsOf('get_app_icons')).toHaveLength(2);
    mem.on('get_app_icons', (args: Record<string, unknown>) => Object.fromEntries((args.names as string[]).map((n) => [n, PNG])));
    act(() => mem.reconnect());
    await waitFor(() => expect(holder.querySelector('img.dm-app-icon')?.getAttribute('src')).toBe(PNG));
    expect(mem.callsOf('get_app_icons').slice(2).map((c) => c.args)).toEqual([{ names: ['gapicon'] }]);
  });

  it('first loads that failed are made again', async () => {
    host();
    localStorage.setItem('dm:active-page', 'general');
    const fail = () => {
      throw 'ipc connection closed';
    };
    mem.on('get_config', fail).on('get_state', fail).on('get_analytics_enabled', fail);
    mount();
    await waitFor(() => expect(mem.callsOf('get_analytics_enabled')).toHaveLength(1));
    await waitFor(() => expect(mem.callsOf('get_config')).toHaveLength(2));
    expect(screen.queryByRole('switch', { name: 'Launch at login' })).toBeNull();
    mem.on('get_config', () => current).on('get_state', snapshot()).on('get_analytics_enabled', false);
    act(() => mem.reconnect());
    await waitFor(() => expect(checked('Share anonymous usage data')).toBe('false'));
    expect(checked('Launch at login')).toBe('false');
    await waitFor(() => expect(checked('Enable dimming')).toBe('true'));
  });
});

describe('shell: every failed action shows its error', () => {
  const toasts = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent);
  const cases: Array<{ what: string; page: string; snap?: Partial<EngineSnapshot>; fails: string; act: () => void }> = [
    { what: 'the sidebar switch', page: 'about', fails: 'set_enabled', act: () => fireEvent.click(switchNamed('Enable dimming')) },
    { what: "the Guide page's switch", page: 'guide', fails: 'set_enabled', act: () => fireEvent.click(switchNamed('Turn on dimming')) },
    {
      what: 'Skip',
      page: 'about',
      snap: { force_break: true },
      fails: 'skip_force_break',
      act: () => fireEvent.click(screen.getByRole('button', { name: 'Skip' })),
    },
    {
      what: 'the analytics switch',
      page: 'general',
      fails: 'set_analytics_enabled',
      act: () => fireEvent.click(switchNamed('Share anonymous usage data')),
    },
  ];
  it.each(cases)('$what', async ({ page, snap, fails, act: press }) => {
    host({}, snap ?? {});
    localStorage.setItem('dm:active-page', page);
    mount();
    await waitFor(() => expect(loading('Enable dimming')).toBe(false));
    await waitFor(() => expect(useAnalyticsSwitch.getState().loaded).toBe(true));
    mem.on(fails, () => {
      throw 'engine stopped';
    });
    press();
    await waitFor(() => expect(toasts()).toContain('InvokeError: engine stopped'));
    expect(mem.callsOf(fails)).toHaveLength(1);
  });

  it('the first loads: the configuration of the theme and language, and the analytics switch', async () => {
    host();
    let configCalls = 0;
    // the first get_config is the shared state's (which has its own toast), the second the
    // start's load of the theme and the language
    mem.on('get_config', () => {
      configCalls += 1;
      if (configCalls === 2) throw 'engine reply timeout';
      return current;
    });
    mem.on('get_analytics_enabled', () => {
      throw 'store unreadable';
    });
    mount();
    await waitFor(() => expect(toasts()).toContain('InvokeError: engine reply timeout'));
    await waitFor(() => expect(toasts()).toContain('InvokeError: store unreadable'));
  });

  it('a refused theme goes back to the stored one with the error', async () => {
    host();
    localStorage.setItem('dm:active-page', 'general');
    mount();
    const select = await screen.findByLabelText('Interface theme');
    await waitFor(() => expect(mem.callsOf('get_config').length).toBeGreaterThanOrEqual(2));
    mem.on('apply_config_op', () => {
      throw 'store write failed';
    });
    await chooseOption(select, 'Dark');
    // its save was sent (and refused)
    await waitFor(() => expect(mem.callsOf('apply_config_op').map((c) => c.args.op)).toEqual([{ set_ui_theme: { theme: 'dark' } }]));
    await waitFor(() => expect(toasts()).toContain('InvokeError: store write failed'));
    expect(useUiThemeStore.getState().uiTheme.theme).toBe('apple');
    await waitFor(() => expect(select.closest('.ant-select')!.textContent).toContain('Light · Blue'));
  });

  it('a refused language goes back to the stored one with the error', async () => {
    host();
    localStorage.setItem('dm:active-page', 'general');
    mount();
    const select = await screen.findByLabelText('Language');
    mem.on('apply_config_op', () => {
      throw 'store write failed';
    });
    await chooseOption(select, 'Deutsch');
    await waitFor(() => expect(toasts()).toContain('InvokeError: store write failed'));
    await waitFor(() => expect(i18n.language).toBe('en'));
    await screen.findByText('Launch at login');
  });
});

describe('General page', () => {
  it('a switch sends the whole general record with one member changed', async () => {
    host({ no_focus_strategy: 'DimAll', reveal_modifier: 'On' });
    localStorage.setItem('dm:active-page', 'general');
    mount();
    const sw = await screen.findByRole('switch', { name: 'Launch at login' });
    fireEvent.click(sw);
    await waitFor(() => expect(mem.callsOf('apply_config_op')).toHaveLength(1));
    expect(mem.callsOf('apply_config_op')[0].args.op).toEqual({
      update_general: {
        general: {
          autostart: true,
          no_focus_strategy: 'DimAll',
          reveal_modifier: 'On',
          language: 'en',
          follow_system_appearance: false,
        },
      },
    });
    await screen.findByText('Saved');
  });

  it('missing start_minimized shows off, missing pause_on_system_view shows on', async () => {
    host();
    localStorage.setItem('dm:active-page', 'general');
    mount();
    expect((await screen.findByRole('switch', { name: 'Start minimized to tray' })).getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('switch', { name: 'Pause dimming in Mission Control / Task View' }).getAttribute('aria-checked')).toBe('true');
  });
});

describe('Hotkeys page', () => {
  it('records Control+Alt+H only when H is pressed; modifiers alone and a bare key send nothing', async () => {
    host();
    localStorage.setItem('dm:active-page', 'hotkeys');
    const view = mount();
    const rec = await waitFor(() => {
      const b = view.container.querySelector<HTMLButtonElement>('button[data-record="IntensityDown"]');
      if (!b) throw new Error('no button');
      return b;
    });
    fireEvent.click(rec);
    await screen.findByText('Press shortcut…');
    fireEvent.keyDown(window, { key: 'Control', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'Alt', ctrlKey: true, altKey: true });
    expect(mem.callsOf('apply_config_op')).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'a' });
    await screen.findByText(/would take that key from every other program/);
    expect(mem.callsOf('apply_config_op')).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'h', ctrlKey: true, altKey: true });
    await waitFor(() => expect(mem.callsOf('apply_config_op')).toHaveLength(1));
    expect(mem.callsOf('apply_config_op')[0].args.op).toEqual({
      update_hotkey: { binding: { action: 'IntensityDown', accelerator: 'Control+Alt+H', enabled: true } },
    });
    await waitFor(() => expect(screen.queryByText('Press shortcut…')).toBeNull());
  });

  it('the reveal row shows the tag for a stored "On" and no Record button', async () => {
    host({ reveal_modifier: 'On' });
    localStorage.setItem('dm:active-page', 'hotkeys');
    const view = mount();
    await screen.findByText('Managed by the General page modifier: Ctrl+Alt');
    expect(view.container.querySelector('button[data-record="TempReveal"]')).toBeNull();
    expect(screen.getAllByText('Not set').length).toBe(2);
  });
});
