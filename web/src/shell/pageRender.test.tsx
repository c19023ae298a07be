import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { Root } from '../Root';
import App, { resetStartDecisionForTests } from '../App';
import { MemoryTransport, setTransport } from '../state/ipc';
import { useAnalyticsSwitch } from '../state/stores';
import { useTranslation } from 'react-i18next';
import { changeInterfaceLanguage, i18n } from '../i18n';

// The Guide page stands in as a component that counts its renders.
const guide = vi.hoisted(() => ({ renders: 0 }));
vi.mock('../pages/GuidePage', () => ({
  default: function CountingGuide() {
    guide.renders += 1;
    return <div>counted guide</div>;
  },
}));

afterEach(() => setTransport(null));

function CountingLabel({ count }: { count: { renders: number } }) {
  const { t } = useTranslation();
  count.renders += 1;
  return <span>{t('nav.general')}</span>;
}

describe('shell and page', () => {
  it('changing to the language in use draws nothing again; the document and titles still follow', async () => {
    await act(() => i18n.changeLanguage('de'));
    const mem = new MemoryTransport({ 'plugin:window|set_title': null });
    setTransport(mem);
    const count = { renders: 0 };
    render(<CountingLabel count={count} />);
    document.documentElement.lang = '';
    document.title = '';
    await act(() => changeInterfaceLanguage('de-DE'));
    expect(count.renders).toBe(1);
    expect(document.documentElement.lang).toBe('de');
    expect(document.title).toBe(i18n.t('app.windowTitle'));
    expect(mem.callsOf('plugin:window|set_title').map((c) => c.args)).toEqual([{ label: 'main', value: i18n.t('app.windowTitle') }]);
    // Another language draws the page again.
    await act(() => changeInterfaceLanguage('en'));
    expect(count.renders).toBe(2);
  });

  it("the page is not drawn again when only the shell's own state changes", async () => {
    resetStartDecisionForTests();
    localStorage.clear();
    useAnalyticsSwitch.setState({ enabled: true, loaded: false });
    const mem = new MemoryTransport({
      get_state: { enabled: true, intensity: 50, active_profile_id: 'work', profiles: [], pause_reason: null, displays: [], ax_trusted: null, force_break: false },
      get_config: { version: 1, profiles: [], active_profile_id: 'work', rules: [], displays: [], hotkeys: [], general: { language: 'en', start_minimized: true }, triggers: [], ui_theme: { theme: 'apple' } },
      get_accessibility_status: null,
      get_analytics_enabled: true,
      system_appearance_changed: null,
      'plugin:tamoanalytics|track_event': null,
      'plugin:log|log': null,
      'plugin:window|set_title': null,
      'plugin:window|set_theme': null,
    });
    setTransport(mem);
    render(
      <Root>
        <App />
      </Root>,
    );
    await screen.findByText('counted guide');
    // The start is over once the onboarding answer and the analytics switch are in.
    await waitFor(() => expect(useAnalyticsSwitch.getState().loaded).toBe(true));
    await waitFor(() => expect(mem.callsOf('get_accessibility_status').length).toBe(1));
    await act(async () => {});
    const before = guide.renders;
    // The analytics switch draws the shell again (its page-view tracker changes).
    act(() => useAnalyticsSwitch.setState({ enabled: false }));
    act(() => useAnalyticsSwitch.setState({ enabled: true }));
    expect(guide.renders).toBe(before);
  });
});
