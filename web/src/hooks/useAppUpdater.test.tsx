import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryTransport, setTransport, type MemoryCallContext } from '../state/ipc';
import { FRAMEWORK } from '../state/framework';
import { Root } from '../Root';
import { UpdateDialogs } from '../components/UpdateDialogs';
import { useTrayEvents } from '../shell/hooks';
import {
  APP_EXITING_EVENT,
  DOWNLOAD_PAGE_URL,
  UPDATER_CHECK,
  UPDATER_DOWNLOAD_AND_INSTALL,
  checkFromTray,
  checkUpdate,
  countDownload,
  setUpdaterUi,
  updateApp,
  updaterStore,
  type ConfirmOptions,
  type DownloadCount,
  type UpdateManifest,
  type UpdaterUi,
} from './useAppUpdater';

const UPDATE: UpdateManifest = { currentVersion: '1.0.1', version: '1.0.2', date: '2026-12-01T00:00:00Z', body: 'Fixes\n- faster fades' };
const initial = updaterStore.getState();


beforeEach(() => {
  updaterStore.setState({ availableUpdate: false, manifest: null, checked: false, updating: false, progress: null });
});

afterEach(() => {
  setTransport(null);
  setUpdaterUi(null);
  vi.restoreAllMocks();
});

/** Dialogs that answer from a list and remember what they showed. */
function fakeUi(answers: boolean[] = []) {
  const confirms: ConfirmOptions[] = [];
  const errors: string[] = [];
  const infos: string[] = [];
  const ui: UpdaterUi = {
    confirm: async (o) => {
      confirms.push(o);
      return answers.shift() ?? false;
    },
    error: (text) => errors.push(text),
    info: (text) => infos.push(text),
  };
  return { ui, confirms, errors, infos };
}

/** A program whose download sends `events` on the channel, then answers or fails. */
function program(events: unknown[], outcome: { fail?: unknown } = {}, extra: Record<string, unknown> = {}) {
  const progress: Array<number | null> = [];
  const transport = new MemoryTransport({
    [UPDATER_CHECK]: UPDATE,
    [UPDATER_DOWNLOAD_AND_INSTALL]: (args: Record<string, unknown>, ctx: MemoryCallContext) => {
      progress.push(updaterStore.getState().progress);
      for (const e of events) {
        ctx.send(args.onEvent, e);
        progress.push(updaterStore.getState().progress);
      }
      if ('fail' in outcome) throw outcome.fail;
      return null;
    },
    [FRAMEWORK.openUrl]: null,
    [FRAMEWORK.restart]: null,
    ...extra,
  });
  setTransport(transport);
  return { transport, progress };
}

describe('countDownload', () => {
  const zero: DownloadCount = { downloaded: 0, total: 0, progress: null };
  it.each([
    ['Started with a length sets the total', zero, { event: 'Started', data: { contentLength: 400 } }, { downloaded: 0, total: 400, progress: null }],
    ['Started without a length leaves the total 0', zero, { event: 'Started', data: { contentLength: null } }, { downloaded: 0, total: 0, progress: null }],
    ['Started with no data leaves the total 0', zero, { event: 'Started' }, { downloaded: 0, total: 0, progress: null }],
    ['Progress adds the chunk and gives the percent', { downloaded: 100, total: 400, progress: 25 }, { event: 'Progress', data: { chunkLength: 100 } }, { downloaded: 200, total: 400, progress: 50 }],
    ['Progress without a total counts but shows nothing', zero, { event: 'Progress', data: { chunkLength: 100 } }, { downloaded: 100, total: 0, progress: null }],
    ['Progress with a bad chunk adds nothing', { downloaded: 100, total: 400, progress: 25 }, { event: 'Progress', data: { chunkLength: 'x' } }, { downloaded: 100, total: 400, progress: 25 }],
    ['Finished gives 100', { downloaded: 10, total: 0, progress: null }, { event: 'Finished' }, { downloaded: 10, total: 0, progress: 100 }],
    ['an unknown message changes nothing shown', { downloaded: 10, total: 40, progress: 25 }, { event: 'Other' }, { downloaded: 10, total: 40, progress: null }],
    ['a message that is no object changes nothing shown', { downloaded: 10, total: 40, progress: 25 }, 'Finished', { downloaded: 10, total: 40, progress: null }],
  ])('%s', (_name, count, message, expected) => {
    expect(countDownload(count as DownloadCount, message)).toEqual(expected);
  });
});

