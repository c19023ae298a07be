import { describe, expect, it } from 'vitest';
import type { AppRule } from '../../state/types';
import { batchDeleteIds, builtinText, filterRules, ruleProcessName } from './rules';

const rule = (id: string, process_name: string): AppRule => ({ id, process_name, rule_type: 'DimExempt', enabled: true });
const RULES = [rule('r1', 'Code'), rule('r2', 'chrome'), rule('r3', 'OBS64'), rule('r4', 'vlc')];

describe('filterRules', () => {
  it.each([
    ['', ['r1', 'r2', 'r3', 'r4']],
    ['   ', ['r1', 'r2', 'r3', 'r4']],
    ['c', ['r1', 'r2', 'r4']],
    ['  OBS ', ['r3']],
    ['CHROME', ['r2']],
    ['zzz', []],
  ])('search %j', (search, ids) => {
    expect(filterRules(RULES, search).map((r) => r.id)).toEqual(ids);
  });
});

describe('batchDeleteIds', () => {
  it.each([
    [['r4', 'r1'], ['r1', 'r4']],
    [['r1', 'r3', 'r4'], ['r1', 'r3', 'r4']],
    [['r2', 'gone'], ['r2']],
    [[], []],
  ])('%j selected deletes %j: every selected rule still stored, in stored order', (selected, ids) => {
    expect(batchDeleteIds(RULES, new Set(selected))).toEqual(ids);
  });
});

describe('builtinText', () => {
  const texts: Record<string, string> = { 'rules.builtin.item.Progman': 'Desktop (icon layer)' };
  const exists = (k: string) => k in texts;
  const tr = (k: string) => texts[k] ?? k;
  it('takes an entry’s own text, else the entry', () => {
    expect(builtinText('Progman', exists, tr)).toBe('Desktop (icon layer)');
    expect(builtinText('SomeHost', exists, tr)).toBe('SomeHost');
  });
});

describe('ruleProcessName', () => {
  it.each([
    ['notepad', 'notepad'],
    ['  colorwin.exe ', 'colorwin'],
    ['NOTEPAD.EXE', 'NOTEPAD'],
    ['Setup.Exe', 'Setup'],
    ['my.exe.app', 'my.exe.app'],
    ['archive.exe.exe', 'archive.exe'],
    ['.exe', ''],
    ['   ', ''],
  ])('%j -> %j', (typed, name) => {
    expect(ruleProcessName(typed)).toBe(name);
  });
});
