// The settings window for keyboard and screen-reader users, in chromium against
// dunmora_testhost: every page, the profile drawer and the trigger drawer (its templates and its
// form), in a light and a dark interface theme, checked with axe-core (WCAG 2.1 A and AA; every
// violation fails but colour contrast, whose palette is the theme's) and in the browser's
// accessibility tree (no control's name carries the name of an icon inside it, a required
// field's mark or the kit's stand-in name of a segmented control). Inside each
// open drawer Tab and Shift+Tab keep the focus in the drawer, and Escape gives it back to the
// control that opened it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createRun, openBrowser, startTestHost, storeFixture, waitFor, withListRows } from './harness.mjs';
import { settle } from './layout.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const PAGES = ['guide', 'general', 'appearance', 'hotkeys', 'automation', 'profiles', 'displays', 'rules', 'about'];
// Roles of the controls and of the names a reader announces with them.
const NAMED_ROLES = new Set([
  'button',
  'checkbox',
  'combobox',
  'heading',
  'link',
  'listbox',
  'menuitem',
  'option',
  'radio',
  'radiogroup',
  'searchbox',
  'slider',
  'spinbutton',
  'switch',
  'tab',
  'textbox',
]);

/** Lists with rows, all four hotkeys with their Record buttons, a display. */
function a11yStore(theme) {
  const store = withListRows(
    storeFixture({
      uiTheme: theme,
      general: { reveal_modifier: 'Custom' },
      hotkeys: [
        { action: 'Toggle', accelerator: 'Control+Alt+Super+H', enabled: true },
        { action: 'IntensityUp', accelerator: 'Control+Alt+Up', enabled: true },
      ],
    }),
  );
  store.config.displays = [{ display_id: 'DISPLAY1', enabled: true, intensity_override: 40, mode_override: null, profile_id: null }];
  return store;
}

async function openPage(page, key) {
  await page.click(`button.dm-nav-item[data-page="${key}"]`);
  await page.locator(`button.dm-nav-item.active[data-page="${key}"]`).waitFor();
  await page.locator('.dm-page-title').waitFor();
  await waitFor(() => page.evaluate(() => !document.querySelector('.dm-content .ant-skeleton, .dm-content .dm-app-icon-loading')), {
    what: 'the page without loading placeholders',
  });
  await settle(page);
}

/** axe-core's WCAG 2.1 A and AA violations of the whole document, colour contrast left out. */
async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      rules: { 'color-contrast': { enabled: false } },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

/**
 * The controls of the accessibility tree whose name holds the name of an icon inside them or
 * inside what names them (an icon's name is its kit name, "setting" or "question-circle", as a
 * whole word; an icon hidden from assistive technology lends none), a required field's "*", or
 * the kit's stand-in name of a segmented control.
 */
async function iconNamedControls(cdp) {
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const found = [];
  for (const node of nodes) {
    if (node.ignored || !NAMED_ROLES.has(node.role?.value) || !node.backendDOMNodeId) continue;
    const name = String(node.name?.value ?? '');
    if (!name) continue;
    const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: node.backendDOMNodeId });
    if (!object?.objectId) continue;
    const { result } = await cdp.send('Runtime.callFunctionOn', {
      objectId: object.objectId,
      returnByValue: true,
      functionDeclaration: `function () {
        const host = this.nodeType === 1 ? this : this.parentElement;
        if (!host) return [];
        // the control and what names it: its labels and the elements of aria-labelledby
        const namers = [host, ...(host.labels ?? [])];
        for (const id of (host.getAttribute('aria-labelledby') ?? '').split(/\\s+/)) {
          const el = id && document.getElementById(id);
          if (el) namers.push(el);
        }
        // an icon hidden from assistive technology lends no name (a copy button may say "copy")
        const icons = namers
          .flatMap((el) => [...(el.matches('.anticon') ? [el] : []), ...el.querySelectorAll('.anticon')])
          .filter((el) => !el.closest('[aria-hidden="true"]'));
        return icons.flatMap((el) => [...el.classList].filter((c) => c.startsWith('anticon-') && c !== 'anticon-spin').map((c) => c.slice(8)));
      }`,
    });
    await cdp.send('Runtime.releaseObject', { objectId: object.objectId });
    const words = name.split(/\s+/);
    const icon = (result.value ?? []).find((i) => words.includes(i));
    if (icon) found.push(`${node.role.value} "${name}" (icon ${icon})`);
    // the kit's own fallbacks: a required field's mark, a segmented control's stand-in name
    if (words.includes('*')) found.push(`${node.role.value} "${name}" (a required mark)`);
    if (name === 'segmented control') found.push(`${node.role.value} "${name}" (the kit's stand-in name)`);
  }
  return found;
}

async function checkState(page, cdp, what, problems) {
  for (const v of await axeViolations(page)) problems.push(`${what}: ${v}`);
  for (const c of await iconNamedControls(cdp)) problems.push(`${what}: ${c}`);
}

