// A thread of ours that runs a message loop (a hook's): guarded, with its message queue made
// before its body runs, so that stop() can always post it WM_QUIT; stop() then joins it within
// a bound.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "log/owned_thread.hpp"

namespace dunmora::platform::windows {

class MessageLoopThread {
public:
    // Starts `body` on a new thread named `name`; throws std::system_error as std::thread does.
    template <class F>
    MessageLoopThread(std::string name, F body)
        : id_(std::make_shared<std::atomic<DWORD>>(0)),
          thread_(std::move(name), [id = id_, body = std::move(body)]() mutable {
              MSG msg;
              PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists now
              id->store(GetCurrentThreadId());
              body();
          }) {}
    ~MessageLoopThread() { stop(); }
    MessageLoopThread(const MessageLoopThread&) = delete;
    MessageLoopThread& operator=(const MessageLoopThread&) = delete;

    // Posts WM_QUIT to the thread's loop and joins it, all within `limit`; true once it has
    // ended. Idempotent.
    bool stop(std::chrono::milliseconds limit = log::kThreadEndLimit) {
        if (!thread_.joinable()) return thread_.ended();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Until the thread has its queue, there is nothing to post to (a moment at its start).
        while (!thread_.ended() && id_->load() == 0 && std::chrono::steady_clock::now() < deadline) Sleep(1);
        if (const DWORD id = id_->load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return thread_.join_within(left.count() > 0 ? left : std::chrono::milliseconds(0));
    }
    bool ended() const { return thread_.ended(); }

private:
    std::shared_ptr<std::atomic<DWORD>> id_;
    log::OwnedThread thread_;
};

}  // namespace dunmora::platform::windows
