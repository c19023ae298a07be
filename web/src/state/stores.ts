// The small shared stores (one instance each for the whole front end).
import { create } from 'zustand';
import { invokeCommand } from './ipc';
import type { AppConfig } from './types';

export interface ConfigStore {
  config: AppConfig | null;
  loaded: boolean;
  /** Reads get_config; a failure propagates and changes nothing. */
  load(): Promise<AppConfig>;
  /** Sends the set_ui_theme op. */
  setUiTheme(theme: string): Promise<unknown>;
}

/** The configuration as loaded once at start (the pages use AppState, which stays current). */
export const useConfigStore = create<ConfigStore>((set) => ({
  config: null,
  loaded: false,
  async load() {
    const config = (await invokeCommand('get_config')) as AppConfig;
    set({ config, loaded: true });
    return config;
  },
  setUiTheme(theme: string) {
    return invokeCommand('apply_config_op', { op: { set_ui_theme: { theme } } });
  },
}));

export interface AnalyticsSwitch {
  /** True from the start until loaded. */
  enabled: boolean;
  /** False until the first load attempt ended. */
  loaded: boolean;
  /** Reads the switch; a failure only ends the load (the switch stays as it was) and is given to `onError`. */
  load(onError?: (err: unknown) => void): Promise<void>;
  setEnabled(value: boolean): Promise<void>;
}

type SwitchListener = (s: { enabled: boolean; loaded: boolean }) => void;

export const useAnalyticsSwitch = create<AnalyticsSwitch>((set) => ({
  enabled: true,
  loaded: false,
  async load(onError) {
    try {
      // The validator is not needed for the first render; it loads with this call.
      const { booleanSchema } = await import('./schemas');
      const enabled = await invokeCommand('get_analytics_enabled', {}, { schema: booleanSchema });
      set({ enabled, loaded: true });
    } catch (err) {
      set({ loaded: true });
      onError?.(err);
    }
  },
  async setEnabled(value: boolean) {
    await invokeCommand('set_analytics_enabled', { enabled: value });
    set({ enabled: value });
  },
}));

/** Calls `fn` on every change of the analytics switch. */
export function onAnalyticsSwitch(fn: SwitchListener): () => void {
  return useAnalyticsSwitch.subscribe((s) => fn({ enabled: s.enabled, loaded: s.loaded }));
}
