#include "desktop/windows/single_instance.hpp"

#include <sddl.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/windows/error_text.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"

namespace dunmora::desktop::windows {

namespace {

constexpr const char* kLogTarget = "dunmora_lib::single_instance";

std::string last_error(const char* what) { return fmt::format("{}: {}", what, error_text(GetLastError())); }

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (h_) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

// The SID text of the user a process token belongs to.
util::Expected<std::string> token_user_sid(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return util::fail(last_error("GetTokenInformation"));
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return util::fail(last_error("GetTokenInformation"));
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) return util::fail(last_error("ConvertSidToStringSidW"));
    std::string out = utf16_to_utf8(text);
    LocalFree(text);
    return out;
}

util::Expected<InstanceIdentity> process_identity(DWORD pid) {
    InstanceIdentity id;
    if (!ProcessIdToSessionId(pid, &id.session_id)) return util::fail(last_error("ProcessIdToSessionId"));
    Handle process(pid == GetCurrentProcessId() ? nullptr : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE target = pid == GetCurrentProcessId() ? GetCurrentProcess() : process.get();
    if (!target) return util::fail(last_error("OpenProcess"));
    HANDLE token_raw = nullptr;
    if (!OpenProcessToken(target, TOKEN_QUERY, &token_raw)) return util::fail(last_error("OpenProcessToken"));
    Handle token(token_raw);
    auto sid = token_user_sid(token.get());
    if (!sid) return sid.take_error();
    id.user_sid = std::move(*sid);
    return id;
}

// Security attributes with the user-only descriptor; owns the descriptor.
class UserOnlySecurity {
public:
    static util::Expected<std::unique_ptr<UserOnlySecurity>> make(const std::string& sid) {
        auto self = std::unique_ptr<UserOnlySecurity>(new UserOnlySecurity);
        const std::wstring sddl = utf8_to_utf16(app::user_only_sddl(sid));
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &self->descriptor_,
                                                                  nullptr))
            return util::fail(last_error("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
        self->attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
        self->attributes_.lpSecurityDescriptor = self->descriptor_;
        self->attributes_.bInheritHandle = FALSE;
        return self;
    }
    ~UserOnlySecurity() {
        if (descriptor_) LocalFree(descriptor_);
    }
    SECURITY_ATTRIBUTES* get() { return &attributes_; }

private:
    UserOnlySecurity() = default;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Waits for an overlapped operation's event: false when `stop` was set first, when time ran
// out or when the wait failed.
bool wait_io(HANDLE event, HANDLE stop, DWORD wait_ms) {
    const HANDLE handles[] = {event, stop};
    return WaitForMultipleObjects(2, handles, FALSE, wait_ms) == WAIT_OBJECT_0;
}

// Reads exactly `size` bytes of an overlapped pipe before `deadline` (or until `stop` is set).
bool read_exact(HANDLE pipe, HANDLE event, HANDLE stop, char* out, DWORD size,
                std::chrono::steady_clock::time_point deadline) {
    DWORD done = 0;
    while (done < size) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        DWORD got = 0;
        if (!ReadFile(pipe, out + done, size - done, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const DWORD wait_ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
            if (!wait_io(event, stop, wait_ms)) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &ov, &got, TRUE);
                return false;
            }
            if (!GetOverlappedResult(pipe, &ov, &got, FALSE)) return false;
        }
        if (got == 0) return false;
        done += got;
    }
    return true;
}

// Waits for the next client; false (with the error in GetLastError) when the connection failed
// or `stop` was set.
bool connect_client(HANDLE pipe, HANDLE event, HANDLE stop) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    if (ConnectNamedPipe(pipe, &ov)) return true;
    const DWORD e = GetLastError();
    if (e == ERROR_PIPE_CONNECTED) return true;
    if (e != ERROR_IO_PENDING) return false;
    if (!wait_io(event, stop, INFINITE)) {
        const DWORD wait_error = GetLastError();
        CancelIo(pipe);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &ov, &ignored, TRUE);
        SetLastError(wait_error);
        return false;
    }
    DWORD ignored = 0;
    return GetOverlappedResult(pipe, &ov, &ignored, FALSE) != FALSE;
}

