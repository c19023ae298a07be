import { describe, expect, it } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import HotkeysPage from './HotkeysPage';
import { baseConfig, click, confirmBubble, expectText, mountPage, type OpApplier } from './pageTestKit';
import type { HotkeyBinding } from '../state/types';

// The back end's factory bindings.
const FACTORY: HotkeyBinding[] = [
  { action: 'Toggle', accelerator: 'Control+Alt+Super+H', enabled: true },
  { action: 'TempReveal', accelerator: '', enabled: false },
];

const applyHotkeys: OpApplier = (op, config) => {
  if ('reset_hotkeys' in op) return { ...config, hotkeys: FACTORY };
  throw `unexpected op ${Object.keys(op)[0]}`;
};

const keyOf = (action: string) => document.querySelector(`[data-hotkey-row="${action}"] .dm-kbd`)?.textContent;

describe('HotkeysPage', () => {
  it('"Restore defaults" asks first, then sends reset_hotkeys and shows the restored keys', async () => {
    const own: HotkeyBinding[] = [
      { action: 'Toggle', accelerator: 'Control+Shift+D', enabled: false },
      { action: 'IntensityUp', accelerator: 'Control+Alt+Up', enabled: true },
    ];
    const h = await mountPage(HotkeysPage, { config: baseConfig({ hotkeys: own }), apply: applyHotkeys });
    await waitFor(() => expect(keyOf('Toggle')).toBe('Control+Shift+D'));
    expect(keyOf('IntensityUp')).toBe('Control+Alt+Up');
    await click(screen.getByRole('button', { name: 'Restore defaults' }));
    await expectText('Restore factory hotkey bindings?');
    expect(h.ops()).toEqual([]);
    await confirmBubble('Done');
    await waitFor(() => expect(h.ops()).toEqual([{ reset_hotkeys: null }]));
    await expectText('Reset to defaults');
    await waitFor(() => expect(keyOf('Toggle')).toBe('Control+Alt+Super+H'));
    expect(keyOf('IntensityUp')).toBe('Not set');
    expect(keyOf('IntensityDown')).toBe('Not set');
    expect(document.querySelector('[data-hotkey-row="Toggle"] [role="switch"]')!.getAttribute('aria-checked')).toBe('true');
  });
});
