// The sidebar's groups and pages, the lasting active page, and the status of the dimming switch.
import type { EngineSnapshot } from '../state/types';

export const PAGE_KEYS = [
  'guide',
  'general',
  'appearance',
  'hotkeys',
  'automation',
  'profiles',
  'displays',
  'rules',
  'about',
] as const;
export type PageKey = (typeof PAGE_KEYS)[number];

export const NAV_GROUPS: ReadonlyArray<{ group: string; pages: readonly PageKey[] }> = [
  { group: 'start', pages: ['guide'] },
  { group: 'prefs', pages: ['general', 'appearance', 'hotkeys', 'automation'] },
  { group: 'rules', pages: ['profiles', 'displays', 'rules'] },
  { group: 'other', pages: ['about'] },
];

export const ACTIVE_PAGE_KEY = 'dm:active-page';
export const DEFAULT_PAGE: PageKey = 'guide';

export function isPageKey(value: unknown): value is PageKey {
  return typeof value === 'string' && (PAGE_KEYS as readonly string[]).includes(value);
}

export const activePageStorage = {
  read(storage: Pick<Storage, 'getItem'> | null = safeStorage()): PageKey {
    try {
      const v = storage?.getItem(ACTIVE_PAGE_KEY);
      return isPageKey(v) ? v : DEFAULT_PAGE;
    } catch {
      return DEFAULT_PAGE;
    }
  },
  write(key: PageKey, storage: Pick<Storage, 'setItem'> | null = safeStorage()): void {
    try {
      storage?.setItem(ACTIVE_PAGE_KEY, key);
    } catch {
      // a storage that refuses keeps only this run's page
    }
  },
};

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export type StatusDot = 'on' | 'off' | 'paused';

/** The sidebar switch's dot class and text key for a snapshot (or none yet). */
export function statusOf(snapshot: EngineSnapshot | null): { dot: StatusDot; key: string } {
  if (!snapshot || !snapshot.enabled) return { dot: 'off', key: 'header.off' };
  const reason = snapshot.pause_reason;
  if (reason == null) return { dot: 'on', key: 'header.running' };
  if (reason === 'NoFocusPaused') return { dot: 'paused', key: 'header.paused.nofocus' };
  if (reason === 'SystemView') return { dot: 'paused', key: 'header.paused.systemView' };
  return { dot: 'paused', key: 'header.paused.exempt' };
}
