/*
 * Holds one process-wide function pointer in an atomic and calls it if set; a single load serves
 * both test and call.
 */
#include "util/stack_trim.hpp"

#include <atomic>

namespace dunmora::util {

namespace {
std::atomic<StackTrimmer> g_trimmer{nullptr};
}

void set_stack_trimmer(StackTrimmer trimmer) noexcept { g_trimmer.store(trimmer, std::memory_order_release); }

void trim_current_stack() noexcept {
    if (const StackTrimmer trimmer = g_trimmer.load(std::memory_order_acquire)) trimmer();
}

}  // namespace dunmora::util
