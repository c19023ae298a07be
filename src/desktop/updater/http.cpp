#include "desktop/updater/http.hpp"

#include <fmt/format.h>

namespace dunmora::desktop::updater {

std::string status_error(int status) { return fmt::format("the server answered {}", status); }

std::string too_large_error(std::uint64_t max_bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    if (max_bytes % kMiB == 0) return fmt::format("the download is larger than {} MiB", max_bytes / kMiB);
    return fmt::format("the download is larger than {} bytes", max_bytes);
}

std::string stalled_error(std::chrono::milliseconds stall) {
    return fmt::format("the download stalled: nothing arrived for {} ms", stall.count());
}

}  // namespace dunmora::desktop::updater
