// Fakes of the platform side of the shell and an engine channel the tests read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/defaults.hpp"
#include "core/engine/handle.hpp"
#include "desktop/app.hpp"
#include "desktop/autostart.hpp"
#include "desktop/global_shortcuts.hpp"
#include "desktop/tray_icon.hpp"

namespace dunmora::testing {

// Replaces the platform side of the shell with objects in memory that record what they are asked,
// and gives tests the receiving end of an engine channel. A test sets a failure flag or a refusal,
// lets the shell call through the desktop interfaces, then reads the record. The tray icon and the
// app handle guard their records with a mutex; the shortcuts and autostart fakes do not, so they
// belong to one thread at a time. EngineProbe's messages are taken either by commands() or by the
// serve_config thread, so a test picks one.
class FakeTrayIcon final : public desktop::TrayIcon {
public:
    util::Status add(desktop::Menu menu, desktop::MenuClickHandler on_click) override {
        std::lock_guard lock(mutex_);
        ++adds;
        // A failed add is still counted, but leaves the menu and the click handler as they were.
        if (fail_add) return util::fail("no notification area");
        menu_ = std::move(menu);
        on_click_ = std::move(on_click);
        return {};
    }
    // Replaces the menu only; the click handler given to add stays in force.
    void set_menu(desktop::Menu menu) override {
        std::lock_guard lock(mutex_);
        ++menus_set;
        menu_ = std::move(menu);
    }
    desktop::Menu menu() const {
        std::lock_guard lock(mutex_);
        return menu_;
    }
    // menu() takes the lock and returns a copy, so this must not be called with the mutex held: it
    // is not recursive.
    std::vector<desktop::MenuRow> rows() const { return desktop::flatten(menu()); }
    void click(const std::string& id) {
        desktop::MenuClickHandler handler;
        {
            // The handler is copied under the lock and called after it is released, because a
            // click may lead to set_menu, which takes the same mutex.
            std::lock_guard lock(mutex_);
            handler = on_click_;
        }
        // ASSERT_TRUE returns from click only; the test that called it goes on, with the failure
        // recorded.
        ASSERT_TRUE(handler);
        handler(id);
    }
    // The row of the item with this id in the menu now shown.
    std::optional<desktop::MenuRow> row(const std::string& id) const {
        // The first match is returned as a copy, so a later menu change does not show in it; fetch
        // the row again after each change.
        for (auto& r : rows())
            if (r.id == id) return r;
        return std::nullopt;
    }

