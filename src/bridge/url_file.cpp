/*
 * Writes the address to a ".partial" file beside the target and then renames it over the target,
 * so a failed write never touches the target itself.
 */
#include "bridge/url_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace dunmora::bridge {

util::Status write_test_url_file(std::string_view url) {
    const char* name = std::getenv(kTestUrlFileVariable);
    if (!name || !*name) return {};
    namespace fs = std::filesystem;
    const fs::path target = fs::path(name);
    fs::path partial = target;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(url.data(), static_cast<std::streamsize>(url.size()));
        // Closed before the check because buffered bytes may be written only now, and a failure
        // here shows in the stream's state.
        out.close();
        if (!out) return util::fail("cannot write the test URL file");
    }
    std::error_code ec;
    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        return util::fail("cannot write the test URL file: " + ec.message());
    }
    return {};
}

}  // namespace dunmora::bridge
