// The settings window's controls as a keyboard or screen-reader user meets them, in chromium
// against dunmora_testhost, read from the browser's accessibility tree (the role, name, value and
// description of the focused element, as a screen reader gets them): the free colour picker is a
// named Tab stop whose panel sets a colour by keyboard alone; every select says the option it
// shows; a segmented control is one Tab stop whose arrow keys move and check; the names and
// descriptions of the profile rows, the About page's copy buttons, the drawer's help marks and
// the hotkey rows; "New Profile" is a menu button; a slider's arrow-key steps give one polite
// "Saved" status, not an alert a step.
import assert from 'node:assert/strict';
import { createRun, openBrowser, recordInvokes, sentInvokes, startTestHost, storeFixture, waitFor, withListRows } from './harness.mjs';
import { settle } from './layout.mjs';

// The test host's one display.
const DISPLAY = '\\\\.\\DISPLAY1';
// "Work", the current profile, has a colour that is none of the five swatches.
const WORK_COLOR = [58, 43, 28];

function controlsStore() {
  const store = withListRows(
    storeFixture({
      general: { reveal_modifier: 'Custom' },
      hotkeys: [
        { action: 'Toggle', accelerator: 'Control+Alt+Super+H', enabled: true },
        { action: 'IntensityUp', accelerator: 'Control+Alt+Up', enabled: true },
      ],
    }),
  );
  store.config.profiles[0].color = [...WORK_COLOR];
  store.config.displays = [{ display_id: DISPLAY, enabled: true, intensity_override: 40, mode_override: null, profile_id: 'night' }];
  return store;
}

/** A test host with the store above and a page on it (its IPC calls recorded); `fn({host, page, cdp})`. */
async function session(fn) {
  const host = await startTestHost({ store: controlsStore() });
  const browser = await openBrowser({});
  try {
    const { page, context } = browser;
    await recordInvokes(page);
    const cdp = await context.newCDPSession(page);
    await page.goto(host.url);
    await fn({ host, page, cdp });
    assert.deepEqual(browser.errors.map(String), []);
  } finally {
    await browser.close();
    await host.stop();
  }
}

/** What a screen reader gets for the focused element: role, name, value, description and the other properties. */
async function focusedNode(cdp) {
  const { result } = await cdp.send('Runtime.evaluate', { expression: 'document.activeElement' });
  try {
    const { node } = await cdp.send('DOM.describeNode', { objectId: result.objectId });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { backendNodeId: node.backendNodeId, fetchRelatives: false });
    const n = nodes[0];
    const props = Object.fromEntries((n.properties ?? []).map((p) => [p.name, p.value?.value]));
    return { role: n.role?.value, name: String(n.name?.value ?? ''), value: n.value?.value, description: String(n.description?.value ?? ''), props };
  } finally {
    await cdp.send('Runtime.releaseObject', { objectId: result.objectId });
  }
}

const show = (n) => JSON.stringify({ role: n.role, name: n.name, value: n.value, description: n.description });

async function openPage(page, key) {
  await page.click(`button.dm-nav-item[data-page="${key}"]`);
  await page.locator(`button.dm-nav-item.active[data-page="${key}"]`).waitFor();
  await page.locator('.dm-page-title').waitFor();
  await waitFor(() => page.evaluate(() => !document.querySelector('.dm-content .ant-skeleton')), { what: 'the page without loading placeholders' });
  await settle(page);
}

const drawer = (page) => page.locator('.ant-drawer-open .ant-drawer-content-wrapper');

/** Opens the profile drawer on "Work" from its row's Edit button. */
async function openWorkDrawer(page) {
  await openPage(page, 'profiles');
  await page.locator('[data-profile-id="work"] button[aria-label="Edit Work"]').click();
  await drawer(page).waitFor();
  await settle(page);
}

/** Presses `key` (Tab or Shift+Tab) until the focused element fits `wanted`, at most `max` times. */
async function tabTo(page, cdp, wanted, what, { key = 'Tab', max = 30 } = {}) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(key);
    const node = await focusedNode(cdp);
    if (wanted(node)) return node;
    seen.push(`${node.role} "${node.name}"`);
  }
  throw new Error(`${key} ${max} times did not reach ${what}; passed ${seen.join(', ')}`);
}

