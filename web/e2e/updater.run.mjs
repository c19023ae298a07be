// The window's update flow in chromium against dunmora_testhost, started by the tray's "Check
// for updates" (a control line on the host's standard input): a local update server (node http
// on 127.0.0.1) offers a manifest and an installer signed at test time with minisign.
//   - a newer version: the confirmation with its version and notes, the download's progress
//     up to 100, the restart prompt; the host records the installer it would run and ends;
//   - no newer version: the "latest version" toast and no download;
//   - a failed download or a signature that does not hold: the error toast, the download page
//     opened through the opener, nothing installed;
//   - no page connected: the back end opens window "main" first, and the page that connects
//     runs the check.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import {
  createRun,
  openBrowser,
  recordInvokes,
  sentInvokes,
  startTestHost,
  storeFixture,
  waitFor,
  withHostAndPage,
} from './harness.mjs';

const run = createRun('updater');
const CHECK_ITEM = 'tray tray/check-updates';
const MANIFEST_PATH = '/dunmora-latest.json';
const INSTALLER_PATH = '/dl/dunmora-setup.exe';
const DOWNLOAD_PAGE = 'https://dunmora.app/download';
// Large enough that the download arrives in several pieces, each a progress step.
const INSTALLER = Buffer.concat([Buffer.from('MZ'), Buffer.alloc(600_000, 'i')]);

const toast = (page, text) => page.locator('.ant-message-notice', { hasText: text });
const confirmModal = (page, title) => page.locator('.ant-modal-confirm', { hasText: title });
const kinds = (host, kind) => host.records().filter((r) => r.kind === kind);

// ---- minisign: a key pair and signatures of the test's own ---------------------------------

function minisignProgram() {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const p = join(dir, 'minisign');
    if (dir && existsSync(p)) return p;
  }
  throw new Error('minisign is missing (Debian package minisign)');
}

