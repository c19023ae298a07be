// The built page (dist/) under the program's content-security policy in chromium: the modern
// bundle runs (no fallback to the legacy one), nothing breaks the policy, the application
// renders, and the kit's run-time style elements carry the launch nonce.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve, waitInPage } from './lib.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const server = await serve(join(web, 'dist'), { csp: true });
const { context, close } = await launch();
const failures = [];
let passed = 0;
const check = (ok, what) => (ok ? (passed += 1) : failures.push(what));
try {
  const page = await context.newPage();
  const errors = [];
  // No program behind this server: calls that end with the refused socket are not the page's fault.
  const noProgram = (e) => /InvokeError: ipc connection closed/.test(String(e));
  page.on('pageerror', (e) => { if (!noProgram(e)) errors.push(String(e)); });
  page.on('console', (m) => {
    // No program behind this server: the IPC socket is refused, which is not the page's fault.
    if (m.type() === 'error' && !/^WebSocket connection to 'ws:\/\/127\.0\.0\.1:\d+\/ipc' failed/.test(m.text())) errors.push(m.text());
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const response = await page.goto(`${server.url}/#secret=00`);
  check(/script-src 'self' 'sha256-/.test(response.headers()['content-security-policy'] ?? ''), 'no policy on the page');
  await waitInPage(page, () => !!document.querySelector('#root .dm-shell'), 'the application to render');
  const facts = await page.evaluate(() => ({
    modern: window.__vite_is_modern_browser === true,
    systemjs: typeof window.System !== 'undefined',
    violations: window.__violations,
    nonce: document.querySelector('meta[name="dunmora-csp-nonce"]')?.getAttribute('content'),
    styles: [...document.querySelectorAll('style')].map((s) => s.nonce),
    title: document.title,
    bodyBg: getComputedStyle(document.body).backgroundColor,
  }));
  check(facts.modern, 'the modern bundle did not run');
  check(!facts.systemjs, 'the legacy loader ran');
  check(facts.violations.length === 0, `policy violations: ${facts.violations.join(' | ')}`);
  check(errors.length === 0, `script errors: ${errors.join(' | ')}`);
  check(facts.nonce && facts.nonce !== '__DUNMORA_CSP_NONCE__', 'the nonce meta tag was not filled');
  check(facts.styles.every((n) => n === facts.nonce), `style elements without the nonce: ${JSON.stringify(facts.styles)}`);
  check(facts.title === 'dunmora Settings', `title "${facts.title}"`);
  check(facts.bodyBg === 'rgb(245, 245, 247)', `body background ${facts.bodyBg} (stylesheet not applied)`);
  console.log(`csp: modern bundle, ${facts.styles.length} style elements with the nonce, title "${facts.title}"`);
  await page.close();

  // The legacy road: an engine whose modern-feature probe fails (the probe script and the
  // module bundles are taken out of the page) loads the legacy polyfills and bundle.
  const legacy = await context.newPage();
  const legacyErrors = [];
  legacy.on('pageerror', (e) => { if (!noProgram(e)) legacyErrors.push(String(e)); });
  await legacy.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await legacy.route(`${server.url}/`, async (route) => {
    const res = await route.fetch();
    const html = (await res.text())
      .replace(/<script type="module" crossorigin src="[^"]+"><\/script>/g, '')
      .replace(/<script type="module">if\(!import\.meta\.resolve\)[^<]*<\/script>/, '');
    await route.fulfill({ response: res, body: html });
  });
  await legacy.goto(`${server.url}/#secret=00`);
  await waitInPage(legacy, () => !!document.querySelector('#root .dm-shell'), 'the legacy bundle to render');
  const lf = await legacy.evaluate(() => ({
    modern: window.__vite_is_modern_browser === true,
    systemjs: typeof window.System !== 'undefined',
    violations: window.__violations,
    title: document.title,
    bodyBg: getComputedStyle(document.body).backgroundColor,
  }));
  check(!lf.modern && lf.systemjs, 'the legacy road was not taken');
  check(legacyErrors.length === 0, `legacy script errors: ${legacyErrors.join(' | ')}`);
  // A refused style element of the legacy bundle would be harmless (the stylesheet link carries
  // the same rules); anything else refused is a fault.
  check(lf.violations.every((v) => v.startsWith('style-src')), `legacy policy violations: ${lf.violations.join(' | ')}`);
  check(lf.title === 'dunmora Settings' && lf.bodyBg === 'rgb(245, 245, 247)', `legacy page: "${lf.title}", ${lf.bodyBg}`);
  console.log(`csp: legacy bundle renders (${lf.violations.length} refused style elements)`);
} finally {
  await close();
  await server.close();
}
for (const f of failures) console.error(`FAIL ${f}`);
console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
