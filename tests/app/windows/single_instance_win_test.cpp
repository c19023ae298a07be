// The single-instance mutex and pipe on Wine: a client that fails or sends what cannot be
// read does not stop the pipe's server, an ended first start leaves the pipe to the next one,
// and a mutex of the same name that this user may not open does not stop the start.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "desktop/windows/error_text.hpp"
#include "desktop/windows/single_instance.hpp"
#include "log/panic.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/held_handler.hpp"
#include "support/hostile_json.hpp"
#include "support/log_capture.hpp"

namespace dunmora::desktop::windows {
namespace {

using namespace std::chrono_literals;

// The messages the server handed over, waited for with a deadline.
class Received {
public:
    std::function<void(app::InstanceMessage)> sink() {
        return [this](app::InstanceMessage message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
            changed_.notify_all();
        };
    }
    std::vector<app::InstanceMessage> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<app::InstanceMessage> messages_;
};

bool logged(const testing::LogCapture& log, const std::string& part) {
    for (const auto& line : log.lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A client that opens the pipe and goes before the server has taken it makes the server's
// next ConnectNamedPipe fail (ERROR_NO_DATA): the server lets it go and serves the next one.
TEST(SingleInstanceWin, AClientThatLeftBeforeItWasTakenDoesNotStopThePipe) {
    testing::LogCapture log;
    auto claimed = SingleInstance::claim();
    ASSERT_TRUE(claimed) << claimed.error();
    auto& instance = **claimed;
    ASSERT_TRUE(instance.is_first());
    ASSERT_TRUE(instance.listen());
    const std::wstring pipe = utf8_to_utf16(instance.names().pipe);
    HANDLE early = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(early, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(early);

    Received received;
    ASSERT_TRUE(instance.serve(received.sink()));
    const app::InstanceMessage first{{"dunmora.exe", "dim", "30"}, "C:\\users"};
    const auto sent = instance.forward(first, 10s);
    ASSERT_TRUE(sent) << sent.error();
    auto got = received.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], first);
    EXPECT_TRUE(logged(log, "ConnectNamedPipe"));

    // A client that connects and sends nothing is let go as well; the next one is served.
    // (The server may still be between two clients: busy until it waits for the next one.)
    HANDLE silent = INVALID_HANDLE_VALUE;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (silent == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < deadline) {
        silent = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (silent == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe.c_str(), 1000);
    }
    ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(silent);
    const app::InstanceMessage second{{"dunmora.exe", "off"}, "C:\\"};
    ASSERT_TRUE(instance.forward(second, 10s));
    got = received.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], second);
}

// Opens the pipe as a later start does, waiting while the server is busy with the client
// before; INVALID_HANDLE_VALUE when it cannot within 10 seconds.
HANDLE open_pipe(const std::wstring& pipe) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (h == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < deadline) {
        h = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe.c_str(), 1000);
    }
    return h;
}

// The frame of a body as a later start would send it.
std::string frame_of(const std::string& body) {
    std::string frame;
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return frame + body;
}

// The fault log of this test program, in a folder of its own.
std::filesystem::path install_test_panic_log() {
    const auto logs = std::filesystem::temp_directory_path() /
                      ("dunmora-single-instance-test-" + std::to_string(GetCurrentProcessId())) / "logs";
    log::install_panic_hook(logs);
    return logs;
}

// A later start's words after a refused message: they reach the server, as the `served`-th
// message it handed over.
void expect_next_start_served(SingleInstance& instance, Received& received, std::size_t& served) {
    const app::InstanceMessage next{{"dunmora.exe", "dim", std::to_string(served)}, "C:\\"};
    const auto sent = instance.forward(next, 10s);
    ASSERT_TRUE(sent) << sent.error();
    const auto got = received.wait_for(++served);
    ASSERT_EQ(got.size(), served);
    EXPECT_EQ(got.back(), next);
}

