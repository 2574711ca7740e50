# npq_nsis_installer(<target> MODULE <dll, generator expressions allowed> OUTPUT <exe>
#                    [VERSION <version>] [TIMEOUT <seconds>] [DEPENDS ...]):
# the installer of npQuarvex.nsi around MODULE, for this build's architecture (x86-unicode for
# i686, amd64-unicode for x86_64), with the names and version of the module's version record
# (VERSION stands in for the version, for the tests of upgrades and downgrades), carrying the
# program npq-np-install that calls NP_Install, with TIMEOUT seconds for the call (300 unless
# given). NPQ_MAKENSIS is empty when makensis is missing.
include_guard(GLOBAL)

find_program(NPQ_MAKENSIS makensis)
set(NPQ_INSTALLER_PLUGIN_ID "@npquarvex.org/npQuarvex" CACHE STRING "the browsers' plug-in id of the module")

function(npq_nsis_installer target)
  cmake_parse_arguments(ARG "" "MODULE;OUTPUT;VERSION;TIMEOUT" "DEPENDS" ${ARGN})
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/npQuarvex.nsi")
  # The version record's strings, key<TAB>value under \StringFileInfo\<language>\.
  set(record "${PROJECT_SOURCE_DIR}/resources/version/version.txt")
  file(STRINGS "${record}" lines REGEX "^.StringFileInfo.")
  foreach(line IN LISTS lines)
    if(line MATCHES "^.StringFileInfo.[0-9a-fA-F]+.([A-Za-z]+)\t(.*)$")
      set(version_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${record}")
  if(ARG_VERSION)
    set(version_ProductVersion ${ARG_VERSION})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(arch x86)
  else()
    set(arch amd64)
  endif()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    # -WX: a warning of makensis fails the build, as a compiler's does.
    COMMAND ${NPQ_MAKENSIS} -V2 -WX -NOCD
            -DARCH=${arch} -DMODULE=${ARG_MODULE} -DOUTFILE=${ARG_OUTPUT}
            -DVERSION=${version_ProductVersion} -DVENDOR=${version_CompanyName}
            -DDESCRIPTION=${version_FileDescription} -DPRODUCT=${version_ProductName}
            -DCOPYRIGHT=${version_LegalCopyright} -DMIME_TYPE=${version_MIMEType}
            -DPLUGIN_ID=${NPQ_INSTALLER_PLUGIN_ID}
            -DNP_INSTALL_CALL=$<TARGET_FILE:npq-np-install> -DNP_INSTALL_TIMEOUT=${ARG_TIMEOUT}
            ${script}
    DEPENDS ${script} ${record} npq-np-install ${ARG_DEPENDS}
    COMMENT "Making the installer ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
