// The window's update state and its two operations: the update check (asked for by the tray)
// and the installation with its confirmation, download progress and restart prompt.
import { create } from 'zustand';
import { Channel, errorText, invoke, InvokeError, listen } from '../state/ipc';
import { FRAMEWORK } from '../state/framework';
import { t } from '../i18n';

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
  updating: boolean;
  /** Download progress in percent, or null. */
  progress: number | null;
  setAvailableUpdate(v: boolean): void;
  setManifest(m: UpdateManifest | null): void;
  setChecked(v: boolean): void;
  setUpdating(v: boolean): void;
  setProgress(p: number | null): void;
  /** Ends a download: not updating, no progress. */
  resetDownload(): void;
}

export const updaterStore = create<UpdaterStore>((set) => ({
  availableUpdate: false,
  manifest: null,
  checked: false,
  updating: false,
  progress: null,
  setAvailableUpdate: (availableUpdate) => set({ availableUpdate }),
  setManifest: (manifest) => set({ manifest }),
  setChecked: (checked) => set({ checked }),
  setUpdating: (updating) => set({ updating }),
  setProgress: (progress) => set({ progress }),
  resetDownload: () => set({ updating: false, progress: null }),
}));

export const UPDATER_CHECK = 'plugin:updater|check';
export const UPDATER_DOWNLOAD_AND_INSTALL = 'plugin:updater|download_and_install';

/** The product's download page, opened in the browser when an update fails. */
export const DOWNLOAD_PAGE_URL = 'https://dunmora.app/download';

/**
 * The program's word that it is ending: sent before the answer of an installation that ends
 * it (so that the installer can replace it), and before it closes its windows.
 */
export const APP_EXITING_EVENT = 'app://exiting';

// ---------------------------------------------------------------------------------------------
// Download progress

/** One message of the updater's download channel. */
export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished' };

export interface DownloadCount {
  downloaded: number;
  total: number;
  /** Percent, or null when the message changes nothing that is shown. */
  progress: number | null;
}

/**
 * The count after one download message: "Started" sets the total (0 without a length),
 * "Progress" adds the chunk and gives the percent while the total is known, "Finished" gives 100.
 */
export function countDownload(count: DownloadCount, message: unknown): DownloadCount {
  const m = (message && typeof message === 'object' ? message : {}) as { event?: unknown; data?: Record<string, unknown> };
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  switch (m.event) {
    case 'Started':
      return { downloaded: count.downloaded, total: num(m.data?.contentLength), progress: null };
    case 'Progress': {
      const downloaded = count.downloaded + num(m.data?.chunkLength);
      return { downloaded, total: count.total, progress: count.total > 0 ? (downloaded / count.total) * 100 : null };
    }
    case 'Finished':
      return { ...count, progress: 100 };
    default:
      return { ...count, progress: null };
  }
}

// ---------------------------------------------------------------------------------------------
// What the operations show

export interface ConfirmOptions {
  title: string;
  content: string;
  okText: string;
  cancelText: string;
}

/** The window's dialogs and toasts the update flow uses. */
export interface UpdaterUi {
  /** A confirmation modal; true for the OK button, false for cancel or closing it. */
  confirm(options: ConfirmOptions): Promise<boolean>;
  error(text: string): void;
  info(text: string): void;
}

let registeredUi: UpdaterUi | null = null;

/** The dialogs in use, or null. */
export function updaterUi(): UpdaterUi | null {
  return registeredUi;
}

/** Sets the dialogs the operations use (the window's kit, see UpdateDialogs); null removes them. */
export function setUpdaterUi(ui: UpdaterUi | null): void {
  registeredUi = ui;
}

function currentUi(ui?: UpdaterUi): UpdaterUi | null {
  const found = ui ?? registeredUi;
  if (!found) console.warn('updater: the update dialogs are not mounted');
  return found;
}

// ---------------------------------------------------------------------------------------------
// The operations

type CheckResult = { ok: true; update: UpdateManifest | null } | { ok: false };

function manifestOf(answer: unknown): UpdateManifest | null {
  if (!answer || typeof answer !== 'object') return null;
  const version = (answer as { version?: unknown }).version;
  return typeof version === 'string' && version !== '' ? (answer as UpdateManifest) : null;
}