// What cannot be read: bodies holding a hostile JSON value where a text, a list item or an
// unknown key goes, and bytes that are no JSON at all; each is written to the pipe as a client
// would, and the next start after it is served. No fault is logged for any of them.
TEST(SingleInstanceWin, WhatCannotBeReadIsRefusedAndTheNextStartIsServed) {
    const auto logs = install_test_panic_log();
    ASSERT_EQ(log::panic_log_folder(), logs);
    std::vector<std::pair<std::string, std::string>> bodies;
    for (const auto& value : testing::hostile_values()) {
        bodies.emplace_back(value.name + " as an argument", R"({"args":["dunmora.exe",)" + value.text + R"(],"cwd":"C:\\"})");
        bodies.emplace_back(value.name + " as the folder", R"({"args":["dunmora.exe"],"cwd":)" + value.text + "}");
        bodies.emplace_back(value.name + " under another key",
                            R"({"args":["dunmora.exe"],"cwd":"C:\\","more":)" + value.text + "}");
    }
    bodies.emplace_back("bytes that are no JSON", std::string("\x00\xff{[\"", 5));

    testing::LogCapture log;
    Received received;
    auto claimed = SingleInstance::claim();
    ASSERT_TRUE(claimed) << claimed.error();
    auto& instance = **claimed;
    ASSERT_TRUE(instance.is_first());
    ASSERT_TRUE(instance.serve(received.sink()));
    const std::wstring pipe = utf8_to_utf16(instance.names().pipe);
    std::size_t served = 0;
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        HANDLE client = open_pipe(pipe);
        ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
        const std::string frame = frame_of(body);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(client, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr)) << GetLastError();
        FlushFileBuffers(client);
        CloseHandle(client);
        expect_next_start_served(instance, received, served);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_TRUE(logged(log, "second start message refused: "));
    EXPECT_EQ(testing::read_text(logs / "panic.log"), "");
}

// A decoder that throws, whatever it throws, refuses that message as one that cannot be read:
// the client is let go, the next start is served, and no fault is logged.
TEST(SingleInstanceWin, ADecoderThatThrowsRefusesTheMessageAndTheNextStartIsServed) {
    const auto logs = install_test_panic_log();
    ASSERT_EQ(log::panic_log_folder(), logs);
    const struct {
        const char* name;
        void (*raise)();
    } throws[] = {
        {"a standard exception", [] { throw std::out_of_range("number overflow"); }},
        {"something else", [] { throw 42; }},
    };
    Received received;
    std::mutex mutex;
    std::size_t next_throw = 0;  // the decoder throws for the messages of the "throw" word
    auto claimed = SingleInstance::claim();
    ASSERT_TRUE(claimed) << claimed.error();
    auto& instance = **claimed;
    ASSERT_TRUE(instance.is_first());
    ASSERT_TRUE(instance.serve(received.sink(), [&](std::string_view body) {
        if (body.find("\"throw\"") != std::string_view::npos) {
            std::lock_guard lock(mutex);
            throws[next_throw++ % std::size(throws)].raise();
        }
        return app::decode_instance_body(body);
    }));
    testing::LogCapture log;
    std::size_t served = 0;
    for (const auto& t : throws) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(instance.forward({{"dunmora.exe", "throw"}, "C:\\"}, 10s));
        expect_next_start_served(instance, received, served);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_TRUE(logged(log, "second start message refused: it cannot be read: number overflow"));
    EXPECT_EQ(testing::read_text(logs / "panic.log"), "");
}

