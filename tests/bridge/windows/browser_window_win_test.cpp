// The browser app windows on the Wine desktop, with the tests' stand-in browser
// (browser_standin.exe) registered as Edge through the user's "App Paths" key: Edge is found,
// its window gets its first inner size and keeps its minimum, the feedback window its fixed
// frame whatever the browser does, one window is one browser start, and the close at the
// program's end is over within 3 s. A browser that draws a strip of its own inside the client
// area (as Edge does above the page) gets its sizes around the page once the page has said
// its viewport.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/browser_window.hpp"
#include "log/log.hpp"
#include "desktop/windows/browser_launcher.hpp"
#include "support/probe_process.hpp"

namespace dunmora::testing {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kAppPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
constexpr UINT kDrag = WM_APP + 1;
constexpr UINT kRestyle = WM_APP + 2;
constexpr UINT kMaximize = WM_APP + 3;
constexpr UINT kPopup = WM_APP + 4;

// The user's App Paths entry for msedge.exe for as long as it lives.
class EdgeEntry {
public:
    EdgeEntry(DWORD type, const std::wstring& value) {
        HKEY key = nullptr;
        ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, kAppPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
                  ERROR_SUCCESS &&
              RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        if (key) RegCloseKey(key);
    }
    ~EdgeEntry() { RegDeleteTreeW(HKEY_CURRENT_USER, kAppPath); }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

std::wstring standin() { return beside_this_program(L"browser_standin.exe"); }

std::string log_path() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    return std::string(path) + "dunmora_browser_standin.log";
}

std::string log_text() {
    std::ifstream in(log_path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of the stand-in's log that begin with `word` (a kind of line, with what follows
// it): the word inside a line (an address, a folder) does not count.
int count_of(const std::string& text, const std::string& word) {
    int n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
}

// The shapes of the program's two windows: "main" (780 x 620, at least 680 x 580) and the
// feedback window (520 x 640, fixed, centred).
const bridge::WindowShape kMainShape{780, 620, 680, 580, true, true, false};
const bridge::WindowShape kFeedbackShape{520, 640, 0, 0, false, false, true};

// How late a wait that ran to its 3 s limit may return: the thread's wake-up after the timed
// wait, measured 103 ms late on two CPUs shared with a second test run (the browser's end
// under Wine then took longer than the limit, so the wait ran to it).
constexpr auto kCloseWaitAllowance = 3s + 500ms;

// Every test starts with no stand-in window and an empty log, its browser registered.
class BrowserWindowWin : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteFileA(log_path().c_str());
        SetEnvironmentVariableA("DUNMORA_STANDIN_LOG", log_path().c_str());
        SetEnvironmentVariableA("DUNMORA_STANDIN_STRIP", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_DRAG", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_DRAG_ON_RESIZE", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_SHOW_AFTER_MS", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_STAY", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_HANG", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_ANSWER_MS", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_CLOSE_GAP_MS", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_HOLD_STYLE", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_HOLD_STYLE_INSIDE", nullptr);
        ASSERT_TRUE(entry_.ok());
    }
    void TearDown() override {
        SetEnvironmentVariableA("DUNMORA_STANDIN_STRIP", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_DRAG", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_DRAG_ON_RESIZE", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_SHOW_AFTER_MS", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_STAY", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_HANG", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_ANSWER_MS", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_CLOSE_GAP_MS", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_HOLD_STYLE", nullptr);
        SetEnvironmentVariableA("DUNMORA_STANDIN_HOLD_STYLE_INSIDE", nullptr);
        // Stand-ins that stay running or hang are this test's to end.
        for (DWORD pid : to_end_) end_process(pid);
        log::remove_sink(sink_);
    }
    static DWORD process_of(HWND hwnd) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        return pid;
    }
    // The stand-in of the Nth start (1-based) in the log; 0 when there is none.
    static DWORD started_pid(int n) {
        const std::string log = log_text();
        std::size_t at = std::string::npos;
        for (int i = 0; i < n; ++i) {
            at = log.find("start ", at == std::string::npos ? 0 : at + 1);
            if (at == std::string::npos) return 0;
        }
        return static_cast<DWORD>(std::stoul(log.substr(at + 6)));
    }
    static void end_process(DWORD pid) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process) return;
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    // The visible stand-in windows showing this address.
    static int windows_of(const std::string& url) {
        const std::wstring title(url.begin(), url.end());
        int n = 0;
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"DunmoraStandinBrowser", title.c_str())) != nullptr;)
            n += IsWindowVisible(w) ? 1 : 0;
        return n;
    }
    // The threads of this process.
    static std::set<DWORD> own_threads() {
        std::set<DWORD> ids;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return ids;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
        CloseHandle(snapshot);
        return ids;
    }
    // A stand-in started as an earlier run of the program left it: its window on that address.
    static DWORD start_standin(const std::string& url, const std::string& profile) {
        std::wstring line = L"\"" + standin() + L"\" --app=" + std::wstring(url.begin(), url.end()) + L" --user-data-dir=" +
                            std::wstring(profile.begin(), profile.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(standin().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return pi.dwProcessId;
    }
    std::vector<DWORD> to_end_;
    // The launcher's log records so far that contain `text`.
    int logged(const std::string& text) {
        std::lock_guard lock(records_->mutex);
        return static_cast<int>(std::count_if(records_->lines.begin(), records_->lines.end(),
                                              [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    // The page's viewport in a window whose browser draws a strip this high at the top of the
    // client area, told to the window as the bridge does on the page's hello.
    static void page_says_its_viewport(bridge::BrowserAppWindow& window, HWND hwnd, long strip) {
        const SIZE s = inner(hwnd);
        window.page_viewport(s.cx, s.cy - strip);
    }
    // The stand-in's window showing this address.
    static HWND window_of(const std::string& url) {
        const std::wstring title(url.begin(), url.end());
        return FindWindowW(L"DunmoraStandinBrowser", title.c_str());
    }
    static SIZE inner(HWND hwnd) {
        RECT r{};
        GetClientRect(hwnd, &r);
        return {r.right, r.bottom};
    }
    static std::string describe(HWND hwnd) {
        RECT w{};
        GetWindowRect(hwnd, &w);
        const SIZE s = inner(hwnd);
        std::ostringstream out;
        out << "window " << w.left << "," << w.top << " " << (w.right - w.left) << "x" << (w.bottom - w.top) << ", inner "
            << s.cx << "x" << s.cy << ", style 0x" << std::hex << GetWindowLongPtrW(hwnd, GWL_STYLE)
            << (IsZoomed(hwnd) ? ", maximised" : "");
        return out.str();
    }
    // Shows the window and waits for the browser's window on that address (null when none),
    // other than `earlier`.
    static HWND shown(bridge::BrowserAppWindow& window, const std::string& url, HWND earlier = nullptr) {
        if (!window.show()) return nullptr;
        const std::wstring title(url.begin(), url.end());
        HWND hwnd = nullptr;
        wait_until(
            [&] {
                hwnd = nullptr;
                while ((hwnd = FindWindowExW(nullptr, hwnd, L"DunmoraStandinBrowser", title.c_str())) == earlier && hwnd) {}
                return hwnd != nullptr;
            },
            10s);
        return hwnd;
    }
    // The stand-in's page had this viewport at some time ("viewport PID W H" in its log).
    static bool page_had(long width, long height) {
        const std::string log = log_text();
        const std::string end = " " + std::to_string(width) + " " + std::to_string(height) + "\n";
        for (auto at = log.find("viewport "); at != std::string::npos; at = log.find("viewport ", at + 1)) {
            const auto next = log.find('\n', at);
            if (next != std::string::npos && next + 1 >= at + end.size() &&
                log.compare(next + 1 - end.size(), end.size(), end) == 0)
                return true;
        }
        return false;
    }
    static bool off_screen(HWND hwnd) { return !IsWindow(hwnd) || !IsWindowVisible(hwnd); }
    static bool inner_is(HWND hwnd, long width, long height) {
        const SIZE s = inner(hwnd);
        return s.cx == width && s.cy == height;
    }

    EdgeEntry entry_{REG_SZ, standin()};
    struct Records {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Records> records_ = std::make_shared<Records>();
    std::size_t sink_ = log::add_sink(
        [records = records_](const log::Record& r) {
            if (r.target != "dunmora_lib::desktop::windows::browser") return;
            std::lock_guard lock(records->mutex);
            records->lines.push_back(r.message);
        },
        log::Level::Info);
};

TEST(EdgeAppPaths, TheRegisteredProgramIsFoundWhateverTheValuesStringType) {
    auto launcher = desktop::windows::make_browser_launcher();
    {
        EdgeEntry plain(REG_SZ, standin());
        ASSERT_TRUE(plain.ok());
        auto found = launcher->find_edge();
        ASSERT_TRUE(found) << "a REG_SZ entry was not found";
        EXPECT_EQ(found->wstring(), standin());
    }
    {
        EdgeEntry quoted(REG_SZ, L"\"" + standin() + L"\"");
        auto found = launcher->find_edge();
        ASSERT_TRUE(found) << "a quoted entry was not found";
        EXPECT_EQ(found->wstring(), standin());
    }
    {
        // The folder through a variable, as installers write it.
        const std::wstring path = standin();
        const std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
        SetEnvironmentVariableW(L"DUNMORA_STANDIN_DIR", folder.c_str());
        EdgeEntry expanded(REG_EXPAND_SZ, L"%DUNMORA_STANDIN_DIR%" + path.substr(folder.size()));
        ASSERT_TRUE(expanded.ok());
        auto found = launcher->find_edge();
        ASSERT_TRUE(found) << "a REG_EXPAND_SZ entry was not found";
        EXPECT_EQ(found->wstring(), standin());
    }
    {
        EdgeEntry missing(REG_SZ, L"C:\\no such folder\\msedge.exe");
        EXPECT_FALSE(launcher->find_edge()) << "a program that is not there was taken";
    }
}

TEST_F(BrowserWindowWin, MainOpensAt780By620AndADragBelowTheMinimumIsBroughtBackTo680By580) {
    const std::string url = "http://127.0.0.1:9/#secret=main";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile", kMainShape);
    const HWND hwnd = shown(window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 780, 620); }, 5s)) << describe(hwnd);
    const std::string log = log_text();
    EXPECT_NE(log.find("--app=" + url), std::string::npos) << log;
    EXPECT_NE(log.find("--window-size="), std::string::npos) << log;

    // The user drags the border to 400 x 300: at the drag's end the window is 680 x 580.
    SendMessageW(hwnd, kDrag, 400, 300);
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 680, 580); }, 5s)) << describe(hwnd);
    // A pop-up of the browser (a menu, a tooltip) is not its app window: left as it is, while
    // the app window is still kept. The app window made smaller from outside (Wine reports no
    // move): brought back by the program's next look at the process's windows, which saw
    // the pop-up as well.
    SendMessageW(hwnd, kPopup, 0, 0);
    HWND popup = FindWindowW(L"DunmoraStandinBrowser", L"pop-up");
    ASSERT_NE(popup, nullptr);
    SetWindowPos(hwnd, nullptr, 0, 0, 300, 250, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 680, 580); }, 5s)) << describe(hwnd);
    EXPECT_TRUE(inner_is(popup, 200, 100)) << describe(popup);
    // Larger is the user's: kept.
    SendMessageW(hwnd, kDrag, 900, 700);
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 900, 700); }, 5s)) << describe(hwnd);

    // A second show of the open window only brings it to the front: one browser start.
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.set_focus());
    EXPECT_EQ(count_of(log_text(), "start "), 1) << log_text();

    // Closed within 3 s of the request: the wait (for the window, then for the process,
    // which under Wine takes about 2 s to end) is over by then and the window is off the
    // screen; its browser was asked by WM_CLOSE.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(window.close_and_wait(3s));
    EXPECT_TRUE(off_screen(hwnd)) << "the window is still shown after "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
                                  << " ms: " << log_text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitAllowance);
    EXPECT_EQ(count_of(log_text(), "closed "), 1) << log_text();
    EXPECT_FALSE(window.is_open());
}

