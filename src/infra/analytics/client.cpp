/*
 * Turns tracked events into JSON objects, holds them in a bounded in-memory queue and posts them
 * in batches as JSON arrays. The client stamps each event with a session id, a timestamp and the
 * system description, then hands it to the dispatcher, which it shares with its worker threads.
 * Delivery happens on a background thread that starts with the first event once a flush loop has
 * been set up, or through an explicit flush that may be limited in time. Batches that fail in
 * transport or with a 5xx status return to the queue after the run, while other refusals are
 * dropped. Cancelling a run abandons the batch in hand and the failures collected so far.
 */
#include "infra/analytics/client.hpp"

#include <future>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "desktop/random.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"

namespace dunmora::infra::analytics {

json::Value system_props_object(const SystemProps& props, std::string_view app_version) {
    json::Value object = json::Value::object();
    object["appVersion"] = std::string(app_version);
    object["engineName"] = props.engine_name;
    object["engineVersion"] = props.engine_version;
    object["isDebug"] = props.is_debug;
    object["locale"] = props.locale;
    object["osName"] = props.os_name;
    object["osVersion"] = props.os_version;
    object["sdkVersion"] = kSdkVersion;
    return object;
}

std::string user_agent(const SystemProps& props) {
    return props.os_name + "/" + props.os_version + " " + props.engine_name + "/" + props.engine_version + " " +
           props.locale;
}

std::string format_timestamp(core::Instant instant) {
    // The zero offset keeps the fields in UTC, which the trailing "Z" promises.
    const auto t = core::to_local(instant, 0);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                                  t.second);
    if (t.nanosecond != 0) {
        // Padding to nine digits keeps the place value before trailing zeros go: 50,000,000 ns
        // becomes "050000000" and then ".05". The trimming loop ends because the value is not
        // zero.
        std::string digits = fmt::format("{:09}", t.nanosecond);
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    out += "Z";
    return out;
}

// Picks the largest unit that gives a whole part of at least one: 1,500,000 ns gives "1.5ms" and
// 1,050,000,000 ns gives "1.05s". Negative durations count as zero and give "0ns".
std::string format_duration(std::chrono::nanoseconds duration) {
    const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    auto scaled = [](std::uint64_t whole, std::uint64_t fraction, int width, const char* unit) {
        std::string out = std::to_string(whole);
        if (fraction != 0) {
            // The width is the number of digits the unit leaves for the fraction; without the
            // padding, 1.05 s would read as "1.5s".
            std::string digits = fmt::format("{:0{}}", fraction, width);
            while (digits.back() == '0') digits.pop_back();
            out += "." + digits;
        }
        return out + unit;
    };
    if (ns >= 1'000'000'000) return scaled(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return scaled(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return scaled(ns / 1'000, ns % 1'000, 3, "\u00b5s");
    return std::to_string(ns) + "ns";
}

namespace {

const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

// Invalid UTF-8 in a string is replaced instead of making dump() throw, so one bad event can't
// abort the flush of its whole batch.
std::string compact(const json::Value& v) { return v.dump(-1, ' ', false, json::Value::error_handler_t::replace); }

}  // namespace

// Codes missing from the table still give readable text, such as "299 <unknown status code>".
std::string status_text(int status) {
    const char* phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

SessionRandom system_session_random() {
    return [] {
        constexpr std::uint32_t kRange = 100'000'000;
        // Values from 4,200,000,000 up are drawn again. Taking the remainder of the full 32-bit
        // range would make results below 94,967,296 slightly more frequent than the rest.
        constexpr std::uint32_t kAccept = 42 * kRange;  // the largest multiple below 2^32
        for (;;) {
            std::uint32_t v = 0;
            if (auto bytes = desktop::random_bytes(4)) {
                v = static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
                    static_cast<std::uint32_t>((*bytes)[2]) << 16 | static_cast<std::uint32_t>((*bytes)[3]) << 24;
            } else {
                // Used when the system's random bytes can't be had, so that a session always gets
                // a number.
                std::random_device device;
                v = device();
            }
            if (v < kAccept) return v % kRange;
        }
    };
}

Session new_session(const core::Clock& clock, const SessionRandom& random) {
    const auto since_epoch = clock.now().time_since_epoch();
    // A negative count would wrap to a huge number in the unsigned conversion below.
    if (since_epoch.count() < 0) log::panic("time went backwards");
    const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    // Reduced again because the generator can be supplied from outside; a larger value would carry
    // into the seconds part of the id.
    const std::uint64_t r = random() % 100'000'000u;
    Session session;
    // The seconds sit above eight decimal digits of randomness: second 1,700,000,000 with r = 42
    // gives "170000000000000042".
    session.id = std::to_string(seconds * 100'000'000u + r);
    session.last_event = clock.now();
    return session;
}

// ---------------------------------------------------------------------------------------
// Dispatcher

Dispatcher::Dispatcher(const Config& config, const SystemProps& props, std::shared_ptr<http::HttpClient> transport,
                       std::size_t capacity, std::chrono::milliseconds request_limit)
    : events_url_(config.events_url),
      feedback_url_(config.feedback_url),
      transport_(std::move(transport)),
      capacity_(capacity == 0 ? 1 : capacity),
      request_limit_(request_limit) {
    // Control characters other than tab can't stand in a header value; a line break would end the
    // header early. Reading the bytes as unsigned keeps those above 127 from looking negative, so
    // they pass.
    for (unsigned char c : config.app_key)
        if ((c < 32 && c != 9) || c == 127) log::panic("failed to define App Key header value");
    if (!transport_) log::panic("could not build http client");
    // Built once and copied into each request, as the key and user agent don't change.
    headers_ = {{"App-Key", config.app_key},
                {"Content-Type", "application/json"},
                {"accept", "*/*"},
                {"User-Agent", user_agent(props)}};
}

void Dispatcher::enqueue(json::Value event) {
    std::unique_lock lock(mutex_);
    // Events are shared and constant, so batches and retry lists copy pointers and not JSON trees.
    queue_.push_back(std::make_shared<const json::Value>(std::move(event)));
    // May push out the oldest event but not the one just added, because the capacity is at least
    // one.
    trim_locked();
}

// Takes events out of the queue for good: whoever holds the batch must requeue it or the events
// are lost. An empty result means the queue was empty or the limit was zero.
std::vector<QueuedEvent> Dispatcher::take_batch(std::size_t limit) {
    std::unique_lock lock(mutex_);
    const auto n = std::min(limit, queue_.size());
    std::vector<QueuedEvent> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    return batch;
}

// Returned events go behind those that arrived meanwhile, so sending order is not kept across
// retries.
void Dispatcher::requeue(std::vector<QueuedEvent> events) {
    std::unique_lock lock(mutex_);
    for (auto& e : events) queue_.push_back(std::move(e));
    trim_locked();
}

void Dispatcher::requeue_from(std::uint64_t generation, std::vector<QueuedEvent> events) {
    std::unique_lock lock(mutex_);
    // Compared under the same lock that discard_all() takes, so a discard can't slip in between
    // the check and the push.
    if (generation != generation_) return;  // the queue was discarded meanwhile
    for (auto& e : events) queue_.push_back(std::move(e));
    trim_locked();
}

// The caller must hold mutex_ exclusively.
void Dispatcher::trim_locked() {
    std::size_t dropped = 0;
    while (queue_.size() > capacity_) {
        queue_.pop_front();
        ++dropped;
    }
    if (dropped == 0) return;
    // Say so once per full queue, not for every event that follows.
    if (dropped_ == 0) log::debug(kDispatcherTarget, fmt::format("event queue full ({}): dropping the oldest events", capacity_));
    // Once this is above zero the message is not repeated, even if the queue drains and fills
    // again, until discard_all() resets it.
    dropped_ += dropped;
}

bool Dispatcher::is_empty() const {
    std::shared_lock lock(mutex_);
    return queue_.empty();
}

std::size_t Dispatcher::size() const {
    std::shared_lock lock(mutex_);
    return queue_.size();
}

void Dispatcher::discard_all() {
    std::unique_lock lock(mutex_);
    queue_.clear();
    // Tells a flush in progress that its failed events belong to a discarded queue, so they don't
    // come back. A request already under way is not stopped by this.
    ++generation_;
    dropped_ = 0;
}

void Dispatcher::flush(CancelSignal* cancel) {
    log::trace(kDispatcherTarget, "flushing tracking events");
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(mutex_);
        if (queue_.empty()) {
            lock.unlock();
            log::trace(kDispatcherTarget, "nothing to send");
            return;
        }
        // Read before the first batch is taken, so that a discard at any point during the sending
        // is noticed at the end.
        generation = generation_;
    }
    // Failures wait here until the loop is over. Putting them back at once would let the loop take
    // them again and spin for as long as the server is down.
    std::vector<QueuedEvent> retry;
    for (;;) {
        if (cancel && cancel->cancelled()) return;
        // The queue is read afresh each round, so events added during the flush are sent as well.
        auto batch = take_batch(kBatchSize);
        if (batch.empty()) break;
        log::trace(kDispatcherTarget, fmt::format("preparing {} events to send", batch.size()));
        http::Request request;
        request.method = "POST";
        request.url = events_url_;
        request.headers = headers_;
        request.limits.total = request_limit_;
        request.read_body = false;  // the status is all that counts
        request.body = "[";
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i) request.body += ',';
            request.body += compact(*batch[i]);
        }
        request.body += ']';
        auto outcome = transport_->send(request, cancel);
        // Checked before the outcome, because a cancelled request would otherwise be logged and
        // kept as a failed one.
        if (cancel && cancel->cancelled()) return;  // abandoned: this batch and the retries go
        if (!outcome) {
            retry.insert(retry.end(), batch.begin(), batch.end());
            log::debug(kDispatcherTarget, "failed to track_event: " + outcome.error());
        } else if (outcome->status >= 200 && outcome->status <= 299) {
            log::trace(kDispatcherTarget, fmt::format("sent {} tracking events", batch.size()));
        } else {
            log::debug(kDispatcherTarget, "failed to track_event with status code " + status_text(outcome->status));
            // Only server errors are worth another try: a 503 batch is kept, while a 400 or 429
            // batch is dropped.
            if (outcome->status >= 500 && outcome->status <= 599) retry.insert(retry.end(), batch.begin(), batch.end());
        }
    }
    requeue_from(generation, std::move(retry));
}

