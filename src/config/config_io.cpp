/*
 * Carries the configuration to and from a JSON file. Export asks the engine for its config,
 * renders it as text and writes that atomically; import reads a size-limited file, validates it
 * and hands the result to the engine as one operation. Errors made here are a code and its details
 * joined by "|", while a failed engine request's error is passed on unchanged.
 */
#include "config/config_io.hpp"

#include <fmt/format.h>

#include "config/json.hpp"
#include "desktop/files.hpp"
#include "json/parse.hpp"
#include "util/text.hpp"

namespace dunmora::config {

// The doubled braces are fmt's escape for literal ones. Two profiles and nothing else give
// {"profiles":2,"rules":0,"displays":0,"hotkeys":0,"triggers":0}.
std::string write_import_summary(const ImportSummary& s) {
    return fmt::format(R"({{"profiles":{},"rules":{},"displays":{},"hotkeys":{},"triggers":{}}})", s.profiles, s.rules,
                       s.displays, s.hotkeys, s.triggers);
}

namespace {

// Starts from an explicit array, so an empty list is exported as [] and not as null.
template <class T, class F>
json::Value list_value(const std::vector<T>& items, F to_value) {
    auto out = json::Value::array();
    for (const auto& item : items) out.push_back(to_value(item));
    return out;
}

}  // namespace

// The "app" and "schema_version" keys are what read_import_text checks, against the same
// constants, so both sides must change together.
json::Value export_document(const config::AppConfig& c, core::Instant exported_at) {
    auto doc = json::Value::object();
    doc["active_profile_id"] = c.active_profile_id;
    doc["app"] = kExportApp;
    doc["displays"] = list_value(c.displays, config::display_config_to_value);
    doc["exported_at"] = core::format_rfc3339_utc(exported_at);
    doc["general"] = config::general_config_to_value(c.general);
    doc["hotkeys"] = list_value(c.hotkeys, config::hotkey_binding_to_value);
    doc["profiles"] = config::profiles_to_value(c.profiles);
    doc["rules"] = list_value(c.rules, config::rule_to_value);
    doc["schema_version"] = kExportSchemaVersion;
    doc["triggers"] = config::triggers_to_value(c.triggers);
    return doc;
}

std::string export_text(const config::AppConfig& config, core::Instant exported_at) {
    return json::to_pretty_text(export_document(config, exported_at));
}

util::Status export_config_command(const core::engine::EngineHandle& engine, const std::filesystem::path& path,
                                   const core::Clock& clock) {
    auto config = engine.request_config();
    if (!config) return util::fail(config.error());
    std::string text;
    // An exception while rendering becomes the same error code as a failed write, and the file at
    // `path` has not been touched yet.
    try {
        text = export_text(*config, clock.now());
    } catch (const std::exception& e) {
        return util::fail(fmt::format("EXPORT_WRITE_FAILED|{}", e.what()));
    }
    if (auto written = desktop::write_file_atomically(path, text); !written)
        return util::fail(fmt::format("EXPORT_WRITE_FAILED|{}", written.error()));
    return {};
}

util::Expected<config::ImportedConfig> read_import_text(std::string_view text) {
    if (!util::is_valid_utf8(text)) return util::fail("IMPORT_READ_FAILED|stream did not contain valid UTF-8");
    auto root = json::parse(text);
    if (!root) return util::fail(fmt::format("IMPORT_INVALID_JSON|{}", root.error()));
    const auto& v = *root;
    if (v.is_object()) {
        // Only a string naming another program is refused; a missing or non-string "app" passes.
        const auto app = v.find("app");
        if (app != v.end() && app->is_string() && app->get_ref<const std::string&>() != kExportApp)
            return util::fail(fmt::format("IMPORT_WRONG_APP|{}", app->get_ref<const std::string&>()));
    }
    // Stays "missing" for a root that is no object and for a version that is absent, negative,
    // fractional or a string: "schema_version": "1" is reported as missing. Such files therefore
    // stop at the comparison below, before any conversion.
    std::string found = "missing";
    if (v.is_object()) {
        const auto version = v.find("schema_version");
        if (version != v.end() && version->is_number_unsigned())
            found = fmt::format("{}", version->get<std::uint64_t>());
    }
    if (found != fmt::format("{}", kExportSchemaVersion))
        return util::fail(fmt::format("IMPORT_SCHEMA_MISMATCH|{}|{}", found, kExportSchemaVersion));
    // Moves the parsed tree out, so `v`, which refers to it, must not be read after this.
    auto imported = config::imported_config_from_value(std::move(*root));
    if (!imported) return util::fail(fmt::format("IMPORT_INVALID|{}", imported.error()));
    return imported;
}

util::Expected<ImportSummary> import_config_command(desktop::ConfigSideEffects* effects,
                                                    const core::engine::EngineHandle& engine,
                                                    const std::filesystem::path& path) {
    auto bytes = desktop::read_file(path, kImportMaxBytes);
    if (!bytes) return util::fail(fmt::format("IMPORT_READ_FAILED|{}", bytes.error()));
    auto imported = read_import_text(*bytes);
    if (!imported) return util::fail(imported.error());
    // Counted as read from the file, before the engine drops the triggers of missing profiles.
    const auto& c = *imported;
    // Must be taken before the config is moved into the operation below, since `c` refers to that
    // same object.
    const ImportSummary summary{c.profiles.size(), c.rules.size(), c.displays.size(), c.hotkeys.size(),
                                c.triggers.size()};
    auto outcome = engine.request_apply_op(config::op::ImportConfig{std::move(*imported)});
    if (!outcome) return util::fail(outcome.error());
    // Runs before the save check, so a change the engine reports as unsaved still has its side
    // effects applied, though the caller then gets an error in place of the counts. `effects` may
    // be null.
    if (effects) effects->apply_config_side_effects(*outcome);
    if (outcome->save_error) return util::fail(core::engine::unsaved_change_text(*outcome->save_error));
    return summary;
}

}  // namespace dunmora::config
