// The Win32 side of the settings window's plugins on a real (Wine) desktop: the file
// dialogs built from a request and cancelled, notifications from the tray icon, the apps'
// light/dark setting and its watch, Explorer showing a file, and the close of a browser app
// window's process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "desktop/windows/browser_launcher.hpp"
#include "desktop/windows/plugin_services.hpp"
#include "desktop/windows/tray_icon.hpp"
#include "support/held_handler.hpp"
#include "support/probe_process.hpp"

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

// A change handler that does not return does not hold the program's end: the watch stops
// within its bound and its thread is let go with what it uses (its own).
TEST(SystemTheme, AHandlerThatDoesNotReturnDoesNotHoldTheEnd) {
    ThemeValue value;
    value.set(1);
    auto held = std::make_shared<testing::HeldHandler>();
    auto watch = watch_apps_theme([held](bool) { held->hold(); });
    value.set(0);
    ASSERT_TRUE(held->wait_calls(1));

    constexpr auto kBound = 300ms;
    const auto stop = testing::stop_while_held([&](std::chrono::milliseconds bound) { return watch->stop(bound); }, kBound, *held);
    ASSERT_TRUE(stop.in_time) << "the end waited for a handler that does not return";
    EXPECT_FALSE(stop.ended) << "a thread held in its handler was reported ended";
    EXPECT_GE(stop.took, kBound - 10ms) << "the end did not wait for the thread";

    // The watch goes while its thread is still held; then the handler returns and the
    // thread ends on what it owns.
    watch.reset();
    held->release();
}

// The file name of the program that runs `window`, in lower case.
std::wstring program_of(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!ok) return {};
    std::wstring name = std::filesystem::path(path).filename().wstring();
    for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
    return name;
}

// Explorer comes up on the file's folder (Windows' also selects the file; Wine's shows the
// folder), spaces in the names included, also when the shell refuses its call; a file that
// is not there is refused.
TEST(RevealInExplorer, ShowsTheFilesFolderAndRefusesAMissingFile) {
    namespace fs = std::filesystem;
    const std::wstring folder_name = L"dunmora reveal " + std::to_wstring(GetCurrentProcessId());
    const fs::path folder = fs::temp_directory_path() / folder_name;
    fs::create_directories(folder);
    const fs::path file = folder / L"exported logs.zip";
    std::ofstream(file) << "x";

    const auto missing = reveal_in_explorer(folder / L"not there.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("path not found: ", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("not there.zip"), std::string::npos) << missing.error();
    EXPECT_EQ(FindWindowW(nullptr, folder_name.c_str()), nullptr) << "a window for a refused path";

    const auto shown = reveal_in_explorer(file);
    ASSERT_TRUE(shown) << shown.error();
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] { return (window = FindWindowW(nullptr, folder_name.c_str())) != nullptr; }))
        << "no window of the folder";
    EXPECT_EQ(program_of(window), L"explorer.exe");
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));

    // A shell that refuses the call (its window list not registered): Explorer's own command
    // line shows the folder all the same.
    const auto refused = reveal_in_explorer(file, [](const void*) -> long { return REGDB_E_CLASSNOTREG; });
    ASSERT_TRUE(refused) << refused.error();
    ASSERT_TRUE(eventually([&] { return (window = FindWindowW(nullptr, folder_name.c_str())) != nullptr; }))
        << "no window of the folder after the shell refused its call";
    EXPECT_EQ(program_of(window), L"explorer.exe");
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// "plugin:window|close" of the feedback window: the browser process started for it is asked
// to close its windows, as its close button would, and ends; the windows of other processes
// are left alone.
TEST(BrowserWindowClose, TheProcessClosesItsWindowAndEndsAndNoOtherProcessIsAsked) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DunmoraCloseTestWindow";
    RegisterClassW(&wc);
    HWND own = CreateWindowExW(0, wc.lpszClassName, L"close test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 240, 160,
                               nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(own, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, own, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

    auto helper = testing::ChildProcess::start(L"\"" + testing::beside_this_program(L"overlay_helper_window.exe") +
                                               L"\" --lifetime-ms 120000");
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->read_line(20s)) << "the helper showed no window";  // its window id, once shown
    EXPECT_EQ(close_process_windows(helper->pid()), 1);
    EXPECT_EQ(WaitForSingleObject(helper->handle(), 20000), WAIT_OBJECT_0) << "the helper did not end";
    // Ended (its id is not given to another process while the handle is open): nothing to ask.
    EXPECT_EQ(close_process_windows(helper->pid()), 0);
    EXPECT_EQ(close_process_windows(0), 0);

    // Nothing was posted to this process's window; asked itself, it is.
    EXPECT_FALSE(PeekMessageW(&msg, own, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
    EXPECT_GE(close_process_windows(GetCurrentProcessId()), 1);
    EXPECT_TRUE(PeekMessageW(&msg, own, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    DestroyWindow(own);
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace
}  // namespace dunmora::desktop::windows
