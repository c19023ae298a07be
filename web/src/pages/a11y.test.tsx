// The pages for keyboard and screen-reader users: the drawers keep the keyboard inside while
// they are open, a template card hands the focus to the form it opens, every control has a name
// that says what it acts on, and the sections and rows have their headings and descriptions.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import type { ComponentType } from 'react';
import AppearancePage from './AppearancePage';
import AutomationPage from './AutomationPage';
import DisplaysPage from './DisplaysPage';
import GeneralPage from './GeneralPage';
import GuidePage from './GuidePage';
import HotkeysPage from './HotkeysPage';
import ProfilesPage from './ProfilesPage';
import { baseConfig, click, mountPage, snapshotOf } from './pageTestKit';
import type { AppConfig } from '../state/types';

// jsdom lays nothing out: every element counts as shown unless it, or a box around it, is
// hidden (the `hidden` attribute, an inline display: none, or a kit class ending in "-hidden").
function shown(el: Element): boolean {
  for (let e: Element | null = el; e; e = e.parentElement) {
    if (e.hasAttribute('hidden') || (e as HTMLElement).style?.display === 'none' || /-hidden(\s|$)/.test(e.getAttribute('class') ?? '')) return false;
  }
  return el.isConnected;
}
let offsetParent: PropertyDescriptor | undefined;
beforeAll(() => {
  offsetParent = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetParent');
  Object.defineProperty(HTMLElement.prototype, 'offsetParent', {
    configurable: true,
    get(this: HTMLElement) {
      return shown(this) ? document.body : null;
    },
  });
});
afterAll(() => {
  if (offsetParent) Object.defineProperty(HTMLElement.prototype, 'offsetParent', offsetParent);
});

/** The elements Tab stops at, in document order. */
function tabStops(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('a[href], button, input, select, textarea, [tabindex]')].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && shown(el),
  );
}

/** Tab (or Shift+Tab) as the browser does it: the key goes to the focused element; unless a handler takes it, the focus moves to the next stop. */
async function pressTab(shift = false): Promise<void> {
  await act(async () => {
    const from = (document.activeElement as HTMLElement | null) ?? document.body;
    const taken = !fireEvent.keyDown(from, { key: 'Tab', code: 'Tab', keyCode: 9, shiftKey: shift });
    if (!taken) {
      const stops = tabStops();
      const at = stops.indexOf(from);
      let next: HTMLElement | undefined;
      if (at >= 0) next = stops[(at + (shift ? -1 : 1) + stops.length) % stops.length];
      else if (shift) next = [...stops].reverse().find((el) => from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING) ?? stops[stops.length - 1];
      else next = stops.find((el) => from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) ?? stops[0];
      next?.focus();
    }
    fireEvent.keyUp(document.activeElement ?? document.body, { key: 'Tab', code: 'Tab', keyCode: 9, shiftKey: shift });
  });
}

const openDrawer = () => document.querySelector('.ant-drawer.ant-drawer-open') as HTMLElement | null;
const focusIn = (el: Element | null) => !!el && !!document.activeElement && el.contains(document.activeElement);
const where = () => (document.activeElement as HTMLElement | null)?.outerHTML.slice(0, 100);

/** Opens a drawer with a keyboard-focused button; returns that button and the drawer. */
async function openWith(button: HTMLElement): Promise<HTMLElement> {
  act(() => button.focus());
  await click(button);
  return waitFor(() => {
    const d = openDrawer();
    expect(d).not.toBeNull();
    return d!;
  });
}

const drawers: Array<[string, () => Promise<HTMLElement>]> = [
  [
    'the profile drawer',
    async () => {
      await mountPage(ProfilesPage);
      return screen.findByRole('button', { name: 'Edit Night' });
    },
  ],
  [
    'the trigger drawer',
    async () => {
      await mountPage(AutomationPage);
      return screen.findByRole('button', { name: 'New trigger' });
    },
  ],
];

