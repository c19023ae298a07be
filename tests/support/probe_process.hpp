// Windows tests: the helper program focus_probe_window as a child process, and waiting for
// a condition with a deadline.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dunmora::testing {

// Checks `done` every few milliseconds until it holds or `timeout` has passed.
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds timeout) {
    // The steady clock does not move when the system time is set, so the deadline stays `timeout`
    // away.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is tested before the deadline, so it runs at least once even with a zero
        // timeout, and once more after the last sleep.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A file beside the running test program.
inline std::wstring beside_this_program(const wchar_t* file) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, n);
    // The + 1 keeps the separator: "C:/t/a.exe" gives "C:/t/". Without a separator, npos + 1 wraps
    // to 0 and only `file` is left.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// Owns the process handle, this side's ends of both pipes and a reader thread. The thread moves
// output into lines_ under mutex_ as it arrives, and read_line takes it from there, so a child
// that prints much does not block on a full pipe while the test is busy elsewhere.
class ChildProcess {
public:
    // Starts `command_line` with its standard input and output on pipes.
    static std::unique_ptr<ChildProcess> start(std::wstring command_line) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
        if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return nullptr;
        if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return nullptr;
        // The child must not inherit this side's ends. With its own copy of in_write it would
        // never see the end of its input when the destructor closes ours.
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_read;
        si.hStdOutput = out_write;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into the command line, so it gets the string's own buffer. The
        // TRUE lets the child inherit the pipe ends named in `si`.
        const BOOL ok = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                       &si, &pi);
        // The child has its own copies by now. If out_write stayed open here, ReadFile in
        // read_output would not fail at the child's end, and the destructor would hang in join.
        CloseHandle(out_write);
        CloseHandle(in_read);
        if (!ok) {
            CloseHandle(out_read);
            CloseHandle(in_write);
            return nullptr;
        }
        CloseHandle(pi.hThread);
        return std::unique_ptr<ChildProcess>(new ChildProcess(pi.hProcess, pi.dwProcessId, out_read, in_write));
    }

    ~ChildProcess() {
        // The order matters: ask, close the input so that a child reading it sees its end, wait up
        // to five seconds, then kill. The reader is joined once the process is gone, and out_read_
        // is closed last because the reader uses it until then.
        write_line("quit");
        if (in_write_) CloseHandle(in_write_);
        if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
        if (reader_.joinable()) reader_.join();
        CloseHandle(out_read_);
        CloseHandle(process_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    DWORD pid() const { return pid_; }
    // Ends this child at once (a program that does not read its input).
    void terminate() {
        TerminateProcess(process_, 1);
        // TerminateProcess only starts the end of the process, so wait until it is gone. The
        // destructor still has to run afterwards to join the reader and close the handles.
        WaitForSingleObject(process_, 5000);
    }
    HANDLE handle() const { return process_; }

    bool write_line(const std::string& line) {
        if (!in_write_) return false;
        const std::string text = line + "\n";
        DWORD written = 0;
        return WriteFile(in_write_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }

    // The next line of output, waiting at most `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || ended_; })) return std::nullopt;
        // Reached with an empty queue only when the output has ended. Lines queued before the end
        // are still handed out first, and a caller cannot tell the end from a timeout.
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

private:
    ChildProcess(HANDLE process, DWORD pid, HANDLE out_read, HANDLE in_write)
        : process_(process), pid_(pid), out_read_(out_read), in_write_(in_write) {
        // Started in the body, not in the initializer list: mutex_, cv_ and lines_ are declared
        // after reader_ and must exist before read_output uses them.
        reader_ = std::thread([this] { read_output(); });
    }

    void read_output() {
        std::string pending;
        char buffer[512];
        DWORD n = 0;
        while (ReadFile(out_read_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            pending.append(buffer, n);
            std::size_t end;
            // One read may hold several lines or part of one: "ab\ncd" queues "ab" and keeps "cd"
            // for the next read. A last line without a newline is not queued.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pending.erase(0, end + 1);
                std::lock_guard lock(mutex_);
                lines_.push_back(std::move(line));
                cv_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a read_line between its check and its sleep cannot miss the
        // wake-up.
        ended_ = true;
        cv_.notify_all();
    }

    HANDLE process_;
    DWORD pid_;
    HANDLE out_read_;
    HANDLE in_write_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

// focus_probe_window started with `args`, after it reported its windows.
struct Probe {
    std::unique_ptr<ChildProcess> process;
    std::vector<HWND> windows;
    DWORD pid = 0;

    static std::optional<Probe> start(const std::wstring& args) {
        Probe probe;
        probe.process = ChildProcess::start(L"\"" + beside_this_program(L"focus_probe_window.exe") + L"\" " + args);
        if (!probe.process) return std::nullopt;
        for (;;) {
            auto line = probe.process->read_line(std::chrono::seconds(20));
            // The 20 seconds apply to each line, not to the whole start. Returning here destroys
            // `probe`, which ends the child.
            if (!line) return std::nullopt;
            // rfind with position 0 tests for a prefix. Window handles are read as hexadecimal and
            // the pid as decimal.
            if (line->rfind("hwnd ", 0) == 0)
                probe.windows.push_back(reinterpret_cast<HWND>(std::stoull(line->substr(5), nullptr, 16)));
            else if (line->rfind("pid ", 0) == 0)
                probe.pid = static_cast<DWORD>(std::stoul(line->substr(4)));
            else if (*line == "ready")
                break;
        }
        return probe;
    }

    HWND window() const { return windows.front(); }

    // Brings the first window to the foreground again.
    bool front() {
        // The very next line must be the answer, so no earlier output may be left unread. A
        // timeout gives nullopt, which is not equal to "ok".
        return process->write_line("front") && process->read_line(std::chrono::seconds(10)) == std::string("ok");
    }
};

}  // namespace dunmora::testing
