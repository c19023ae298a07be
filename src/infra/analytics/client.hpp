// The analytics client: the machine's facts sent with every event, the session, the
// event queue and its delivery to the service in batches of 25.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "infra/analytics/config.hpp"
#include "infra/analytics/feedback_records.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::infra::analytics {

inline constexpr const char* kClientTarget = "tamoanalytics::client";
inline constexpr const char* kDispatcherTarget = "tamoanalytics::dispatcher";
inline constexpr const char* kSdkVersion = "dunmora-analytics@1.0.0";
inline constexpr std::size_t kBatchSize = 25;
// While the service cannot be reached events pile up; beyond this many the oldest go.
inline constexpr std::size_t kQueueCapacity = 10000;
inline constexpr std::chrono::seconds kSessionIdleLimit{14400};
inline constexpr std::chrono::milliseconds kRequestLimit{10000};
inline constexpr std::chrono::seconds kExitFlushLimit{3};
// The shortest period of the delivery loop; shorter intervals are raised to it.
inline constexpr std::chrono::milliseconds kMinFlushInterval{100};

struct SystemProps {
    std::string os_name;
    std::string os_version;      // "Unknown" when it cannot be read
    std::string locale;          // "" when the system names no language
    std::string engine_name = "WebView2";
    std::string engine_version;  // "" when no runtime is installed
    bool is_debug = false;
};

// Gathered from the system (once, when the client is built).
SystemProps system_props();

// The eight-key object sent as "systemProps".
json::Value system_props_object(const SystemProps& props, std::string_view app_version);

// "{os}/{version} {engine}/{engine version} {locale}"
std::string user_agent(const SystemProps& props);

// UTC, "YYYY-MM-DDTHH:MM:SS", a fraction of up to nine digits without trailing zeros only
// when the instant has one, then "Z".
std::string format_timestamp(core::Instant instant);

// The runtime's duration notation: "3s", "1.5s", "250ms", "1.5µs", "12ns".
std::string format_duration(std::chrono::nanoseconds duration);

// "503 Service Unavailable"; "<unknown status code>" stands for a missing phrase.
std::string status_text(int status);

// Draws a number from 0 to 99999999, each equally likely.
using SessionRandom = std::function<std::uint32_t()>;
SessionRandom system_session_random();

struct Session {
    std::string id;  // Unix seconds followed by eight random digits
    core::Instant last_event;
};

// A fresh session; the clock before the Unix epoch raises the panic "time went backwards".
Session new_session(const core::Clock& clock, const SessionRandom& random);

using QueuedEvent = std::shared_ptr<const json::Value>;

// The event queue, the service's addresses and the HTTP client's fixed settings.
class Dispatcher {
public:
    // A key with a control byte (other than tab) raises the panic
    // "failed to define App Key header value".
    Dispatcher(const Config& config, const SystemProps& props, std::shared_ptr<http::HttpClient> transport,
               std::size_t capacity = kQueueCapacity, std::chrono::milliseconds request_limit = kRequestLimit);

    void enqueue(json::Value event);
    std::vector<QueuedEvent> take_batch(std::size_t limit);
    void requeue(std::vector<QueuedEvent> events);
    bool is_empty() const;
    std::size_t size() const;
    // Everything queued is dropped, and runs under way put nothing back.
    void discard_all();

    // One delivery run. A fired cancel signal abandons it: the request in flight and the
    // batches to retry are dropped, events not yet taken stay queued.
    void flush(CancelSignal* cancel = nullptr);

    // Posts one feedback form to the feedback address and reads the answer (feedback_submit.cpp).
    util::Expected<FeedbackResponse> submit_feedback(FeedbackPayload payload, const SystemProps& props,
                                                     std::string_view app_version) const;

    const Url& events_url() const { return events_url_; }
    const Url& feedback_url() const { return feedback_url_; }
    const std::vector<HttpHeader>& headers() const { return headers_; }

private:
    void requeue_from(std::uint64_t generation, std::vector<QueuedEvent> events);
    void trim_locked();

    const Url events_url_;
    const Url feedback_url_;
    std::vector<HttpHeader> headers_;
    const std::shared_ptr<http::HttpClient> transport_;
    const std::size_t capacity_;
    const std::chrono::milliseconds request_limit_;
    mutable std::shared_mutex mutex_;
    std::deque<QueuedEvent> queue_;
    std::uint64_t generation_ = 0;  // bumped by discard_all
    std::size_t dropped_ = 0;
};

// What the client takes from its surroundings; every part left empty is the system's.
struct ClientDeps {
    std::shared_ptr<const core::Clock> clock;
    SessionRandom random;
    std::shared_ptr<http::HttpClient> transport;  // the HTTP client
    std::optional<SystemProps> props;
    // The time limit of each request to the service.
    std::chrono::milliseconds request_limit = kRequestLimit;
};

// One per application.
class TamoanalyticsClient {
public:
    TamoanalyticsClient(const Config& config, std::string app_version, ClientDeps deps = {});
    ~TamoanalyticsClient();
    TamoanalyticsClient(const TamoanalyticsClient&) = delete;
    TamoanalyticsClient& operator=(const TamoanalyticsClient&) = delete;

    // Queues one event; props must be absent or a JSON object. A disabled client accepts
    // everything and queues nothing.
    util::Status track_event(std::string_view name, std::optional<json::Value> props);

    // One delivery run on a thread of its own; blocks until it ends or the limit passes.
    // At the limit the run is abandoned and "analytics flush timed out after {limit}" logged.
    void flush(std::optional<std::chrono::nanoseconds> time_limit);

    // Runs a delivery every interval (measured from the end of the previous run) on the
    // client's delivery thread, until the client is destroyed. The thread starts with the
    // first event queued (at once when some are queued already): a client that is given none,
    // as while analytics is switched off, has no thread waking to find nothing to send.
    void start_flush_loop(std::chrono::nanoseconds interval);
    // The delivery thread has started.
    bool delivering() const;

    // Checks the feedback and posts it; a disabled client refuses before looking at it.
    util::Expected<FeedbackResponse> submit_feedback(FeedbackPayload payload) const;

    bool enabled() const { return enabled_; }
    const std::string& app_version() const { return app_version_; }
    const SystemProps& props() const { return props_; }
    const std::shared_ptr<Dispatcher>& dispatcher() const { return dispatcher_; }
    Session session() const;

private:
    struct Loop;
    // Starts the delivery thread of an armed loop, once.
    void start_delivery();

    const std::shared_ptr<const core::Clock> clock_;
    const SessionRandom random_;
    const std::string app_version_;
    const SystemProps props_;
    const std::shared_ptr<Dispatcher> dispatcher_;
    const bool enabled_;
    mutable std::mutex session_mutex_;
    Session session_;
    std::shared_ptr<Loop> loop_;
    std::thread loop_thread_;
};

}  // namespace dunmora::infra::analytics