// A user quicker than the program's first look at the window: the drag's end is where the
// program first sees it, and the window keeps the user's size brought up to the minimum, not
// its first size again. The program's look at the windows is put off for the test, so that
// the drag's events are its first sight of the window whatever the machine's load.
TEST_F(BrowserWindowWin, AWindowDraggedBeforeTheProgramSawItGetsItsMinimumNotItsFirstSize) {
    SetEnvironmentVariableA("DUNMORA_STANDIN_DRAG", "400,300");
    const std::string url = "http://127.0.0.1:9/#secret=early-drag";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(std::chrono::minutes(10)), url,
                                    "C:\\dunmora-profile", kMainShape);
    const HWND hwnd = shown(window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 680, 580); }, 5s)) << describe(hwnd);
    EXPECT_TRUE(window.close_and_wait(3s));
}

// The user drags the window while the program gives it its first size (the stand-in drags
// inside the program's first change of its size): the user's drag holds, brought up to the
// minimum, and the program's sizing does not go on to put the first size back over it.
TEST_F(BrowserWindowWin, ADragWhileTheProgramGivesTheFirstSizeIsKept) {
    SetEnvironmentVariableA("DUNMORA_STANDIN_DRAG_ON_RESIZE", "400,300");
    const std::string url = "http://127.0.0.1:9/#secret=drag-while-sized";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile", kMainShape);
    const HWND hwnd = shown(window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 680, 580); }, 5s)) << describe(hwnd) << "\n" << log_text();
    // Nor was the first size put back for a moment after the drag.
    const std::string log = log_text();
    const auto dragged = log.find(" 400 300\n");
    ASSERT_NE(dragged, std::string::npos) << log;
    EXPECT_EQ(log.find(" 780 620\n", dragged), std::string::npos) << log;
    EXPECT_TRUE(window.close_and_wait(3s));
}

