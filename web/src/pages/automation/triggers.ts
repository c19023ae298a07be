// Trigger records, the drawer's form state and the rest plan, as pure functions of the
// language's translate function.
import type { AutomationTrigger, Profile, TriggerAction, TriggerSource } from '../../state/types';

export type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The built-in trigger ids and the keys of their display names. */
export const presetNameKeys: Readonly<Record<string, string>> = {
  'preset-night-on': 'automation.presets.nightOn',
  'preset-morning-off': 'automation.presets.morningOff',
  'preset-dark-dim': 'automation.presets.darkDim',
  'preset-rest-remind': 'automation.presets.restRemind',
  'preset-rest-force': 'automation.presets.restForce',
};

export function isPresetId(id: string): boolean {
  return Object.prototype.hasOwnProperty.call(presetNameKeys, id);
}

/** The name a trigger is listed under: a preset's name in the current language, else its own. */
export function triggerLabel(trigger: Pick<AutomationTrigger, 'id' | 'name'>, t: Translate): string {
  return isPresetId(trigger.id) ? t(presetNameKeys[trigger.id]!) : trigger.name;
}

export type SourceKind = 'TimeOfDay' | 'Interval' | 'Appearance';
export type ActionKind = 'SetEnabled' | 'ActivateProfile' | 'SetIntensity' | 'RemindBreak' | 'ForceBreak';

export interface TriggerForm {
  id: string;
  name: string;
  sourceKind: SourceKind;
  /** "HH:mm". */
  time: string;
  everyMin: number;
  dark: boolean;
  actionKind: ActionKind;
  enabledTarget: boolean;
  profileId: string;
  intensity: number;
  forceBreakMinutes: number;
}

