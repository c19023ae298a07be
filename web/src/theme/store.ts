// The interface theme of this run: applied at once, saved 500 ms after the last pick (a
// quick run of picks saves only the last one). A save still pending when the page is hidden
// or unloaded is sent then, not lost. A refused save takes the theme back to the stored one
// (unless a newer pick came meanwhile) and goes to the save-error handler.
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
/** The theme the configuration holds: the loaded one, or the last one saved. */
let storedTheme = 'apple';
let saveErrorHandler: ((err: unknown) => void) | null = null;

/** Sets the handler of a refused save (the error toast); the returned function removes it. */
export function onThemeSaveError(handler: (err: unknown) => void): () => void {
  saveErrorHandler = handler;
  return () => {
    if (saveErrorHandler === handler) saveErrorHandler = null;
  };
}

function save(theme: string): void {
  void useConfigStore
    .getState()
    .setUiTheme(theme)
    .then(
      () => {
        storedTheme = theme;
      },
      (err: unknown) => {
        const { uiTheme } = useUiThemeStore.getState();
        if (!pending && uiTheme.theme === theme && storedTheme !== theme) {
          const back = { ...uiTheme, theme: storedTheme };
          useUiThemeStore.setState({ uiTheme: back });
          applyWindowTheme(back);
        }
        // Without a handler it reaches the window's report of unhandled rejections.
        if (saveErrorHandler) saveErrorHandler(err);
        else throw err;
      },
    );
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
    storedTheme = uiTheme.theme;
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
