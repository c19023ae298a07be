/*
 * Fills the updater's settings from the endpoint and public key macros fixed at build time.
 */
#include "desktop/updater/updater.hpp"

namespace dunmora::desktop::updater {

Settings build_settings() {
    Settings s;
    s.endpoint = DUNMORA_UPDATER_ENDPOINT;
    s.pubkey_base64 = DUNMORA_UPDATER_PUBKEY;
    return s;
}

}  // namespace dunmora::desktop::updater
