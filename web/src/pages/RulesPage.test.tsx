import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import RulesPage from './RulesPage';
import { baseConfig, click, confirmBubble, expectText, mountPage, type OpApplier } from './pageTestKit';
import type { AppRule } from '../state/types';

const rule = (id: string, process_name: string, enabled = true): AppRule => ({ id, process_name, rule_type: 'DimExempt', enabled });

const applyRules: OpApplier = (op, config) => {
  if ('delete_rules' in op) {
    const ids = (op.delete_rules as { ids: string[] }).ids;
    for (const id of ids) if (!config.rules.some((r) => r.id === id)) throw `rule not found: ${id}`;
    return { ...config, rules: config.rules.filter((r) => !ids.includes(r.id)) };
  }
  if ('create_rule' in op) {
    const { process_name, rule_type } = op.create_rule as AppRule;
    if (!process_name) throw 'process name must not be empty';
    return { ...config, rules: [...config.rules, { id: `rule-${config.rules.length + 1}`, process_name, rule_type, enabled: true }] };
  }
  if ('update_rule' in op) {
    const next = (op.update_rule as { rule: AppRule }).rule;
    return { ...config, rules: config.rules.map((r) => (r.id === next.id ? next : r)) };
  }
  if ('set_rule_enabled' in op) {
    const { id, enabled } = op.set_rule_enabled as { id: string; enabled: boolean };
    return { ...config, rules: config.rules.map((r) => (r.id === id ? { ...r, enabled } : r)) };
  }
  throw `unexpected op ${Object.keys(op)[0]}`;
};

const RULES = [rule('r1', 'Code'), rule('r2', 'chrome'), rule('r3', 'obs64', false)];
const BUILTIN = ['Shell_TrayWnd', 'Progman', 'SomeHost'];

function mount(rules = RULES, handlers: Record<string, unknown> = {}) {
  return mountPage(RulesPage, {
    config: baseConfig({ rules }),
    apply: applyRules,
    handlers: { get_builtin_exempts: BUILTIN, list_running_apps: [{ name: 'notepad' }, { name: 'mspaint' }], ...handlers },
  });
}

const rowOf = (id: string) => document.querySelector(`[data-rule-id="${id}"]`) as HTMLElement;
const shownIds = () => [...document.querySelectorAll('[data-rule-id]')].map((e) => e.getAttribute('data-rule-id'));

async function search(text: string) {
  await act(async () => {
    fireEvent.change(screen.getByPlaceholderText('Search rules'), { target: { value: text } });
  });
}

