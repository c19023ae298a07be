// The bodies of the IPC commands about logs, for the command handler to wrap.
#pragma once

#include <string>
#include <string_view>

#include "desktop/paths.hpp"
#include "infra/log_export.hpp"
#include "log/panic.hpp"
#include "util/expected.hpp"

namespace dunmora::ipc {

// `write_frontend_error_command` (argument `error`): appends a front-end error block to
// "panic.log"; replies null, or the system's error text.
inline util::Status write_frontend_error_command(std::string_view error) { return log::log_frontend_error(error); }

// `export_logs_command`: the new archive's path, or the export's error text unchanged.
inline util::Expected<std::string> export_logs_command(const desktop::Paths& paths) { return infra::export_logs(paths); }

}  // namespace dunmora::ipc
