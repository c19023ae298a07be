// Checks a running program's settings page from outside: index.html and every file it names
// are served with the right content types, and (with --browser) the page starts in chromium
// under the program's own content-security policy without a script error.
//   node served.check.mjs URL_FILE [--browser]
// URL_FILE holds the page address the program wrote (DUNMORA_TEST_URL_FILE), secret in the
// fragment.
import { readFileSync } from 'node:fs';
import { launch, waitInPage } from './lib.mjs';

const [urlFile, ...flags] = process.argv.slice(2);
if (!urlFile) {
  console.error('usage: served.check.mjs URL_FILE [--browser]');
  process.exit(2);
}
const pageUrl = readFileSync(urlFile, 'utf8').trim();
const base = new URL(pageUrl);
const failures = [];
let passed = 0;
const check = (ok, what) => (ok ? (passed += 1) : failures.push(what));

const TYPES = { html: 'text/html', js: 'text/javascript', css: 'text/css', png: 'image/png', ico: 'image/x-icon' };
const typeFor = (path) => TYPES[path.split('.').pop().toLowerCase()];

async function get(path) {
  const res = await fetch(new URL(path, base), { redirect: 'manual' });
  return { status: res.status, type: res.headers.get('content-type') ?? '', body: Buffer.from(await res.arrayBuffer()) };
}

const index = await get('/index.html');
check(index.status === 200 && index.type.startsWith('text/html'), `/index.html: ${index.status} ${index.type}`);
const html = index.body.toString('utf8');
const root = await get('/');
check(root.status === 200 && root.type.startsWith('text/html'), `/: ${root.status} ${root.type}`);

const named = new Set();
for (const m of html.matchAll(/\s(?:src|href|data-src)="([^"]+)"/g)) {
  if (m[1].startsWith('/')) named.add(m[1]);
}
check(named.size >= 4, `index.html names only ${named.size} files`);
for (const path of [...named].sort()) {
  const r = await get(path);
  const want = typeFor(path);
  check(r.status === 200, `${path}: status ${r.status}`);
  check(want !== undefined && r.type.startsWith(want), `${path}: content type "${r.type}", expected ${want}`);
  check(r.body.length > 0, `${path}: empty`);
}
console.log(`served: index.html and ${named.size} files it names`);

if (flags.includes('--browser')) {
  const { context, close } = await launch();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await page.goto(pageUrl);
    await waitInPage(page, () => !!document.querySelector('#root > *'), 'the application to render into #root', 30000);
    const facts = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      styles: [...document.querySelectorAll('style')].length,
      noncedStyles: [...document.querySelectorAll('style')].filter((s) => s.nonce).length,
      legacy: !('__vite_is_modern_browser' in window),
    }));
    check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
    check(facts.title !== 'dunmora' && facts.title.length > 0, `title still "${facts.title}"`);
    check(!facts.legacy, 'chromium took the legacy bundle');
    console.log(`browser: title "${facts.title}", lang ${facts.lang}, ${facts.styles} style elements (${facts.noncedStyles} with a nonce)`);
  } finally {
    await close();
  }
}
for (const f of failures) console.error(`FAIL ${f}`);
console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
