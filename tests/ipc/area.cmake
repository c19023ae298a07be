# The IPC command handler: the command table against a real engine, the shell's side
# effects of a configuration edit, the worker pool and the folder report.
dunmora_add_test(ipc_tests
  ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/side_effects_test.cpp
)
target_link_libraries(ipc_tests PRIVATE dunmora_ipc)
