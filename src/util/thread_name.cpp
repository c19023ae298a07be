#include "util/thread_name.hpp"

#include <pthread.h>

namespace dunmora::util {

void set_current_thread_name(const char* name) noexcept {
    // Both builds use POSIX threads (winpthreads in the Windows build).
    (void)pthread_setname_np(pthread_self(), name);
}

}  // namespace dunmora::util
