import { afterEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../state/ipc';
import {
  LANGUAGES,
  TABLES,
  applyDocumentLanguage,
  changeInterfaceLanguage,
  i18n,
  kitLocaleFor,
  normalizeLanguage,
  placeholdersOf,
  t,
} from './index';
import { en } from './locales/en';

afterEach(async () => {
  setTransport(null);
  await i18n.changeLanguage('en');
});

describe('normalizeLanguage', () => {
  it.each([
    ['zh', 'zh-CN'],
    ['zh_CN', 'zh-CN'],
    ['zh-Hans', 'zh-CN'],
    ['zh-Hans-CN', 'zh-CN'],
    ['zh-CN', 'zh-CN'],
    ['zh-HK', 'zh-HK'],
    ['zh_HK', 'zh-HK'],
    ['zh-Hant-HK', 'zh-HK'],
    ['zh-TW', 'zh-TW'],
    ['zh_TW', 'zh-TW'],
    ['zh-Hant', 'zh-TW'],
    ['zh-Hant-TW', 'zh-TW'],
    ['en', 'en'],
    ['en-US', 'en'],
    ['en-GB', 'en'],
    ['fr-FR', 'fr'],
    ['de-DE', 'de'],
    ['ja-JP', 'ja'],
    ['ko-KR', 'ko'],
    ['ru-RU', 'ru'],
    ['ru', 'ru'],
    // outside the table: English
    ['de-AT', 'en'],
    ['fr-CA', 'en'],
    ['en-AU', 'en'],
    ['zh-SG', 'en'],
    ['pt-BR', 'en'],
    ['ZH-CN', 'en'],
    ['zh-cn', 'en'],
    ['', 'en'],
  ])('%s -> %s', (tag, code) => {
    expect(normalizeLanguage(tag)).toBe(code);
  });

  it('takes non-text input as English', () => {
    expect(normalizeLanguage(undefined)).toBe('en');
    expect(normalizeLanguage(null)).toBe('en');
  });
});

describe('language tables', () => {
  const enKeys = Object.keys(en).sort();

  it('English has the 340 keys (with the refusal of a bare global shortcut, the two texts of the tray update check, the two of a page that failed, the names of the colour panel\'s two fields, the announcement of a recorded hotkey and the name of a copy button)', () => {
    expect(enKeys).toHaveLength(340);
    for (const v of Object.values(en)) expect(v.trim()).not.toBe('');
  });

  it.each(LANGUAGES.map((l) => l.code))('%s holds exactly the English keys and every placeholder', (code) => {
    const table = TABLES[code] as Record<string, string>;
    expect(Object.keys(table).sort()).toEqual(enKeys);
    for (const key of enKeys) {
      const want = placeholdersOf((en as Record<string, string>)[key]).sort();
      expect({ key, placeholders: placeholdersOf(table[key]).sort() }).toEqual({ key, placeholders: want });
      expect(table[key].trim(), key).not.toBe('');
    }
  });

  it.each(['fr', 'de', 'ja', 'ko', 'ru'] as const)('%s translates only the four keys', (code) => {
    const table = TABLES[code] as Record<string, string>;
    const translated = Object.keys(en).filter((k) => table[k] !== (en as Record<string, string>)[k]).sort();
    expect(translated).toEqual(['app.tagline', 'general.analytics', 'general.analytics.desc', 'hotkeys.mod.super.win']);
  });

  it.each(['zh-CN', 'zh-HK', 'zh-TW'] as const)('%s is complete Chinese with the Chinese product name', (code) => {
    const table = TABLES[code] as Record<string, string>;
    expect(table['app.name']).toBe('墨岚');
    // Every text but commands, symbols and names holds Chinese characters.
    const allowed = ['about.automation.urlCmds', 'hotkeys.action.up', 'hotkeys.action.down', 'rules.builtin.item.Dock', 'rules.manual.placeholder'];
    const latinOnly = Object.keys(en).filter((k) => !/[\u4e00-\u9fff]/.test(table[k]));
    for (const k of latinOnly) expect(allowed, k).toContain(k);
  });

  it('Hong Kong and Taiwan differ in 64 keys', () => {
    const hk = TABLES['zh-HK'] as Record<string, string>;
    const tw = TABLES['zh-TW'] as Record<string, string>;
    const differ = Object.keys(en).filter((k) => hk[k] !== tw[k]);
    expect(differ).toHaveLength(64);
    expect(differ).toEqual(expect.arrayContaining(['nav.hotkeys', 'configIo.import', 'configIo.export', 'automation.restPlan.create', 'header.paused.systemView']));
  });
});

describe('translation', () => {
  it('fills placeholders without HTML escaping', async () => {
    await changeInterfaceLanguage('en');
    expect(t('tray.exportLogs.success', { path: 'C:\\<logs>&"x".zip' })).toBe('Logs exported: C:\\<logs>&"x".zip');
  });

  it('a missing placeholder value does not break the lookup', () => {
    expect(() => t('rules.batchDeleted')).not.toThrow();
    expect(t('rules.batchDeleted')).toContain('Deleted');
  });

  it('falls back to English, then to the key', async () => {
    await changeInterfaceLanguage('de');
    expect(t('nav.general')).toBe('General');
    expect(t('app.tagline')).not.toBe(en['app.tagline']);
    expect(t('no.such.key')).toBe('no.such.key');
  });

  it('dotted keys with spaces are looked up flat', async () => {
    await changeInterfaceLanguage('zh-CN');
    expect(t('rules.builtin.item.Control Center')).toBe('控制中心');
  });

  it('a language change sets the document language and both titles', async () => {
    const mem = new MemoryTransport({ 'plugin:window|set_title': null });
    setTransport(mem);
    await changeInterfaceLanguage('fr-FR');
    expect(document.documentElement.lang).toBe('fr');
    expect(document.title).toBe('dunmora Settings');
    await changeInterfaceLanguage('zh-Hant');
    expect(document.documentElement.lang).toBe('zh-TW');
    expect(document.title).toBe('墨岚 設定');
    expect(mem.callsOf('plugin:window|set_title').map((c) => c.args)).toEqual([
      { label: 'main', value: 'dunmora Settings' },
      { label: 'main', value: '墨岚 設定' },
    ]);
  });

  it('a failing window title call is only a warning', async () => {
    setTransport(new MemoryTransport());
    const warnings: unknown[][] = [];
    const orig = console.warn;
    console.warn = (...a: unknown[]) => void warnings.push(a);
    try {
      applyDocumentLanguage();
      await new Promise((r) => setTimeout(r, 0));
    } finally {
      console.warn = orig;
    }
    expect(warnings[0]?.slice(0, 2)).toEqual(['[APP-warn]', 'setTitle failed (browser dev?)']);
  });

  it('the kit locale follows the language, English otherwise', () => {
    expect(kitLocaleFor('zh-CN').locale).toBe('zh-cn');
    expect(kitLocaleFor('ja').locale).toBe('ja');
    expect(kitLocaleFor('pt-BR').locale).toBe('en');
  });
});
