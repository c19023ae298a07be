// Only the tagline, the two analytics texts and the Windows key hint are translated; every
// other key carries the English text.
import { en, type LanguageTable } from './en';

export const fr: LanguageTable = {
  ...en,
  'app.tagline': 'Tout assombrir, garder le focus',
  'general.analytics': 'Partager des données d’utilisation anonymes',
  'general.analytics.desc': 'Aidez à améliorer dunmora en envoyant des statistiques d’utilisation anonymes. Aucune donnée personnelle n’est collectée.',
  'hotkeys.mod.super.win': 'Super = touche Windows sous Windows',
};
