// The settings window with the keyboard alone, in chromium against dunmora_testhost, as a
// screen reader hears it (the accessibility tree of the focused element, through CDP):
// - a drawer opened with the keyboard has the focus in its dialog element, read with its title;
// - Escape from every kind of control in a drawer closes it and gives the focus back to the
//   control that opened it; a pop-up the user opened there (a select's list, the time picker's
//   panel) takes the first Escape, the second closes the drawer;
// - each confirmation bubble, opened with Enter, takes the focus, is read as a dialog with its
//   question, keeps Tab inside, and gives the focus back to its button on Escape and Cancel, or
//   to a neighbour that still exists after a confirmed delete;
// - after the actions that take away or disable the control that has the focus (Set as current,
//   a move to the list's end, Save of a new profile's drawer, OK in "Import complete"), the focus
//   is on a control nearby, not on the document's body.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRun, REPO_DIR, storeFixture, waitFor, withHostAndPage, withListRows } from './harness.mjs';
import { settle } from './layout.mjs';

const run = createRun('keyboard');

function keyboardStore() {
  const store = withListRows(storeFixture());
  store.config.displays = [{ display_id: '\\\\.\\DISPLAY1', enabled: true, intensity_override: 40, mode_override: null, profile_id: null }];
  return store;
}

async function openPage(page, key) {
  await page.click(`button.dm-nav-item[data-page="${key}"]`);
  await page.locator(`button.dm-nav-item.active[data-page="${key}"]`).waitFor();
  await page.locator('.dm-page-title').waitFor();
  await settle(page);
}

/** What a screen reader is told of the focused element: its role and name, and its ancestors'. */
async function focusedSpeech(cdp) {
  const { result } = await cdp.send('Runtime.evaluate', { expression: 'document.activeElement' });
  try {
    const { node } = await cdp.send('DOM.describeNode', { objectId: result.objectId });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: true });
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    let at = nodes.find((n) => n.backendDOMNodeId === node.backendNodeId);
    const chain = [];
    for (; at; at = byId.get(at.parentId)) {
      if (!at.ignored) chain.push({ role: at.role?.value ?? '', name: String(at.name?.value ?? '') });
    }
    return chain;
  } finally {
    await cdp.send('Runtime.releaseObject', { objectId: result.objectId });
  }
}

/** The focused element in short: its tag, role, name or text (or "the body"). */
const focusedText = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the body';
    const name = el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40) ?? '';
    return `${el.tagName.toLowerCase()}${el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : ''} "${name}"`;
  });

/** Waits until `locator` has the focus; fails with where the focus is instead. */
async function expectFocusOn(page, locator, what) {
  const ok = await waitFor(() => locator.evaluate((el) => el === document.activeElement).catch(() => false), { timeout: 3000, what }).catch(() => false);
  if (!ok) throw new Error(`${what}: the focus is on ${await focusedText(page)}`);
}

async function expectFocusNotOnBody(page, what) {
  // the focus settles after the page has drawn the change
  await settle(page);
  const place = await focusedText(page);
  if (place === 'the body') throw new Error(`${what}: the focus fell to the document's body`);
  return place;
}

// ---- Drawers ---------------------------------------------------------------------------------

const openDrawer = (page) => page.locator('.ant-drawer-open .ant-drawer-content-wrapper');

/** Focuses `opener`, presses Enter and waits for the drawer it opens. */
async function openWithEnter(page, opener) {
  await opener.focus();
  await page.keyboard.press('Enter');
  await openDrawer(page).waitFor();
  await settle(page);
}

const profileOpener = (page) => page.getByRole('button', { name: 'Edit Night', exact: true });
const triggerOpener = (page) => page.locator('.dm-toolbar').getByRole('button', { name: 'New trigger' });

/** The profile drawer, opened from Night's Edit button. */
async function profileDrawer(page) {
  await openPage(page, 'profiles');
  const opener = profileOpener(page);
  await openWithEnter(page, opener);
  return opener;
}

/** The trigger drawer, opened from "New trigger", on the template card `card` (or its templates). */
async function triggerDrawer(page, card) {
  await openPage(page, 'automation');
  const opener = triggerOpener(page);
  await openWithEnter(page, opener);
  if (card) {
    await openDrawer(page).getByRole('button', { name: new RegExp(`^${card}`) }).focus();
    await page.keyboard.press('Enter');
    await openDrawer(page).getByRole('textbox', { name: 'Name', exact: true }).waitFor();
    await settle(page);
  }
  return opener;
}