describe('drawers keep the keyboard while they are open', () => {
  it.each(drawers)('%s: Tab and Shift+Tab stay inside', async (_what, opener) => {
    const drawer = await openWith(await opener());
    await waitFor(() => expect(focusIn(drawer), `focus on ${where()}`).toBe(true));
    const stops = tabStops().filter((el) => drawer.contains(el)).length;
    expect(stops).toBeGreaterThan(0);
    for (const shift of [false, true]) {
      for (let i = 0; i < stops + 2; i++) {
        await pressTab(shift);
        expect(focusIn(drawer), `${shift ? 'Shift+Tab' : 'Tab'} ${i + 1}: focus on ${where()}`).toBe(true);
      }
    }
  });

  // The focus going back to the opener is checked in the browser (e2e/a11y.run.mjs): jsdom
  // never ends the kit's closing motion, after which the kit gives the focus back.
  it.each(drawers)('%s: Escape closes it', async (_what, opener) => {
    const drawer = await openWith(await opener());
    await waitFor(() => expect(focusIn(drawer)).toBe(true));
    await act(async () => {
      fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape', code: 'Escape', keyCode: 27 });
    });
    await waitFor(() => expect(openDrawer()).toBeNull());
  });
});

describe('a template card of the trigger drawer', () => {
  it.each([
    ['Custom trigger', 'Name'],
    ['Rest plan', 'Name'],
  ])('"%s" gives the focus to the first field of its form (%s)', async (card, field) => {
    await mountPage(AutomationPage);
    const drawer = await openWith(await screen.findByRole('button', { name: 'New trigger' }));
    const choice = within(drawer).getByRole('button', { name: new RegExp(`^${card}`) });
    act(() => choice.focus());
    await click(choice);
    await waitFor(() => expect(document.activeElement).toBe(within(openDrawer()!).getByRole('textbox', { name: field })));
  });
});

/** The texts a control is described by. */
function description(el: Element): string {
  return (el.getAttribute('aria-describedby') ?? '')
    .split(/\s+/)
    .filter(Boolean)
    .map((id) => document.getElementById(id)?.textContent ?? '')
    .join(' ');
}

