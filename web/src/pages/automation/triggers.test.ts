import { afterEach, describe, expect, it } from 'vitest';
import { i18n, t } from '../../i18n';
import type { AutomationTrigger, TriggerAction, TriggerSource } from '../../state/types';
import {
  defaultTriggerForm,
  nameToStore,
  restPlanFailureText,
  restPlanRecord,
  restPlanTriggers,
  triggerFormFrom,
  triggerFromForm,
  triggerLabel,
  triggerSummary,
} from './triggers';

const profiles = [
  { id: 'p1', name: 'Standard' },
  { id: 'p2', name: 'Night' },
];

afterEach(() => void i18n.changeLanguage('en'));

describe('triggerSummary', () => {
  const cases: [TriggerSource, TriggerAction, string][] = [
    [{ TimeOfDay: { time: '22:00' } }, { SetEnabled: { enabled: true } }, 'Every day at 22:00 → turn dimming on'],
    [{ TimeOfDay: { time: '07:05' } }, { SetEnabled: { enabled: false } }, 'Every day at 07:05 → turn dimming off'],
    [{ Interval: { every_min: 20 } }, 'RemindBreak', 'Every 20 min → Remind to rest'],
    [{ Interval: { every_min: 60 } }, { ForceBreak: { duration_min: 5 } }, 'Every 60 min → Force rest 5 min'],
    [{ Appearance: { dark: true } }, { ActivateProfile: { profile_id: 'p2' } }, 'When system switches to Dark → activate “Night”'],
    [{ Appearance: { dark: false } }, { ActivateProfile: { profile_id: 'gone' } }, 'When system switches to Light → activate “gone”'],
    [{ Appearance: { dark: false } }, { SetIntensity: { intensity: 35 } }, 'When system switches to Light → set intensity to 35%'],
  ];
  it.each(cases)('%j with %j', (trigger, action, text) => {
    expect(triggerSummary({ trigger, action }, profiles, t)).toBe(text);
  });
});

describe('preset names', () => {
  const preset: AutomationTrigger = {
    id: 'preset-night-on',
    name: 'stored name',
    enabled: true,
    trigger: { TimeOfDay: { time: '22:00' } },
    action: { SetEnabled: { enabled: true } },
  };

  it('lists a preset under its name in the current language, whatever is stored', async () => {
    expect(triggerLabel(preset, t)).toBe('Night auto-dim');
    await i18n.changeLanguage('zh-CN');
    expect(triggerLabel(preset, t)).toBe(t('automation.presets.nightOn'));
    expect(triggerLabel(preset, t)).not.toBe('Night auto-dim');
    expect(triggerLabel({ ...preset, id: 'trigger-1' }, t)).toBe('stored name');
  });

  it('keeps the stored name of a preset whose name was not touched, and takes a typed one', () => {
    const form = triggerFormFrom(preset, 'p1', t);
    expect(form.name).toBe('Night auto-dim');
    expect(nameToStore(form, preset, t)).toBe('stored name');
    expect(nameToStore({ ...form, name: '  Late  ' }, preset, t)).toBe('Late');
    expect(nameToStore({ ...form, name: '   ' }, null, t)).toBe('');
  });
});

describe('form and record', () => {
  it('a new trigger with the defaults', () => {
    const record = triggerFromForm(defaultTriggerForm('p1'), null);
    expect(record).toEqual({ id: '', name: '', enabled: true, trigger: { TimeOfDay: { time: '22:00' } }, action: { SetEnabled: { enabled: true } } });
  });

  const stored: AutomationTrigger[] = [
    { id: 'a', name: 'A', enabled: false, trigger: { TimeOfDay: { time: '7:05' } }, action: { ActivateProfile: { profile_id: 'p2' } } },
    { id: 'b', name: 'B', enabled: true, trigger: { Interval: { every_min: 45 } }, action: { ForceBreak: { duration_min: 12 } } },
    { id: 'c', name: 'C', enabled: true, trigger: { Appearance: { dark: false } }, action: { SetIntensity: { intensity: 70 } } },
    { id: 'd', name: 'D', enabled: true, trigger: { Interval: { every_min: 20 } }, action: 'RemindBreak' },
    { id: 'e', name: 'E', enabled: false, trigger: { Appearance: { dark: true } }, action: { SetEnabled: { enabled: false } } },
  ];
  it.each(stored)('round trip of $id', (trigger) => {
    const back = triggerFromForm(triggerFormFrom(trigger, 'p1', t), trigger);
    const expected = 'TimeOfDay' in trigger.trigger ? { ...trigger, trigger: { TimeOfDay: { time: '07:05' } } } : trigger;
    expect(back).toEqual(expected);
  });

  it('switching kinds keeps the values of the other kinds', () => {
    const form = { ...triggerFormFrom(stored[1]!, 'p1', t), sourceKind: 'TimeOfDay' as const, actionKind: 'RemindBreak' as const };
    expect(form.everyMin).toBe(45);
    const back = { ...form, sourceKind: 'Interval' as const, actionKind: 'ForceBreak' as const };
    expect(triggerFromForm(back, stored[1]).action).toEqual({ ForceBreak: { duration_min: 12 } });
  });

  it('takes the first profile as the default target, the empty text without profiles', () => {
    expect(defaultTriggerForm('p1').profileId).toBe('p1');
    expect(defaultTriggerForm('').profileId).toBe('');
  });
});

describe('rest plan', () => {
  it('default name and values in English', () => {
    const [remind, force] = restPlanTriggers({ name: '  ', remindEvery: 20, forceEvery: 60, forceMinutes: 5 }, t);
    expect(restPlanRecord(remind)).toEqual({ id: '', name: 'Rest plan · Remind', enabled: true, trigger: { Interval: { every_min: 20 } }, action: 'RemindBreak' });
    expect(restPlanRecord(force)).toEqual({
      id: '',
      name: 'Rest plan · Force rest',
      enabled: true,
      trigger: { Interval: { every_min: 60 } },
      action: { ForceBreak: { duration_min: 5 } },
    });
  });

  it('a typed name, trimmed, and the tuned values', () => {
    const [remind, force] = restPlanTriggers({ name: ' Desk ', remindEvery: 35, forceEvery: 90, forceMinutes: 12 }, t);
    expect([remind.name, remind.everyMin, force.name, force.everyMin, force.action]).toEqual(['Desk · Remind', 35, 'Desk · Force rest', 90, { ForceBreak: { duration_min: 12 } }]);
  });

  it('the default name follows the language', async () => {
    await i18n.changeLanguage('zh-CN');
    const [remind] = restPlanTriggers({ name: '', remindEvery: 20, forceEvery: 60, forceMinutes: 5 }, t);
    expect(remind.name).toBe(`${t('automation.restPlan.defaultName')} · ${t('automation.restPlan.suffixRemind')}`);
    expect(remind.name).not.toContain('Rest plan');
  });

  it.each([
    [0, 'Failed to create the rest plan. Please retry.'],
    [1, 'Created 1 of 2 triggers; the rest failed. Check the list and retry.'],
  ])('failure after %i created', (created, text) => {
    expect(restPlanFailureText(created, t)).toBe(text);
  });
});
