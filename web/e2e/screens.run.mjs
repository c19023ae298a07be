// Screenshots of every page of the shell, of every drawer, of the running-app picker and of a
// toast, in English and Simplified Chinese, in the themes apple and dark, at the window's
// 780x620 and its 680x580 minimum, into build/web/screenshots/. Each of them is checked with
// the layout check (e2e/layout.mjs); each page also for controls that leave their row or the
// content area (clipped) and for rows whose label and controls overlap.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_DIR, createRun, openBrowser, startTestHost, storeFixture, waitFor, withListRows } from './harness.mjs';
import { WINDOW_SIZES, checkLayout, checkMessagePlacement, layoutProblems, settle } from './layout.mjs';

const OUT = join(REPO_DIR, 'build', 'web', 'screenshots');
// The interface themes, in the registry's order.
const THEME_KEYS = ['apple', 'serene', 'dark', 'rainbow-red', 'rainbow-orange', 'rainbow-yellow', 'rainbow-green', 'rainbow-blue', 'rainbow-indigo', 'rainbow-violet'];
const PAGES = ['guide', 'general', 'appearance', 'hotkeys', 'automation', 'profiles', 'displays', 'rules', 'about'];
mkdirSync(OUT, { recursive: true });

/** The fixture with a few triggers and rules, so that the lists have rows. */
function screensStore(language, theme) {
  return withListRows(storeFixture({ general: { language }, uiTheme: theme }));
}

/** The page's own problems: rows wider than the content, controls leaving their row, overlaps. */
function rowProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const content = document.querySelector('.dm-content-inner').getBoundingClientRect();
    for (const row of document.querySelectorAll('.dm-content .dm-row')) {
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
}

/** Waits until the page shows no loading placeholders (the built-in list, the icons). */
async function loaded(page) {
  await page.locator('.dm-page-title').waitFor();
  await waitFor(() => page.evaluate(() => !document.querySelector('.dm-content .ant-skeleton, .dm-content .dm-app-icon-loading, .ant-modal .ant-skeleton')), {
    what: 'the page without loading placeholders',
  });
}

async function openPage(page, key) {
  await page.click(`button.dm-nav-item[data-page="${key}"]`);
  await page.locator(`button.dm-nav-item.active[data-page="${key}"]`).waitFor();
  await loaded(page);
}

/**
 * A toast at each window size: the General page's first switch saves at once and says so; the
 * pointer rests on the toast as soon as it is there, which keeps it on screen while it settles
 * and is checked and shot.
 */
async function checkToast(page, tag) {
  await openPage(page, 'general');
  for (const size of WINDOW_SIZES) {
    await page.setViewportSize(size);
    await page.locator('.dm-row [role="switch"]').first().click();
    const notice = page.locator('.ant-message-notice').last();
    await notice.waitFor();
    // The pointer rests on it before anything else is waited for: a toast left alone goes
    // after its few seconds, which a busy machine can spend in the settling below.
    await notice.hover();
    await settle(page);
    await checkMessagePlacement(page, `${tag} ${size.width}x${size.height}`);
    await checkLayout(page, `a toast (${tag})`, {
      sizes: [size],
      shoot: () => page.screenshot({ path: join(OUT, `toast-${tag}-${size.width}x${size.height}.png`) }),
    });
  }
}

const drawer = (page) => page.locator('.ant-drawer-open .ant-drawer-content-wrapper');

const run = createRun('screens');

