// The ten interface themes: three presets and seven computed from a hue, a saturation and a
// lightness; the stylesheet variables and the window's light/dark mode they drive.
import { theme as kitTheme, type ThemeConfig } from 'antd';
import { FRAMEWORK, MAIN_WINDOW } from '../state/framework';
import { invoke } from '../state/ipc';

export const THEME_KEYS = [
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
] as const;
export type ThemeKey = (typeof THEME_KEYS)[number];

export interface ThemeEntry {
  config: ThemeConfig;
  /** Swatch colour; only shown, never drawn with. */
  accent: string;
}

type Tokens = Record<string, string | number | boolean>;
type Components = Record<string, Record<string, string | number>>;

function family(name: string, c: { base: string; bg: string; bgHover: string; border: string; borderHover: string; hover: string; active: string }): Tokens {
  return {
    [name]: c.base,
    [`${name}Bg`]: c.bg,
    [`${name}BgHover`]: c.bgHover,
    [`${name}Border`]: c.border,
    [`${name}BorderHover`]: c.borderHover,
    [`${name}Hover`]: c.hover,
    [`${name}Active`]: c.active,
    [`${name}Text`]: c.base,
    [`${name}TextHover`]: c.hover,
    [`${name}TextActive`]: c.active,
  };
}

const SHARED_TOKENS: Tokens = {
  lineHeight: 1.6,
  borderRadiusXS: 2,
  borderRadiusSM: 4,
  padding: 16,
  paddingSM: 12,
  paddingLG: 24,
  margin: 16,
  marginSM: 12,
  marginLG: 24,
  motion: false,
  motionDurationMid: '0.3s',
  motionEaseInOut: 'ease',
};

const APPLE_TOKENS: Tokens = {
  ...family('colorPrimary', { base: '#0a84ff', bg: '#e8f1ff', bgHover: '#d4e7ff', border: '#a8ccff', borderHover: '#7ab2ff', hover: '#2e94ff', active: '#006ee0' }),
  ...family('colorSuccess', { base: '#34c759', bg: '#e8f8ee', bgHover: '#d2f1df', border: '#a9e4bf', borderHover: '#7dd5a0', hover: '#28b04e', active: '#1f9c43' }),
  ...family('colorWarning', { base: '#ff9f0a', bg: '#fff5e5', bgHover: '#ffeacc', border: '#ffd699', borderHover: '#ffc266', hover: '#e68800', active: '#cc7800' }),
  ...family('colorError', { base: '#ff3b30', bg: '#ffebe9', bgHover: '#ffd6d3', border: '#ffb0aa', borderHover: '#ff8a80', hover: '#e02e24', active: '#c6241b' }),
  ...family('colorInfo', { base: '#0a84ff', bg: '#e8f1ff', bgHover: '#d4e7ff', border: '#a8ccff', borderHover: '#7ab2ff', hover: '#2e94ff', active: '#006ee0' }),
  colorTextBase: 'rgba(0, 0, 0, 0.88)',
  colorBgBase: '#ffffff',
  colorText: 'rgba(0, 0, 0, 0.88)',
  colorTextSecondary: 'rgba(0, 0, 0, 0.65)',
  colorTextTertiary: 'rgba(0, 0, 0, 0.45)',
  colorTextQuaternary: 'rgba(0, 0, 0, 0.25)',
  colorTextDisabled: 'rgba(0, 0, 0, 0.25)',
  colorBgContainer: '#ffffff',
  colorBgElevated: '#ffffff',
  colorBgLayout: '#f5f5f7',
  colorBgSpotlight: 'rgba(0, 0, 0, 0.85)',
  colorBgMask: 'rgba(0, 0, 0, 0.45)',
  colorBorder: 'rgba(0, 0, 0, 0.15)',
  colorBorderSecondary: 'rgba(0, 0, 0, 0.08)',
  fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif",
  fontSize: 13,
  borderRadius: 8,
  borderRadiusLG: 10,
  boxShadow: '0 4px 16px rgba(0, 0, 0, 0.08)',
  boxShadowSecondary: '0 2px 8px rgba(0, 0, 0, 0.06)',
  ...SHARED_TOKENS,
};

