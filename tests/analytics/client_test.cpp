// The client's records: timestamps, sessions, events, the queue, the request's fixed parts.
#include <gtest/gtest.h>

#include "analytics_fakes.hpp"
#include "log/panic.hpp"

namespace dunmora::testing {
namespace {

using namespace infra::analytics;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Nothing listens behind this: the tests here never deliver.
Config offline_config() { return dev_config("http://127.0.0.1:9"); }

// The fraction is nine digits of nanoseconds with the trailing zeros cut. 123'456'700 ns is
// .123456700 and so keeps seven digits, 1 ns keeps all nine because its leading zeros hold the
// place, and 0 drops the point as well.
TEST(AnalyticsTimestamp, FractionDigitsWithoutTrailingZeros) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    };
    const Case cases[] = {
        {0, "2026-03-01T12:34:56Z"},
        {500'000'000, "2026-03-01T12:34:56.5Z"},
        {123'456'700, "2026-03-01T12:34:56.1234567Z"},
        {120'000'000, "2026-03-01T12:34:56.12Z"},
        {1, "2026-03-01T12:34:56.000000001Z"},
        {999'999'999, "2026-03-01T12:34:56.999999999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_timestamp(core::utc_instant(2026, 3, 1, 12, 34, 56, c.nanos)), c.text) << c.nanos;
    EXPECT_EQ(format_timestamp(core::utc_instant(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59Z");
}

// The unit is the largest one that leaves a value of at least 1, so 250 ms stays in milliseconds
// instead of becoming 0.25s, while 1500 ms moves up to 1.5s.
TEST(AnalyticsDuration, RuntimeNotation) {
    EXPECT_EQ(format_duration(seconds(3)), "3s");
    EXPECT_EQ(format_duration(std::chrono::milliseconds(1500)), "1.5s");
    EXPECT_EQ(format_duration(std::chrono::milliseconds(250)), "250ms");
    // The micro sign is U+00B5, not the Greek letter mu, which looks the same but would not
    // compare equal.
    EXPECT_EQ(format_duration(nanoseconds(1500)), "1.5\u00b5s");
    EXPECT_EQ(format_duration(nanoseconds(12)), "12ns");
}

// A number without a known reason phrase still gives text, even 600, which lies outside the HTTP
// status classes. The delivery tests build their expected log lines from this function.
TEST(AnalyticsStatus, NumberAndReasonPhrase) {
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(600), "600 <unknown status code>");
}

// The id is the number seconds * 100'000'000 + random. Here 1772368496 and 42 give
// 177236849600000042. The 999 ms of the clock are cut off, not rounded up.
TEST(AnalyticsSession, IdIsUnixSecondsThenEightRandomDigits) {
    core::ManualClock clock(core::utc_instant(2026, 3, 1, 12, 34, 56, 999'000'000));
    EXPECT_EQ(new_session(clock, [] { return 42u; }).id, "177236849600000042");
    EXPECT_EQ(new_session(clock, [] { return 99'999'999u; }).id, "177236849699999999");
    // At the epoch the seconds are 0, so the id is plain "7". It is printed as a number, without
    // padding to a fixed width.
    core::ManualClock epoch{};
    EXPECT_EQ(new_session(epoch, [] { return 7u; }).id, "7");
}

// One nanosecond is the smallest step before the epoch. Cut to whole seconds it would become 0 and
// look valid, so the sign has to be judged on the full instant.
TEST(AnalyticsSession, ClockBeforeTheEpochIsFatal) {
    core::ManualClock clock(core::Instant(nanoseconds(-1)));
    try {
        (void)new_session(clock, [] { return 1u; });
        // FAIL() returns from the test, so it is reached only when new_session came back without a
        // panic.
        FAIL() << "no panic";
    } catch (const log::Panic& p) {
        EXPECT_STREQ(p.what(), "time went backwards");
    }
}

// The limit is strict: an idle time of exactly 14400 s keeps the session and one nanosecond more
// ends it. A clock that was turned back gives a negative idle time, which also keeps it.
TEST(AnalyticsSession, RollsOverOnlyAfterMoreThanFourHoursIdle) {
    struct Case {
        const char* name;
        nanoseconds gap;
        bool new_session;
    };
    const Case cases[] = {
        {"one second", seconds(1), false},
        {"exactly 14400 s", seconds(14400), false},
        {"14400 s and 1 ns", seconds(14400) + nanoseconds(1), true},
        {"a day", seconds(86400), true},
        {"clock turned back an hour", -seconds(3600), false},
    };
    for (const auto& c : cases) {
        ClientRig rig(offline_config());
        ASSERT_TRUE(rig.client->track_event("first", std::nullopt));
        // This is a copy, so the second event cannot change it before the ids are compared.
        const auto before = rig.client->session();
        rig.clock->advance(c.gap);
        // The rig's random source reads this field at each call. A session started from here on
        // ends in 00000077, while a kept one still ends in 00000042.
        rig.next_random = 77;
        ASSERT_TRUE(rig.client->track_event("second", std::nullopt));
        const auto after = rig.client->session();
        EXPECT_EQ(after.id != before.id, c.new_session) << c.name;
        // The last event time follows the clock in every case, also backwards: after the
        // turned-back hour it is an hour earlier than before.
        EXPECT_EQ(after.last_event, rig.clock->now()) << c.name;
        auto batch = rig.client->dispatcher()->take_batch(25);
        ASSERT_EQ(batch.size(), 2u);
        // The event must carry the id that is valid after the idle check, so the session is
        // settled before the event is built.
        EXPECT_EQ(batch[1]->at("sessionId"), after.id) << c.name;
    }
}

// Idle time counts from the client's construction, not from a first event. 14401 s is one second
// over the limit, so the session made in the constructor is never used by an event.
TEST(AnalyticsSession, TheFirstEventLongAfterConstructionStartsANewSession) {
    ClientRig rig(offline_config());
    const auto first = rig.client->session();
    rig.clock->advance(seconds(14401));
    rig.next_random = 5;
    ASSERT_TRUE(rig.client->track_event("late", std::nullopt));
    EXPECT_NE(rig.client->session().id, first.id);
    EXPECT_EQ(rig.client->dispatcher()->take_batch(1)[0]->at("sessionId"), rig.client->session().id);
}

// A JSON null is refused like the other non-objects; only std::nullopt means that there are no
// props.
TEST(AnalyticsTrack, PropsThatAreNotAnObjectAreRefusedAndChangeNothing) {
    ClientRig rig(offline_config());
    const auto session = rig.client->session();
    rig.clock->advance(seconds(5));
    for (const auto& props : {json::Value("text"), json::Value(3), json::Value(true), json::Value::array(),
                              json::Value(nullptr)}) {
        auto tracked = rig.client->track_event("x", props);
        ASSERT_FALSE(tracked) << props.dump();
        // rfind with position 0 tests for a prefix, which leaves the rest of the message free to
        // change.
        EXPECT_EQ(tracked.error().rfind("props must be absent or a JSON object", 0), 0u) << tracked.error();
    }
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
    // The clock moved on by 5 s, so an unchanged last_event shows that the props are checked
    // before the session is touched.
    EXPECT_EQ(rig.client->session().last_event, session.last_event);
}

// The array would be refused by an enabled client. Its acceptance here shows that the disabled
// state decides before the props are looked at.
TEST(AnalyticsTrack, DisabledClientAcceptsAnythingAndQueuesNothing) {
    ClientRig rig(Config::disabled());
    EXPECT_FALSE(rig.client->enabled());
    const auto session = rig.client->session();
    rig.clock->advance(seconds(5));
    EXPECT_TRUE(rig.client->track_event("x", json::Value::array()));
    EXPECT_TRUE(rig.client->dispatcher()->is_empty());
    EXPECT_EQ(rig.client->session().last_event, session.last_event);
}

TEST(AnalyticsTrack, EventShape) {
    ClientRig rig(offline_config());
    ASSERT_TRUE(rig.client->track_event("", std::nullopt));
    ASSERT_TRUE(rig.client->track_event("", json::Value::object()));
    auto batch = rig.client->dispatcher()->take_batch(25);
    ASSERT_EQ(batch.size(), 2u);
    // Comparing the whole text pins the sorted keys, the compact form and the empty name. Absent
    // props are written as null and not left out.
    EXPECT_EQ(batch[0]->dump(),
              R"({"eventName":"","props":null,"sessionId":"177236849600000042","systemProps":{"appVersion":"1.0.1",)"
              R"("engineName":"WebView2","engineVersion":"120.0.2210.91","isDebug":false,"locale":"en-US",)"
              R"("osName":"Windows","osVersion":"10.0.22631","sdkVersion":"dunmora-analytics@1.0.0"},)"
              R"("timestamp":"2026-03-01T12:34:56.5Z"})");
    // An empty object stays an empty object and is not turned into the null of absent props.
    EXPECT_EQ(batch[1]->at("props"), json::Value::object());
}

// take_batch removes from the front and returns what there is, up to the limit. Of 60 events the
// first call takes 0 to 24 and leaves 35, so the next one out is 25.
TEST(AnalyticsDispatcher, TakeBatchAndRequeueKeepOrder) {
    Dispatcher d(offline_config(), fixed_props(), infra::http::make_beast_client());
    for (int i = 0; i < 60; ++i) d.enqueue(json::Value(i));
    auto first = d.take_batch(25);
    ASSERT_EQ(first.size(), 25u);
    EXPECT_EQ(*first.front(), 0);
    EXPECT_EQ(*first.back(), 24);
    EXPECT_EQ(d.size(), 35u);
    EXPECT_EQ(*d.take_batch(1)[0], 25);

    Dispatcher small(offline_config(), fixed_props(), infra::http::make_beast_client());
    for (int i = 0; i < 3; ++i) small.enqueue(json::Value(i));
    EXPECT_EQ(small.take_batch(25).size(), 3u);
    // An empty queue gives an empty batch at once; the call does not wait for events.
    EXPECT_TRUE(small.take_batch(25).empty());

    small.enqueue(json::Value("new"));
    // requeue adds at the back and keeps the batch's own order, so an event that is already queued
    // goes out before the returned ones.
    small.requeue({std::make_shared<const json::Value>("old1"), std::make_shared<const json::Value>("old2")});
    auto all = small.take_batch(25);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(*all[0], "new");
    EXPECT_EQ(*all[1], "old1");
    EXPECT_EQ(*all[2], "old2");
}

TEST(AnalyticsDispatcher, FullQueueDropsTheOldest) {
    // The last argument is the capacity. Eight events into five places push out 0, 1 and 2, which
    // leaves 3 to 7.
    Dispatcher d(offline_config(), fixed_props(), infra::http::make_beast_client(), 5);
    for (int i = 0; i < 8; ++i) d.enqueue(json::Value(i));
    auto all = d.take_batch(25);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(*all.front(), 3);
    EXPECT_EQ(*all.back(), 7);
    EXPECT_EQ(kQueueCapacity, 10000u);
}

TEST(AnalyticsDispatcher, HeadersAndUserAgent) {
    Dispatcher d(offline_config(), fixed_props(), infra::http::make_beast_client());
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& h : d.headers()) headers.emplace_back(h.name, h.value);
    // Comparing vectors also fixes the order of the headers and the letter case of their names.
    EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                           {"App-Key", kDevKey},
                           {"Content-Type", "application/json"},
                           {"accept", "*/*"},
                           {"User-Agent", "Windows/10.0.22631 WebView2/120.0.2210.91 en-US"}}));
    SystemProps bare = fixed_props();
    bare.locale = "";
    bare.engine_version = "";
    // Empty parts keep their separators: the slash after the engine name and the space before the
    // locale remain.
    EXPECT_EQ(user_agent(bare), "Windows/10.0.22631 WebView2/ ");
}

