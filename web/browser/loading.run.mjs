// The built page's loading order: index.html names only what the shell's first render needs
// (no page, no answer validator); the shell renders while every other script is held back;
// the page the window opens on is asked for beside that first render; released, the held
// files complete it.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve, waitInPage } from './lib.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(web, 'dist');
const failures = [];
let passed = 0;
const check = (ok, what) => (ok ? (passed += 1) : failures.push(what));

// The modern files index.html loads (module scripts, module preloads, the stylesheet).
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const first = [...html.matchAll(/<(?:script type="module"|link rel="(?:modulepreload|stylesheet)")[^>]*(?:src|href)="\/assets\/([^"]+)"/g)].map((m) => m[1]);
const built = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js') && !f.includes('-legacy'));
const later = ['GuidePage', 'GeneralPage', 'AppearancePage', 'HotkeysPage', 'AutomationPage', 'ProfilesPage', 'DisplaysPage', 'RulesPage', 'AboutPage', 'schemas'];
const laterChunk = (name) => built.find((f) => f.startsWith(`${name}-`));
check(first.some((f) => f.startsWith('index-') && f.endsWith('.js')), `index.html loads no entry: ${first.join(' ')}`);
for (const name of later) {
  check(laterChunk(name), `no chunk of its own for ${name}`);
  check(!first.some((f) => f.startsWith(`${name}-`)), `index.html loads ${name}`);
}
const withValidator = first.filter((f) => f.endsWith('.js') && readFileSync(join(dist, 'assets', f), 'utf8').includes('ZodError'));
check(withValidator.length === 0, `the answer validator is in files index.html loads: ${withValidator.join(' ')}`);

const server = await serve(dist, { csp: true });
const { context, close } = await launch();
try {
  const page = await context.newPage();
  const errors = [];
  // No program behind this server: calls that end with the refused socket are not the page's fault.
  page.on('pageerror', (e) => {
    if (!/InvokeError: ipc connection closed/.test(String(e))) errors.push(String(e));
  });
  // Every script that index.html does not name waits until released.
  const held = [];
  let release;
  const released = new Promise((ok) => (release = ok));
  await page.route(`${server.url}/assets/*.js`, async (route) => {
    const name = new URL(route.request().url()).pathname.replace('/assets/', '');
    if (first.includes(name)) return route.continue();
    held.push(name);
    await released;
    await route.continue();
  });
  await page.goto(`${server.url}/#secret=00`);
  await waitInPage(
    page,
    () => document.querySelectorAll('.dm-sidebar .dm-nav-item').length === 9 && !!document.querySelector('.dm-sidebar-footer [role="switch"]'),
    'the shell to render with every other script held back',
  );
  const heldAtFirstRender = [...held];
  check(heldAtFirstRender.some((f) => f.startsWith('GuidePage-')), `the opening page was not asked for beside the first render: ${heldAtFirstRender.join(' ')}`);
  release();
  await waitInPage(page, () => document.body.textContent.includes('Quick start'), 'the Guide page once its files are released');
  check(errors.length === 0, `script errors: ${errors.join(' | ')}`);
  console.log(`loading: index.html loads ${first.length} files; ${heldAtFirstRender.length} held back at the first render`);
} finally {
  await close();
  await server.close();
}

if (failures.length) {
  for (const f of failures) console.log(`  FAIL ${f}`);
  console.log(`loading: ${passed} passed, ${failures.length} failed`);
  process.exit(1);
}
console.log(`loading: ${passed} checks passed`);
