// The tray's label sets and its status line.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell/tray_labels.hpp"

namespace dunmora::shell {
namespace {

// The whole table: key, then en, zh-CN, zh-TW, fr, de, ja, ko, ru.
struct Row {
    // The key passed to tray_label, which is not always the menu item's id: the text for
    // "check_updates" belongs to the item "tray/check-updates".
    const char* key;
    // kLanguages refers to these columns by number, so their order matters. Give each row all
    // eight texts: a shorter list still compiles and leaves null pointers at the end.
    std::array<const char*, 8> text;
};

// The placeholders {v} and {id} stay in the texts, since tray_label does not fill them in.
// "toggle_on" is the text shown while dimming is on, so it names the opposite action, "Disable
// dimming".
const Row kTable[] = {
    {"status_on", {"Dimming · {v}%", "调暗中 · {v}%", "調暗中 · {v}%", "Atténuation · {v}%", "Abdunklung · {v}%",
                   "調光中 · {v}%", "디밍 중 · {v}%", "Затемнение · {v}%"}},
    {"status_off", {"Dimming off", "调暗已关闭", "調暗已關閉", "Atténuation désactivée", "Abdunklung aus", "調光オフ",
                    "디밍 꺼짐", "Затемнение выкл"}},
    {"status_paused", {"Paused", "已暂停", "已暫停", "En pause", "Pausiert", "一時停止中", "일시 중지됨", "Пауза"}},
    {"toggle_on", {"Disable dimming", "关闭调暗", "關閉調暗", "Désactiver l'atténuation", "Abdunkeln deaktivieren",
                   "調光をオフ", "조명 끄기", "Выключить затемнение"}},
    {"toggle_off", {"Enable dimming", "开启调暗", "開啟調暗", "Activer l'atténuation", "Abdunkeln aktivieren",
                    "調光をオン", "조명 켜기", "Включить затемнение"}},
    {"intensity", {"Intensity", "强度", "強度", "Intensité", "Intensität", "強度", "강도", "Интенсивность"}},
    {"intensity_up", {"Intensity +", "强度 +", "強度 +", "Intensité +", "Intensität +", "強度 +", "강도 +",
                      "Интенсивность +"}},
    {"intensity_down", {"Intensity −", "强度 −", "強度 −", "Intensité −", "Intensität −", "強度 −", "강도 −",
                        "Интенсивность −"}},
    {"profiles", {"Profiles", "预设", "預設", "Profils", "Profile", "プロファイル", "프로필", "Профили"}},
    {"displays", {"Displays", "显示器", "顯示器", "Écrans", "Bildschirme", "ディスプレイ", "디스플레이", "Дисплеи"}},
    {"display_n", {"Display {id}", "显示器 {id}", "顯示器 {id}", "Écran {id}", "Bildschirm {id}", "ディスプレイ {id}",
                   "디스플레이 {id}", "Дисплей {id}"}},
    {"settings", {"Settings…", "设置…", "設定…", "Réglages…", "Einstellungen…", "設定…", "설정…", "Настройки…"}},
    {"check_updates", {"Check for Updates", "检查更新", "檢查更新", "Vérifier les mises à jour", "Nach Updates suchen",
                       "アップデートを確認", "업데이트 확인", "Проверить обновления"}},
    {"export_logs", {"Export Logs", "导出日志", "匯出日誌", "Exporter les journaux", "Protokolle exportieren",
                     "ログを書き出す", "로그 내보내기", "Экспорт журналов"}},
    {"official_website", {"Official Website", "官方网站", "官方網站", "Site officiel", "Offizielle Website",
                          "公式サイト", "공식 웹사이트", "Официальный сайт"}},
    {"quit", {"Quit dunmora", "退出 dunmora", "結束 dunmora", "Quitter dunmora", "dunmora beenden", "dunmora を終了",
              "dunmora 종료", "Выйти из dunmora"}},
};

// Language texts and the column of the table they read.
const std::pair<const char*, int> kLanguages[] = {
    {"en", 0}, {"zh-CN", 1}, {"zh-TW", 2}, {"zh-HK", 2}, {"fr", 3}, {"de", 4}, {"ja", 5}, {"ko", 6}, {"ru", 7},
    {"pt-BR", 0}, {"", 0}, {"de-AT", 4}, {"EN", 0}, {"zh", 1}, {"zh-Hant-TW", 2},
};

// Runs 15 language texts over 16 keys. Unlisted "pt-BR" and the empty text read the English
// column. "de-AT" falls back to German, plain "zh" to zh-CN, and both "zh-HK" and "zh-Hant-TW" to
// zh-TW.
TEST(TrayLabels, EveryKeyInEveryLanguage) {
    for (const auto& [language, column] : kLanguages)
        for (const auto& row : kTable)
            EXPECT_EQ(tray_label(language, row.key), row.text[column]) << language << " " << row.key;
}

// The bytes are written out in hex, so the check holds even if an editor or the source encoding
// changes the characters in the table above.
TEST(TrayLabels, TheThreeCharactersOutsideAsciiAreExact) {
    EXPECT_EQ(tray_label("en", "status_on"), "Dimming \xC2\xB7 {v}%");        // U+00B7
    // A true minus sign, not the ASCII hyphen, which looks much the same in a menu.
    EXPECT_EQ(tray_label("en", "intensity_down"), "Intensity \xE2\x88\x92");  // U+2212
    // One ellipsis character, not three dots.
    EXPECT_EQ(tray_label("en", "settings"), "Settings\xE2\x80\xA6");          // U+2026
    EXPECT_EQ(tray_label("zh-HK", "settings"), "設定…");
}

// A missing label thus shows up as readable text in the menu instead of as a blank item or an
// error.
TEST(TrayLabels, UnknownKeysComeBackAsThemselves) {
    for (const char* language : {"en", "ja", "ru", "pt-BR"}) {
        // "status" is a menu id but not a label key; the keys are status_on, status_off and
        // status_paused.
        EXPECT_EQ(tray_label(language, "status"), "status");
        EXPECT_EQ(tray_label(language, "Quit"), "Quit");  // keys are case-sensitive
        EXPECT_EQ(tray_label(language, ""), "");
    }
}

TEST(TrayLabels, ReplacePlaceholder) {
    // The value goes in byte for byte, backslashes included.
    EXPECT_EQ(replace_placeholder("Display {id}", "{id}", "\\\\.\\DISPLAY1"), "Display \\\\.\\DISPLAY1");
    // Each occurrence is replaced: "{v}{v} {v}" with 7 becomes "77 7".
    EXPECT_EQ(replace_placeholder("{v}{v} {v}", "{v}", "7"), "77 7");
    EXPECT_EQ(replace_placeholder("none", "{v}", "7"), "none");
    EXPECT_EQ(replace_placeholder("{id}", "{id}", "{id}"), "{id}");  // no second pass
}

// The order of precedence is off, then paused, then dimming. A disabled engine with a pause reason
// still reads "Dimming off", and a paused one hides its percentage.
TEST(TrayStatus, OnPausedOff) {
    using core::engine::PauseReason;
    struct Case {
        bool enabled;
        std::uint8_t intensity;
        // Empty means not paused. The three reasons share one text, so the status line does not
        // tell them apart.
        std::optional<PauseReason> pause;
        const char* language;
        const char* expected;
    };
    const Case cases[] = {
        {true, 0, std::nullopt, "en", "Dimming · 0%"},
        {true, 40, std::nullopt, "en", "Dimming · 40%"},
        {true, 100, std::nullopt, "ja", "調光中 · 100%"},
        {true, 40, PauseReason::ExemptApp, "en", "Paused"},
        {true, 40, PauseReason::NoFocusPaused, "en", "Paused"},
        {true, 40, PauseReason::SystemView, "fr", "En pause"},
        {false, 40, PauseReason::SystemView, "en", "Dimming off"},
        {false, 40, std::nullopt, "de", "Abdunklung aus"},
    };
    for (const auto& c : cases) {
        // A new snapshot for each case, so no field carries over from the one before.
        core::engine::EngineSnapshot s;
        s.enabled = c.enabled;
        s.intensity = c.intensity;
        s.pause_reason = c.pause;
        // The cast makes the intensity print as a number; a std::uint8_t would print as a
        // character.
        EXPECT_EQ(tray_status_text(c.language, s), c.expected) << c.language << " " << int(c.intensity);
    }
}

}  // namespace
}  // namespace dunmora::shell
