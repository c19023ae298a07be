import { afterEach, describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import AutomationPage from './AutomationPage';
import { baseConfig, click, confirmBubble, expectText, mountPage, type OpApplier } from './pageTestKit';
import { i18n } from '../i18n';
import type { AutomationTrigger } from '../state/types';

const preset: AutomationTrigger = {
  id: 'preset-night-on',
  name: 'Nachts',
  enabled: true,
  trigger: { TimeOfDay: { time: '22:00' } },
  action: { SetEnabled: { enabled: true } },
};
const own: AutomationTrigger = {
  id: 'trigger-1',
  name: 'Evening',
  enabled: false,
  trigger: { Interval: { every_min: 30 } },
  action: { ActivateProfile: { profile_id: 'p2' } },
};

let nextId = 0;
const applyTriggers: OpApplier = (op, config) => {
  if ('create_trigger' in op) {
    const tr = (op.create_trigger as { trigger: AutomationTrigger }).trigger;
    if (!tr.name) throw 'trigger name must not be empty';
    return { ...config, triggers: [...config.triggers, { ...tr, id: `trigger-new-${++nextId}` }] };
  }
  if ('update_trigger' in op) {
    const tr = (op.update_trigger as { trigger: AutomationTrigger }).trigger;
    return { ...config, triggers: config.triggers.map((x) => (x.id === tr.id ? tr : x)) };
  }
  if ('delete_trigger' in op) {
    const id = (op.delete_trigger as { id: string }).id;
    return { ...config, triggers: config.triggers.filter((x) => x.id !== id) };
  }
  throw `unexpected op ${Object.keys(op)[0]}`;
};

function mount(triggers: AutomationTrigger[] = [preset, own], apply: OpApplier = applyTriggers) {
  return mountPage(AutomationPage, { config: baseConfig({ triggers }), apply });
}

const row = (id: string) => document.querySelector(`[data-trigger-id="${id}"]`) as HTMLElement;
const drawer = () => document.querySelector('.ant-drawer-open .ant-drawer-content-wrapper') as HTMLElement | null;

afterEach(() => void i18n.changeLanguage('en'));

describe('AutomationPage', () => {
  it('lists presets under their translated name with the summaries', async () => {
    await mount();
    await waitFor(() => expect(row('preset-night-on')).not.toBeNull());
    expect(row('preset-night-on').textContent).toContain('Night auto-dim');
    expect(row('preset-night-on').textContent).not.toContain('Nachts');
    expect(row('preset-night-on').textContent).toContain('Every day at 22:00 → turn dimming on');
    expect(row('trigger-1').textContent).toContain('Every 30 min → activate “Night”');
  });

  it('a new custom trigger: an empty name is refused, then the defaults are sent and the drawer closes', async () => {
    const h = await mount([]);
    await click(await screen.findByRole('button', { name: /New trigger/ }));
    await waitFor(() => expect(drawer()).not.toBeNull());
    expect(drawer()!.querySelector('.ant-drawer-footer')).toBeNull();
    await click(within(drawer()!).getByText('Custom trigger', { selector: '.dm-template-title' }));
    await click(within(drawer()!).getByRole('button', { name: 'Save' }));
    await expectText('Name is required');
    expect(h.ops()).toEqual([]);
    await act(async () => {
      fireEvent.change(within(drawer()!).getByPlaceholderText('Name'), { target: { value: '  Late  ' } });
    });
    await click(within(drawer()!).getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(h.ops()).toEqual([
        { create_trigger: { trigger: { id: '', name: 'Late', enabled: true, trigger: { TimeOfDay: { time: '22:00' } }, action: { SetEnabled: { enabled: true } } } } },
      ]),
    );
    await expectText('Saved');
    await waitFor(() => expect(drawer()).toBeNull());
  });

  it('editing a preset without touching its name keeps the stored name', async () => {
    const h = await mount();
    await waitFor(() => expect(row('preset-night-on')).not.toBeNull());
    await click(within(row('preset-night-on')).getByRole('button', { name: /^Edit/ }));
    await waitFor(() => expect(drawer()).not.toBeNull());
    expect((within(drawer()!).getByPlaceholderText('Name') as HTMLInputElement).value).toBe('Night auto-dim');
    await click(within(drawer()!).getByRole('radio', { name: 'Remind to rest' }));
    await click(within(drawer()!).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(h.ops()).toHaveLength(1));
    expect(h.ops()[0]).toEqual({ update_trigger: { trigger: { ...preset, action: 'RemindBreak' } } });
  });

  it('the switch and the confirmed delete send their ops', async () => {
    const h = await mount();
    await waitFor(() => expect(row('trigger-1')).not.toBeNull());
    await click(within(row('trigger-1')).getByRole('switch'));
    await waitFor(() => expect(h.ops()).toEqual([{ update_trigger: { trigger: { ...own, enabled: true } } }]));
    await click(within(row('trigger-1')).getByRole('button', { name: /^Delete/ }));
    await confirmBubble('Delete');
    await waitFor(() => expect(h.ops()[1]).toEqual({ delete_trigger: { id: 'trigger-1' } }));
    await expectText('Deleted');
  });

  it('the drawer has group headings only for "When", "Do" and "Cadence"; choices and values stand outside them', async () => {
    await mount([]);
    await click(await screen.findByRole('button', { name: /New trigger/ }));
    await waitFor(() => expect(drawer()).not.toBeNull());
    await click(within(drawer()!).getByText('Custom trigger', { selector: '.dm-template-title' }));
    await click(within(drawer()!).getByRole('radio', { name: 'Every N minutes' }));
    const headings = () => [...drawer()!.querySelectorAll('.dm-form-group')];
    expect(headings().map((h) => h.textContent)).toEqual(['When', 'Do']);
    for (const h of headings()) expect(h.children).toHaveLength(0);
    const value = within(drawer()!).getByTestId('slider-value');
    expect(value.textContent).toBe('20 min');
    expect(value.classList.contains('dm-field-sub')).toBe(false);
    expect(value.closest('.dm-field-slider')).not.toBeNull();
    await click(within(drawer()!).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(drawer()).toBeNull());
    await click(await screen.findByRole('button', { name: /New trigger/ }));
    await click(await within(drawer()!).findByText('Rest plan', { selector: '.dm-template-title' }));
    await waitFor(() => expect(headings().map((h) => h.textContent)).toEqual(['Cadence']));
  });

  it('the rest plan from the empty state creates both triggers in order', async () => {
    const h = await mount([]);
    await click(await screen.findByText('Rest plan', { selector: '.dm-template-title' }));
    await waitFor(() => expect(drawer()).not.toBeNull());
    expect(drawer()!.textContent).toContain('Create rest plan');
    await click(within(drawer()!).getByRole('button', { name: 'Create' }));
    await expectText('Rest plan created: 2 triggers added');
    expect(h.ops()).toEqual([
      { create_trigger: { trigger: { id: '', name: 'Rest plan · Remind', enabled: true, trigger: { Interval: { every_min: 20 } }, action: 'RemindBreak' } } },
      {
        create_trigger: {
          trigger: { id: '', name: 'Rest plan · Force rest', enabled: true, trigger: { Interval: { every_min: 60 } }, action: { ForceBreak: { duration_min: 5 } } },
        },
      },
    ]);
    await waitFor(() => expect(drawer()).toBeNull());
  });

  it('a rest plan whose second trigger fails says 1 of 2 and keeps the drawer and the first trigger', async () => {
    let calls = 0;
    const h = await mount([], (op, config) => {
      calls += 1;
      if (calls === 2) throw 'forced break must be 1-120 minutes';
      return applyTriggers(op, config);
    });
    await click(await screen.findByText('Rest plan', { selector: '.dm-template-title' }));
    await click(within(drawer()!).getByRole('button', { name: 'Create' }));
    await expectText('Created 1 of 2 triggers; the rest failed. Check the list and retry.');
    await expectText('InvokeError: forced break must be 1-120 minutes');
    expect(drawer()).not.toBeNull();
    expect(h.config().triggers.map((x) => x.name)).toEqual(['Rest plan · Remind']);
    await waitFor(() => expect(document.querySelectorAll('[data-trigger-id]')).toHaveLength(1));
  });

  it.each([
    ['PRESETS_ALREADY_SEEDED', 'All presets are already in place'],
    ['store is locked', 'InvokeError: store is locked'],
  ])('restore presets refused with %s shows %s', async (refusal, text) => {
    const h = await mount();
    h.mem.on('apply_config_op', () => {
      throw refusal;
    });
    await click(await screen.findByRole('button', { name: /Restore presets/ }));
    await confirmBubble('Confirm');
    await expectText(text);
    expect(h.mem.callsOf('apply_config_op')[0]!.args).toEqual({ op: { seed_preset_triggers: null } });
    expect(document.querySelector('.ant-message-notice-info') !== null).toBe(refusal === 'PRESETS_ALREADY_SEEDED');
  });

  it('restored presets reload the shared state', async () => {
    const h = await mount([own]);
    const before = h.mem.callsOf('get_config').length;
    h.mem.on('apply_config_op', () => ({ config: baseConfig({ triggers: [own, preset] }), hotkeys_changed: false, general_changed: false }));
    h.mem.on('get_config', baseConfig({ triggers: [own, preset] }));
    await click(await screen.findByRole('button', { name: /Restore presets/ }));
    await confirmBubble('Confirm');
    await expectText('Presets restored');
    expect(h.mem.callsOf('get_config').length).toBe(before + 1);
    await waitFor(() => expect(row('preset-night-on')).not.toBeNull());
  });
});
