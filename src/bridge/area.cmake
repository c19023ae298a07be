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

# The front end's files: the built front end when there is one, else a small test page.
include(${CMAKE_CURRENT_LIST_DIR}/EmbedFolder.cmake)
if(EXISTS "${PROJECT_SOURCE_DIR}/web/dist/index.html")
  set(DUNMORA_WEB_ASSETS "${PROJECT_SOURCE_DIR}/web/dist")
else()
  set(DUNMORA_WEB_ASSETS "${PROJECT_SOURCE_DIR}/assets/web-placeholder")
endif()
dunmora_embed_folder(dunmora_bridge "${DUNMORA_WEB_ASSETS}" dunmora::bridge embedded_asset_files)