const SERENE_TOKENS: Tokens = {
  ...family('colorPrimary', { base: '#312721', bg: '#f3efe8', bgHover: '#ebe7e0', border: '#d9d0c6', borderHover: '#c7a56b', hover: '#3f342d', active: '#221c18' }),
  ...family('colorSuccess', { base: '#49795d', bg: '#eef5f0', bgHover: '#e0ebe4', border: '#b8d4c3', borderHover: '#8fb9a0', hover: '#3d6a4f', active: '#335a43' }),
  ...family('colorWarning', { base: '#cc9433', bg: '#faf5eb', bgHover: '#f3e8d4', border: '#e8d4a8', borderHover: '#d9bc7a', hover: '#b87f2a', active: '#9a6922' }),
  ...family('colorError', { base: '#be4237', bg: '#faf0ee', bgHover: '#f5e0dc', border: '#e8b5ae', borderHover: '#d98f84', hover: '#a8382f', active: '#8f2f27' }),
  ...family('colorInfo', { base: '#507395', bg: '#eef2f6', bgHover: '#e0e8ef', border: '#b8c9d9', borderHover: '#8fa8be', hover: '#426178', active: '#365263' }),
  colorTextBase: '#2a231d',
  colorBgBase: '#f8f6f2',
  colorText: '#2a231d',
  colorTextSecondary: '#766a60',
  colorTextTertiary: '#9a8f84',
  colorTextQuaternary: '#c4bab0',
  colorTextDisabled: '#c4bab0',
  colorBgContainer: '#fcfaf8',
  colorBgElevated: '#fcfaf8',
  colorBgLayout: '#f8f6f2',
  colorBgSpotlight: 'rgba(42, 35, 29, 0.85)',
  colorBgMask: 'rgba(42, 35, 29, 0.45)',
  colorBorder: '#e2dcd5',
  colorBorderSecondary: '#eeebe7',
  fontFamily: "'Inter', -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif",
  fontSize: 14,
  borderRadius: 4,
  borderRadiusLG: 6,
  boxShadow: '0 1px 2px rgba(42, 35, 29, 0.04), 0 8px 24px -12px rgba(42, 35, 29, 0.08)',
  boxShadowSecondary: '0 2px 4px rgba(42, 35, 29, 0.05), 0 24px 48px -16px rgba(42, 35, 29, 0.14)',
  ...SHARED_TOKENS,
};

const DARK_TOKENS: Tokens = {
  colorPrimary: '#1677ff',
  colorSuccess: '#49aa19',
  colorWarning: '#d89614',
  colorError: '#d84a4a',
  colorInfo: '#1677ff',
  colorTextBase: 'rgba(255, 255, 255, 0.85)',
  colorBgBase: '#141414',
  colorText: 'rgba(255, 255, 255, 0.85)',
  colorTextSecondary: 'rgba(255, 255, 255, 0.65)',
  colorTextTertiary: 'rgba(255, 255, 255, 0.45)',
  colorTextQuaternary: 'rgba(255, 255, 255, 0.25)',
  colorTextDisabled: 'rgba(255, 255, 255, 0.25)',
  colorBgContainer: '#141414',
  colorBgElevated: '#1f1f1f',
  colorBgLayout: '#000000',
  colorBgSpotlight: 'rgba(0, 0, 0, 0.85)',
  colorBgMask: 'rgba(0, 0, 0, 0.45)',
  colorBorder: '#434343',
  colorBorderSecondary: '#303030',
  fontFamily: "'Inter', -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif",
  fontSize: 14,
  borderRadius: 6,
  borderRadiusLG: 8,
  boxShadow: '0 1px 2px rgba(0, 0, 0, 0.25), 0 8px 24px -12px rgba(0, 0, 0, 0.3)',
  boxShadowSecondary: '0 2px 4px rgba(0, 0, 0, 0.25), 0 24px 48px -16px rgba(0, 0, 0, 0.4)',
  ...SHARED_TOKENS,
};

