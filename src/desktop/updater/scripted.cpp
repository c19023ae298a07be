/*
 * Builds an Updater that gets its address and key from the environment and whose install step
 * passes a JSON record to a callback. Checking, downloading and verifying stay the Updater's own,
 * so the callback hears of an installer only after its signature held.
 */
#include "desktop/updater/scripted.hpp"

#include <utility>

namespace dunmora::desktop::updater {
namespace {

class RecordingRunner final : public InstallerRunner {
public:
    explicit RecordingRunner(InstallRecorder record) : record_(std::move(record)) {}

    util::Expected<void> run(std::string_view bytes, const InstallerFile& file) override {
        json::Value command = json::Value::array();
        // Nothing is written to disk here, so the bare file name is passed on; of the bytes only
        // the count is recorded.
        for (auto& part : passive_command(file, file.name)) command.push_back(std::move(part));
        record_({{"kind", "installer_run"}, {"file", file.name}, {"bytes", bytes.size()}, {"command", std::move(command)}});
        return {};
    }

private:
    InstallRecorder record_;
};

// Fails each request without touching the network.
class UnsetClient final : public infra::http::HttpClient {
public:
    util::Expected<infra::http::Response> send(const infra::http::Request&, infra::http::CancelSignal*,
                                               const infra::http::Progress&) override {
        return util::fail("the update address is not set");
    }
};

}  // namespace

std::shared_ptr<InstallerRunner> make_recording_runner(InstallRecorder record) {
    return std::make_shared<RecordingRunner>(std::move(record));
}

std::shared_ptr<Updater> make_scripted_updater(const EnvLookup& env, InstallRecorder record) {
    Settings settings = build_settings();
    const auto endpoint = env(kTestEndpointVariable);
    // A variable that is set but empty counts as unset, and the build's own key stays.
    if (const auto key = env(kTestPubkeyVariable); key && !key->empty()) settings.pubkey_base64 = *key;
    std::shared_ptr<infra::http::HttpClient> http;
    if (endpoint && !endpoint->empty()) {
        settings.endpoint = *endpoint;
        http = infra::http::make_beast_client();
    } else {
        // Cleared so that the build's own address does not linger in the settings.
        settings.endpoint.clear();
        http = std::make_shared<UnsetClient>();
    }
    return std::make_shared<Updater>(std::move(settings), std::move(http), make_recording_runner(std::move(record)));
}

}  // namespace dunmora::desktop::updater
