// Figures of the settings front end (a program, not a test; prints them):
//   - first render: from navigation to the shell showing the configured state (the dimming
//     switch and the General page filled), median over 20 loads in headless chromium against
//     dunmora_testhost;
//   - the modern bundle's gzip size (JS + CSS that chromium loads; the legacy files excluded);
//   - set_intensity calls of a 2 s slider drag, and the update_profile calls it makes.
// Run from the repository: node bench/web/shell_bench.mjs (web/dist built, the test host built).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { WEB_DIR, dragSlider, openBrowser, recordInvokes, sentInvokes, startTestHost, storeFixture } from '../../web/e2e/harness.mjs';

const LOADS = Number(process.env.DUNMORA_BENCH_LOADS || 20);

function bundleSize() {
  const dir = join(WEB_DIR, 'dist', 'assets');
  let all = 0;
  let first = 0;
  const html = readFileSync(join(WEB_DIR, 'dist', 'index.html'), 'utf8');
  for (const f of readdirSync(dir)) {
    if (f.includes('-legacy') || !/\.(js|css)$/.test(f)) continue;
    const size = gzipSync(readFileSync(join(dir, f)), { level: 9 }).length;
    all += size;
    if (html.includes(f)) first += size;
  }
  return { all, first };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const { all, first } = bundleSize();
console.log(`modern bundle (gzip): ${(all / 1024).toFixed(1)} KiB in all, ${(first / 1024).toFixed(1)} KiB loaded by index.html`);

const host = await startTestHost({ store: storeFixture() });
const browser = await openBrowser();
try {
  const { page } = browser;
  const times = [];
  await page.goto(host.url);
  await page.evaluate(() => localStorage.setItem('dm:active-page', 'general'));
  for (let i = 0; i < LOADS; i++) {
    await page.goto('about:blank');
    const start = Date.now();
    await page.goto(host.url);
    await page.waitForFunction(
      () =>
        document.querySelector('.dm-sidebar-footer [role="switch"][aria-checked]:not(.ant-switch-loading)') &&
        document.querySelector('[role="switch"][aria-label="Launch at login"]'),
      null,
      { timeout: 10_000, polling: 'raf' },
    );
    times.push(Date.now() - start);
  }
  console.log(`first render: median ${median(times)} ms over ${LOADS} loads (min ${Math.min(...times)}, max ${Math.max(...times)})`);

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
}
