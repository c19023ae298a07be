/*
 * Watches the keyboard through a low-level hook and sends the engine a Reveal command when the
 * reading of the configured modifier changes. start_reveal_hook publishes the context and then
 * starts a thread, which installs the hook and pumps messages; the system calls reveal_hook_proc
 * on that same thread. stop_reveal_hook ends the threads, while the context stays.
 */
#include "platform/windows/reveal_hook.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/windows/error_text.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "platform/reveal.hpp"
#include "platform/windows/message_thread.hpp"
#include "util/started_list.hpp"

namespace dunmora::platform::windows {
namespace {

constexpr std::string_view kRevealTarget = "dunmora_lib::platform::windows::reveal";

// Reached through a global, because a hook procedure gets no user pointer.
struct RevealHookContext {
    core::engine::EngineSender sender;
    std::shared_ptr<core::engine::SharedRevealModifier> modifier;
};

// Set a single time and kept for the life of the process.
std::atomic<RevealHookContext*> g_reveal_context{nullptr};
RevealState g_state;

class AsyncKeys final : public KeyStateReader {
public:
    // The top bit means down and the low bit is masked off: 0x8001 gives true, 0x0001 false. A key
    // other than Shift or Alt is read as Control.
    bool is_down(ModifierKey key) const override {
        int vk = VK_CONTROL;
        if (key == ModifierKey::Shift) vk = VK_SHIFT;
        if (key == ModifierKey::Alt) vk = VK_MENU;
        return (static_cast<unsigned short>(GetAsyncKeyState(vk)) & 0x8000u) != 0;
    }
};

LRESULT CALLBACK reveal_hook_proc(int code, WPARAM wparam, LPARAM lparam) noexcept {
    if (code == HC_ACTION) {
        if (RevealHookContext* context = g_reveal_context.load()) {
            bool held = false;
            try {
                // Read anew at each event, so a changed setting needs no new hook.
                const std::string modifier = context->modifier->read();
                held = modifier_held(modifier, AsyncKeys{});
            } catch (...) {
                held = false;  // an unreadable setting counts as not held
            }
            if (auto changed = g_state.update(held)) {
                try {
                    (void)context->sender.send(core::engine::EngineMessage{
                        core::engine::message::Command{core::engine::cmd::Reveal{*changed}}});
                } catch (...) {
                    // Out of memory: this change is not reported.
                }
            }
        }
    }
    // Reached on every path, so no keystroke is swallowed here.
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

void reveal_hook_thread() {
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, reveal_hook_proc, nullptr, 0);
    // Some systems want a module handle even for this hook; only that error earns a second try.
    if (!hook && GetLastError() == ERROR_HOOK_NEEDS_HMOD)
        hook = SetWindowsHookExW(WH_KEYBOARD_LL, reveal_hook_proc, GetModuleHandleW(nullptr), 0);
    if (!hook) {
        log::warn(kRevealTarget, fmt::format("reveal modifier hook unavailable: {}",
                                       desktop::windows::error_text(GetLastError())));
        return;
    }
    log::info(kRevealTarget, "reveal modifier hook started (WH_KEYBOARD_LL)");
    MSG msg;
    // The body is empty because the thread has no windows to dispatch to; waiting in GetMessageW
    // is what lets the hook be called. Both WM_QUIT (0) and an error (-1) end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
}

// The hook threads started, until stop_reveal_hook. Never destroyed: an end of the process
// without the orderly end must not wait for them in a static destructor.
util::StartedList<MessageLoopThread>& reveal_threads() {
    static auto* threads = new util::StartedList<MessageLoopThread>;
    return *threads;
}

}  // namespace

// Success means that the thread was started; a hook that cannot be installed is only logged there.
// If a context is already set, it stays and the new one is deleted.
util::Status start_reveal_hook(core::engine::EngineSender sender,
                               std::shared_ptr<core::engine::SharedRevealModifier> modifier) {
    auto* fresh = new RevealHookContext{std::move(sender), std::move(modifier)};
    RevealHookContext* expected = nullptr;
    if (!g_reveal_context.compare_exchange_strong(expected, fresh)) delete fresh;
    try {
        reveal_threads().add(std::make_unique<MessageLoopThread>("dunmora-reveal-hook", reveal_hook_thread));
    } catch (const std::system_error&) {
        return util::fail("spawn reveal hook thread");
    }
    return {};
}

bool stop_reveal_hook() {
    bool ended = true;
    // stop() stands before `&& ended`, so one thread's failure does not skip stopping the rest.
    for (auto& t : reveal_threads().take()) ended = t->stop() && ended;
    return ended;
}

}  // namespace dunmora::platform::windows
