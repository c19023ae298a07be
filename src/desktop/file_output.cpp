/*
 * Appends through an OutputFile of its own and returns the status of close, so a failure there
 * reaches the caller.
 */
#include "desktop/file_output.hpp"

namespace dunmora::desktop {

util::Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = OutputFile::open_append(path);
    if (!file) return file.take_error();
    DUNMORA_TRY_STATUS(file->write_all(bytes));
    return file->close();
}

}  // namespace dunmora::desktop
