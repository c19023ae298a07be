// The Automation, Profiles, Displays and Rules pages in chromium against dunmora_testhost: a
// change made in the page reaches store.json; a refused one shows the program's text and
// changes nothing; a change made by another client shows up without a reload; export and then
// import through the scripted file dialogs gives back the same configuration; screenshots of
// each page in two languages and two themes, with an empty and with a long list.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_DIR, connectIpc, createRun, storeFixture, waitFor, withHostAndPage } from './harness.mjs';
import { checkLayout, settle } from './layout.mjs';

const run = createRun('pages');
const SHOTS = join(REPO_DIR, 'build', 'web', 'screenshots', 'pages');
const toast = (page, text) => page.locator('.ant-message-notice', { hasText: text });
const config = (host) => host.store()?.config;
const popconfirmOk = (page, name) => page.locator('.ant-popover:not(.ant-popover-hidden) .ant-popconfirm-buttons button', { hasText: name });

async function openPage(page, key) {
  await page.click(`button.dm-nav-item[data-page="${key}"]`);
  await page.locator(`button.dm-nav-item.active[data-page="${key}"]`).waitFor();
}

const profile = (id, name, intensity = 40) => ({
  id,
  name,
  intensity,
  color: [0, 0, 0],
  animation: { enabled: false, duration_ms: 0 },
  focus_mode: 'SingleWindow',
  focus_limit: 1,
  appearance: null,
});

/** The fixture store with some configuration members replaced. */
function storeWith(members, options = {}) {
  const store = storeFixture(options);
  Object.assign(store.config, members);
  return store;
}

// ---- Rules ---------------------------------------------------------------------------------

const rule = (id, process_name, rule_type = 'DimExempt') => ({ id, process_name, rule_type, enabled: true });

run.test('Rules: typed name, type change, switch, delete; store.json follows', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, host }) => {
    await openPage(page, 'rules');
    await page.getByRole('button', { name: /Add from running apps/ }).first().click();
    const input = page.getByPlaceholder('e.g. notepad');
    await input.fill('   ');
    await input.press('Enter');
    await toast(page, 'Process name is required').waitFor();
    await input.fill('  Teams  ');
    await input.press('Enter');
    await toast(page, 'Added').waitFor();
    const stored = await waitFor(() => config(host)?.rules.find((r) => r.process_name === 'Teams'), { what: 'the rule in store.json' });
    assert.equal(stored.rule_type, 'DimExempt');
    await page.locator('.ant-modal-close').click();
    const row = page.locator(`[data-rule-id="${stored.id}"]`);
    await row.getByRole('switch').click();
    await waitFor(() => config(host).rules.find((r) => r.id === stored.id)?.enabled === false, { what: 'the rule switched off' });
    await row.locator('.ant-select').click();
    await page.locator('.ant-select-item-option', { hasText: 'Pause when frontmost' }).click();
    await toast(page, 'Saved').waitFor();
    await waitFor(() => config(host).rules.find((r) => r.id === stored.id)?.rule_type === 'PauseWhenFrontmost', { what: 'the new type' });
    await row.getByRole('button', { name: 'Delete Teams' }).click();
    await popconfirmOk(page, 'Delete').click();
    await toast(page, 'Deleted').waitFor();
    await waitFor(() => config(host).rules.length === 0, { what: 'no rules in store.json' });
  });
});

run.test('Rules: batch delete takes every selected rule, also those the search hides', async () => {
  const rules = [rule('rule-1', 'Code'), rule('rule-2', 'chrome'), rule('rule-3', 'obs64'), rule('rule-4', 'vlc')];
  await withHostAndPage({ store: storeWith({ rules }) }, async ({ page, host }) => {
    await openPage(page, 'rules');
    for (const id of ['rule-1', 'rule-2', 'rule-3']) await page.locator(`[data-rule-id="${id}"] .ant-checkbox-input`).check();
    await page.getByPlaceholder('Search rules').fill('code');
    await waitFor(async () => (await page.locator('[data-rule-id]').count()) === 1, { what: 'one rule shown' });
    await page.getByRole('button', { name: 'Delete selected (3)' }).click();
    await popconfirmOk(page, 'Delete').click();
    await toast(page, 'Deleted 3 rules').waitFor();
    await waitFor(() => config(host).rules.map((r) => r.id).join() === 'rule-4', { what: 'the three selected rules gone, rule-4 kept' });
    await page.getByPlaceholder('Search rules').fill('');
    await page.locator('[data-rule-id="rule-4"]').waitFor();
    assert.equal(await page.getByRole('button', { name: /Delete selected/ }).count(), 0, 'the selection is cleared');
  });
});

