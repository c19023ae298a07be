# Usage analytics: configuration, client, delivery against a local stand-in service, the
# user's switch and the plugin's command.
dunmora_add_test(analytics_tests
  ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delivery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback_records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback_submit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/switch_test.cpp
)
target_link_libraries(analytics_tests PRIVATE dunmora_analytics)
# The batch body the client must send, byte for byte.
dunmora_embed_file(analytics_tests ${CMAKE_CURRENT_LIST_DIR}/fixtures/batch.json dunmora::testing batch_fixture)

if(WIN32)
  # The WinHTTP transport against the stand-in service, in one program under Wine.
  dunmora_add_test(analytics_winhttp_tests ${CMAKE_CURRENT_LIST_DIR}/winhttp_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/feedback_winhttp_test.cpp)
  target_link_libraries(analytics_winhttp_tests PRIVATE dunmora_analytics psapi)
  # The program's end while delivery waits on a service that never answers (winhttp_test.cpp).
  add_executable(analytics_exit_probe ${CMAKE_CURRENT_LIST_DIR}/exit_probe.cpp)
  target_include_directories(analytics_exit_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(analytics_exit_probe PRIVATE dunmora_analytics psapi)
  add_dependencies(analytics_winhttp_tests analytics_exit_probe)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  # The feedback page in headless Chromium (a missing node or chromium fails the test).
  add_executable(feedback_page_render ${CMAKE_CURRENT_LIST_DIR}/feedback_page_render.cpp)
  target_link_libraries(feedback_page_render PRIVATE dunmora_analytics)
  add_test(NAME feedback_page_browser
           COMMAND node --experimental-websocket ${CMAKE_CURRENT_LIST_DIR}/feedback_page_check.mjs
                   /usr/bin/chromium $<TARGET_FILE:feedback_page_render> ${CMAKE_CURRENT_BINARY_DIR}/feedback_page_work)
  set_tests_properties(feedback_page_browser PROPERTIES TIMEOUT 120)
endif()