/** Key pairs made by the minisign tool in a folder of their own. */
function makeSigner() {
  const program = minisignProgram();
  const dir = mkdtempSync(join(tmpdir(), 'dunmora-e2e-keys-'));
  let n = 0;
  const minisign = (args) => execFileSync(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  return {
    /** Makes the key pair `name` without a password; its public key file as Base64. */
    makeKey(name) {
      minisign(['-G', '-W', '-p', join(dir, `${name}.pub`), '-s', join(dir, `${name}.key`)]);
      return readFileSync(join(dir, `${name}.pub`)).toString('base64');
    },
    /** The signature file of `bytes` by the key `name`, as Base64 (the manifest's form). */
    sign(name, bytes) {
      const file = join(dir, `data-${n++}`);
      writeFileSync(file, bytes);
      minisign(['-S', '-s', join(dir, `${name}.key`), '-m', file, '-x', `${file}.minisig`, '-t',
        'timestamp:1700000000\tfile:dunmora-setup.exe']);
      return readFileSync(`${file}.minisig`).toString('base64');
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// ---- the update server ----------------------------------------------------------------------

/** Answers routes by path ({status, body}); 404 otherwise. Records the paths asked for. */
async function startUpdateServer() {
  const routes = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const route = routes.get(req.url) ?? { status: 404, body: 'not found' };
    const body = Buffer.isBuffer(route.body) ? route.body : Buffer.from(route.body);
    res.writeHead(route.status, { 'Content-Length': body.length, Connection: 'close' });
    res.end(body);
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (path) => base + path,
    route: (path, status, body) => routes.set(path, { status, body }),
    requests: () => [...requests],
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

function manifest(server, version, signature, notes = 'Faster fades.\nA new tray icon.') {
  return JSON.stringify({
    version,
    notes,
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'windows-x86_64': { url: server.url(INSTALLER_PATH), signature } },
  });
}

/** A signer with the key "release", an update server, and the host's environment for both. */
async function withUpdateServer(fn) {
  const signer = makeSigner();
  const server = await startUpdateServer();
  try {
    const pubkey = signer.makeKey('release');
    const env = { DUNMORA_TEST_UPDATE_ENDPOINT: server.url(MANIFEST_PATH), DUNMORA_TEST_UPDATE_PUBKEY: pubkey };
    await fn({ signer, server, env });
  } finally {
    await server.close();
    signer.remove();
  }
}

// ---- the page -------------------------------------------------------------------------------

/**
 * Before the page loads: the IPC calls it sends, and every percent the download's progress
 * shows (`window.__dmPercents`, each change once, in order).
 */
async function watchPage(page) {
  await recordInvokes(page);
  await page.addInitScript(() => {
    window.__dmPercents = [];
    const seen = (value) => {
      if (value === null || value === undefined) return;
      const percent = Number(value);
      if (window.__dmPercents[window.__dmPercents.length - 1] !== percent) window.__dmPercents.push(percent);
    };
    new MutationObserver((records) => {
      for (const r of records) if (r.type === 'attributes') seen(r.oldValue);
      const bar = document.querySelector('.dm-update-progress');
      if (bar) seen(bar.getAttribute('data-percent'));
    }).observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-percent'],
      attributeOldValue: true,
    });
  });
}

/** The page listens for the tray's check (its dialogs are mounted before that). */
async function pageListens(page) {
  await waitFor(
    async () => (await sentInvokes(page, 'plugin:event|listen')).some((m) => m.args?.event === 'tray:check-updates'),
    { what: 'the page to listen for the tray check' },
  );
}

const pageOptions = (env) => ({ store: storeFixture(), env, beforeGoto: watchPage });

// ---- the flows ------------------------------------------------------------------------------

run.test('a newer version: confirmation, progress to 100; the installer is recorded and the program ends without offering a restart', async () => {
  await withUpdateServer(async ({ signer, server, env }) => {
    server.route(MANIFEST_PATH, 200, manifest(server, '1.0.2', signer.sign('release', INSTALLER)));
    server.route(INSTALLER_PATH, 200, INSTALLER);
    await withHostAndPage(pageOptions(env), async ({ page, host }) => {
      await pageListens(page);
      await host.control(CHECK_ITEM);

      const ask = confirmModal(page, 'A new version is available');
      await ask.waitFor();
      // The version and the notes, with their line breaks.
      assert.equal(
        await ask.locator('.dm-update-notes').innerText(),
        'Version 1.0.2 is ready to install.\n\nFaster fades.\nA new tray icon.',
      );
      await ask.getByRole('button', { name: 'Cancel' }).waitFor();
      await ask.getByRole('button', { name: 'Update now' }).click();

      // The installation ends the program: the progress stays at 100 until its window closes,
      // and no restart is offered by a program that has ended.
      await page.locator('.dm-update-progress[data-percent="100"]').waitFor({ timeout: 20_000 });
      await host.waitForRecord((r) => r.kind === 'exited');
      assert.equal(await confirmModal(page, 'Restart to finish updating').count(), 0);
      assert.equal(await page.locator('.dm-update-progress[data-percent="100"]').count(), 1);

      // The progress went from 0 through the pieces to 100.
      const percents = await page.evaluate(() => window.__dmPercents);
      const upTo100 = percents.slice(0, percents.indexOf(100) + 1);
      assert.ok(percents.includes(100), `progress shown: ${percents.join(', ')}`);
      assert.equal(upTo100[0], 0, `progress shown: ${percents.join(', ')}`);
      assert.ok(upTo100.some((p) => p > 0 && p < 100), `no step between 0 and 100: ${percents.join(', ')}`);
      for (let i = 1; i < upTo100.length; i++) assert.ok(upTo100[i] > upTo100[i - 1], `progress went back: ${percents.join(', ')}`);

      // The host ran (recorded) the verified installer in passive mode and ended cleanly.
      const installed = await host.waitForRecord((r) => r.kind === 'installer_run');
      assert.equal(installed.file, 'dunmora-setup.exe');
      assert.equal(installed.bytes, INSTALLER.length);
      assert.deepEqual(installed.command, ['dunmora-setup.exe', '/P']);
      await host.waitForRecord((r) => r.kind === 'updater_end_program');
      // Its window "main" was closed before the end.
      const order = host.records().map((r) => (r.kind === 'window_closed' ? `window_closed ${r.label}` : r.kind));
      assert.ok(order.indexOf('window_closed main') >= 0 && order.indexOf('window_closed main') < order.indexOf('exited'), order.join(', '));

      assert.equal(await toast(page, 'Update failed').count(), 0);
      assert.deepEqual(kinds(host, 'url_opened'), []);
      assert.equal((await sentInvokes(page, 'plugin:updater|download_and_install')).length, 1);
      assert.deepEqual(server.requests(), [MANIFEST_PATH, INSTALLER_PATH]);
    });
  });
});

run.test('no newer version: the "latest version" toast, and nothing is downloaded', async () => {
  await withUpdateServer(async ({ signer, server, env }) => {
    await withHostAndPage(pageOptions(env), async ({ page, host }) => {
      await pageListens(page);
      const latest = toast(page, 'You are running the latest version.');
      // The same version, then an older one; each check its own toast (the first is gone
      // before the second check).
      for (const version of ['1.0.1', '0.9.0']) {
        server.route(MANIFEST_PATH, 200, manifest(server, version, signer.sign('release', INSTALLER)));
        await host.control(CHECK_ITEM);
        await latest.waitFor();
        await latest.waitFor({ state: 'detached' });
      }
      assert.equal(await page.locator('.ant-modal-confirm').count(), 0);
      assert.deepEqual(server.requests(), [MANIFEST_PATH, MANIFEST_PATH]);
      assert.equal((await sentInvokes(page, 'plugin:updater|download_and_install')).length, 0);
      assert.deepEqual(kinds(host, 'installer_run'), []);
    });
  });
});

const failures = [
  {
    name: 'the download answers 500',
    serve: (server, signer) => {
      server.route(INSTALLER_PATH, 500, 'server error');
      return signer.sign('release', INSTALLER);
    },
    error: 'Update failed: could not download the update: the server answered 500',
  },
  {
    name: 'the installer is signed with another key',
    serve: (server, signer) => {
      signer.makeKey('stranger');
      server.route(INSTALLER_PATH, 200, INSTALLER);
      return signer.sign('stranger', INSTALLER);
    },
    error: "Update failed: the update's signature is not valid: the signature was made with another key",
  },
  {
    name: 'the installer is not the signed file',
    serve: (server, signer) => {
      server.route(INSTALLER_PATH, 200, Buffer.concat([INSTALLER, Buffer.from('tampered')]));
      return signer.sign('release', INSTALLER);
    },
    error: "Update failed: the update's signature is not valid: the signature does not match the file",
  },
];

for (const failure of failures) {
  run.test(`a failed update (${failure.name}): the error toast and the download page`, async () => {
    await withUpdateServer(async ({ signer, server, env }) => {
      server.route(MANIFEST_PATH, 200, manifest(server, '1.0.2', failure.serve(server, signer)));
      await withHostAndPage(pageOptions(env), async ({ page, host }) => {
        await pageListens(page);
        await host.control(CHECK_ITEM);
        await confirmModal(page, 'A new version is available').getByRole('button', { name: 'Update now' }).click();
        await toast(page, failure.error).waitFor({ timeout: 20_000 });
        const opened = await host.waitForRecord((r) => r.kind === 'url_opened');
        assert.equal(opened.url, DOWNLOAD_PAGE);
        // The progress is gone, nothing was installed, and the program runs on.
        await page.locator('.dm-update-progress').waitFor({ state: 'hidden' });
        assert.equal(await confirmModal(page, 'Restart to finish updating').count(), 0);
        assert.deepEqual(kinds(host, 'installer_run'), []);
        assert.deepEqual(kinds(host, 'exited'), []);
        assert.deepEqual(server.requests(), [MANIFEST_PATH, INSTALLER_PATH]);
      });
    });
  });
}

// The click after the start-up, and one while the start-up that adds the tray still runs.
const trayClicks = [
  {
    name: 'the tray check',
    env: {},
    click: async (host) => {
      await host.waitForRecord((r) => r.kind === 'tray_added');
      assert.deepEqual(kinds(host, 'window_opened'), []);
      await host.control(CHECK_ITEM);
    },
  },
  {
    name: 'the tray check during the start-up',
    env: { DUNMORA_TEST_TRAY_CLICK_AT_ADD: CHECK_ITEM.replace(/^tray /, '') },
    click: async () => {},
  },
];

for (const trayClick of trayClicks) {
  run.test(`no page connected: ${trayClick.name} opens window "main", whose page then runs it`, async () => {
    await withUpdateServer(async ({ signer, server, env }) => {
      server.route(MANIFEST_PATH, 200, manifest(server, '1.0.2', signer.sign('release', INSTALLER)));
      server.route(INSTALLER_PATH, 200, INSTALLER);
      const host = await startTestHost({
        store: storeFixture({ general: { start_minimized: true } }),
        env: { ...env, ...trayClick.env },
      });
      let browser;
      try {
        await trayClick.click(host);
        const opened = await host.waitForRecord((r) => r.kind === 'window_opened');
        assert.equal(opened.label, 'main');
        // No page yet: the check waits for one.
        assert.deepEqual(server.requests(), []);

        // The window's page connects and gets the check.
        browser = await openBrowser();
        await watchPage(browser.page);
        await browser.page.goto(opened.url);
        const ask = confirmModal(browser.page, 'A new version is available');
        await ask.waitFor();
        assert.match(await ask.locator('.dm-update-notes').innerText(), /^Version 1\.0\.2 is ready to install\./);
        // Declined: nothing is downloaded.
        await ask.getByRole('button', { name: 'Cancel' }).click();
        await ask.waitFor({ state: 'hidden' });
        assert.equal((await sentInvokes(browser.page, 'plugin:updater|download_and_install')).length, 0);
        assert.deepEqual(server.requests(), [MANIFEST_PATH]);
        assert.equal(kinds(host, 'window_opened').length, 1);
        assert.deepEqual(kinds(host, 'installer_run'), []);
        if (browser.errors.length) throw new Error(`page errors: ${browser.errors.map(String).join('; ')}`);
      } finally {
        if (browser) await browser.close();
        await host.stop();
      }
    });
  });
}

await run.run();
