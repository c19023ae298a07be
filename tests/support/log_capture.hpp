// Records every log line written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace dunmora::testing {

class LogCapture {
public:
    LogCapture() {
        id_ = log::add_sink([this](const log::Record& r) {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    ~LogCapture() { log::remove_sink(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<log::Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // "LEVEL target: message" lines, for comparing whole sequences.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(std::string(log::level_name(r.level)) + " " + r.target + ": " + r.message);
        return out;
    }

private:
    std::size_t id_ = 0;
    mutable std::mutex mutex_;
    std::vector<log::Record> records_;
};

}  // namespace dunmora::testing
