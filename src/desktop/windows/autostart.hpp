// Launch at login through the value of the program's name under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, holding the quoted program path.
#pragma once

#include <string>

#include "desktop/autostart.hpp"

namespace dunmora::desktop::windows {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKeyAutostart final : public desktop::Autostart {
public:
    // `value_name` is the program's name ("dunmora"); `exe_path` its full path (UTF-8).
    RunKeyAutostart(std::string value_name, std::string exe_path)
        : value_name_(std::move(value_name)), exe_path_(std::move(exe_path)) {}

    util::Status enable() override;
    util::Status disable() override;
    util::Expected<bool> is_enabled() override;

private:
    std::string value_name_;
    std::string exe_path_;
};

// The running program's full path (GetModuleFileNameW) in UTF-8.
std::string current_exe_path();

}  // namespace dunmora::desktop::windows
