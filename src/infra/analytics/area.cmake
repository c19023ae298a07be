# Usage analytics: the plugin's configuration, client, delivery and the application's
# switch. (The switch and track_app_event themselves live in dunmora_core: track.cpp.)
#
# The key and the service address are settings of the build. Builds for tests and
# development give a "DEV" key and point the address at a local service, for example
#   -DDUNMORA_ANALYTICS_APP_KEY=A-DEV-0000000000 -DDUNMORA_ANALYTICS_HOST=http://127.0.0.1:3000
set(DUNMORA_ANALYTICS_APP_KEY "A-QX-4817203956" CACHE STRING "App key sent to the analytics service")
set(DUNMORA_ANALYTICS_HOST "https://metrics.dunmora.app" CACHE STRING
    "Base address of the analytics service (scheme and authority, no trailing slash); empty with a DEV key: the local development server")
option(DUNMORA_ANALYTICS_DEBUG "Mark analytics events as coming from a development build" OFF)

add_library(dunmora_analytics STATIC
  ${CMAKE_CURRENT_LIST_DIR}/client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback_submit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_props.cpp
)
target_link_libraries(dunmora_analytics PUBLIC dunmora_core dunmora_http)
# The feedback window's page, filled per request (feedback_page.cpp).
dunmora_embed_file(dunmora_analytics ${CMAKE_CURRENT_LIST_DIR}/feedback_page.html
                   dunmora::infra::analytics feedback_page_template_bytes)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/config.cpp PROPERTIES COMPILE_DEFINITIONS
  "DUNMORA_ANALYTICS_APP_KEY=\"${DUNMORA_ANALYTICS_APP_KEY}\";DUNMORA_ANALYTICS_HOST=\"${DUNMORA_ANALYTICS_HOST}\"")
if(DUNMORA_ANALYTICS_DEBUG)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/system_props.cpp PROPERTIES COMPILE_DEFINITIONS
    "DUNMORA_ANALYTICS_IS_DEBUG=1")
endif()
if(WIN32)
  target_sources(dunmora_analytics PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../../desktop/windows/system_info.cpp
  )
  target_link_libraries(dunmora_analytics PUBLIC advapi32)
endif()
