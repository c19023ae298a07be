// The user's folders from the Windows shell: known folders for application data, the
// temp-path query for temporary files.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "desktop/paths.hpp"
#include "desktop/windows/error_text.hpp"

namespace dunmora::desktop {
namespace {

namespace fs = std::filesystem;

util::Expected<fs::path> known_folder(REFKNOWNFOLDERID id, const char* what) {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    if (FAILED(hr)) {
        // The shell's contract leaves the buffer to the caller on failure too.
        if (raw) CoTaskMemFree(raw);
        return util::fail(std::string("could not resolve the ") + what +
                          " folder: " + windows::error_text(static_cast<unsigned long>(hr)));
    }
    // The path copies the text, so the shell's buffer can be freed right after.
    fs::path folder(raw);
    CoTaskMemFree(raw);
    return folder;
}

class WindowsPaths final : public Paths {
public:
    util::Expected<fs::path> roaming_data_dir() const override {
        return known_folder(FOLDERID_RoamingAppData, "roaming application data");
    }
    util::Expected<fs::path> local_data_dir() const override {
        return known_folder(FOLDERID_LocalAppData, "local application data");
    }
    util::Expected<fs::path> temp_dir() const override {
        // The longest answer is MAX_PATH + 1 characters, and one more is needed for the null: 262
        // in all.
        wchar_t buffer[MAX_PATH + 2];
        const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
        if (n == 0 || n >= std::size(buffer))
            return util::fail("could not resolve the temp folder: " + windows::error_text(GetLastError()));
        std::wstring text(buffer, n);
        while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
        return fs::path(text);
    }
};

}  // namespace

std::shared_ptr<const Paths> system_paths() {
    // Created on the first call, with initialisation guarded by the language, and shared by later
    // callers; the object holds no state.
    static const auto instance = std::make_shared<const WindowsPaths>();
    return instance;
}

}  // namespace dunmora::desktop
