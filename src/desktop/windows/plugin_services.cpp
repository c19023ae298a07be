/*
 * Connects the program to the Windows shell: file dialogs, a watch on the light or dark app
 * setting, showing a file in Explorer, and starting this executable again. Each asynchronous
 * dialog has its own thread with its own COM apartment, and a process-wide list keeps those
 * threads until they have ended or close_file_dialogs takes them. The theme watch runs a thread
 * that sleeps on two events, one for stopping and one for registry changes. State used by a thread
 * is held through shared pointers, so it outlasts an owner that stops waiting.
 */
#include "desktop/windows/plugin_services.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop/windows/error_text.hpp"
#include "desktop/windows/url_scheme.hpp"
#include "log/log.hpp"
#include "log/owned_thread.hpp"
#include "log/panic.hpp"
#include "util/call_gate.hpp"

namespace dunmora::desktop::windows {
namespace {

constexpr const char* kPluginServicesTarget = "dunmora_lib::desktop::windows";

std::string hresult_text(const char* what, HRESULT hr) {
    // The cast makes a negative HRESULT print as eight hex digits, so E_FAIL reads 0x80004005.
    return fmt::format("{} failed (0x{:08X})", what, static_cast<unsigned long>(hr));
}

// COM on the calling thread for as long as it lives.
class ComApartment {
public:
    // The shell's dialogs need a single-threaded apartment. Declare this object before any COM
    // pointer in the same scope, so that the pointers are released before COM is shut down.
    ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        // S_FALSE, for a thread that already had COM, counts as success and needs its own
        // CoUninitialize. A failed initialisation must not be balanced.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    bool ok() const { return SUCCEEDED(hr_); }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

// Owns one COM reference and releases it at the end. It adds no reference itself: the call that
// fills it through out() hands one over.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // Does not release what is already held, so pass it only while the pointer is empty.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// The entries of `filters` point into the strings of `names` and `specs`. Moving the whole struct
// keeps those strings where they are, but a copy would still point into the original.
struct DialogSetup {
    std::vector<std::wstring> names, specs;
    std::vector<COMDLG_FILTERSPEC> filters;
    std::wstring file_name, folder, default_extension;
};

DialogSetup setup_for(const app::DialogRequest& request) {
    DialogSetup s;
    for (const auto& f : request.filters) {
        // Extensions come without a dot or star: png and jpg become *.png;*.jpg.
        std::wstring spec;
        for (const auto& ext : f.extensions) {
            if (!spec.empty()) spec += L";";
            spec += L"*." + utf8_to_utf16(ext);
        }
        s.names.push_back(utf8_to_utf16(f.name.empty() ? std::string("Files") : f.name));
        s.specs.push_back(std::move(spec));
    }
    // Done once both vectors are complete, because growing them moves their strings and can
    // invalidate c_str() pointers taken earlier.
    for (std::size_t i = 0; i < s.names.size(); ++i) s.filters.push_back({s.names[i].c_str(), s.specs[i].c_str()});
    if (!request.filters.empty() && !request.filters.front().extensions.empty())
        s.default_extension = utf8_to_utf16(request.filters.front().extensions.front());
    if (!request.default_path.empty()) {
        const std::filesystem::path p = std::filesystem::path(utf8_to_utf16(request.default_path));
        // Only an absolute path sets the folder. C:\docs\a.txt gives folder C:\docs and name
        // a.txt; docs\a.txt gives the name alone.
        if (p.has_parent_path() && p.is_absolute()) s.folder = p.parent_path().wstring();
        s.file_name = p.filename().wstring();
    }
    return s;
}

// Makes the dialog object and applies the request; the setup must outlive it.
HRESULT make_dialog(const app::DialogRequest& request, const DialogSetup& s, ComPtr<IFileDialog>& dialog) {
    HRESULT hr = request.save ? CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                                 reinterpret_cast<void**>(dialog.out()))
                              : CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                                 reinterpret_cast<void**>(dialog.out()));
    if (FAILED(hr)) return hr;
    FILEOPENDIALOGOPTIONS options = 0;
    // The dialog's default options are read first and added to, so they stay in force.
    dialog->GetOptions(&options);
    // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which item_path
    // needs. FOS_NOCHANGEDIR keeps the dialog from changing the process's current directory.
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (request.save) options |= FOS_OVERWRITEPROMPT;
    else options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (request.directory) options |= FOS_PICKFOLDERS;
    if (request.multiple) options |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(options);
    if (!request.title.empty()) dialog->SetTitle(utf8_to_utf16(request.title).c_str());
    if (!s.filters.empty()) dialog->SetFileTypes(static_cast<UINT>(s.filters.size()), s.filters.data());
    if (!s.default_extension.empty()) dialog->SetDefaultExtension(s.default_extension.c_str());
    if (!s.file_name.empty()) dialog->SetFileName(s.file_name.c_str());
    if (!s.folder.empty()) {
        ComPtr<IShellItem> folder;
        // A folder that cannot be resolved is no failure; the dialog then opens where it would by
        // default.
        if (SUCCEEDED(SHCreateItemFromParsingName(s.folder.c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(folder.out()))))
            dialog->SetFolder(folder.get());
    }
    return S_OK;
}

std::optional<std::string> item_path(IShellItem* item) {
    PWSTR path = nullptr;
    // An item without a file system path gives nullopt, and the callers leave it out.
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    std::string out = utf16_to_utf8(path);
    CoTaskMemFree(path);
    return out;
}

FileDialogResult run_dialog(const app::DialogRequest& request, const std::function<void(void*)>& before_show) {
    ComApartment com;
    if (!com.ok()) return util::fail(hresult_text("CoInitializeEx", com.result()));
    // Declared before the dialog, so it is destroyed after it; the filter pointers stay valid for
    // the dialog's whole life.
    const DialogSetup setup = setup_for(request);
    ComPtr<IFileDialog> dialog;
    if (HRESULT hr = make_dialog(request, setup, dialog); FAILED(hr)) return util::fail(hresult_text("file dialog", hr));
    // The hook gets the configured dialog, and it runs on the thread that is about to block in
    // Show.
    if (before_show) before_show(dialog.get());
    // No owner window: window "main" is a browser's, not ours.
    HRESULT hr = dialog->Show(nullptr);
    // Cancelling is a success without a value, which callers can tell from an error and from a
    // list of paths.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::vector<std::string>>{};
    if (FAILED(hr)) return util::fail(hresult_text("IFileDialog::Show", hr));
    std::vector<std::string> paths;
    // Several results are read through the open dialog's interface; a save dialog has a single
    // result even if `multiple` is set.
    if (request.multiple && !request.save) {
        ComPtr<IFileOpenDialog> open;
        ComPtr<IShellItemArray> items;
        if (SUCCEEDED(dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(open.out()))) &&
            SUCCEEDED(open->GetResults(items.out()))) {
            DWORD count = 0;
            items->GetCount(&count);
            for (DWORD i = 0; i < count; ++i) {
                ComPtr<IShellItem> item;
                if (SUCCEEDED(items->GetItemAt(i, item.out())))
                    if (auto p = item_path(item.get())) paths.push_back(*p);
            }
        }
    } else {
        ComPtr<IShellItem> item;
        if (SUCCEEDED(dialog->GetResult(item.out())))
            if (auto p = item_path(item.get())) paths.push_back(*p);
    }
    // Reached when the user confirmed but no chosen item had a usable path, so it is reported as
    // an error and not as a cancel.
    if (paths.empty()) return util::fail("the dialog gave no file system path");
    return std::optional<std::vector<std::string>>{std::move(paths)};
}

const wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class RegistryThemeWatch final : public ThemeWatch {
public:
    explicit RegistryThemeWatch(std::function<void(bool)> on_change) : watched_(std::make_shared<Watched>()) {
        Watched& w = *watched_;
        w.on_change = std::move(on_change);
        // Manual reset: once set, the stop event stays set, whenever the thread comes to look at
        // it.
        w.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Auto reset: a satisfied wait clears it, so one notification wakes the loop once.
        w.changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // Without its events or its key the watch stays idle: no thread starts, and on_change is
        // not called.
        if (!w.stop || !w.changed) {
            log::warn(kPluginServicesTarget, "system appearance not watched: " + error_text(GetLastError()));
            return;
        }
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersonalizeKey, 0, KEY_NOTIFY | KEY_QUERY_VALUE, &w.key) != ERROR_SUCCESS) {
            log::warn(kPluginServicesTarget, "system appearance not watched: the Personalize key cannot be opened");
            return;
        }
        // Watched from here on: a change right after this returns is not missed.
        w.dark = apps_use_dark_theme();
        if (!w.arm()) return;
        thread_ = log::OwnedThread("dunmora-theme-watch", [watched = watched_] { watched->loop(); });
    }
    // (A thread let go by an earlier stop is not waited for a second time.)
    ~RegistryThemeWatch() override {
        if (thread_.joinable()) (void)stop(log::kThreadEndLimit);
    }

    bool stop(std::chrono::milliseconds limit) override {
        // One deadline covers both waits. With a limit of 500 ms and 200 ms spent on closing the
        // gate, the join gets 300 ms; an overrun is raised to zero.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Set before the waits, so the loop can already be ending while they run.
        if (watched_->stop) SetEvent(watched_->stop);
        (void)watched_->delivery.close_within(limit);
        // With no thread to join and none let go, there is nothing left to wait for.
        if (!thread_.joinable() && !thread_.let_go()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return thread_.join_within(std::max(left, std::chrono::milliseconds(0)));
    }

private:
    // What the thread works with: its own, so that a thread let go at the end (held in
    // `on_change`) still has it; the handles and the key close with the last owner.
    struct Watched {
        std::function<void(bool)> on_change;
        util::CallGate delivery;  // `on_change` is not called once the watch has stopped
        HANDLE stop = nullptr, changed = nullptr;
        HKEY key = nullptr;
        // The last value known. The constructor sets it before the thread starts; from then on
        // only the loop touches it, so it needs no lock.
        bool dark = false;

        ~Watched() {
            // The null checks cover a constructor that stopped halfway.
            if (key) RegCloseKey(key);
            if (changed) CloseHandle(changed);
            if (stop) CloseHandle(stop);
        }
        // One call gives one notification, so it has to be repeated after each change. It watches
        // the values of this key and not its subkeys.
        bool arm() { return RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE) == ERROR_SUCCESS; }
        void loop() {
            for (;;) {
                HANDLE handles[] = {stop, changed};
                // When both events are set, the lower index wins, so stop goes before a change. A
                // failed wait ends the loop too.
                if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
                // Armed again before the value is read: a change that lands during the read sets
                // the event once more and is not lost.
                if (!arm()) return;
                const bool now = apps_use_dark_theme();
                // The key holds other values as well, so a wake-up does not mean that this one
                // changed.
                if (now != dark) {
                    dark = now;
                    if (!delivery.pass([&] { on_change(dark); })) return;
                }
            }
        }
    };

    std::shared_ptr<Watched> watched_;
    log::OwnedThread thread_;
};

