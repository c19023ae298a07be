import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Root } from '../Root';
import App, { resetStartDecisionForTests } from '../App';
import { MemoryTransport, setTransport } from '../state/ipc';
import { useAnalyticsSwitch } from '../state/stores';

// Three pages stand in: the About page throws while it renders as long as `throwing` is set
// (`renders` counts its draws); the Hotkeys page's code fails to load as long as `loadFails` is
// set; the Displays page works.
const ctl = vi.hoisted(() => ({ throwing: false, loadFails: false, loads: 0, renders: 0 }));
vi.mock('../pages/AboutPage', () => ({
  default: function AboutStandIn() {
    ctl.renders += 1;
    if (ctl.throwing) throw new Error('about broke');
    return <div className="dm-page">about shown</div>;
  },
}));
vi.mock('../pages/HotkeysPage', async () => {
  ctl.loads += 1;
  if (ctl.loadFails) throw new TypeError('Failed to fetch dynamically imported module');
  return {
    default: function HotkeysStandIn() {
      return <div className="dm-page">hotkeys shown</div>;
    },
  };
});
vi.mock('../pages/DisplaysPage', () => ({
  default: function DisplaysStandIn() {
    return <div className="dm-page">displays shown</div>;
  },
}));

beforeEach(() => {
  resetStartDecisionForTests();
  localStorage.clear();
  useAnalyticsSwitch.setState({ enabled: false, loaded: false });
  setTransport(
    new MemoryTransport({
      get_state: { enabled: true, intensity: 50, active_profile_id: 'work', profiles: [], pause_reason: null, displays: [], ax_trusted: null, force_break: false },
      get_config: { version: 1, profiles: [], active_profile_id: 'work', rules: [], displays: [], hotkeys: [], general: { language: 'en', start_minimized: true }, triggers: [], ui_theme: { theme: 'apple' } },
      get_accessibility_status: null,
      get_analytics_enabled: false,
      system_appearance_changed: null,
      'plugin:tamoanalytics|track_event': null,
      'plugin:log|log': null,
      'plugin:window|set_title': null,
      'plugin:window|set_theme': null,
    }),
  );
  // React writes each error a boundary caught to the console; the tests expect them.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

async function mountShell() {
  render(
    <Root>
      <App />
    </Root>,
  );
  await waitFor(() => expect(document.querySelector('.dm-sidebar')).not.toBeNull());
}

async function go(key: string) {
  await act(async () => {
    fireEvent.click(document.querySelector(`button.dm-nav-item[data-page="${key}"]`)!);
  });
}

const failure = () => screen.findByTestId('page-failed');

describe('page area boundary', () => {
  it('a page that throws while rendering shows its failure in the content area; the shell stays; retry draws it again', async () => {
    ctl.throwing = true;
    await mountShell();
    await go('about');
    const shown = await failure();
    expect(document.querySelector('.dm-content-inner')!.contains(shown)).toBe(true);
    expect(shown.textContent).toContain('This page could not be shown');
    expect(shown.textContent).toContain('Error: about broke');
    // the shell is there and works: the sidebar, its switch, another page
    expect(document.querySelectorAll('button.dm-nav-item')).toHaveLength(9);
    expect(screen.getByRole('switch', { name: 'Enable dimming' })).toBeTruthy();
    // still failing: the retry draws the page again, and its new failure replaces the one
    // shown before
    const drawn = ctl.renders;
    await act(async () => {
      fireEvent.click(within(shown).getByRole('button', { name: 'Try again' }));
    });
    await waitFor(() => expect(shown.isConnected).toBe(false));
    const again = await failure();
    expect(again).not.toBe(shown);
    expect(again.textContent).toContain('Error: about broke');
    expect(ctl.renders).toBeGreaterThan(drawn);
    ctl.throwing = false;
    await act(async () => {
      fireEvent.click(within(await failure()).getByRole('button', { name: 'Try again' }));
    });
    await screen.findByText('about shown');
    expect(screen.queryByTestId('page-failed')).toBeNull();
  });

  it('another page starts without the failure of the one before', async () => {
    ctl.throwing = true;
    await mountShell();
    await go('about');
    await failure();
    ctl.throwing = false;
    await go('displays');
    await screen.findByText('displays shown');
    expect(screen.queryByTestId('page-failed')).toBeNull();
  });

  it("a page whose code fails to load shows the failure; retry loads the code again", async () => {
    ctl.loadFails = true;
    await mountShell();
    await go('hotkeys');
    const shown = await failure();
    expect(shown.textContent).toContain('This page could not be shown');
    expect(document.querySelectorAll('button.dm-nav-item')).toHaveLength(9);
    const before = ctl.loads;
    ctl.loadFails = false;
    await act(async () => {
      fireEvent.click(within(shown).getByRole('button', { name: 'Try again' }));
    });
    await screen.findByText('hotkeys shown');
    expect(ctl.loads).toBe(before + 1);
  });
});
