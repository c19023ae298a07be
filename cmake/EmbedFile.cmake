# Builds a file's bytes into a target: generates a source that defines
#   std::string_view <function>()   in namespace <namespace>
# returning the bytes. Regenerated when the file changes (CMake re-runs its configure step).
include_guard(GLOBAL)

# A file's bytes as the items of a C array ("0x1f,0x8b,...", sixteen to a line) in
# <out_bytes> and its size in <out_size>; CMake re-runs its configure step when it changes.
function(dunmora_file_bytes file out_bytes out_size)
  file(READ "${file}" _hex HEX)
  file(SIZE "${file}" _size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " _bytes "${_bytes}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  set(${out_bytes} "${_bytes}" PARENT_SCOPE)
  set(${out_size} "${_size}" PARENT_SCOPE)
endfunction()

# Writes <text> to <path> only when it differs, so that an unchanged source is not rebuilt.
function(dunmora_write_if_changed path text)
  set(_old "")
  if(EXISTS "${path}")
    file(READ "${path}" _old)
  endif()
  if(NOT "${_old}" STREQUAL "${text}")
    file(WRITE "${path}" "${text}")
  endif()
endfunction()

function(dunmora_embed_file target file namespace function)
  dunmora_file_bytes("${file}" _bytes _size)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/generated/${function}.cpp")
  dunmora_write_if_changed("${_out}" "// Generated from ${file}; do not edit.\n#include <string_view>\n\nnamespace ${namespace} {\nnamespace {\nconst unsigned char kBytes[${_size}] = {\n    ${_bytes}\n};\n}  // namespace\n\nstd::string_view ${function}() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes}; }\n\n}  // namespace ${namespace}\n")
  target_sources(${target} PRIVATE "${_out}")
endfunction()
