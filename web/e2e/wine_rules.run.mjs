// Called by tests/web/wine_rules_flow.sh with dunmora.exe running under Wine and two helper
// windows on screen, the other one in front. Adds a "Never dimmed" rule for the helper
// window's process in the Rules page (typed with ".EXE" after it) and checks that the helper
// window turns bright on the screen while the other window keeps the focus; the picker and
// its toast pass the layout check.
//   DUNMORA_WINE_URL_FILE    the page address the program wrote
//   DUNMORA_WINE_STORE       the Linux path of the program's store.json
//   DUNMORA_WINE_WORK        a folder for screenshots
//   DUNMORA_WINE_PROCESS     the helper window's process name
//   DUNMORA_WINE_PIXEL       "X,Y" inside the helper window
//   DUNMORA_WINE_BRIGHT      "R G B" of the helper window's own colour
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRun, openBrowser, waitFor } from './harness.mjs';
import { WINDOW_SIZES, checkLayout, checkMessagePlacement, settle } from './layout.mjs';

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const url = readFileSync(env('DUNMORA_WINE_URL_FILE'), 'utf8').trim();
const storeFile = env('DUNMORA_WINE_STORE');
const work = env('DUNMORA_WINE_WORK');
const processName = env('DUNMORA_WINE_PROCESS');
const [px, py] = env('DUNMORA_WINE_PIXEL').split(',').map(Number);
const bright = env('DUNMORA_WINE_BRIGHT').split(' ').map(Number);

const probe = env('DUNMORA_WINE_PROBE');

let shot = 0;
// X does not follow the Win32 z-order that dunmora.exe set under Wine: the X windows are raised
// in that order (bottom first) before each capture.
function zsync() {
  const lines = execFileSync('wine', [probe, 'zorder'], { encoding: 'utf8' }).split(/\r?\n/);
  for (const line of lines) {
    const xid = line.trim().split(/\s+/)[0];
    if (xid) execFileSync('xdotool', ['windowraise', xid]);
  }
}
function pixel() {
  zsync();
  const file = join(work, `rules-screen-${++shot}.png`);
  execFileSync('import', ['-window', 'root', file]);
  const txt = execFileSync('convert', [file, '-crop', `1x1+${px}+${py}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = /\((\d+(?:\.\d+)?),(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)/.exec(txt);
  return m ? [1, 2, 3].map((i) => Math.round(Number(m[i]))) : null;
}
const near = (a, b, tol) => a && a.every((v, i) => Math.abs(v - b[i]) <= tol);
const storedRules = () => JSON.parse(readFileSync(storeFile, 'utf8')).config.rules;

const run = createRun('wine-rules');
const browser = await openBrowser();
const { page } = browser;
await page.goto(url);
await page.locator('.dm-sidebar-footer [role="switch"][aria-checked="true"]').waitFor({ timeout: 30_000 });

run.test('the helper window is dimmed while the other window has the focus', async () => {
  const p = await waitFor(() => { const v = pixel(); return v && !near(v, bright, 24) ? v : null; }, { timeout: 10_000, what: 'a dimmed helper pixel' });
  console.log(`       helper pixel before the rule ${p.join(' ')} (own colour ${bright.join(' ')})`);
});

run.test('a rule added in the Rules page keeps the helper window bright', async () => {
  await page.click('button.dm-nav-item[data-page="rules"]');
  await page.locator('button.dm-nav-item.active[data-page="rules"]').waitFor();
  await page.getByRole('button', { name: /Add from running apps/ }).first().click();
  await page.locator('.ant-modal-container').waitFor();
  await checkLayout(page, 'the running-app picker', { sizes: [WINDOW_SIZES[0]] });
  // typed as a user reads it in the task manager: the ".exe" is dropped, or the rule never applies
  const input = page.getByPlaceholder('e.g. notepad');
  await input.fill(`${processName}.EXE`);
  await input.press('Enter');
  const added = page.locator('.ant-message-notice', { hasText: 'Added' });
  await added.waitFor();
  await settle(page);
  await checkMessagePlacement(page, 'the toast "Added"');
  await added.hover(); // keeps it on screen while it is checked
  await checkLayout(page, 'the toast "Added" over the picker', { sizes: [WINDOW_SIZES[0]] });
  await page.locator('.ant-modal-close').click();
  await page.locator('.dm-rule-name', { hasText: processName }).waitFor();
  const p = await waitFor(() => { const v = pixel(); return near(v, bright, 8) ? v : null; }, { timeout: 15_000, what: 'the helper pixel bright again' });
  console.log(`       helper pixel after the rule ${p.join(' ')}`);
  const rules = await waitFor(() => { const r = storedRules(); return r.length ? r : null; }, { timeout: 10_000, what: 'the rule in store.json' });
  assert.deepEqual(rules.map((r) => [r.process_name, r.rule_type, r.enabled]), [[processName, 'DimExempt', true]]);
});

// Last: what the page did wrong meanwhile (uncaught errors, anything the content-security
// policy refused) fails the run, as in the other browser runs.
run.test('the page had no uncaught errors and no policy violations', () => {
  assert.deepEqual(browser.errors.map(String), []);
});

await run.run();
await page.screenshot({ path: join(work, 'rules-page.png') });
await browser.close();
