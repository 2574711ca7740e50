# Reading the resource sources listed in a manifest; shared by the generators of the embedded
# table (embed_resources.cmake) and of the Windows resource script (rc_resources.cmake).
#
# A manifest line is KIND|TYPE|ID|LANGUAGE|PATH with KIND one of:
#   STRINGS  lines "number<TAB>text" (text: body of a C string literal), one entry per string
#   VERSION  lines "key<TAB>value" (taken literally), one record of key and value pairs
#   BINARY   the file's bytes
# In STRINGS and VERSION files, empty lines and lines starting with # are skipped.

# CMake lists split at ';' and group at brackets; keep those characters out of list handling.
set(SEMI "@NPQ_SEMICOLON@")
set(LBR "@NPQ_LBRACKET@")
set(RBR "@NPQ_RBRACKET@")

# Splits a manifest line into kind, type, id, language and path (set in the caller's scope).
macro(npq_manifest_fields item)
  string(REPLACE "|" ";" _fields "${item}")
  list(GET _fields 0 kind)
  list(GET _fields 1 type)
  list(GET _fields 2 id)
  list(GET _fields 3 language)
  list(GET _fields 4 path)
endmacro()

# Reads a STRINGS or VERSION file into parallel lists of keys and values, with ';', '[' and ']'
# replaced by placeholders (see npq_restore_text). Stops at the first malformed line.
function(npq_read_text_entries kind path outKeys outValues)
  file(READ "${path}" content)
  string(REPLACE ";" "${SEMI}" content "${content}")
  string(REPLACE "[" "${LBR}" content "${content}")
  string(REPLACE "]" "${RBR}" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(keys "")
  set(values "")
  set(lineNo 0)
  foreach(line IN LISTS lines)
    math(EXPR lineNo "${lineNo} + 1")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(kind STREQUAL "STRINGS")
      if(NOT line MATCHES "^([0-9]+)\t(.*)$")
        message(FATAL_ERROR "${path}:${lineNo}: expected number<TAB>text")
      endif()
      if(CMAKE_MATCH_1 GREATER 65535)
        message(FATAL_ERROR "${path}:${lineNo}: string number ${CMAKE_MATCH_1} is above 65535")
      endif()
    elseif(NOT line MATCHES "^([^\t]+)\t(.*)$")
      message(FATAL_ERROR "${path}:${lineNo}: expected key<TAB>value")
    endif()
    list(APPEND keys "=${CMAKE_MATCH_1}")
    # Each item carries a leading "=" so that an empty value still takes its place in the list.
    list(APPEND values "=${CMAKE_MATCH_2}")
  endforeach()
  set(${outKeys} "${keys}" PARENT_SCOPE)
  set(${outValues} "${values}" PARENT_SCOPE)
endfunction()

# An item of a key or value list of npq_read_text_entries as text, with the placeholders restored
# and, for quoting, backslashes doubled (escapeBackslash) and each '"' replaced by quote.
function(npq_restore_text item escapeBackslash quote out)
  string(SUBSTRING "${item}" 1 -1 text)
  if(escapeBackslash)
    string(REPLACE "\\" "\\\\" text "${text}")
  endif()
  string(REPLACE "\"" "${quote}" text "${text}")
  string(REPLACE "${SEMI}" ";" text "${text}")
  string(REPLACE "${LBR}" "[" text "${text}")
  string(REPLACE "${RBR}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