const APPLE_COMPONENTS: Components = {
  Button: {
    primaryShadow: 'none',
    defaultShadow: 'none',
    dangerShadow: 'none',
    defaultBorderColor: 'rgba(0, 0, 0, 0.15)',
    defaultColor: 'rgba(0, 0, 0, 0.88)',
    defaultBg: '#ffffff',
    defaultHoverBg: '#f5f5f7',
    defaultHoverBorderColor: 'rgba(0, 0, 0, 0.25)',
    defaultHoverColor: 'rgba(0, 0, 0, 0.88)',
    defaultActiveBg: '#e8e8ed',
    defaultActiveBorderColor: 'rgba(0, 0, 0, 0.25)',
    borderRadius: 8,
    fontWeight: 500,
  },
  Input: { activeShadow: 'none', hoverBorderColor: '#0a84ff', activeBorderColor: '#0a84ff', borderRadius: 8, colorBgContainer: '#ffffff' },
  Select: { optionSelectedBg: '#e8f1ff', optionActiveBg: '#f5f5f7', optionSelectedFontWeight: 500, borderRadius: 8 },
  Menu: {
    activeBarWidth: 0,
    activeBarBorderWidth: 0,
    itemBg: 'transparent',
    subMenuItemBg: 'transparent',
    itemColor: 'rgba(0, 0, 0, 0.65)',
    itemHoverColor: 'rgba(0, 0, 0, 0.88)',
    itemSelectedColor: '#0a84ff',
    subMenuItemSelectedColor: 'rgba(0, 0, 0, 0.88)',
    itemHoverBg: 'rgba(0, 0, 0, 0.04)',
    itemSelectedBg: 'rgba(10, 132, 255, 0.1)',
    itemBorderRadius: 8,
    itemMarginInline: 8,
    itemHeight: 36,
  },
  Card: { borderRadiusLG: 10 },
  Modal: { borderRadiusLG: 10 },
  Alert: { borderRadiusLG: 8 },
};

const SERENE_COMPONENTS: Components = {
  Button: {
    primaryShadow: 'none',
    defaultShadow: 'none',
    dangerShadow: 'none',
    defaultBorderColor: '#e2dcd5',
    defaultColor: '#2a231d',
    defaultBg: '#fcfaf8',
    defaultHoverBg: '#f8f6f2',
    defaultHoverBorderColor: '#d9d0c6',
    defaultHoverColor: '#2a231d',
    defaultActiveBg: '#ebe7e0',
    defaultActiveBorderColor: '#d9d0c6',
    borderRadius: 4,
    fontWeight: 500,
  },
  Input: { activeShadow: 'none', hoverBorderColor: '#c7a56b', activeBorderColor: '#312721', borderRadius: 4, colorBgContainer: '#fcfaf8' },
  Select: { optionSelectedBg: '#f3efe8', optionActiveBg: '#f8f6f2', optionSelectedFontWeight: 500, borderRadius: 4 },
  Menu: {
    activeBarWidth: 0,
    activeBarBorderWidth: 0,
    itemBg: 'transparent',
    subMenuItemBg: 'transparent',
    itemColor: 'rgba(232, 226, 217, 0.7)',
    itemHoverColor: '#e8e2d9',
    itemSelectedColor: '#ebe4d8',
    subMenuItemSelectedColor: 'rgba(232, 226, 217, 0.7)',
    itemHoverBg: 'rgba(60, 51, 42, 0.4)',
    itemSelectedBg: '#3c332a',
    itemBorderRadius: 0,
    itemMarginInline: 12,
    itemHeight: 40,
  },
  Card: { borderRadiusLG: 4 },
  Modal: { borderRadiusLG: 6 },
  Alert: { borderRadiusLG: 4 },
};

const DARK_COMPONENTS: Components = {
  Button: {
    primaryShadow: 'none',
    defaultShadow: 'none',
    dangerShadow: 'none',
    defaultBorderColor: '#434343',
    defaultColor: 'rgba(255, 255, 255, 0.85)',
    defaultBg: '#1f1f1f',
    defaultHoverBg: '#2c2c2c',
    defaultHoverBorderColor: '#555555',
    defaultHoverColor: 'rgba(255, 255, 255, 0.85)',
    defaultActiveBg: '#141414',
    defaultActiveBorderColor: '#434343',
    borderRadius: 6,
    fontWeight: 500,
  },
  Input: { activeShadow: 'none', hoverBorderColor: '#555555', activeBorderColor: '#1677ff', borderRadius: 6, colorBgContainer: '#141414' },
  Select: { optionSelectedBg: '#111b26', optionActiveBg: '#1f1f1f', optionSelectedFontWeight: 500, borderRadius: 6 },
  Menu: {
    activeBarWidth: 0,
    activeBarBorderWidth: 0,
    itemBg: 'transparent',
    subMenuItemBg: 'transparent',
    itemBorderRadius: 0,
    itemMarginInline: 12,
    itemHeight: 40,
    darkItemBg: 'transparent',
    darkItemColor: 'rgba(255, 255, 255, 0.68)',
    darkItemHoverBg: 'rgba(255, 255, 255, 0.08)',
    darkItemHoverColor: '#fff',
    darkItemSelectedBg: 'rgba(22, 119, 255, 0.28)',
    darkItemSelectedColor: '#fff',
    darkSubMenuItemBg: 'transparent',
  },
  Card: { borderRadiusLG: 8 },
  Modal: { borderRadiusLG: 8 },
  Alert: { borderRadiusLG: 6 },
};

