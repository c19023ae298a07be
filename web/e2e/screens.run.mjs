// Screenshots of the shell's five pages in English and Simplified Chinese, in the themes apple
// and dark, at the window's 780x620 and its 680x580 minimum, into build/web/screenshots/.
// Each page is also checked for controls that leave their row or the content area (clipped)
// and for rows whose label and controls overlap.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_DIR, createRun, openBrowser, startTestHost, storeFixture } from './harness.mjs';

const OUT = join(REPO_DIR, 'build', 'web', 'screenshots');
const PAGES = ['guide', 'general', 'appearance', 'hotkeys', 'about'];
const SIZES = [
  { width: 780, height: 620 },
  { width: 680, height: 580 },
];
mkdirSync(OUT, { recursive: true });

const run = createRun('screens');

for (const language of ['en', 'zh-CN']) {
  for (const theme of ['apple', 'dark']) {
    run.test(`${language} ${theme}`, async () => {
      const host = await startTestHost({ store: storeFixture({ general: { language }, uiTheme: theme }) });
      const browser = await openBrowser({ locale: language });
      try {
        const { page } = browser;
        await page.goto(host.url);
        for (const size of SIZES) {
          await page.setViewportSize(size);
          for (const key of PAGES) {
            await page.click(`button.dm-nav-item[data-page="${key}"]`);
            await page.locator(`button.dm-nav-item.active[data-page="${key}"]`).waitFor();
            await page.locator('.dm-page-title').waitFor();
            await page.locator('.dm-row').first().waitFor();
            // no entrance animation left running in the picture
            await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
            const problems = await page.evaluate(() => {
              const out = [];
              const content = document.querySelector('.dm-content-inner').getBoundingClientRect();
              for (const row of document.querySelectorAll('.dm-row')) {
                const r = row.getBoundingClientRect();
                const label = row.querySelector('.dm-row-label')?.getBoundingClientRect();
                const control = row.querySelector('.dm-row-control')?.getBoundingClientRect();
                if (r.right > content.right + 1) out.push(`row wider than the content: ${row.textContent.slice(0, 40)}`);
                if (control && control.width > 0 && (control.right > r.right + 1 || control.left < r.left - 1))
                  out.push(`controls leave their row: ${row.textContent.slice(0, 40)}`);
                if (label && control && control.width > 0 && label.right > control.left + 1 && label.bottom > control.top && label.top < control.bottom)
                  out.push(`label and controls overlap: ${row.textContent.slice(0, 40)}`);
              }
              for (const el of document.querySelectorAll('.dm-sidebar-nav .dm-nav-item span, .dm-page-title')) {
                if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis')
                  out.push(`clipped text: ${el.textContent}`);
              }
              return out;
            });
            const file = join(OUT, `${key}-${language}-${theme}-${size.width}x${size.height}.png`);
            await page.screenshot({ path: file });
            assert.deepEqual(problems, [], `${file}`);
          }
        }
        assert.deepEqual(browser.errors.map(String), []);
      } finally {
        await browser.close();
        await host.stop();
      }
    });
  }
}

await run.run();
