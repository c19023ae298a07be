// Figures of the settings front end (a program, not a test; prints them):
//   - first render: from navigation to the shell showing the configured state (the dimming
//     switch and the General page filled), median over 20 loads in headless chromium against
//     dunmora_testhost; beside it, load for load in the same run, the floor: a document of the
//     same bridge without the application (its 192 px icon), whose own script opens the same
//     WebSocket, presents the secret and waits for one get_state reply;
//   - the modern bundle's gzip size (JS + CSS that chromium loads; the legacy files excluded),
//     and the part index.html loads before the first render;
//   - set_intensity calls of a 2 s slider drag, and the update_profile calls it makes.
// Run from the repository: node bench/web/shell_bench.mjs (web/dist built, the test host built).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import {
  WEB_DIR,
  dragSlider,
  endBrowserUse,
  openBrowser,
  recordInvokes,
  sentInvokes,
  startTestHost,
  storeFixture,
} from '../../web/e2e/harness.mjs';

const LOADS = Number(process.env.DUNMORA_BENCH_LOADS || 20);
const FLOOR_PATH = '/icon-192x192.png';

function bundleSize() {
  const dir = join(WEB_DIR, 'dist', 'assets');
  let all = 0;
  let first = 0;
  const html = readFileSync(join(WEB_DIR, 'dist', 'index.html'), 'utf8');
  for (const f of readdirSync(dir)) {
    if (f.includes('-legacy') || !/\.(js|css)$/.test(f)) continue;
    const size = gzipSync(readFileSync(join(dir, f)), { level: 9 }).length;
    all += size;
    if (html.includes(`/assets/${f}"`)) first += size;
  }
  return { all, first };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const figures = (xs) => `median ${median(xs)} ms (min ${Math.min(...xs)}, max ${Math.max(...xs)})`;

// The floor's script: runs at the start of every document of the page; acts only in the floor's.
function floorScript(path) {
  if (location.pathname !== path) return;
  const secret = new URLSearchParams(location.hash.slice(1)).get('secret') ?? '';
  const ws = new WebSocket(`ws://${location.host}/ipc`);
  ws.onopen = () => {
    ws.send(JSON.stringify({ t: 'hello', secret }));
    ws.send(JSON.stringify({ t: 'invoke', id: 1, cmd: 'get_state', args: {} }));
  };
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.t === 'reply' && m.id === 1) window.__dmFloorDone = m.ok === true;
  };
}

const { all, first } = bundleSize();
console.log(`modern bundle (gzip): ${(all / 1024).toFixed(1)} KiB in all, ${(first / 1024).toFixed(1)} KiB loaded by index.html`);

const host = await startTestHost({ store: storeFixture() });
const browser = await openBrowser();
try {
  const { page } = browser;
  await page.addInitScript(floorScript, FLOOR_PATH);
  const url = new URL(host.url);
  const floorUrl = `${url.origin}${FLOOR_PATH}${url.hash}`;
  const timed = async (target, ready) => {
    await page.goto('about:blank');
    const start = Date.now();
    await page.goto(target);
    await page.waitForFunction(ready, null, { timeout: 10_000, polling: 'raf' });
    return Date.now() - start;
  };
  const shellReady = () =>
    !!(
      document.querySelector('.dm-sidebar-footer [role="switch"][aria-checked]:not(.ant-switch-loading)') &&
      document.querySelector('[role="switch"][aria-label="Launch at login"]')
    );
  const floorReady = () => window.__dmFloorDone === true;

  await page.goto(host.url);
  await page.evaluate(() => localStorage.setItem('dm:active-page', 'general'));
  // One load of each first: the browser's own start-up costs are not the page's.
  await timed(host.url, shellReady);
  await timed(floorUrl, floorReady);
  const times = [];
  const floor = [];
  for (let i = 0; i < LOADS; i++) {
    times.push(await timed(host.url, shellReady));
    floor.push(await timed(floorUrl, floorReady));
  }
  console.log(`first render: ${figures(times)} over ${LOADS} loads`);
  console.log(`floor (a bridge document, the socket, one get_state): ${figures(floor)}, in the same run`);
  console.log(`first render above the floor: median ${median(times.map((t, i) => t - floor[i]))} ms`);

  const dragPage = await browser.context.newPage();
  await recordInvokes(dragPage);
  await dragPage.goto(host.url);
  await dragPage.click('button.dm-nav-item[data-page="appearance"]');
  const rail = await dragPage.locator('.ant-slider').boundingBox();
  const moves = await dragSlider(dragPage, dragPage.locator('.ant-slider-handle'), rail, { ms: 2000 });
  await dragPage.locator('.ant-message-notice', { hasText: 'Saved' }).waitFor();
  const live = (await sentInvokes(dragPage, 'set_intensity')).length;
  const updates = (await sentInvokes(dragPage, 'apply_config_op')).length;
  console.log(`2 s drag: ${moves} pointer movements, ${live} set_intensity (${live - 1} live + the final one), ${updates} update_profile`);
} finally {
  await browser.close();
  await host.stop();
  await endBrowserUse();
}