// The message of the connected client: its frame, read whole before the deadline and
// decoded; nothing when it sends anything else, in any way.
std::optional<app::InstanceMessage> read_client_message(HANDLE pipe, HANDLE event, HANDLE stop, DWORD session_id,
                                                        const SingleInstance::BodyDecoder& decode) {
    ULONG client_pid = 0;
    DWORD client_session = 0;
    const bool same_session = GetNamedPipeClientProcessId(pipe, &client_pid) &&
                              ProcessIdToSessionId(client_pid, &client_session) && client_session == session_id;
    const auto deadline = std::chrono::steady_clock::now() + kInstanceReadDeadline;
    char header[app::kInstanceHeaderBytes];
    if (!same_session || !read_exact(pipe, event, stop, header, sizeof header, deadline)) return std::nullopt;
    auto size = app::decode_instance_header(std::string_view(header, sizeof header));
    if (!size) {
        log::warn(kLogTarget, "second start message refused: " + size.error());
        return std::nullopt;
    }
    std::string body(*size, '\0');
    if (!read_exact(pipe, event, stop, body.data(), static_cast<DWORD>(body.size()), deadline)) return std::nullopt;
    util::Expected<app::InstanceMessage> decoded = util::fail("");
    try {
        decoded = decode(body);
    } catch (...) {
        // A decoder that throws refuses the message as any other that cannot be read.
        const auto info = log::describe_exception(std::current_exception());
        decoded = util::fail("it cannot be read: " + info.message.value_or("unknown failure"));
    }
    if (!decoded) {
        log::warn(kLogTarget, "second start message refused: " + decoded.error());
        return std::nullopt;
    }
    return std::move(*decoded);
}

// Lets the connected client go when it leaves its scope, so that the next one can connect.
class ClientConnection {
public:
    explicit ClientConnection(HANDLE pipe) : pipe_(pipe) {}
    ~ClientConnection() { DisconnectNamedPipe(pipe_); }
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

private:
    HANDLE pipe_;
};

// Serves the pipe until `stop` is set, then closes it (and the other handles, which are the
// thread's own). One client at a time: whatever it sends, and whatever fails while it is
// served, it is disconnected and the next one awaited.
void serve_pipe(HANDLE pipe, HANDLE event, HANDLE stop, DWORD session_id,
                const std::function<void(app::InstanceMessage)>& on_message, const SingleInstance::BodyDecoder& decode) {
    // Failures in a row: the first is logged; from the second on each waits a little, so
    // that a fault that repeats itself cannot make the thread spin.
    unsigned failures = 0;
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
        // A fault of this program while one client is served is logged as such; it ends the
        // serving of that client alone.
        log::run_guarded("dunmora-instance-pipe", [&] {
            const bool connected = connect_client(pipe, event, stop);
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
            if (!connected) {
                // A client that came and went before it was taken (ERROR_NO_DATA), or any
                // other failure: the instance is reset, then the next client is awaited.
                const std::string why = last_error("ConnectNamedPipe");
                DisconnectNamedPipe(pipe);
                if (++failures == 1) log::warn(kLogTarget, why);
                else Sleep(std::min(failures, 10u) * 10);
                return;
            }
            failures = 0;
            std::optional<app::InstanceMessage> message;
            {
                ClientConnection client(pipe);
                message = read_client_message(pipe, event, stop, session_id, decode);
            }
            if (message) on_message(std::move(*message));
        });
    }
    CloseHandle(event);
    CloseHandle(pipe);
    CloseHandle(stop);
}

}  // namespace

util::Expected<InstanceIdentity> current_instance_identity() { return process_identity(GetCurrentProcessId()); }

util::Expected<std::unique_ptr<SingleInstance>> SingleInstance::claim() {
    auto identity = current_instance_identity();
    if (!identity) return identity.take_error();
    auto self = std::unique_ptr<SingleInstance>(new SingleInstance);
    self->identity_ = *identity;
    self->names_ = app::instance_names(identity->session_id, identity->user_sid);
    auto security = UserOnlySecurity::make(identity->user_sid);
    if (!security) return security.take_error();
    const std::wstring name = utf8_to_utf16(self->names_.mutex);
    self->mutex_ = CreateMutexW((*security)->get(), FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (!self->mutex_) {
        if (error != ERROR_ACCESS_DENIED) return util::fail(last_error("CreateMutexW"));
        // Held by an object we may not open: not one of this user's starts (their mutex
        // grants this user full access), so another account took the name. This start goes
        // on as the first one rather than hand its words to a stranger.
        log::warn(kLogTarget, fmt::format("the instance mutex {} is held by someone else ({}); starting anyway",
                                          self->names_.mutex, error_text(error)));
        self->first_ = true;
    } else {
        self->first_ = error != ERROR_ALREADY_EXISTS;
    }
    return self;
}

SingleInstance::~SingleInstance() {
    // The pipe goes before the mutex: a start that finds the mutex free (a restarted program)
    // makes the pipe anew, which fails while this one still exists.
    // (A thread let go by an earlier stop is not waited for a second time.)
    if (server_.joinable()) (void)stop_serving();
    if (stop_) CloseHandle(stop_);
    if (pipe_) CloseHandle(pipe_);
    if (mutex_) CloseHandle(mutex_);
}

bool SingleInstance::stop_serving(std::chrono::milliseconds limit) {
    if (!server_.joinable() && !server_.let_go()) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    SetEvent(stop_);
    if (delivery_) (void)delivery_->close_within(limit);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return server_.join_within(std::max(left, std::chrono::milliseconds(0)));
}

util::Status SingleInstance::listen() {
    if (pipe_) return {};
    auto security = UserOnlySecurity::make(identity_.user_sid);
    if (!security) return security.take_error();
    const std::wstring name = utf8_to_utf16(names_.pipe);
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   static_cast<DWORD>(app::kInstanceHeaderBytes + app::kInstanceMessageMaxBytes), 0,
                                   (*security)->get());
    if (pipe == INVALID_HANDLE_VALUE) return util::fail(last_error("CreateNamedPipeW"));
    pipe_ = pipe;
    return {};
}