run.test('Rules: a rule added by another client shows up; the picker lists the running apps with icons', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, host, browser }) => {
    await openPage(page, 'rules');
    await page.locator('[data-testid="rules-empty"]').waitFor();
    const ipc = await connectIpc(browser.context, host.url);
    await ipc.invoke('apply_config_op', { op: { create_rule: { process_name: 'vlc', rule_type: 'DimExempt' } } });
    await page.locator('.dm-rule-name', { hasText: 'vlc' }).waitFor();
    const apps = (await ipc.invoke('list_running_apps')).map((a) => a.name);
    assert.ok(apps.length > 0, 'the stand-in lists running apps');
    await page.getByRole('button', { name: /Add from running apps/ }).first().click();
    const list = page.locator('[data-testid="picker-list"]');
    for (const name of apps) await list.locator('.dm-picker-app', { hasText: name }).first().waitFor();
    await waitFor(async () => (await list.locator('img').count()) > 0, { what: 'an app icon in the picker' });
    await page.getByRole('button', { name: `Add rule ${apps[0]}` }).click();
    await toast(page, 'Added').waitFor();
    await waitFor(() => config(host).rules.some((r) => r.process_name === apps[0]), { what: 'the picked app in store.json' });
    await ipc.close();
  });
});

// ---- Long names ----------------------------------------------------------------------------

/**
 * The one-line names on screen (`selector` finds them): whether each is cut with an ellipsis,
 * and whether it ends before its row's controls begin.
 */
function nameBoxes(page, selector) {
  return page.evaluate((sel) =>
    [...document.querySelectorAll(sel)].map((el) => {
      const row = el.closest('.dm-row');
      const name = el.getBoundingClientRect();
      const controls = row.querySelector('.dm-row-control').getBoundingClientRect();
      const label = row.querySelector('.dm-row-label').getBoundingClientRect();
      return {
        text: el.textContent,
        cut: el.scrollWidth > el.clientWidth + 1,
        ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' && getComputedStyle(el).whiteSpace === 'nowrap',
        beforeControls: name.right <= controls.left + 1 && name.right <= label.right + 1,
      };
    }),
  selector);
}

/** Hovers over the name and waits for the tooltip that holds it whole. */
async function tooltipOf(page, nameLocator, text) {
  await nameLocator.hover();
  await page.locator('.ant-tooltip:not(.ant-tooltip-hidden) .ant-tooltip-container', { hasText: text }).waitFor();
  const shown = await page.locator('.ant-tooltip:not(.ant-tooltip-hidden) .ant-tooltip-container').last().textContent();
  // away again, so that the next tooltip is the only one
  await page.locator('.dm-page-title').hover();
  await page.locator('.ant-tooltip:not(.ant-tooltip-hidden)').waitFor({ state: 'detached' });
  return shown;
}

run.test('Exceptions and Profiles at 680x580: long names end in an ellipsis before the controls, the whole name as tooltip', async () => {
  const LONG_RULE = 'ContosoEnterpriseCollaborationSuiteHelperService64';
  const LONG_PROFILE = 'Presentationmodeforconferenceroomsabc';
  const rules = [rule('rule-1', LONG_RULE), rule('rule-2', 'vlc')];
  const profiles = [profile('work', LONG_PROFILE), profile('night', `Night${'x'.repeat(35)}`), profile('read', 'Read')];
  await withHostAndPage({ store: storeWith({ rules, profiles, active_profile_id: 'work' }), viewport: { width: 680, height: 580 } }, async ({ page }) => {
    await openPage(page, 'rules');
    await page.locator('[data-rule-id="rule-1"]').waitFor();
    await settle(page);
    const ruleNames = await nameBoxes(page, '.dm-rule-name .dm-ellipsis');
    assert.deepEqual(ruleNames, [
      { text: LONG_RULE, cut: true, ellipsis: true, beforeControls: true },
      { text: 'vlc', cut: false, ellipsis: true, beforeControls: true },
    ]);
    assert.equal(await tooltipOf(page, page.locator('[data-rule-id="rule-1"] .dm-ellipsis'), LONG_RULE), LONG_RULE);
    await checkLayout(page, 'the Exceptions page with a long name', { sizes: [{ width: 680, height: 580 }] });

    await openPage(page, 'profiles');
    await page.locator('[data-profile-id="read"]').waitFor();
    await settle(page);
    const profileNames = await nameBoxes(page, '[data-profile-id] .dm-ellipsis');
    assert.deepEqual(profileNames, [
      { text: LONG_PROFILE, cut: true, ellipsis: true, beforeControls: true },
      { text: `Night${'x'.repeat(35)}`, cut: true, ellipsis: true, beforeControls: true },
      { text: 'Read', cut: false, ellipsis: true, beforeControls: true },
    ]);
    // the current profile's tag stays whole beside its cut name
    const tag = await page.evaluate(() => {
      const row = document.querySelector('[data-profile-id="work"]');
      const t = row.querySelector('.ant-tag').getBoundingClientRect();
      const n = row.querySelector('.dm-ellipsis').getBoundingClientRect();
      const c = row.querySelector('.dm-row-control').getBoundingClientRect();
      return { afterName: t.left >= n.right - 1, beforeControls: t.right <= c.left + 1, whole: row.querySelector('.ant-tag').scrollWidth <= row.querySelector('.ant-tag').clientWidth + 1 };
    });
    assert.deepEqual(tag, { afterName: true, beforeControls: true, whole: true });
    assert.equal(await tooltipOf(page, page.locator('[data-profile-id="work"] .dm-ellipsis'), LONG_PROFILE), LONG_PROFILE);
    await checkLayout(page, 'the Profiles page with long names', { sizes: [{ width: 680, height: 580 }] });
  });
});

