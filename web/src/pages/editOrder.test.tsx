// A second edit made while the first one's answer is still on its way (the answer waits for
// the store's write) keeps the first: the General, Appearance and Displays pages.
import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import type { ComponentType } from 'react';
import GeneralPage from './GeneralPage';
import AppearancePage from './AppearancePage';
import DisplaysPage from './DisplaysPage';
import { baseConfig, chooseOption, click, mountPage, snapshotOf } from './pageTestKit';
import type { AppConfig, DisplayConfig, DisplayInfo, GeneralConfig, Profile } from '../state/types';
import { heldReplies } from '../test/scripted';

/** The store's side of the ops these pages send. */
function applyOp(op: Record<string, unknown>, config: AppConfig): AppConfig {
  if ('update_general' in op) return { ...config, general: (op.update_general as { general: GeneralConfig }).general };
  if ('update_profile' in op) {
    const next = (op.update_profile as { profile: Profile }).profile;
    return { ...config, profiles: config.profiles.map((p) => (p.id === next.id ? next : p)) };
  }
  if ('update_display' in op) {
    const next = (op.update_display as { config: DisplayConfig }).config;
    return { ...config, displays: [...config.displays.filter((d) => d.display_id !== next.display_id), next] };
  }
  throw `unexpected op ${Object.keys(op)[0]}`;
}

const DISPLAY: DisplayInfo = { id: 'D1', name: 'Dell', frame: { x: 0, y: 0, width: 1920, height: 1080 }, is_primary: true, scale_factor: 1 };

const cases: Array<{
  what: string;
  Page: ComponentType;
  displays?: DisplayInfo[];
  first: () => Promise<void>;
  second: () => Promise<void>;
  /** The record the second op must carry (both changes in it). */
  want: (config: AppConfig) => Record<string, unknown>;
}> = [
  {
    what: 'General: "Launch at login", then "Start minimized to tray"',
    Page: GeneralPage,
    first: () => click(screen.getByRole('switch', { name: 'Launch at login' })),
    second: () => click(screen.getByRole('switch', { name: 'Start minimized to tray' })),
    want: (c) => ({ update_general: { general: { ...c.general, autostart: true, start_minimized: true } } }),
  },
  {
    what: 'Appearance: "Smooth transitions", then the focus mode',
    Page: AppearancePage,
    first: () => click(screen.getByRole('switch', { name: 'Smooth transitions' })),
    second: async () => {
      await act(async () => {
        fireEvent.click(screen.getByText('Whole app'));
      });
    },
    want: (c) => ({
      update_profile: { profile: { ...c.profiles[0], animation: { ...c.profiles[0].animation, enabled: false }, focus_mode: 'WholeApp' } },
    }),
  },
  {
    what: 'Displays: the intensity override, then the mode override',
    Page: DisplaysPage,
    displays: [DISPLAY],
    first: () => click(screen.getByRole('switch', { name: 'Intensity override' })),
    second: () => chooseOption(screen.getByLabelText('Mode override'), 'Dim unfocused screens only'),
    want: () => ({
      update_display: { config: { display_id: 'D1', enabled: true, intensity_override: 50, mode_override: 'DimUnfocusedOnly', profile_id: null } },
    }),
  },
];

describe('a quick second edit keeps the first', () => {
  it.each(cases)('$what', async ({ Page, displays, first, second, want }) => {
    const start = baseConfig({ general: { ...baseConfig().general, start_minimized: false } });
    let config = start;
    const replies = heldReplies();
    const h = await mountPage(Page, {
      config: start,
      state: snapshotOf(start, { displays: displays ?? [] }),
      handlers: { apply_config_op: replies.handler },
    });
    // The program applies each op when it gets it, announces the new configuration, then
    // answers once the store is written.
    const release = async (index: number) => {
      const call = await replies.call(index);
      config = applyOp(call.args.op as Record<string, unknown>, config);
      await act(async () => {
        h.mem.emit('config-changed', config);
        call.answer({ config, profile: null, rule: null, hotkeys_changed: false, general_changed: false });
      });
    };
    await first();
    await replies.call(0);
    await second();
    await release(0);
    const secondOp = await replies.call(1);
    expect(secondOp.args.op).toEqual(want(start));
    await release(1);
    await waitFor(() => expect(h.ops()).toHaveLength(2));
  });
});