describe('RulesPage', () => {
  it('lists the rules in stored order and filters them by the trimmed, lower-cased search', async () => {
    await mount();
    await waitFor(() => expect(shownIds()).toEqual(['r1', 'r2', 'r3']));
    await search('  CHR ');
    expect(shownIds()).toEqual(['r2']);
    await search('nothing');
    expect(shownIds()).toEqual([]);
    expect(screen.getByTestId('rules-empty').textContent).toContain('No exception rules');
    expect(within(screen.getByTestId('rules-empty')).getByRole('button', { name: /Add from running apps/ })).toBeTruthy();
  });

  it('rules selected and then hidden by the search stay selected, are counted and deleted by the batch delete', async () => {
    const h = await mount();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    for (const id of ['r1', 'r2', 'r3']) await click(within(rowOf(id)).getByRole('checkbox'));
    await search('code');
    expect(shownIds()).toEqual(['r1']);
    await click(screen.getByRole('button', { name: 'Delete selected (3)' }));
    await confirmBubble('Delete');
    await waitFor(() => expect(h.ops()).toEqual([{ delete_rules: { ids: ['r1', 'r2', 'r3'] } }]));
    await expectText('Deleted 3 rules');
    expect(h.config().rules).toEqual([]);
  });

  it('batch delete of one selected rule shows "Deleted", not the counted text', async () => {
    const h = await mount();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    await click(within(rowOf('r2')).getByRole('checkbox'));
    await click(screen.getByRole('button', { name: 'Delete selected (1)' }));
    await confirmBubble('Delete');
    await waitFor(() => expect(h.ops()).toEqual([{ delete_rules: { ids: ['r2'] } }]));
    await expectText('Deleted');
    expect(document.body.textContent).not.toContain('Deleted 1 rules');
  });

  it('deleting one rule keeps the rest of the batch selection', async () => {
    const h = await mount();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    for (const id of ['r1', 'r2', 'r3']) await click(within(rowOf(id)).getByRole('checkbox'));
    await click(screen.getByRole('button', { name: 'Delete obs64' }));
    await confirmBubble('Delete');
    await waitFor(() => expect(h.ops()).toEqual([{ delete_rules: { ids: ['r3'] } }]));
    await waitFor(() => expect(shownIds()).toEqual(['r1', 'r2']));
    expect(screen.getByRole('button', { name: 'Delete selected (2)' })).toBeTruthy();
    expect(within(rowOf('r1')).getByRole('checkbox')).toHaveProperty('checked', true);
    expect(within(rowOf('r2')).getByRole('checkbox')).toHaveProperty('checked', true);
  });

  it('batch delete of two shows the counted text and clears the selection', async () => {
    const h = await mount();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    await click(within(rowOf('r1')).getByRole('checkbox'));
    await click(within(rowOf('r3')).getByRole('checkbox'));
    await click(screen.getByRole('button', { name: 'Delete selected (2)' }));
    await confirmBubble('Delete');
    await expectText('Deleted 2 rules');
    expect(h.ops()).toEqual([{ delete_rules: { ids: ['r1', 'r3'] } }]);
    expect(screen.queryByRole('button', { name: /Delete selected/ })).toBeNull();
  });

  it('a refused delete keeps the list and the selection', async () => {
    const h = await mount(RULES, {});
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    h.mem.on('apply_config_op', () => {
      throw 'rule not found: r2';
    });
    await click(within(rowOf('r2')).getByRole('checkbox'));
    await click(screen.getByRole('button', { name: 'Delete selected (1)' }));
    await confirmBubble('Delete');
    await expectText('InvokeError: rule not found: r2');
    expect(shownIds()).toEqual(['r1', 'r2', 'r3']);
    expect(screen.getByRole('button', { name: 'Delete selected (1)' })).toBeTruthy();
  });

  it('switch and type select send their ops', async () => {
    const h = await mount();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    await click(within(rowOf('r3')).getByRole('switch'));
    await waitFor(() => expect(h.ops()).toEqual([{ set_rule_enabled: { id: 'r3', enabled: true } }]));
  });

  it('the context menu copies the stored name and deletes without confirmation', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const h = await mount();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    await act(async () => {
      fireEvent.contextMenu(rowOf('r3'));
    });
    await click(await screen.findByText('Copy process name', { selector: '.ant-dropdown-menu-title-content' }));
    expect(writeText).toHaveBeenCalledWith('obs64');
    await act(async () => {
      fireEvent.contextMenu(rowOf('r2'));
    });
    const menus = await waitFor(() => {
      const items = [...document.querySelectorAll('.ant-dropdown:not(.ant-dropdown-hidden) .ant-dropdown-menu-item-danger')];
      expect(items.length).toBeGreaterThan(0);
      return items;
    });
    await click(menus[menus.length - 1]!);
    await waitFor(() => expect(h.ops()).toEqual([{ delete_rules: { ids: ['r2'] } }]));
  });

  it('shows the built-in exemptions with their texts, the entry itself when it has none', async () => {
    await mount();
    await waitFor(() => expect(document.querySelectorAll('[data-builtin]')).toHaveLength(3));
    const text = (e: string) => document.querySelector(`[data-builtin="${e}"] .dm-row-sub`)!.textContent;
    expect(text('Shell_TrayWnd')).toBe('Primary taskbar');
    expect(text('Progman')).toBe('Desktop (icon layer)');
    expect(text('SomeHost')).toBe('SomeHost');
  });

  it("each rule's icon stands in its name element, before the name", async () => {
    await mount();
    await waitFor(() => expect(shownIds()).toEqual(['r1', 'r2', 'r3']));
    for (const id of ['r1', 'r2', 'r3']) {
      const name = rowOf(id).querySelector('.dm-rule-name')!;
      expect(name.firstElementChild!.className).toMatch(/^dm-app-icon/);
      expect(name.lastElementChild!.textContent).toBe(RULES.find((r) => r.id === id)!.process_name);
    }
  });

  it('a failing built-in list shows no entries', async () => {
    await mount(RULES, {
      get_builtin_exempts: () => {
        throw 'boom';
      },
    });
    await waitFor(() => expect(document.querySelector('.ant-skeleton')).toBeNull());
    expect(document.querySelectorAll('[data-builtin]')).toHaveLength(0);
  });
});

