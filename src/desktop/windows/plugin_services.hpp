// What the settings window's plugins need of Windows: Explorer with a file selected, the
// common file dialogs on a thread of their own, the apps' light/dark setting and its changes,
// and a new start of the program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/instance_message.hpp"
#include "app/plugins.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop::windows {

// Explorer opens the file's folder with the file selected (SHOpenFolderAndSelectItems; where
// the shell refuses that call, Explorer's own "/select," command line). `shell_select` stands
// in for the shell's call in tests: it gets the item's absolute id list and gives an HRESULT.
using ShellSelect = long (*)(const void* item);
util::Status reveal_in_explorer(const std::filesystem::path& path, ShellSelect shell_select = nullptr);

// The dialog's answer: the chosen paths, nothing for a cancel, or the failure.
using FileDialogResult = util::Expected<std::optional<std::vector<std::string>>>;

// IFileOpenDialog / IFileSaveDialog with the request's title, filters and default name, run
// on a new thread (single-threaded COM apartment) so that the UI thread goes on; `done` is
// called there. `before_show`, when set, gets the dialog's window-less COM object right
// before Show and may cancel it (tests: Close(HRESULT_FROM_WIN32(ERROR_CANCELLED))).
void show_file_dialog_async(const app::DialogRequest& request, std::function<void(FileDialogResult)> done,
                            std::function<void(void* file_dialog)> before_show = nullptr);

// The program's end: the dialogs still open are closed (as by Cancel) and their threads joined,
// each within a bound; true once all have ended.
bool close_file_dialogs();

// The dialog built from the request, for tests: the filters and default name as the dialog
// reports them, without showing it.
struct FileDialogFacts {
    unsigned filter_count = 0;
    std::wstring file_name;
    std::wstring default_extension;
};
util::Expected<FileDialogFacts> describe_file_dialog(const app::DialogRequest& request);

// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize AppsUseLightTheme == 0.
bool apps_use_dark_theme();

// Watches that value (RegNotifyChangeKeyValue on a thread of its own) and calls `on_change`
// with the new setting when it changes; destroying the watch ends the thread (stop).
class ThemeWatch {
public:
    virtual ~ThemeWatch() = default;
    // `on_change` is not called from now on (a call under way is waited for) and the thread
    // is joined, all within `limit`; a thread held beyond it (in `on_change`) is let go with
    // what it uses, which is its own. True once it has ended (or none was started).
    virtual bool stop(std::chrono::milliseconds limit) = 0;
};
std::unique_ptr<ThemeWatch> watch_apps_theme(std::function<void(bool dark)> on_change);

// Starts the program's own executable with these arguments (the first, the program path, is
// replaced by the real one) in that working folder.
util::Status start_program(const app::InstanceMessage& start);

}  // namespace dunmora::desktop::windows
