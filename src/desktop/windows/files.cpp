/*
 * Reads whole files into memory and replaces files through a temporary sibling. A write goes to
 * the temp file first, is flushed and closed, and is then moved over the target, so a failed write
 * leaves the old target in place. The plain calls are thin layers over the ones with a size limit
 * or a condition. Win32 failures come back as last_error(), which has to be taken before another
 * system call can change the thread's error code.
 */
#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>

#include "desktop/files.hpp"
#include "desktop/windows/error_text.hpp"
#include "desktop/windows/os_error.hpp"

namespace dunmora::desktop {
namespace {

// Owns one file handle. INVALID_HANDLE_VALUE is the empty state, because that is what CreateFileW
// returns on failure; a null handle would count as valid here.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Resetting h_ makes a second close harmless, so the destructor can follow an explicit close.
    bool close() {
        if (!valid()) return true;
        const bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

}  // namespace

util::Expected<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // The sharing flags let others write, rename or delete the file while it is open here, so the
    // result is not a snapshot.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return last_error();
        if (n == 0) break;
        // out.size() never exceeds max_bytes, so the subtraction cannot wrap. With a limit of
        // 100000 and 65536 bytes held, 34464 remain, and a read of 40000 fails.
        if (n > max_bytes - out.size()) return util::fail(file_too_large_text(max_bytes));
        out.append(buf, n);
    }
    return out;
}

util::Expected<std::string> read_file(const std::filesystem::path& path) {
    return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target) {
    auto temp = target;
    // Appends to the file name itself, so the temp file lies in the target's folder and the move
    // stays on one volume. For process 1234, a.json becomes a.json.tmp-1234.
    temp += L".tmp-" + std::to_wstring(GetCurrentProcessId());
    return temp;
}

util::Expected<bool> write_file_atomically_if(const std::filesystem::path& target, std::string_view bytes,
                                              const std::function<bool()>& may_replace) {
    const auto temp = atomic_write_temp_path(target);
    {
        Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        if (!file.valid()) return last_error();
        std::size_t written = 0;
        while (written < bytes.size()) {
            // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
            DWORD n = 0;
            if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr)) {
                // The error is taken before closing and deleting, which may overwrite it. The file
                // was opened without sharing, so it must be closed before it can be deleted.
                auto error = last_error();
                file.close();
                DeleteFileW(temp.c_str());
                return error;
            }
            written += n;
        }
        if (!FlushFileBuffers(file.get()) || !file.close()) {
            auto error = last_error();
            DeleteFileW(temp.c_str());
            return error;
        }
    }
    // Asked after the new content is complete, just before the move. A refusal is the value false,
    // not an error; an empty function means no condition.
    if (may_replace && !may_replace()) {
        DeleteFileW(temp.c_str());
        return false;
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        auto error = last_error();
        DeleteFileW(temp.c_str());
        return error;
    }
    return true;
}

util::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    auto written = write_file_atomically_if(target, bytes, nullptr);
    if (!written) return written.take_error();
    return {};
}

// CopyFileW directly: std::filesystem::copy_file refuses to overwrite here.
util::Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return last_error();
    return {};
}

}  // namespace dunmora::desktop