// The keeper reads the window while the browser's thread may be changing its size (a drag's
// steps): each look has the rectangle and the client area of one and the same size, never the
// rectangle of one step with the client area of the next (the frame it would take from those,
// their difference, would then be wrong, and so would every size it asks for). A thread of
// this program changes a window's size between two sizes as fast as it can while the test
// looks at the window.
TEST(BrowserWindowFacts, TheRectangleAndClientAreaOfALookAreOfOneSizeWhileTheSizeChanges) {
    constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
    RECT frame{0, 0, 0, 0};
    ASSERT_TRUE(AdjustWindowRectEx(&frame, kStyle, FALSE, 0));
    const long frame_width = frame.right - frame.left, frame_height = frame.bottom - frame.top;

    std::atomic<HWND> window{nullptr};
    std::atomic<bool> created{false}, stop{false};
    std::atomic<long> changes{0};
    std::thread resizer([&] {
        HWND hwnd = CreateWindowExW(0, L"STATIC", L"resized", kStyle, 100, 100, 600, 500, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        window = hwnd;
        created = true;
        for (bool large = false; hwnd && !stop; large = !large) {
            SetWindowPos(hwnd, nullptr, 0, 0, large ? 600 : 400, large ? 500 : 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            ++changes;
        }
        if (hwnd) DestroyWindow(hwnd);
    });
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            thread.join();  // its loop ends at the next change
        }
    } joined{stop, resizer};
    ASSERT_TRUE(wait_until([&] { return created.load(); }, 5s));
    ASSERT_NE(window.load(), nullptr) << "no window: " << GetLastError();

    // Several threads look at once: the more looks there are, the surer a look that mixes two
    // sizes is caught.
    std::atomic<int> looks{0}, mixed{0}, gone{0};
    std::mutex first_mutex;
    std::string first_mixed;
    const long changes_before = changes;
    const auto end = std::chrono::steady_clock::now() + 3s;
    std::vector<std::thread> lookers;
    for (int t = 0; t < 4; ++t)
        lookers.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                const auto facts = desktop::windows::browser_window_facts(window);
                if (!facts) {
                    ++gone;
                    return;
                }
                ++looks;
                if (facts->outer.width - facts->client_width == frame_width &&
                    facts->outer.height - facts->client_height == frame_height)
                    continue;
                if (mixed++ == 0) {
                    std::lock_guard lock(first_mutex);
                    first_mixed = std::to_string(facts->outer.width) + " x " + std::to_string(facts->outer.height) +
                                  " with a client area of " + std::to_string(facts->client_width) + " x " +
                                  std::to_string(facts->client_height);
                }
            }
        });
    for (auto& looker : lookers) looker.join();  // each ends within its 3 s
    EXPECT_EQ(gone, 0) << "the window could not be looked at";
    const long changed = changes - changes_before;
    EXPECT_GE(changed, 100) << "the size hardly changed while the test looked: " << changed << " changes in "
                                   << looks << " looks";
    EXPECT_EQ(mixed, 0) << mixed << " of " << looks << " looks mixed two sizes, the first: a window of " << first_mixed
                        << " (the frame is " << frame_width << " x " << frame_height << ")";
}

