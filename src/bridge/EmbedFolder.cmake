# Builds every file of a folder into a target: generates a source that defines
#   std::span<const dunmora::bridge::EmbeddedFile> <function>()   in namespace <namespace>
# with one entry per file ("/" + the path relative to the folder, with forward slashes, and
# the file's bytes), sorted by path. Files are re-read when they change and the folder is
# globbed again at every build, so added or removed files regenerate the table.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/EmbedFile.cmake)

function(dunmora_embed_folder target folder namespace function)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
  list(SORT _files)
  set(_arrays "")
  set(_entries "")
  set(_index 0)
  foreach(_file IN LISTS _files)
    file(RELATIVE_PATH _rel "${folder}" "${_file}")
    dunmora_file_bytes("${_file}" _bytes _size)
    if(_size EQUAL 0)
      set(_bytes "0x00")
    endif()
    string(APPEND _arrays "const unsigned char kFile${_index}[] = {\n    ${_bytes}\n};\n")
    string(APPEND _entries "    {\"/${_rel}\", {reinterpret_cast<const char*>(kFile${_index}), ${_size}}},\n")
    math(EXPR _index "${_index} + 1")
  endforeach()
  if(_index EQUAL 0)
    message(FATAL_ERROR "dunmora_embed_folder: ${folder} holds no files")
  endif()
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/generated/${function}.cpp")
  dunmora_write_if_changed("${_out}" "// Generated from the files of ${folder}; do not edit.\n#include <span>\n\n#include \"bridge/assets.hpp\"\n\nnamespace ${namespace} {\nnamespace {\n${_arrays}const EmbeddedFile kFiles[] = {\n${_entries}};\n}  // namespace\n\nstd::span<const EmbeddedFile> ${function}() { return kFiles; }\n\n}  // namespace ${namespace}\n")
  target_sources(${target} PRIVATE "${_out}")
endfunction()
