// Launch at login through the Run value, read back from the registry.
#include <gtest/gtest.h>

#include <windows.h>

#include "desktop/windows/autostart.hpp"
#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop::windows {
namespace {

// The Run value's data, or nothing when there is none.
std::optional<std::string> run_value(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    // Zero-filled, so the text ends in a null even when the value was stored without one.
    wchar_t data[1024] = {};
    // Counted in bytes, not characters. A value longer than the buffer makes the query fail and so
    // reads as no value.
    DWORD size = sizeof(data);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    // Closed before the status is looked at, so that neither return leaves the key open.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    return utf16_to_utf8(data);
}

TEST(RunKeyAutostartWin, EnableWritesTheQuotedPathAndDisableRemovesIt) {
    RunKeyAutostart autostart("dunmora", "C:\\Program Files\\dunmora\\dunmora.exe");
    ASSERT_TRUE(autostart.disable());  // also when there is nothing to remove
    EXPECT_EQ(run_value(L"dunmora"), std::nullopt);
    ASSERT_TRUE(autostart.enable());
    // The quotes are part of the data: the path has a space, and without them the command line
    // could be split after "Program".
    EXPECT_EQ(run_value(L"dunmora"), "\"C:\\Program Files\\dunmora\\dunmora.exe\"");
    // The result holds a bool: the assertion checks that the question could be answered, and only
    // *on is the answer.
    auto on = autostart.is_enabled();
    ASSERT_TRUE(on);
    EXPECT_TRUE(*on);
    ASSERT_TRUE(autostart.enable());  // twice is fine
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(run_value(L"dunmora"), std::nullopt);
    on = autostart.is_enabled();
    ASSERT_TRUE(on);
    EXPECT_FALSE(*on);
    ASSERT_TRUE(autostart.disable());
}

TEST(RunKeyAutostartWin, NonAsciiPathsAndTheRunningProgram) {
    const std::string exe = current_exe_path();
    // Has to stop the test: on an empty string size() - 4 would wrap around and substr would
    // throw.
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.substr(exe.size() - 4), ".exe");
    RunKeyAutostart autostart("dunmora-test", "C:\\Users\\Jörg\\dunmora.exe");
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(run_value(L"dunmora-test"), "\"C:\\Users\\Jörg\\dunmora.exe\"");
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(run_value(L"dunmora-test"), std::nullopt);
}

}  // namespace
}  // namespace dunmora::desktop::windows
