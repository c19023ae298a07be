// Exporting the portable part of the configuration to a JSON file and importing it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/types.hpp"
#include "core/clock.hpp"
#include "core/engine/handle.hpp"
#include "desktop/config_side_effects.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::config {

inline constexpr const char* kExportApp = "dunmora";
inline constexpr std::uint64_t kExportSchemaVersion = 1;
// A file to import may come from anywhere: one above this size is refused unread
// (IMPORT_READ_FAILED), far above what an export of any real configuration takes.
inline constexpr std::uint64_t kImportMaxBytes = 16 * 1024 * 1024;

// What an import brought in: the counts of each section as read from the file (a trigger
// the engine then drops is counted). Written in this order.
struct ImportSummary {
    std::uint64_t profiles = 0;
    std::uint64_t rules = 0;
    std::uint64_t displays = 0;
    std::uint64_t hotkeys = 0;
    std::uint64_t triggers = 0;
    bool operator==(const ImportSummary&) const = default;
};

std::string write_import_summary(const ImportSummary& summary);

// The export file's object for a configuration and the moment of the export.
json::Value export_document(const config::AppConfig& config, core::Instant exported_at);
// Its text: two-space indentation, no byte-order mark, no final line feed.
std::string export_text(const config::AppConfig& config, core::Instant exported_at);

// Writes the engine's configuration to `path` through a temporary file beside it, so a
// failed export leaves an earlier file at that path whole.
util::Status export_config_command(const core::engine::EngineHandle& engine, const std::filesystem::path& path,
                                   const core::Clock& clock);

// Reads and checks the file, hands it to the engine as one import_config operation and,
// after a success, brings the shell in line (`effects` may be null).
util::Expected<ImportSummary> import_config_command(desktop::ConfigSideEffects* effects,
                                                    const core::engine::EngineHandle& engine,
                                                    const std::filesystem::path& path);

// Steps 1 to 5 of the import on text already read: the file's sections or the error code.
util::Expected<config::ImportedConfig> read_import_text(std::string_view text);

}  // namespace dunmora::config
