// The interface theme of this run: applied at once, saved 500 ms after the last pick (a
// quick run of picks saves only the last one). A save still pending when the page is hidden
// or unloaded is sent then, not lost.
import { create } from 'zustand';
import type { UiThemeConfig } from '../state/types';
import { useConfigStore } from '../state/stores';
import { applyWindowTheme } from './themes';

export const THEME_SAVE_DELAY_MS = 500;

export interface UiThemeStore {
  uiTheme: UiThemeConfig;
  setUiTheme(value: UiThemeConfig): void;
  loadFromSettings(value: Partial<UiThemeConfig> | null | undefined): void;
}

let pending: { timer: ReturnType<typeof setTimeout>; theme: string } | null = null;

function save(theme: string): void {
  // A refused save is not caught: it reaches the window's report of unhandled rejections.
  void useConfigStore.getState().setUiTheme(theme);
}

/** Sends a pending save now (page hidden or unloaded). */
export function flushThemeSave(): void {
  if (!pending) return;
  clearTimeout(pending.timer);
  const { theme } = pending;
  pending = null;
  save(theme);
}

/** For tests: whether a save is waiting. */
export function themeSavePending(): boolean {
  return pending !== null;
}

export const useUiThemeStore = create<UiThemeStore>((set) => ({
  uiTheme: { theme: 'apple' },
  setUiTheme(value) {
    set({ uiTheme: value });
    applyWindowTheme(value);
    if (pending) clearTimeout(pending.timer);
    const theme = value.theme;
    pending = {
      theme,
      timer: setTimeout(() => {
        pending = null;
        save(theme);
      }, THEME_SAVE_DELAY_MS),
    };
  },
  loadFromSettings(value) {
    const uiTheme: UiThemeConfig = { theme: 'apple', ...(value ?? {}) };
    if (typeof uiTheme.theme !== 'string') uiTheme.theme = 'apple';
    set({ uiTheme });
    applyWindowTheme(uiTheme);
  },
}));

let flushInstalled = false;

/** Registers the flush on pagehide and on the page becoming hidden (once). */
export function installThemeSaveFlush(target: Window = window): void {
  if (flushInstalled) return;
  flushInstalled = true;
  target.addEventListener('pagehide', flushThemeSave);
  target.document.addEventListener('visibilitychange', () => {
    if (target.document.visibilityState === 'hidden') flushThemeSave();
  });
}
