import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/react';
import { theme as kitTheme } from 'antd';
import { MemoryTransport, setTransport } from '../state/ipc';
import { setPrefersDark, colorSchemeListenerCount, WAIT_DEADLINE } from '../test/setup';
import {
  THEMES,
  THEME_KEYS,
  THEME_SWATCHES,
  applyThemeVariables,
  windowColours,
  applyWindowTheme,
  flushThemeSave,
  installThemeSaveFlush,
  isDarkTheme,
  themeConfigFor,
  themeSavePending,
  themeVariables,
  useSystemAppearance,
  useUiThemeStore,
} from './index';

type Tokens = Record<string, unknown>;
const tokens = (key: string) => (THEMES[key as keyof typeof THEMES].config.token ?? {}) as Tokens;
const comps = (key: string) => (THEMES[key as keyof typeof THEMES].config.components ?? {}) as Record<string, Record<string, unknown>>;

let mem: MemoryTransport;
beforeEach(() => {
  mem = new MemoryTransport({ 'plugin:window|set_theme': null, apply_config_op: (args: Record<string, unknown>) => ({ config: {}, args }), system_appearance_changed: null });
  setTransport(mem);
});
afterEach(() => {
  flushThemeSave();
  vi.useRealTimers();
});

describe('theme tokens', () => {
  it('lists the ten keys in the select order', () => {
    expect(THEME_KEYS).toEqual([
      'apple',
      'serene',
      'dark',
      'rainbow-red',
      'rainbow-orange',
      'rainbow-yellow',
      'rainbow-green',
      'rainbow-blue',
      'rainbow-indigo',
      'rainbow-violet',
    ]);
  });

  it.each([
    ['apple', 'colorPrimary', '#0a84ff'],
    ['apple', 'colorPrimaryText', '#0a84ff'],
    ['apple', 'colorPrimaryTextHover', '#2e94ff'],
    ['apple', 'colorSuccessTextActive', '#1f9c43'],
    ['apple', 'colorErrorBorderHover', '#ff8a80'],
    ['apple', 'fontSize', 13],
    ['apple', 'motion', false],
    ['serene', 'colorPrimary', '#312721'],
    ['serene', 'colorInfoActive', '#365263'],
    ['serene', 'colorBgContainer', '#fcfaf8'],
    ['serene', 'borderRadius', 4],
    ['dark', 'colorPrimary', '#1677ff'],
    ['dark', 'colorError', '#d84a4a'],
    ['dark', 'colorBgLayout', '#000000'],
    ['dark', 'colorPrimaryBg', undefined],
    ['rainbow-red', 'colorPrimary', 'hsl(2 82% 50%)'],
    ['rainbow-red', 'colorPrimaryHover', 'hsl(2 82% 55%)'],
    ['rainbow-red', 'colorPrimaryActive', 'hsl(2 82% 44%)'],
    ['rainbow-red', 'colorPrimaryBg', 'hsl(2 82% 88%)'],
    ['rainbow-red', 'colorInfoBg', 'hsl(2 82% 88%)'],
    ['rainbow-red', 'colorBgLayout', 'hsl(2 36% 96%)'],
    ['rainbow-red', 'colorFillSecondary', 'hsla(2 38% 45% / 0.09)'],
    ['rainbow-red', 'colorSuccess', '#34c759'],
    ['rainbow-red', 'fontSize', 13],
    ['rainbow-yellow', 'colorPrimaryBg', 'hsl(45 88% 84%)'],
    ['rainbow-yellow', 'colorPrimaryBgHover', 'hsl(45 88% 80%)'],
    ['rainbow-blue', 'colorPrimaryBg', 'hsl(210 88% 88%)'],
    ['rainbow-green', 'colorPrimaryActive', 'hsl(140 62% 36%)'],
  ])('%s %s = %s', (key, token, value) => {
    expect(tokens(key)[token]).toEqual(value);
  });

  it('the scale of another hue', () => {
    // l + 38 stays at most 96, l + 34 at most 93, l + 30 at most 88, l + 22 at most 82.
    const t = tokens('rainbow-indigo'); // l = 52
    expect(t.colorPrimaryBg).toBe('hsl(240 68% 90%)');
    expect(t.colorPrimaryBgHover).toBe('hsl(240 68% 86%)');
    expect(t.colorPrimaryBorder).toBe('hsl(240 68% 82%)');
    expect(t.colorPrimaryBorderHover).toBe('hsl(240 68% 74%)');
  });

  it('component overrides', () => {
    expect(comps('apple').Button.defaultActiveBg).toBe('#e8e8ed');
    expect(comps('serene').Menu.itemSelectedBg).toBe('#3c332a');
    expect(comps('dark').Menu.darkItemSelectedBg).toBe('rgba(22, 119, 255, 0.28)');
    expect(comps('dark').Menu.itemColor).toBeUndefined();
    expect(comps('rainbow-red').Button.defaultActiveBg).toBe('hsla(2 38% 45% / 0.09)');
    expect(comps('rainbow-red').Menu.itemSelectedBg).toBe('hsla(2 82% 50% / 0.1)');
    expect(comps('rainbow-red').Select.optionSelectedBg).toBe('hsl(2 82% 88%)');
    expect(comps('rainbow-red').Input.activeBorderColor).toBe('hsl(2 82% 50%)');
    expect(comps('rainbow-red').Card.borderRadiusLG).toBe(10);
  });

  it('dark uses the dark algorithm, the others the default one', () => {
    expect(THEMES.dark.config.algorithm).toBe(kitTheme.darkAlgorithm);
    for (const key of THEME_KEYS.filter((k) => k !== 'dark')) expect(THEMES[key].config.algorithm).toBe(kitTheme.defaultAlgorithm);
  });

  it('swatches', () => {
    expect(THEME_SWATCHES.apple).toEqual({ accent: '#0a84ff', surface: '#ffffff' });
    expect(THEME_SWATCHES.dark).toEqual({ accent: '#1668dc', surface: '#141414' });
    expect(THEME_SWATCHES['rainbow-red']).toEqual({ accent: '#eb4d4b', surface: 'hsl(2 28% 99%)' });
  });

  it('unknown keys draw apple; only dark is dark', () => {
    expect(themeConfigFor('sepia')).toBe(THEMES.apple.config);
    expect(THEME_KEYS.filter(isDarkTheme)).toEqual(['dark']);
  });
});