describe('updaterStore', () => {
  it('starts empty; resetDownload ends the download only', () => {
    expect(initial).toMatchObject({ availableUpdate: false, manifest: null, checked: false, updating: false, progress: null });
    const s = updaterStore.getState();
    s.setManifest(UPDATE);
    s.setAvailableUpdate(true);
    s.setUpdating(true);
    s.setProgress(40);
    s.resetDownload();
    expect(updaterStore.getState()).toMatchObject({ availableUpdate: true, manifest: UPDATE, updating: false, progress: null });
  });
});

describe('checkUpdate', () => {
  it.each([
    ['an update', UPDATE, UPDATE],
    ['none', null, null],
    ['an answer without a version', { body: 'x' }, null],
  ])('%s is stored and returned', async (_name, answer, expected) => {
    setTransport(new MemoryTransport({ [UPDATER_CHECK]: answer }));
    await expect(checkUpdate()).resolves.toEqual(expected);
    expect(updaterStore.getState()).toMatchObject({ manifest: expected, availableUpdate: expected !== null, checked: true });
  });

  it('a failure is written to the console and keeps the found update', async () => {
    updaterStore.setState({ manifest: UPDATE, availableUpdate: true });
    setTransport(new MemoryTransport({ [UPDATER_CHECK]: () => Promise.reject('manifest request failed: HTTP 500') }));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(checkUpdate()).resolves.toBeNull();
    expect(error).toHaveBeenCalledWith('updater check failed:', 'manifest request failed: HTTP 500');
    expect(updaterStore.getState()).toMatchObject({ manifest: UPDATE, availableUpdate: true, checked: true });
  });
});