const workOf = (host) => host.store().config.profiles.find((p) => p.id === 'work');
const hex = (c) => c.map((v) => v.toString(16).padStart(2, '0')).join('');
const openPopups = (page) =>
  page.evaluate(() => document.querySelectorAll('.ant-popover:not(.ant-popover-hidden), .ant-dropdown:not(.ant-dropdown-hidden)').length);

const run = createRun('controls');

// ---- the free colour picker ----

const PICKER_PLACES = [
  {
    where: 'the Appearance page',
    open: (page) => openPage(page, 'appearance'),
    openKey: 'Enter',
    // the page stores every colour the picker reports
    stored: async (host) => hex(workOf(host).color),
  },
  {
    where: 'the profile drawer',
    open: openWorkDrawer,
    openKey: ' ',
    // the drawer stores the form on Save
    stored: async (host, page, cdp) => {
      await tabTo(page, cdp, (n) => n.role === 'button' && n.name === 'Save', 'the drawer\'s Save button');
      await page.keyboard.press('Enter');
      await drawer(page).waitFor({ state: 'hidden' });
      return hex(workOf(host).color);
    },
  },
];

for (const place of PICKER_PLACES) {
  run.test(`the free colour picker of ${place.where}: a Tab stop named with its colour; a colour typed in its panel is stored`, () =>
    session(async ({ host, page, cdp }) => {
      await place.open(page);
      // From the last swatch, Tab goes to the picker.
      const scope = place.where === 'the profile drawer' ? drawer(page) : page.locator('.dm-content');
      await scope.locator('button.dm-swatch').last().focus();
      await page.keyboard.press('Tab');
      const picker = await focusedNode(cdp);
      assert.equal(picker.role, 'button', `the picker: ${show(picker)}`);
      assert.equal(picker.name, `Custom color #${hex(WORK_COLOR)}`, 'the picker is named with its colour');
      assert.equal(picker.props.hasPopup, 'dialog');
      assert.equal(picker.props.expanded, false);

      // Enter or Space opens the panel on its hex field.
      await page.keyboard.press(place.openKey);
      const field = await waitFor(async () => {
        const n = await focusedNode(cdp);
        return n.role === 'textbox' && n.name === 'Hex' ? n : null;
      }, { what: 'the focus on the panel\'s hex field', timeout: 3000 });
      assert.equal(field.value, hex(WORK_COLOR));
      const dialog = await page.evaluate(() => {
        const d = document.activeElement?.closest('[role="dialog"]');
        return d?.getAttribute('aria-label') ?? null;
      });
      assert.equal(dialog, 'Custom color', 'the hex field is inside the panel, a dialog named "Custom color"');
      // Tab goes round the open panel's fields: the hue slider, then the hex field again.
      await page.keyboard.press('Tab');
      assert.deepEqual(await focusedNode(cdp).then((n) => [n.role, n.name]), ['slider', 'Hue']);
      await page.keyboard.press('Tab');
      assert.deepEqual(await focusedNode(cdp).then((n) => [n.role, n.name]), ['textbox', 'Hex']);

      // The hex text is selected: typing replaces it.
      await page.keyboard.type('102030');
      if (place.where === 'the Appearance page') {
        await waitFor(async () => (await place.stored(host)) === '102030', { what: 'the typed colour in the store' });
      }
      // Escape closes the panel back to the picker, which now says the new colour; the drawer stays.
      await page.keyboard.press('Escape');
      const back = await waitFor(async () => {
        const n = await focusedNode(cdp);
        return n.role === 'button' && n.name === 'Custom color #102030' ? n : null;
      }, { what: 'the focus back on the picker, named with the new colour', timeout: 3000 }).catch(async (err) => {
        throw new Error(`${err.message}; the focus is on ${show(await focusedNode(cdp))}`);
      });
      assert.equal(back.props.expanded, false);
      await waitFor(async () => (await openPopups(page)) === 0, { what: 'the panel closed', timeout: 3000 });
      if (place.where === 'the profile drawer') {
        assert.equal(await drawer(page).count(), 1, 'the first Escape is the panel\'s: the drawer is still open');
        assert.equal(await place.stored(host, page, cdp), '102030');
      }
    }),
  );
}

