// Running a verified installer on Windows. The bytes go into a new folder of the system temp
// folder whose access list names the current user only (no inherited entries), as a new file;
// the file is then held open without write or delete sharing, read back and compared with the
// verified bytes, and started from that path. The holding handle is handed to the installer's
// process (the only handle it inherits), so the file stays unchangeable until that process
// ends: msiexec opens an .msi package only after it has started, and this program ends right
// after the start.
#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/random.hpp"
#include "desktop/updater/installer.hpp"
#include "desktop/windows/error_text.hpp"
#include "util/local_time.hpp"

namespace dunmora::desktop::updater {
namespace {

using desktop::windows::error_text;
using desktop::windows::utf16_to_utf8;
using desktop::windows::utf8_to_utf16;

struct FileHandle {
    // CreateFileW reports failure with this value, not with null, so it stands for "nothing to
    // close".
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

util::Expected<std::wstring> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return util::fail(error_text(GetLastError()));
    DWORD size = 0;
    // This call is expected to fail; it only reports the size needed. If it reports none, the
    // one-byte buffer still gives the second call a valid pointer, and that call's error is
    // returned.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    const bool ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Read before CloseHandle, which may replace the thread's last error. The same order is kept
    // around the cleanup calls further down.
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!ok) return util::fail(error_text(error));
    wchar_t* text = nullptr;
    // The Sid pointer points into `buffer`, so the buffer has to live until the text is made. The
    // text is allocated by the system and goes back through LocalFree.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return util::fail(error_text(GetLastError()));
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// One argument of a command line as CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& arg) {
    // An argument without blanks or quotes reads back unchanged even with backslashes in it. An
    // empty one must be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote: each is doubled, and one more escapes
        // the quote itself. So a\"b, with one backslash, gets 1 * 2 + 1 = 3 of them before the
        // quote. Before another character they are copied as they are.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

util::Expected<void> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length and may write less than asked, so the bytes go out in
        // parts of at most 1 MiB and the view advances by what was really written. 2.5 MiB takes
        // at least three rounds.
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), part, &written, nullptr) || written == 0)
            return util::fail(error_text(GetLastError()));
        bytes.remove_prefix(written);
    }
    // Write errors that the system's caching put off show up here, before the installer is
    // started.
    if (!FlushFileBuffers(file)) return util::fail(error_text(GetLastError()));
    return {};
}

// Reads from the handle's current position, so it needs a freshly opened file. A mismatch in
// content or in length, either way, is an error.
util::Expected<void> same_bytes(HANDLE file, std::string_view bytes) {
    std::vector<char> buffer(1 << 20);
    std::size_t at = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return util::fail(error_text(GetLastError()));
        if (got == 0) break;
        // The length test catches a file that is too long: with 10 bytes expected and 12 read, 0 +
        // 12 > 10 fails. It also keeps `at` from passing the end of `bytes`, where compare() would
        // throw.
        if (at + got > bytes.size() || bytes.compare(at, got, std::string_view(buffer.data(), got)) != 0)
            return util::fail("the written installer differs from the verified bytes");
        at += got;
    }
    // The file ended early, for example after 8 of 10 bytes that all matched.
    if (at != bytes.size()) return util::fail("the written installer differs from the verified bytes");
    return {};
}

