# Builds a file's bytes into a target: generates a source that defines
#   std::string_view <function>()   in namespace <namespace>
# returning the bytes. Regenerated when the file changes (CMake re-runs its configure step).
function(dunmora_embed_file target file namespace function)
  file(READ "${file}" _hex HEX)
  file(SIZE "${file}" _size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " _bytes "${_bytes}")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/generated/${function}.cpp")
  set(_text "// Generated from ${file}; do not edit.\n#include <string_view>\n\nnamespace ${namespace} {\nnamespace {\nconst unsigned char kBytes[${_size}] = {\n    ${_bytes}\n};\n}  // namespace\n\nstd::string_view ${function}() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes}; }\n\n}  // namespace ${namespace}\n")
  if(EXISTS "${_out}")
    file(READ "${_out}" _old)
  endif()
  if(NOT "${_old}" STREQUAL "${_text}")
    file(WRITE "${_out}" "${_text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${_out}")
endfunction()
