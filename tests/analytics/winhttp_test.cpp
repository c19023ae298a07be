// The WinHTTP client against the stand-in service running in this process, and the end of a
// program whose delivery waits on a service that never answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analytics_fakes.hpp"
#include "fake_service.hpp"
#include "support/log_capture.hpp"
#include "support/probe_process.hpp"
#include "support/runtime_threads.hpp"
#include "support/temp_dir.hpp"

namespace dunmora::testing {
namespace {

using namespace infra::analytics;

TEST(AnalyticsWinHttp, ServerErrorThenSuccessRetriesTheBatchInOrder) {
    FakeService service;
    service.script({503, 200});
    ClientRig rig(dev_config(service.base()), infra::http::make_system_client());
    track_numbered(*rig.client, 0, 30);
    LogCapture logs;
    rig.client->dispatcher()->flush();
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(event_names(requests[0]), numbered(0, 25));
    EXPECT_EQ(event_names(requests[1]), numbered(25, 30));
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "DEBUG tamoanalytics::dispatcher: failed to track_event with status code 503 Service Unavailable"),
              lines.end());
    EXPECT_EQ(rig.client->dispatcher()->size(), 25u);

    rig.client->dispatcher()->flush();
    requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(event_names(requests[2]), numbered(0, 25));
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());

    const auto& r = requests[0];
    expect_events_request(r);
    EXPECT_EQ(r.headers.count("accept"), 1u);
}

TEST(AnalyticsWinHttp, UnreachableServiceIsNoResponse) {
    ClientRig rig(dev_config("http://127.0.0.1:" + std::to_string(closed_port())), infra::http::make_system_client());
    ASSERT_TRUE(rig.client->track_event("e0", std::nullopt));
    LogCapture logs;
    rig.client->dispatcher()->flush();
    EXPECT_EQ(rig.client->dispatcher()->size(), 1u);
    bool logged = false;
    for (const auto& line : logs.lines())
        logged |= line.rfind("DEBUG tamoanalytics::dispatcher: failed to track_event: ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(AnalyticsWinHttp, CancelEndsAStalledRequest) {
    FakeService service;
    service.script({FakeService::kStall});
    const auto threads = runtime_thread_count();  // the service's own
    auto client = infra::http::make_system_client();
    infra::http::Request post;
    post.method = "POST";
    post.url = *parse_absolute_url(service.base() + "/api/v0/events");
    post.body = "[]";
    post.limits.total = kRequestLimit;
    post.read_body = false;
    CancelSignal cancel;
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        if (!service.wait_for_requests(1)) return;
        cancelled = std::chrono::steady_clock::now();
        cancel.cancel();
    });
    auto outcome = client->send(post, &cancel);
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "request cancelled");
    EXPECT_LT(returned - cancelled, std::chrono::seconds(1));
    // Nothing of the request goes on in a thread of ours (well inside the request's own limit).
    EXPECT_EQ(runtime_thread_count_settled(threads), threads);
}

TEST(AnalyticsWinHttp, ExitFlushGivesUpAfterThreeSeconds) {
    FakeService service;
    service.script({FakeService::kStall});
    const auto threads = runtime_thread_count();
    ClientRig rig(dev_config(service.base()), infra::http::make_system_client());
    track_numbered(*rig.client, 0, 30);
    LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    rig.client->flush(kExitFlushLimit);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG tamoanalytics::client: analytics flush timed out after 3s"),
              lines.end());
    EXPECT_EQ(rig.client->dispatcher()->size(), 5u);  // the stalled batch is gone
    EXPECT_EQ(runtime_thread_count_settled(threads), threads);  // the run has ended, not been left behind
}

// The program's end while its delivery waits on a service that accepts and never answers:
// within the exit flush's 3 seconds and 2.5 more from the start of its main, with exit code 0,
// no thread of ours alive in the teardown, and no fault logged. The process's own start is
// left out: under Wine behind busy CPUs it alone has taken over 3 s.
TEST(AnalyticsWinHttp, ProgramEndsWithinTheBoundWhileTheServiceNeverAnswers) {
    FakeService service;
    service.script({FakeService::kStall, FakeService::kStall});
    TempDir logs;
    std::wstring line = L"\"" + beside_this_program(L"analytics_exit_probe.exe") + L"\" " +
                        std::to_wstring(service.port()) + L" \"" + logs.path().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, 20000);
    LARGE_INTEGER ended{}, frequency{};
    QueryPerformanceCounter(&ended);
    QueryPerformanceFrequency(&frequency);
    const auto took = std::chrono::steady_clock::now() - start;
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    std::ifstream began_file(logs.path() / "main-began");
    long long began = 0;
    ASSERT_TRUE(began_file >> began) << "the probe did not say when its main began";
    const auto since_main = std::chrono::milliseconds((ended.QuadPart - began) * 1000 / frequency.QuadPart);
    std::printf("process start %lld ms, from main to the end %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() -
                                       since_main.count()),
                static_cast<long long>(since_main.count()));
    EXPECT_LT(since_main, std::chrono::milliseconds(5500));
    EXPECT_GE(service.requests().size(), 2u);  // the periodic run's and the exit flush's
    EXPECT_FALSE(std::filesystem::exists(logs.path() / "panic.log"));
}

TEST(AnalyticsWinHttp, SystemFacts) {
    const auto props = system_props();
    EXPECT_EQ(props.os_name, "Windows");
    EXPECT_NE(props.os_version, "Unknown");
    EXPECT_EQ(std::count(props.os_version.begin(), props.os_version.end(), '.'), 2) << props.os_version;
    EXPECT_EQ(props.engine_name, "WebView2");
}

}  // namespace
}  // namespace dunmora::testing
