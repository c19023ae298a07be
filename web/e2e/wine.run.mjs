// Called by tests/web/wine_flow.sh with dunmora.exe running under Wine (X display, prefix and
// compositor set up there). Opens the program's settings page in Linux chromium and checks
// what the page does to the real overlay and store.json.
//   DUNMORA_WINE_URL_FILE    the page address the program wrote
//   DUNMORA_WINE_PROBE       the probe program (overlay-alpha)
//   DUNMORA_WINE_STORE       the Linux path of the program's store.json
//   DUNMORA_WINE_WORK        a folder for screenshots
//   DUNMORA_WINE_BASE_PIXEL  "R G B" of DUNMORA_WINE_PIXEL ("X,Y") before anything dimmed
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRun, openBrowser, recordInvokes, sentInvokes, waitFor } from './harness.mjs';

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const url = readFileSync(env('DUNMORA_WINE_URL_FILE'), 'utf8').trim();
const probe = env('DUNMORA_WINE_PROBE');
const storeFile = env('DUNMORA_WINE_STORE');
const work = env('DUNMORA_WINE_WORK');
const base = env('DUNMORA_WINE_BASE_PIXEL').split(' ').map(Number);
const [px, py] = env('DUNMORA_WINE_PIXEL').split(',').map(Number);

const alpha = () => execFileSync('wine', [probe, 'overlay-alpha'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split(/\r?\n/)[0];
const alphaFor = (percent) => String(Math.floor((percent * 255) / 100));
let shot = 0;
function pixel() {
  const file = join(work, `screen-${++shot}.png`);
  execFileSync('import', ['-window', 'root', file]);
  const txt = execFileSync('convert', [file, '-crop', `1x1+${px}+${py}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = /\((\d+(?:\.\d+)?),(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)/.exec(txt);
  return m ? [1, 2, 3].map((i) => Math.round(Number(m[i]))) : null;
}
const near = (a, b, tol) => a && a.every((v, i) => Math.abs(v - b[i]) <= tol);
const storedWork = () => JSON.parse(readFileSync(storeFile, 'utf8')).config.profiles.find((p) => p.id === 'work');

const run = createRun('wine');
const browser = await openBrowser();
const { page } = browser;
await recordInvokes(page);
await page.goto(url);
await page.locator('.dm-sidebar-footer [role="switch"][aria-checked="true"]').waitFor({ timeout: 30_000 });

run.test('the screen is dimmed at 50 % to begin with', async () => {
  await waitFor(() => alpha() === '127', { timeout: 10_000, what: 'overlay alpha 127' });
  const p = await waitFor(() => { const v = pixel(); return v && !near(v, base, 8) ? v : null; }, { timeout: 10_000, what: 'a dimmed pixel' });
  console.log(`       dimmed pixel ${p.join(' ')} (desktop ${base.join(' ')})`);
});

run.test('dragging the intensity slider changes the overlay alpha; store.json follows at the end', async () => {
  await page.click('button.dm-nav-item[data-page="appearance"]');
  const rail = await page.locator('.ant-slider').boundingBox();
  const handle = await page.locator('.ant-slider-handle').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  const y = rail.y + rail.height / 2;
  for (let i = 0; i <= 20; i++) {
    await page.mouse.move(handle.x + handle.width / 2 + ((rail.x + rail.width * 0.2 - handle.x) * i) / 20, y);
  }
  // still held: the live intensity has reached the overlay
  const during = Number((await page.locator('[data-testid="intensity-value"]').textContent()).replace('%', ''));
  const liveSent = (await sentInvokes(page, 'set_intensity')).map((m) => m.args.intensity);
  // The value the wait saw is the one printed: each probe is a Wine start of its own, and one
  // made only for the log line could fail the test without a fault of the page.
  const seen = await waitFor(
    () => {
      const a = alpha();
      return a !== '127' ? a : null;
    },
    { timeout: 10_000, what: `the overlay alpha to change during the drag (slider at ${during}%, live sends ${JSON.stringify(liveSent)})` },
  );
  console.log(`       during the drag: ${during}%, overlay alpha ${seen}`);
  await page.mouse.move(rail.x + rail.width * 0.3, y);
  await page.mouse.up();
  const final = Number((await page.locator('[data-testid="intensity-value"]').textContent()).replace('%', ''));
  assert.notEqual(final, 50);
  await waitFor(() => alpha() === alphaFor(final), { timeout: 10_000, what: `overlay alpha ${alphaFor(final)} for ${final}%` });
  await waitFor(() => storedWork().intensity === final, { timeout: 10_000, what: `intensity ${final} in store.json` });
  assert.equal((await sentInvokes(page, 'apply_config_op')).length, 1);
  console.log(`       after the drag: ${final}%, overlay alpha ${alphaFor(final)}, store.json intensity ${storedWork().intensity}`);
});

run.test('switching dimming off in the page clears the overlay', async () => {
  await page.locator('.dm-sidebar-footer [role="switch"]').click();
  await page.locator('.dm-sidebar-footer [role="switch"][aria-checked="false"]').waitFor();
  await waitFor(() => ['0', 'none'].includes(alpha()), { timeout: 10_000, what: 'no dimming overlay' });
  const p = await waitFor(() => { const v = pixel(); return near(v, base, 3) ? v : null; }, { timeout: 10_000, what: 'the desktop pixel undimmed' });
  console.log(`       pixel after off ${p.join(' ')} (desktop ${base.join(' ')})`);
});

// Last: what the page did wrong meanwhile (uncaught errors, anything the content-security
// policy refused) fails the run, as in the other browser runs.
run.test('the page had no uncaught errors and no policy violations', () => {
  assert.deepEqual(browser.errors.map(String), []);
});

await run.run();
await page.screenshot({ path: join(work, 'settings-page.png') });
await browser.close();
