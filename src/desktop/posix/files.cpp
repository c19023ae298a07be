#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>

#include "desktop/files.hpp"
#include "desktop/posix/os_error.hpp"

namespace dunmora::desktop {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

util::Expected<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_error(errno);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) return util::fail(file_too_large_text(max_bytes));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

util::Expected<std::string> read_file(const std::filesystem::path& path) {
    return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target) {
    auto temp = target;
    temp += ".tmp-" + std::to_string(::getpid());
    return temp;
}

util::Expected<bool> write_file_atomically_if(const std::filesystem::path& target, std::string_view bytes,
                                              const std::function<bool()>& may_replace) {
    const auto temp = atomic_write_temp_path(target);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return os_error(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::unlink(temp.c_str());
            return os_error(code);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    if (may_replace && !may_replace()) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    return true;
}

util::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    auto written = write_file_atomically_if(target, bytes, nullptr);
    if (!written) return written.take_error();
    return {};
}

util::Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return os_error(ec.value());
    return {};
}

}  // namespace dunmora::desktop