// Starts `line` with `held` as the one handle the new process inherits.
util::Expected<void> start_holding(const std::wstring& program, std::wstring line, const std::wstring& folder,
                                   HANDLE held) {
    SIZE_T size = 0;
    // Called without a list, this fails by design and stores the size that a list with one
    // attribute needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return util::fail(error_text(GetLastError()));
    // Declared after `storage`, so the list is deleted before its memory is freed, on every return
    // from here on.
    struct Release {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~Release() { DeleteProcThreadAttributeList(list); }
    } release{attributes};
    // The list keeps a pointer to `held` rather than a copy of the handle, so the variable must
    // outlive the process start; as a parameter it does.
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &held, sizeof held, nullptr,
                                   nullptr))
        return util::fail(error_text(GetLastError()));
    // A listed handle must also be inheritable itself, or CreateProcessW refuses the start. The
    // flag is taken back afterwards so that a later process start does not pass the handle on by
    // accident.
    if (!SetHandleInformation(held, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return util::fail(error_text(GetLastError()));
    STARTUPINFOEXW startup{};
    // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, is what
    // makes the system read the attribute list behind the plain startup data.
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, which is why `line` is taken by value and
    // passed as a mutable buffer.
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, folder.c_str(), &startup.StartupInfo, &process);
    const DWORD error = GetLastError();
    SetHandleInformation(held, HANDLE_FLAG_INHERIT, 0);
    if (!started) return util::fail(error_text(error));
    // Closing these handles does not end the process; success means that it was started, not that
    // the installation finished.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

class WindowsRunner final : public InstallerRunner {
public:
    explicit WindowsRunner(std::string msi_program) : msi_program_(std::move(msi_program)) {}

    util::Expected<void> run(std::string_view bytes, const InstallerFile& file) override {
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        // A result above MAX_PATH is the length a larger buffer would need, and `temp` does not
        // hold a path then.
        if (n == 0 || n > MAX_PATH) return util::fail("no temp folder: " + error_text(GetLastError()));
        auto random = random_hex(8);
        if (!random) return random.take_error();
        const auto today = util::format_local(std::chrono::system_clock::now(), "%Y%m%d");
        // GetTempPathW ends its path with a backslash, so the folder name follows directly.
        const std::wstring folder = std::wstring(temp) + utf8_to_utf16(installer_folder_name(today, *random));

        auto sid = current_user_sid();
        if (!sid) return util::fail("could not read the current user: " + sid.error());
        // Protected (nothing inherited), full access for the user alone, passed on to the file.
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            return util::fail(error_text(GetLastError()));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        // CreateDirectoryW fails if the name already exists, so a folder made earlier by someone
        // else, with other access rights, is not taken over.
        const bool made = CreateDirectoryW(folder.c_str(), &attributes);
        const DWORD made_error = GetLastError();
        if (!made) {
            LocalFree(descriptor);
            return util::fail("could not make the installer's folder: " + error_text(made_error));
        }
        const std::wstring path = folder + L"\\" + utf8_to_utf16(file.name);
        {
            FileHandle out;
            // Share mode 0 keeps others out while the bytes are written, and CREATE_NEW refuses an
            // existing file. `attributes` points to the descriptor, which is why that is freed
            // only after this call.
            out.h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            const DWORD error = GetLastError();
            LocalFree(descriptor);
            if (out.h == INVALID_HANDLE_VALUE) return util::fail("could not write the installer: " + error_text(error));
            if (auto written = write_all(out.h, bytes); !written)
                return util::fail("could not write the installer: " + written.error());
        }
        // Held from here until the installer's process ends: readers only, no writer, no rename.
        FileHandle held;
        held.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held.h == INVALID_HANDLE_VALUE) return util::fail("could not open the installer: " + error_text(GetLastError()));
        // The writing handle had to be closed first, since an open writer conflicts with a share
        // mode of readers only. Comparing through the holding handle covers the moment between the
        // two opens.
        if (auto same = same_bytes(held.h, bytes); !same) return same.take_error();

        std::wstring program;
        // A configured program replaces msiexec for .msi packages only; any other kind of
        // installer is started as the program itself.
        if (file.kind == InstallerKind::Msi && !msi_program_.empty()) {
            program = utf8_to_utf16(msi_program_);
        } else if (file.kind == InstallerKind::Msi) {
            wchar_t system[MAX_PATH + 1] = {};
            const UINT m = GetSystemDirectoryW(system, MAX_PATH + 1);
            if (m == 0 || m > MAX_PATH) return util::fail(error_text(GetLastError()));
            // The full path from the system directory, so that no search through folders decides
            // which msiexec runs.
            program = std::wstring(system) + L"\\msiexec.exe";
        } else {
            program = path;
        }
        const auto args = passive_command(file, utf16_to_utf8(path.c_str()));
        std::wstring line = quote(program);
        // Starts at 1 because the program's own name already stands at the front of the line.
        for (std::size_t i = 1; i < args.size(); ++i) line += L" " + quote(utf8_to_utf16(args[i]));

        // `held` closes this process's handle on return. After a successful start the installer's
        // inherited copy keeps the sharing limits in force.
        return start_holding(program, std::move(line), folder, held.h);
    }

private:
    const std::string msi_program_;
};

}  // namespace

std::shared_ptr<InstallerRunner> make_system_runner(std::string msi_program) {
    return std::make_shared<WindowsRunner>(std::move(msi_program));
}

}  // namespace dunmora::desktop::updater