    int adds = 0;
    int menus_set = 0;
    bool fail_add = false;

private:
    mutable std::mutex mutex_;
    desktop::Menu menu_;
    desktop::MenuClickHandler on_click_;
};

class FakeAppHandle final : public desktop::AppHandle {
public:
    util::Status emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        // Event and payload become one line with a space between: event "saved" with payload "{}"
        // is kept as "saved {}".
        lines_.push_back(std::string(event) + " " + payload_json);
        return {};
    }
    std::shared_ptr<desktop::AppWindow> get_window(std::string_view) override { return nullptr; }
    void request_exit(int) override {}
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class FakeShortcuts final : public desktop::GlobalShortcuts {
public:
    util::Status register_shortcut(std::string_view accelerator, desktop::ShortcutHandler handler) override {
        // Matches the exact text, spaces included; a refused accelerator is not stored.
        if (auto refused = refuse.find(std::string(accelerator)); refused != refuse.end())
            return util::fail(refused->second);
        // Duplicates are kept in order of registration, and handler() finds the first of them.
        registered.emplace_back(std::string(accelerator), std::move(handler));
        return {};
    }
    util::Status unregister_all() override {
        ++unregister_calls;
        // Cleared before the failure is returned, so a failed call leaves nothing registered
        // either.
        registered.clear();
        if (fail_unregister) return util::fail("unregister refused");
        return {};
    }
    std::vector<std::string> accelerators() const {
        std::vector<std::string> out;
        for (auto& [a, h] : registered) out.push_back(a);
        return out;
    }
    // The reference points into `registered`: another registration or unregister_all can
    // invalidate it, so call it at once or copy it.
    desktop::ShortcutHandler& handler(std::string_view accelerator) {
        for (auto& [a, h] : registered)
            if (a == accelerator) return h;
        ADD_FAILURE() << "not registered: " << accelerator;
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and a handler that does nothing lets the caller carry on.
        static desktop::ShortcutHandler none = [](desktop::ShortcutState) {};
        return none;
    }

    std::vector<std::pair<std::string, desktop::ShortcutHandler>> registered;
    std::map<std::string, std::string> refuse;  // accelerator -> error text
    int unregister_calls = 0;
    bool fail_unregister = false;
};

class FakeAutostart final : public desktop::Autostart {
public:
    util::Status enable() override {
        // The call is recorded before the failure check, so failed attempts are listed too, while
        // `on` keeps its old value.
        calls.push_back("enable");
        if (fail) return util::fail("access denied");
        on = true;
        return {};
    }
    util::Status disable() override {
        calls.push_back("disable");
        if (fail) return util::fail("access denied");
        on = false;
        return {};
    }
    util::Expected<bool> is_enabled() override { return on; }
    std::vector<std::string> calls;
    bool on = false;
    bool fail = false;
};

// An engine channel whose messages the test takes, with the published snapshot.
struct EngineProbe {
    EngineProbe() {
        auto [s, r] = util::make_channel<core::engine::EngineMessage>();
        // Held in an optional so a test can reset it and leave the handle without a receiver.
        receiver.emplace(std::move(r));
        handle.emplace(std::move(s), snapshot, std::chrono::milliseconds(2000));
    }
    // The commands queued so far, in order.
    std::vector<core::engine::EngineCommand> commands() {
        std::vector<core::engine::EngineCommand> out;
        // Empties the queue and drops messages that are not commands; a second call returns only
        // what came since. The receiver must not have been reset.
        while (auto m = receiver->try_recv())
            if (auto* c = std::get_if<core::engine::message::Command>(&*m)) out.push_back(c->command);
        return out;
    }
    // Answers GetConfig with `config` on a thread of its own until stopped.
    void serve_config(config::AppConfig config) {
        // Written before the thread starts, so no lock is needed. Call this once per probe:
        // assigning to a thread that is still joinable ends the program.
        served_config = std::move(config);
        server = std::thread([this] {
            while (!stop) {
                // The short wait lets the loop look at `stop` again about every 5 ms when no
                // message comes.
                auto m = receiver->recv_for(std::chrono::milliseconds(5));
                if (!m) continue;
                if (auto* c = std::get_if<core::engine::message::Command>(&*m)) {
                    std::lock_guard lock(mutex);
                    served_commands.push_back(c->command);
                } else if (auto* get = std::get_if<core::engine::message::GetConfig>(&*m)) {
                    // Counted before the reply goes out, so a caller that has its answer also
                    // finds its request counted.
                    ++config_requests;
                    std::lock_guard lock(mutex);
                    get->reply.send(served_config);
                }
            }
        });
    }
    ~EngineProbe() {
        stop = true;
        // The thread uses members declared after `server`, which are destroyed before it, so it
        // has to be joined here. Without serve_config there is nothing to join.
        if (server.joinable()) server.join();
    }

    std::shared_ptr<core::engine::SharedSnapshot> snapshot = std::make_shared<core::engine::SharedSnapshot>();
    std::optional<core::engine::EngineReceiver> receiver;
    std::optional<core::engine::EngineHandle> handle;
    std::thread server;
    std::atomic<bool> stop{false};
    std::atomic<int> config_requests{0};
    std::mutex mutex;
    config::AppConfig served_config;
    std::vector<core::engine::EngineCommand> served_commands;
};

// Fields other than these three keep the default profile's values.
inline config::Profile named_profile(std::string id, std::string name, std::uint8_t intensity = 40) {
    auto p = config::default_profile();
    p.id = std::move(id);
    p.name = std::move(name);
    p.intensity = intensity;
    return p;
}

inline platform::DisplayInfo display_info(std::string id) {
    platform::DisplayInfo d;
    d.id = std::move(id);
    return d;
}

inline config::DisplayConfig display_config(std::string id, bool enabled) {
    config::DisplayConfig c;
    c.display_id = std::move(id);
    c.enabled = enabled;
    return c;
}

}  // namespace dunmora::testing
