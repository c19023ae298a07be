// The profile drawer's form and what it sends, and the export/import error texts.
import { InvokeError } from '../../state/ipc';
import type { AnimationConfig, FocusMode, Profile, ProfileAppearance, Rgb } from '../../state/types';

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export const DEFAULT_ANIMATION_MS = 180;
export const FOCUS_LIMIT_MIN = 1;
export const FOCUS_LIMIT_MAX = 8;

export interface ProfileFormValues {
  name: string;
  intensity: number;
  color: Rgb;
  animation?: AnimationConfig | null;
  focus_mode: FocusMode;
  focus_limit?: number | null;
  appearance?: ProfileAppearance | null;
}

export function formValuesOf(p: Profile): ProfileFormValues {
  return {
    name: p.name,
    intensity: p.intensity,
    color: p.color,
    animation: p.animation,
    focus_mode: p.focus_mode,
    focus_limit: p.focus_limit ?? FOCUS_LIMIT_MIN,
    appearance: p.appearance ?? null,
  };
}

/** The animation switch: on when the record is missing or enabled. */
export function animationOn(a: AnimationConfig | null | undefined): boolean {
  return !a || a.enabled;
}

export function animationSwitched(a: AnimationConfig | null | undefined, enabled: boolean): AnimationConfig {
  return a ? { ...a, enabled } : { enabled, duration_ms: DEFAULT_ANIMATION_MS };
}

/**
 * The bright limit to store. The store refuses null, so an emptied field keeps the smallest
 * limit; a typed value is held to the field's range.
 */
export function focusLimitToStore(value: number | null | undefined): number {
  if (value === null || value === undefined || !Number.isFinite(value)) return FOCUS_LIMIT_MIN;
  return Math.min(FOCUS_LIMIT_MAX, Math.max(FOCUS_LIMIT_MIN, Math.round(value)));
}

/** The update_profile record of the drawer. */
export function profileFromForm(id: string, v: ProfileFormValues): Profile {
  return {
    id,
    name: v.name,
    intensity: v.intensity,
    color: v.color,
    animation: v.animation ?? { enabled: true, duration_ms: DEFAULT_ANIMATION_MS },
    focus_mode: v.focus_mode,
    focus_limit: focusLimitToStore(v.focus_limit),
    appearance: v.appearance ?? null,
  };
}

/** An error of export, import or a file dialog as the user reads it. */
export function configIoErrorText(translate: Translate, error: unknown): string {
  const message = error instanceof InvokeError ? error.message : error instanceof Error ? String(error) : String(error);
  const [code, ...details] = message.split('|');
  const joined = details.join('|');
  switch (code) {
    case 'IMPORT_SCHEMA_MISMATCH':
      return translate('configIo.error.schemaMismatch', { found: details[0] ?? '', expected: details[1] ?? '' });
    case 'IMPORT_WRONG_APP':
      return translate('configIo.error.wrongApp', { app: joined });
    case 'IMPORT_READ_FAILED':
      return translate('configIo.error.readFailed', { detail: joined });
    case 'IMPORT_INVALID_JSON':
      return translate('configIo.error.invalidJson', { detail: joined });
    case 'IMPORT_INVALID':
      return translate('configIo.error.invalid', { detail: joined });
    case 'IMPORT_HOTKEY_CONFLICT':
      return translate('configIo.error.hotkeyConflict', { accelerator: joined });
    case 'IMPORT_NO_PROFILES':
      return translate('configIo.error.noProfiles');
    case 'EXPORT_WRITE_FAILED':
      return translate('configIo.error.writeFailed', { detail: joined });
    default:
      return message;
  }
}

export const CONFIG_FILE_NAME = 'dunmora-config.json';
export const JSON_FILTERS = [{ name: 'JSON', extensions: ['json'] }];