// --- rainbow themes -------------------------------------------------------------------------

/** A number in its shortest decimal form. */
function num(n: number): string {
  return String(Number(n.toFixed(4)));
}

export function hsl(h: number, s: number, l: number): string {
  return `hsl(${num(h)} ${num(s)}% ${num(l)}%)`;
}

export function hsla(h: number, s: number, l: number, a: number): string {
  return `hsla(${num(h)} ${num(s)}% ${num(l)}% / ${num(a)})`;
}

export const RAINBOW_INPUTS: Record<string, { hue: number; sat: number; light: number; accent: string }> = {
  'rainbow-red': { hue: 2, sat: 82, light: 50, accent: '#eb4d4b' },
  'rainbow-orange': { hue: 24, sat: 88, light: 48, accent: '#f2701e' },
  'rainbow-yellow': { hue: 45, sat: 88, light: 46, accent: '#e0a800' },
  'rainbow-green': { hue: 140, sat: 62, light: 42, accent: '#2da44e' },
  'rainbow-blue': { hue: 210, sat: 88, light: 50, accent: '#1d8bff' },
  'rainbow-indigo': { hue: 240, sat: 68, light: 52, accent: '#5b5bd6' },
  'rainbow-violet': { hue: 265, sat: 62, light: 52, accent: '#8b5cf6' },
};

/** The kit theme of a rainbow theme from its hue, saturation and lightness. */
export function buildRainbowTheme(h: number, s: number, l: number): ThemeConfig {
  const base = hsl(h, s, l);
  const scale = {
    base,
    hover: hsl(h, s, Math.min(l + 5, 90)),
    active: hsl(h, s, Math.max(l - 6, 8)),
    bg: hsl(h, s, Math.min(l + 38, 96)),
    bgHover: hsl(h, s, Math.min(l + 34, 93)),
    border: hsl(h, s, Math.min(l + 30, 88)),
    borderHover: hsl(h, s, Math.min(l + 22, 82)),
  };
  const layout = hsl(h, 36, 96);
  const container = hsl(h, 28, 99);
  const border = hsl(h, 24, 89);
  const borderSecondary = hsl(h, 26, 94);
  const fill = hsla(h, 38, 45, 0.05);
  const fillSecondary = hsla(h, 38, 45, 0.09);
  const token: Tokens = {
    ...APPLE_TOKENS,
    ...family('colorPrimary', scale),
    ...family('colorInfo', scale),
    colorBgLayout: layout,
    colorBgContainer: container,
    colorBgElevated: container,
    colorBorder: border,
    colorBorderSecondary: borderSecondary,
    colorFill: fill,
    colorFillSecondary: fillSecondary,
  };
  const components: Components = {
    ...APPLE_COMPONENTS,
    Button: {
      ...APPLE_COMPONENTS.Button,
      defaultBorderColor: border,
      defaultBg: container,
      defaultHoverBg: layout,
      defaultHoverBorderColor: borderSecondary,
      defaultActiveBorderColor: borderSecondary,
      defaultActiveBg: fillSecondary,
    },
    Input: { ...APPLE_COMPONENTS.Input, hoverBorderColor: base, activeBorderColor: base, colorBgContainer: container },
    Select: { ...APPLE_COMPONENTS.Select, optionSelectedBg: scale.bg, optionActiveBg: fill },
    Menu: { ...APPLE_COMPONENTS.Menu, itemSelectedColor: base, itemHoverBg: fill, itemSelectedBg: hsla(h, s, l, 0.1) },
  };
  return { algorithm: kitTheme.defaultAlgorithm, token, components } as ThemeConfig;
}

function preset(token: Tokens, components: Components, dark = false): ThemeConfig {
  return { algorithm: dark ? kitTheme.darkAlgorithm : kitTheme.defaultAlgorithm, token, components } as ThemeConfig;
}

export const THEMES: Record<ThemeKey, ThemeEntry> = {
  apple: { config: preset(APPLE_TOKENS, APPLE_COMPONENTS), accent: '#0a84ff' },
  serene: { config: preset(SERENE_TOKENS, SERENE_COMPONENTS), accent: '#312721' },
  dark: { config: preset(DARK_TOKENS, DARK_COMPONENTS, true), accent: '#1668dc' },
  ...(Object.fromEntries(
    Object.entries(RAINBOW_INPUTS).map(([key, r]) => [key, { config: buildRainbowTheme(r.hue, r.sat, r.light), accent: r.accent }]),
  ) as Record<Exclude<ThemeKey, 'apple' | 'serene' | 'dark'>, ThemeEntry>),
};

