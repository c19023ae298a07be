# The updater: versions, manifest, minisign verification, download and install against a local
# stand-in for the download server. Keys and signatures come from the minisign tool at test
# time (a missing minisign is a configure error).
find_program(DUNMORA_MINISIGN_PROGRAM minisign REQUIRED)
if(NOT CMAKE_CROSSCOMPILING)
  dunmora_add_test(updater_tests
    ${CMAKE_CURRENT_LIST_DIR}/decisions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scripted_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
  )
  target_link_libraries(updater_tests PRIVATE dunmora_updater dunmora_update_settings)
  target_compile_definitions(updater_tests PRIVATE DUNMORA_MINISIGN="${DUNMORA_MINISIGN_PROGRAM}")
  # A build whose manifest address is plain http to another machine does not configure.
  add_test(NAME updater_endpoint_configure
           COMMAND ${CMAKE_COMMAND} -DCHECK=${PROJECT_SOURCE_DIR}/cmake/UpdaterEndpoint.cmake
                   -P ${CMAKE_CURRENT_LIST_DIR}/endpoint_configure_check.cmake)
endif()

if(WIN32)
  # WinHTTP downloads and a whole download_and_install that runs a stand-in installer, under
  # Wine. The installer is signed by minisign (natively) in a ctest step before the test.
  add_executable(updater_test_installer ${CMAKE_CURRENT_LIST_DIR}/test_installer.cpp)
  target_link_libraries(updater_test_installer PRIVATE shell32)
  set(_fixtures "${CMAKE_CURRENT_BINARY_DIR}/updater_fixtures")
  dunmora_add_test(updater_win_tests ${CMAKE_CURRENT_LIST_DIR}/updater_win_test.cpp)
  target_link_libraries(updater_win_tests PRIVATE dunmora_updater dunmora_update_settings)
  dunmora_test_path(updater_win_tests updater_fixtures "Z:${_fixtures}")
  add_dependencies(updater_win_tests updater_test_installer)
  add_test(NAME updater_win_fixtures
           COMMAND ${CMAKE_COMMAND} -DMINISIGN=${DUNMORA_MINISIGN_PROGRAM}
                   -DINSTALLER=$<TARGET_FILE:updater_test_installer> -DOUT=${_fixtures}
                   -P ${CMAKE_CURRENT_LIST_DIR}/make_win_fixtures.cmake)
  set_tests_properties(updater_win_fixtures PROPERTIES FIXTURES_SETUP updater_win_signed)
  set_tests_properties(updater_win_tests PROPERTIES FIXTURES_REQUIRED updater_win_signed)
endif()
