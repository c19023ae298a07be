// Files written piece by piece: the running log, appended fault records, archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/expected.hpp"

namespace dunmora::desktop {

// Which file a name or an open file stands for, as the system tells files apart (its volume
// and its number there): a file renamed over another under that name is another file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` now.
util::Expected<FileIdentity> file_identity(const std::filesystem::path& path);

// An open file for writing; other processes may read, write or delete it meanwhile.
class OutputFile {
public:
    // Opens for appending, creating the file if it is missing; every write goes to the end.
    static util::Expected<OutputFile> open_append(const std::filesystem::path& path);
    // The same for a file that exists only: a missing file is not created.
    static util::Expected<OutputFile> open_append_existing(const std::filesystem::path& path);
    // Creates the file, or empties one that exists; writes follow one another from the start.
    static util::Expected<OutputFile> create(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes every byte, retrying interrupted writes; a write that takes no byte fails with
    // "failed to write whole buffer".
    util::Status write_all(std::string_view bytes);
    util::Expected<std::uint64_t> size() const;
    util::Expected<FileIdentity> identity() const;
    util::Status close();

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Opens `path` for appending (creating it), writes `bytes` with one write sequence and closes
// it. Existing content is never touched.
util::Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dunmora::desktop
