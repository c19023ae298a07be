// The shared state of the pages: the engine snapshot and the configuration, kept current by
// the program's events, with applyOp and refresh.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { App as KitApp } from 'antd';
import { errorText, invokeCommand, listen, onReconnect } from './ipc';
import type { AppConfig, ConfigOp, ConfigOpOutcome, EngineSnapshot, Profile } from './types';

export interface AppState {
  state: EngineSnapshot | null;
  config: AppConfig | null;
  /** Applies one ConfigOp; the outcome, or null after an error toast. */
  applyOp(op: ConfigOp): Promise<ConfigOpOutcome | null>;
  /** Loads snapshot and configuration again (an error toast on failure; never fails). */
  refresh(): Promise<void>;
  /**
   * Edits one record: the edits of the same `record` run one after the other, and each builds
   * its op from the newest configuration there is when its turn comes (the answer of the edit
   * before it included), so a quick second edit does not send the record as it was before the
   * first. `build` gives null to send nothing. The outcome, or null (nothing sent, or an error
   * toast as with applyOp).
   */
  editRecord(record: string, build: (config: AppConfig) => ConfigOp | null): Promise<ConfigOpOutcome | null>;
  /** The newest configuration now, which may be newer than that of the last render. */
  latestConfig(): AppConfig | null;
}

const AppStateContext = createContext<AppState | null>(null);

/** Shows an error toast; replaceable for code that runs outside the kit's App container. */
type Toast = (text: string) => void;

/**
 * Which of the program's answers and events is newest. The page cannot compare two snapshots
 * (they carry no order), but it knows when it asked: every request and every event takes the
 * next tick, and a value is applied only when its tick is later than that of the value shown.
 * An event is applied always; a reply only when no event (or the reply of a later request)
 * has brought that part since the request was made.
 */
interface Ticks {
  clock: number;
  state: number;
  config: number;
  /** The profiles and the active profile id of the last engine event, with its tick. */
  profiles: { tick: number; active_profile_id: string; profiles: Profile[] } | null;
}

export function AppStateProvider({ children }: { children: ReactNode }) {
  const { message } = KitApp.useApp();
  const toastError: Toast = useCallback((text) => void message.error(text), [message]);
  const [state, setStateValue] = useState<EngineSnapshot | null>(null);
  const [config, setConfigValue] = useState<AppConfig | null>(null);
  // The newest configuration at once, for edits that run before the next render.
  const configRef = useRef<AppConfig | null>(null);
  const ticks = useRef<Ticks>({ clock: 0, state: 0, config: 0, profiles: null });
  const edits = useRef(new Map<string, Promise<unknown>>());
  const toastRef = useRef(toastError);
  toastRef.current = toastError;

  const tick = useCallback(() => ++ticks.current.clock, []);
  const putState = useCallback((next: EngineSnapshot, at: number) => {
    if (at <= ticks.current.state) return;
    ticks.current.state = at;
    setStateValue(next);
  }, []);
  const putConfig = useCallback((next: AppConfig, at: number) => {
    const t = ticks.current;
    if (at <= t.config) return;
    t.config = at;
    // The profiles an engine event brought after this was asked stay.
    const newer = t.profiles && t.profiles.tick > at ? t.profiles : null;
    const value = newer ? { ...next, active_profile_id: newer.active_profile_id, profiles: newer.profiles } : next;
    configRef.current = value;
    setConfigValue(value);
  }, []);

  const refresh = useCallback(async () => {
    const asked = tick();
    try {
      const [s, c] = await Promise.all([invokeCommand('get_state'), invokeCommand('get_config')]);
      putState(s as EngineSnapshot, asked);
      putConfig(c as AppConfig, asked);
    } catch (err) {
      toastRef.current(errorText(err));
    }
  }, [tick, putState, putConfig]);

  const applyOp = useCallback(
    async (op: ConfigOp) => {
      const asked = tick();
      try {
        const outcome = (await invokeCommand('apply_config_op', { op })) as ConfigOpOutcome;
        putConfig(outcome.config, asked);
        return outcome;
      } catch (err) {
        toastRef.current(errorText(err));
        return null;
      }
    },
    [tick, putConfig],
  );

  const editRecord = useCallback(
    (record: string, build: (config: AppConfig) => ConfigOp | null) => {
      const before = edits.current.get(record) ?? Promise.resolve();
      const run = before.then(async () => {
        const current = configRef.current;
        const op = current ? build(current) : null;
        return op ? applyOp(op) : null;
      });
      const tail = run.catch(() => {});
      edits.current.set(record, tail);
      void tail.then(() => {
        if (edits.current.get(record) === tail) edits.current.delete(record);
      });
      return run;
    },
    [applyOp],
  );

  const latestConfig = useCallback(() => configRef.current, []);

  useEffect(() => {
    void refresh();
    const offState = listen('engine-state-changed', (payload) => {
      const snap = payload as EngineSnapshot;
      const at = tick();
      putState(snap, at);
      ticks.current.profiles = { tick: at, active_profile_id: snap.active_profile_id, profiles: snap.profiles };
      const c = configRef.current;
      if (c) {
        const value = { ...c, active_profile_id: snap.active_profile_id, profiles: snap.profiles };
        configRef.current = value;
        setConfigValue(value);
      }
    });
    const offConfig = listen('config-changed', (payload) => putConfig(payload as AppConfig, tick()));
    // Events of the gap are lost: load both again on every new connection.
    const offReconnect = onReconnect(() => void refresh());
    return () => {
      offState();
      offConfig();
      offReconnect();
    };
  }, [refresh, tick, putState, putConfig]);

  const value = useMemo<AppState>(
    () => ({ state, config, applyOp, refresh, editRecord, latestConfig }),
    [state, config, applyOp, refresh, editRecord, latestConfig],
  );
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