// ---- Profiles ------------------------------------------------------------------------------

run.test('Profiles: create from a template, edit in the drawer, reorder, set current, delete', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, host }) => {
    await openPage(page, 'profiles');
    await page.getByRole('button', { name: /New Profile/ }).click();
    await page.locator('.ant-dropdown-menu-item', { hasText: 'Eye-care (warm tint)' }).click();
    await toast(page, 'Added').waitFor();
    const drawer = page.locator('.ant-drawer-open');
    await drawer.locator('.ant-drawer-title', { hasText: 'Edit Profile' }).waitFor();
    const name = drawer.getByRole('textbox');
    assert.equal(await name.inputValue(), 'Eye-care (warm tint)');
    await name.fill('   ');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.locator('.ant-form-item-explain-error', { hasText: 'Name is required' }).waitFor();
    await name.fill('Reading');
    await drawer.getByRole('spinbutton').fill('');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'Saved').waitFor();
    const stored = await waitFor(() => config(host).profiles.find((p) => p.name === 'Reading'), { what: 'the edited profile' });
    assert.equal(stored.focus_limit, 1);
    assert.deepEqual(config(host).profiles.map((p) => p.id).slice(0, 2), ['work', 'night']);
    await page.getByRole('button', { name: 'Move up Reading' }).click();
    await waitFor(() => config(host).profiles.map((p) => p.name).join() === 'Work,Reading,Night', { what: 'Reading moved up' });
    await page.locator(`[data-profile-id="${stored.id}"]`).getByRole('button', { name: 'Set as current' }).click();
    await toast(page, 'Profile activated').waitFor();
    await page.locator(`[data-profile-id="${stored.id}"] .ant-tag`, { hasText: 'Current' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Delete Reading' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Delete Night' }).click();
    await popconfirmOk(page, 'Delete').click();
    await toast(page, 'Deleted').waitFor();
    await waitFor(() => config(host).profiles.length === 2, { what: 'Night deleted' });
  });
});

run.test('Profiles: the store refuses deleting the last profile; another client renames one', async () => {
  const store = storeWith({ profiles: [profile('work', 'Work', 50)], active_profile_id: 'work' });
  await withHostAndPage({ store }, async ({ page, host, browser }) => {
    await openPage(page, 'profiles');
    const ipc = await connectIpc(browser.context, host.url);
    const refusal = (id) => ipc.invoke('apply_config_op', { op: { delete_profile: { id } } }).then(() => null, (e) => e.message);
    // The only profile is the active one, which is checked first.
    assert.equal(await refusal('work'), 'cannot delete the active profile; activate another profile first');
    assert.equal(await refusal('gone'), 'cannot delete the last profile');
    await ipc.invoke('apply_config_op', { op: { update_profile: { profile: { ...profile('work', 'Office', 50) } } } });
    await page.locator('[data-profile-id="work"]', { hasText: 'Office' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Move up Office' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Move down Office' }).isDisabled(), true);
    await ipc.close();
  });
});

