// Shared helpers of the analytics tests: fixed machine facts, a development configuration
// pointed at a given base address, a client on a manual clock, numbered events and the
// checks every events request must pass.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_service.hpp"

#include "core/clock.hpp"
#include "infra/analytics/client.hpp"
#include "infra/analytics/config.hpp"

namespace dunmora::testing {

inline constexpr const char* kDevKey = "A-DEV-0000000001";

inline infra::analytics::SystemProps fixed_props() {
    infra::analytics::SystemProps p;
    p.os_name = "Windows";
    p.os_version = "10.0.22631";
    p.locale = "en-US";
    p.engine_name = "WebView2";
    p.engine_version = "120.0.2210.91";
    p.is_debug = false;
    return p;
}

inline infra::analytics::Config dev_config(const std::string& base) {
    return infra::analytics::Config::create(kDevKey, {base, std::nullopt});
}

struct ClientRig {
    explicit ClientRig(const infra::analytics::Config& config,
                       std::shared_ptr<infra::http::HttpClient> transport = infra::http::make_beast_client(),
                       core::Instant start = core::utc_instant(2026, 3, 1, 12, 34, 56, 500'000'000))
        : clock(std::make_shared<core::ManualClock>(start)) {
        infra::analytics::ClientDeps deps;
        deps.clock = clock;
        deps.random = [this] { return next_random; };
        deps.transport = std::move(transport);
        deps.props = fixed_props();
        client = std::make_shared<infra::analytics::TamoanalyticsClient>(config, "1.0.1", deps);
    }
    std::uint32_t next_random = 42;
    std::shared_ptr<core::ManualClock> clock;
    std::shared_ptr<infra::analytics::TamoanalyticsClient> client;
};

// The names "e<from>" to "e<to - 1>".
inline std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("e" + std::to_string(i));
    return out;
}

// Tracks the events numbered(from, to), in order.
inline void track_numbered(infra::analytics::TamoanalyticsClient& client, int from, int to) {
    for (const auto& name : numbered(from, to)) ASSERT_TRUE(client.track_event(name, std::nullopt)) << name;
}

// The method, path and headers of a batch from a client made with dev_config and fixed_props.
inline void expect_events_request(const RecordedRequest& r) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v0/events");
    EXPECT_EQ(r.header("app-key"), kDevKey);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("user-agent"), "Windows/10.0.22631 WebView2/120.0.2210.91 en-US");
}

}  // namespace dunmora::testing