/** Chooses the radio `label` of the trigger form with the keyboard (focus, Space). */
async function chooseRadio(page, label) {
  await openDrawer(page).getByRole('radio', { name: label, exact: true }).focus();
  await page.keyboard.press('Space');
  await settle(page);
}

const popupShown = (page, cls) => page.evaluate((c) => !!document.querySelector(`.${c}:not(.${c}-hidden)`), cls);

/**
 * The controls, one of each kind, and how each is reached in its drawer: `open` opens the drawer
 * and returns its opener, `focus` puts the focus on the control (and opens a pop-up where the
 * case says so), `popup` (when given) is a check that the control's own pop-up shows, which the
 * first Escape closes while the drawer stays.
 */
const ESCAPE_CASES = [
  ['the profile drawer', 'its dialog element (the focus on open)', profileDrawer, async () => {}],
  ['the profile drawer', 'the Name field', profileDrawer, (page) => openDrawer(page).getByRole('textbox', { name: 'Name', exact: true }).focus()],
  ['the profile drawer', 'the Intensity slider (its value tooltip shown)', profileDrawer, async (page) => {
    await openDrawer(page).getByRole('slider', { name: 'Intensity' }).focus();
    await waitFor(() => popupShown(page, 'ant-tooltip'), { what: 'the slider value tooltip' });
  }],
  ['the profile drawer', 'a colour swatch', profileDrawer, (page) => openDrawer(page).locator('.dm-swatch').nth(1).focus()],
  ['the profile drawer', 'the free colour picker', profileDrawer, (page) =>
    openDrawer(page).getByRole('button', { name: /^Custom color / }).focus()],
  ['the profile drawer', 'the free colour picker with its panel open', profileDrawer, async (page) => {
    await openDrawer(page).getByRole('button', { name: /^Custom color / }).focus();
    await page.keyboard.press('Enter');
    await waitFor(() => popupShown(page, 'dm-color-panel'), { what: 'the colour panel' });
    await settle(page);
  }, (page) => page.evaluate(() => [...document.querySelectorAll('.dm-color-panel')].some((el) => el.getClientRects().length > 0))],
  ['the profile drawer', 'the Animation switch', profileDrawer, (page) => openDrawer(page).getByRole('switch').first().focus()],
  ['the profile drawer', 'the Focus mode segmented control', profileDrawer, (page) =>
    openDrawer(page).getByRole('radiogroup', { name: 'Focus mode' }).getByRole('radio', { name: 'Single window' }).focus()],
  ['the profile drawer', 'the Bright limit number field', profileDrawer, (page) => openDrawer(page).getByRole('spinbutton', { name: 'Bright limit' }).focus()],
  ['the trigger drawer', 'a template card', (page) => triggerDrawer(page), (page) => openDrawer(page).locator('.dm-template-card').first().focus()],
  ['the trigger form', 'a "When" radio choice', (page) => triggerDrawer(page, 'Custom trigger'), (page) =>
    openDrawer(page).getByRole('radio', { name: 'Every N minutes', exact: true }).focus()],
  ['the trigger form', 'the "Every N minutes" slider (its value tooltip shown)', (page) => triggerDrawer(page, 'Custom trigger'), async (page) => {
    await chooseRadio(page, 'Every N minutes');
    await openDrawer(page).getByRole('slider', { name: 'Every N minutes' }).focus();
    await waitFor(() => popupShown(page, 'ant-tooltip'), { what: 'the slider value tooltip' });
  }],
  ['the trigger form', 'the on/off segmented control', (page) => triggerDrawer(page, 'Custom trigger'), (page) =>
    openDrawer(page).getByRole('radiogroup', { name: 'Turn dimming on / off' }).getByRole('radio').first().focus()],
  ['the trigger form', 'the profile select, closed', (page) => triggerDrawer(page, 'Custom trigger'), async (page) => {
    await chooseRadio(page, 'Activate profile');
    await openDrawer(page).getByRole('combobox', { name: 'Activate profile' }).focus();
  }],
  ['the trigger form', 'the profile select with its list open', (page) => triggerDrawer(page, 'Custom trigger'), async (page) => {
    await chooseRadio(page, 'Activate profile');
    const select = openDrawer(page).getByRole('combobox', { name: 'Activate profile' });
    await select.focus();
    await page.keyboard.press('ArrowDown');
    await waitFor(() => select.evaluate((el) => el.getAttribute('aria-expanded') === 'true'), { what: 'the open list' });
    await settle(page);
  }, (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-expanded') === 'true')],
  ['the trigger form', 'the time picker with its panel open', (page) => triggerDrawer(page, 'Custom trigger'), async (page) => {
    await openDrawer(page).locator('.ant-picker input').focus();
    await page.keyboard.press('Enter');
    await waitFor(() => popupShown(page, 'ant-picker-dropdown'), { what: 'the time panel' });
    await settle(page);
  }, (page) => popupShown(page, 'ant-picker-dropdown')],
  ['the rest plan', 'the "Force-rest interval" slider (its value tooltip shown)', (page) => triggerDrawer(page, 'Rest plan'), async (page) => {
    await openDrawer(page).getByRole('slider', { name: 'Force-rest interval' }).focus();
    await waitFor(() => popupShown(page, 'ant-tooltip'), { what: 'the slider value tooltip' });
  }],
];

for (const drawerName of ['the profile drawer', 'the trigger drawer and its forms']) {
  const cases = ESCAPE_CASES.filter(([d]) => (drawerName === 'the profile drawer' ? d === drawerName : d !== 'the profile drawer'));
  run.test(`${drawerName}: Escape from each kind of control closes it and the focus is back on its opener`, async () => {
    const problems = [];
    await withHostAndPage({ store: keyboardStore() }, async ({ page }) => {
      for (const [where, control, open, focus, popup] of cases) {
        const what = `${where}, ${control}`;
        const opener = await open(page);
        await focus(page);
        await settle(page);
        if (popup) {
          await page.keyboard.press('Escape');
          await settle(page);
          if (!(await openDrawer(page).isVisible())) {
            problems.push(`${what}: the first Escape closed the drawer, not the pop-up`);
            continue;
          }
          const stillOpen = await waitFor(async () => !(await popup(page)), { timeout: 2000, what: 'the pop-up closed' }).catch(() => false);
          if (!stillOpen) problems.push(`${what}: the first Escape left the pop-up open`);
        }
        await page.keyboard.press('Escape');
        const closed = await openDrawer(page).waitFor({ state: 'hidden', timeout: 2000 }).then(() => true, () => false);
        if (!closed) {
          problems.push(`${what}: Escape did not close the drawer (the focus on ${await focusedText(page)})`);
          // close it for the next case
          await page.locator('.ant-drawer-open .ant-drawer-close').click();
          await openDrawer(page).waitFor({ state: 'hidden' });
          continue;
        }
        await settle(page);
        const back = await opener.evaluate((el) => el === document.activeElement);
        if (!back) problems.push(`${what}: after Escape the focus is on ${await focusedText(page)}, not on the opener`);
      }
    });
    if (problems.length) throw new Error(`${problems.length} of ${cases.length} cases:\n  ${problems.join('\n  ')}`);
  });
}

run.test('a drawer opened with the keyboard has the focus in its dialog, read as a dialog with its title', async () => {
  const problems = [];
  await withHostAndPage({ store: keyboardStore() }, async ({ page, browser }) => {
    const cdp = await browser.context.newCDPSession(page);
    const cases = [
      ['the profile drawer', profileDrawer, 'Edit Profile'],
      ['the trigger drawer', (p) => triggerDrawer(p), 'New trigger'],
      ['the trigger drawer on a row', async (p) => {
        await openPage(p, 'automation');
        const opener = p.getByRole('button', { name: 'Edit Focus hour' });
        await openWithEnter(p, opener);
        return opener;
      }, 'Edit'],
    ];
    for (const [what, open, title] of cases) {
      await open(page);
      const inDialog = await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
      const [focused] = await focusedSpeech(cdp);
      if (!inDialog || focused?.role !== 'dialog' || focused?.name !== title) {
        problems.push(`${what}: the focus is on ${await focusedText(page)}, read as ${JSON.stringify(focused)}, not as the dialog "${title}"`);
      }
      await page.locator('.ant-drawer-open .ant-drawer-close').click();
      await openDrawer(page).waitFor({ state: 'hidden' });
    }
  });
  if (problems.length) throw new Error(problems.join('\n  '));
});

// ---- Confirmation bubbles --------------------------------------------------------------------

const openBubble = (page) => page.locator('.ant-popover:not(.ant-popover-hidden)');

/**
 * Each bubble: the page, how its button is found (and made to show), its question, and what has
 * the focus after its confirmation (the button itself when it stays).
 */
const BUBBLES = [
  {
    what: 'Delete of a trigger',
    page: 'automation',
    button: (p) => p.getByRole('button', { name: 'Delete Night auto-dim' }),
    question: 'Delete this trigger?',
    after: (p) => p.getByRole('button', { name: 'Delete Focus hour' }),
  },
  {
    what: 'Delete of the last trigger',
    page: 'automation',
    button: (p) => p.getByRole('button', { name: 'Delete Focus hour' }),
    question: 'Delete this trigger?',
    after: (p) => p.locator('.dm-toolbar').getByRole('button', { name: 'New trigger' }),
  },
  {
    what: '"Restore presets"',
    page: 'automation',
    button: (p) => p.getByRole('button', { name: 'Restore presets' }),
    question: 'Re-add the built-in triggers you deleted? Presets you edited are kept.',
  },
  {
    what: 'Delete of a profile',
    page: 'profiles',
    button: (p) => p.getByRole('button', { name: 'Delete Night' }),
    question: 'Delete this profile?',
    // the list's other row is the current profile, whose Delete is disabled: its Duplicate
    after: (p) => p.getByRole('button', { name: 'Duplicate Work' }),
  },
  {
    what: 'Delete of a rule',
    page: 'rules',
    button: (p) => p.getByRole('button', { name: 'Delete notepad' }),
    question: 'Delete this rule?',
    after: (p) => p.getByRole('button', { name: 'Delete vlc' }),
  },
  {
    what: '"Delete selected (1)"',
    page: 'rules',
    button: async (p) => {
      await p.getByRole('checkbox', { name: 'vlc' }).check();
      return p.getByRole('button', { name: 'Delete selected (1)' });
    },
    question: 'Delete the selected rules?',
    after: (p) => p.locator('.dm-toolbar').getByRole('button', { name: 'Add from running apps…' }),
  },
  {
    what: 'Hotkeys "Restore defaults"',
    page: 'hotkeys',
    button: (p) => p.getByRole('button', { name: 'Restore defaults' }),
    question: 'Restore factory hotkey bindings?',
  },
  {
    what: 'Displays "Follow global again"',
    page: 'displays',
    button: (p) => p.getByRole('button', { name: 'Follow global again' }),
    question: 'Remove all overrides for this display?',
  },
];

/** Enter on the button: the bubble shows with the focus inside it. */
async function openBubbleWithEnter(page, button, what) {
  await button.focus();
  await page.keyboard.press('Enter');
  await openBubble(page).waitFor();
  const inside = await waitFor(() => page.evaluate(() => !!document.activeElement?.closest('.ant-popover:not(.ant-popover-hidden)')), {
    timeout: 2000,
    what: 'the focus in the bubble',
  }).catch(() => false);
  if (!inside) throw new Error(`${what}: after Enter the focus is on ${await focusedText(page)}, not in the bubble`);
}

run.test('each confirmation bubble takes the focus, is read as a dialog with its question, keeps Tab, and gives the focus back', async () => {
  const problems = [];
  await withHostAndPage({ store: keyboardStore() }, async ({ page, browser }) => {
    const cdp = await browser.context.newCDPSession(page);
    for (const bubble of BUBBLES) {
      const { what } = bubble;
      try {
        await openPage(page, bubble.page);
        const button = await bubble.button(page);
        await button.waitFor();

        // Escape: closed, the focus back on the button.
        await openBubbleWithEnter(page, button, what);
        // The button says that it opens a dialog, and whether it is open.
        assert.equal(await button.getAttribute('aria-haspopup'), 'dialog', `${what}: aria-haspopup`);
        assert.equal(await button.getAttribute('aria-expanded'), 'true', `${what}: aria-expanded when open`);
        const speech = await focusedSpeech(cdp);
        const dialog = speech.find((s) => s.role === 'alertdialog' || s.role === 'dialog');
        if (dialog?.name !== bubble.question) {
          problems.push(`${what}: read as ${JSON.stringify(speech.slice(0, 3))}, not in a dialog named "${bubble.question}"`);
        }
        for (const key of ['Tab', 'Shift+Tab']) {
          for (let i = 0; i < 4; i++) {
            await page.keyboard.press(key);
            const inside = await page.evaluate(() => !!document.activeElement?.closest('.ant-popover:not(.ant-popover-hidden)'));
            if (!inside) throw new Error(`${what}: ${key} number ${i + 1} left the bubble for ${await focusedText(page)}`);
          }
        }
        await page.keyboard.press('Escape');
        await openBubble(page).waitFor({ state: 'hidden' });
        await expectFocusOn(page, button, `${what}: after Escape`);
        assert.equal(await button.getAttribute('aria-expanded'), 'false', `${what}: aria-expanded when closed`);

        // Cancel: the same.
        await openBubbleWithEnter(page, button, what);
        const cancel = openBubble(page).getByRole('button', { name: 'Cancel' });
        await cancel.focus();
        await page.keyboard.press('Enter');
        await openBubble(page).waitFor({ state: 'hidden' });
        await expectFocusOn(page, button, `${what}: after Cancel`);

        // Confirmed: the button, or the neighbour of what was deleted.
        await openBubbleWithEnter(page, button, what);
        await openBubble(page).locator('.ant-popconfirm-buttons button').last().focus();
        await page.keyboard.press('Enter');
        await openBubble(page).waitFor({ state: 'hidden' });
        await settle(page);
        await expectFocusOn(page, bubble.after ? bubble.after(page) : button, `${what}: after the confirmation`);
      } catch (err) {
        problems.push(err.message);
        await page.keyboard.press('Escape');
      }
    }
  });
  if (problems.length) throw new Error(`${problems.length} problems:\n  ${problems.join('\n  ')}`);
});

// ---- Controls that go away while they have the focus ------------------------------------------

run.test('after Set as current, a move to the list end, Save of a new profile and OK in "Import complete" the focus stays nearby', async () => {
  const dir = join(REPO_DIR, 'build', 'web', 'keyboard');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `dunmora-config-${process.pid}.json`);
  const problems = [];
  const step = async (what, fn) => {
    try {
      await fn();
    } catch (err) {
      problems.push(`${what}: ${err.message}`);
    }
  };
  // the export's save dialog, then the import's open dialog
  await withHostAndPage({ store: keyboardStore(), dialogs: [file, file] }, async ({ page }) => {
    await openPage(page, 'profiles');
    const row = (id) => page.locator(`[data-profile-id="${id}"]`);

    await step('Set as current', async () => {
      await row('night').getByRole('button', { name: 'Set as current' }).focus();
      await page.keyboard.press('Enter');
      await row('night').getByText('Current', { exact: true }).waitFor();
      await row('night').getByRole('button', { name: 'Set as current' }).waitFor({ state: 'detached' });
      await expectFocusNotOnBody(page, 'after Set as current');
    });

    // Work is first: Move down takes it to the end, Move up back to the top.
    for (const [name, nowAt] of [
      ['Move down Work', 1],
      ['Move up Work', 0],
    ]) {
      await step(name, async () => {
        const button = page.getByRole('button', { name, exact: true });
        await button.focus();
        await page.keyboard.press('Enter');
        await waitFor(() => page.evaluate((at) => document.querySelectorAll('[data-profile-id]')[at]?.getAttribute('data-profile-id') === 'work', nowAt), {
          what: `Work moved to row ${nowAt + 1}`,
        });
        await waitFor(() => button.isDisabled(), { what: `${name} disabled` });
        await expectFocusNotOnBody(page, `after ${name} to the list's end`);
      });
    }

    await step('Save of a new profile', async () => {
      const before = await page.locator('[data-profile-id]').count();
      await page.getByRole('button', { name: 'New Profile' }).click();
      await page.getByRole('menuitem', { name: 'Standard template' }).click();
      await openDrawer(page).waitFor();
      await settle(page);
      await openDrawer(page).getByRole('button', { name: 'Save' }).focus();
      await page.keyboard.press('Enter');
      await openDrawer(page).waitFor({ state: 'hidden' });
      await waitFor(async () => (await page.locator('[data-profile-id]').count()) === before + 1, { what: 'the new row' });
      await expectFocusNotOnBody(page, 'after Save in the drawer of a new profile');
    });

    await step('OK in "Import complete"', async () => {
      await page.getByRole('button', { name: /Export/ }).click();
      await page.locator('.ant-message').getByText('Config exported').waitFor();
      await page.getByRole('button', { name: /Import/ }).focus();
      await page.keyboard.press('Enter');
      const confirm = page.locator('.ant-modal-confirm', { hasText: 'Import config?' });
      await confirm.waitFor();
      await confirm.getByRole('button', { name: 'Import' }).focus();
      await page.keyboard.press('Enter');
      const done = page.locator('.ant-modal-confirm', { hasText: 'Import complete' });
      await done.waitFor();
      await settle(page);
      await done.getByRole('button', { name: 'OK' }).focus();
      await page.keyboard.press('Enter');
      await done.waitFor({ state: 'hidden' });
      await expectFocusNotOnBody(page, 'after OK in "Import complete"');
    });
  });
  if (problems.length) throw new Error(`${problems.length} problems:\n  ${problems.join('\n  ')}`);
});

await run.run();