// The program ends right after it started the browser (a restart at once, say): the window
// that shows afterwards is closed too, not left open beside the next program's. The wait
// here is long enough for the stand-in's start however busy the machine (two CI runs side by
// side have taken over 3 s to start it and show its window): a browser that has not shown its
// window by the end of the wait is the next test's case.
TEST_F(BrowserWindowWin, ABrowserStillStartingAtTheEndHasItsWindowClosedOnceItShows) {
    const std::string url = "http://127.0.0.1:9/#secret=early";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile", kMainShape);
    ASSERT_TRUE(window.show());
    EXPECT_TRUE(window.close_and_wait(20s));
    EXPECT_EQ(count_of(log_text(), "closed "), 1) << log_text();
    HWND hwnd = window_of(url);
    EXPECT_TRUE(hwnd == nullptr || off_screen(hwnd)) << describe(hwnd);
}

// The browser has shown no window by the end of the wait (it starts slowly, the program ends):
// nothing would close the window it shows later, so the browser is ended before it shows one.
TEST_F(BrowserWindowWin, ABrowserWithoutAWindowAtTheEndOfTheWaitIsEndedBeforeItShowsOne) {
    SetEnvironmentVariableA("DUNMORA_STANDIN_SHOW_AFTER_MS", "60000");
    const std::string url = "http://127.0.0.1:9/#secret=slow";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile", kMainShape);
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(wait_until([] { return count_of(log_text(), "start ") == 1; }, 20s)) << log_text();
    const std::string started = log_text();
    const auto pid = static_cast<DWORD>(std::stoul(started.substr(started.find("start ") + 6)));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr) << started;
    EXPECT_TRUE(window.close_and_wait(1s));
    EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "the browser still runs: " << log_text();
    CloseHandle(process);
    EXPECT_EQ(logged("ended a browser that had shown no window"), 1);
    EXPECT_EQ(window_of(url), nullptr);
}

// Edge draws its title strip inside the client area, above the page: the page is 780 x 620
// and its minimum 680 x 580 once it has said its viewport.
TEST_F(BrowserWindowWin, WithTheBrowsersOwnStripTheSizesAreThePagesOnceItSaysItsViewport) {
    constexpr long kStrip = 31;
    SetEnvironmentVariableA("DUNMORA_STANDIN_STRIP", std::to_string(kStrip).c_str());
    const std::string url = "http://127.0.0.1:9/#secret=strip";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile", kMainShape);
    const HWND hwnd = shown(window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    // Before the page has said anything, the client area is the inner size.
    ASSERT_TRUE(wait_until([&] { return inner_is(hwnd, 780, 620); }, 5s)) << describe(hwnd);
    page_says_its_viewport(window, hwnd, kStrip);
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 780, 620 + kStrip); }, 5s)) << describe(hwnd);
    EXPECT_TRUE(wait_until([&] { return page_had(780, 620); }, 5s)) << "the page never had 780 x 620: " << log_text();
    // A drag below the minimum: the page is 680 x 580 again.
    SendMessageW(hwnd, kDrag, 400, 300);
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 680, 580 + kStrip); }, 5s)) << describe(hwnd);
    EXPECT_TRUE(wait_until([&] { return page_had(680, 580); }, 5s)) << log_text();
    // The page of a reload says the same: nothing changes; an absurd one is not taken (the
    // keeper handles the reports in order, and says when it ignores one).
    page_says_its_viewport(window, hwnd, kStrip);
    window.page_viewport(680, 100);
    ASSERT_TRUE(wait_until([&] { return logged("ignored") == 1; }, 5s));
    EXPECT_TRUE(inner_is(hwnd, 680, 580 + kStrip)) << describe(hwnd);
    SetWindowPos(hwnd, nullptr, 0, 0, 300, 250, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 680, 580 + kStrip); }, 5s)) << describe(hwnd);
    EXPECT_EQ(logged("strip in the client area is 0 x 31"), 1);
    EXPECT_TRUE(window.close_and_wait(3s));

    // The user resized the window before its page said its viewport: the user's size stays,
    // and the minimum takes the strip in.
    const std::string second_url = "http://127.0.0.1:9/#secret=strip2";
    bridge::BrowserAppWindow resized(desktop::windows::make_browser_launcher(), second_url, "C:\\dunmora-profile",
                                     kMainShape);
    const HWND second = shown(resized, second_url);
    ASSERT_NE(second, nullptr) << "no browser window: " << log_text();
    ASSERT_TRUE(wait_until([&] { return inner_is(second, 780, 620); }, 5s)) << describe(second);
    SendMessageW(second, kDrag, 900, 700);
    ASSERT_TRUE(wait_until([&] { return inner_is(second, 900, 700); }, 5s)) << describe(second);
    page_says_its_viewport(resized, second, kStrip);
    ASSERT_TRUE(wait_until([&] { return logged("strip in the client area is 0 x 31") == 2; }, 5s));
    EXPECT_TRUE(inner_is(second, 900, 700)) << describe(second);
    SendMessageW(second, kDrag, 400, 300);
    EXPECT_TRUE(wait_until([&] { return inner_is(second, 680, 580 + kStrip); }, 5s)) << describe(second);
    SendMessageW(second, kDrag, 900, 700);
    EXPECT_TRUE(wait_until([&] { return inner_is(second, 900, 700); }, 5s)) << describe(second);
    EXPECT_TRUE(resized.close_and_wait(3s));
}