async function runCheck(): Promise<CheckResult> {
  const s = updaterStore.getState();
  try {
    const update = manifestOf(await invoke(UPDATER_CHECK));
    s.setManifest(update);
    s.setAvailableUpdate(update !== null);
    s.setChecked(true);
    return { ok: true, update };
  } catch (err) {
    console.error('updater check failed:', err);
    s.setChecked(true);
    return { ok: false };
  }
}

/** Asks the updater whether an update exists and records the answer; none on failure. */
export async function checkUpdate(): Promise<UpdateManifest | null> {
  const result = await runCheck();
  return result.ok ? result.update : null;
}

/**
 * Installs an update (the given one, else the one the last check found) after the user
 * confirms, following its download; asks to restart when it is in and the program still runs.
 * Does nothing without an update or while one is being installed.
 */
export async function updateApp(update?: UpdateManifest | null, ui?: UpdaterUi): Promise<void> {
  const s = updaterStore.getState();
  const target = update ?? s.manifest;
  if (!target || s.updating) return;
  const dialogs = currentUi(ui);
  if (!dialogs) return;
  const accepted = await dialogs.confirm({
    title: t('updater.askUpdateTitle'),
    content: t('updater.askUpdateContent', { version: target.version, notes: target.body ?? '' }),
    okText: t('updater.updateNow'),
    cancelText: t('common.cancel'),
  });
  // Another confirmation may have started an installation while this one was open.
  if (!accepted || updaterStore.getState().updating) return;

  s.setUpdating(true);
  s.setProgress(0);
  let count: DownloadCount = { downloaded: 0, total: 0, progress: null };
  const onEvent = new Channel((message: unknown) => {
    count = countDownload(count, message);
    if (count.progress !== null && updaterStore.getState().updating) s.setProgress(count.progress);
  });
  // An installation that ends the program says so before its answer: then nothing is offered
  // (a restart could not be asked of a program that has ended), and an answer lost with the
  // program's end is no failure; the progress stays at 100 until the window closes.
  let ending = false;
  const stopListening = listen(APP_EXITING_EVENT, () => {
    ending = true;
  });
  const ended = () => {
    s.setProgress(100);
    s.setAvailableUpdate(false);
    s.setManifest(null);
  };
  try {
    await invoke(UPDATER_DOWNLOAD_AND_INSTALL, { onEvent });
  } catch (err) {
    stopListening();
    if (ending) return ended();
    s.resetDownload();
    dialogs.error(t('updater.failed', { error: InvokeError.from(err).message }));
    invoke(FRAMEWORK.openUrl, { url: DOWNLOAD_PAGE_URL }).catch(() => {});
    return;
  }
  stopListening();
  if (ending) return ended();
  s.resetDownload();
  s.setAvailableUpdate(false);
  s.setManifest(null);
  const restart = await dialogs.confirm({
    title: t('updater.askRelaunchTitle'),
    content: t('updater.askRelaunchContent'),
    okText: t('updater.relaunchNow'),
    cancelText: t('common.cancel'),
  });
  if (restart) {
    await invoke(FRAMEWORK.restart).catch((err: unknown) => console.error('restart failed:', errorText(err)));
  }
}

/**
 * The tray's "Check for updates": the check, then the installation's confirmation when it
 * found an update, or a toast when there is none. A failed check is only written to the console.
 */
export async function checkFromTray(ui?: UpdaterUi): Promise<void> {
  const result = await runCheck();
  if (!result.ok) return;
  if (result.update) await updateApp(result.update, ui);
  else currentUi(ui)?.info(t('updater.upToDate'));
}

// ---------------------------------------------------------------------------------------------
// Hooks

export function useAppUpdater() {
  const availableUpdate = updaterStore((s) => s.availableUpdate);
  const manifest = updaterStore((s) => s.manifest);
  const checked = updaterStore((s) => s.checked);
  const updating = updaterStore((s) => s.updating);
  const progress = updaterStore((s) => s.progress);
  return { availableUpdate, manifest, checked, updating, progress, checkUpdate, updateApp };
}
