import { describe, expect, it } from 'vitest';
import { act, screen, waitFor, within } from '@testing-library/react';
import DisplaysPage from './DisplaysPage';
import { baseConfig, chooseOption, click, confirmBubble, expectText, mountPage, snapshotOf, type OpApplier } from './pageTestKit';
import type { DisplayConfig, DisplayInfo } from '../state/types';
import { NavigateContext } from '../shell/navigation';

const display = (id: string, extra: Partial<DisplayInfo> = {}): DisplayInfo => ({
  id,
  name: null,
  frame: { x: 0, y: 0, width: 1920, height: 1080 },
  is_primary: false,
  scale_factor: 1.5,
  ...extra,
});

const applyDisplays: OpApplier = (op, config) => {
  if ('update_display' in op) {
    const next = (op.update_display as { config: DisplayConfig }).config;
    return { ...config, displays: [...config.displays.filter((d) => d.display_id !== next.display_id), next] };
  }
  if ('reset_display' in op) {
    const id = (op.reset_display as { display_id: string }).display_id;
    return { ...config, displays: config.displays.filter((d) => d.display_id !== id) };
  }
  throw `unexpected op ${Object.keys(op)[0]}`;
};

function mount(displays: DisplayInfo[], stored: DisplayConfig[] = []) {
  const config = baseConfig({ displays: stored });
  return mountPage(DisplaysPage, { config, state: snapshotOf(config, { displays }), apply: applyDisplays });
}

const card = (id: string) => [...document.querySelectorAll("[data-display-id]")].find((e) => e.getAttribute("data-display-id") === id) as HTMLElement;

describe('DisplaysPage', () => {
  it('shows the empty card without displays', async () => {
    await mount([]);
    await expectText('No displays detected yet.');
  });

  it('one card per display in snapshot order, with title, primary tag and resolution', async () => {
    await mount([display('\\\\.\\DISPLAY2'), display('\\\\.\\DISPLAY1', { name: 'Dell', is_primary: true, scale_factor: 1 })]);
    await waitFor(() => expect(document.querySelectorAll('[data-display-id]')).toHaveLength(2));
    const ids = [...document.querySelectorAll('[data-display-id]')].map((e) => e.getAttribute('data-display-id'));
    expect(ids).toEqual(['\\\\.\\DISPLAY2', '\\\\.\\DISPLAY1']);
    expect(card('\\\\.\\DISPLAY2').querySelector('.dm-display-name')!.textContent).toBe('Displays \\\\.\\DISPLAY2');
    expect(within(card('\\\\.\\DISPLAY2')).getByTestId('resolution').textContent).toBe('2880 × 1620');
    expect(within(card('\\\\.\\DISPLAY1')).getByTestId('resolution').textContent).toBe('1920 × 1080');
    expect(card('\\\\.\\DISPLAY1').textContent).toContain('Primary');
    expect(card('\\\\.\\DISPLAY2').textContent).not.toContain('Primary');
  });

  it('a display without a record stores a complete record on its first change; the override starts at 50', async () => {
    const h = await mount([display('D1')]);
    await waitFor(() => expect(card('D1')).toBeDefined());
    await click(within(card('D1')).getByRole('switch', { name: 'Intensity override' }));
    await waitFor(() =>
      expect(h.ops()).toEqual([{ update_display: { config: { display_id: 'D1', enabled: true, intensity_override: 50, mode_override: null, profile_id: null } } }]),
    );
    await expectText('Saved');
    await waitFor(() => expect(card('D1').textContent).toContain('50%'));
  });

  it('the selects send null for "Follow global" and the value otherwise', async () => {
    const h = await mount([display('D1')], [{ display_id: 'D1', enabled: true, intensity_override: 20, mode_override: 'PerDisplayFocus', profile_id: null }]);
    await waitFor(() => expect(card('D1')).toBeDefined());
    const [mode, bound] = within(card('D1')).getAllByRole('combobox');
    await chooseOption(mode!, 'Follow global');
    await waitFor(() => expect(h.ops()).toHaveLength(1));
    expect(h.ops()[0]).toEqual({ update_display: { config: { display_id: 'D1', enabled: true, intensity_override: 20, mode_override: null, profile_id: null } } });
    await chooseOption(bound!, 'Night');
    await waitFor(() => expect(h.ops()).toHaveLength(2));
    expect(h.ops()[1]).toEqual({ update_display: { config: { display_id: 'D1', enabled: true, intensity_override: 20, mode_override: null, profile_id: 'p2' } } });
  });

  it('with dimming off the override switch and both selects are disabled and the stored override is shown', async () => {
    await mount([display('D1')], [{ display_id: 'D1', enabled: false, intensity_override: 30, mode_override: 'DimUnfocusedOnly', profile_id: null }]);
    await waitFor(() => expect(card('D1')).toBeDefined());
    const override = within(card('D1')).getByRole('switch', { name: 'Intensity override' });
    expect(override.className).toContain('ant-switch-disabled');
    expect(override.getAttribute('aria-checked')).toBe('true');
    expect(card('D1').querySelectorAll('.ant-select-disabled')).toHaveLength(2);
    expect(card('D1').textContent).toContain('30%');
    expect(card('D1').textContent).toContain('Dim unfocused screens only');
  });

  it('"Follow global again" asks, then sends reset_display and the card shows the defaults', async () => {
    const h = await mount([display('D1')], [{ display_id: 'D1', enabled: false, intensity_override: 30, mode_override: null, profile_id: null }]);
    await waitFor(() => expect(card('D1')).toBeDefined());
    await click(within(card('D1')).getByRole('button', { name: 'Follow global again' }));
    await expectText('Remove all overrides for this display?');
    await confirmBubble('Done');
    await waitFor(() => expect(h.ops()).toEqual([{ reset_display: { display_id: 'D1' } }]));
    await expectText('Reset to defaults');
    await waitFor(() => expect(within(card('D1')).getByRole('switch', { name: 'Dim this display' }).getAttribute('aria-checked')).toBe('true'));
  });

  it('cards follow the engine snapshot', async () => {
    const h = await mount([display('D1')]);
    await waitFor(() => expect(card('D1')).toBeDefined());
    act(() => h.mem.emit('engine-state-changed', snapshotOf(h.config(), { displays: [display('D1'), display('D2')] })));
    await waitFor(() => expect(document.querySelectorAll('[data-display-id]')).toHaveLength(2));
    act(() => h.mem.emit('engine-state-changed', snapshotOf(h.config(), { displays: [display('D2')] })));
    await waitFor(() => expect(card('D1')).toBeUndefined());
  });

  it('"Manage profiles" switches to the profiles page', async () => {
    const pages: string[] = [];
    function Wrapped() {
      return (
        <NavigateContext.Provider value={(key) => pages.push(key)}>
          <DisplaysPage />
        </NavigateContext.Provider>
      );
    }
    const config = baseConfig();
    await mountPage(Wrapped, { config, state: snapshotOf(config, { displays: [display('D1')] }), apply: applyDisplays });
    await waitFor(() => expect(card('D1')).toBeDefined());
    await click(screen.getByRole('button', { name: 'Manage profiles' }));
    expect(pages).toEqual(['profiles']);
  });
});
