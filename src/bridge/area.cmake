# The settings window's bridge: a loopback HTTP + WebSocket server that serves the embedded
# front end and carries its IPC calls and events, and window "main" as a browser app window.
add_library(dunmora_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_file.cpp
)
if(WIN32)
  target_sources(dunmora_bridge PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../desktop/windows/browser_launcher.cpp)
  target_link_libraries(dunmora_bridge PUBLIC advapi32 shell32 user32)
endif()
target_link_libraries(dunmora_bridge PUBLIC dunmora_core dunmora_net)
# The server's Server::Impl holds its connection classes, which are private to its file (an
# anonymous namespace): right in a file compiled by itself, but in a unity batch the file is an
# included one, as a header is, and a class of a header that other files may define as well
# must not hold such types (-Wsubobject-linkage). It is compiled alone.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/server.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The front end's files: the built front end (web/dist, made by scripts/web.sh) when there is
# one, else a small test page. The glob is checked again at every build, so a web/dist that
# appears or goes away after the configure step switches the embedded set.
option(DUNMORA_REQUIRE_WEB "Fail when the built front end (web/dist/index.html) is missing" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/EmbedFolder.cmake)
file(GLOB _dunmora_web_index CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/web/dist/index.html")
if(_dunmora_web_index)
  set(DUNMORA_WEB_ASSETS "${PROJECT_SOURCE_DIR}/web/dist")
elseif(DUNMORA_REQUIRE_WEB)
  message(FATAL_ERROR "DUNMORA_REQUIRE_WEB: web/dist/index.html is missing; build the front end first (scripts/web.sh)")
else()
  set(DUNMORA_WEB_ASSETS "${PROJECT_SOURCE_DIR}/assets/web-placeholder")
endif()
message(STATUS "Settings front end embedded from ${DUNMORA_WEB_ASSETS}")
set_property(GLOBAL PROPERTY DUNMORA_WEB_ASSETS "${DUNMORA_WEB_ASSETS}")  # for the tests
dunmora_embed_folder(dunmora_bridge "${DUNMORA_WEB_ASSETS}" dunmora::bridge embedded_asset_files)