const drawer = (page) => page.locator('.ant-drawer-open .ant-drawer-content-wrapper');

/** Focuses `opener` (a locator), presses Enter and waits for the drawer it opens. */
async function openWithKeyboard(page, opener) {
  await opener.focus();
  await page.keyboard.press('Enter');
  await drawer(page).waitFor();
  await settle(page);
}

/** Where the focus is: inside the open drawer, or the element's outer markup. */
const focusPlace = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const inDrawer = el?.closest('.ant-drawer.ant-drawer-open');
    return inDrawer ? 'drawer' : (el?.outerHTML.slice(0, 120) ?? 'none');
  });

/** Tab, then Shift+Tab, through more stops than the drawer has: the focus never leaves it. */
async function checkDrawerKeeps(page, what, problems) {
  const stops = await drawer(page).evaluate((d) => d.querySelectorAll('button, input, [tabindex="0"]').length);
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < stops + 2; i++) {
      await page.keyboard.press(key);
      const place = await focusPlace(page);
      if (place !== 'drawer') {
        problems.push(`${what}: ${key} number ${i + 1} left the drawer for ${place}`);
        return;
      }
    }
  }
}

/**
 * Escape, pressed in the drawer's Name field, closes the drawer and the focus is on the control
 * that opened it. (On a control that shows a pop-up of its own, the slider's value or the time
 * picker, the first Escape closes that pop-up.)
 */
async function checkEscapeReturns(page, opener, what, problems) {
  await drawer(page).getByRole('textbox', { name: 'Name', exact: true }).focus();
  await waitFor(() => page.evaluate(() => !document.querySelector('.ant-tooltip:not(.ant-tooltip-hidden), .ant-picker-dropdown:not(.ant-picker-dropdown-hidden), .ant-select-dropdown:not(.ant-select-dropdown-hidden)')), {
    what: 'no pop-up open in the drawer',
  });
  await settle(page);
  await page.keyboard.press('Escape');
  await drawer(page).waitFor({ state: 'detached' }).catch(() => drawer(page).waitFor({ state: 'hidden' }));
  const back = await waitFor(() => opener.evaluate((el) => el === document.activeElement), { what: 'the focus on the opener', timeout: 3000 }).catch(() => false);
  if (!back) problems.push(`${what}: after Escape the focus is on ${await focusPlace(page)}, not on its opener`);
}

const run = createRun('a11y');

for (const theme of ['apple', 'dark']) {
  run.test(`${theme}: every page and both drawers pass axe-core and name no icon in a control`, async () => {
    const host = await startTestHost({ store: a11yStore(theme) });
    const browser = await openBrowser({ bypassCSP: true });
    const problems = [];
    try {
      const { page, context } = browser;
      const cdp = await context.newCDPSession(page);
      await page.goto(host.url);
      for (const key of PAGES) {
        await openPage(page, key);
        // the chosen page is announced: its title has the focus
        const focused = await page.evaluate(() => document.activeElement?.matches('h1.dm-page-title') ?? false);
        if (!focused) problems.push(`page ${key}: after the choice the focus is on ${await focusPlace(page)}, not on the page's title`);
        await checkState(page, cdp, `page ${key}`, problems);
      }

      // The profile drawer, opened with the keyboard from its row's Edit button.
      await openPage(page, 'profiles');
      const edit = page.locator('[data-profile-id="work"] button[aria-label^="Edit"]');
      await openWithKeyboard(page, edit);
      await checkState(page, cdp, 'the profile drawer', problems);
      await checkDrawerKeeps(page, 'the profile drawer', problems);
      await checkEscapeReturns(page, edit, 'the profile drawer', problems);

      // The trigger drawer: its templates, then the form of the custom trigger.
      await openPage(page, 'automation');
      const add = page.locator('.dm-toolbar button.ant-btn-primary');
      await openWithKeyboard(page, add);
      await checkState(page, cdp, 'the trigger drawer', problems);
      await checkDrawerKeeps(page, 'the trigger drawer', problems);
      await drawer(page).locator('.dm-template-card').nth(1).focus();
      await page.keyboard.press('Enter');
      await drawer(page).locator('.dm-radio-stack').first().waitFor();
      await settle(page);
      const onName = await page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Name');
      if (!onName) problems.push(`the custom trigger card: the focus is on ${await focusPlace(page)}, not on the form's Name field`);
      await checkState(page, cdp, 'the trigger form', problems);
      await checkDrawerKeeps(page, 'the trigger form', problems);
      await checkEscapeReturns(page, add, 'the trigger form', problems);
      assert.deepEqual(browser.errors.map(String), []);
    } finally {
      await browser.close();
      await host.stop();
    }
    if (problems.length) throw new Error(`${problems.length} accessibility problems (${theme}):\n  ${problems.join('\n  ')}`);
  });
}

await run.run();