for (const language of ['en', 'zh-CN']) {
  for (const theme of ['apple', 'dark']) {
    const tag = `${language}-${theme}`;
    const shooter = (page, name) => (size) => page.screenshot({ path: join(OUT, `${name}-${tag}-${size.width}x${size.height}.png`) });

    run.test(`${language} ${theme}: pages`, async () => {
      const host = await startTestHost({ store: screensStore(language, theme) });
      const browser = await openBrowser({ locale: language });
      try {
        const { page } = browser;
        await page.goto(host.url);
        for (const key of PAGES) {
          await openPage(page, key);
          await checkLayout(page, `page ${key} (${tag})`, {
            shoot: async (size) => {
              await shooter(page, key)(size);
              assert.deepEqual(await rowProblems(page), [], `page ${key} ${tag} ${size.width}x${size.height}`);
            },
          });
        }
        assert.deepEqual(browser.errors.map(String), []);
      } finally {
        await browser.close();
        await host.stop();
      }
    });

    /** A test on a fresh host and page: `fn(page)`; no page errors or policy violations. */
    const withPage = (title, fn) =>
      run.test(`${language} ${theme}: ${title}`, async () => {
        const host = await startTestHost({ store: screensStore(language, theme) });
        const browser = await openBrowser({ locale: language });
        try {
          await browser.page.goto(host.url);
          await fn(browser.page);
          assert.deepEqual(browser.errors.map(String), []);
        } finally {
          await browser.close();
          await host.stop();
        }
      });

    withPage('a toast', (page) => checkToast(page, tag));

    withPage('the profile drawer', async (page) => {
      await openPage(page, 'profiles');
      await page.locator('[data-testid="profile-list"] .dm-row').first().getByRole('button', { name: /Edit|编辑/ }).click();
      await drawer(page).waitFor();
      await checkLayout(page, `the profile drawer (${tag})`, { shoot: shooter(page, 'drawer-profile') });
    });

    withPage('the trigger drawer', async (page) => {
      // The template cards, the form with each kind of sub-field, the rest plan.
      await openPage(page, 'automation');
      await page.locator('.dm-toolbar button.ant-btn-primary').click();
      await drawer(page).waitFor();
      await checkLayout(page, `the trigger drawer's templates (${tag})`, { shoot: shooter(page, 'drawer-trigger-templates') });
      await drawer(page).locator('.dm-template-card').nth(1).click();
      await drawer(page).locator('.dm-radio-stack').first().waitFor();
      await checkLayout(page, `the trigger form (${tag})`, { shoot: shooter(page, 'drawer-trigger-form') });
      const radios = drawer(page).locator('.ant-radio-wrapper');
      await radios.nth(1).click(); // Every N minutes: a slider with its value
      await radios.nth(5).click(); // Set intensity: a slider with its value
      await drawer(page).locator('.dm-field-slider').nth(1).waitFor();
      await checkLayout(page, `the trigger form with sliders (${tag})`, { shoot: shooter(page, 'drawer-trigger-form-sliders') });
      await radios.nth(2).click(); // Appearance change: two joined buttons
      await radios.nth(4).click(); // Activate profile: a select
      await drawer(page).locator('.ant-segmented').waitFor();
      await checkLayout(page, `the trigger form with choices (${tag})`, { shoot: shooter(page, 'drawer-trigger-form-choices') });
      await drawer(page).locator('.ant-drawer-footer button').first().click();
      await drawer(page).waitFor({ state: 'detached' });
      await page.locator('.dm-toolbar button.ant-btn-primary').click();
      await drawer(page).locator('.dm-template-card').first().click();
      await drawer(page).locator('.dm-field-slider').nth(2).waitFor();
      await checkLayout(page, `the rest plan (${tag})`, { shoot: shooter(page, 'drawer-rest-plan') });
    });

    withPage('pop-ups: a select, a menu, a context menu and confirmation bubbles', async (page) => {
      // Opened anew at each window size, where the kit places them for that size.
      const popup = async (what, key, open, shown) => {
        const problems = [];
        for (const size of WINDOW_SIZES) {
          await page.setViewportSize(size);
          await openPage(page, key);
          await open();
          await page.locator(shown).first().waitFor();
          await settle(page);
          await page.screenshot({ path: join(OUT, `popup-${what}-${tag}-${size.width}x${size.height}.png`) });
          for (const p of await layoutProblems(page)) problems.push(`${size.width}x${size.height}: ${p}`);
          // a click beside it closes any of them
          await page.locator('.dm-page-title').click();
          await page.locator(shown).first().waitFor({ state: 'hidden' });
        }
        await page.setViewportSize(WINDOW_SIZES[0]);
        assert.deepEqual(problems, [], `layout of ${what} (${tag})`);
      };
      await popup('select', 'general', () => page.locator('.dm-row .ant-select').nth(2).click(), '.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
      await popup('new-profile-menu', 'profiles', () => page.locator('.dm-toolbar button.ant-btn-primary').click(), '.ant-dropdown:not(.ant-dropdown-hidden)');
      await popup('rule-menu', 'rules', () => page.locator('[data-rule-id]').last().click({ button: 'right' }), '.ant-dropdown:not(.ant-dropdown-hidden)');
      await popup('hotkeys-reset', 'hotkeys', () => page.locator('.dm-page > .ant-btn, .dm-page-scroll > .ant-btn').last().click(), '.ant-popover:not(.ant-popover-hidden)');
      await popup('trigger-delete', 'automation', () => page.locator('[data-trigger-id]').last().locator('button.ant-btn-dangerous').click(), '.ant-popover:not(.ant-popover-hidden)');
    });

    withPage('the running-app picker', async (page) => {
      await openPage(page, 'rules');
      await page.locator('.dm-toolbar button.ant-btn-primary').click();
      await page.locator('.ant-modal-container').waitFor();
      await loaded(page);
      await checkLayout(page, `the running-app picker (${tag})`, { shoot: shooter(page, 'modal-picker') });
    });
  }
}

// A toast in each of the other eight themes (apple and dark are above), English.
for (const theme of THEME_KEYS.filter((k) => k !== 'apple' && k !== 'dark')) {
  run.test(`en ${theme}: a toast`, async () => {
    const host = await startTestHost({ store: screensStore('en', theme) });
    const browser = await openBrowser({ locale: 'en' });
    try {
      const { page } = browser;
      await page.goto(host.url);
      await checkToast(page, `en-${theme}`);
      assert.deepEqual(browser.errors.map(String), []);
    } finally {
      await browser.close();
      await host.stop();
    }
  });
}

await run.run();
