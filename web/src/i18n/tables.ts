// The nine interface languages, in the order the language select lists them, and their tables.
import { en, type LanguageTable } from './locales/en';
import { zhCN } from './locales/zh-CN';
import { zhHK } from './locales/zh-HK';
import { zhTW } from './locales/zh-TW';
import { fr } from './locales/fr';
import { de } from './locales/de';
import { ja } from './locales/ja';
import { ko } from './locales/ko';
import { ru } from './locales/ru';

export const LANGUAGES = [
  { code: 'en', name: 'English' },
  { code: 'zh-CN', name: '简体中文' },
  { code: 'zh-HK', name: '繁體中文（香港）' },
  { code: 'zh-TW', name: '繁體中文（台灣）' },
  { code: 'fr', name: 'Français' },
  { code: 'de', name: 'Deutsch' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'ru', name: 'Русский' },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];
export const LANGUAGE_CODES: readonly LanguageCode[] = LANGUAGES.map((l) => l.code);

export const TABLES: Record<LanguageCode, LanguageTable> = {
  en,
  'zh-CN': zhCN,
  'zh-HK': zhHK,
  'zh-TW': zhTW,
  fr,
  de,
  ja,
  ko,
  ru,
};
