# The MCP control server: the loopback endpoint, its access check, tools and lifecycle.
add_library(dunmora_mcp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
)
target_link_libraries(dunmora_mcp PUBLIC dunmora_core dunmora_net)
if(MINGW)
  # Beast's templates come close to the default COFF section count of one object.
  target_compile_options(dunmora_mcp PRIVATE -Wa,-mbig-obj)
endif()
