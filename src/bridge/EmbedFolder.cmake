# Builds every file of a folder into a target: generates a source that defines
#   std::span<const dunmora::bridge::EmbeddedFile> <function>()   in namespace <namespace>
# with one entry per file ("/" + the path relative to the folder, with forward slashes, and
# the file's bytes), sorted by path. Files are re-read when they change and the folder is
# globbed again at every build, so added or removed files regenerate the table. The bytes go
# in as cmake/EmbedFile.cmake says.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/EmbedFile.cmake)

function(dunmora_embed_folder target folder namespace function)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
  list(SORT _files)
  set(_asm "")
  set(_decls "")
  set(_entries "")
  set(_index 0)
  foreach(_file IN LISTS _files)
    file(RELATIVE_PATH _rel "${folder}" "${_file}")
    set(_symbol "dunmora_embed_${function}_${_index}")
    dunmora_incbin(_file_asm _file_decls ${_symbol} "${_file}")
    string(APPEND _asm "${_file_asm}")
    string(APPEND _decls "${_file_decls}")
    string(APPEND _entries "        {\"/${_rel}\", {${_symbol}, static_cast<std::size_t>(${_symbol}_end - ${_symbol})}},\n")
    math(EXPR _index "${_index} + 1")
  endforeach()
  if(_index EQUAL 0)
    message(FATAL_ERROR "dunmora_embed_folder: ${folder} holds no files")
  endif()
  dunmora_incbin_source(_head "${_asm}" "${_decls}")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/generated/${function}.cpp")
  dunmora_build_relative(_from "${folder}")
  dunmora_write_if_changed("${_out}" "// Generated from the files of ${_from}; do not edit.\n#include <span>\n\n#include \"bridge/assets.hpp\"\n\n${_head}\nnamespace ${namespace} {\n\nstd::span<const EmbeddedFile> ${function}() {\n    static const EmbeddedFile files[] = {\n${_entries}    };\n    return files;\n}\n\n}  // namespace ${namespace}\n")
  target_sources(${target} PRIVATE "${_out}")
  set_source_files_properties("${_out}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${_files}")
endfunction()