TEST_F(BrowserWindowWin, TheFeedbackWindowWithTheBrowsersOwnStripHasItsFixedSizeAroundThePage) {
    constexpr long kStrip = 31;
    SetEnvironmentVariableA("DUNMORA_STANDIN_STRIP", std::to_string(kStrip).c_str());
    const std::string url = "http://127.0.0.1:9/tamoanalytics-feedback/?locale=en&theme=light#secret=fbstrip";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile\\feedback",
                                    kFeedbackShape);
    const HWND hwnd = shown(window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    auto shaped = [&](long height) {
        return [&, height] {
            const auto style = GetWindowLongPtrW(hwnd, GWL_STYLE);
            return (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0 && !IsZoomed(hwnd) && inner_is(hwnd, 520, height);
        };
    };
    ASSERT_TRUE(wait_until(shaped(640), 5s)) << describe(hwnd);
    page_says_its_viewport(window, hwnd, kStrip);
    EXPECT_TRUE(wait_until(shaped(640 + kStrip), 5s)) << describe(hwnd);
    EXPECT_TRUE(wait_until([&] { return page_had(520, 640); }, 5s)) << log_text();
    // Still centred, as it was first shown.
    RECT work{}, outer{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(hwnd, &outer);
    EXPECT_LE(std::labs((outer.top - work.top) - (work.bottom - outer.bottom)), 1) << "not centred: " << describe(hwnd);
    // Its fixed size is the page's 520 x 640 whatever the browser does.
    SendMessageW(hwnd, kDrag, 800, 900);
    EXPECT_TRUE(wait_until(shaped(640 + kStrip), 5s)) << "after a drag: " << describe(hwnd);
    SendMessageW(hwnd, kMaximize, 0, 0);
    EXPECT_TRUE(wait_until(shaped(640 + kStrip), 5s)) << "after the browser's maximise: " << describe(hwnd);
    EXPECT_TRUE(window.close_and_wait(3s));
}

TEST_F(BrowserWindowWin, TheFeedbackWindowIs520By640CentredWithoutSizingBorderOrMaximiseBoxWhateverTheBrowserDoes) {
    const std::string url = "http://127.0.0.1:9/tamoanalytics-feedback/?locale=en&theme=light#secret=fb";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile\\feedback",
                                    kFeedbackShape);
    const HWND hwnd = shown(window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    auto shaped = [&] {
        const auto style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        return (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0 && !IsZoomed(hwnd) && inner_is(hwnd, 520, 640);
    };
    EXPECT_TRUE(wait_until(shaped, 5s)) << describe(hwnd);
    RECT work{}, outer{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(hwnd, &outer);
    const long dx = (outer.left - work.left) - (work.right - outer.right);
    const long dy = (outer.top - work.top) - (work.bottom - outer.bottom);
    EXPECT_LE(std::labs(dx), 1) << "not centred: " << describe(hwnd);
    EXPECT_LE(std::labs(dy), 1) << "not centred: " << describe(hwnd);
    // The system menu offers neither sizing nor maximising.
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (menu) {
        EXPECT_TRUE(GetMenuState(menu, SC_MAXIMIZE, MF_BYCOMMAND) & MF_GRAYED);
        EXPECT_TRUE(GetMenuState(menu, SC_SIZE, MF_BYCOMMAND) & MF_GRAYED);
    }

    // What the browser undoes is done again: its styles put back, a maximise, a drag.
    SendMessageW(hwnd, kRestyle, 0, 0);
    EXPECT_TRUE(wait_until(shaped, 5s)) << "after the browser's restyle: " << describe(hwnd);
    SendMessageW(hwnd, kMaximize, 0, 0);
    EXPECT_TRUE(wait_until(shaped, 5s)) << "after the browser's maximise: " << describe(hwnd);
    SendMessageW(hwnd, kDrag, 800, 900);
    EXPECT_TRUE(wait_until(shaped, 5s)) << "after a drag: " << describe(hwnd);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(window.close_and_wait(3s));
    EXPECT_TRUE(off_screen(hwnd)) << describe(hwnd);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitAllowance);
}


// A browser that runs on after its last window closed (or still winds down) when the user
// opens the window again: the start hands over to that browser, whose window is the page's.
// It gets its shape, the next "Settings…" only brings it to the front, and the program's end
// closes it within the bound.
TEST_F(BrowserWindowWin, AReopenWhileTheFirstBrowserStillRunsGivesOneWindowInItsShapeClosedWithinTheBound) {
    SetEnvironmentVariableA("DUNMORA_STANDIN_STAY", "1");
    struct Case {
        const char* what;
        bridge::WindowShape shape;
        const char* profile;
        long width, height;
        bool fixed;
    };
    const Case cases[] = {
        {"settings", kMainShape, "C:\\dunmora-profile-stays", 780, 620, false},
        {"feedback", kFeedbackShape, "C:\\dunmora-profile-stays\\feedback", 520, 640, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(log_path().c_str());
        const std::string url = std::string("http://127.0.0.1:9/#secret=reopen-") + c.what;
        bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, c.profile, c.shape);
        auto shaped = [&](HWND hwnd) {
            return [&, hwnd] {
                const auto style = GetWindowLongPtrW(hwnd, GWL_STYLE);
                const bool frame = c.fixed ? (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0 : (style & WS_THICKFRAME) != 0;
                return frame && !IsZoomed(hwnd) && inner_is(hwnd, c.width, c.height);
            };
        };
        const HWND first = shown(window, url);
        ASSERT_NE(first, nullptr) << "no browser window: " << log_text();
        const DWORD browser = process_of(first);
        to_end_.push_back(browser);
        ASSERT_TRUE(wait_until(shaped(first), 5s)) << describe(first);
        // The user closes the window; the browser runs on.
        PostMessageW(first, WM_CLOSE, 0, 0);
        const std::string idle = "idle " + std::to_string(browser) + "\n";
        ASSERT_TRUE(wait_until([&] { return count_of(log_text(), idle) == 1; }, 10s)) << log_text();
        EXPECT_FALSE(window.is_open());

        // Opened again: the new start hands over and ends, the running browser opens the window.
        const HWND second = shown(window, url);
        ASSERT_NE(second, nullptr) << "no browser window: " << log_text();
        EXPECT_EQ(process_of(second), browser);
        EXPECT_EQ(count_of(log_text(), "handed "), 1) << log_text();
        EXPECT_TRUE(wait_until(shaped(second), 5s)) << describe(second) << "\n" << log_text();
        if (c.fixed) {
            SendMessageW(second, kRestyle, 0, 0);
            EXPECT_TRUE(wait_until(shaped(second), 5s)) << "after the browser's restyle: " << describe(second);
        }
        EXPECT_TRUE(window.is_open());
        // Once more: only to the front, no third start, one window.
        ASSERT_TRUE(window.show());
        EXPECT_EQ(count_of(log_text(), "start "), 2) << log_text();
        EXPECT_EQ(windows_of(url), 1);

        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(window.close_and_wait(3s));
        EXPECT_TRUE(off_screen(second)) << "the window is still shown: " << describe(second) << "\n" << log_text();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitAllowance);
        end_process(browser);  // it would run on
    }
}

// The window of a browser of the program's profile that an earlier run left open (it
// crashed): at the program's end it is closed; when the window is opened first, the start
// hands over to that browser and the window left over closes once the new one shows. The
// browser lets the folder go half a second before its last window goes: the end waits for the
// window, not only for the folder.
TEST_F(BrowserWindowWin, AWindowOfTheProfileLeftOverFromBeforeTheStartIsNotLeftOpen) {
    const std::string profile = "C:\\dunmora-profile-left-over";
    SetEnvironmentVariableA("DUNMORA_STANDIN_CLOSE_GAP_MS", "500");
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "the window opened, then the end" : "the end at once");
        DeleteFileA(log_path().c_str());
        const std::string earlier = "http://127.0.0.1:9/#secret=earlier-run";
        const DWORD left_pid = start_standin(earlier, profile);
        ASSERT_NE(left_pid, 0u);
        to_end_.push_back(left_pid);
        HWND left = nullptr;
        ASSERT_TRUE(wait_until([&] { return (left = window_of(earlier)) != nullptr && IsWindowVisible(left); }, 10s))
            << log_text();

        const std::string url = "http://127.0.0.1:9/#secret=this-run";
        bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, profile, kMainShape);
        HWND hwnd = nullptr;
        if (opened) {
            hwnd = shown(window, url);
            ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
            EXPECT_TRUE(wait_until([&] { return inner_is(hwnd, 780, 620); }, 5s)) << describe(hwnd);
            EXPECT_TRUE(wait_until([&] { return off_screen(left); }, 5s)) << "left beside the new window: " << describe(left);
            EXPECT_EQ(windows_of(url), 1);
        }
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(window.close_and_wait(3s));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kCloseWaitAllowance);
        EXPECT_TRUE(off_screen(left)) << "the earlier run's window is still open: " << log_text();
        if (hwnd) {
            EXPECT_TRUE(off_screen(hwnd)) << describe(hwnd);
        }
    }
}

