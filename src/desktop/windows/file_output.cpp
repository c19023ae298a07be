/*
 * Opens, writes and closes files through Win32 handles, and identifies a file by its volume and
 * index rather than by its path. An OutputFile owns one handle, kept as an integer; a move hands
 * it over and the destructor closes it. Failures come back as values, with the system's error
 * taken right after the failed call.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "desktop/file_output.hpp"
#include "desktop/windows/error_text.hpp"
#include "desktop/windows/os_error.hpp"

namespace dunmora::desktop {
namespace {

// The same value as INVALID_HANDLE_VALUE, so a successful open never yields it.
constexpr std::intptr_t kClosed = -1;

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

util::Expected<std::intptr_t> open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // Sharing all three kinds of access lets others read, write, rename or delete the file while
    // it is open here.
    const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return reinterpret_cast<std::intptr_t>(h);
}

util::Expected<FileIdentity> identity_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    // The index comes in two 32-bit halves: high 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

util::Expected<FileIdentity> file_identity(const std::filesystem::path& path) {
    // The backup flag lets this open directories as well, and asking for attributes only needs no
    // right to read the contents.
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    auto identity = identity_of(h);
    CloseHandle(h);
    return identity;
}

// Append mode asks only for FILE_APPEND_DATA: the system then places every write at the
// end of the file, also when several handles append at the same time.
util::Expected<OutputFile> OutputFile::open_append(const std::filesystem::path& path) {
    auto h = open_handle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
    if (!h) return h.take_error();
    return OutputFile(*h);
}

// Unlike open_append, a missing file is an error here and is not created.
util::Expected<OutputFile> OutputFile::open_append_existing(const std::filesystem::path& path) {
    auto h = open_handle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING);
    if (!h) return h.take_error();
    return OutputFile(*h);
}

util::Expected<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    // CREATE_ALWAYS empties a file that already exists.
    auto h = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (!h) return h.take_error();
    return OutputFile(*h);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // In a self-move, close() would drop the handle before it could be taken over.
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

util::Status OutputFile::write_all(std::string_view bytes) {
    if (handle_ == kClosed) return util::fail("file is closed");
    std::size_t written = 0;
    while (written < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(as_handle(handle_), bytes.data() + written, chunk, &n, nullptr)) return last_error();
        // Without this, a write that succeeds with no progress would repeat forever.
        if (n == 0) return util::fail("failed to write whole buffer");
        written += n;
    }
    return {};
}

util::Expected<std::uint64_t> OutputFile::size() const {
    if (handle_ == kClosed) return util::fail("file is closed");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(handle_), &size)) return last_error();
    return static_cast<std::uint64_t>(size.QuadPart);
}

util::Expected<FileIdentity> OutputFile::identity() const {
    if (handle_ == kClosed) return util::fail("file is closed");
    return identity_of(as_handle(handle_));
}

util::Status OutputFile::close() {
    if (handle_ == kClosed) return {};
    // The handle is marked closed before the result is known, so even after a failure a second
    // close, or the destructor, won't close the same value again.
    if (!CloseHandle(as_handle(std::exchange(handle_, kClosed)))) return last_error();
    return {};
}

}  // namespace dunmora::desktop
