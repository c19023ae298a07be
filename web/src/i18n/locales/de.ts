// Only the tagline, the two analytics texts and the Windows key hint are translated; every
// other key carries the English text.
import { en, type LanguageTable } from './en';

export const de: LanguageTable = {
  ...en,
  'app.tagline': 'Alles abdunkeln, den Fokus behalten',
  'general.analytics': 'Anonyme Nutzungsdaten teilen',
  'general.analytics.desc': 'Helfen Sie, dunmora zu verbessern, indem Sie anonyme Nutzungsstatistiken senden. Es werden keine personenbezogenen Daten erhoben.',
  'hotkeys.mod.super.win': 'Super = Windows-Taste unter Windows',
};
