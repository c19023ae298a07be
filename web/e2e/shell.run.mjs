// The shell and the General, Appearance, Hotkeys, Guide and About pages in chromium against
// dunmora_testhost: a change made in the page reaches the engine and store.json; a refused one
// shows the program's error and changes nothing; a change made by another client shows up in
// the page without a reload.
import assert from 'node:assert/strict';
import {
  connectIpc,
  createRun,
  dragSlider,
  recordInvokes,
  sentInvokes,
  storeFixture,
  waitFor,
  withHostAndPage,
} from './harness.mjs';

const run = createRun('shell');
const SWITCH = '.dm-sidebar-footer [role="switch"]';
const toast = (page, text) => page.locator('.ant-message-notice', { hasText: text });
const general = (host) => host.store()?.config?.general;
const workProfile = (host) => host.store()?.config?.profiles.find((p) => p.id === 'work');

async function openPage(page, key) {
  await page.click(`button.dm-nav-item[data-page="${key}"]`);
  await page.locator(`button.dm-nav-item.active[data-page="${key}"]`).waitFor();
}

run.test('the shell shows the configured state; the active page survives a reload', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page }) => {
    await page.locator('.dm-sidebar-name').waitFor();
    await page.locator(`${SWITCH}[aria-checked="true"]`).waitFor();
    await page.locator('.dm-sidebar-toggle-label', { hasText: /^(Dimming|Paused · .*)$/ }).waitFor();
    assert.equal(await page.locator('.dm-nav-group').count(), 4);
    assert.equal(await page.locator('button.dm-nav-item').count(), 9);
    assert.equal(await page.locator('button.dm-nav-item.active').getAttribute('data-page'), 'guide');
    assert.equal(await page.locator('.dm-page-title').textContent(), 'Quick start');
    await openPage(page, 'general');
    await page.locator('.dm-page-title', { hasText: 'General' }).waitFor();
    await page.reload();
    await page.locator('button.dm-nav-item.active[data-page="general"]').waitFor();
    await page.locator('[role="switch"][aria-label="Launch at login"]').waitFor();
  });
});

run.test('the sidebar switch turns dimming off in the engine; another client turns it on again', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, browser, host }) => {
    await page.locator(`${SWITCH}[aria-checked="true"]`).click();
    await page.locator(`${SWITCH}[aria-checked="false"]`).waitFor();
    await page.locator('.dm-sidebar-toggle-label', { hasText: 'Off' }).waitFor();
    const ipc = await connectIpc(browser.context, host.url);
    assert.equal((await ipc.invoke('get_state')).enabled, false);
    await ipc.invoke('set_enabled', { enabled: true });
    await page.locator(`${SWITCH}[aria-checked="true"]`).waitFor();
    await ipc.close();
  });
});

run.test('General: a switch sends the whole general record and lands in store.json', async () => {
  await withHostAndPage({ store: storeFixture({ general: { no_focus_strategy: 'DimAll' } }) }, async ({ page, host }) => {
    await openPage(page, 'general');
    await page.locator('[role="switch"][aria-label="Launch at login"][aria-checked="false"]').click();
    await toast(page, 'Saved').waitFor();
    const g = await waitFor(() => (general(host)?.autostart === true ? general(host) : null), { what: 'autostart in store.json' });
    assert.equal(g.no_focus_strategy, 'DimAll');
    assert.equal(g.pause_on_system_view, true);
    assert.equal(g.start_minimized, false);
  });
});

run.test('General: a change made by another client shows up without a reload', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, browser, host }) => {
    await openPage(page, 'general');
    const sw = '[role="switch"][aria-label="Start minimized to tray"]';
    await page.locator(`${sw}[aria-checked="false"]`).waitFor();
    const ipc = await connectIpc(browser.context, host.url);
    const config = await ipc.invoke('get_config');
    await ipc.invoke('apply_config_op', { op: { update_general: { general: { ...config.general, start_minimized: true } } } });
    await page.locator(`${sw}[aria-checked="true"]`).waitFor();
    await ipc.close();
  });
});