export function defaultTriggerForm(defaultProfileId: string): TriggerForm {
  return {
    id: '',
    name: '',
    sourceKind: 'TimeOfDay',
    time: '22:00',
    everyMin: 20,
    dark: true,
    actionKind: 'SetEnabled',
    enabledTarget: true,
    profileId: defaultProfileId,
    intensity: 40,
    forceBreakMinutes: 5,
  };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Hours and minutes of a stored "H:MM"-like text, or null. */
export function parseTime(text: string): { hours: number; minutes: number } | null {
  const m = /^(\d{1,2}):(\d{1,2})$/.exec(text.trim());
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  if (hours > 23 || minutes > 59) return null;
  return { hours, minutes };
}

export function timeText(hours: number, minutes: number): string {
  return `${pad2(hours)}:${pad2(minutes)}`;
}

export function triggerFormFrom(trigger: AutomationTrigger | null | undefined, defaultProfileId: string, t: Translate): TriggerForm {
  const form = defaultTriggerForm(defaultProfileId);
  if (!trigger) return form;
  form.id = trigger.id;
  form.name = triggerLabel(trigger, t);
  const src = trigger.trigger;
  if ('TimeOfDay' in src) {
    form.sourceKind = 'TimeOfDay';
    const parsed = parseTime(src.TimeOfDay.time);
    if (parsed) form.time = timeText(parsed.hours, parsed.minutes);
  } else if ('Interval' in src) {
    form.sourceKind = 'Interval';
    form.everyMin = src.Interval.every_min;
  } else if ('Appearance' in src) {
    form.sourceKind = 'Appearance';
    form.dark = src.Appearance.dark;
  }
  const act = trigger.action;
  if (act === 'RemindBreak') form.actionKind = 'RemindBreak';
  else if ('SetEnabled' in act) {
    form.actionKind = 'SetEnabled';
    form.enabledTarget = act.SetEnabled.enabled;
  } else if ('ActivateProfile' in act) {
    form.actionKind = 'ActivateProfile';
    form.profileId = act.ActivateProfile.profile_id;
  } else if ('SetIntensity' in act) {
    form.actionKind = 'SetIntensity';
    form.intensity = act.SetIntensity.intensity;
  } else if ('ForceBreak' in act) {
    form.actionKind = 'ForceBreak';
    form.forceBreakMinutes = act.ForceBreak.duration_min;
  }
  return form;
}

function sourceFrom(form: TriggerForm): TriggerSource {
  switch (form.sourceKind) {
    case 'Interval':
      return { Interval: { every_min: form.everyMin } };
    case 'Appearance':
      return { Appearance: { dark: form.dark } };
    default: {
      const parsed = parseTime(form.time);
      return { TimeOfDay: { time: parsed ? timeText(parsed.hours, parsed.minutes) : form.time } };
    }
  }
}

function actionFrom(form: TriggerForm): TriggerAction {
  switch (form.actionKind) {
    case 'RemindBreak':
      return 'RemindBreak';
    case 'ActivateProfile':
      return { ActivateProfile: { profile_id: form.profileId } };
    case 'SetIntensity':
      return { SetIntensity: { intensity: form.intensity } };
    case 'ForceBreak':
      return { ForceBreak: { duration_min: form.forceBreakMinutes } };
    default:
      return { SetEnabled: { enabled: form.enabledTarget } };
  }
}

export function triggerFromForm(form: TriggerForm, edited: AutomationTrigger | null | undefined): AutomationTrigger {
  return {
    id: form.id,
    name: form.name.trim(),
    enabled: edited ? edited.enabled : true,
    trigger: sourceFrom(form),
    action: actionFrom(form),
  };
}

/**
 * The name to store on save: a preset whose name field still shows its translated name keeps
 * its stored name (so a language switch never renames stored presets).
 */
export function nameToStore(form: TriggerForm, stored: AutomationTrigger | null | undefined, t: Translate): string {
  const typed = form.name.trim();
  if (stored && isPresetId(stored.id) && typed === t(presetNameKeys[stored.id]!)) return stored.name;
  return typed;
}

function whenText(src: TriggerSource, t: Translate): string {
  if ('TimeOfDay' in src) return t('automation.summary.time', { time: src.TimeOfDay.time });
  if ('Interval' in src) return t('automation.summary.interval', { value: src.Interval.every_min });
  return t(src.Appearance.dark ? 'automation.summary.appearanceDark' : 'automation.summary.appearanceLight');
}

function doText(act: TriggerAction, profiles: readonly Pick<Profile, 'id' | 'name'>[], t: Translate): string {
  if (act === 'RemindBreak') return t('automation.summary.remindBreak');
  if ('SetEnabled' in act) return t(act.SetEnabled.enabled ? 'automation.summary.enable' : 'automation.summary.disable');
  if ('ActivateProfile' in act) {
    const id = act.ActivateProfile.profile_id;
    const name = profiles.find((p) => p.id === id)?.name ?? id;
    return t('automation.summary.profile', { name });
  }
  if ('SetIntensity' in act) return t('automation.summary.intensity', { value: act.SetIntensity.intensity });
  return t('automation.summary.forceBreak', { value: act.ForceBreak.duration_min });
}

/** "when → do" of a trigger. */
export function triggerSummary(trigger: Pick<AutomationTrigger, 'trigger' | 'action'>, profiles: readonly Pick<Profile, 'id' | 'name'>[], t: Translate): string {
  return `${whenText(trigger.trigger, t)} → ${doText(trigger.action, profiles, t)}`;
}

export interface RestPlanValues {
  name: string;
  remindEvery: number;
  forceEvery: number;
  forceMinutes: number;
}

export const defaultRestPlanValues = (): RestPlanValues => ({ name: '', remindEvery: 20, forceEvery: 60, forceMinutes: 5 });

export interface RestPlanTrigger {
  name: string;
  everyMin: number;
  action: TriggerAction;
}

/** The two triggers of a rest plan, the reminder first. */
export function restPlanTriggers(values: RestPlanValues, t: Translate): [RestPlanTrigger, RestPlanTrigger] {
  const base = values.name.trim() || t('automation.restPlan.defaultName');
  return [
    { name: `${base} · ${t('automation.restPlan.suffixRemind')}`, everyMin: values.remindEvery, action: 'RemindBreak' },
    {
      name: `${base} · ${t('automation.restPlan.suffixForce')}`,
      everyMin: values.forceEvery,
      action: { ForceBreak: { duration_min: values.forceMinutes } },
    },
  ];
}

/** The create_trigger record of one rest-plan trigger. */
export function restPlanRecord(spec: RestPlanTrigger): AutomationTrigger {
  return { id: '', name: spec.name, enabled: true, trigger: { Interval: { every_min: spec.everyMin } }, action: spec.action };
}

/** The warning after a rest plan stopped at a failure with `created` of 2 made. */
export function restPlanFailureText(created: number, t: Translate): string {
  return created > 0 ? t('automation.restPlan.partial', { created, total: 2 }) : t('automation.restPlan.failed');
}
