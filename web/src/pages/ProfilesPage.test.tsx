import { afterEach, describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import ProfilesPage from './ProfilesPage';
import { baseConfig, click, confirmBubble, expectText, mountPage, profile, type OpApplier } from './pageTestKit';
import { i18n } from '../i18n';
import type { AppConfig, Profile } from '../state/types';

let created = 0;
const applyProfiles: OpApplier = (op, config) => {
  if ('create_profile' in op) {
    const { name } = op.create_profile as { name: string | null };
    const p = profile(`profile-${++created}`, name ?? 'New profile');
    return { ...config, profiles: [...config.profiles, p] };
  }
  if ('update_profile' in op) {
    const p = (op.update_profile as { profile: Profile }).profile;
    return { ...config, profiles: config.profiles.map((x) => (x.id === p.id ? p : x)) };
  }
  if ('delete_profile' in op) {
    const id = (op.delete_profile as { id: string }).id;
    return { ...config, profiles: config.profiles.filter((x) => x.id !== id) };
  }
  if ('duplicate_profile' in op || 'move_profile' in op) return config;
  throw `unexpected op ${Object.keys(op)[0]}`;
};

const THREE = baseConfig({ profiles: [profile('p1', 'Standard'), profile('p2', 'Night', { intensity: 70 }), profile('p3', 'Read')] });

function mount(config: AppConfig = THREE, handlers: Record<string, unknown> = {}) {
  return mountPage(ProfilesPage, {
    config,
    apply: (op, c) => {
      const next = applyProfiles(op, c);
      return next;
    },
    handlers,
  });
}

const row = (id: string) => document.querySelector(`[data-profile-id="${id}"]`) as HTMLElement;
const drawer = () => document.querySelector('.ant-drawer-open .ant-drawer-content-wrapper') as HTMLElement | null;
const modalText = () => [...document.querySelectorAll('.ant-modal-confirm')].map((m) => m.textContent).join('\n');

afterEach(() => void i18n.changeLanguage('en'));

describe('ProfilesPage list', () => {
  it('rows in stored order; the ends disable their moves; the current profile cannot be deleted', async () => {
    const h = await mount();
    await waitFor(() => expect(row('p3')).not.toBeNull());
    expect([...document.querySelectorAll('[data-profile-id]')].map((e) => e.getAttribute('data-profile-id'))).toEqual(['p1', 'p2', 'p3']);
    const btn = (id: string, name: string) => within(row(id)).getByRole('button', { name }) as HTMLButtonElement;
    expect(btn('p1', 'Move up Standard').disabled).toBe(true);
    expect(btn('p1', 'Move down Standard').disabled).toBe(false);
    expect(btn('p3', 'Move down Read').disabled).toBe(true);
    expect(btn('p1', 'Delete Standard').disabled).toBe(true);
    expect(row('p1').textContent).toContain('Current');
    expect(within(row('p1')).queryByRole('button', { name: /^Set as current/ })).toBeNull();
    expect(row('p2').textContent).toContain('Intensity 70%');
    await click(btn('p2', 'Move up Night'));
    await waitFor(() => expect(h.ops()).toEqual([{ move_profile: { id: 'p2', direction: -1 } }]));
    await click(btn('p2', 'Delete Night'));
    await confirmBubble('Delete');
    await waitFor(() => expect(h.ops()[1]).toEqual({ delete_profile: { id: 'p2' } }));
    await expectText('Deleted');
  });

  it('a list of one disables both moves', async () => {
    await mount(baseConfig({ profiles: [profile('p1', 'Only')] }));
    await waitFor(() => expect(row('p1')).not.toBeNull());
    expect((within(row('p1')).getByRole('button', { name: 'Move up Only' }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(row('p1')).getByRole('button', { name: 'Move down Only' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('the context menu of the current profile has no Delete; another one deletes without asking', async () => {
    const h = await mount();
    await waitFor(() => expect(row('p1')).not.toBeNull());
    const openMenu = async (id: string) => {
      await act(async () => {
        fireEvent.contextMenu(row(id));
      });
      return waitFor(() => {
        const menus = [...document.querySelectorAll('.ant-dropdown:not(.ant-dropdown-hidden) .ant-dropdown-menu')];
        expect(menus.length).toBeGreaterThan(0);
        return menus[menus.length - 1] as HTMLElement;
      });
    };
    const m1 = await openMenu('p1');
    expect(m1.textContent).toContain('Edit');
    expect(m1.textContent).toContain('Duplicate');
    expect(m1.textContent).not.toContain('Delete');
    const m2 = await openMenu('p3');
    await click(within(m2).getByText('Delete'));
    await waitFor(() => expect(h.ops()).toEqual([{ delete_profile: { id: 'p3' } }]));
  });

  it('"Set as current" calls set_active_profile; a failure shows its text form', async () => {
    const h = await mount(THREE, { set_active_profile: null });
    await waitFor(() => expect(row('p2')).not.toBeNull());
    await click(within(row('p2')).getByRole('button', { name: 'Set as current Night' }));
    await expectText('Profile activated');
    expect(h.mem.callsOf('set_active_profile')[0]!.args).toEqual({ profileId: 'p2' });
    h.mem.on('set_active_profile', () => {
      throw 'profile not found: p3';
    });
    await click(within(row('p3')).getByRole('button', { name: 'Set as current Read' }));
    await expectText('InvokeError: profile not found: p3');
  });
});

describe('ProfilesPage double clicks', () => {
  // The store's moves and copies behind a reply the test lets go.
  function heldStore() {
    let config = THREE;
    const held: Array<() => void> = [];
    const apply = (op: Record<string, unknown>): AppConfig => {
      if ('duplicate_profile' in op) {
        const src = config.profiles.find((p) => p.id === (op.duplicate_profile as { id: string }).id)!;
        return { ...config, profiles: [...config.profiles, { ...src, id: `copy-${config.profiles.length}`, name: `${src.name} copy` }] };
      }
      if ('move_profile' in op) {
        const { id, direction } = op.move_profile as { id: string; direction: number };
        const list = [...config.profiles];
        const at = list.findIndex((p) => p.id === id);
        const to = at + direction;
        if (to < 0 || to >= list.length) throw 'profile already at the boundary';
        [list[at], list[to]] = [list[to]!, list[at]!];
        return { ...config, profiles: list };
      }
      throw `unexpected op ${Object.keys(op)[0]}`;
    };
    const handler = (args: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        held.push(() => {
          try {
            config = apply(args.op as Record<string, unknown>);
            resolve({ config, profile: null, rule: null, hotkeys_changed: false, general_changed: false });
          } catch (err) {
            reject(err);
          }
        });
      });
    return {
      handler,
      config: () => config,
      /** Lets the replies waiting so far go, in order. */
      release: () => act(async () => held.splice(0).forEach((go) => go())),
      waiting: () => held.length,
    };
  }

  it('a double click on Duplicate makes one copy', async () => {
    const store = heldStore();
    const h = await mount(THREE, { apply_config_op: store.handler });
    await waitFor(() => expect(row('p2')).not.toBeNull());
    const dup = within(row('p2')).getByRole('button', { name: 'Duplicate Night' });
    await click(dup);
    await click(dup);
    expect(h.ops()).toEqual([{ duplicate_profile: { id: 'p2', name: null } }]);
    await store.release();
    await waitFor(() => expect(document.querySelectorAll('[data-profile-id]')).toHaveLength(4));
    expect(store.config().profiles.map((p) => p.name)).toEqual(['Standard', 'Night', 'Read', 'Night copy']);
    // the next click, after the reply, copies again
    await click(within(row('p2')).getByRole('button', { name: 'Duplicate Night' }));
    expect(h.ops()).toHaveLength(2);
  });

  it.each([
    ['Move up Night', 'p2', ['p2', 'p1', 'p3']],
    ['Move down Night', 'p2', ['p1', 'p3', 'p2']],
  ])('a double click on %s moves once and shows no refusal', async (label, id, order) => {
    const store = heldStore();
    const h = await mount(THREE, { apply_config_op: store.handler });
    await waitFor(() => expect(row(id)).not.toBeNull());
    const button = within(row(id)).getByRole('button', { name: label });
    await click(button);
    await click(button);
    expect(h.ops()).toHaveLength(1);
    await store.release();
    await waitFor(() => expect([...document.querySelectorAll('[data-profile-id]')].map((e) => e.getAttribute('data-profile-id'))).toEqual(order));
    expect(store.waiting()).toBe(0);
    expect(document.body.textContent).not.toContain('boundary');
    expect((within(row(id)).getByRole('button', { name: label }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('ProfilesPage templates and drawer', () => {
  async function createFrom(label: string) {
    await click(screen.getByRole('button', { name: /New Profile|新建配置|新/ }));
    await click(await screen.findByText(label, { selector: '.ant-dropdown-menu-title-content' }));
  }

  it('the standard template sends no name and opens "Edit Profile" on the new profile', async () => {
    const h = await mount();
    await waitFor(() => expect(row('p1')).not.toBeNull());
    h.mem.on('apply_config_op', () => ({ config: THREE, profile: profile('p9', 'Profile 4'), hotkeys_changed: false, general_changed: false }));
    await createFrom('Standard template');
    expect(h.ops()).toEqual([{ create_profile: { name: null, template: 'standard' } }]);
    await expectText('Added');
    await waitFor(() => expect(drawer()).not.toBeNull());
    expect(drawer()!.textContent).toContain('Edit Profile');
    expect((within(drawer()!).getByRole('textbox') as HTMLInputElement).value).toBe('Profile 4');
  });

  it('the eye-care template in simplified Chinese sends that language’s name', async () => {
    await i18n.changeLanguage('zh-CN');
    const h = await mount();
    await waitFor(() => expect(row('p1')).not.toBeNull());
    await click(screen.getByRole('button', { name: new RegExp(i18n.t('profiles.new')) }));
    await click(await screen.findByText('护眼（暖色）', { selector: '.ant-dropdown-menu-title-content' }));
    await waitFor(() => expect(h.ops()).toEqual([{ create_profile: { name: '护眼（暖色）', template: 'eye_care' } }]));
  });

  async function openDrawer(id: string, name: string) {
    await waitFor(() => expect(row(id)).not.toBeNull());
    await click(within(row(id)).getByRole('button', { name: `Edit ${name}` }));
    await waitFor(() => expect(drawer()).not.toBeNull());
  }
  const saveButton = () => within(drawer()!).getByRole('button', { name: 'Save' });

  it('an untouched drawer sends the profile back unchanged', async () => {
    const full = profile('p2', 'Night', { intensity: 70, color: [10, 20, 30], animation: { enabled: false, duration_ms: 250 }, focus_mode: 'WholeApp', focus_limit: 3, appearance: 'Dark' });
    const h = await mount(baseConfig({ profiles: [profile('p1', 'Standard'), full] }));
    await openDrawer('p2', 'Night');
    await click(saveButton());
    await waitFor(() => expect(h.ops()).toEqual([{ update_profile: { profile: full } }]));
    await expectText('Saved');
    await waitFor(() => expect(drawer()).toBeNull());
  });

  it('a name of only spaces is refused by the form and nothing is sent', async () => {
    const h = await mount();
    await openDrawer('p2', 'Night');
    await act(async () => {
      fireEvent.change(within(drawer()!).getByRole('textbox'), { target: { value: '   ' } });
    });
    await click(saveButton());
    await expectText('Name is required');
    expect(h.ops()).toEqual([]);
    expect(drawer()).not.toBeNull();
  });

  it('an emptied bright limit is sent as 1', async () => {
    const h = await mount(baseConfig({ profiles: [profile('p1', 'Standard'), profile('p2', 'Night', { focus_limit: 4 })] }));
    await openDrawer('p2', 'Night');
    const limit = within(drawer()!).getByRole('spinbutton') as HTMLInputElement;
    expect(limit.value).toBe('4');
    await act(async () => {
      fireEvent.change(limit, { target: { value: '' } });
      fireEvent.blur(limit);
    });
    await click(saveButton());
    await waitFor(() => expect(h.ops()).toHaveLength(1));
    expect((h.ops()[0]!.update_profile as { profile: Profile }).profile.focus_limit).toBe(1);
  });

  it('a refused save keeps the drawer open with the input', async () => {
    const h = await mount();
    await openDrawer('p2', 'Night');
    h.mem.on('apply_config_op', () => {
      throw 'name must not be empty';
    });
    await act(async () => {
      fireEvent.change(within(drawer()!).getByRole('textbox'), { target: { value: 'Dusk' } });
    });
    await click(saveButton());
    await expectText('InvokeError: name must not be empty');
    expect(drawer()).not.toBeNull();
    expect((within(drawer()!).getByRole('textbox') as HTMLInputElement).value).toBe('Dusk');
  });
});

describe('ProfilesPage export and import', () => {
  const SUMMARY = { profiles: 2, rules: 3, displays: 1, hotkeys: 4, triggers: 5 };

  it('export: the save dialog with the default name, then the command; a cancel sends nothing', async () => {
    const h = await mount(THREE, { 'plugin:dialog|save': null, export_config_command: null });
    await waitFor(() => expect(row('p1')).not.toBeNull());
    await click(screen.getByRole('button', { name: /Export/ }));
    await waitFor(() => expect(h.mem.callsOf('plugin:dialog|save')).toHaveLength(1));
    expect(h.mem.callsOf('plugin:dialog|save')[0]!.args).toEqual({ options: { defaultPath: 'dunmora-config.json', filters: [{ name: 'JSON', extensions: ['json'] }] } });
    expect(h.mem.callsOf('export_config_command')).toHaveLength(0);
    h.mem.on('plugin:dialog|save', '/tmp/out.json');
    await click(screen.getByRole('button', { name: /Export/ }));
    await expectText('Config exported');
    expect(h.mem.callsOf('export_config_command')[0]!.args).toEqual({ path: '/tmp/out.json' });
  });

  it('export failure: the modal with the coded text', async () => {
    await mount(THREE, {
      'plugin:dialog|save': '/x/out.json',
      export_config_command: () => {
        throw 'EXPORT_WRITE_FAILED|Access is denied. (os error 5)';
      },
    });
    await waitFor(() => expect(row('p1')).not.toBeNull());
    await click(screen.getByRole('button', { name: /Export/ }));
    await waitFor(() => expect(modalText()).toContain('Export failed'));
    expect(modalText()).toContain('Cannot write the file: Access is denied. (os error 5)');
  });

  it('import: the open dialog, the confirmation naming every replaced section, the summary; the language is taken at once', async () => {
    const h = await mount(THREE, { 'plugin:dialog|open': '/in/cfg.json', import_config_command: SUMMARY });
    await waitFor(() => expect(row('p1')).not.toBeNull());
    await click(screen.getByRole('button', { name: /Import/ }));
    await waitFor(() => expect(modalText()).toContain('Import config?'));
    for (const section of ['profiles', 'exception rules', 'display configurations', 'hotkeys', 'general settings', 'automation triggers']) expect(modalText()).toContain(section);
    expect(h.mem.callsOf('import_config_command')).toHaveLength(0);
    h.mem.on('get_config', baseConfig({ general: { ...THREE.general, language: 'de' } }));
    const ok = [...document.querySelectorAll('.ant-modal-confirm button')].find((b) => b.textContent === 'Import')!;
    await click(ok);
    await waitFor(() => expect(modalText()).toContain('Import complete'));
    expect(h.mem.callsOf('import_config_command')[0]!.args).toEqual({ path: '/in/cfg.json' });
    expect(modalText()).toContain('Imported 2 profiles, 3 rules, 1 display configs, 4 hotkeys, 5 automation triggers.');
    expect(i18n.language).toBe('de');
  });

  it.each([
    ['a cancelled dialog', null],
    ['a list of paths', ['/a.json', '/b.json']],
  ])('import: %s shows and sends nothing', async (_name, answer) => {
    const h = await mount(THREE, { 'plugin:dialog|open': answer, import_config_command: SUMMARY });
    await waitFor(() => expect(row('p1')).not.toBeNull());
    await click(screen.getByRole('button', { name: /Import/ }));
    await waitFor(() => expect(h.mem.callsOf('plugin:dialog|open')).toHaveLength(1));
    expect(modalText()).toBe('');
    expect(h.mem.callsOf('import_config_command')).toHaveLength(0);
  });

  it('import failures: a coded refusal and an answer of the wrong shape are shown in the error modal', async () => {
    const h = await mount(THREE, {
      'plugin:dialog|open': '/in/cfg.json',
      import_config_command: () => {
        throw 'IMPORT_SCHEMA_MISMATCH|missing|1';
      },
    });
    await waitFor(() => expect(row('p1')).not.toBeNull());
    await click(screen.getByRole('button', { name: /Import/ }));
    await waitFor(() => expect(modalText()).toContain('Import config?'));
    await click([...document.querySelectorAll('.ant-modal-confirm button')].find((b) => b.textContent === 'Import')!);
    await waitFor(() => expect(modalText()).toContain('Import failed'));
    expect(modalText()).toContain('Incompatible schema version: the file is vmissing, this app expects v1.');
    expect(h.mem.callsOf('get_config').length).toBe(1);
  });

  it('a failing open dialog is a toast with the error text', async () => {
    await mount(THREE, {
      'plugin:dialog|open': () => {
        throw 'IMPORT_READ_FAILED|dialog unavailable';
      },
    });
    await waitFor(() => expect(row('p1')).not.toBeNull());
    await click(screen.getByRole('button', { name: /Import/ }));
    await expectText('Cannot read the file: dialog unavailable');
    expect(modalText()).toBe('');
  });
});
