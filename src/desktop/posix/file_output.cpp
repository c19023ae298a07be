#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "desktop/file_output.hpp"
#include "desktop/posix/os_error.hpp"

namespace dunmora::desktop {
namespace {

util::Expected<int> open_fd(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return os_error(errno);
    return fd;
}

util::Status write_fd(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return util::fail("failed to write whole buffer");
        written += static_cast<std::size_t>(n);
    }
    return {};
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

util::Expected<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    return identity_of(st);
}

util::Expected<OutputFile> OutputFile::open_append(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_APPEND | O_CREAT);
    if (!fd) return fd.take_error();
    return OutputFile(*fd);
}

util::Expected<OutputFile> OutputFile::open_append_existing(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_APPEND);
    if (!fd) return fd.take_error();
    return OutputFile(*fd);
}

util::Expected<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_TRUNC | O_CREAT);
    if (!fd) return fd.take_error();
    return OutputFile(*fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

util::Status OutputFile::write_all(std::string_view bytes) {
    if (handle_ < 0) return util::fail("file is closed");
    return write_fd(static_cast<int>(handle_), bytes);
}

util::Expected<std::uint64_t> OutputFile::size() const {
    struct stat st {};
    if (handle_ < 0) return util::fail("file is closed");
    if (::fstat(static_cast<int>(handle_), &st) != 0) return os_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

util::Expected<FileIdentity> OutputFile::identity() const {
    struct stat st {};
    if (handle_ < 0) return util::fail("file is closed");
    if (::fstat(static_cast<int>(handle_), &st) != 0) return os_error(errno);
    return identity_of(st);
}

util::Status OutputFile::close() {
    if (handle_ < 0) return {};
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

}  // namespace dunmora::desktop
