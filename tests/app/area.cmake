# The program's portable parts: the program object, the command-line and link actions, the
# shortcut texts, the break notifications; on Windows the real dunmora.exe under Wine.
dunmora_add_test(app_tests
  ${CMAKE_CURRENT_LIST_DIR}/app_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/break_notifications_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/external_actions_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/desktop/accelerator_test.cpp
)
target_link_libraries(app_tests PRIVATE dunmora_app dunmora_assembly)

if(NOT CMAKE_CROSSCOMPILING)
  # The break texts' generator on tables made for it: what it writes, and a missing English
  # text, which fails it (and so the build).
  set(_fixture_texts ${CMAKE_CURRENT_BINARY_DIR}/break_texts_fixture/break_texts.inc)
  add_custom_command(
    OUTPUT ${_fixture_texts}
    COMMAND ${CMAKE_COMMAND} -DLOCALES_DIR=${CMAKE_CURRENT_LIST_DIR}/fixtures/locales-escapes -DOUTPUT=${_fixture_texts}
            -P ${PROJECT_SOURCE_DIR}/cmake/BreakTexts.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/BreakTexts.cmake ${CMAKE_CURRENT_LIST_DIR}/fixtures/locales-escapes/en.ts
            ${CMAKE_CURRENT_LIST_DIR}/fixtures/locales-escapes/xx.ts
    VERBATIM)
  dunmora_add_test(break_texts_generator_tests ${CMAKE_CURRENT_LIST_DIR}/break_texts_generator_test.cpp ${_fixture_texts})
  target_include_directories(break_texts_generator_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/break_texts_fixture)
  add_test(NAME break_texts_generator_missing_english_text
           COMMAND ${CMAKE_COMMAND} -DLOCALES_DIR=${CMAKE_CURRENT_LIST_DIR}/fixtures/locales-missing-key
                   -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/break_texts_missing/break_texts.inc
                   -P ${PROJECT_SOURCE_DIR}/cmake/BreakTexts.cmake)
  # Passes on the generator's own message (which comes with a failing exit; CMake may wrap
  # its lines), nothing else.
  set_tests_properties(break_texts_generator_missing_english_text PROPERTIES
    PASS_REGULAR_EXPRESSION "key[ \n]+restBreak.notify.forceEnd.title[ \n]+is[ \n]+missing[ \n]+from[ \n]+the[ \n]+English[ \n]+table")
endif()

if(WIN32)
  # The real dunmora.exe under Wine, seen from outside by a small probe program.
  add_executable(app_probe ${CMAKE_CURRENT_LIST_DIR}/app_probe.cpp)
  target_link_libraries(app_probe PRIVATE advapi32 user32 psapi shell32)
  target_include_directories(app_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(app_probe PRIVATE -municode)
  foreach(mode control first-link quit windows autostart screenshot mcp)
    add_test(NAME app_exe_${mode}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/app_exe_test.sh ${mode} $<TARGET_FILE:dunmora>
                     $<TARGET_FILE:app_probe> $<TARGET_FILE:overlay_helper_window> ${CMAKE_CURRENT_BINARY_DIR}/app_exe)
    # Each mode has an X server, a Wine prefix and ports of its own: the modes may run side
    # by side.
    # Label blackbox: the tests of the real program from outside (scripts/test.sh runs them
    # last, once the tests beside them have ended).
    set_tests_properties(app_exe_${mode} PROPERTIES TIMEOUT 300 LABELS blackbox
                         ENVIRONMENT "DUNMORA_WINE_TEMPLATE=${DUNMORA_WINE_TEMPLATE}")
  endforeach()
  # The modes "bridge", "restart" and "install" need the native build's client as well:
  # scripts/test.sh runs them ("install" with the build dunmora_loopback_update below). The
  # modes "windows", "restart" and "install" open the settings window in the tests' stand-in
  # browser.
  add_dependencies(app_probe browser_standin)

  # dunmora.exe as built above, but with the update address and key taken from the
  # environment: the tests' real installation under Wine (app_exe_test.sh install).
  add_library(dunmora_loopback_update_settings OBJECT ${CMAKE_CURRENT_LIST_DIR}/loopback_update_settings.cpp)
  target_link_libraries(dunmora_loopback_update_settings PRIVATE dunmora_updater)
  dunmora_add_program(dunmora_loopback_update dunmora_loopback_update_settings)
  set_target_properties(dunmora_loopback_update PROPERTIES OUTPUT_NAME dunmora
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/loopback_update)
  add_dependencies(app_probe updater_test_installer)

  # The single-instance mutex and pipe (a part of dunmora.exe) on their own.
  dunmora_add_test(single_instance_win_tests ${CMAKE_CURRENT_LIST_DIR}/windows/single_instance_win_test.cpp
                   ${PROJECT_SOURCE_DIR}/src/desktop/windows/single_instance.cpp)
  target_link_libraries(single_instance_win_tests PRIVATE dunmora_app advapi32 shell32)
endif()