run.test('Appearance: a 2 s drag sends at most 26 live intensities and one update_profile', async () => {
  await withHostAndPage(
    { store: storeFixture({ work: 50 }), beforeGoto: recordInvokes },
    async ({ page, browser, host }) => {
      await openPage(page, 'appearance');
      await page.locator('[data-testid="intensity-value"]', { hasText: '50%' }).waitFor();
      const rail = await page.locator('.ant-slider').boundingBox();
      const moves = await dragSlider(page, page.locator('.ant-slider-handle'), rail, { ms: 2000 });
      await toast(page, 'Saved').waitFor();
      const shown = Number((await page.locator('[data-testid="intensity-value"]').textContent()).replace('%', ''));
      const live = await sentInvokes(page, 'set_intensity');
      const updates = await sentInvokes(page, 'apply_config_op');
      const liveDuringDrag = live.length - 1;
      console.log(`       drag: ${moves} movements, ${liveDuringDrag} live set_intensity, ${updates.length} update_profile`);
      assert.ok(liveDuringDrag <= 26, `${liveDuringDrag} live set_intensity calls`);
      assert.ok(liveDuringDrag >= 5, `only ${liveDuringDrag} live set_intensity calls`);
      assert.equal(updates.length, 1);
      assert.ok(updates[0].args.op.update_profile);
      assert.equal(live.at(-1).args.intensity, shown);
      await waitFor(() => workProfile(host)?.intensity === shown, { what: `intensity ${shown} in store.json` });
      const ipc = await connectIpc(browser.context, host.url);
      assert.equal((await ipc.invoke('get_state')).intensity, shown);
      // the slider follows the engine, not the stored profile
      await ipc.invoke('set_intensity', { intensity: 33 });
      await page.locator('[data-testid="intensity-value"]', { hasText: '33%' }).waitFor();
      await ipc.close();
    },
  );
});

run.test('Appearance: focus mode and bright limit store the whole profile', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page, host }) => {
    await openPage(page, 'appearance');
    await page.locator('.ant-segmented-item', { hasText: 'Whole app' }).click();
    await waitFor(() => workProfile(host)?.focus_mode === 'WholeApp', { what: 'WholeApp in store.json' });
    const input = page.locator('input[aria-label="Bright limit"]');
    await input.fill('12');
    await input.blur();
    await waitFor(() => workProfile(host)?.focus_limit === 8, { what: 'focus_limit 8 in store.json' });
    assert.equal(workProfile(host).name, 'Work');
    assert.equal(workProfile(host).focus_mode, 'WholeApp');
  });
});

run.test('Appearance: a drag in the free colour picker stores the colour once', async () => {
  await withHostAndPage({ store: storeFixture(), beforeGoto: recordInvokes }, async ({ page, host }) => {
    await openPage(page, 'appearance');
    await page.click('.dm-swatch-picker .ant-color-picker-trigger');
    const panel = page.locator('.ant-color-picker-saturation');
    await panel.waitFor();
    const b = await panel.boundingBox();
    await page.mouse.move(b.x + 10, b.y + 10);
    await page.mouse.down();
    for (let i = 1; i <= 30; i++) await page.mouse.move(b.x + 10 + i * 4, b.y + 10 + i * 3);
    await page.mouse.up();
    await toast(page, 'Saved').waitFor();
    const color = await waitFor(() => {
      const c = workProfile(host)?.color;
      return c && c.join() !== '0,0,0' ? c : null;
    }, { what: 'the picked colour in store.json' });
    assert.equal((await sentInvokes(page, 'apply_config_op')).length, 1);
    assert.deepEqual((await sentInvokes(page, 'apply_config_op'))[0].args.op.update_profile.profile.color, color);
  });
});

const SEEDED_HOTKEYS = [
  { action: 'Toggle', accelerator: 'Control+Alt+D', enabled: true },
  { action: 'IntensityUp', accelerator: 'Control+Alt+Up', enabled: true },
];

run.test('Hotkeys: a recorded combination is stored; a conflict is refused and changes nothing', async () => {
  await withHostAndPage({ store: storeFixture({ hotkeys: SEEDED_HOTKEYS }) }, async ({ page, host }) => {
    await openPage(page, 'hotkeys');
    const row = (a) => page.locator(`[data-hotkey-row="${a}"]`);
    await row('IntensityDown').locator('.dm-kbd', { hasText: 'Not set' }).waitFor();
    await page.click('button[data-record="IntensityDown"]');
    await page.locator('button[data-record="IntensityDown"]', { hasText: 'Press shortcut…' }).waitFor();
    await page.keyboard.press('Control+Alt+KeyH');
    await row('IntensityDown').locator('.dm-kbd', { hasText: 'Control+Alt+H' }).waitFor();
    const stored = () => host.store()?.config?.hotkeys ?? [];
    await waitFor(() => stored().some((b) => b.action === 'IntensityDown' && b.accelerator === 'Control+Alt+H'), {
      what: 'the binding in store.json',
    });
    // a conflict: the program's refusal in a toast, the recording goes on, nothing stored
    const before = JSON.stringify(stored());
    await page.click('button[data-record="IntensityUp"]');
    await page.keyboard.press('Control+Alt+KeyD');
    await page.locator('.ant-message-notice', { hasText: /conflict/i }).waitFor();
    await page.locator('button[data-record="IntensityUp"]', { hasText: 'Press shortcut…' }).waitFor();
    await row('IntensityUp').locator('.dm-kbd', { hasText: 'Control+Alt+Up' }).waitFor();
    assert.equal(JSON.stringify(stored()), before);
  });
});

