// The fault log of a test program: the panic hook installed once, in a folder of its own, so
// that a test can see whether a fault entry was written while it ran.
#pragma once

#include <filesystem>
#include <string>

#include "log/panic.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace dunmora::testing {

// "panic.log" of this program; the hook is installed by the first call.
inline std::filesystem::path fault_log_file() {
    static const TempDir faults;  // removed when the program ends
    static const std::filesystem::path file = [] {
        log::install_panic_hook(faults.path() / "logs");
        return log::panic_log_folder() / log::kPanicLogName;
    }();
    return file;
}

// What "panic.log" holds now ("" when there is none).
inline std::string fault_log_text() { return read_text(fault_log_file()); }

}  // namespace dunmora::testing
