# cmake -DMANIFEST=<list> -DOUTPUT=<file.cpp> -P embed_resources.cmake
#
# Writes the module's resource table as C++ source. Each manifest line is
# KIND|TYPE|ID|LANGUAGE|PATH with KIND one of:
#   STRINGS  lines "number<TAB>text" (text: body of a C string literal), one entry per string,
#            stored as UTF-16 by the compiler (u"..." literals of the UTF-8 source text)
#   VERSION  lines "key<TAB>value" (taken literally), one entry: zero-terminated UTF-16 key and
#            value pairs ended by an empty key
#   BINARY   the file's bytes
# In STRINGS and VERSION files, empty lines and lines starting with # are skipped.

cmake_minimum_required(VERSION 3.20)

if(NOT MANIFEST OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=<list> -DOUTPUT=<file.cpp> -P embed_resources.cmake")
endif()

# CMake lists split at ';' and group at brackets; keep those characters out of list handling.
set(SEMI "@NPQ_SEMICOLON@")
set(LBR "@NPQ_LBRACKET@")
set(RBR "@NPQ_RBRACKET@")

# Reads a text file into a list of lines with ';', '[' and ']' replaced by placeholders.
function(read_lines path out)
  file(READ "${path}" content)
  string(REPLACE ";" "${SEMI}" content "${content}")
  string(REPLACE "[" "${LBR}" content "${content}")
  string(REPLACE "]" "${RBR}" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Restores the placeholders and escapes for a u"..." literal. literal: also escape backslashes.
function(to_literal text literal out)
  if(literal)
    string(REPLACE "\\" "\\\\" text "${text}")
  endif()
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "${SEMI}" ";" text "${text}")
  string(REPLACE "${LBR}" "[" text "${text}")
  string(REPLACE "${RBR}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(data "")
set(entries "")
set(seen "")
set(index 0)

macro(add_entry type id language array sizeExpr)
  set(key "${type}/${id}/${language}")
  if(key IN_LIST seen)
    message(FATAL_ERROR "resource ${type} ${id} language ${language} is listed twice (${path})")
  endif()
  list(APPEND seen "${key}")
  string(APPEND entries
    "        {\"${type}\", ${id}, ${language}, reinterpret_cast<const BYTE*>(${array}), ${sizeExpr}},\n")
endmacro()

file(STRINGS "${MANIFEST}" items)
foreach(item IN LISTS items)
  string(REPLACE "|" ";" fields "${item}")
  list(GET fields 0 kind)
  list(GET fields 1 type)
  list(GET fields 2 id)
  list(GET fields 3 language)
  list(GET fields 4 path)

  if(kind STREQUAL "STRINGS")
    read_lines("${path}" lines)
    set(lineNo 0)
    foreach(line IN LISTS lines)
      math(EXPR lineNo "${lineNo} + 1")
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      if(NOT line MATCHES "^([0-9]+)\t(.*)$")
        message(FATAL_ERROR "${path}:${lineNo}: expected number<TAB>text")
      endif()
      set(number "${CMAKE_MATCH_1}")
      to_literal("${CMAKE_MATCH_2}" FALSE text)
      if(number GREATER 65535)
        message(FATAL_ERROR "${path}:${lineNo}: string number ${number} is above 65535")
      endif()
      string(APPEND data "constexpr char16_t r${index}[] = u\"${text}\";\n")
      add_entry("${type}" "${number}" "${language}" "r${index}" "sizeof(r${index}) - sizeof(char16_t)")
      math(EXPR index "${index} + 1")
    endforeach()

  elseif(kind STREQUAL "VERSION")
    read_lines("${path}" lines)
    set(pairs "")
    set(lineNo 0)
    foreach(line IN LISTS lines)
      math(EXPR lineNo "${lineNo} + 1")
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      if(NOT line MATCHES "^([^\t]+)\t(.*)$")
        message(FATAL_ERROR "${path}:${lineNo}: expected key<TAB>value")
      endif()
      set(value "${CMAKE_MATCH_2}")
      to_literal("${CMAKE_MATCH_1}" TRUE key)
      to_literal("${value}" TRUE value)
      # Separate literals, so that a digit after a terminator never joins an octal escape.
      string(APPEND pairs "    u\"${key}\" u\"\\0\" u\"${value}\" u\"\\0\"\n")
    endforeach()
    # The implicit terminator of the array is the empty key that ends the list.
    string(APPEND data "constexpr char16_t r${index}[] =\n${pairs}    u\"\";\n")
    add_entry("${type}" "${id}" "${language}" "r${index}" "sizeof(r${index})")
    math(EXPR index "${index} + 1")

  elseif(kind STREQUAL "BINARY")
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    if(size EQUAL 0)
      set(bytes "0")
    else()
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
    endif()
    string(APPEND data "alignas(8) constexpr unsigned char r${index}[] = {\n    ${bytes}};\n")
    add_entry("${type}" "${id}" "${language}" "r${index}" "${size}")
    math(EXPR index "${index} + 1")

  else()
    message(FATAL_ERROR "unknown resource kind '${kind}' in ${MANIFEST}")
  endif()
endforeach()

if(index EQUAL 0)
  set(body "    *count = 0;\n    return nullptr;\n")
else()
  set(body "    static const RESOURCE_ENTRY kTable[] = {\n${entries}    };\n")
  string(APPEND body "    *count = sizeof(kTable) / sizeof(kTable[0]);\n    return kTable;\n")
endif()

file(WRITE "${OUTPUT}.tmp"
"// Generated by resources/cmake/embed_resources.cmake from the resources listed in
// resources/CMakeLists.txt. Do not edit.
#include \"resources/resource_table.h\"

namespace {
${data}}  // namespace

namespace npq_resources {

const RESOURCE_ENTRY* ModuleResourceTable(std::size_t* count) {
${body}}

}  // namespace npq_resources
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
