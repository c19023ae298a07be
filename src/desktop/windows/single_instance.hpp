// One running program per user and logon session. The first start holds a named mutex and
// serves a named pipe; a later start finds the mutex taken, hands its arguments and working
// folder to the first one through the pipe, and ends.
//
// Both names carry the session id and the user's SID. The pipe is made with
// FILE_FLAG_FIRST_PIPE_INSTANCE (nobody can have made it before us), rejects remote clients,
// and its DACL grants the current user alone; a message is one length-prefixed JSON frame of
// bounded size, read within a deadline. A later start only talks to a pipe whose server
// process runs as the same user in the same session.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/instance_message.hpp"
#include "log/owned_thread.hpp"
#include "util/call_gate.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop::windows {

struct InstanceIdentity {
    DWORD session_id = 0;
    std::string user_sid;  // "S-1-5-..."
};

// The session id and the user SID of the running process.
util::Expected<InstanceIdentity> current_instance_identity();

// How long a reader waits for a connected client's whole frame.
inline constexpr std::chrono::milliseconds kInstanceReadDeadline{2000};
// How long a later start tries to reach the first one.
inline constexpr std::chrono::milliseconds kInstanceForwardDeadline{1500};

class SingleInstance {
public:
    // Takes (or finds taken) the instance mutex of this user and session. A mutex of that
    // name this user may not open belongs to another account: this start is then the first
    // one all the same (and says so in the log).
    static util::Expected<std::unique_ptr<SingleInstance>> claim();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Whether this process is the first start.
    bool is_first() const { return first_; }
    const app::InstanceNames& names() const { return names_; }

    // First start: makes the pipe (once; a client may open it from then on) without serving it.
    util::Status listen();

    // How a message body is read; app::decode_instance_body unless a test gives another.
    using BodyDecoder = std::function<util::Expected<app::InstanceMessage>(std::string_view body)>;

    // First start: makes the pipe unless listen() did and starts the thread that serves it;
    // each message that arrives whole is handed to `on_message` on that thread. A client
    // that fails in any way (or sends what `decode` refuses or throws on) is let go and the
    // next one awaited: whatever happens, the pipe is disconnected from it. The thread closes
    // the pipe and ends when this object goes (stop_serving), before the mutex is let go.
    util::Status serve(std::function<void(app::InstanceMessage)> on_message, BodyDecoder decode = app::decode_instance_body);

    // The end of the serving: `on_message` is not called from now on (a call under way is
    // waited for) and the thread is joined, all within `limit`. A thread held beyond it (in
    // `on_message`, say) is let go with the pipe and what it uses, which are its own; it
    // closes the pipe once it ends. True once it has ended (or none was started).
    bool stop_serving(std::chrono::milliseconds limit = log::kThreadEndLimit);

    // Later start: sends the message to the first one, trying until `deadline` has passed.
    util::Status forward(const app::InstanceMessage& message,
                         std::chrono::milliseconds deadline = kInstanceForwardDeadline);

private:
    SingleInstance() = default;

    InstanceIdentity identity_;
    app::InstanceNames names_;
    HANDLE mutex_ = nullptr;
    HANDLE pipe_ = nullptr;  // made by listen(), until serve() hands it to its thread
    HANDLE stop_ = nullptr;  // set when the serving thread is to close the pipe and end
    std::shared_ptr<util::CallGate> delivery_;  // the thread's calls of `on_message`
    log::OwnedThread server_;
    bool first_ = false;
};

// This process's argument list (the program path first) and working folder, as UTF-8.
app::InstanceMessage current_start_message();

}  // namespace dunmora::desktop::windows
