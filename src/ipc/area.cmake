# The IPC command handler and its bodies.
add_library(dunmora_ipc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/side_effects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker_pool.cpp
)
find_package(Threads REQUIRED)
target_link_libraries(dunmora_ipc PUBLIC dunmora_core Threads::Threads)
