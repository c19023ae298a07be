# The updater: manifest, semantic versions, minisign verification (libgcrypt), download,
# the verified installer's run, and the plugin "updater".
#
# The public key and the manifest's address are settings of the build. A release build
# gives the maker's key (Base64 of the whole minisign public key file, as `base64 -w0
# minisign.pub` prints it) and the download server's manifest address, for example
#   -DDUNMORA_UPDATER_PUBKEY=dW50cnVzdGVk... -DDUNMORA_UPDATER_ENDPOINT=https://download.example/dunmora-latest.json
# The default key has no secret key anywhere: a build that keeps it accepts no update.
set(DUNMORA_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0JCNDU3QUU1NDkyMDU5NQpSV1NWQlpKVXJsZTB5d0xGNm5PbHJBSHBkNmllU3ZPZTBFaVVWRlp2dHk5ejF1YmdHTDZaa0FzcQo="
    CACHE STRING "The updater's minisign public key: Base64 of the whole public key file (152 characters)")
set(DUNMORA_UPDATER_ENDPOINT "https://download.dunmora.app/dunmora-latest.json" CACHE STRING
    "The address of the update manifest (its path is /dunmora-latest.json)")
string(LENGTH "${DUNMORA_UPDATER_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152 OR NOT DUNMORA_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "DUNMORA_UPDATER_PUBKEY must be the 152-character Base64 form of a minisign public key file")
endif()
include(${PROJECT_SOURCE_DIR}/cmake/UpdaterEndpoint.cmake)
dunmora_check_updater_endpoint("${DUNMORA_UPDATER_ENDPOINT}")

# libgcrypt (Ed25519, BLAKE2b): Debian's libgcrypt20-dev natively, libgcrypt-mingw-w64-dev
# (static) in the cross build.
if(CMAKE_CROSSCOMPILING AND WIN32)
  find_library(DUNMORA_GCRYPT_LIB NAMES libgcrypt.a REQUIRED)
  find_library(DUNMORA_GPG_ERROR_LIB NAMES libgpg-error.a REQUIRED)
  find_path(DUNMORA_GCRYPT_INCLUDE gcrypt.h REQUIRED)
else()
  find_library(DUNMORA_GCRYPT_LIB NAMES gcrypt REQUIRED)
  find_library(DUNMORA_GPG_ERROR_LIB NAMES gpg-error REQUIRED)
  find_path(DUNMORA_GCRYPT_INCLUDE gcrypt.h REQUIRED)
endif()
add_library(dunmora_gcrypt INTERFACE)
target_link_libraries(dunmora_gcrypt INTERFACE ${DUNMORA_GCRYPT_LIB} ${DUNMORA_GPG_ERROR_LIB})
if(CMAKE_CROSSCOMPILING AND WIN32)
  # gcrypt.h is in the compiler's own include folder (both builds); the static library needs sockets.
  target_link_libraries(dunmora_gcrypt INTERFACE ws2_32)
endif()

add_library(dunmora_updater STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
)
target_link_libraries(dunmora_updater PUBLIC dunmora_core dunmora_http PRIVATE dunmora_gcrypt)
# The build's settings (build_settings()) are objects of their own, linked into each program
# that makes an updater: a test build of the program can then bring other settings.
add_library(dunmora_update_settings OBJECT ${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp)
target_link_libraries(dunmora_update_settings PRIVATE dunmora_core)
target_compile_definitions(dunmora_update_settings PRIVATE
  "DUNMORA_UPDATER_ENDPOINT=\"${DUNMORA_UPDATER_ENDPOINT}\"" "DUNMORA_UPDATER_PUBKEY=\"${DUNMORA_UPDATER_PUBKEY}\"")
if(WIN32)
  target_sources(dunmora_updater PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../windows/updater_install.cpp
  )
  target_link_libraries(dunmora_updater PUBLIC advapi32)
endif()
