/*
 * Keeps live sessions in a map by id and ends them on eviction, removal, idle timeout or shutdown.
 * One mutex guards the map and also each session's last use and stream count, so those two are
 * touched only inside the store. Whatever ends a session through the store first takes it out of
 * the map under the lock, then calls end() after releasing it, which fires the signal the streams
 * registered on.
 */
#include "mcp/sessions.hpp"

#include "desktop/random.hpp"

namespace dunmora::mcp {

bool Session::add_stream(std::function<void()> end) {
    if (ending_.fired()) return false;
    // Should the session end in between, `end` runs at once: the stream ends all the same.
    ending_.on_fire(std::move(end));
    return true;
}

void Session::end() { ending_.fire(); }

bool Session::ended() const { return ending_.fired(); }

util::Expected<std::shared_ptr<Session>> SessionStore::create(std::shared_ptr<const McpServer> server,
                                                              std::string protocol_version,
                                                              SteadyClock::time_point now) {
    // Drawn before the lock and before any eviction, so a failure leaves the store as it was.
    auto id = desktop::random_hex(16);
    if (!id) return id.take_error();
    auto session = std::make_shared<Session>(std::move(*id), std::move(server), std::move(protocol_version));
    std::shared_ptr<Session> evicted;
    {
        std::lock_guard lock(mutex_);
        if (sessions_.size() >= max_) {
            // The longest unused one; sessions without an open stream go first.
            auto oldest = sessions_.end();
            for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
                if (oldest == sessions_.end()) { oldest = it; continue; }
                const auto& a = *it->second;
                const auto& b = *oldest->second;
                // Exactly one of the two has no stream, and that outweighs age: a session
                // streaming since minute 1 stays while a streamless one used at minute 9 goes.
                if ((a.open_streams_ == 0) != (b.open_streams_ == 0)) {
                    if (a.open_streams_ == 0) oldest = it;
                } else if (a.last_used_ < b.last_used_) {
                    oldest = it;
                }
            }
            evicted = oldest->second;
            sessions_.erase(oldest);
        }
        session->last_used_ = now;
        sessions_.emplace(session->id(), session);
    }
    // An ender that called stream_closed under the lock would deadlock, as the mutex is not
    // recursive.
    if (evicted) evicted->end();
    return session;
}

std::shared_ptr<Session> SessionStore::find(const std::string& id, SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    it->second->last_used_ = now;
    return it->second;
}

bool SessionStore::remove(const std::string& id) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(id);
        if (it == sessions_.end()) return false;
        session = std::move(it->second);
        sessions_.erase(it);
    }
    session->end();
    return true;
}

void SessionStore::stream_opened(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mutex_);
    ++session->open_streams_;
}

void SessionStore::stream_closed(const std::shared_ptr<Session>& session, SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    // At zero the unsigned count would wrap to a huge value, and reap would never take the
    // session.
    if (session->open_streams_ > 0) --session->open_streams_;
    // Idle time starts at the close, so a stream open for hours still leaves its session the full
    // limit.
    session->last_used_ = now;
}

std::size_t SessionStore::reap(SteadyClock::time_point now) {
    std::vector<std::shared_ptr<Session>> idle;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // At exactly the limit a session stays; it must be past it.
            if (it->second->open_streams_ == 0 && now - it->second->last_used_ > idle_limit_) {
                idle.push_back(std::move(it->second));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : idle) s->end();
    return idle.size();
}

void SessionStore::end_all() {
    std::map<std::string, std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mutex_);
        // The swap leaves the store empty, so a second call ends nothing.
        all.swap(sessions_);
    }
    for (auto& [id, s] : all) s->end();
}

std::size_t SessionStore::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace dunmora::mcp
