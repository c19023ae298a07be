// Only the tagline, the two analytics texts and the Windows key hint are translated; every
// other key carries the English text.
import { en, type LanguageTable } from './en';

export const ja: LanguageTable = {
  ...en,
  'app.tagline': 'すべてを暗く、集中はそのままに',
  'general.analytics': '匿名の使用状況データを共有',
  'general.analytics.desc': '匿名の使用統計を送信して dunmora の改善にご協力ください。個人データは収集されません。',
  'hotkeys.mod.super.win': 'Super = Windows では Windows キー',
};
