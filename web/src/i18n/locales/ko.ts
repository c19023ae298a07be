// Only the tagline, the two analytics texts and the Windows key hint are translated; every
// other key carries the English text.
import { en, type LanguageTable } from './en';

export const ko: LanguageTable = {
  ...en,
  'app.tagline': '모든 것을 어둡게, 집중은 그대로',
  'general.analytics': '익명 사용 데이터 공유',
  'general.analytics.desc': '익명 사용 통계를 보내 dunmora 개선에 도움을 주세요. 개인 데이터는 수집되지 않습니다.',
  'hotkeys.mod.super.win': 'Super = Windows에서는 Windows 키',
};