describe('names that say what a control acts on', () => {
  it('each Record button names its hotkey, also while it records', async () => {
    await mountPage(HotkeysPage);
    const names = (await screen.findAllByRole('button', { name: /^Record / })).map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Record Toggle dimming', 'Record Intensity +', 'Record Intensity −']);
    await click(screen.getByRole('button', { name: 'Record Intensity +' }));
    expect(screen.getByRole('button', { name: 'Press shortcut… Intensity +' }).textContent).toBe('Press shortcut…');
  });

  it('each Open button of the Guide names its step', async () => {
    await mountPage(GuidePage, { handlers: { get_accessibility_status: null } });
    expect(await screen.findByRole('button', { name: 'Open Tune intensity & focus mode' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open Set up global hotkeys' })).toBeTruthy();
  });

  it('the intensity slider, the swatches and the segmented control of the Appearance page', async () => {
    const config = baseConfig({ profiles: [{ ...baseConfig().profiles[0], color: [12, 20, 40] }] });
    await mountPage(AppearancePage, { config, state: snapshotOf(config) });
    expect(await screen.findByRole('slider', { name: 'Intensity' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '#0c1428' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('radiogroup', { name: 'Focus mode' })).toBeTruthy();
    expect(screen.queryByRole('radiogroup', { name: 'segmented control' })).toBeNull();
  });

  it('the profile drawer: the name field is "Name" and required; slider and segmented controls by their labels', async () => {
    await mountPage(ProfilesPage);
    const drawer = await openWith(await screen.findByRole('button', { name: 'Edit Night' }));
    const name = within(drawer).getByRole('textbox', { name: 'Name' });
    expect(name.getAttribute('aria-label')).toBe('Name');
    expect(name.getAttribute('aria-required')).toBe('true');
    expect(within(drawer).getByRole('slider', { name: 'Intensity' })).toBeTruthy();
    expect(within(drawer).getByRole('radiogroup', { name: 'Focus mode' })).toBeTruthy();
    expect(within(drawer).getByRole('radiogroup', { name: 'Suited appearance' })).toBeTruthy();
    expect(within(drawer).getByRole('spinbutton', { name: 'Bright limit' })).toBeTruthy();
    expect(within(drawer).queryByRole('radiogroup', { name: 'segmented control' })).toBeNull();
  });

  it('the trigger form: its sliders, joined buttons and radio groups', async () => {
    await mountPage(AutomationPage);
    const drawer = await openWith(await screen.findByRole('button', { name: 'New trigger' }));
    await click(within(drawer).getByRole('button', { name: /^Custom trigger/ }));
    const form = openDrawer()!;
    expect(within(form).getByRole('radiogroup', { name: 'When' })).toBeTruthy();
    expect(within(form).getByRole('radiogroup', { name: 'Do' })).toBeTruthy();
    expect(within(form).getByRole('radiogroup', { name: 'Turn dimming on / off' })).toBeTruthy();
    const choose = async (label: string) => click(within(form).getByRole('radio', { name: label }));
    await choose('Every N minutes');
    expect(within(form).getByRole('slider', { name: 'Every N minutes' })).toBeTruthy();
    await choose('Appearance change');
    expect(within(form).getByRole('radiogroup', { name: 'Appearance change' })).toBeTruthy();
    await choose('Set intensity');
    expect(within(form).getByRole('slider', { name: 'Set intensity' })).toBeTruthy();
    await choose('Force a break');
    expect(within(form).getByRole('slider', { name: 'Force a break' })).toBeTruthy();
    expect(within(form).queryByRole('radiogroup', { name: 'segmented control' })).toBeNull();
  });
});

const withDisplay = (): AppConfig => baseConfig({ displays: [{ display_id: 'D1', enabled: true, intensity_override: null, mode_override: null, profile_id: null }] });
const pages: Array<[string, ComponentType, AppConfig, string, string[]]> = [
  ['General', GeneralPage, baseConfig(), 'General', ['System', 'Behavior']],
  ['Appearance', AppearancePage, baseConfig(), 'Appearance', ['Appearance', 'System appearance', 'Profiles']],
  ['Displays', DisplaysPage, withDisplay(), 'Displays', ['Displays D1']],
];

describe('structure: section headings below the page title, rows described by their descriptions', () => {
  it.each(pages)('%s page', async (_what, Page, config, title, sections) => {
    const displays = config.displays.map((d) => ({ id: d.display_id, name: null, frame: { x: 0, y: 0, width: 800, height: 600 }, is_primary: true, scale_factor: 1 }));
    await mountPage(Page, { config, state: snapshotOf(config, { displays }) });
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title));
    await waitFor(() => expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual(sections));
    // Every control of a row with a description is described by it.
    const rows = [...document.querySelectorAll('.dm-row')].filter((r) => r.querySelector('.dm-row-sub'));
    expect(rows.length).toBeGreaterThan(0);
    for (const row of rows) {
      const sub = row.querySelector('.dm-row-sub')!.textContent;
      const controls = row.querySelectorAll('[role="switch"], [role="slider"], [role="combobox"], [role="radiogroup"], [role="spinbutton"], .dm-row-control > button');
      for (const control of controls) expect(description(control), `${control.outerHTML.slice(0, 80)}`).toBe(sub);
    }
  });

  it('a control that appears later in a row is described too (the override slider of a display)', async () => {
    const config = withDisplay();
    const displays = [{ id: 'D1', name: null, frame: { x: 0, y: 0, width: 800, height: 600 }, is_primary: true, scale_factor: 1 }];
    await mountPage(DisplaysPage, { config, state: snapshotOf(config, { displays }), apply: (op, c) => ({ ...c, displays: [(op.update_display as { config: AppConfig['displays'][number] }).config] }) });
    await click(await screen.findByRole('switch', { name: 'Intensity override' }));
    const slider = await screen.findByRole('slider', { name: 'Intensity override' });
    expect(description(slider)).toBe('Override the global intensity for this display');
  });

  it('the rows of the Automation and Profiles lists describe their controls by their summaries', async () => {
    await mountPage(AutomationPage, {
      config: baseConfig({ triggers: [{ id: 't1', name: 'Evening', enabled: true, trigger: { Interval: { every_min: 30 } }, action: 'RemindBreak' }] }),
    });
    expect(description(await screen.findByRole('switch', { name: 'Enabled Evening' }))).toBe('Every 30 min → Remind to rest');
  });

  it('the Profiles list', async () => {
    await mountPage(ProfilesPage);
    expect(description(await screen.findByRole('button', { name: 'Edit Night' }))).toBe('Intensity 70%');
  });
});
