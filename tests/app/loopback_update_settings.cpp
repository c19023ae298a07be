// The update settings of the tests' build of dunmora.exe: the manifest's address and the public
// key come from the environment (DUNMORA_TEST_UPDATE_ENDPOINT, DUNMORA_TEST_UPDATE_PUBKEY), so a
// Wine test can serve a real update from 127.0.0.1, signed with a key it made itself.
#include <cstdlib>

#include "desktop/updater/scripted.hpp"
#include "desktop/updater/updater.hpp"

namespace dunmora::desktop::updater {

Settings build_settings() {
    Settings s;
    if (const char* endpoint = std::getenv(kTestEndpointVariable)) s.endpoint = endpoint;
    if (const char* key = std::getenv(kTestPubkeyVariable)) s.pubkey_base64 = key;
    return s;
}

}  // namespace dunmora::desktop::updater
