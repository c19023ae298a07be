# Header-only libraries from the system: nlohmann-json, fmt and Boost.
#
# The native build finds them in /usr/include. The cross build must not see the Linux
# system headers as a whole, so it gets a folder holding links to just these libraries.
add_library(dunmora_third_party INTERFACE)
target_compile_definitions(dunmora_third_party INTERFACE FMT_HEADER_ONLY)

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
  target_include_directories(dunmora_third_party SYSTEM INTERFACE "${_links}")
endif()

# zlib (Deflate for the log export archive): the system's in the native build; in the cross
# build the mingw-w64 package's (libz-mingw-w64-dev), linked statically.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(dunmora_third_party INTERFACE ZLIB::ZLIB)

# Sockets for the loopback servers and HTTP clients (Boost.Asio/Beast, header-only).
add_library(dunmora_net INTERFACE)
find_package(Threads REQUIRED)
target_link_libraries(dunmora_net INTERFACE dunmora_third_party Threads::Threads)
target_compile_definitions(dunmora_net INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
if(WIN32)
  target_link_libraries(dunmora_net INTERFACE ws2_32 mswsock)
endif()