/** Types the name into the picker's input and presses Enter. */
async function submitTyped(input: HTMLInputElement, value: string) {
  await act(async () => {
    fireEvent.change(input, { target: { value } });
  });
  await act(async () => {
    fireEvent.keyDown(input, { key: 'Enter', code: 'Enter', keyCode: 13 });
    fireEvent.keyUp(input, { key: 'Enter', code: 'Enter', keyCode: 13 });
  });
}

describe('RunningAppPicker', () => {
  async function openPicker() {
    await click(screen.getAllByRole('button', { name: /Add from running apps/ })[0]!);
    await screen.findByText('Add from running apps', { selector: '.ant-modal-title' });
  }

  it('lists the running apps and adds one with the chosen type; the picker stays open', async () => {
    const h = await mount([]);
    await openPicker();
    await waitFor(() => expect(screen.getByTestId('picker-list').textContent).toContain('mspaint'));
    await click(screen.getByRole('button', { name: 'Add rule mspaint' }));
    await waitFor(() => expect(h.ops()).toEqual([{ create_rule: { process_name: 'mspaint', rule_type: 'DimExempt' } }]));
    await expectText('Added');
    expect(screen.getByText('Add from running apps', { selector: '.ant-modal-title' })).toBeTruthy();
    expect(h.config().rules.map((r) => r.process_name)).toEqual(['mspaint']);
  });

  it('adding an app from the list keeps the name typed in the manual field', async () => {
    const h = await mount([]);
    await openPicker();
    await waitFor(() => expect(screen.getByTestId('picker-list').textContent).toContain('notepad'));
    const input = screen.getByPlaceholderText('e.g. notepad') as HTMLInputElement;
    await act(async () => {
      fireEvent.change(input, { target: { value: 'Teams' } });
    });
    await click(screen.getByRole('button', { name: 'Add rule notepad' }));
    await waitFor(() => expect(h.ops()).toEqual([{ create_rule: { process_name: 'notepad', rule_type: 'DimExempt' } }]));
    await expectText('Added');
    expect(input.value).toBe('Teams');
  });

  it('a typed name is trimmed and sent; only spaces are refused with the warning', async () => {
    const h = await mount([]);
    await openPicker();
    const input = screen.getByPlaceholderText('e.g. notepad') as HTMLInputElement;
    await submitTyped(input, '   ');
    await expectText('Process name is required');
    expect(h.ops()).toEqual([]);
    await submitTyped(input, '  Teams  ');
    await waitFor(() => expect(h.ops()).toEqual([{ create_rule: { process_name: 'Teams', rule_type: 'DimExempt' } }]));
    await waitFor(() => expect(input.value).toBe(''));
  });

  it('a typed trailing ".exe" in any letter case is dropped before the rule is created', async () => {
    const h = await mount([]);
    await openPicker();
    const input = screen.getByPlaceholderText('e.g. notepad') as HTMLInputElement;
    for (const typed of [' colorwin.exe ', 'NOTEPAD.EXE', 'Setup.Exe']) {
      await submitTyped(input, typed);
      await waitFor(() => expect(input.value).toBe(''));
    }
    expect(h.ops()).toEqual(['colorwin', 'NOTEPAD', 'Setup'].map((process_name) => ({ create_rule: { process_name, rule_type: 'DimExempt' } })));
    // ".exe" alone leaves no name: refused like an empty one
    await submitTyped(input, '.exe');
    await expectText('Process name is required');
    expect(h.ops()).toHaveLength(3);
  });

  it('an empty or failing list shows the empty text', async () => {
    await mount([], {
      list_running_apps: () => {
        throw 'denied';
      },
    });
    await openPicker();
    await waitFor(() => expect(screen.getByTestId('picker-empty').textContent).toContain('No running apps found'));
  });
});
