/*
 * Turns a language and a label key into a finished menu text, from a constant table with one row
 * per key and one column per label set. tray_label finds the row and label_set the column.
 * tray_status_text chooses a key from the engine snapshot and has replace_placeholder fill in the
 * intensity. No call changes shared state; each returns a string of its own.
 */
#include "shell/tray_labels.hpp"

#include <array>

#include "desktop/locale_match.hpp"

namespace dunmora::shell {
namespace {

// Columns: en, zh-CN, zh-TW (also zh-HK), fr, de, ja, ko, ru.
constexpr std::size_t kSets = 8;

// A position in `text` is the column number that label_set returns. A row with too few texts still
// compiles and leaves empty views at its end, so a further language needs a larger kSets, a text
// in every row and a branch in label_set.
struct Label {
    std::string_view key;
    std::array<std::string_view, kSets> text;
};

// "{v}" is filled by tray_status_text and "{id}" by displays_submenu; both are searched literally,
// so a translation must keep them unchanged. The toggle texts name what a click will do:
// "toggle_on" reads "Disable dimming".
constexpr Label kLabels[] = {
    {"status_on",
     {"Dimming \u00B7 {v}%", "调暗中 \u00B7 {v}%", "調暗中 \u00B7 {v}%", "Atténuation \u00B7 {v}%",
      "Abdunklung \u00B7 {v}%", "調光中 \u00B7 {v}%", "디밍 중 \u00B7 {v}%", "Затемнение \u00B7 {v}%"}},
    {"status_off",
     {"Dimming off", "调暗已关闭", "調暗已關閉", "Atténuation désactivée", "Abdunklung aus", "調光オフ", "디밍 꺼짐",
      "Затемнение выкл"}},
    {"status_paused", {"Paused", "已暂停", "已暫停", "En pause", "Pausiert", "一時停止中", "일시 중지됨", "Пауза"}},
    {"toggle_on",
     {"Disable dimming", "关闭调暗", "關閉調暗", "Désactiver l'atténuation", "Abdunkeln deaktivieren", "調光をオフ",
      "조명 끄기", "Выключить затемнение"}},
    {"toggle_off",
     {"Enable dimming", "开启调暗", "開啟調暗", "Activer l'atténuation", "Abdunkeln aktivieren", "調光をオン",
      "조명 켜기", "Включить затемнение"}},
    {"intensity", {"Intensity", "强度", "強度", "Intensité", "Intensität", "強度", "강도", "Интенсивность"}},
    {"intensity_up",
     {"Intensity +", "强度 +", "強度 +", "Intensité +", "Intensität +", "強度 +", "강도 +", "Интенсивность +"}},
    {"intensity_down",
     {"Intensity \u2212", "强度 \u2212", "強度 \u2212", "Intensité \u2212", "Intensität \u2212", "強度 \u2212",
      "강도 \u2212", "Интенсивность \u2212"}},
    {"profiles", {"Profiles", "预设", "預設", "Profils", "Profile", "プロファイル", "프로필", "Профили"}},
    {"displays", {"Displays", "显示器", "顯示器", "Écrans", "Bildschirme", "ディスプレイ", "디스플레이", "Дисплеи"}},
    {"display_n",
     {"Display {id}", "显示器 {id}", "顯示器 {id}", "Écran {id}", "Bildschirm {id}", "ディスプレイ {id}",
      "디스플레이 {id}", "Дисплей {id}"}},
    {"settings",
     {"Settings\u2026", "设置\u2026", "設定\u2026", "Réglages\u2026", "Einstellungen\u2026", "設定\u2026", "설정\u2026",
      "Настройки\u2026"}},
    {"check_updates",
     {"Check for Updates", "检查更新", "檢查更新", "Vérifier les mises à jour", "Nach Updates suchen",
      "アップデートを確認", "업데이트 확인", "Проверить обновления"}},
    {"export_logs",
     {"Export Logs", "导出日志", "匯出日誌", "Exporter les journaux", "Protokolle exportieren", "ログを書き出す",
      "로그 내보내기", "Экспорт журналов"}},
    {"official_website",
     {"Official Website", "官方网站", "官方網站", "Site officiel", "Offizielle Website", "公式サイト", "공식 웹사이트",
      "Официальный сайт"}},
    {"quit",
     {"Quit dunmora", "退出 dunmora", "結束 dunmora", "Quitter dunmora", "dunmora beenden", "dunmora を終了",
      "dunmora 종료", "Выйти из dunmora"}},
};

// The result stays below kSets, so tray_label can index with it unchecked.
std::size_t label_set(std::string_view language) {
    const std::string_view code = desktop::match_locale(language);
    if (code == "zh-CN") return 1;
    if (code == "zh-TW" || code == "zh-HK") return 2;
    if (code == "fr") return 3;
    if (code == "de") return 4;
    if (code == "ja") return 5;
    if (code == "ko") return 6;
    if (code == "ru") return 7;
    return 0;
}

}  // namespace

std::string tray_label(std::string_view language, std::string_view key) {
    // The language is matched only once the key's row is found.
    for (const auto& label : kLabels)
        if (label.key == key) return std::string(label.text[label_set(language)]);
    return std::string(key);
}

std::string replace_placeholder(std::string_view text, std::string_view placeholder, std::string_view value) {
    // An empty placeholder would be found at `start` each time without moving it on, and the loop
    // would never end.
    if (placeholder.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto found = text.find(placeholder, start);
        if (found == std::string_view::npos) break;
        out.append(text.substr(start, found - start));
        out.append(value);
        // The search resumes behind the placeholder in `text`, so an inserted value is never
        // searched itself. "Display {id}" with "2": found at 8, "Display " and "2" are appended,
        // start becomes 12, and the rest is empty.
        start = found + placeholder.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string tray_status_text(std::string_view language, const core::engine::EngineSnapshot& snapshot) {
    // Off is tested before the pause, so a disabled engine that also has a pause reason reads as
    // off.
    if (!snapshot.enabled) return tray_label(language, "status_off");
    if (snapshot.pause_reason) return tray_label(language, "status_paused");
    return replace_placeholder(tray_label(language, "status_on"), "{v}", std::to_string(snapshot.intensity));
}

}  // namespace dunmora::shell
