# The shell: the tray menu and its refresher, the hotkeys, launch at login and the automation
# ticker; on Windows also the notification-area icon, the global shortcuts and the Run value.
add_library(dunmora_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../desktop/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../desktop/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../desktop/shortcut_hold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/periodic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_labels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_menu.cpp
)
if(WIN32)
  target_sources(dunmora_shell PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../desktop/windows/autostart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../desktop/windows/global_shortcuts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../desktop/windows/tray_icon.cpp
  )
  target_link_libraries(dunmora_shell PUBLIC shell32 user32 gdi32 advapi32)
endif()
target_link_libraries(dunmora_shell PUBLIC dunmora_core Threads::Threads)