TEST(AnalyticsDispatcher, AppKeyMustBeAHeaderValue) {
    auto config = offline_config();
    // The key is set on the finished configuration, past the checks in Config::create, so the
    // dispatcher's own check is what decides. A tab is allowed in a header value, unlike the
    // control bytes below.
    config.app_key = "A-DEV-\t1";
    EXPECT_NO_THROW(Dispatcher(config, fixed_props(), infra::http::make_beast_client()));
    for (const char* key : {"A-DEV-\n1", "A-DEV-\x7f", "A-DEV-\x01"}) {
        config.app_key = key;
        try {
            Dispatcher d(config, fixed_props(), infra::http::make_beast_client());
            // ADD_FAILURE does not leave the test, so the remaining keys are still tried.
            ADD_FAILURE() << "accepted a control byte";
        } catch (const log::Panic& p) {
            EXPECT_STREQ(p.what(), "failed to define App Key header value");
        }
    }
}

TEST(AnalyticsSystemProps, ObjectHasEightSortedKeys) {
    SystemProps p = fixed_props();
    p.is_debug = true;
    EXPECT_EQ(system_props_object(p, "9.9").dump(),
              R"({"appVersion":"9.9","engineName":"WebView2","engineVersion":"120.0.2210.91","isDebug":true,)"
              R"("locale":"en-US","osName":"Windows","osVersion":"10.0.22631","sdkVersion":"dunmora-analytics@1.0.0"})");
    // These are the facts of the machine running the test, so apart from the engine's name they
    // are only checked for being present.
    const auto gathered = system_props();
    EXPECT_EQ(gathered.engine_name, "WebView2");
    EXPECT_FALSE(gathered.os_name.empty());
    EXPECT_FALSE(gathered.os_version.empty());
}

}  // namespace
}  // namespace dunmora::testing
