// Shared helpers of the browser runs: a dunmora_testhost with a fresh data folder, Debian's
// chromium driven by playwright-core, and condition waits with deadlines. No browser is ever
// downloaded; a missing program or browser fails the run.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const REPO_DIR = resolve(WEB_DIR, '..');
export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** Waits until `check()` gives a truthy value (returned) or the deadline passes (throws). */
export async function waitFor(check, { timeout = 10_000, interval = 25, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > end) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

function findFile(dir, name, depth = 6) {
  if (depth < 0 || !existsSync(dir)) return null;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return p;
    if (entry.isDirectory() && entry.name !== 'CMakeFiles') {
      const found = findFile(p, name, depth - 1);
      if (found) return found;
    }
  }
  return null;
}

/**
 * The test host program: $DUNMORA_TESTHOST, else the one below the native build's folder
 * ($DUNMORA_NATIVE_BUILD, set by scripts/test.sh; else build/native of this clone).
 */
export function testHostPath() {
  const fromEnv = process.env.DUNMORA_TESTHOST;
  if (fromEnv) {
    if (!existsSync(fromEnv)) throw new Error(`DUNMORA_TESTHOST names a missing file: ${fromEnv}`);
    return fromEnv;
  }
  const buildDir = process.env.DUNMORA_NATIVE_BUILD || join(REPO_DIR, 'build', 'native');
  const found = findFile(buildDir, 'dunmora_testhost');
  if (!found) {
    throw new Error(`dunmora_testhost is missing below ${buildDir}: build the native preset first (or set DUNMORA_TESTHOST)`);
  }
  return found;
}

/** Parses a JSON-lines file; a half-written last line is left for the next read. */
export function readJsonLines(file) {
  if (!existsSync(file)) return [];
  const lines = readFileSync(file, 'utf8').split('\n');
  const out = [];
  for (const line of lines) {
    if (!line.trim()) continue;
    try {
      out.push(JSON.parse(line));
    } catch {
      // the writer is still on this line
    }
  }
  return out;
}

// The test hosts started by the running test: their output goes with a failure.
let testHosts = [];

/**
 * Starts dunmora_testhost with a fresh data folder.
 * options.store: an object written as store.json before the start (else the program's default);
 * options.dialogs: the scripted dialog answers (paths or null);
 * options.env: more environment variables.
 * The returned host's `control(line)` writes one control line to the program's standard input
 * (see src/desktop/testhost/testhost_main.cpp), e.g. "tray tray/check-updates".
 */
export async function startTestHost(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'dunmora-e2e-'));
  const dataDir = join(dir, 'data');
  const urlFile = join(dir, 'url.txt');
  const recordFile = join(dir, 'record.jsonl');
  const dialogFile = join(dir, 'dialogs.json');
  await import('node:fs/promises').then((fs) => fs.mkdir(dataDir, { recursive: true }));
  if (options.store) writeFileSync(join(dataDir, 'store.json'), JSON.stringify(options.store, null, 2));
  writeFileSync(dialogFile, JSON.stringify(options.dialogs ?? []));
  const env = {
    ...process.env,
    DUNMORA_TEST_DATA_DIR: dataDir,
    DUNMORA_TEST_URL_FILE: urlFile,
    DUNMORA_TEST_RECORD_FILE: recordFile,
    DUNMORA_TEST_DIALOG_SCRIPT: dialogFile,
    ...(options.env ?? {}),
  };
  const exe = testHostPath();
  const child = spawn(exe, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  // A line written after the program ended fails in control(), not as an unhandled error.
  child.stdin.on('error', () => {});
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  let exited = null;
  child.on('exit', (code, signal) => (exited = { code, signal }));

  const url = await waitFor(
    () => {
      if (exited) throw new Error(`dunmora_testhost ended (${JSON.stringify(exited)}): ${output}`);
      if (!existsSync(urlFile)) return null;
      const text = readFileSync(urlFile, 'utf8').trim();
      return text.includes('#') ? text : null;
    },
    { timeout: 15_000, what: 'the page address of dunmora_testhost' },
  );

  const host = {
    url,
    dir,
    dataDir,
    recordFile,
    get output() {
      return output;
    },
    /** Everything the stand-ins recorded so far. */
    records: () => readJsonLines(recordFile),
    /** Waits for a record that `pred` accepts and returns it. */
    waitForRecord: (pred, opts = {}) =>
      waitFor(() => readJsonLines(recordFile).find(pred), { what: 'a recording', ...opts }),
    /** Writes one control line to the program's standard input; resolves once it is written. */
    control: (line) =>
      new Promise((ok, fail) => {
        if (exited) return fail(new Error(`dunmora_testhost has ended; control line not sent: ${line}`));
        child.stdin.write(`${line}\n`, (err) => (err ? fail(err) : ok()));
      }),
    /** store.json of the data folder, parsed (null while missing). */
    store: () => {
      const p = join(dataDir, 'store.json');
      return existsSync(p) && statSync(p).size > 0 ? JSON.parse(readFileSync(p, 'utf8')) : null;
    },
    /**
     * Ends the program (SIGTERM) and removes its folder. A program that has not ended 10 s
     * after SIGTERM is killed, and the stop fails: a shutdown that hangs is a fault.
     */
    async stop({ keep = false } = {}) {
      let hung = false;
      if (!exited) {
        child.kill('SIGTERM');
        await waitFor(() => exited, { timeout: 10_000, what: 'dunmora_testhost to end' }).catch(() => {
          hung = true;
          child.kill('SIGKILL');
        });
      }
      if (!keep) rmSync(dir, { recursive: true, force: true });
      if (hung) throw new Error('dunmora_testhost did not end within 10 s of SIGTERM (killed)');
    },
  };
  testHosts.push(host);
  return host;
}