export const THEME_SWATCHES: Record<ThemeKey, { accent: string; surface: string }> = Object.fromEntries(
  THEME_KEYS.map((key) => {
    const token = (THEMES[key].config.token ?? {}) as Tokens;
    return [key, { accent: THEMES[key].accent, surface: String(token.colorBgContainer ?? '#ffffff') }];
  }),
) as Record<ThemeKey, { accent: string; surface: string }>;

export function isThemeKey(key: string): key is ThemeKey {
  return (THEME_KEYS as readonly string[]).includes(key);
}

/** True for "dark" only. */
export function isDarkTheme(key: string): boolean {
  return key === 'dark';
}

/** The key's kit theme; any other key gives "apple". */
export function themeConfigFor(key: string): ThemeConfig {
  return isThemeKey(key) ? THEMES[key].config : THEMES.apple.config;
}

// --- stylesheet variables -------------------------------------------------------------------

const VARIABLES: Array<[string, string, string, string]> = [
  ['--dm-bg', 'colorBgLayout', '#f5f5f7', '#000000'],
  ['--dm-card', 'colorBgContainer', '#ffffff', '#141414'],
  ['--dm-hairline', 'colorBorderSecondary', 'rgba(0,0,0,0.08)', 'rgba(255,255,255,0.12)'],
  ['--dm-text-secondary', 'colorTextTertiary', 'rgba(0,0,0,0.45)', 'rgba(255,255,255,0.45)'],
  ['--dm-accent', 'colorPrimary', '#0a84ff', '#0a84ff'],
  ['--dm-text', 'colorText', 'rgba(0,0,0,0.88)', 'rgba(255,255,255,0.85)'],
  ['--dm-nav-bg', 'colorFill', 'rgba(0,0,0,0.02)', 'rgba(255,255,255,0.04)'],
  ['--dm-nav-hover', 'colorFillSecondary', 'rgba(0,0,0,0.045)', 'rgba(255,255,255,0.08)'],
  ['--dm-nav-active-bg', 'colorBgElevated', '#ffffff', '#1f1f1f'],
];

/** The stylesheet variables of a kit theme (name -> value). */
export function themeVariables(config: ThemeConfig): Record<string, string> {
  const token = (config.token ?? {}) as Tokens;
  const dark = token.colorBgBase === '#141414' || token.colorBgBase === '#000000';
  const out: Record<string, string> = {};
  for (const [name, key, light, darkValue] of VARIABLES) {
    const v = token[key];
    out[name] = v === undefined || v === null || v === '' ? (dark ? darkValue : light) : String(v);
  }
  return out;
}

/**
 * The colours the page tells the browser (its meta tags "theme-color" and "color-scheme"): the
 * page background, which an app window's frame takes, and light or dark, which the frame,
 * scroll bars and form controls follow.
 */
export function windowColours(config: ThemeConfig): { themeColor: string; colorScheme: 'light' | 'dark' } {
  const token = (config.token ?? {}) as Tokens;
  const dark = token.colorBgBase === '#141414' || token.colorBgBase === '#000000';
  return { themeColor: themeVariables(config)['--dm-bg'], colorScheme: dark ? 'dark' : 'light' };
}

function setMeta(name: string, content: string): void {
  let meta = document.head.querySelector<HTMLMetaElement>(`meta[name="${name}"]`);
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = name;
    document.head.appendChild(meta);
  }
  meta.content = content;
}

/**
 * Writes the variables on the document body (over the root defaults of the stylesheet), and
 * tells the browser the window's colours.
 */
export function applyThemeVariables(config: ThemeConfig): void {
  for (const [name, value] of Object.entries(themeVariables(config))) document.body.style.setProperty(name, value);
  const { themeColor, colorScheme } = windowColours(config);
  setMeta('theme-color', themeColor);
  setMeta('color-scheme', colorScheme);
  document.documentElement.style.colorScheme = colorScheme;
}

/** Sets the body's "theme-mode" and asks the program to give the window the same mode. */
export function applyWindowTheme(value: { theme: string }): void {
  const mode = isDarkTheme(value.theme) ? 'dark' : 'light';
  document.body.setAttribute('theme-mode', mode);
  invoke(FRAMEWORK.setTheme, { label: MAIN_WINDOW, value: mode }).catch((err) => {
    console.warn('Failed to set window theme:', err);
  });
}
