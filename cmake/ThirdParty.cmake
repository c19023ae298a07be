# Libraries from the system's headers: nlohmann-json, fmt and Boost.
#
# The native build finds them in /usr/include. The cross build must not see the Linux
# system headers as a whole, so it gets a folder holding links to just these libraries.
# fmt's compiled part is built once here (src/third_party/fmt.cpp), not in every file.
add_library(dunmora_third_party STATIC ${PROJECT_SOURCE_DIR}/src/third_party/fmt.cpp)

if(CMAKE_CROSSCOMPILING)
  set(_links "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${_links}")
  foreach(_lib nlohmann fmt boost)
    if(NOT EXISTS "/usr/include/${_lib}")
      message(FATAL_ERROR "/usr/include/${_lib} is missing: install the library's Debian -dev package")
    endif()
    if(NOT EXISTS "${_links}/${_lib}")
      file(CREATE_LINK "/usr/include/${_lib}" "${_links}/${_lib}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(dunmora_third_party SYSTEM PUBLIC "${_links}")
endif()

# zlib (Deflate for the log export archive): the system's in the native build; in the cross
# build the mingw-w64 package's (libz-mingw-w64-dev), linked statically.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(dunmora_third_party PUBLIC ZLIB::ZLIB)

# Sockets for the loopback servers and HTTP clients (Boost.Asio/Beast). Their compiled parts
# are built once, in dunmora_net (separate compilation), instead of in every file that uses them.
add_library(dunmora_net STATIC ${PROJECT_SOURCE_DIR}/src/third_party/boost_net.cpp)
find_package(Threads REQUIRED)
target_link_libraries(dunmora_net PUBLIC dunmora_third_party Threads::Threads)
target_compile_definitions(dunmora_net PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
                           BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
if(WIN32)
  target_link_libraries(dunmora_net PUBLIC ws2_32 mswsock)
endif()
if(MINGW)
  # The implementations of Asio and Beast together exceed the default COFF section count.
  target_compile_options(dunmora_net PRIVATE -Wa,-mbig-obj)
endif()
# fmt's and Boost's own sources.
dunmora_not_our_code(dunmora_third_party dunmora_net)

# Precompiled headers: the heavy third-party headers are parsed once per build instead of in
# every file. The libraries share the one of dunmora_core, the tests the one of their first
# program (dunmora_use_precompiled_headers in tests/CMakeLists.txt).
option(DUNMORA_PRECOMPILED_HEADERS "Precompile the heavy third-party headers" ON)
set(DUNMORA_PCH_LIBRARY_HEADERS
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <string>
  <string_view> <thread> <unordered_map> <variant> <vector>)
set(DUNMORA_PCH_TEST_HEADERS <gtest/gtest.h> ${DUNMORA_PCH_LIBRARY_HEADERS})

# dunmora_share_precompiled_headers(TARGET FROM): TARGET uses the precompiled headers of FROM.
function(dunmora_share_precompiled_headers target from)
  if(DUNMORA_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
