import { afterEach, describe, expect, it, vi } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import GeneralPage from './GeneralPage';
import { baseConfig, chooseOption, mountPage, type OpApplier } from './pageTestKit';
import { changeInterfaceLanguage, i18n } from '../i18n';
import { useUiThemeStore } from '../theme';
import type { GeneralConfig } from '../state/types';

const applyGeneral: OpApplier = (op, config) => {
  if ('update_general' in op) return { ...config, general: (op.update_general as { general: GeneralConfig }).general };
  if ('set_ui_theme' in op) return { ...config, ui_theme: op.set_ui_theme as { theme: string } };
  throw `unexpected op ${Object.keys(op)[0]}`;
};

const GENERAL: GeneralConfig = {
  autostart: true,
  no_focus_strategy: 'Pause',
  reveal_modifier: 'Ctrl+Shift',
  language: 'en',
  follow_system_appearance: true,
  start_minimized: false,
  pause_on_system_view: true,
};

afterEach(async () => {
  vi.restoreAllMocks();
  await changeInterfaceLanguage('en');
  useUiThemeStore.getState().loadFromSettings({ theme: 'apple' });
});

describe('GeneralPage', () => {
  it('the language select switches the interface at once and sends the whole general record with the language', async () => {
    const h = await mountPage(GeneralPage, { config: baseConfig({ general: GENERAL }), apply: applyGeneral });
    await chooseOption(await screen.findByLabelText('Language'), '简体中文');
    await waitFor(() => expect(i18n.language).toBe('zh-CN'));
    await waitFor(() => expect(document.querySelector('.dm-page-title')!.textContent).toBe('通用'));
    await waitFor(() => expect(h.ops()).toEqual([{ update_general: { general: { ...GENERAL, language: 'zh-CN' } } }]));
    // the toast in the language now shown
    await waitFor(() => expect(document.querySelector('.ant-message-notice')?.textContent).toBe('已保存'));
    expect(h.config().general.language).toBe('zh-CN');
  });

  it('the theme select hands the chosen theme to the theme store and sends no op itself', async () => {
    const setUiTheme = vi.spyOn(useUiThemeStore.getState(), 'setUiTheme');
    const h = await mountPage(GeneralPage, { config: baseConfig({ general: GENERAL }), apply: applyGeneral });
    await chooseOption(await screen.findByLabelText('Interface theme'), 'Dark');
    expect(setUiTheme).toHaveBeenCalledTimes(1);
    expect(setUiTheme).toHaveBeenCalledWith({ theme: 'dark' });
    expect(useUiThemeStore.getState().uiTheme.theme).toBe('dark');
    expect(h.ops().filter((op) => 'update_general' in op)).toEqual([]);
    // the store saves it a little later with its own op
    await waitFor(() => expect(h.ops()).toEqual([{ set_ui_theme: { theme: 'dark' } }]));
  });
});
