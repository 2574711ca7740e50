# The export file of the Windows module for the architecture at hand.
#
#   npq_module_def(<out> <pointerSize>)   sets <out> to plugin/npQuarvex.def for 4-byte pointers
#                                         (i686, where the stdcall entry points are decorated), or
#                                         to a copy without the decorations, written into the
#                                         calling folder's build tree, for 8-byte ones (x86_64)

include_guard(GLOBAL)

function(npq_module_def out pointerSize)
  # Found from the function's own file: the include guard leaves other folders without its variables.
  set(NPQ_MODULE_DEF ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../plugin/npQuarvex.def)
  cmake_path(NORMAL_PATH NPQ_MODULE_DEF)
  if(pointerSize EQUAL 4)
    set(${out} ${NPQ_MODULE_DEF} PARENT_SCOPE)
    return()
  endif()
  file(READ ${NPQ_MODULE_DEF} content)
  string(REGEX REPLACE "=[A-Za-z_]+@[0-9]+" "" content "${content}")
  set(def ${CMAKE_CURRENT_BINARY_DIR}/npQuarvex.undecorated.def)
  file(GENERATE OUTPUT ${def} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NPQ_MODULE_DEF})
  set(${out} ${def} PARENT_SCOPE)
endfunction()
