// The updater service: checks the manifest, downloads and verifies the installer, runs it.
// Each operation blocks its caller; the plugin runs them off the UI thread, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/updater/http.hpp"
#include "desktop/updater/installer.hpp"
#include "desktop/updater/manifest.hpp"
#include "desktop/updater/minisign.hpp"
#include "json/value.hpp"
#include "util/expected.hpp"

namespace dunmora::desktop::updater {

// The log target of the updater and its plugin.
inline constexpr const char* kUpdaterTarget = "dunmora_lib::desktop::updater";

inline constexpr const char* kPluginName = "updater";
inline constexpr const char* kCurrentVersion = "1.0.1";
inline constexpr std::uint64_t kMaxDownloadBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

struct Settings {
    std::string endpoint;       // the manifest's address
    std::string pubkey_base64;  // Base64 of the minisign public key file
    std::string current_version = kCurrentVersion;
    std::string install_mode = "passive";
    std::uint64_t max_download_bytes = kMaxDownloadBytes;
    std::chrono::milliseconds stall{30000};
};

// The settings this build was configured with (CMake cache variables DUNMORA_UPDATER_ENDPOINT
// and DUNMORA_UPDATER_PUBKEY), with the application's version and passive installs.
Settings build_settings();

// The updater's settings as the application context carries them:
// {"endpoints": [address], "pubkey": key, "windows": {"installMode": "passive"}}.
json::Value settings_json(const Settings& settings);

// An update the last check found.
struct Update {
    std::string current_version;
    Manifest manifest;
};

// What the front end gets from a check: currentVersion, version, date, body.
json::Value update_json(const Update& update);

class Updater {
public:
    Updater(Settings settings, std::shared_ptr<infra::http::HttpClient> http, std::shared_ptr<InstallerRunner> runner);

    // Fetches the manifest (its address and the installer's must be https, or http to this
    // machine). An update only when its version is newer than the current one;
    // it is kept for download() and install(). Nothing found forgets an earlier find.
    util::Expected<std::optional<Update>> check();

    // Downloads the installer of the update found last and verifies its signature; the
    // verified bytes are kept for install(). `events` follow the download.
    util::Expected<void> download(const GetEvents& events);

    // Runs the verified installer of the last download in passive mode.
    util::Expected<void> install();

    // The program ends: a request in flight gives up at once, and every later one fails
    // without being sent. Any thread.
    void cancel();

private:
    Settings settings_;
    std::shared_ptr<infra::http::HttpClient> http_;
    std::shared_ptr<InstallerRunner> runner_;
    infra::http::CancelSignal cancel_;
    std::mutex mutex_;  // one operation at a time
    std::optional<Update> update_;
    std::optional<std::string> verified_;  // the bytes whose signature held, for update_
};

}  // namespace dunmora::desktop::updater
