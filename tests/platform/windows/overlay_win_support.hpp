// Windows tests of the overlay host: the helper window as a foreign process, the visible
// z-order, overlay alphas, and waiting for a condition with a deadline.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dunmora::testing::overlay_win {

// Checks `done` every few milliseconds until it holds or `timeout` has passed.
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A program beside the running one.
inline std::wstring sibling_program(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    const auto slash = dir.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1)) + name;
}

// A child process whose standard output is read line by line on a thread of its own.
class ChildProcess {
public:
    explicit ChildProcess(const std::wstring& command_line) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
        if (!CreatePipe(&out_read, &out_write, &sa, 0) || !CreatePipe(&in_read, &in_write, &sa, 0)) return;
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_read;
        si.hStdOutput = out_write;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        std::wstring cmd = command_line;
        const BOOL started =
            CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        CloseHandle(out_write);
        CloseHandle(in_read);
        if (!started) {
            CloseHandle(out_read);
            CloseHandle(in_write);
            return;
        }
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        stdin_ = in_write;
        lines_ = std::make_shared<Lines>();
        reader_ = std::thread([out_read, lines = lines_] {
            std::string partial;
            char buffer[256];
            DWORD got = 0;
            while (ReadFile(out_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                std::lock_guard lock(lines->mutex);
                for (DWORD i = 0; i < got; ++i) {
                    if (buffer[i] == '\n') {
                        lines->queue.push_back(partial);
                        partial.clear();
                    } else if (buffer[i] != '\r') {
                        partial += buffer[i];
                    }
                }
                lines->ready.notify_all();
            }
            CloseHandle(out_read);
            std::lock_guard lock(lines->mutex);
            lines->closed = true;
            lines->ready.notify_all();
        });
    }

    ~ChildProcess() {
        if (!process_) return;
        // A helper has nothing to save: ending it at once spares the wait of an orderly
        // window teardown under Wine.
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 5000);
        CloseHandle(stdin_);
        if (reader_.joinable()) reader_.join();
        CloseHandle(process_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return process_ != nullptr; }

    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        if (!lines_) return std::nullopt;
        std::unique_lock lock(lines_->mutex);
        lines_->ready.wait_for(lock, timeout, [&] { return !lines_->queue.empty() || lines_->closed; });
        if (lines_->queue.empty()) return std::nullopt;
        std::string line = lines_->queue.front();
        lines_->queue.pop_front();
        return line;
    }

    void write_line(const std::string& line) {
        if (!stdin_) return;
        const std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(stdin_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

private:
    struct Lines {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::string> queue;
        bool closed = false;
    };
    HANDLE process_ = nullptr;
    HANDLE stdin_ = nullptr;
    std::shared_ptr<Lines> lines_;
    std::thread reader_;
};

// The helper window program: a coloured top-level window in a process of its own.
class HelperWindow {
public:
    // `program`: the helper's path; by default the one beside the running program.
    HelperWindow(RECT rect, std::uint32_t rgb, const wchar_t* class_name = L"OverlayTestHelper",
                 std::wstring program = sibling_program(L"overlay_helper_window.exe"))
        : child_(command(program, rect, rgb, class_name)), rect_(rect) {
        if (auto line = child_.read_line(std::chrono::seconds(20))) id_ = std::stoul(*line);
    }

    std::uint32_t id() const { return id_; }
    HWND hwnd() const { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id_)); }
    RECT rect() const { return rect_; }
    // Brings it to the foreground and the top; true once the helper confirmed.
    bool front() {
        child_.write_line("front");
        auto answer = child_.read_line(std::chrono::seconds(10));
        return answer && *answer == "ok";
    }

private:
    static std::wstring command(const std::wstring& program, RECT r, std::uint32_t rgb, const wchar_t* class_name) {
        wchar_t args[256];
        swprintf(args, 256, L" --class %ls --rect %ld,%ld,%ld,%ld --color %06X --lifetime-ms 120000", class_name,
                 r.left, r.top, r.right - r.left, r.bottom - r.top, rgb);
        return L"\"" + program + L"\"" + args;
    }

    ChildProcess child_;
    RECT rect_;
    std::uint32_t id_ = 0;
};

// The visible top-level windows, top first.
inline std::vector<HWND> visible_z_order() {
    std::vector<HWND> out;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT))
        if (IsWindowVisible(h)) out.push_back(h);
    return out;
}

inline std::wstring class_of(HWND hwnd) {
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 127);
    return name;
}

// The visible window directly beneath `above` in the visible z-order; nullptr when none.
inline HWND visible_below(HWND above) {
    const auto order = visible_z_order();
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        if (order[i] == above) return order[i + 1];
    return nullptr;
}

// This process's overlay windows, top first.
inline std::vector<HWND> own_overlays() {
    std::vector<HWND> out;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid == GetCurrentProcessId() && class_of(h) == L"DunmoraOverlay") out.push_back(h);
    }
    return out;
}

inline int alpha_of(HWND hwnd) {
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags)) return -1;
    return alpha;
}

}  // namespace dunmora::testing::overlay_win