run.test('Profiles: export then import through the file dialogs gives back the same configuration', async () => {
  const dir = join(REPO_DIR, 'build', 'web', 'export-import');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `dunmora-config-${process.pid}.json`);
  const rules = [rule('rule-1', 'Code'), rule('rule-2', 'obs64', 'PauseWhenFrontmost')];
  const store = storeWith({ rules, profiles: [profile('work', 'Work', 50), profile('night', 'Night', 80), profile('read', 'Read', 30)] });
  // export (save dialog), then a cancelled open dialog, then the open dialog for the import
  await withHostAndPage({ store, dialogs: [file, null, file] }, async ({ page, host, browser }) => {
    await openPage(page, 'profiles');
    await page.getByRole('button', { name: /Export/ }).click();
    await toast(page, 'Config exported').waitFor();
    const before = JSON.parse(JSON.stringify(config(host)));
    await page.getByRole('button', { name: /Import/ }).click();
    await waitFor(() => host.records().filter((r) => JSON.stringify(r).includes('dialog')).length >= 2, { what: 'the cancelled open dialog' });
    assert.equal(await page.locator('.ant-modal-confirm').count(), 0);
    // change the configuration from outside, then import the export back
    const ipc = await connectIpc(browser.context, host.url);
    await ipc.invoke('apply_config_op', { op: { delete_rules: { ids: ['rule-1'] } } });
    await ipc.invoke('apply_config_op', { op: { delete_profile: { id: 'read' } } });
    await page.locator('[data-profile-id="read"]').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /Import/ }).click();
    const confirm = page.locator('.ant-modal-confirm', { hasText: 'Import config?' });
    await confirm.waitFor();
    assert.match(await confirm.textContent(), /general settings/);
    assert.match(await confirm.textContent(), /automation triggers/);
    await confirm.getByRole('button', { name: 'Import' }).click();
    await page.locator('.ant-modal-confirm', { hasText: 'Import complete' }).waitFor();
    assert.match(await page.locator('.ant-modal-confirm', { hasText: 'Import complete' }).textContent(), /Imported 3 profiles, 2 rules/);
    await page.locator('[data-profile-id="read"]').waitFor();
    const after = await waitFor(() => {
      const c = config(host);
      return c && c.rules.length === 2 && c.profiles.length === 3 ? c : null;
    }, { what: 'the imported configuration in store.json' });
    assert.deepEqual(after, before);
    await ipc.close();
  });
});

// ---- Automation ----------------------------------------------------------------------------

run.test('Automation: custom trigger, rest plan, refusal, delete, restore presets', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, host }) => {
    await openPage(page, 'automation');
    await page.locator('.dm-template-card', { hasText: 'Custom trigger' }).first().click();
    const drawer = page.locator('.ant-drawer-open');
    await drawer.getByPlaceholder('Name').fill('Late');
    await drawer.getByRole('radio', { name: 'Every N minutes' }).check();
    await drawer.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'Saved').waitFor();
    const late = await waitFor(() => config(host).triggers.find((t) => t.name === 'Late'), { what: 'the new trigger' });
    assert.deepEqual(late.trigger, { Interval: { every_min: 20 } });
    assert.deepEqual(late.action, { SetEnabled: { enabled: true } });
    await page.locator(`[data-trigger-id="${late.id}"]`, { hasText: 'Every 20 min → turn dimming on' }).waitFor();

    await page.getByRole('button', { name: /New trigger/ }).click();
    await drawer.locator('.dm-template-card', { hasText: 'Rest plan' }).click();
    await drawer.getByRole('button', { name: 'Create' }).click();
    await toast(page, 'Rest plan created: 2 triggers added').waitFor();
    await waitFor(() => ['Rest plan · Remind', 'Rest plan · Force rest'].every((n) => config(host).triggers.some((t) => t.name === n)), { what: 'both rest-plan triggers' });

    await page.getByRole('button', { name: /Restore presets/ }).click();
    await popconfirmOk(page, 'Confirm').click();
    await toast(page, 'Presets restored').waitFor();
    await page.getByRole('button', { name: /Restore presets/ }).click();
    await popconfirmOk(page, 'Confirm').click();
    await toast(page, 'All presets are already in place').waitFor();
    assert.equal(await page.locator('.ant-message-notice-error').count(), 0);

    await page.locator(`[data-trigger-id="${late.id}"]`).getByRole('button', { name: /^Delete/ }).click();
    await popconfirmOk(page, 'Delete').click();
    await toast(page, 'Deleted').waitFor();
    await waitFor(() => !config(host).triggers.some((t) => t.id === late.id), { what: 'the trigger deleted' });
  });
});

