# The program's HTTP client (analytics, the feedback form, the updater): Boost.Beast natively,
# WinHTTP on Windows.
add_library(dunmora_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/beast_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client.cpp
)
target_link_libraries(dunmora_http PUBLIC dunmora_core dunmora_net)
if(WIN32)
  target_sources(dunmora_http PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../desktop/windows/http_client.cpp)
  target_link_libraries(dunmora_http PUBLIC winhttp)
  # The two clients name their private parts alike: never in one unity batch.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../../desktop/windows/http_client.cpp
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