describe('updateApp', () => {
  it('does nothing without an update', async () => {
    const { transport } = program([]);
    const ui = fakeUi([true]);
    await updateApp(undefined, ui.ui);
    expect(ui.confirms).toEqual([]);
    expect(transport.calls).toEqual([]);
  });

  it('does nothing while an update is running', async () => {
    const { transport } = program([]);
    updaterStore.setState({ manifest: UPDATE, updating: true, progress: 30 });
    const ui = fakeUi([true]);
    await updateApp(UPDATE, ui.ui);
    expect(ui.confirms).toEqual([]);
    expect(transport.calls).toEqual([]);
    expect(updaterStore.getState().progress).toBe(30);
  });

  it('asks with the version and the notes, line breaks kept; cancel downloads nothing', async () => {
    const { transport } = program([]);
    updaterStore.setState({ manifest: UPDATE, availableUpdate: true });
    const ui = fakeUi([false]);
    await updateApp(undefined, ui.ui);
    expect(ui.confirms).toEqual([
      { title: 'A new version is available', content: 'Version 1.0.2 is ready to install.\n\nFixes\n- faster fades', okText: 'Update now', cancelText: 'Cancel' },
    ]);
    expect(transport.calls).toEqual([]);
    expect(updaterStore.getState()).toMatchObject({ updating: false, progress: null, manifest: UPDATE, availableUpdate: true });
  });

  it('an update without notes asks with empty notes', async () => {
    program([]);
    const ui = fakeUi([false]);
    await updateApp({ version: '2.0.0', body: null }, ui.ui);
    expect(ui.confirms[0].content).toBe('Version 2.0.0 is ready to install.\n\n');
  });

  it('follows the download in percent, then clears the update and restarts on "Restart now"', async () => {
    const { transport, progress } = program([
      { event: 'Started', data: { contentLength: 400 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 300 } },
      { event: 'Finished' },
    ]);
    updaterStore.setState({ manifest: UPDATE, availableUpdate: true });
    const ui = fakeUi([true, true]);
    const updating: boolean[] = [];
    const off = updaterStore.subscribe((s, prev) => s.updating !== prev.updating && updating.push(s.updating));
    await updateApp(undefined, ui.ui);
    off();
    expect(progress).toEqual([0, 0, 25, 100, 100]);
    expect(updating).toEqual([true, false]);
    expect(transport.callsOf(UPDATER_DOWNLOAD_AND_INSTALL)[0].args).toEqual({ onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/) });
    expect(ui.confirms[1]).toEqual({
      title: 'Restart to finish updating',
      content: 'The new version has been downloaded. Restart now to apply it?',
      okText: 'Restart now',
      cancelText: 'Cancel',
    });
    expect(transport.callsOf(FRAMEWORK.restart)).toHaveLength(1);
    expect(ui.errors).toEqual([]);
    expect(updaterStore.getState()).toMatchObject({ updating: false, progress: null, availableUpdate: false, manifest: null });
  });

  it('without a content length the progress stays 0 until "Finished" sets 100', async () => {
    const { progress } = program([
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 300 } },
      { event: 'Finished' },
    ]);
    await updateApp(UPDATE, fakeUi([true, false]).ui);
    expect(progress).toEqual([0, 0, 0, 0, 100]);
  });

  it('declining the restart leaves the window running without the update', async () => {
    const { transport } = program([{ event: 'Finished' }]);
    updaterStore.setState({ manifest: UPDATE, availableUpdate: true });
    const ui = fakeUi([true, false]);
    await updateApp(undefined, ui.ui);
    expect(ui.confirms).toHaveLength(2);
    expect(transport.callsOf(FRAMEWORK.restart)).toEqual([]);
    expect(updaterStore.getState()).toMatchObject({ updating: false, progress: null, availableUpdate: false, manifest: null });
  });

  it('an installation that ends the program offers nothing: the progress stays at 100 until the window closes', async () => {
    const { transport } = program([{ event: 'Started', data: { contentLength: 100 } }, { event: 'Finished' }], {}, {
      [UPDATER_DOWNLOAD_AND_INSTALL]: (args: Record<string, unknown>, ctx: MemoryCallContext) => {
        ctx.send(args.onEvent, { event: 'Started', data: { contentLength: 100 } });
        ctx.send(args.onEvent, { event: 'Finished' });
        // The program's word comes before its answer.
        transport.emit(APP_EXITING_EVENT);
        return null;
      },
    });
    updaterStore.setState({ manifest: UPDATE, availableUpdate: true });
    const ui = fakeUi([true, true]);
    await updateApp(undefined, ui.ui);
    expect(ui.confirms.map((c) => c.title)).toEqual(['A new version is available']);
    expect(transport.callsOf(FRAMEWORK.restart)).toEqual([]);
    expect(ui.errors).toEqual([]);
    expect(updaterStore.getState()).toMatchObject({ updating: true, progress: 100, availableUpdate: false, manifest: null });
    // The word of a later end does not touch an installation that has finished.
    expect(transport.listenerCount(APP_EXITING_EVENT)).toBe(0);
  });

  it('an answer lost with the end of the program is no failure', async () => {
    const { transport } = program([], {}, {
      [UPDATER_DOWNLOAD_AND_INSTALL]: () => {
        transport.emit(APP_EXITING_EVENT);
        throw 'ipc connection closed';
      },
    });
    const ui = fakeUi([true, true]);
    await updateApp(UPDATE, ui.ui);
    expect(ui.errors).toEqual([]);
    expect(ui.confirms).toHaveLength(1);
    expect(transport.callsOf(FRAMEWORK.openUrl)).toEqual([]);
    expect(updaterStore.getState()).toMatchObject({ updating: true, progress: 100, availableUpdate: false, manifest: null });
  });

  it('a failure ends the update, shows the error and opens the download page', async () => {
    const { transport } = program([{ event: 'Started', data: { contentLength: 400 } }, { event: 'Progress', data: { chunkLength: 100 } }], {
      fail: 'signature does not verify',
    });
    updaterStore.setState({ manifest: UPDATE, availableUpdate: true });
    const ui = fakeUi([true, true]);
    await updateApp(undefined, ui.ui);
    expect(ui.errors).toEqual(['Update failed: signature does not verify']);
    expect(ui.confirms).toHaveLength(1);
    expect(transport.callsOf(FRAMEWORK.openUrl).map((c) => c.args)).toEqual([{ url: DOWNLOAD_PAGE_URL }]);
    expect(transport.callsOf(FRAMEWORK.restart)).toEqual([]);
    expect(updaterStore.getState()).toMatchObject({ updating: false, progress: null, availableUpdate: true, manifest: UPDATE });
  });

  it('a download page that cannot be opened is ignored', async () => {
    // A rejection left unhandled here would fail the run.
    const { transport } = program([], { fail: 'download failed: HTTP 404' }, { [FRAMEWORK.openUrl]: () => Promise.reject('no browser') });
    const ui = fakeUi([true]);
    await updateApp(UPDATE, ui.ui);
    await waitFor(() => expect(transport.callsOf(FRAMEWORK.openUrl)).toHaveLength(1));
    expect(ui.errors).toEqual(['Update failed: download failed: HTTP 404']);
    expect(updaterStore.getState()).toMatchObject({ updating: false, progress: null });
  });

  it('the https download page is on the product site', () => {
    expect(DOWNLOAD_PAGE_URL).toMatch(/^https:\/\/dunmora\.app\//);
  });
});