// ---------------------------------------------------------------------------------------
// Client

struct TamoanalyticsClient::Loop {
    // Guards stop and started. The delivery thread gives it up while waiting and while flushing.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool started = false;  // the delivery thread was started (guarded by `mutex`)
    std::chrono::nanoseconds interval{};
    // Ends a request in flight. The stop flag alone would not do, as the thread looks at it only
    // between flushes.
    CancelSignal cancel;
};

// Dependencies left out get the system versions. The dispatcher_ initializer reads props_, and
// session_ reads clock_ and random_, so the class must declare those members first. An empty app
// key leaves the client disabled.
TamoanalyticsClient::TamoanalyticsClient(const Config& config, std::string app_version, ClientDeps deps)
    : clock_(deps.clock ? deps.clock : std::make_shared<core::SystemClock>()),
      random_(deps.random ? deps.random : system_session_random()),
      app_version_(std::move(app_version)),
      props_(deps.props ? *deps.props : system_props()),
      dispatcher_(std::make_shared<Dispatcher>(config, props_, deps.transport ? deps.transport : http::make_system_client(),
                                               kQueueCapacity, deps.request_limit)),
      enabled_(!config.app_key.empty()),
      session_(new_session(*clock_, random_)) {}

TamoanalyticsClient::~TamoanalyticsClient() {
    if (!loop_) return;
    {
        std::lock_guard lock(loop_->mutex);
        // Set under the mutex so the delivery thread can't miss it between testing the flag and
        // going to sleep. The cancel that follows cuts a running flush short so the join doesn't
        // wait for it; events still queued are not sent.
        loop_->stop = true;
    }
    loop_->wake.notify_all();
    loop_->cancel.cancel();
    if (loop_thread_.joinable()) loop_thread_.join();
}

