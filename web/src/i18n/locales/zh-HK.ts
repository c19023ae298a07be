// Chinese table (being written; English until then).
import { en, type LanguageTable } from './en';

export const zhHK: LanguageTable = { ...en, 'app.name': '墨岚' };
