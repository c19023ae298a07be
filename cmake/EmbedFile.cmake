# Builds a file's bytes into a target: generates a source that defines
#   std::string_view <function>()   in namespace <namespace>
# returning the bytes. The assembler takes the file in whole (.incbin), which costs next to
# nothing where a C array of its bytes took the compiler seconds a megabyte. The generated
# source names each file's SHA-256, so that a changed file changes it (for the compiler cache
# too, which sees only the source); CMake re-runs its configure step when a file changes.
# Files are named relative to the build folder, where the compiles run, so that the same
# commit gives the same source in every clone and the compiler cache finds it built in another.
include_guard(GLOBAL)

# dunmora_build_relative(OUT FILE): FILE as the compiles see it, relative to the build folder.
function(dunmora_build_relative out file)
  file(RELATIVE_PATH _rel "${CMAKE_BINARY_DIR}" "${file}")
  set(${out} "${_rel}" PARENT_SCOPE)
endfunction()

# dunmora_c_string_text(OUT TEXT): TEXT as the inside of a C string literal.
function(dunmora_c_string_text out text)
  string(REPLACE "\\" "\\\\" _text "${text}")
  string(REPLACE "\"" "\\\"" _text "${_text}")
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# dunmora_incbin(OUT_ASM OUT_DECLS SYMBOL FILE): the assembler lines that place FILE's bytes in
# the read-only data between the local labels SYMBOL and SYMBOL_end, and the C++ declarations
# of the two, with FILE's SHA-256; CMake re-runs its configure step when FILE changes.
function(dunmora_incbin out_asm out_decls symbol file)
  file(SHA256 "${file}" _hash)
  dunmora_build_relative(_path "${file}")
  dunmora_c_string_text(_path "${_path}")
  set(${out_asm} ".balign 16\n${symbol}:\n.incbin \"${_path}\"\n${symbol}_end:\n" PARENT_SCOPE)
  set(${out_decls} "extern \"C\" const char ${symbol}[], ${symbol}_end[];  // SHA-256 ${_hash}\n" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()

# dunmora_incbin_source(OUT ASM DECLS): a source's opening: the data of ASM in the read-only
# section of the object format, and DECLS.
function(dunmora_incbin_source out asm decls)
  set(${out} "#if defined(_WIN32)\n#define DUNMORA_READ_ONLY \".section .rdata,\\\"dr\\\"\\n\"\n#else\n#define DUNMORA_READ_ONLY \".section .rodata\\n\"\n#endif\n__asm__(DUNMORA_READ_ONLY R\"dunmora_asm(\n${asm}.text\n)dunmora_asm\");\n\n${decls}" PARENT_SCOPE)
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
  dunmora_incbin(_asm _decls "dunmora_embed_${function}" "${file}")
  dunmora_incbin_source(_head "${_asm}" "${_decls}")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/generated/${function}.cpp")
  dunmora_build_relative(_from "${file}")
  dunmora_write_if_changed("${_out}" "// Generated from ${_from}; do not edit.\n#include <string_view>\n\n${_head}\nnamespace ${namespace} {\n\nstd::string_view ${function}() {\n    return {dunmora_embed_${function}, static_cast<std::size_t>(dunmora_embed_${function}_end - dunmora_embed_${function})};\n}\n\n}  // namespace ${namespace}\n")
  target_sources(${target} PRIVATE "${_out}")
  set_source_files_properties("${_out}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${file}")
endfunction()
