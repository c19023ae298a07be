import { describe, expect, it } from 'vitest';
import { t } from '../../i18n';
import { InvokeError } from '../../state/ipc';
import type { Profile } from '../../state/types';
import { animationOn, animationSwitched, configIoErrorText, focusLimitToStore, formValuesOf, profileFromForm } from './profileForm';

describe('configIoErrorText', () => {
  const cases: [string, string][] = [
    ['IMPORT_SCHEMA_MISMATCH|missing|1', 'Incompatible schema version: the file is vmissing, this app expects v1.'],
    ['IMPORT_SCHEMA_MISMATCH|2|1', 'Incompatible schema version: the file is v2, this app expects v1.'],
    ['IMPORT_WRONG_APP|other|app', 'Not a dunmora config file (app: other|app).'],
    ['IMPORT_READ_FAILED|No such file', 'Cannot read the file: No such file'],
    ['IMPORT_INVALID_JSON|expected value at line 1', 'Not a valid JSON file: expected value at line 1'],
    ['IMPORT_INVALID|missing field `profiles`', 'Invalid config structure: missing field `profiles`'],
    ['IMPORT_HOTKEY_CONFLICT|Ctrl+Alt+D', 'Hotkey conflict: "Ctrl+Alt+D" is bound to two actions.'],
    ['IMPORT_NO_PROFILES', 'The file contains no profiles.'],
    ['EXPORT_WRITE_FAILED|Access is denied. (os error 5)', 'Cannot write the file: Access is denied. (os error 5)'],
    ['EXPORT_WRITE_FAILED|a|b|c', 'Cannot write the file: a|b|c'],
    ['engine reply timeout', 'engine reply timeout'],
    ['UNKNOWN_CODE|x', 'UNKNOWN_CODE|x'],
  ];
  it.each(cases)('%s', (message, text) => {
    expect(configIoErrorText(t, new InvokeError('invoke-error', message))).toBe(text);
  });

  it('takes the text form of a value that is no InvokeError', () => {
    expect(configIoErrorText(t, 'IMPORT_NO_PROFILES')).toBe('The file contains no profiles.');
    expect(configIoErrorText(t, new Error('boom'))).toBe('Error: boom');
  });
});

const profile: Profile = {
  id: 'p1',
  name: 'Night',
  intensity: 60,
  color: [10, 20, 30],
  animation: { enabled: false, duration_ms: 250 },
  focus_mode: 'WholeApp',
  focus_limit: 3,
  appearance: 'Dark',
};

describe('the drawer record', () => {
  it('sends an untouched profile back unchanged', () => {
    expect(profileFromForm('p1', formValuesOf(profile))).toEqual(profile);
  });

  it.each([
    [null, 1],
    [undefined, 1],
    [Number.NaN, 1],
    [0, 1],
    [5, 5],
    [12, 8],
  ])('bright limit %s is stored as %i (never null)', (value, stored) => {
    expect(focusLimitToStore(value)).toBe(stored);
    expect(profileFromForm('p1', { ...formValuesOf(profile), focus_limit: value }).focus_limit).toBe(stored);
  });

  it('a missing animation record is sent as on with 180 ms, a missing appearance as null', () => {
    const sent = profileFromForm('p1', { ...formValuesOf(profile), animation: undefined, appearance: undefined });
    expect(sent.animation).toEqual({ enabled: true, duration_ms: 180 });
    expect(sent.appearance).toBeNull();
  });

  it('the animation switch', () => {
    expect(animationOn(undefined)).toBe(true);
    expect(animationOn({ enabled: false, duration_ms: 90 })).toBe(false);
    expect(animationSwitched({ enabled: false, duration_ms: 90 }, true)).toEqual({ enabled: true, duration_ms: 90 });
    expect(animationSwitched(undefined, false)).toEqual({ enabled: false, duration_ms: 180 });
  });
});