util::Status SingleInstance::serve(std::function<void(app::InstanceMessage)> on_message, BodyDecoder decode) {
    if (auto listening = listen(); !listening) return listening;
    if (server_.joinable()) return {};
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return util::fail(last_error("CreateEventW"));
    if (!stop_) stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_) {
        const auto error = last_error("CreateEventW");
        CloseHandle(event);
        return util::fail(error);
    }
    // The thread's own handle of the stop event: it may outlive this object (let go).
    HANDLE stop = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), stop_, GetCurrentProcess(), &stop, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        const auto error = last_error("DuplicateHandle");
        CloseHandle(event);
        return util::fail(error);
    }
    HANDLE pipe = pipe_;
    const DWORD session = identity_.session_id;
    delivery_ = std::make_shared<util::CallGate>();
    auto deliver = [delivery = delivery_, on_message = std::move(on_message)](app::InstanceMessage message) {
        delivery->pass([&] { on_message(std::move(message)); });
    };
    try {
        server_ = log::OwnedThread("dunmora-instance-pipe", [pipe, event, stop, session, deliver = std::move(deliver),
                                                             decode = std::move(decode)] {
            serve_pipe(pipe, event, stop, session, deliver, decode);
        });
    } catch (const std::system_error&) {
        CloseHandle(event);
        CloseHandle(stop);
        return util::fail("failed to spawn thread");
    }
    pipe_ = nullptr;  // the serving thread owns it from here and closes it when it stops
    return {};
}

util::Status SingleInstance::forward(const app::InstanceMessage& message, std::chrono::milliseconds deadline_after) {
    auto frame = app::encode_instance_message(message);
    if (!frame) return frame.take_error();
    const std::wstring name = utf8_to_utf16(names_.pipe);
    const auto deadline = std::chrono::steady_clock::now() + deadline_after;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (;;) {
        raw = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (raw != INVALID_HANDLE_VALUE) break;
        const DWORD e = GetLastError();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return util::fail(fmt::format("the running instance does not answer: {}", error_text(e)));
        // Busy: another start is being served. Not there yet: the first start is still starting.
        if (e == ERROR_PIPE_BUSY) WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<long long>(left, 100)));
        else Sleep(20);
    }
    Handle pipe(raw);
    ULONG server_pid = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server_pid)) return util::fail(last_error("GetNamedPipeServerProcessId"));
    auto server = process_identity(server_pid);
    if (!server) return util::fail("the pipe's server cannot be checked: " + server.error());
    if (server->user_sid != identity_.user_sid || server->session_id != identity_.session_id)
        return util::fail("the pipe's server belongs to another user or session");
    DWORD written = 0;
    if (!WriteFile(pipe.get(), frame->data(), static_cast<DWORD>(frame->size()), &written, nullptr) ||
        written != frame->size())
        return util::fail(last_error("WriteFile"));
    FlushFileBuffers(pipe.get());
    return {};
}

app::InstanceMessage current_start_message() {
    app::InstanceMessage m;
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 0; i < argc; ++i) m.args.push_back(utf16_to_utf8(argv[i]));
        LocalFree(argv);
    }
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n > 0) {
        std::wstring dir(n, L'\0');
        const DWORD got = GetCurrentDirectoryW(n, dir.data());
        dir.resize(got);
        m.cwd = utf16_to_utf8(dir.c_str(), static_cast<int>(dir.size()));
    }
    return m;
}

}  // namespace dunmora::desktop::windows