// ---- selects ----

// Where each select is, its name, and the option it shows with the store above.
const SELECTS = [
  ['general', 'Language', 'English'],
  ['general', 'Interface theme', 'Light · Blue'],
  ['general', 'When no window is focused', 'Keep last window highlighted'],
  ['general', 'Hold-to-reveal modifier', 'Custom hotkey'],
  ['displays', 'Mode override', 'Follow global'],
  ['displays', 'Bound profile', 'Night'],
  ['rules', 'Type notepad', 'Never dimmed'],
  ['rules', 'Type vlc', 'Pause when frontmost'],
  ['the trigger form of "Focus hour"', 'Activate profile', 'Night'],
  ['the running-app picker', 'Rule type', 'Never dimmed'],
];

async function openSelectPlace(page, where) {
  if (where === 'the trigger form of "Focus hour"') {
    await openPage(page, 'automation');
    await page.locator('button[aria-label="Edit Focus hour"]').click();
    await drawer(page).waitFor();
  } else if (where === 'the running-app picker') {
    await openPage(page, 'rules');
    await page.locator('.dm-toolbar button.ant-btn-primary').click();
    await page.locator('.ant-modal').waitFor();
  } else {
    await openPage(page, where);
  }
  await settle(page);
}

run.test('every select says the option it shows as its value; a choice made by keyboard is said', () =>
  session(async ({ host, page, cdp }) => {
    const problems = [];
    let at = null;
    for (const [where, name, shown] of SELECTS) {
      if (where !== at) {
        if (at === 'the trigger form of "Focus hour"' || at === 'the running-app picker') await page.keyboard.press('Escape');
        await openSelectPlace(page, where);
        at = where;
      }
      const box = page.locator(`[role="combobox"][aria-label="${name}"]`);
      await box.focus();
      const node = await focusedNode(cdp);
      // the option shown: the select's own drawn text
      const drawn = (await box.evaluate((el) => el.closest('.ant-select')?.querySelector('.ant-select-content')?.textContent ?? '')).trim();
      if (node.role !== 'combobox' || node.name !== name || node.value !== shown || drawn !== shown) {
        problems.push(`${where}, "${name}": ${show(node)}, shows "${drawn}", want the value "${shown}"`);
      }
    }
    if (at === 'the running-app picker') await page.keyboard.press('Escape');

    // A choice by keyboard: ArrowDown opens the list, ArrowDown moves to "Pause dimming", Enter takes it.
    await openPage(page, 'general');
    await page.locator('[role="combobox"][aria-label="When no window is focused"]').focus();
    for (const key of ['ArrowDown', 'ArrowDown', 'Enter']) await page.keyboard.press(key);
    await waitFor(() => host.store().config.general.no_focus_strategy === 'Pause', { what: 'the choice in the store' });
    const chosen = await waitFor(async () => {
      const n = await focusedNode(cdp);
      return n.props.expanded === false ? n : null;
    }, { what: 'the list closed', timeout: 3000 });
    if (chosen.value !== 'Pause dimming') problems.push(`after choosing "Pause dimming": ${show(chosen)}`);
    if (problems.length) throw new Error(`${problems.length} selects:\n  ${problems.join('\n  ')}`);
  }),
);

// ---- segmented controls ----

const GROUPS = [
  { where: 'the Appearance page', open: (page) => openPage(page, 'appearance'), name: 'Focus mode', choices: ['Single window', 'Whole app'] },
  { where: 'the profile drawer', open: openWorkDrawer, name: 'Focus mode', choices: ['Single window', 'Whole app'] },
  { where: 'the profile drawer', open: openWorkDrawer, name: 'Suited appearance', choices: ['Neutral', 'Light', 'Dark'] },
  {
    where: 'the trigger form',
    open: async (page) => {
      await openPage(page, 'automation');
      await page.locator('button[aria-label="Edit Night auto-dim"]').click();
      await drawer(page).waitFor();
      await settle(page);
    },
    name: 'Turn dimming on / off',
    choices: ['Turn dimming on', 'Turn dimming off'],
  },
];