util::Status TamoanalyticsClient::track_event(std::string_view name, std::optional<json::Value> props) {
    // A disabled client reports success and queues nothing, so callers need no special case.
    if (!enabled_) return {};
    if (props && !props->is_object())
        return util::fail("props must be absent or a JSON object, not " + std::string(props->type_name()));
    const auto timestamp = format_timestamp(clock_->now());
    std::string session_id;
    {
        std::lock_guard lock(session_mutex_);
        const auto now = clock_->now();
        // Idle time counts from the last event, so steady use keeps one session going however long
        // it lasts. A gap of exactly the limit still keeps it. Doing this under the lock makes
        // concurrent callers agree on a single new session.
        if (now - session_.last_event > kSessionIdleLimit) {
            session_ = new_session(*clock_, random_);
        } else {
            session_.last_event = now;
        }
        session_id = session_.id;
    }
    json::Value event = json::Value::object();
    event["eventName"] = std::string(name);
    event["props"] = props ? std::move(*props) : json::Value(nullptr);
    event["sessionId"] = std::move(session_id);
    event["systemProps"] = system_props_object(props_, app_version_);
    event["timestamp"] = timestamp;
    dispatcher_->enqueue(std::move(event));
    // Does nothing when no flush loop was set up or the thread already runs; otherwise the first
    // event starts it.
    start_delivery();
    return {};
}