describe('stylesheet variables', () => {
  it('dark', () => {
    const v = themeVariables(THEMES.dark.config);
    expect(v['--dm-bg']).toBe('#000000');
    expect(v['--dm-card']).toBe('#141414');
    expect(v['--dm-hairline']).toBe('#303030');
    expect(v['--dm-accent']).toBe('#1677ff');
    expect(v['--dm-nav-bg']).toBe('rgba(255,255,255,0.04)');
    expect(v['--dm-nav-hover']).toBe('rgba(255,255,255,0.08)');
    expect(v['--dm-nav-active-bg']).toBe('#1f1f1f');
  });

  it('serene takes the light fallbacks for the navigation fills', () => {
    const v = themeVariables(THEMES.serene.config);
    expect(v['--dm-accent']).toBe('#312721');
    expect(v['--dm-nav-hover']).toBe('rgba(0,0,0,0.045)');
    expect(v['--dm-nav-bg']).toBe('rgba(0,0,0,0.02)');
  });

  it('rainbow carries its fills', () => {
    const v = themeVariables(THEMES['rainbow-red'].config);
    expect(v['--dm-nav-bg']).toBe('hsla(2 38% 45% / 0.05)');
    expect(v['--dm-bg']).toBe('hsl(2 36% 96%)');
  });

  it('a theme without tokens gets the fallbacks of its brightness', () => {
    expect(themeVariables({ token: { colorBgBase: '#000000' } })['--dm-card']).toBe('#141414');
    expect(themeVariables({})['--dm-card']).toBe('#ffffff');
  });

  it('are written on the body', () => {
    applyThemeVariables(THEMES.dark.config);
    expect(document.body.style.getPropertyValue('--dm-bg')).toBe('#000000');
    applyThemeVariables(THEMES.apple.config);
    expect(document.body.style.getPropertyValue('--dm-bg')).toBe('#f5f5f7');
  });
});

describe('window colours', () => {
  it.each([
    ['apple', '#f5f5f7', 'light'],
    ['serene', '#f8f6f2', 'light'],
    ['dark', '#000000', 'dark'],
    ['rainbow-red', 'hsl(2 36% 96%)', 'light'],
    ['rainbow-violet', 'hsl(265 36% 96%)', 'light'],
  ] as const)('%s tells the browser %s, %s', (key, themeColor, colorScheme) => {
    expect(windowColours(THEMES[key].config)).toEqual({ themeColor, colorScheme });
    applyThemeVariables(THEMES[key].config);
    expect(document.head.querySelectorAll('meta[name="theme-color"]')).toHaveLength(1);
    expect(document.head.querySelector<HTMLMetaElement>('meta[name="theme-color"]')?.content).toBe(themeColor);
    expect(document.head.querySelector<HTMLMetaElement>('meta[name="color-scheme"]')?.content).toBe(colorScheme);
    expect(document.documentElement.style.colorScheme).toBe(colorScheme);
  });
});

