// The shared state of the pages: the engine snapshot and the configuration, kept current by
// the program's events, with applyOp and refresh.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { App as KitApp } from 'antd';
import { errorText, invokeCommand, listen } from './ipc';
import type { AppConfig, ConfigOp, ConfigOpOutcome, EngineSnapshot, Profile } from './types';

export interface AppState {
  state: EngineSnapshot | null;
  config: AppConfig | null;
  /** Applies one ConfigOp; the outcome, or null after an error toast. */
  applyOp(op: ConfigOp): Promise<ConfigOpOutcome | null>;
  /** Loads snapshot and configuration again (an error toast on failure; never fails). */
  refresh(): Promise<void>;
}

const AppStateContext = createContext<AppState | null>(null);

/** Shows an error toast; replaceable for code that runs outside the kit's App container. */
type Toast = (text: string) => void;

export function AppStateProvider({ children }: { children: ReactNode }) {
  const { message } = KitApp.useApp();
  const toastError: Toast = useCallback((text) => void message.error(text), [message]);
  const [state, setState] = useState<EngineSnapshot | null>(null);
  const [config, setConfig] = useState<AppConfig | null>(null);
  const toastRef = useRef(toastError);
  toastRef.current = toastError;

  const refresh = useCallback(async () => {
    try {
      const [s, c] = await Promise.all([invokeCommand('get_state'), invokeCommand('get_config')]);
      setState(s as EngineSnapshot);
      setConfig(c as AppConfig);
    } catch (err) {
      toastRef.current(errorText(err));
    }
  }, []);

  const applyOp = useCallback(async (op: ConfigOp) => {
    try {
      const outcome = (await invokeCommand('apply_config_op', { op })) as ConfigOpOutcome;
      setConfig(outcome.config);
      return outcome;
    } catch (err) {
      toastRef.current(errorText(err));
      return null;
    }
  }, []);

  useEffect(() => {
    void refresh();
    const offState = listen('engine-state-changed', (payload) => {
      const snap = payload as EngineSnapshot;
      setState(snap);
      setConfig((c) => (c ? { ...c, active_profile_id: snap.active_profile_id, profiles: snap.profiles } : c));
    });
    const offConfig = listen('config-changed', (payload) => setConfig(payload as AppConfig));
    return () => {
      offState();
      offConfig();
    };
  }, [refresh]);

  const value = useMemo<AppState>(() => ({ state, config, applyOp, refresh }), [state, config, applyOp, refresh]);
  return <AppStateContext.Provider value={value}>{children}</AppStateContext.Provider>;
}

export function useAppState(): AppState {
  const value = useContext(AppStateContext);
  if (!value) throw new Error('useAppState must be used inside AppStateProvider');
  return value;
}

/** The active profile of the configuration, or null (also while it is not loaded). */
export function useActiveProfile(): Profile | null {
  const { config } = useAppState();
  if (!config) return null;
  return config.profiles.find((p) => p.id === config.active_profile_id) ?? null;
}
