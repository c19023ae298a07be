# The settings window's plugin commands: the permission gate and the plugins' decisions, in the
# program of the IPC command handler.
target_sources(ipc_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/permissions_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/window_close_test.cpp)
target_link_libraries(ipc_tests PRIVATE dunmora_assembly)

if(NOT CMAKE_CROSSCOMPILING)
  # dunmora_testhost driven from the outside, as the front end's browser tests drive it.
  dunmora_add_test(testhost_tests ${CMAKE_CURRENT_LIST_DIR}/testhost_test.cpp)
  target_include_directories(testhost_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(testhost_tests PRIVATE dunmora_bridge_client dunmora_ipc)
  # The updater's checks and installs against a local update server, signed by minisign.
  find_program(DUNMORA_MINISIGN_PROGRAM minisign REQUIRED)
  dunmora_test_path(testhost_tests testhost_program "$<TARGET_FILE:dunmora_testhost>")
  target_compile_definitions(testhost_tests PRIVATE DUNMORA_MINISIGN="${DUNMORA_MINISIGN_PROGRAM}")
  add_dependencies(testhost_tests dunmora_testhost)
endif()

# The shutdown order of the program object, in the program of its other tests.
target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shutdown_test.cpp)

if(WIN32)
  # The Win32 side of the plugins on the Wine desktop.
  dunmora_add_test(plugin_services_win_tests
    ${CMAKE_CURRENT_LIST_DIR}/windows/plugin_services_win_test.cpp
    ${PROJECT_SOURCE_DIR}/src/desktop/windows/plugin_services.cpp
    ${PROJECT_SOURCE_DIR}/src/desktop/windows/url_scheme.cpp
  )
  target_link_libraries(plugin_services_win_tests PRIVATE dunmora_shell dunmora_app dunmora_bridge ole32 uuid shell32 advapi32)
  # The process whose window is closed.
  add_dependencies(plugin_services_win_tests overlay_helper_window)
  set_tests_properties(plugin_services_win_tests PROPERTIES RESOURCE_LOCK wine_desktop)
endif()
