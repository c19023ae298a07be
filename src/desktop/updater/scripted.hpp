// The updater of the test host: the manifest's address and the public key come from the
// environment, and the installer is recorded instead of run.
//
//   DUNMORA_TEST_UPDATE_ENDPOINT  address of the manifest on a local stand-in server
//   DUNMORA_TEST_UPDATE_PUBKEY    Base64 of the minisign public key file that signs its installers
//
// Without an address every check fails ("the update address is not set"); the host never asks
// the real download server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/updater/updater.hpp"
#include "json/value.hpp"

namespace dunmora::desktop::updater {

inline constexpr const char* kTestEndpointVariable = "DUNMORA_TEST_UPDATE_ENDPOINT";
inline constexpr const char* kTestPubkeyVariable = "DUNMORA_TEST_UPDATE_PUBKEY";

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Gets {"kind": "installer_run", "file": name, "bytes": size, "command": [passive command line]}
// for every installer the updater would have started.
using InstallRecorder = std::function<void(json::Value record)>;

// Records each verified installer it is given and reports it as started.
std::shared_ptr<InstallerRunner> make_recording_runner(InstallRecorder record);

// This build's settings with the address and key from `env`, the Beast client and the
// recording runner.
std::shared_ptr<Updater> make_scripted_updater(const EnvLookup& env, InstallRecorder record);

}  // namespace dunmora::desktop::updater
