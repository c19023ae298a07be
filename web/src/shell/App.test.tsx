import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Root } from '../Root';
import App, { resetStartDecisionForTests } from '../App';
import { MemoryTransport, setTransport } from '../state/ipc';
import type { AppConfig, EngineSnapshot } from '../state/types';
import { i18n } from '../i18n';
import { useAnalyticsSwitch } from '../state/stores';
import { dropWaitingAnalyticsEventsForTests } from '../state/analytics';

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
afterEach(() => setTransport(null));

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
