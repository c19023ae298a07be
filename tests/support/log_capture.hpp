// Records every log line written while it lives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// Every log line written while it lives, printed when the test has failed, each with its time
// in milliseconds since it began: a failure of a chain of threads shows where the chain stood.
class LogsOnFailure {
public:
    ~LogsOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        for (const auto& r : logs_.records())
            std::printf("%+7lld ms %s %s: %s\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(r.time - since_).count()),
                        log::level_name(r.level), r.target.c_str(), r.message.c_str());
    }

private:
    LogCapture logs_;
    std::chrono::system_clock::time_point since_ = std::chrono::system_clock::now();
};

}  // namespace dunmora::testing
