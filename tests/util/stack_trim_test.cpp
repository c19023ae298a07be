// The stack trimming every long-lived thread runs first: a thread made by spawn_guarded runs
// the platform's trimmer on itself before its body, and nothing runs without a trimmer.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "log/panic.hpp"
#include "util/stack_trim.hpp"

namespace dunmora::util {
namespace {

std::mutex g_mutex;
std::vector<std::thread::id> g_trimmed;

void record_trim() noexcept {
    std::lock_guard lock(g_mutex);
    g_trimmed.push_back(std::this_thread::get_id());
}

std::vector<std::thread::id> trimmed() {
    std::lock_guard lock(g_mutex);
    return g_trimmed;
}

TEST(StackTrim, ASpawnedThreadTrimsItsOwnStackBeforeItsBody) {
    g_trimmed.clear();
    set_stack_trimmer(&record_trim);
    std::thread::id body_thread;
    std::size_t trims_before_body = 0;
    auto thread = log::spawn_guarded("trim-test", [&] {
        body_thread = std::this_thread::get_id();
        trims_before_body = trimmed().size();
    });
    thread.join();
    set_stack_trimmer(nullptr);
    const auto seen = trimmed();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], body_thread);
    EXPECT_NE(seen[0], std::this_thread::get_id());
    EXPECT_EQ(trims_before_body, 1u);
}

TEST(StackTrim, WithoutATrimmerNothingRuns) {
    g_trimmed.clear();
    set_stack_trimmer(&record_trim);
    trim_current_stack();
    set_stack_trimmer(nullptr);
    trim_current_stack();
    log::spawn_guarded("trim-test", [] {}).join();
    EXPECT_EQ(trimmed().size(), 1u);
}

}  // namespace
}  // namespace dunmora::util
