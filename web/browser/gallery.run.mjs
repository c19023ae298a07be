// Screenshots of the component gallery in four themes and two languages into
// build/web/screenshots/, with checks that the page did not overflow, every icon state
// shows and the Chinese texts are Chinese. Needs dist-gallery (npm run gallery:build).
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, requireCjkFont, serve, waitInPage } from './lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..');
const out = resolve(web, '..', 'build', 'web', 'screenshots');
mkdirSync(out, { recursive: true });
requireCjkFont();

const THEMES = ['apple', 'dark', 'serene', 'rainbow-green'];
const LANGS = ['en', 'zh-CN'];

// Served under the program's policy, so every component is also checked against it.
const server = await serve(join(web, 'dist-gallery'), { csp: true });
const { context, close } = await launch();
const failures = [];
let shots = 0;
try {
  for (const theme of THEMES) {
    for (const lang of LANGS) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
      await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
      });
      await page.goto(`${server.url}/gallery.html?theme=${theme}&lang=${lang}`);
      await waitInPage(page, () => document.body.dataset.galleryReady === '1', `the gallery in ${theme}/${lang}`);
      const facts = await page.evaluate(() => {
        const doc = document.documentElement;
        const overflowing = [...document.querySelectorAll('.dm-row-label, .dm-sidebar-name, .dm-page-title, .dm-empty-desc, .dm-template-title, .dm-code-line code, .dm-display-name')]
          .filter((el) => el.scrollWidth > el.clientWidth + 1)
          .map((el) => el.textContent);
        return {
          lang: document.documentElement.lang,
          mode: document.body.getAttribute('theme-mode'),
          bg: getComputedStyle(document.body).backgroundColor,
          windowScrolls: doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth,
          overflowing,
          images: document.querySelectorAll('img.dm-app-icon').length,
          letters: [...document.querySelectorAll('.dm-app-icon-fallback')].map((e) => e.textContent),
          spinners: document.querySelectorAll('.dm-app-icon-loading').length,
          brand: document.querySelector('.dm-sidebar-name')?.textContent,
          bold: document.querySelectorAll('.dm-pre-line b').length,
          violations: window.__violations,
        };
      });
      const name = `gallery-${theme}-${lang}.png`;
      await page.screenshot({ path: join(out, name) });
      // The whole gallery: a window tall enough that nothing is scrolled away.
      await page.setViewportSize({ width: 780, height: 2000 });
      await page.screenshot({ path: join(out, name.replace('.png', '-full.png')) });
      shots += 1;
      const want = (cond, text) => cond || failures.push(`${name}: ${text}`);
      want(errors.length === 0, `script errors ${errors.join('; ')}`);
      want(facts.violations.length === 0, `policy violations ${facts.violations.join('; ')}`);
      want(facts.lang === lang, `document language ${facts.lang}`);
      want(facts.mode === (theme === 'dark' ? 'dark' : 'light'), `theme-mode ${facts.mode}`);
      want(!facts.windowScrolls, 'the window itself scrolls');
      want(facts.overflowing.length === 0, `clipped texts: ${facts.overflowing.join(' | ')}`);
      want(facts.images === 3, `${facts.images} icon images`);
      want(facts.letters.join() === 'L', `fallback letters ${facts.letters.join()}`);
      want(facts.spinners === 1, `${facts.spinners} spinners`);
      want(facts.brand === (lang === 'zh-CN' ? '墨岚' : 'dunmora'), `brand ${facts.brand}`);
      want(facts.bold === 0, 'update notes were rendered as markup');
      if (theme === 'dark') want(facts.bg === 'rgb(0, 0, 0)', `dark background ${facts.bg}`);
      await page.close();
    }
  }
} finally {
  await close();
  await server.close();
}
for (const f of failures) console.error(`FAIL ${f}`);
console.log(`gallery: ${shots} screenshots in ${out}`);
console.log(`${shots * 1 - new Set(failures.map((f) => f.split(':')[0])).size} passed, ${new Set(failures.map((f) => f.split(':')[0])).size} failed`);
process.exit(failures.length ? 1 : 0);