for (const group of GROUPS) {
  run.test(`${group.where}: the segmented control "${group.name}" is one Tab stop, its arrow keys move and check`, () =>
    session(async ({ page, cdp }) => {
      await group.open(page);
      const box = page.locator(`[role="radiogroup"][aria-label="${group.name}"]`);
      const inGroup = () => box.evaluate((g) => g.contains(document.activeElement));
      await box.locator('input[type="radio"]:checked').focus();
      // Shift+Tab leaves the group at once (no stop on the group itself), Tab comes back to its
      // checked choice, a second Tab leaves it.
      await page.keyboard.press('Shift+Tab');
      assert.equal(await inGroup(), false, `Shift+Tab from the checked choice stays in the group: ${show(await focusedNode(cdp))}`);
      await page.keyboard.press('Tab');
      const first = await focusedNode(cdp);
      assert.deepEqual([first.role, first.name, first.props.checked], ['radio', group.choices[0], 'true'], show(first));
      await page.keyboard.press('Tab');
      assert.equal(await inGroup(), false, `a second Tab stays in the group: ${show(await focusedNode(cdp))}`);
      await page.keyboard.press('Shift+Tab');
      assert.equal((await focusedNode(cdp)).name, group.choices[0]);
      // The arrow keys move to the next choice and check it, round from the last to the first.
      for (let i = 1; i <= group.choices.length; i++) {
        await page.keyboard.press('ArrowRight');
        const want = group.choices[i % group.choices.length];
        const n = await waitFor(async () => {
          const node = await focusedNode(cdp);
          return node.name === want && node.props.checked === 'true' ? node : null;
        }, { what: `"${want}" focused and checked`, timeout: 3000 });
        assert.equal(n.role, 'radio');
      }
    }),
  );
}

run.test('the Appearance page: each arrow key on "Focus mode" stores the profile once, two quick ones too', () =>
  session(async ({ host, page }) => {
    await openPage(page, 'appearance');
    await page.locator('[role="radiogroup"][aria-label="Focus mode"] input[type="radio"]:checked').focus();
    const modes = async () => (await sentInvokes(page, 'apply_config_op')).map((m) => m.args.op.update_profile?.profile.focus_mode);
    const stored = (mode) =>
      waitFor(() => workOf(host).focus_mode === mode, { what: `"${mode}" stored` }).catch(async (err) => {
        throw new Error(`${err.message}; sent ${JSON.stringify(await modes())}`);
      });
    await page.keyboard.press('ArrowRight');
    await stored('WholeApp');
    await page.keyboard.press('ArrowLeft');
    await stored('SingleWindow');
    assert.deepEqual(await modes(), ['WholeApp', 'SingleWindow'], 'one update_profile per arrow key');

    // A second arrow key before the page has the first choice back: the page's changes are
    // held on their way out meanwhile, so the checked choice is still the old one when the
    // second key comes. The second key moves from the choice made last, and both are stored.
    await page.evaluate(() => {
      const send = WebSocket.prototype.send;
      const held = [];
      window.__dmReleaseHeld = () => {
        WebSocket.prototype.send = send;
        for (const [socket, data] of held) send.call(socket, data);
      };
      WebSocket.prototype.send = function (data) {
        if (typeof data === 'string' && data.includes('"apply_config_op"')) held.push([this, data]);
        else send.call(this, data);
      };
    });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    await page.evaluate(() => window.__dmReleaseHeld());
    await waitFor(async () => (await modes()).length >= 4, { what: 'the changes of both keys sent' }).catch(async (err) => {
      throw new Error(`${err.message}; sent ${JSON.stringify(await modes())}`);
    });
    await stored('SingleWindow');
    assert.deepEqual(await modes(), ['WholeApp', 'SingleWindow', 'WholeApp', 'SingleWindow'], 'both quick arrow keys stored');
  }),
);

