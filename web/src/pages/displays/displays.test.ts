import { describe, expect, it } from 'vitest';
import { t } from '../../i18n';
import { defaultDisplayConfig, displayConfigFor, displayTitle, resolutionText } from './displays';

describe('resolutionText', () => {
  it.each([
    [1920, 1080, 1.5, '2880 × 1620'],
    [1920, 1080, 1, '1920 × 1080'],
    [1280, 720, 1.25, '1600 × 900'],
    [1707, 960, 1.5, '2561 × 1440'],
    [1366.5, 768, 1, '1367 × 768'],
    [2560, 1440, 0, '0 × 0'],
  ])('%d × %d at %d', (width, height, scale, text) => {
    expect(resolutionText({ frame: { x: 0, y: 0, width, height }, scale_factor: scale })).toBe(text);
  });
});

describe('display records', () => {
  it('a display without a record gets the complete defaults', () => {
    expect(displayConfigFor([], '\\\\.\\DISPLAY2')).toEqual(defaultDisplayConfig('\\\\.\\DISPLAY2'));
    expect(defaultDisplayConfig('D1')).toEqual({ display_id: 'D1', enabled: true, intensity_override: null, mode_override: null, profile_id: null });
  });

  it('a stored record is completed with the defaults it leaves out', () => {
    expect(displayConfigFor([{ display_id: 'D1', enabled: false, intensity_override: 30 }], 'D1')).toEqual({
      display_id: 'D1',
      enabled: false,
      intensity_override: 30,
      mode_override: null,
      profile_id: null,
    });
  });

  it('a display without a name is titled with the page title and its id', () => {
    expect(displayTitle({ id: '\\\\.\\DISPLAY1', name: null }, t)).toBe('Displays \\\\.\\DISPLAY1');
    expect(displayTitle({ id: 'x', name: 'Dell U2720Q' }, t)).toBe('Dell U2720Q');
  });
});