// One chromium process serves every browser a run opens: each is a context of its own, with
// nothing of another's storage, cookies or permissions, and a context costs far less than a
// browser start. It ends when the run has ended and its last context is closed.
let shared = null;
let openContexts = 0;
let runEnded = false;
async function sharedBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing`);
  shared ??= chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return shared;
}
async function endSharedBrowserWhenIdle() {
  if (!runEnded || openContexts > 0 || !shared) return;
  const browser = shared;
  shared = null;
  await (await browser).close();
}

/** For programs without createRun (the benchmarks): the shared browser ends with the last context. */
export async function endBrowserUse() {
  runEnded = true;
  await endSharedBrowserWhenIdle();
}

/**
 * Opens a fresh browser (a new context of Debian's chromium, headless); returns {context, page,
 * errors, close()}. `errors` gathers the page's uncaught errors and every content-security
 * policy violation it logs. options.viewport defaults to the settings window's 780x620.
 */
export async function openBrowser(options = {}) {
  const context = await (await sharedBrowser()).newContext({
    viewport: options.viewport ?? { width: 780, height: 620 },
    locale: options.locale ?? 'en-US',
    colorScheme: options.colorScheme ?? 'light',
    permissions: options.permissions,
    // Only for checks that inject a script of their own into the page (the accessibility check).
    bypassCSP: options.bypassCSP ?? false,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  // Anything the content-security policy refused is a fault of the page: the console's report
  // and the securitypolicyviolation event (which also names the directive and the source).
  page.on('console', (m) => {
    if (m.type() === 'error' && m.text().includes('Content Security Policy')) errors.push(new Error(m.text()));
  });
  await page.exposeBinding('__dmPolicyViolation', (_source, text) => errors.push(new Error(text)));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__dmPolicyViolation(
        `Content Security Policy violation: ${e.violatedDirective} refused ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber}:${e.columnNumber})`,
      );
    });
  });
  // Counted once set up: a context that failed before this point is closed with the browser.
  openContexts++;
  let closed = false;
  return {
    context,
    page,
    errors,
    async close() {
      if (closed) return;
      closed = true;
      await context.close();
      openContexts--;
      await endSharedBrowserWhenIdle();
    },
  };
}

/**
 * A tiny test runner for the browser runs: named steps, a summary, exit code 1 on failure.
 * E2E_GREP runs only the tests whose title holds it; E2E_SHARD=K/N only every Nth test from
 * the Kth on (1 ≤ K ≤ N), so that N processes side by side share a long run.
 */
export function createRun(name) {
  const tests = [];
  return {
    test(title, fn) {
      tests.push({ title, fn });
    },
    async run() {
      const only = process.env.E2E_GREP;
      const shard = /^(\d+)\/(\d+)$/.exec(process.env.E2E_SHARD ?? '1/1');
      const [k, n] = shard ? [Number(shard[1]), Number(shard[2])] : [0, 0];
      if (!(n >= 1 && k >= 1 && k <= n)) throw new Error(`E2E_SHARD must be K/N with 1 ≤ K ≤ N: ${process.env.E2E_SHARD}`);
      let failed = 0;
      let ran = 0;
      for (const [i, t] of tests.entries()) {
        if (only && !t.title.includes(only)) continue;
        if (i % n !== k - 1) continue;
        ran++;
        const start = Date.now();
        testHosts = [];
        try {
          await t.fn();
          console.log(`  ok   ${t.title} (${Date.now() - start} ms)`);
        } catch (err) {
          failed++;
          console.log(`  FAIL ${t.title}\n       ${err && err.stack ? err.stack : err}`);
          for (const host of testHosts) {
            const tail = host.output.split('\n').slice(-80).join('\n       ');
            console.log(`       dunmora_testhost output (last lines):\n       ${tail}`);
          }
        }
      }
      const part = n > 1 ? ` (part ${k} of ${n})` : '';
      console.log(`${name}${part}: ${ran - failed} passed, ${failed} failed`);
      if (ran === 0) {
        console.log(`${name}: no test ran`);
        failed++;
      }
      process.exitCode = failed ? 1 : 0;
      runEnded = true;
      await endSharedBrowserWhenIdle();
    },
  };
}

/** Starts a test host and a browser page on it; `fn({host, page, browser})`; both always end. */
export async function withHostAndPage(options, fn) {
  const host = await startTestHost(options);
  let browser;
  let failure = null;
  try {
    browser = await openBrowser(options);
    if (options.beforeGoto) await options.beforeGoto(browser.page);
    await browser.page.goto(host.url);
    await fn({ host, page: browser.page, browser });
    if (browser.errors.length) throw new Error(`page errors: ${browser.errors.map(String).join('; ')}`);
  } catch (err) {
    failure = err;
  }
  if (browser) await browser.close().catch((err) => (failure ??= err));
  try {
    await host.stop();
  } catch (err) {
    // A failed stop after a failed test: the test's own failure comes first.
    if (!failure) failure = err;
    else console.log(`       and then: ${err.message}`);
  }
  if (failure) throw failure;
}

/**
 * A store.json for a test: profiles "Work" (intensity `work`) and "Night" (80), "Work" active;
 * `general`, `hotkeys` and `uiTheme` replace the defaults when given.
 */
export function storeFixture({ work = 50, general = {}, hotkeys = [], uiTheme = 'apple', enabledAnalytics = false } = {}) {
  const profile = (id, name, intensity) => ({
    id,
    name,
    intensity,
    color: [0, 0, 0],
    animation: { enabled: false, duration_ms: 0 },
    focus_mode: 'SingleWindow',
    focus_limit: 1,
    appearance: null,
  });
  return {
    analyticsEnabled: enabledAnalytics,
    config: {
      version: 1,
      profiles: [profile('work', 'Work', work), profile('night', 'Night', 80)],
      active_profile_id: 'work',
      rules: [],
      displays: [],
      hotkeys,
      general: {
        autostart: false,
        no_focus_strategy: 'KeepLastWindow',
        reveal_modifier: null,
        language: 'en',
        follow_system_appearance: false,
        start_minimized: false,
        pause_on_system_view: true,
        ...general,
      },
      triggers: [],
      ui_theme: { theme: uiTheme },
      mcp: { enabled: false, port: 18788, token: '', allowedTools: null },
    },
  };
}

/** Gives a store fixture two triggers (a preset and one of the user's) and two rules, so that the lists have rows. */
export function withListRows(store) {
  store.config.triggers = [
    { id: 'preset-night-on', name: 'Night auto-dim', enabled: true, trigger: { TimeOfDay: { time: '22:00' } }, action: { SetEnabled: { enabled: true } } },
    { id: 'trigger-1', name: 'Focus hour', enabled: false, trigger: { Interval: { every_min: 60 } }, action: { ActivateProfile: { profile_id: 'night' } } },
  ];
  store.config.rules = [
    { id: 'rule-1', process_name: 'notepad', rule_type: 'DimExempt', enabled: true },
    { id: 'rule-2', process_name: 'vlc', rule_type: 'PauseWhenFrontmost', enabled: false },
  ];
  return store;
}

/**
 * Records every IPC message the page sends (install before the page loads): the page's
 * `window.__dmSent` holds {cmd, args} of each invoke in order.
 */
export async function recordInvokes(page) {
  await page.addInitScript(() => {
    window.__dmSent = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      try {
        const m = JSON.parse(data);
        if (m && m.t === 'invoke') window.__dmSent.push({ cmd: m.cmd, args: m.args, at: performance.now() });
      } catch {
        // not ours
      }
      return send.call(this, data);
    };
  });
}

/** The invokes the page sent so far (see recordInvokes), optionally of one command. */
export async function sentInvokes(page, cmd) {
  const all = await page.evaluate(() => window.__dmSent ?? []);
  return cmd ? all.filter((m) => m.cmd === cmd) : all;
}

/**
 * A second IPC client on the program's bridge ("another client"): a blank same-origin tab of
 * the browser context with its own WebSocket. Returns {invoke(cmd, args), close()}.
 */
export async function connectIpc(context, pageUrl) {
  const u = new URL(pageUrl);
  const secret = new URLSearchParams(u.hash.slice(1)).get('secret');
  const tab = await context.newPage();
  await tab.goto(`${u.origin}/icon-192x192.png`);
  await tab.evaluate(
    ({ host, secret }) =>
      new Promise((ok, fail) => {
        const ws = new WebSocket(`ws://${host}/ipc`);
        let next = 1;
        const waiting = new Map();
        ws.onopen = () => {
          ws.send(JSON.stringify({ t: 'hello', secret }));
          window.__ipc = (cmd, args) =>
            new Promise((res, rej) => {
              const id = next++;
              waiting.set(id, { res, rej });
              ws.send(JSON.stringify({ t: 'invoke', id, cmd, args: args ?? {} }));
            });
          ok();
        };
        ws.onerror = () => fail(new Error('the second client could not connect'));
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.t !== 'reply') return;
          const w = waiting.get(m.id);
          if (!w) return;
          waiting.delete(m.id);
          if (m.ok) w.res(m.value);
          else w.rej(new Error(String(m.error)));
        };
      }),
    { host: u.host, secret },
  );
  return {
    /** Resolves with the reply's value; rejects with an Error whose message is the program's refusal text. */
    invoke: async (cmd, args) => {
      const reply = await tab.evaluate(
        ([c, a]) => window.__ipc(c, a).then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: e.message })),
        [cmd, args ?? {}],
      );
      if (!reply.ok) throw new Error(reply.error);
      return reply.value;
    },
    close: () => tab.close(),
  };
}

/**
 * Holds the pointer on `handle` (a locator) and moves it back and forth along `rail` (a
 * bounding box) for `ms` milliseconds, as fast as the page takes the movements (they are
 * dispatched inside the page, so the page's own pace is the limit); then releases it at
 * `releaseAt` (a fraction of the rail). Returns the number of movements.
 */
export async function dragSlider(page, handle, rail, { ms = 2000, releaseAt = 0.7 } = {}) {
  const h = await handle.boundingBox();
  await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
  await page.mouse.down();
  const y = rail.y + rail.height / 2;
  const moves = await page.evaluate(
    ({ x, y, w, ms }) =>
      new Promise((done) => {
        const t0 = performance.now();
        let n = 0;
        const step = () => {
          const cx = x + w * (0.1 + 0.8 * ((n++ % 50) / 50));
          document.dispatchEvent(new MouseEvent('mousemove', { clientX: cx, clientY: y, buttons: 1, bubbles: true }));
          if (performance.now() - t0 < ms) setTimeout(step, 1);
          else done(n);
        };
        step();
      }),
    { x: rail.x, y, w: rail.width, ms },
  );
  await page.mouse.move(rail.x + rail.width * releaseAt, y);
  await page.mouse.up();
  return moves;
}
