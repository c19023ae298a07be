# dunmora_check_updater_endpoint(ADDRESS): stops the configure step unless ADDRESS is an update
# manifest address this program accepts: its path is /dunmora-latest.json, and it is https, or
# plain http to this machine only (127.0.0.1, [::1], localhost: the tests' servers).
function(dunmora_check_updater_endpoint address)
  if(NOT address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]+/dunmora-latest\\.json$")
    message(FATAL_ERROR "DUNMORA_UPDATER_ENDPOINT must be an address whose path is /dunmora-latest.json: ${address}")
  endif()
  string(TOLOWER "${address}" lowered)
  if(lowered MATCHES "^https://")
    return()
  endif()
  if(lowered MATCHES "^http://(127\\.0\\.0\\.1|\\[::1\\]|localhost)(:[0-9]+)?/")
    return()
  endif()
  message(FATAL_ERROR "DUNMORA_UPDATER_ENDPOINT must be an https address (plain http only to 127.0.0.1, [::1] or localhost): ${address}")
endfunction()

# As a script: cmake -DADDRESS=... -P UpdaterEndpoint.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  dunmora_check_updater_endpoint("${ADDRESS}")
endif()
