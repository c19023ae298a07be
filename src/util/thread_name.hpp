// Naming the calling thread for debuggers and crash reports (best effort).
#pragma once

namespace dunmora::util {

void set_current_thread_name(const char* name) noexcept;

}  // namespace dunmora::util
