# Writes the break notifications' texts of the settings page's language tables as C++, so that
# the program shows the page's own texts when no page is there to show them. Run as a script:
#   cmake -DLOCALES_DIR=<web/src/i18n/locales> -DOUTPUT=<file> -P BreakTexts.cmake
# One table per <code>.ts file. Every key below must be in en.ts (the script fails naming the
# key otherwise); a table without one of them has the English text, as the page falls back to
# English (the tables that take most of their texts from en with "...en" spread it first).
# A text is a single- or double-quoted literal; its escapes are \\ \" \' \n \t and \uXXXX
# (from U+00A0 on, no surrogates); anything else fails the script, and so does a placeholder
# with a format ("{{minutes, number}}") or a nested text ("$t(...)").
cmake_minimum_required(VERSION 3.25)

set(_keys
  restBreak.notify.remind.title
  restBreak.notify.remind.body
  restBreak.notify.forceStart.title
  restBreak.notify.forceStart.body
  restBreak.notify.forceEnd.title
  restBreak.notify.forceEnd.body
)

if(NOT LOCALES_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DLOCALES_DIR=<dir> -DOUTPUT=<file> -P BreakTexts.cmake")
endif()
if(NOT EXISTS "${LOCALES_DIR}/en.ts")
  message(FATAL_ERROR "${LOCALES_DIR}/en.ts: no English table")
endif()

# The text of `key` in `file` as the body of a C++ string literal in <out>, and in
# <out>_found whether the table has the key.
function(_break_text file key out)
  set(${out}_found FALSE PARENT_SCOPE)
  file(READ "${file}" _content)
  string(REPLACE "." "\\." _key_regex "${key}")
  set(_double "\"([^\"\\\\]|\\\\.)*\"")
  set(_single "'([^'\\\\]|\\\\.)*'")
  string(REGEX MATCH "[\"']${_key_regex}[\"'][ \t\r\n]*:[ \t\r\n]*(${_double}|${_single})" _entry "${_content}")
  if(_entry STREQUAL "")
    if(_content MATCHES "[\"']${_key_regex}[\"'][ \t\r\n]*:")
      message(FATAL_ERROR "${file}: the text of ${key} is not a single string literal")
    endif()
    return()
  endif()
  string(REGEX REPLACE "^[\"']${_key_regex}[\"'][ \t\r\n]*:[ \t\r\n]*" "" _literal "${_entry}")
  string(SUBSTRING "${_literal}" 0 1 _quote)
  string(LENGTH "${_literal}" _length)
  math(EXPR _inner "${_length} - 2")
  string(SUBSTRING "${_literal}" 1 ${_inner} _text)

  # Escaped backslashes stand aside while the other escapes are checked.
  string(ASCII 1 _held)
  string(REPLACE "\\\\" "${_held}" _text "${_text}")
  string(REGEX MATCHALL "\\\\u[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]" _units "${_text}")
  foreach(_unit IN LISTS _units)
    string(SUBSTRING "${_unit}" 2 4 _hex)
    math(EXPR _code "0x${_hex}")
    if(_code LESS 160 OR (_code GREATER_EQUAL 55296 AND _code LESS 57344))
      message(FATAL_ERROR "${file}: ${key}: the escape ${_unit} is not allowed here (write the character itself)")
    endif()
  endforeach()
  string(REGEX REPLACE "\\\\(u[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]|[\"'nt])" "" _rest "${_text}")
  if(_rest MATCHES "\\\\")
    message(FATAL_ERROR "${file}: ${key}: an escape other than \\\\ \\\" \\' \\n \\t \\uXXXX")
  endif()
  # The program fills in plain placeholders only.
  if(_text MATCHES "{{[^}]*," OR _text MATCHES "\\$t\\(")
    message(FATAL_ERROR "${file}: ${key}: a formatted placeholder or a nested text, which the program does not fill in")
  endif()
  # The same escapes mean the same in C++; a bare double quote (in a single-quoted text) is
  # escaped. (A space stands before the text while the quotes are looked at.)
  if(_quote STREQUAL "'")
    set(_text " ${_text}")
    string(REGEX REPLACE "([^\\\\])\"" "\\1\\\\\"" _text "${_text}")
    string(REGEX REPLACE "([^\\\\])\"" "\\1\\\\\"" _text "${_text}")
    string(SUBSTRING "${_text}" 1 -1 _text)
  endif()
  string(REPLACE "${_held}" "\\\\" _text "${_text}")
  set(${out} "${_text}" PARENT_SCOPE)
  set(${out}_found TRUE PARENT_SCOPE)
endfunction()

# (Texts are kept in variables of their own, never in lists: a text may hold a semicolon.)
set(_index 0)
foreach(_key IN LISTS _keys)
  _break_text("${LOCALES_DIR}/en.ts" "${_key}" _text)
  if(NOT _text_found)
    message(FATAL_ERROR "${LOCALES_DIR}/en.ts: the key ${_key} is missing from the English table")
  endif()
  set(_english_${_index} "${_text}")
  math(EXPR _index "${_index} + 1")
endforeach()

file(GLOB _tables RELATIVE "${LOCALES_DIR}" "${LOCALES_DIR}/*.ts")
list(SORT _tables)
set(_rows "")
foreach(_table IN LISTS _tables)
  string(REGEX REPLACE "\\.ts$" "" _code "${_table}")
  set(_row "    {\"${_code}\",\n     {")
  set(_index 0)
  foreach(_key IN LISTS _keys)
    _break_text("${LOCALES_DIR}/${_table}" "${_key}" _text)
    if(NOT _text_found)
      set(_text "${_english_${_index}}")
    endif()
    if(_index GREATER 0)
      string(APPEND _row ",\n      ")
    endif()
    string(APPEND _row "\"${_text}\"")
    math(EXPR _index "${_index} + 1")
  endforeach()
  string(APPEND _rows "${_row}}},\n")
endforeach()

set(_key_list "")
foreach(_key IN LISTS _keys)
  string(APPEND _key_list "    \"${_key}\",\n")
endforeach()
list(LENGTH _keys _key_count)
file(WRITE "${OUTPUT}" "// Generated from the settings page's language tables by cmake/BreakTexts.cmake; do not edit.\n"
                       "// The keys, then one row of texts per table, in the keys' order.\n"
                       "inline constexpr std::size_t kBreakTextCount = ${_key_count};\n"
                       "inline constexpr std::string_view kBreakTextKeys[kBreakTextCount] = {\n${_key_list}};\n"
                       "inline constexpr BreakTextTable kBreakTextTables[] = {\n${_rows}};\n")