describe('window theme', () => {
  it('sets the body mode and asks the window', async () => {
    applyWindowTheme({ theme: 'dark' });
    expect(document.body.getAttribute('theme-mode')).toBe('dark');
    applyWindowTheme({ theme: 'nonsense' });
    expect(document.body.getAttribute('theme-mode')).toBe('light');
    expect(mem.callsOf('plugin:window|set_theme').map((c) => c.args.value)).toEqual(['dark', 'light']);
  });

  it('a failed window call is a console warning', async () => {
    mem.on('plugin:window|set_theme', () => {
      throw 'no window';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    applyWindowTheme({ theme: 'dark' });
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('Failed to set window theme:', 'no window'), WAIT_DEADLINE);
    warn.mockRestore();
  });
});

describe('theme store', () => {
  const saves = () => mem.callsOf('apply_config_op').map((c) => c.args.op);

  it('loadFromSettings overlays apple and never saves', () => {
    useUiThemeStore.getState().loadFromSettings(null);
    expect(useUiThemeStore.getState().uiTheme).toEqual({ theme: 'apple' });
    useUiThemeStore.getState().loadFromSettings({ theme: 'serene' });
    expect(useUiThemeStore.getState().uiTheme).toEqual({ theme: 'serene' });
    expect(saves()).toEqual([]);
  });

  it('three picks within 500 ms save only the last', async () => {
    vi.useFakeTimers();
    const { setUiTheme } = useUiThemeStore.getState();
    setUiTheme({ theme: 'dark' });
    await vi.advanceTimersByTimeAsync(200);
    setUiTheme({ theme: 'serene' });
    await vi.advanceTimersByTimeAsync(200);
    setUiTheme({ theme: 'rainbow-blue' });
    expect(useUiThemeStore.getState().uiTheme.theme).toBe('rainbow-blue');
    await vi.advanceTimersByTimeAsync(499);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toEqual([{ set_ui_theme: { theme: 'rainbow-blue' } }]);
  });

  it('picks 600 ms apart save one each', async () => {
    vi.useFakeTimers();
    const { setUiTheme } = useUiThemeStore.getState();
    setUiTheme({ theme: 'dark' });
    await vi.advanceTimersByTimeAsync(600);
    setUiTheme({ theme: 'apple' });
    await vi.advanceTimersByTimeAsync(600);
    expect(saves()).toEqual([{ set_ui_theme: { theme: 'dark' } }, { set_ui_theme: { theme: 'apple' } }]);
  });

  it('a pending save is sent when the page is hidden or unloaded', async () => {
    vi.useFakeTimers();
    installThemeSaveFlush();
    useUiThemeStore.getState().setUiTheme({ theme: 'dark' });
    expect(themeSavePending()).toBe(true);
    window.dispatchEvent(new Event('pagehide'));
    expect(saves()).toEqual([{ set_ui_theme: { theme: 'dark' } }]);
    expect(themeSavePending()).toBe(false);

    useUiThemeStore.getState().setUiTheme({ theme: 'serene' });
    const vis = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    vis.mockRestore();
    expect(saves()).toEqual([{ set_ui_theme: { theme: 'dark' } }, { set_ui_theme: { theme: 'serene' } }]);
    // nothing is sent a second time when the timer would have fired
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toHaveLength(2);
  });
});

function Follower() {
  useSystemAppearance();
  return null;
}

describe('useSystemAppearance', () => {
  const sent = () => mem.callsOf('system_appearance_changed').map((c) => c.args.dark);

  it('reports the OS appearance at mount and on each change, and stops at unmount', async () => {
    setPrefersDark(true);
    const view = render(<Follower />);
    await vi.waitFor(() => expect(sent()).toEqual([true]), WAIT_DEADLINE);
    setPrefersDark(false);
    expect(sent()).toEqual([true, false]);
    view.unmount();
    expect(colorSchemeListenerCount()).toBe(0);
    setPrefersDark(true);
    expect(sent()).toEqual([true, false]);
  });

  it('the window theme the front end set does not count as the OS appearance', async () => {
    setPrefersDark(false);
    render(<Follower />);
    applyWindowTheme({ theme: 'dark' });
    await vi.waitFor(() => expect(sent()).toEqual([false]), WAIT_DEADLINE);
    expect(document.body.getAttribute('theme-mode')).toBe('dark');
  });
});