// Once the user has closed the window and its browser has ended, the keeper of the window's
// shape has nothing more to look at: its thread is gone.
TEST_F(BrowserWindowWin, OnceTheBrowserHasEndedTheKeepersThreadIsGone) {
    const auto before = own_threads();
    auto added = [&before] {
        std::size_t n = 0;
        for (DWORD id : own_threads()) n += before.count(id) ? 0 : 1;
        return n;
    };
    const std::string url = "http://127.0.0.1:9/#secret=keeper-ends";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile", kMainShape);
    const HWND hwnd = shown(window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    ASSERT_TRUE(wait_until([&] { return inner_is(hwnd, 780, 620); }, 5s)) << describe(hwnd);
    EXPECT_GE(added(), 1u);  // the keeper's
    HANDLE browser = OpenProcess(SYNCHRONIZE, FALSE, process_of(hwnd));
    ASSERT_NE(browser, nullptr);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(browser, 10000), WAIT_OBJECT_0) << log_text();
    CloseHandle(browser);
    EXPECT_TRUE(wait_until([&] { return added() == 0; }, 5s)) << added() << " thread(s) of the window still running";
    EXPECT_FALSE(window.is_open());
}

// A browser that stops answering its window's messages (here at the program's first fix of
// the window) holds neither the keeper nor the program's end beyond the close bound: a keeper
// caught in the style change it was making has the browser ended; one that was not waiting on
// it leaves it. Should the end be held all the same, the test ends the stand-in after a
// while, so that it fails instead of hanging.
TEST_F(BrowserWindowWin, AHungBrowserDoesNotHoldTheEndBeyondTheBound) {
    SetEnvironmentVariableA("DUNMORA_STANDIN_HANG", "1");
    struct Case {
        const char* what;
        bridge::WindowShape shape;
        const char* profile;  // its own: the first case's browser still holds its folder
        int ended;            // the browser is ended at the end
    };
    const Case cases[] = {{"settings: a hang at its first size", kMainShape, "C:\\dunmora-profile-hung", 0},
                          {"feedback: a hang at its style", kFeedbackShape, "C:\\dunmora-profile-hung\\feedback", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(log_path().c_str());
        const std::string url = "http://127.0.0.1:9/#secret=stops-answering";
        auto window = std::make_unique<bridge::BrowserAppWindow>(desktop::windows::make_browser_launcher(), url,
                                                                 c.profile, c.shape);
        ASSERT_TRUE(window->show());
        ASSERT_TRUE(wait_until([] { return count_of(log_text(), "hung ") == 1; }, 20s)) << log_text();
        const DWORD pid = started_pid(1);
        to_end_.push_back(pid);
        const int ended_before = logged("ended a browser whose window stopped answering");

        std::atomic<bool> done{false};
        std::thread guard([&] {
            if (!wait_until([&] { return done.load(); }, 3s + kCloseWaitAllowance)) end_process(pid);
        });
        const auto t0 = std::chrono::steady_clock::now();
        (void)window->close_and_wait(3s);
        window.reset();  // the program's parts go at its end
        const auto held = std::chrono::steady_clock::now() - t0;
        done = true;
        guard.join();
        EXPECT_LT(held, kCloseWaitAllowance) << std::chrono::duration_cast<std::chrono::milliseconds>(held).count()
                                             << " ms: " << log_text();
        EXPECT_EQ(logged("ended a browser whose window stopped answering") - ended_before, c.ended);
    }
}

// At the end the keeper has been inside a change of the window's style for the whole of its
// bound: the browser holds the change until the end asks whether the window answers. A
// browser that then lets the change go, and is busy with its next message for 300 ms (longer
// than the end waits for an answer), is not ended: nothing of ours waits on it any more. One
// still inside the change when its window fails to answer is ended. Either way the end is not
// held beyond its bound and one answer's wait. Should the end be held all the same, the test
// ends the stand-in after a while, so that it fails instead of hanging.
TEST_F(BrowserWindowWin, ABrowserIsEndedOnlyWhileTheKeeperIsStillInsideTheCallItsWindowDidNotAnswer) {
    struct Case {
        const char* what;
        const char* busy_ms;  // after the end's look
        const char* inside;   // the browser is busy inside the change (else after it)
        const char* profile;  // its own: the browser of the case before may still hold its folder
        int ended;            // the browser is ended at the end
    };
    const Case cases[] = {
        {"lets the change go when asked, then busy for 300 ms", "300", nullptr, "C:\\dunmora-profile-held\\let-go", 0},
        {"still inside the change 2 s after it was asked", "2000", "1", "C:\\dunmora-profile-held\\inside", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(log_path().c_str());
        SetEnvironmentVariableA("DUNMORA_STANDIN_HOLD_STYLE", c.busy_ms);
        SetEnvironmentVariableA("DUNMORA_STANDIN_HOLD_STYLE_INSIDE", c.inside);
        const std::string url = "http://127.0.0.1:9/tamoanalytics-feedback/?locale=en&theme=light#secret=held";
        auto window = std::make_unique<bridge::BrowserAppWindow>(desktop::windows::make_browser_launcher(), url,
                                                                 c.profile, kFeedbackShape);
        ASSERT_TRUE(window->show());
        ASSERT_TRUE(wait_until([] { return count_of(log_text(), "held ") == 1; }, 20s)) << log_text();
        const DWORD pid = started_pid(1);
        to_end_.push_back(pid);
        HANDLE browser = OpenProcess(SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(browser, nullptr);
        const int ended_before = logged("ended a browser whose window stopped answering");

        std::atomic<bool> done{false};
        std::thread guard([&] {
            if (!wait_until([&] { return done.load(); }, desktop::windows::kBrowserWindowKeeperEndLimit + 10s))
                end_process(pid);
        });
        const auto t0 = std::chrono::steady_clock::now();
        window.reset();
        const auto held = std::chrono::steady_clock::now() - t0;
        done = true;
        guard.join();
        EXPECT_LT(held, desktop::windows::kBrowserWindowKeeperEndLimit + 750ms)
            << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms: " << log_text();
        EXPECT_EQ(count_of(log_text(), "asked "), 1) << log_text();
        EXPECT_EQ(logged("ended a browser whose window stopped answering") - ended_before, c.ended) << log_text();
        if (c.ended) {
            EXPECT_EQ(WaitForSingleObject(browser, 5000), WAIT_OBJECT_0) << "the browser runs on: " << log_text();
        } else {
            EXPECT_EQ(WaitForSingleObject(browser, 0), WAIT_TIMEOUT) << "the browser was ended: " << log_text();
        }
        CloseHandle(browser);
        end_process(pid);
    }
}

// The system has not started the thread of the window's keeper by the time the window goes
// (a busy machine; here the thread is held before it starts): the end waits for it no longer
// than its bound, and leaves the browser running. The thread, once it runs, sees that it was
// told to stop and ends by itself. Should the end wait for the thread all the same, the test
// lets the thread go on after a while, and ends the browser, so that it fails instead of
// hanging.
TEST_F(BrowserWindowWin, AKeeperWhoseThreadHasNotStartedYetEndsWithinItsBound) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void pass() {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 60s, [this] { return open; });
        }
        void release() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            changed.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    const auto before = own_threads();
    const std::string url = "http://127.0.0.1:9/#secret=keeper-held";
    auto window = std::make_unique<bridge::BrowserAppWindow>(
        desktop::windows::make_browser_launcher(desktop::windows::kBrowserWindowLookInterval, [gate] { gate->pass(); }),
        url, "C:\\dunmora-profile", kMainShape);
    const HWND hwnd = shown(*window, url);
    ASSERT_NE(hwnd, nullptr) << "no browser window: " << log_text();
    const DWORD pid = process_of(hwnd);
    to_end_.push_back(pid);
    EXPECT_EQ(logged("the keeper's thread was slow to start"), 1);
    HANDLE browser = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(browser, nullptr);

    std::atomic<bool> done{false};
    std::thread guard([&] {
        if (wait_until([&] { return done.load(); }, desktop::windows::kBrowserWindowKeeperEndLimit + 10s)) return;
        gate->release();
        end_process(pid);
    });
    const auto t0 = std::chrono::steady_clock::now();
    window.reset();
    const auto held = std::chrono::steady_clock::now() - t0;
    done = true;
    guard.join();
    EXPECT_LT(held, desktop::windows::kBrowserWindowKeeperEndLimit + 500ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
    EXPECT_EQ(WaitForSingleObject(browser, 0), WAIT_TIMEOUT) << "the browser was ended: " << log_text();
    CloseHandle(browser);

    gate->release();
    auto added = [&before] {
        std::size_t n = 0;
        for (DWORD id : own_threads()) n += before.count(id) ? 0 : 1;
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return added() == 0; }, 5s)) << added() << " thread(s) of the window still running";
}

