// Delivery to a stand-in service on 127.0.0.1: batches, statuses, retries, the request's
// headers and body, the exit flush's time limit and the periodic loop.
#include <gtest/gtest.h>

#include <string_view>

#include "analytics_fakes.hpp"
#include "fake_service.hpp"
#include "support/log_capture.hpp"

namespace dunmora::testing {

// Declared outside the unnamed namespace so that it has external linkage; inside, it would name a
// different function, local to this file.
std::string_view batch_fixture();

namespace {

using namespace infra::analytics;
using Lines = std::vector<std::string>;

// Empties the queue, so it can be used only once the other checks on it are done. The limit is
// above kQueueCapacity (10000), so one batch holds everything.
Lines queued_names(Dispatcher& d) {
    Lines out;
    for (const auto& e : d.take_batch(100000)) out.push_back(e->at("eventName").get<std::string>());
    return out;
}

// Keeps only the dispatcher's records, since the client logs under a target of its own. The tests
// that use index 2 count in this filtered list: the start of the flush, the preparing line, then
// the outcome.
Lines dispatcher_lines(const LogCapture& logs) {
    Lines out;
    for (const auto& line : logs.lines())
        if (line.find(" tamoanalytics::dispatcher: ") != std::string::npos) out.push_back(line);
    return out;
}

TEST(AnalyticsDelivery, EmptyQueueSendsNothing) {
    FakeService service;
    ClientRig rig(dev_config(service.base()));
    LogCapture logs;
    rig.client->dispatcher()->flush();
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(dispatcher_lines(logs), (Lines{"TRACE tamoanalytics::dispatcher: flushing tracking events",
                                             "TRACE tamoanalytics::dispatcher: nothing to send"}));
}

// One flush keeps taking batches until the queue is empty. The order of the log lines shows that
// the batches go one after the other: the second is prepared only after the first was sent.
TEST(AnalyticsDelivery, TwentySixEventsGoAsTwentyFiveThenOne) {
    FakeService service;
    ClientRig rig(dev_config(service.base()));
    track_numbered(*rig.client, 0, 26);
    LogCapture logs;
    rig.client->dispatcher()->flush();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(event_names(requests[0]), numbered(0, 25));
    EXPECT_EQ(event_names(requests[1]), numbered(25, 26));
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
    EXPECT_EQ(dispatcher_lines(logs), (Lines{"TRACE tamoanalytics::dispatcher: flushing tracking events",
                                             "TRACE tamoanalytics::dispatcher: preparing 25 events to send",
                                             "TRACE tamoanalytics::dispatcher: sent 25 tracking events",
                                             "TRACE tamoanalytics::dispatcher: preparing 1 events to send",
                                             "TRACE tamoanalytics::dispatcher: sent 1 tracking events"}));
}

TEST(AnalyticsDelivery, ServerErrorPutsTheBatchBackInOrder) {
    FakeService service;
    // The first batch, events 0 to 24, gets the 503 and the second, 25 to 29, gets the 200.
    service.script({503, 200});
    ClientRig rig(dev_config(service.base()));
    track_numbered(*rig.client, 0, 30);
    LogCapture logs;
    rig.client->dispatcher()->flush();
    // Two requests and not three: a failed batch is held until the run ends and is not tried again
    // within it.
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(dispatcher_lines(logs)[2],
              "DEBUG tamoanalytics::dispatcher: failed to track_event with status code 503 Service Unavailable");
    // The next run sends the first batch again, ahead of what was tracked after the run.
    track_numbered(*rig.client, 30, 32);
    rig.client->dispatcher()->flush();
    // The list covers both runs, so the second run's requests start at index 2.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(event_names(requests[2]), numbered(0, 25));
    // Equal bytes show that the events are kept as they were built, with their first timestamps
    // and session, and are not made anew for the retry.
    EXPECT_EQ(requests[2].body, requests[0].body);
    EXPECT_EQ(event_names(requests[3]), numbered(30, 32));
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
}

TEST(AnalyticsDelivery, ClientErrorsDropTheBatch) {
    // Among the statuses tested in this file only 503 brings a batch back. A redirect and the
    // out-of-range 600 drop it just like the 4xx answers.
    for (int status : {429, 404, 400, 302, 600}) {
        FakeService service;
        service.script({status});
        ClientRig rig(dev_config(service.base()));
        track_numbered(*rig.client, 0, 3);
        LogCapture logs;
        rig.client->dispatcher()->flush();
        // A second flush would send again anything that had been put back, so the count of one
        // request proves the drop.
        rig.client->dispatcher()->flush();
        EXPECT_EQ(service.requests().size(), 1u) << status;
        EXPECT_TRUE(rig.client->dispatcher()->is_empty()) << status;
        EXPECT_EQ(dispatcher_lines(logs)[2],
                  "DEBUG tamoanalytics::dispatcher: failed to track_event with status code " + status_text(status));
    }
}

// A failed connection does not end the run: 60 events are still tried as 25, 25 and 10. All three
// batches then return in their first order.
TEST(AnalyticsDelivery, UnreachableServiceKeepsEverythingInOrder) {
    ClientRig rig(dev_config("http://127.0.0.1:" + std::to_string(closed_port())));
    track_numbered(*rig.client, 0, 60);
    LogCapture logs;
    rig.client->dispatcher()->flush();
    Lines preparing;
    for (const auto& line : dispatcher_lines(logs)) {
        if (line.find("preparing") != std::string::npos) preparing.push_back(line);
        if (line.rfind("DEBUG", 0) == 0) {
            // Only the beginning is compared, because the reason after it comes from the failed
            // connection and can vary.
            EXPECT_EQ(line.rfind("DEBUG tamoanalytics::dispatcher: failed to track_event: ", 0), 0u) << line;
        }
    }
    EXPECT_EQ(preparing.size(), 3u);  // one request for each 25 events
    EXPECT_EQ(queued_names(*rig.client->dispatcher()), numbered(0, 60));
}

TEST(AnalyticsDelivery, RequestCarriesExactHeadersAndTheFixtureBody) {
    FakeService service;
    ClientRig rig(dev_config(service.base()));
    ASSERT_TRUE(rig.client->track_event("app_started", std::nullopt));
    // The keys are given out of order at both levels and one string is not ASCII, so the fixture
    // also settles the key order and the encoding of the body.
    ASSERT_TRUE(rig.client->track_event("tray_menu_clicked", json::Value::parse(R"({"b":{"d":[1,"é"],"c":null},"a":"x"})")));
    rig.client->dispatcher()->flush();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    expect_events_request(r);
    EXPECT_EQ(r.headers.count("app-key"), 1u);
    EXPECT_EQ(r.headers.count("user-agent"), 1u);
    // The fixture depends on the rig's fixed values: the start time, the random number 42, version
    // 1.0.1 and fixed_props. Changing one of them means changing the fixture as well.
    EXPECT_EQ(r.body, batch_fixture());
}

TEST(AnalyticsDelivery, ExitFlushGivesUpAfterThreeSeconds) {
    FakeService service;
    // Events 0 to 24 are delivered, 25 to 49 hang on the stalled answer until the limit, and 50 to
    // 59 are never taken from the queue.
    service.script({200, FakeService::kStall});
    ClientRig rig(dev_config(service.base()));
    track_numbered(*rig.client, 0, 60);
    LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    rig.client->flush(kExitFlushLimit);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the whole limit was waited out; the upper one leaves 1.5 s for a
    // slow machine.
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_EQ(service.requests().size(), 2u);
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG tamoanalytics::client: analytics flush timed out after 3s"),
              lines.end());
    // The stalled batch is gone; the ten events never taken stay queued.
    EXPECT_EQ(queued_names(*rig.client->dispatcher()), numbered(50, 60));
}

// The run holds events 0 to 24 after their 503 while 25 to 49 wait on the stalled answer. When the
// limit passes, the run is given up with both batches, so nothing returns to the queue.
TEST(AnalyticsDelivery, ExitFlushDropsTheRetriesOfAnAbandonedRun) {
    FakeService service;
    service.script({503, FakeService::kStall});
    ClientRig rig(dev_config(service.base()));
    track_numbered(*rig.client, 0, 50);
    // The limit is spent on the stalled retry; it leaves a loaded machine time to send that
    // retry after the 503.
    rig.client->flush(std::chrono::milliseconds(2000));
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
}

TEST(AnalyticsDelivery, ExitFlushThatFinishesReturnsAtOnce) {
    FakeService service;
    ClientRig rig(dev_config(service.base()));
    track_numbered(*rig.client, 0, 2);
    LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    rig.client->flush(kExitFlushLimit);
    // The bound lies below the 3 s limit, so passing it means that the flush returned because it
    // was done and not because time ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(service.requests().size(), 1u);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("timed out"), std::string::npos) << line;
}

TEST(AnalyticsDelivery, PeriodicLoopDeliversWhatIsTrackedMeanwhile) {
    FakeService service;
    ClientRig rig(dev_config(service.base()));
    rig.client->start_flush_loop(std::chrono::milliseconds(100));
    // The three events are expected in a single request, so they must all be queued before the
    // loop's first run takes them.
    track_numbered(*rig.client, 0, 3);
    // Once the first request has arrived, its batch has left the queue, so the next event can only
    // go out in a later one.
    ASSERT_TRUE(service.wait_for_requests(1));
    track_numbered(*rig.client, 3, 4);
    ASSERT_TRUE(service.wait_for_requests(2));
    const auto requests = service.requests();
    EXPECT_EQ(event_names(requests[0]), numbered(0, 3));
    EXPECT_EQ(event_names(requests[1]), numbered(3, 4));
}

TEST(AnalyticsDelivery, TheLoopsThreadStartsWithTheFirstEventQueued) {
    FakeService service;
    ClientRig idle(dev_config(service.base()));
    idle.client->start_flush_loop(std::chrono::milliseconds(100));
    EXPECT_FALSE(idle.client->delivering());  // nothing to deliver: no thread
    track_numbered(*idle.client, 0, 1);
    // There is no wait before this check: the thread must already count as started when
    // track_event returns.
    EXPECT_TRUE(idle.client->delivering());
    ASSERT_TRUE(service.wait_for_requests(1));
    EXPECT_EQ(event_names(service.requests()[0]), numbered(0, 1));

    // Events queued before the loop was started: it starts at once.
    ClientRig early(dev_config(service.base()));
    track_numbered(*early.client, 1, 2);
    // Queued events alone start no thread; the loop has to be asked for as well.
    EXPECT_FALSE(early.client->delivering());
    early.client->start_flush_loop(std::chrono::milliseconds(100));
    EXPECT_TRUE(early.client->delivering());
    // Both rigs share the service, so the count includes the idle rig's request. That rig's queue
    // is empty by now and adds nothing more.
    ASSERT_TRUE(service.wait_for_requests(2));

    // A disabled client queues nothing, and so never starts it.
    ClientRig disabled(Config::disabled());
    disabled.client->start_flush_loop(std::chrono::milliseconds(100));
    track_numbered(*disabled.client, 0, 3);
    EXPECT_FALSE(disabled.client->delivering());
}

TEST(AnalyticsDelivery, DiscardedQueueGetsNoRetriesBack) {
    FakeService service;
    // The first answer is a 503 held back until release(), and whatever follows gets 404. A 404
    // drops its batch, so the event tracked later cannot be left in the queue and blur the last
    // check.
    service.script({-503}, 404);
    ClientRig rig(dev_config(service.base()));
    track_numbered(*rig.client, 0, 3);
    auto dispatcher = rig.client->dispatcher();
    // flush waits for the held answer, so it needs a thread of its own while the test goes on.
    std::thread run([&] { dispatcher->flush(); });
    ASSERT_TRUE(service.wait_for_requests(1));
    // This must come after the request arrived and before release(): the batch is then in the
    // run's hands and not in the queue. Emptying the queue alone would not be enough, as the 503
    // would bring the batch back.
    dispatcher->discard_all();
    track_numbered(*rig.client, 3, 4);  // tracked after the switch came back on
    service.release();
    run.join();
    // The run also took and sent the new event (answered 404); the 503 batch stays gone.
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_TRUE(dispatcher->is_empty());
}

}  // namespace
}  // namespace dunmora::testing