// ---- names and descriptions ----

run.test('"Set as current" names its profile; the copy buttons say what they copy; the help marks take the focus and show their help', () =>
  session(async ({ page, cdp }) => {
    await openPage(page, 'profiles');
    await page.locator('[data-profile-id="night"] button:has-text("Set as current")').focus();
    const set = await focusedNode(cdp);
    assert.deepEqual([set.role, set.name], ['button', 'Set as current Night']);

    await openPage(page, 'about');
    const lines = await page.locator('.dm-code-line').evaluateAll((els) => els.map((el) => el.textContent.trim()));
    assert.equal(lines.length, 8);
    for (let i = 0; i < lines.length; i++) {
      await page.locator('.dm-code-line').nth(i).focus();
      const n = await focusedNode(cdp);
      assert.deepEqual([n.role, n.name], ['button', `${lines[i]}, copy to clipboard`], `the copy button of "${lines[i]}"`);
    }

    // In the drawer, Tab from the Focus mode choice reaches the help mark of "Bright limit", and
    // from that field the one of "Suited appearance"; each is named by its help, which shows.
    await openWorkDrawer(page);
    const helps = [
      ['[role="radiogroup"][aria-label="Focus mode"] input[type="radio"]:checked', 'Single-window mode: keep the N most recent windows bright; whole-app mode: the N most recent apps. Range 1-8.'],
      ['[aria-label="Bright limit"]', 'With “Follow system light/dark” on, this profile activates automatically in that mode'],
    ];
    for (const [from, text] of helps) {
      await drawer(page).locator(from).focus();
      await page.keyboard.press('Tab');
      const mark = await focusedNode(cdp);
      assert.equal(mark.name, text, `the help mark after ${from}: ${show(mark)}`);
      await waitFor(
        () => page.evaluate((want) => [...document.querySelectorAll('.ant-tooltip:not(.ant-tooltip-hidden)')].some((el) => el.textContent === want), text),
        { what: `the help "${text}" shown while its mark has the focus`, timeout: 3000 },
      );
    }
  }),
);

run.test('Hotkeys: a row\'s switch and Record button are described by the hotkey in use; a recorded hotkey is announced', () =>
  session(async ({ host, page, cdp }) => {
    await openPage(page, 'hotkeys');
    const row = page.locator('[data-hotkey-row="Toggle"]');
    await row.locator('[role="switch"]').focus();
    const sw = await focusedNode(cdp);
    assert.equal(sw.name, 'Toggle dimming');
    assert.ok(sw.description.includes('Control+Alt+Super+H'), `the switch: ${show(sw)}`);
    await row.locator('button[data-record="Toggle"]').focus();
    const rec = await focusedNode(cdp);
    assert.ok(rec.description.includes('Control+Alt+Super+H'), `the Record button: ${show(rec)}`);

    // Record Control+Alt+J by keyboard: Enter starts, the combination is stored and announced.
    await page.keyboard.press('Enter');
    await waitFor(async () => (await focusedNode(cdp)).name === 'Press shortcut… Toggle dimming', { what: 'the recording', timeout: 3000 });
    await page.keyboard.press('Control+Alt+KeyJ');
    await waitFor(() => host.store().config.hotkeys.find((b) => b.action === 'Toggle')?.accelerator === 'Control+Alt+J', { what: 'the new hotkey in the store' });
    const said = await waitFor(
      () => page.evaluate(() => [...document.querySelectorAll('.dm-content [role="status"]')].map((el) => el.textContent).find((t) => t.includes('Control+Alt+J')) ?? null),
      { what: 'the announcement of the recorded hotkey', timeout: 3000 },
    );
    assert.equal(said, 'Toggle dimming set to Control+Alt+J');
    const after = await waitFor(async () => {
      const n = await focusedNode(cdp);
      return n.name === 'Record Toggle dimming' ? n : null;
    }, { what: 'the recording ended', timeout: 3000 });
    assert.ok(after.description.includes('Control+Alt+J'), `the Record button after recording: ${show(after)}`);
  }),
);

