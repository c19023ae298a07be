// Interface languages: choosing and changing the current one, the document's language and
// titles, and the component kit's locale for it.
import type { Locale } from 'antd/es/locale';
import enUS from 'antd/locale/en_US';
import zhCNLocale from 'antd/locale/zh_CN';
import zhHKLocale from 'antd/locale/zh_HK';
import zhTWLocale from 'antd/locale/zh_TW';
import frFR from 'antd/locale/fr_FR';
import deDE from 'antd/locale/de_DE';
import jaJP from 'antd/locale/ja_JP';
import koKR from 'antd/locale/ko_KR';
import ruRU from 'antd/locale/ru_RU';
import { i18n } from './instance';
import { LANGUAGE_CODES, type LanguageCode } from './tables';
import { FRAMEWORK, MAIN_WINDOW } from '../state/framework';
import { invoke } from '../state/ipc';
import { appLogger } from '../state/console';

export { i18n } from './instance';
export { LANGUAGES, LANGUAGE_CODES, TABLES, type LanguageCode } from './tables';
export type { LanguageKey, LanguageTable } from './locales/en';

const ALIASES: Record<string, LanguageCode> = {
  zh: 'zh-CN',
  zh_CN: 'zh-CN',
  'zh-Hans': 'zh-CN',
  'zh-Hans-CN': 'zh-CN',
  'zh-HK': 'zh-HK',
  zh_HK: 'zh-HK',
  'zh-Hant-HK': 'zh-HK',
  'zh-TW': 'zh-TW',
  zh_TW: 'zh-TW',
  'zh-Hant': 'zh-TW',
  'zh-Hant-TW': 'zh-TW',
  en: 'en',
  'en-US': 'en',
  'en-GB': 'en',
  fr: 'fr',
  'fr-FR': 'fr',
  de: 'de',
  'de-DE': 'de',
  ja: 'ja',
  'ja-JP': 'ja',
  ko: 'ko',
  'ko-KR': 'ko',
  ru: 'ru',
  'ru-RU': 'ru',
};

/** One of the nine codes for a language tag (aliases match exactly, letter case included). */
export function normalizeLanguage(tag: string | null | undefined): LanguageCode {
  if (typeof tag !== 'string') return 'en';
  if (Object.prototype.hasOwnProperty.call(ALIASES, tag)) return ALIASES[tag];
  if ((LANGUAGE_CODES as readonly string[]).includes(tag)) return tag as LanguageCode;
  return 'en';
}

/** The current interface language. */
export function currentLanguage(): LanguageCode {
  return normalizeLanguage(i18n.language);
}

/** Translates outside components (same rules as the components' `t`). */
export function t(key: string, values?: Record<string, unknown>): string {
  return i18n.t(key, values ?? {});
}

/**
 * Sets the page's language attribute, and the page title and the window title to
 * `app.windowTitle` of the current language.
 */
export function applyDocumentLanguage(): void {
  const code = currentLanguage();
  const title = i18n.t('app.windowTitle');
  document.documentElement.setAttribute('lang', code);
  document.title = title;
  invoke(FRAMEWORK.setTitle, { label: MAIN_WINDOW, value: title }).catch((err) => {
    appLogger.warn('setTitle failed (browser dev?)', err);
  });
}

/** Makes normalizeLanguage(tag) the current language; the document follows. */
export function changeInterfaceLanguage(tag: string): Promise<void> {
  const code = normalizeLanguage(tag);
  // The language in use already (the usual case at start): the document is brought in step,
  // and nothing on the page is drawn again for it.
  if (code === i18n.language) {
    applyDocumentLanguage();
    return Promise.resolve();
  }
  return i18n.changeLanguage(code).then(() => applyDocumentLanguage());
}

/**
 * Start: the first language from the web view's language (navigator.language), "en" when it
 * reports none.
 */
export function initLanguage(webViewLanguage: string | undefined = navigator.language): void {
  void i18n.changeLanguage(normalizeLanguage(webViewLanguage || 'en'));
  applyDocumentLanguage();
}

const KIT_LOCALES: Record<LanguageCode, Locale> = {
  en: enUS,
  'zh-CN': zhCNLocale,
  'zh-HK': zhHKLocale,
  'zh-TW': zhTWLocale,
  fr: frFR,
  de: deDE,
  ja: jaJP,
  ko: koKR,
  ru: ruRU,
};

/** The component kit's locale for a language (English for any other value). */
export function kitLocaleFor(code: string): Locale {
  return (KIT_LOCALES as Record<string, Locale>)[code] ?? enUS;
}

/** Placeholder names ("{{name}}") of a text. */
export function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1]);
}
