# The tray menu, its refresher and clicks, the hotkeys and launch at login.
dunmora_add_test(shell_tray_tests
  ${CMAKE_CURRENT_LIST_DIR}/hotkeys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_click_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_labels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_menu_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_refresh_test.cpp
)
target_link_libraries(shell_tray_tests PRIVATE dunmora_shell)

if(WIN32)
  # The notification-area icon and the global shortcuts on the Wine desktop, and the Run
  # value in the prefix's registry.
  dunmora_add_test(shell_win_tests
    ${CMAKE_CURRENT_LIST_DIR}/windows/shortcuts_win_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/tray_win_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/autostart_win_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/random_win_test.cpp
  )
  target_link_libraries(shell_win_tests PRIVATE dunmora_shell)
  set_tests_properties(shell_win_tests PROPERTIES RESOURCE_LOCK wine_desktop)
endif()
