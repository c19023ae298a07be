/*
 * Copies with the non-throwing overload of copy_file and turns a failure into the system's message
 * plus its number.
 */
#include "desktop/files.hpp"

namespace dunmora::desktop {

util::Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return util::fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return {};
}

}  // namespace dunmora::desktop
