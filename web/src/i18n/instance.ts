// The i18next instance with the nine tables. Built into the bundle; no table is loaded at run
// time. Key and namespace separators are off (keys are flat dotted texts) and nothing is
// HTML-escaped here: texts are rendered as React text, which escapes.
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { TABLES, LANGUAGE_CODES } from './tables';

export const i18n = i18next.createInstance();

void i18n.use(initReactI18next).init({
  resources: Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, { translation: table }])),
  lng: 'en',
  fallbackLng: 'en',
  supportedLngs: [...LANGUAGE_CODES],
  load: 'currentOnly',
  keySeparator: false,
  nsSeparator: false,
  interpolation: { escapeValue: false },
  returnNull: false,
  returnEmptyString: false,
  initAsync: false,
  react: { useSuspense: false },
});