run.test('"New Profile" is a menu button: Enter, Space or ArrowDown open it on its first item, arrows move, Escape goes back', () =>
  session(async ({ page, cdp }) => {
    await openPage(page, 'profiles');
    const button = page.locator('.dm-toolbar button.ant-btn-primary');
    await button.focus();
    const closed = await focusedNode(cdp);
    assert.deepEqual([closed.role, closed.name, closed.props.hasPopup, closed.props.expanded], ['button', 'New Profile', 'menu', false], show(closed));
    for (const key of ['Enter', ' ', 'ArrowDown']) {
      await page.keyboard.press(key);
      const item = await waitFor(async () => {
        const n = await focusedNode(cdp);
        return n.role === 'menuitem' ? n : null;
      }, { what: `a menu item focused after ${JSON.stringify(key)}`, timeout: 3000 });
      assert.equal(item.name, 'Standard template', `${JSON.stringify(key)} opens on the first item`);
      assert.equal(await button.getAttribute('aria-expanded'), 'true');
      // (the menu moves the focus a frame after the key)
      for (const [arrow, want] of [['ArrowDown', 'Eye-care (warm tint)'], ['ArrowUp', 'Standard template']]) {
        await page.keyboard.press(arrow);
        await waitFor(async () => (await focusedNode(cdp)).name === want, { what: `${arrow} on "${want}"`, timeout: 3000 });
      }
      await page.keyboard.press('Escape');
      const back = await waitFor(async () => {
        const n = await focusedNode(cdp);
        return n.role === 'button' ? n : null;
      }, { what: `the focus back on the button (${JSON.stringify(key)})`, timeout: 3000 });
      assert.deepEqual([back.name, back.props.expanded], ['New Profile', false]);
      await waitFor(async () => (await openPopups(page)) === 0, { what: 'the menu closed', timeout: 3000 });
    }
  }),
);

// ---- slider steps ----

const SLIDERS = [
  {
    where: 'the Appearance page',
    page: 'appearance',
    handle: '.dm-content [role="slider"][aria-label="Intensity"]',
    stored: (host) => workOf(host).intensity,
    sent: (op) => op.update_profile.profile.intensity,
    from: 50,
  },
  {
    where: 'the Displays page',
    page: 'displays',
    handle: '.dm-content [role="slider"][aria-label="Intensity override"]',
    stored: (host) => host.store().config.displays.find((d) => d.display_id === DISPLAY)?.intensity_override,
    sent: (op) => op.update_display.config.intensity_override,
    from: 40,
  },
];

for (const slider of SLIDERS) {
  run.test(`${slider.where}: six arrow-key steps of the slider give one polite "Saved" status, no alert`, () =>
    session(async ({ host, page }) => {
      await openPage(page, slider.page);
      await page.locator(slider.handle).focus();
      // Six steps, each one op (sent once the one before has its answer; all inside a toast's
      // time on screen). The live intensity the engine echoes may set the slider back between
      // two steps, so the values are those the ops carry.
      const ops = () => sentInvokes(page, 'apply_config_op');
      for (let i = 1; i <= 6; i++) {
        await page.keyboard.press('ArrowRight');
        await waitFor(async () => (await ops()).length === i, { what: `the op of step ${i}` });
      }
      const last = slider.sent((await ops()).at(-1).args.op);
      assert.ok(last > slider.from, `the steps moved the value (last sent ${last})`);
      await waitFor(() => slider.stored(host) === last, { what: 'the last step stored' });
      const notices = await waitFor(async () => {
        const all = await page.evaluate(() => [...document.querySelectorAll('.ant-message-notice')].map((n) => ({ role: n.getAttribute('role'), text: n.textContent })));
        return all.length > 0 ? all : null;
      }, { what: 'the toast', timeout: 3000 });
      assert.deepEqual(notices, [{ role: 'status', text: 'Saved' }]);
    }),
  );
}

await run.run();
