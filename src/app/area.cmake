# The program itself: the start-up order, external actions as engine commands, the
# single-instance message, the UI thread; and on Windows the executable dunmora.exe.
add_library(dunmora_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/break_notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/external.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
)
if(WIN32)
  target_sources(dunmora_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../desktop/windows/ui_thread.cpp)
else()
  target_sources(dunmora_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../desktop/posix/ui_thread.cpp)
endif()
target_link_libraries(dunmora_app PUBLIC dunmora_core)

# The break notifications' texts from the settings page's language tables, made again when a
# table changes; the build fails when a text the program needs is not in the English table.
file(GLOB _dunmora_locale_tables CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/src/i18n/locales/*.ts)
set(_dunmora_break_texts ${CMAKE_CURRENT_BINARY_DIR}/generated/break_texts.inc)
add_custom_command(
  OUTPUT ${_dunmora_break_texts}
  COMMAND ${CMAKE_COMMAND} -DLOCALES_DIR=${PROJECT_SOURCE_DIR}/web/src/i18n/locales -DOUTPUT=${_dunmora_break_texts}
          -P ${PROJECT_SOURCE_DIR}/cmake/BreakTexts.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/BreakTexts.cmake ${_dunmora_locale_tables}
  COMMENT "Break notification texts from the settings page's language tables"
  VERBATIM)
target_sources(dunmora_app PRIVATE ${_dunmora_break_texts})
target_include_directories(dunmora_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

if(WIN32)
  enable_language(RC)
  set(_win ${CMAKE_CURRENT_LIST_DIR}/../desktop/windows)
  # The program's own sources, compiled once for dunmora.exe and for the tests' build of it
  # with other update settings (dunmora_add_program).
  add_library(dunmora_program OBJECT
    ${_win}/app_main.cpp
    ${_win}/program.cpp
    ${_win}/plugin_services.cpp
    ${_win}/single_instance.cpp
    ${_win}/url_scheme.cpp
  )
  target_link_libraries(dunmora_program PUBLIC dunmora_app advapi32 user32 shell32 ole32 uuid
                        dunmora_shell dunmora_ipc dunmora_bridge dunmora_mcp dunmora_analytics dunmora_updater)
  # The resources: the icon and the application manifest, by their full paths.
  set(DUNMORA_ICON_FILE ${PROJECT_SOURCE_DIR}/assets/icons/dunmora.ico)
  set(DUNMORA_MANIFEST_FILE ${_win}/dunmora.manifest)
  configure_file(${_win}/dunmora.rc.in ${CMAKE_CURRENT_BINARY_DIR}/dunmora.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/dunmora.rc PROPERTIES
    OBJECT_DEPENDS "${DUNMORA_MANIFEST_FILE};${DUNMORA_ICON_FILE}")
  set(DUNMORA_PROGRAM_RC ${CMAKE_CURRENT_BINARY_DIR}/dunmora.rc CACHE INTERNAL "the program's resource script")
  # dunmora_add_program(TARGET SETTINGS): the program, with the update settings of the object
  # library SETTINGS.
  function(dunmora_add_program target settings)
    add_executable(${target} WIN32 ${DUNMORA_PROGRAM_RC})
    target_link_libraries(${target} PRIVATE dunmora_program ${settings} dunmora_assembly)
    # Without its debug sections: they would make up nearly all of the file and, under Wine,
    # of the memory the program takes (fault-log backtraces give module offsets, which resolve
    # against an unstripped build).
    target_link_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)
    # Sections at page boundaries in the file as well as in memory: the loader can then map the
    # image instead of copying it, and only the pages the program touches take memory.
    target_link_options(${target} PRIVATE -Wl,--file-alignment,4096)
  endfunction()
endif()

# The program put together from its parts, once for both programs: dunmora.exe passes the
# Win32 services, dunmora_testhost scripted ones.
add_library(dunmora_assembly STATIC
  ${CMAKE_CURRENT_LIST_DIR}/assembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins.cpp
)
target_link_libraries(dunmora_assembly PUBLIC dunmora_app dunmora_shell dunmora_ipc dunmora_bridge dunmora_mcp
                                              dunmora_analytics)
if(WIN32)
  dunmora_add_program(dunmora dunmora_update_settings)
else()
  # The native test host the front end's browser tests drive.
  add_executable(dunmora_testhost
    ${CMAKE_CURRENT_LIST_DIR}/../desktop/testhost/scripted_platform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../desktop/testhost/testhost_main.cpp
  )
  target_link_libraries(dunmora_testhost PRIVATE dunmora_assembly dunmora_updater dunmora_update_settings)
endif()
