// Only the tagline, the two analytics texts and the Windows key hint are translated; every
// other key carries the English text.
import { en, type LanguageTable } from './en';

export const ru: LanguageTable = {
  ...en,
  'app.tagline': 'Затемните всё, сохраните фокус',
  'general.analytics': 'Отправлять анонимные данные об использовании',
  'general.analytics.desc': 'Помогите улучшить dunmora, отправляя анонимную статистику использования. Личные данные не собираются.',
  'hotkeys.mod.super.win': 'Super = клавиша Windows в Windows',
};