// A busy browser answers the program's look at its window and a change of the window's style,
// but each only after about 200 ms. The program closes the feedback window and opens it again
// at once while its keeper is giving the window back its style (a call that waits for the
// browser twice, after a look): the reopen waits for the keeper, does not take the browser
// for a hung one, and the new window opens in that browser, in its shape.
TEST_F(BrowserWindowWin, ABrowserThatAnswersIn200MsIsNotEndedAtAReopen) {
    SetEnvironmentVariableA("DUNMORA_STANDIN_STAY", "1");
    SetEnvironmentVariableA("DUNMORA_STANDIN_ANSWER_MS", "200");
    const std::string url = "http://127.0.0.1:9/tamoanalytics-feedback/?locale=en&theme=light#secret=busy";
    bridge::BrowserAppWindow window(desktop::windows::make_browser_launcher(), url, "C:\\dunmora-profile-busy\\feedback",
                                    kFeedbackShape);
    auto shaped = [](HWND hwnd) {
        return [hwnd] {
            const auto style = GetWindowLongPtrW(hwnd, GWL_STYLE);
            return (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0 && !IsZoomed(hwnd) && inner_is(hwnd, 520, 640);
        };
    };
    const HWND first = shown(window, url);
    ASSERT_NE(first, nullptr) << "no browser window: " << log_text();
    const DWORD pid = process_of(first);
    to_end_.push_back(pid);
    ASSERT_TRUE(wait_until(shaped(first), 10s)) << describe(first);
    HANDLE browser = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(browser, nullptr);

    // The browser puts its sizing border back; the keeper's look at the window begins.
    const int looks = count_of(log_text(), "asked ");
    PostMessageW(first, kRestyle, 0, 0);
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "asked ") > looks; }, 10s)) << log_text();
    ASSERT_TRUE(window.close());
    const HWND second = shown(window, url, first);
    ASSERT_NE(second, nullptr) << "no browser window: " << log_text();
    EXPECT_EQ(WaitForSingleObject(browser, 0), WAIT_TIMEOUT) << "the browser was ended: " << log_text();
    CloseHandle(browser);
    EXPECT_EQ(logged("ended a browser"), 0);
    EXPECT_EQ(process_of(second), pid) << log_text();
    EXPECT_EQ(count_of(log_text(), "unhanded "), 0) << log_text();
    EXPECT_TRUE(wait_until(shaped(second), 10s)) << describe(second);
    EXPECT_TRUE(window.close_and_wait(3s));
}

}  // namespace
}  // namespace dunmora::testing