describe('checkFromTray', () => {
  it('an update found asks to install it', async () => {
    const { transport } = program([{ event: 'Finished' }]);
    const ui = fakeUi([true, false]);
    await checkFromTray(ui.ui);
    expect(ui.confirms.map((c) => c.title)).toEqual(['A new version is available', 'Restart to finish updating']);
    expect(transport.callsOf(UPDATER_DOWNLOAD_AND_INSTALL)).toHaveLength(1);
    expect(ui.infos).toEqual([]);
  });

  it('no update says so', async () => {
    const { transport } = program([], {}, { [UPDATER_CHECK]: null });
    const ui = fakeUi([true]);
    await checkFromTray(ui.ui);
    expect(ui.infos).toEqual(['You are running the latest version.']);
    expect(ui.confirms).toEqual([]);
    expect(transport.callsOf(UPDATER_DOWNLOAD_AND_INSTALL)).toEqual([]);
  });

  it('a failed check shows nothing and is written to the console', async () => {
    program([], {}, { [UPDATER_CHECK]: () => Promise.reject('offline') });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ui = fakeUi([true]);
    await checkFromTray(ui.ui);
    expect(ui.infos).toEqual([]);
    expect(ui.confirms).toEqual([]);
    expect(ui.errors).toEqual([]);
    expect(error).toHaveBeenCalledWith('updater check failed:', 'offline');
  });
});