run.test('Hotkeys: a bare key is refused in the page and never sent', async () => {
  await withHostAndPage({ store: storeFixture({ hotkeys: SEEDED_HOTKEYS }), beforeGoto: recordInvokes }, async ({ page, host }) => {
    await openPage(page, 'hotkeys');
    await page.click('button[data-record="Toggle"]');
    await page.keyboard.press('KeyA');
    await page.locator('.ant-message-notice', { hasText: 'Ctrl, Alt or Win' }).waitFor();
    await page.keyboard.press('Shift+KeyB');
    await page.keyboard.press('Escape');
    await page.locator('button[data-record="Toggle"]', { hasText: 'Record' }).waitFor();
    assert.equal((await sentInvokes(page, 'apply_config_op')).length, 0);
    assert.equal(host.store().config.hotkeys.find((b) => b.action === 'Toggle').accelerator, 'Control+Alt+D');
  });
});

run.test('Hotkeys: the reveal row follows the General page modifier', async () => {
  await withHostAndPage({ store: storeFixture({ general: { reveal_modifier: 'On' } }) }, async ({ page, browser, host }) => {
    await openPage(page, 'hotkeys');
    await page.locator('[data-hotkey-row="TempReveal"]', { hasText: 'Managed by the General page modifier: Ctrl+Alt' }).waitFor();
    assert.equal(await page.locator('button[data-record="TempReveal"]').count(), 0);
    const ipc = await connectIpc(browser.context, host.url);
    const config = await ipc.invoke('get_config');
    await ipc.invoke('apply_config_op', { op: { update_general: { general: { ...config.general, reveal_modifier: 'Custom' } } } });
    await page.locator('button[data-record="TempReveal"]').waitFor();
    await ipc.close();
  });
});

run.test('Guide: three numbered steps; Open leads to Appearance', async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page }) => {
    // The Guide page's chunk loads on first visit: wait for its third step before reading.
    await page.locator('.dm-row-label', { hasText: '3. ' }).first().waitFor();
    const labels = await page.locator('.dm-row-label').evaluateAll((els) => els.map((e) => e.firstChild?.textContent));
    assert.deepEqual(labels, ['1. Turn on dimming', '2. Tune intensity & focus mode', '3. Set up global hotkeys']);
    await page.click('button[data-goto="appearance"]');
    await page.locator('button.dm-nav-item.active[data-page="appearance"]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('dm:active-page')), 'appearance');
  });
});

run.test('About: a copy puts exactly the line on the clipboard', async () => {
  await withHostAndPage({ store: storeFixture(), permissions: ['clipboard-read', 'clipboard-write'] }, async ({ page }) => {
    await openPage(page, 'about');
    await page.locator('button.dm-code-line', { hasText: 'dunmora dim 60' }).click();
    await toast(page, 'Copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'dunmora dim 60');
    assert.equal(await page.locator('.dm-mono', { hasText: '1.0.1' }).count(), 1);
  });
});

run.test("a page whose code fails to load shows its failure with a retry; the shell stays; the retry loads it", async () => {
  await withHostAndPage({ store: storeFixture() }, async ({ page }) => {
    const aboutChunk = (url) => /\/assets\/AboutPage-[^/]*\.js$/.test(url.pathname);
    await page.route(aboutChunk, (route) => route.abort());
    await openPage(page, 'about');
    const failed = page.locator('.dm-content-inner [data-testid="page-failed"]');
    await failed.waitFor();
    assert.match(await failed.textContent(), /This page could not be shown/);
    // the shell works: its switch, another page
    await page.locator(`${SWITCH}[aria-checked="true"]`).waitFor();
    await openPage(page, 'general');
    await page.locator('[role="switch"][aria-label="Launch at login"]').waitFor();
    await openPage(page, 'about');
    await failed.waitFor();
    await page.unroute(aboutChunk);
    await failed.getByRole('button', { name: 'Try again' }).click();
    await page.locator('.dm-page-title', { hasText: 'About' }).waitFor();
    assert.equal(await failed.count(), 0);
  });
});

run.test('the stored language and theme apply at start', async () => {
  await withHostAndPage({ store: storeFixture({ general: { language: 'zh-CN' }, uiTheme: 'dark' }) }, async ({ page }) => {
    await page.locator('button.dm-nav-item[data-page="general"]', { hasText: '通用' }).waitFor();
    // the light theme's page background is rgb(245, 245, 247); the dark one is not
    await waitFor(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor !== 'rgb(245, 245, 247)'), {
      what: 'the dark theme on the body',
    });
  });
});

await run.run();