Session TamoanalyticsClient::session() const {
    std::lock_guard lock(session_mutex_);
    return session_;
}

// Sends on a separate thread so that the wait can be bounded, but that thread is joined on every
// path, so no run outlives the call.
void TamoanalyticsClient::flush(std::optional<std::chrono::nanoseconds> time_limit) {
    auto cancel = std::make_shared<CancelSignal>();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread job;
    try {
        job = std::thread([dispatcher = dispatcher_, cancel, done] {
            log::run_guarded("analytics-flush", [&] { dispatcher->flush(cancel.get()); });
            done->set_value();
        });
    } catch (const std::system_error& e) {
        log::debug(kClientTarget, std::string("could not start the analytics flush: ") + e.what());
        return;
    }
    if (!time_limit) {
        job.join();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto room = std::chrono::steady_clock::time_point::max() - start;
    // Adding a huge limit, such as nanoseconds::max(), to the current time would overflow. A limit
    // that reaches past the clock's range is treated as no limit.
    if (*time_limit >= room) {
        job.join();
        return;
    }
    // A zero or negative limit has already passed here, so the flush is cancelled unless it is
    // done. Batches not yet taken stay in the queue after a cancel.
    if (finished.wait_until(start + *time_limit) == std::future_status::ready) {
        job.join();
        return;
    }
    // The HTTP client gives the request up at once: the run ends, and nothing of it is left
    // running when this returns (at exit, static objects go right after).
    cancel->cancel();
    job.join();
    log::debug(kClientTarget, "analytics flush timed out after " + format_duration(*time_limit));
}

void TamoanalyticsClient::start_flush_loop(std::chrono::nanoseconds interval) {
    // A second call changes nothing and the first interval stays. loop_ is read without a lock
    // elsewhere, so this must be called before other threads use the client.
    if (loop_) return;
    if (interval < kMinFlushInterval) interval = kMinFlushInterval;
    loop_ = std::make_shared<Loop>();
    loop_->interval = interval;
    // Events tracked before the loop existed started no thread; without this they would wait for
    // the next event.
    if (!dispatcher_->is_empty()) start_delivery();
}

bool TamoanalyticsClient::delivering() const {
    if (!loop_) return false;
    std::lock_guard lock(loop_->mutex);
    return loop_->started;
}

void TamoanalyticsClient::start_delivery() {
    if (!loop_) return;
    std::lock_guard guard(loop_->mutex);
    // Checked under the mutex, so two threads tracking their first events at once start only one
    // delivery thread.
    if (loop_->started || loop_->stop) return;
    try {
        // The thread waits for `guard` to go before it looks at the loop.
        loop_thread_ = log::spawn_guarded("analytics-delivery", [loop = loop_, dispatcher = dispatcher_,
                                                                  interval = loop_->interval] {
            std::unique_lock lock(loop->mutex);
            for (;;) {
                // Returns true only for a stop; false means the interval has passed. The wait
                // comes first, so the first flush happens one interval after the start, and later
                // intervals count from the end of the previous flush.
                if (loop->wake.wait_for(lock, interval, [&] { return loop->stop; })) return;
                // Released while sending, since a request can take long and both track_event() and
                // the destructor need this mutex.
                lock.unlock();
                dispatcher->flush(&loop->cancel);
                lock.lock();
            }
        });
    } catch (const std::system_error& e) {
        log::debug(kClientTarget, std::string("could not start the analytics delivery: ") + e.what());
        return;
    }
    // Set only after the thread exists, so a failed start is tried again with the next event.
    loop_->started = true;
}

}  // namespace dunmora::infra::analytics
