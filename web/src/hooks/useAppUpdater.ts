// The window's update state and the update check (asked for by the tray).
import { create } from 'zustand';
import { invoke } from '../state/ipc';

export interface UpdateManifest {
  currentVersion?: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export interface UpdaterStore {
  availableUpdate: boolean;
  manifest: UpdateManifest | null;
  checked: boolean;
  setAvailableUpdate(v: boolean): void;
  setManifest(m: UpdateManifest | null): void;
  setChecked(v: boolean): void;
}

export const updaterStore = create<UpdaterStore>((set) => ({
  availableUpdate: false,
  manifest: null,
  checked: false,
  setAvailableUpdate: (availableUpdate) => set({ availableUpdate }),
  setManifest: (manifest) => set({ manifest }),
  setChecked: (checked) => set({ checked }),
}));

export const UPDATER_CHECK = 'plugin:updater|check';

/** Asks the updater whether an update exists and records the answer; none on failure. */
export async function checkUpdate(): Promise<UpdateManifest | null> {
  const s = updaterStore.getState();
  try {
    const answer = (await invoke(UPDATER_CHECK)) as UpdateManifest | null;
    const update = answer && typeof answer === 'object' ? answer : null;
    s.setManifest(update);
    s.setAvailableUpdate(update !== null);
    s.setChecked(true);
    return update;
  } catch (err) {
    console.error('updater check failed:', err);
    s.setChecked(true);
    return null;
  }
}

export function useAppUpdater() {
  const availableUpdate = updaterStore((s) => s.availableUpdate);
  const manifest = updaterStore((s) => s.manifest);
  const checked = updaterStore((s) => s.checked);
  return { availableUpdate, manifest, checked, checkUpdate };
}
