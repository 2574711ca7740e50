# The Windows module's resources and exports.
#
#   npq_windows_resource_script()           in resources/: writes the resources declared there
#                                           (npq_string_table, npq_resource ...) as a resource
#                                           script and compiles it into npq_windows_resources, an
#                                           object library
#   npq_windows_module_resources(<module>)  for the DLL target: links those resources into it and
#                                           exports the entry points by ordinal (plugin/npQuarvex.def)
#
# The object library is linked into the DLL itself: a resource section inside a static library
# would be left out by the linker, since nothing refers to it.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/NpqResources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/NpqModuleExports.cmake)
enable_language(RC)

set(NPQ_RC_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/rc_resources.cmake)

function(npq_windows_resource_script)
  npq_resource_manifest(manifest files)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/module_resources.rc)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${output} -P ${NPQ_RC_SCRIPT}
    DEPENDS ${manifest} ${NPQ_RC_SCRIPT} ${NPQ_RESOURCE_SOURCES_SCRIPT} ${files}
    COMMENT "Writing the module's resource script"
    VERBATIM)
  add_library(npq_windows_resources OBJECT ${output})
  # The binary resources are read by the resource compiler, not seen by CMake's scanner.
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()

function(npq_windows_module_resources module)
  if(NOT TARGET npq_windows_resources)
    message(FATAL_ERROR "npq_windows_module_resources: resources/ declares no resource script yet")
  endif()
  target_link_libraries(${module} PRIVATE npq_windows_resources)
  npq_module_def(def ${CMAKE_SIZEOF_VOID_P})
  target_sources(${module} PRIVATE ${def})
  set_target_properties(${module} PROPERTIES LINK_DEPENDS ${def})
endfunction()
