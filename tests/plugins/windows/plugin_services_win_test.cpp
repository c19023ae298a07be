// The Win32 side of the settings window's plugins on a real (Wine) desktop: the file
// dialogs built from a request and cancelled, notifications from the tray icon, the apps'
// light/dark setting and its watch.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "desktop/windows/plugin_services.hpp"
#include "desktop/windows/tray_icon.hpp"

namespace dunmora::desktop::windows {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F&& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

app::DialogRequest save_request() {
    app::DialogRequest r;
    r.save = true;
    r.title = "Export";
    r.default_path = "dunmora-config.json";
    r.filters = {{"JSON", {"json"}}, {"All", {"txt", "cfg"}}};
    return r;
}

TEST(FileDialogs, TheRequestShapesTheDialog) {
    auto facts = describe_file_dialog(save_request());
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->filter_count, 2u);
    EXPECT_EQ(facts->file_name, L"dunmora-config.json");
    EXPECT_EQ(facts->default_extension, L"json");
    app::DialogRequest open;
    open.filters = {{"JSON", {"json"}}};
    auto o = describe_file_dialog(open);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->filter_count, 1u);
    EXPECT_TRUE(o->file_name.empty());
}

// The dialog windows of this process.
std::vector<HWND> dialog_windows() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND hwnd, LPARAM out) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wchar_t cls[64] = {};
            GetClassNameW(hwnd, cls, 64);
            if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && std::wstring(cls) == L"#32770")
                reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST(FileDialogs, ShownOnAThreadOfTheirOwnAndCancelledTheCallerHearsNothingChosen) {
    for (bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "open");
        app::DialogRequest request = save_request();
        request.save = save;
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<FileDialogResult> result;
        const DWORD caller = GetCurrentThreadId();
        std::atomic<DWORD> dialog_thread{0};
        show_file_dialog_async(request,
                               [&](FileDialogResult r) {
                                   std::lock_guard lock(mutex);
                                   result = std::move(r);
                                   cv.notify_one();
                               },
                               [&](void*) { dialog_thread = GetCurrentThreadId(); });
        // The caller is not held up: the dialog comes up while this thread goes on.
        ASSERT_TRUE(eventually([&] { return !dialog_windows().empty(); })) << "no dialog window";
        EXPECT_NE(dialog_thread.load(), 0u);
        EXPECT_NE(dialog_thread.load(), caller);
        for (HWND w : dialog_windows()) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return result.has_value(); }));
        ASSERT_TRUE(*result) << result->error();
        EXPECT_FALSE(result->value().has_value()) << "a cancel chose a file";
        lock.unlock();
        ASSERT_TRUE(eventually([&] { return dialog_windows().empty(); }));
    }
}

// A thread with a message loop holding the tray icon.
TEST(Notifications, TheTrayIconShowsThemThroughNifInfo) {
    std::promise<util::Status> added;
    std::promise<util::Status> shown;
    std::promise<util::Status> too_early;
    DWORD loop_thread = 0;
    std::thread ui([&] {
        loop_thread = GetCurrentThreadId();
        auto tray = NotifyTray::create(std::nullopt);
        if (!tray) {
            added.set_value(tray.take_error());
            return;
        }
        too_early.set_value((*tray)->show_notification("early", "before the icon"));
        added.set_value((*tray)->add({}, nullptr));
        shown.set_value((*tray)->show_notification("Time for a break", "Look away for 20 seconds"));
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    auto early = too_early.get_future().get();
    EXPECT_FALSE(early);
    auto a = added.get_future().get();
    ASSERT_TRUE(a) << a.error();
    auto s = shown.get_future().get();
    EXPECT_TRUE(s) << s.error();
    ASSERT_TRUE(eventually([&] { return PostThreadMessageW(loop_thread, WM_QUIT, 0, 0) != 0; }));
    ui.join();
}

class ThemeValue {
public:
    ThemeValue() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~ThemeValue() {
        RegDeleteValueW(key_, L"AppsUseLightTheme");
        RegCloseKey(key_);
    }
    void set(DWORD light) {
        RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light), sizeof light);
    }

private:
    HKEY key_ = nullptr;
};

TEST(SystemTheme, TheAppsSettingAndItsChanges) {
    ThemeValue value;
    value.set(1);
    EXPECT_FALSE(apps_use_dark_theme());
    value.set(0);
    EXPECT_TRUE(apps_use_dark_theme());
    value.set(1);

    std::mutex mutex;
    std::vector<bool> seen;
    auto watch = watch_apps_theme([&](bool dark) {
        std::lock_guard lock(mutex);
        seen.push_back(dark);
    });
    value.set(0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !seen.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, std::vector<bool>{true});
    }
    value.set(1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace dunmora::desktop::windows
