# The MCP control server's tests.
dunmora_add_test(mcp_tests
  ${CMAKE_CURRENT_LIST_DIR}/access_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_test.cpp
)
target_link_libraries(mcp_tests PRIVATE dunmora_mcp)
target_include_directories(mcp_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(MINGW)
  # Beast and GoogleTest together exceed the default COFF section count of one object.
  target_compile_options(mcp_tests PRIVATE -Wa,-mbig-obj)
endif()

# The endpoint as a program, driven by the official MCP TypeScript SDK client (node/).
add_executable(mcp_test_server ${CMAKE_CURRENT_LIST_DIR}/mcp_test_server.cpp)
target_link_libraries(mcp_test_server PRIVATE dunmora_mcp)
find_program(DUNMORA_NODE node)
if(DUNMORA_NODE)
  # The windows build runs the program under Wine (the emulator) and the SDK on the host.
  set(_mcp_server ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:mcp_test_server>)
  add_test(NAME mcp_sdk_driver COMMAND ${DUNMORA_NODE} ${CMAKE_CURRENT_LIST_DIR}/node/driver.mjs ${_mcp_server})
  # A short run of the load benchmark (node/load.mjs): fails on a failed call or a session
  # left behind; the calls per second it prints are not judged.
  add_test(NAME mcp_load_smoke
           COMMAND ${DUNMORA_NODE} ${CMAKE_CURRENT_LIST_DIR}/node/load.mjs --clients 4 --calls 25 ${_mcp_server})
  set_tests_properties(mcp_sdk_driver mcp_load_smoke PROPERTIES TIMEOUT 180)
else()
  # node is required: without it the SDK tests fail, they are not left out.
  add_test(NAME mcp_sdk_driver COMMAND ${CMAKE_COMMAND} -E echo "node is not installed: the MCP SDK tests cannot run")
  set_tests_properties(mcp_sdk_driver PROPERTIES WILL_FAIL ON)
endif()