std::wstring quote(const std::wstring& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the pending backslashes are doubled and one more escapes the quote, so
        // two become five. Before another character they stay as they were.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Doubled, so that the last one does not escape the closing quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

util::Status reveal_in_explorer(const std::filesystem::path& path, ShellSelect shell_select) {
    ComApartment com;
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.wstring().c_str());
    if (!item) return util::fail("path not found: " + utf16_to_utf8(path.wstring().c_str()));
    // A given shell_select takes the place of the shell call. With no child items listed, the
    // shell selects the item itself in its parent folder.
    const HRESULT hr = shell_select ? static_cast<HRESULT>(shell_select(item)) : SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (SUCCEEDED(hr)) return {};
    // The shell's call needs Explorer's window list, which is not always there (another
    // shell, Explorer restarting); Explorer started with "/select," does the same.
    const std::string shell_error = hresult_text("SHOpenFolderAndSelectItems", hr);
    const std::wstring parameters = L"/select," + quote(path.wstring());
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; smaller ones are error codes.
    if (started <= 32)
        return util::fail(fmt::format("{}; explorer.exe /select failed ({})", shell_error, static_cast<long long>(started)));
    log::debug(kPluginServicesTarget, shell_error + "; Explorer was started with /select instead");
    return {};
}

namespace {

// A dialog's thread, and its id once it runs (its windows are found by it).
struct DialogThread {
    // Shared with the thread, which may outlive this entry. Zero means the thread has not yet
    // stored its id.
    std::shared_ptr<std::atomic<DWORD>> id = std::make_shared<std::atomic<DWORD>>(0);
    std::unique_ptr<log::OwnedThread> thread;
};

struct DialogThreads {
    std::mutex mutex;
    std::vector<DialogThread> threads;
};

DialogThreads& dialog_threads() {
    // Not destroyed at exit, so a dialog thread still running then does not meet a destroyed mutex
    // or list.
    static DialogThreads* threads = new DialogThreads;
    return *threads;
}

// The dialog's own windows; the thread's hidden ones (COM's) are left alone.
BOOL CALLBACK close_dialog_window(HWND window, LPARAM) noexcept {
    // Posted and not sent, so the closing thread does not block on a dialog that is slow to
    // answer.
    if (IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

void show_file_dialog_async(const app::DialogRequest& request, std::function<void(FileDialogResult)> done,
                            std::function<void(void*)> before_show) {
    auto& threads = dialog_threads();
    std::lock_guard lock(threads.mutex);
    // The threads of the dialogs answered before are joined (at once: they have ended).
    std::erase_if(threads.threads, [](const DialogThread& t) { return t.thread->ended(); });
    DialogThread entry;
    try {
        // `done` is copied into the thread's function, not moved, because the handler below still
        // needs it if the thread cannot start. Otherwise it runs on the dialog's thread.
        entry.thread = std::make_unique<log::OwnedThread>(
            "dunmora-file-dialog", [id = entry.id, request, done, before_show = std::move(before_show)] {
                id->store(GetCurrentThreadId());
                done(run_dialog(request, before_show));
            });
    } catch (const std::system_error& e) {
        // Here `done` runs on the caller's thread with the list's mutex held, so it must not open
        // or close dialogs itself.
        done(util::fail(std::string("file dialog thread: ") + e.what()));
        return;
    }
    threads.threads.push_back(std::move(entry));
}

bool close_file_dialogs() {
    std::vector<DialogThread> threads;
    {
        auto& all = dialog_threads();
        std::lock_guard lock(all.mutex);
        // The list is taken out under the lock and waited for without it, so other callers are not
        // held up by the joins.
        threads.swap(all.threads);
    }
    bool ended = true;
    for (auto& t : threads) {
        // A dialog still open is closed as the user's Cancel would (its command is answered
        // with nothing chosen); one that does not close in time is let go.
        if (const DWORD id = t.id->load(); id && !t.thread->ended()) EnumThreadWindows(id, close_dialog_window, 0);
        // The join stands first in the condition, so it also runs after an earlier thread missed
        // its limit. Each thread gets the full limit, and the waits add up.
        ended = t.thread->join_within(log::kThreadEndLimit) && ended;
    }
    return ended;
}

// Builds the dialog as run_dialog does but does not show it. The file name is read back from the
// dialog itself; the other facts come from the setup.
util::Expected<FileDialogFacts> describe_file_dialog(const app::DialogRequest& request) {
    ComApartment com;
    if (!com.ok()) return util::fail(hresult_text("CoInitializeEx", com.result()));
    const DialogSetup setup = setup_for(request);
    ComPtr<IFileDialog> dialog;
    if (HRESULT hr = make_dialog(request, setup, dialog); FAILED(hr)) return util::fail(hresult_text("file dialog", hr));
    FileDialogFacts facts;
    facts.filter_count = static_cast<unsigned>(setup.filters.size());
    PWSTR name = nullptr;
    if (SUCCEEDED(dialog->GetFileName(&name)) && name) {
        facts.file_name = name;
        CoTaskMemFree(name);
    }
    facts.default_extension = setup.default_extension;
    return facts;
}

bool apps_use_dark_theme() {
    DWORD value = 1, size = sizeof(value);
    // A missing value, or one that is not a DWORD, counts as light. Otherwise 0 means dark.
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return false;
    return value == 0;
}

std::unique_ptr<ThemeWatch> watch_apps_theme(std::function<void(bool dark)> on_change) {
    // Watching starts at once and lasts as long as the returned object. on_change is called on the
    // watch's own thread.
    return std::make_unique<RegistryThemeWatch>(std::move(on_change));
}

util::Status start_program(const app::InstanceMessage& start) {
    const std::wstring exe = current_exe_path_wide();
    std::wstring command_line = quote(exe);
    // Starts at 1 because the running executable's path replaces args[0]: {x, a b, c} yields the
    // quoted path, then "a b" and c.
    for (std::size_t i = 1; i < start.args.size(); ++i) command_line += L" " + quote(utf8_to_utf16(start.args[i]));
    const std::wstring cwd = utf8_to_utf16(start.cwd);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets a mutable buffer. An empty cwd
    // passes null, and the new process then starts in this one's current directory.
    if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
        return util::fail("CreateProcessW failed: " + error_text(GetLastError()));
    // Closing these handles does not end the new process; it only gives up this side's references.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace dunmora::desktop::windows
