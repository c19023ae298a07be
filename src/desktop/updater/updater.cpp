/*
 * Carries one update through three steps in a fixed order: check stores the offered manifest,
 * download keeps the installer's bytes once their signature holds, and install hands those bytes
 * to the runner. update_ and verified_ carry the state from step to step. Each step holds mutex_
 * to its end, network time included, so steps from several threads run one after another.
 */
#include "desktop/updater/updater.hpp"

#include <fmt/format.h>

#include "log/log.hpp"

namespace dunmora::desktop::updater {
json::Value settings_json(const Settings& settings) {
    json::Value windows = json::Value::object();
    windows["installMode"] = settings.install_mode;
    json::Value v = json::Value::object();
    v["endpoints"] = json::Value::array({settings.endpoint});
    v["pubkey"] = settings.pubkey_base64;
    v["windows"] = windows;
    return v;
}

json::Value update_json(const Update& update) {
    json::Value v = json::Value::object();
    v["currentVersion"] = update.current_version;
    v["version"] = update.manifest.version_text;
    // A missing date or body still appears in the object, as null.
    v["date"] = update.manifest.date ? json::Value(*update.manifest.date) : json::Value(nullptr);
    v["body"] = update.manifest.notes ? json::Value(*update.manifest.notes) : json::Value(nullptr);
    return v;
}

Updater::Updater(Settings settings, std::shared_ptr<infra::http::HttpClient> http, std::shared_ptr<InstallerRunner> runner)
    : settings_(std::move(settings)), http_(std::move(http)), runner_(std::move(runner)) {}

util::Expected<std::optional<Update>> Updater::check() {
    std::lock_guard lock(mutex_);
    // Parsed before the request, so an unusable version costs no network call. A check that fails,
    // here or further down, leaves an earlier find and its verified bytes in place.
    const auto current = parse_version(settings_.current_version);
    if (!current) return util::fail("the running version is not a semantic version: " + settings_.current_version);
    auto text = fetch(*http_, settings_.endpoint, kMaxManifestBytes, settings_.stall, {}, &cancel_);
    if (!text) return util::fail("could not fetch the update manifest: " + text.error());
    auto manifest = parse_manifest(*text);
    if (!manifest) return manifest.take_error();
    if (!offers_update(*manifest, *current)) {
        log::info(kUpdaterTarget, fmt::format("updater: {} is not newer than {}", manifest->version_text,
                                       settings_.current_version));
        // Forgets an earlier find too, so that download refuses until a later check offers
        // something.
        update_.reset();
        verified_.reset();
        return std::optional<Update>();
    }
    Update update{settings_.current_version, std::move(*manifest)};
    update_ = update;
    // Bytes from an earlier download belong to the manifest just replaced; if kept, install would
    // run them under the new one's file name and version.
    verified_.reset();
    return std::optional<Update>(std::move(update));
}

util::Expected<void> Updater::download(const GetEvents& events) {
    std::lock_guard lock(mutex_);
    // Dropped before the first possible failure, so a failed download leaves nothing to install.
    // update_ stays, and the download can be tried again without a new check.
    verified_.reset();
    if (!update_) return util::fail("no update to download: check for one first");
    const auto key = parse_public_key_base64(settings_.pubkey_base64);
    if (!key) return util::fail("the updater's public key is unusable: " + key.error());
    // Refuse before downloading when the signature cannot be read at all.
    auto signature = parse_signature_base64(update_->manifest.signature);
    if (!signature) return signature.take_error();
    // Only tested here, to refuse an unusable address before the transfer; install derives the
    // name again.
    if (auto file = installer_file(update_->manifest.url); !file) return file.take_error();
    auto bytes = fetch(*http_, update_->manifest.url, settings_.max_download_bytes, settings_.stall, events, &cancel_);
    if (!bytes) return util::fail("could not download the update: " + bytes.error());
    // The check covers the bytes in memory, and install passes on these same bytes.
    if (auto ok = verify(*key, *signature, *bytes); !ok) {
        log::warn(kUpdaterTarget, fmt::format("updater: refused {}: {}", update_->manifest.url, ok.error()));
        return util::fail("the update's signature is not valid: " + ok.error());
    }
    verified_ = std::move(*bytes);
    return {};
}

util::Expected<void> Updater::install() {
    std::lock_guard lock(mutex_);
    if (!update_ || !verified_) return util::fail("no verified update to install: download it first");
    auto file = installer_file(update_->manifest.url);
    if (!file) return file.take_error();
    // If the start fails, both members stay set and install can be called again without another
    // download.
    if (auto ran = runner_->run(*verified_, *file); !ran) return util::fail("could not start the installer: " + ran.error());
    log::info(kUpdaterTarget, fmt::format("updater: started the installer of {}", update_->manifest.version_text));
    // Installed once: a second install needs a new check and download.
    update_.reset();
    verified_.reset();
    return {};
}

// Takes no lock: a running check or download holds mutex_ while it fetches, so waiting for it here
// would mean waiting for the very request that is to stop.
void Updater::cancel() { cancel_.cancel(); }

}  // namespace dunmora::desktop::updater
