// The single-instance mutex and pipe on Wine: a client that fails does not stop the pipe's
// server, an ended first start leaves the pipe to the next one, and a mutex of the same name
// that this user may not open does not stop the start.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "desktop/windows/error_text.hpp"
#include "desktop/windows/single_instance.hpp"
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
