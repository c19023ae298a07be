// Chinese table (being written; English until then).
import { en, type LanguageTable } from './en';

export const zhCN: LanguageTable = { ...en, 'app.name': '墨岚' };
