# Declaring the module's resources, one line each, and compiling them into a table at build time.
#
#   npq_string_table(<language> <file>)        string table: lines "number<TAB>text"
#   npq_version_record(<language> <file>)      version record (id 1): lines "key<TAB>value"
#   npq_resource(<type> <id> <language> <file>) the file's bytes; <type> is a name such as
#                                               CERTIFICATE or PNG, or "#n" for numbered type n
#   npq_dialog_template(<id> <language> <file>) dialog template (Windows only): resource-script
#                                               text from DIALOGEX on, whose $(n) are strings
#   npq_embed_resources(<target>)               generates the table source into <target>
#   npq_windows_resource_script(<target>)       on Windows, the resource script instead
#                                               (NpqWindowsResources.cmake)
#
# Languages are numbers (1033, 2052; 0 for neutral). Paths are relative to the calling folder.
# The table is written by embed_resources.cmake (cmake -P) whenever a listed file changes.

set(NPQ_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake)
set(NPQ_RESOURCE_SOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/resource_sources.cmake)

function(_npq_add_resource kind type id language file)
  if(NOT language MATCHES "^[0-9]+$" OR language GREATER 65535)
    message(FATAL_ERROR "resource ${file}: language '${language}' is not a number")
  endif()
  if(NOT id MATCHES "^[0-9]+$" OR id GREATER 65535)
    message(FATAL_ERROR "resource ${file}: id '${id}' is not a number up to 65535")
  endif()
  if(type MATCHES "[|;]" OR type STREQUAL "")
    message(FATAL_ERROR "resource ${file}: type '${type}' is not usable")
  endif()
  get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "resource file ${path} does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY NPQ_RESOURCE_ITEMS "${kind}|${type}|${id}|${language}|${path}")
endfunction()

function(npq_string_table language file)
  _npq_add_resource(STRINGS "#6" 0 ${language} ${file})
endfunction()

function(npq_version_record language file)
  _npq_add_resource(VERSION "#16" 1 ${language} ${file})
endfunction()

function(npq_dialog_template id language file)
  _npq_add_resource(DIALOG "#5" ${id} ${language} ${file})
endfunction()

function(npq_resource type id language file)
  _npq_add_resource(BINARY "${type}" ${id} ${language} ${file})
endfunction()

# Writes the manifest of the resources declared in this folder (its path in outManifest) and
# lists their files (outFiles), for the generators' dependencies.
function(npq_resource_manifest outManifest outFiles)
  get_property(items DIRECTORY PROPERTY NPQ_RESOURCE_ITEMS)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/module_resources.manifest)
  set(content "")
  set(files "")
  foreach(item IN LISTS items)
    string(APPEND content "${item}\n")
    string(REGEX REPLACE "^[^|]*\\|[^|]*\\|[^|]*\\|[^|]*\\|" "" path "${item}")
    list(APPEND files "${path}")
  endforeach()
  # Rewritten only when the list changes, so an unchanged configure does not rebuild the output.
  file(GENERATE OUTPUT ${manifest} CONTENT "${content}")
  set(${outManifest} ${manifest} PARENT_SCOPE)
  set(${outFiles} ${files} PARENT_SCOPE)
  # For generators elsewhere in the tree that read the same manifest (the Windows stub modules).
  set_property(GLOBAL PROPERTY NPQ_RESOURCE_FILES "${files}")
endfunction()

function(npq_embed_resources target)
  npq_resource_manifest(manifest files)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/module_resources_table.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${output} -P ${NPQ_EMBED_SCRIPT}
    DEPENDS ${manifest} ${NPQ_EMBED_SCRIPT} ${NPQ_RESOURCE_SOURCES_SCRIPT} ${files}
    COMMENT "Embedding module resources"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
