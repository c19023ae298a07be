# The settings window's bridge: its decisions, and the server with real WebSocket and HTTP
# clients on 127.0.0.1.

# The bridge in a program of its own, for a client in another process.
add_executable(bridge_remote_server ${CMAKE_CURRENT_LIST_DIR}/remote_server.cpp)
target_include_directories(bridge_remote_server PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(bridge_remote_server PRIVATE dunmora_bridge)

if(NOT CMAKE_CROSSCOMPILING)
  # The tests' WebSocket and HTTP client, compiled once for the programs that use it.
  add_library(dunmora_bridge_client STATIC ${CMAKE_CURRENT_LIST_DIR}/bridge_client.cpp)
  target_include_directories(dunmora_bridge_client PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(dunmora_bridge_client PUBLIC dunmora_bridge)

  dunmora_add_test(bridge_tests
    ${CMAKE_CURRENT_LIST_DIR}/decisions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/embedded_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_test.cpp
  )
  target_link_libraries(bridge_tests PRIVATE dunmora_bridge_client)

  # The Linux client against bridge_remote_server over 127.0.0.1: the native program here;
  # the windows build's under Wine when DUNMORA_BRIDGE_WINE_SERVER names its .exe.
  add_executable(bridge_remote_client ${CMAKE_CURRENT_LIST_DIR}/remote_client.cpp)
  target_include_directories(bridge_remote_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(bridge_remote_client PRIVATE dunmora_bridge_client GTest::gtest dunmora_test_run)
  dunmora_use_test_precompiled_headers(bridge_remote_client)
  add_test(NAME bridge_remote_native
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/bridge_remote_check.sh $<TARGET_FILE:bridge_remote_client>
                   $<TARGET_FILE:bridge_remote_server> ${CMAKE_CURRENT_BINARY_DIR}/bridge_remote_native)
  set_tests_properties(bridge_remote_native PROPERTIES TIMEOUT 300)
  # The settings page's side against the real dunmora.exe under Wine: run by
  # tests/app/app_exe_test.sh bridge (scripts/test.sh, after both builds).
  add_executable(bridge_app_client ${CMAKE_CURRENT_LIST_DIR}/app_client.cpp)
  target_include_directories(bridge_app_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(bridge_app_client PRIVATE dunmora_bridge_client GTest::gtest dunmora_test_run)
  dunmora_use_test_precompiled_headers(bridge_app_client)
  set(DUNMORA_BRIDGE_WINE_SERVER "" CACHE FILEPATH "bridge_remote_server.exe of the windows build")
  if(DUNMORA_BRIDGE_WINE_SERVER)
    add_test(NAME bridge_remote_wine
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/bridge_remote_check.sh $<TARGET_FILE:bridge_remote_client>
                     ${DUNMORA_BRIDGE_WINE_SERVER} ${CMAKE_CURRENT_BINARY_DIR}/bridge_remote_wine)
    set_tests_properties(bridge_remote_wine PROPERTIES TIMEOUT 300)
  endif()
else()
  # The decisions and the embedded files again in the windows build.
  dunmora_add_test(bridge_tests ${CMAKE_CURRENT_LIST_DIR}/decisions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/embedded_test.cpp)
  target_link_libraries(bridge_tests PRIVATE dunmora_bridge)
  if(WIN32)
    # The browser app windows on the Wine desktop, with the tests' stand-in browser
    # registered as Edge (it logs its command line and opens one window).
    add_executable(browser_standin WIN32 ${PROJECT_SOURCE_DIR}/tests/support/browser_standin.cpp)
    target_link_libraries(browser_standin PRIVATE user32 gdi32 shell32)
    target_link_options(browser_standin PRIVATE -municode)
    dunmora_add_test(browser_window_win_tests ${CMAKE_CURRENT_LIST_DIR}/windows/browser_window_win_test.cpp)
    target_link_libraries(browser_window_win_tests PRIVATE dunmora_bridge advapi32 user32)
    add_dependencies(browser_window_win_tests browser_standin)
    set_tests_properties(browser_window_win_tests PROPERTIES RESOURCE_LOCK wine_desktop)
  endif()
endif()
# The folder the embedded files came from: when the built front end replaces the placeholder,
# only the one-line source that names it is compiled again.
get_property(_web_assets GLOBAL PROPERTY DUNMORA_WEB_ASSETS)
dunmora_test_path(bridge_tests embedded_folder "${_web_assets}")