describe('the window', () => {
  const confirmTitles = () => [...document.querySelectorAll('.ant-modal-confirm-title')].map((e) => e.textContent);
  const confirmShown = (title: string) => waitFor(() => expect(confirmTitles()).toContain(title));
  function TrayAndDialogs() {
    useTrayEvents();
    return <UpdateDialogs />;
  }

  it('the tray check shows the confirmation, the progress and the restart prompt', async () => {
    let finish: () => void = () => {};
    let send: (message: unknown) => void = () => {};
    const transport = new MemoryTransport({
      [UPDATER_CHECK]: UPDATE,
      [UPDATER_DOWNLOAD_AND_INSTALL]: (args: Record<string, unknown>, ctx: MemoryCallContext) =>
        new Promise<null>((resolve) => {
          send = (m) => ctx.send(args.onEvent, m);
          finish = () => resolve(null);
        }),
      [FRAMEWORK.restart]: null,
    });
    setTransport(transport);
    render(
      <Root>
        <TrayAndDialogs />
      </Root>,
    );
    act(() => transport.emit('tray:check-updates'));
    await confirmShown('A new version is available');
    expect(confirmTitles()).toEqual(['A new version is available']);
    expect(document.querySelector('.dm-update-notes')?.textContent).toBe('Version 1.0.2 is ready to install.\n\nFixes\n- faster fades');
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await screen.findByText('Downloading the update…');
    act(() => {
      send({ event: 'Started', data: { contentLength: 200 } });
      send({ event: 'Progress', data: { chunkLength: 100 } });
    });
    await waitFor(() => expect(document.querySelector('.dm-update-progress')?.getAttribute('data-percent')).toBe('50'));
    act(() => send({ event: 'Finished' }));
    await waitFor(() => expect(document.querySelector('.dm-update-progress')?.getAttribute('data-percent')).toBe('100'));
    await act(async () => finish());
    await confirmShown('Restart to finish updating');
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await waitFor(() => expect(transport.callsOf(FRAMEWORK.restart)).toHaveLength(1));
  }, 30_000);

  it('a fast download, a burst of progress messages in one task, is drawn without an update loop', async () => {
    let send: (message: unknown) => void = () => {};
    const transport = new MemoryTransport({
      [UPDATER_CHECK]: UPDATE,
      [UPDATER_DOWNLOAD_AND_INSTALL]: (args: Record<string, unknown>, ctx: MemoryCallContext) =>
        new Promise<null>(() => {
          send = (m) => ctx.send(args.onEvent, m);
        }),
    });
    setTransport(transport);
    render(
      <Root>
        <TrayAndDialogs />
      </Root>,
    );
    act(() => transport.emit('tray:check-updates'));
    await confirmShown('A new version is available');
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await screen.findByText('Downloading the update…');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    // As a browser hands over messages that arrived together: one task, each message followed
    // by its microtasks (where the window redraws).
    const failures: unknown[] = [];
    await new Promise<void>((done) =>
      setTimeout(async () => {
        send({ event: 'Started', data: { contentLength: 300 } });
        for (let i = 0; i < 300; i++) {
          try {
            send({ event: 'Progress', data: { chunkLength: 1 } });
          } catch (err) {
            failures.push(err);
          }
          await Promise.resolve();
          await Promise.resolve();
        }
        done();
      }, 0),
    );
    expect(failures.map(String)).toEqual([]);
    expect(logged.mock.calls.filter((c) => String(c[0]).includes('Maximum update depth'))).toEqual([]);
    await waitFor(() => expect(document.querySelector('.dm-update-progress')?.getAttribute('data-percent')).toBe('100'));
  }, 30_000);

  it('the tray check without an update shows a toast', async () => {
    const transport = new MemoryTransport({ [UPDATER_CHECK]: null });
    setTransport(transport);
    render(
      <Root>
        <TrayAndDialogs />
      </Root>,
    );
    act(() => transport.emit('tray:check-updates'));
    await screen.findByText('You are running the latest version.');
    expect(confirmTitles()).toEqual([]);
  }, 30_000);

  it('tells the program that it listens for the tray check, once its handler is in place', async () => {
    const transport = new MemoryTransport({ [UPDATER_CHECK]: null, [FRAMEWORK.listen]: 1 });
    setTransport(transport);
    let handlersAtListen = -1;
    const invoke = transport.invoke.bind(transport);
    transport.invoke = (command: string, args: Record<string, unknown>) => {
      if (command === FRAMEWORK.listen) handlersAtListen = transport.listenerCount('tray:check-updates');
      return invoke(command, args);
    };
    render(
      <Root>
        <TrayAndDialogs />
      </Root>,
    );
    await waitFor(() => expect(transport.callsOf(FRAMEWORK.listen)).toHaveLength(1));
    expect(transport.callsOf(FRAMEWORK.listen)[0].args).toMatchObject({ event: 'tray:check-updates' });
    expect(handlersAtListen).toBe(1);
  }, 30_000);
});
