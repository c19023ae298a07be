// The window's colours in chromium against dunmora_testhost: for every interface theme the
// page tells the browser its background as "theme-color" (which an app window's frame takes)
// and light or dark as "color-scheme", and the page is drawn in that scheme; a theme picked on
// the General page changes both at once.
import assert from 'node:assert/strict';
import { createRun, storeFixture, waitFor, withHostAndPage } from './harness.mjs';

const run = createRun('theme');

const EXPECTED = [
  ['apple', '#f5f5f7', 'light'],
  ['serene', '#f8f6f2', 'light'],
  ['dark', '#000000', 'dark'],
  ['rainbow-red', 'hsl(2 36% 96%)', 'light'],
  ['rainbow-orange', 'hsl(24 36% 96%)', 'light'],
  ['rainbow-yellow', 'hsl(45 36% 96%)', 'light'],
  ['rainbow-green', 'hsl(140 36% 96%)', 'light'],
  ['rainbow-blue', 'hsl(210 36% 96%)', 'light'],
  ['rainbow-indigo', 'hsl(240 36% 96%)', 'light'],
  ['rainbow-violet', 'hsl(265 36% 96%)', 'light'],
];

/** What the page tells the browser, and the scheme it is drawn in. */
const windowColours = (page) =>
  page.evaluate(() => ({
    themeColors: [...document.querySelectorAll('meta[name="theme-color"]')].map((m) => m.content),
    colorSchemes: [...document.querySelectorAll('meta[name="color-scheme"]')].map((m) => m.content),
    drawn: getComputedStyle(document.documentElement).colorScheme,
    background: getComputedStyle(document.body).getPropertyValue('--dm-bg').trim(),
  }));

async function expectColours(page, key, themeColor, scheme) {
  const want = { themeColors: [themeColor], colorSchemes: [scheme], drawn: scheme, background: themeColor };
  let seen;
  const ok = await waitFor(
    async () => {
      seen = await windowColours(page);
      return JSON.stringify(seen) === JSON.stringify(want);
    },
    { what: `the colours of ${key}` },
  ).then(
    () => true,
    () => false,
  );
  assert.ok(ok, `${key}: ${JSON.stringify(seen)}, expected ${JSON.stringify(want)}`);
}

for (const [key, themeColor, scheme] of EXPECTED) {
  run.test(`${key}: theme-color ${themeColor}, color-scheme ${scheme}`, async () => {
    await withHostAndPage({ store: storeFixture({ uiTheme: key }) }, async ({ page }) => {
      await page.locator('.dm-sidebar-name').waitFor();
      await expectColours(page, key, themeColor, scheme);
    });
  });
}

run.test('a theme picked on the General page changes the window colours at once', async () => {
  await withHostAndPage({ store: storeFixture({ uiTheme: 'apple' }) }, async ({ page }) => {
    await page.click('button.dm-nav-item[data-page="general"]');
    await expectColours(page, 'apple', '#f5f5f7', 'light');
    const select = page.locator('.ant-select', { has: page.locator('[aria-label="Interface theme"]') });
    await select.click();
    await page.locator('.ant-select-item-option', { hasText: /^Dark$/ }).click();
    await expectColours(page, 'dark', '#000000', 'dark');
    await select.click();
    await page.locator('.ant-select-item-option', { hasText: 'Light · Coffee' }).click();
    await expectColours(page, 'serene', '#f8f6f2', 'light');
  });
});

await run.run();