// A program that ends (a restart) lets go of its pipe before its mutex: the next start finds
// the mutex free, makes the pipe anew and is the one later starts reach.
TEST(SingleInstanceWin, TheNextFirstStartServesThePipeOnceTheLastOneHasGone) {
    Received old_received;
    {
        auto claimed = SingleInstance::claim();
        ASSERT_TRUE(claimed) << claimed.error();
        ASSERT_TRUE((*claimed)->is_first());
        ASSERT_TRUE((*claimed)->serve(old_received.sink()));
    }
    auto claimed = SingleInstance::claim();
    ASSERT_TRUE(claimed) << claimed.error();
    auto& instance = **claimed;
    ASSERT_TRUE(instance.is_first());
    Received received;
    const auto served = instance.serve(received.sink());
    ASSERT_TRUE(served) << served.error();
    const app::InstanceMessage later{{"dunmora.exe", "dim", "70"}, "C:\\"};
    const auto sent = instance.forward(later, 10s);
    ASSERT_TRUE(sent) << sent.error();
    auto got = received.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], later);
    EXPECT_TRUE(old_received.wait_for(1, 0ms).empty());
}

// A message handler that does not return does not hold the program's end: the serving stops
// within its bound and its thread is let go, with the pipe and handles that are its own. Once
// the handler returns, the thread ends and closes the pipe, also after the instance is gone,
// and the next first start serves the pipe anew.
TEST(SingleInstanceWin, AHandlerThatDoesNotReturnDoesNotHoldTheEnd) {
    auto held = std::make_shared<testing::HeldHandler>();
    auto claimed = SingleInstance::claim();
    ASSERT_TRUE(claimed) << claimed.error();
    std::unique_ptr<SingleInstance> instance = std::move(*claimed);
    ASSERT_TRUE(instance->is_first());
    ASSERT_TRUE(instance->serve([held](app::InstanceMessage) { held->hold(); }));
    ASSERT_TRUE(instance->forward({{"dunmora.exe", "on"}, "C:\\"}, 10s));
    ASSERT_TRUE(held->wait_calls(1));

    constexpr auto kBound = 300ms;
    const auto stop = testing::stop_while_held([&](std::chrono::milliseconds bound) { return instance->stop_serving(bound); },
                                               kBound, *held);
    ASSERT_TRUE(stop.in_time) << "the end waited for a handler that does not return";
    EXPECT_FALSE(stop.ended) << "a thread held in its handler was reported ended";
    EXPECT_GE(stop.took, kBound - 10ms) << "the end did not wait for the thread";

    // The instance goes while its thread is still held; then the handler returns.
    instance.reset();
    held->release();
    auto next = SingleInstance::claim();
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE((*next)->is_first());
    Received received;
    util::Status served = util::fail("not served");
    // The let-go thread closes the old pipe once its handler has returned.
    ASSERT_TRUE(testing::eventually([&] { return bool(served = (*next)->serve(received.sink())); })) << served.error();
    const app::InstanceMessage later{{"dunmora.exe", "dim", "40"}, "C:\\"};
    ASSERT_TRUE((*next)->forward(later, 10s));
    const auto got = received.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], later);
}

// Another account holding the mutex name: its object grants this user nothing. The start
// goes on as the first one and logs why.
TEST(SingleInstanceWin, AMutexThisUserMayNotOpenMeansStartAnyway) {
    auto identity = current_instance_identity();
    ASSERT_TRUE(identity) << identity.error();
    const auto names = app::instance_names(identity->session_id, identity->user_sid);
    // A protected DACL without entries: nobody is granted anything.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &descriptor, nullptr))
        << GetLastError();
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE squatter = CreateMutexW(&attributes, FALSE, utf8_to_utf16(names.mutex).c_str());
    const DWORD created = GetLastError();
    LocalFree(descriptor);
    ASSERT_NE(squatter, nullptr) << created;
    ASSERT_NE(created, ERROR_ALREADY_EXISTS);

    testing::LogCapture log;
    auto claimed = SingleInstance::claim();
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_TRUE((*claimed)->is_first());
    EXPECT_TRUE(logged(log, "WARN dunmora_lib::single_instance: the instance mutex " + names.mutex +
                                " is held by someone else"));
    CloseHandle(squatter);
}

}  // namespace
}  // namespace dunmora::desktop::windows