run.test('Automation: an out-of-range interval from another client is refused with its text and changes nothing', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, host, browser }) => {
    await openPage(page, 'automation');
    const ipc = await connectIpc(browser.context, host.url);
    const trigger = { id: '', name: 'Odd', enabled: true, trigger: { Interval: { every_min: 5000 } }, action: 'RemindBreak' };
    const err = await ipc.invoke('apply_config_op', { op: { create_trigger: { trigger } } }).then(() => null, (e) => e.message);
    assert.equal(err, 'invalid interval: 5000', 'the store refuses the interval with its text');
    await ipc.invoke('apply_config_op', { op: { create_trigger: { trigger: { ...trigger, trigger: { Interval: { every_min: 45 } } } } } });
    await page.locator('.dm-row', { hasText: 'Every 45 min → Remind to rest' }).waitFor();
    assert.equal(config(host).triggers.filter((t) => t.name === 'Odd').length, 1);
    await ipc.close();
  });
});

// ---- Displays ------------------------------------------------------------------------------

run.test('Displays: a card per display; an override is stored whole; reset removes it', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, host }) => {
    await openPage(page, 'displays');
    const card = page.locator('[data-display-id]').first();
    await card.waitFor();
    const id = await card.getAttribute('data-display-id');
    assert.match(await card.locator('[data-testid="resolution"]').textContent(), /^\d+ × \d+$/);
    await card.getByRole('switch', { name: 'Intensity override' }).click();
    await toast(page, 'Saved').waitFor();
    const stored = await waitFor(() => config(host).displays.find((d) => d.display_id === id), { what: 'the display record' });
    assert.deepEqual(stored, { display_id: id, enabled: true, intensity_override: 50, mode_override: null, profile_id: null });
    await card.getByRole('switch', { name: 'Dim this display' }).click();
    await waitFor(() => config(host).displays.find((d) => d.display_id === id)?.enabled === false, { what: 'dimming off for the display' });
    // The page learns of the change after store.json has it: its two selects follow.
    await waitFor(async () => (await card.locator('.ant-select-disabled').count()) === 2, { what: 'the two selects disabled' });
    await card.getByRole('button', { name: 'Follow global again' }).click();
    await popconfirmOk(page, 'Done').click();
    await toast(page, 'Reset to defaults').waitFor();
    await waitFor(() => !config(host).displays.some((d) => d.display_id === id), { what: 'the record removed' });
    await card.getByRole('button', { name: 'Manage profiles' }).click();
    await page.locator('button.dm-nav-item.active[data-page="profiles"]').waitFor();
  });
});

// ---- Screenshots ---------------------------------------------------------------------------

function longStore(uiTheme, language) {
  const profiles = Array.from({ length: 12 }, (_, i) => profile(i === 0 ? 'work' : `profile-${i}`, i === 0 ? 'Work' : `Profile ${i + 1}`, 20 + i * 5));
  const rules = Array.from({ length: 40 }, (_, i) => rule(`rule-${i + 1}`, `app${String(i + 1).padStart(2, '0')}`, i % 3 ? 'DimExempt' : 'PauseWhenFrontmost'));
  const triggers = Array.from({ length: 8 }, (_, i) => ({
    id: `trigger-${i + 1}`,
    name: `Trigger ${i + 1}`,
    enabled: i % 2 === 0,
    trigger: i % 2 ? { Interval: { every_min: 15 * (i + 1) } } : { TimeOfDay: { time: `${String(6 + i).padStart(2, '0')}:30` } },
    action: i % 2 ? 'RemindBreak' : { SetIntensity: { intensity: 30 + i * 5 } },
  }));
  return storeWith({ profiles, rules, triggers, active_profile_id: 'work' }, { uiTheme, general: { language } });
}

for (const language of ['en', 'zh-CN']) {
  for (const theme of ['apple', 'dark']) {
    for (const size of ['empty', 'long']) {
      run.test(`screenshots: ${language} ${theme} ${size}`, async () => {
        mkdirSync(SHOTS, { recursive: true });
        const store = size === 'long' ? longStore(theme, language) : storeFixture({ uiTheme: theme, general: { language } });
        await withHostAndPage({ store, locale: language === 'en' ? 'en-US' : 'zh-CN' }, async ({ page }) => {
          for (const key of ['automation', 'profiles', 'displays', 'rules']) {
            await openPage(page, key);
            await page.locator('.dm-page-title').waitFor();
            if (key === 'rules') await page.locator('[data-builtin]').first().waitFor();
            await page.screenshot({ path: join(SHOTS, `${key}-${language}-${theme}-${size}.png`) });
          }
        });
      });
    }
  }
}

await run.run();
