// Key events to accelerator texts for global shortcuts, and the reveal modifier as the pages
// show it.

export const REVEAL_MODIFIERS = ['Fn', 'Ctrl+Alt', 'Ctrl+Shift', 'Custom', 'Off'] as const;

export function effectiveRevealModifier(stored: string | null | undefined): string {
  return typeof stored === 'string' && (REVEAL_MODIFIERS as readonly string[]).includes(stored) ? stored : 'Ctrl+Alt';
}

const KEY_NAMES: Record<string, string> = {
  ' ': 'Space',
  Spacebar: 'Space',
  Enter: 'Return',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  '+': 'Plus',
  '-': 'Minus',
};

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

function mainKeyName(key: string): string | null {
  if (/^[a-zA-Z]$/.test(key)) return key.toUpperCase();
  if (/^[0-9]$/.test(key)) return key;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) return key;
  return KEY_NAMES[key] ?? null;
}

/** The accelerator text of one key-down, or null (a modifier alone, a key without a name). */
export function acceleratorFromKeyEvent(e: KeyLike): string | null {
  const mods: string[] = [];
  if (e.ctrlKey) mods.push('Control');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Super');
  if (MODIFIER_KEYS.has(e.key)) return null;
  const main = mainKeyName(e.key);
  if (!main) return null;
  return [...mods, main].join('+');
}

/**
 * Whether a global shortcut leaves ordinary typing alone: it needs Control, Alt or Super,
 * unless its key is a function key. A bare key (or Shift with one) would be taken away from
 * every other program.
 */
export function isGlobalShortcutAllowed(accelerator: string): boolean {
  const parts = accelerator.split('+');
  // "Plus" is the name of the key, so splitting never leaves an empty part.
  const main = parts[parts.length - 1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(main)) return true;
  return parts.slice(0, -1).some((m) => m === 'Control' || m === 'Alt' || m === 'Super');
}
