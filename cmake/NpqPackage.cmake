# Installation layout and the Debian package (cpack -G DEB):
#   /usr/lib/mozilla/plugins/libnpQuarvex.so   the module, where NPAPI hosts look by default
#   /usr/lib/npquarvex/                        the shipped providers (npq-cert finds them there)
#   /usr/bin/npq-cert, npq-install, npq-trace  the tools
#   /usr/share/npquarvex/                      the browser extension (unpacked, .zip, .xpi), npquarvex.js
# The module's resources are compiled into it. postinst registers the providers and runs
# npq-install on the machine hive; purge removes the machine hive only.
#
# The repository's sample deployment must not reach users' machines: its roots' private keys are
# in the repository and its allow-list admits local files and any local server. cpack therefore
# refuses a build whose deployment is the sample (or carries a file of it unchanged) unless asked
# for it with -DNPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON at configure time or
# `cpack -D NPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON`; a package of it is named npquarvex-sample and says
# so in its description. The refusal runs in cpack (NpqPackageConfig.cmake), so configuring and
# building the demo and the tests with the sample stays as it is.

option(NPQ_PACKAGE_SAMPLE_DEPLOYMENT "Let cpack package a build of the sample deployment (tests, demos)" OFF)

include(GNUInstallDirs)

set(NPQ_SAMPLE_DEPLOYMENT_DIR ${PROJECT_SOURCE_DIR}/deployment/sample)
set(CPACK_NPQ_DEPLOYMENT_IS_SAMPLE OFF)
file(REAL_PATH ${NPQ_DEPLOYMENT_DIR} NPQ_DEPLOYMENT_REAL)
file(REAL_PATH ${NPQ_SAMPLE_DEPLOYMENT_DIR} NPQ_SAMPLE_DEPLOYMENT_REAL)
if(NPQ_DEPLOYMENT_REAL STREQUAL NPQ_SAMPLE_DEPLOYMENT_REAL)
  set(CPACK_NPQ_DEPLOYMENT_IS_SAMPLE ON)
endif()
# A copy of the sample's chains or allow-list is the sample wherever it lies.
foreach(file chain-operational.xml chain-test.xml allowed-origins.txt)
  if(EXISTS ${NPQ_DEPLOYMENT_DIR}/${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NPQ_DEPLOYMENT_DIR}/${file})
    file(SHA256 ${NPQ_DEPLOYMENT_DIR}/${file} deployed_hash)
    file(SHA256 ${NPQ_SAMPLE_DEPLOYMENT_DIR}/${file} sample_hash)
    if(deployed_hash STREQUAL sample_hash)
      set(CPACK_NPQ_DEPLOYMENT_IS_SAMPLE ON)
    endif()
  endif()
endforeach()
# A package of the sample says so in its name (and so in its documentation folder).
set(NPQ_PACKAGE_NAME npquarvex)
if(CPACK_NPQ_DEPLOYMENT_IS_SAMPLE)
  set(NPQ_PACKAGE_NAME npquarvex-sample)
endif()
# Packaging builds what it ships (npq_package_contents), not every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(NPQ_PACKAGING ${PROJECT_SOURCE_DIR}/packaging/debian)

install(TARGETS npQuarvex LIBRARY DESTINATION lib/mozilla/plugins PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS npq_rsa_soft npq_sm2_soft npq_pkcs11 LIBRARY DESTINATION lib/npquarvex
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS npq-cert npq-install npq-trace RUNTIME DESTINATION bin)

# Debian wants the changelog compressed without a time stamp.
set(NPQ_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${NPQ_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n < '${NPQ_PACKAGING}/changelog' > '${NPQ_CHANGELOG_GZ}'"
  DEPENDS ${NPQ_PACKAGING}/changelog VERBATIM)
add_custom_target(npq_changelog ALL DEPENDS ${NPQ_CHANGELOG_GZ})
add_custom_target(npq_package_contents)
add_dependencies(npq_package_contents npQuarvex npq_rsa_soft npq_sm2_soft npq_pkcs11 npq-cert npq-install npq-trace npq_changelog)
add_dependencies(npq_package_contents npq_extension)
install(FILES ${NPQ_CHANGELOG_GZ} ${NPQ_PACKAGING}/copyright DESTINATION share/doc/${NPQ_PACKAGE_NAME})

# The native messaging host, and its manifests where Chromium, Chrome and Firefox look system-wide
# (the two under /etc are conffiles: an administrator may narrow them).
install(TARGETS npq-host RUNTIME DESTINATION bin)
foreach(dir /etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts)
  install(FILES ${NPQ_NATIVE_MESSAGING_DIR}/chromium/org.npquarvex.agent.json DESTINATION ${dir}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
install(FILES ${NPQ_NATIVE_MESSAGING_DIR}/firefox/org.npquarvex.agent.json
        DESTINATION lib/mozilla/native-messaging-hosts PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
add_dependencies(npq_package_contents npq-host)
# Chrome, a package of /opt, reads system-wide manifests only below /etc/opt/chrome.
set(NPQ_LINTIAN_OVERRIDES ${CMAKE_BINARY_DIR}/packaging/lintian/${NPQ_PACKAGE_NAME})
file(WRITE ${NPQ_LINTIAN_OVERRIDES} "${NPQ_PACKAGE_NAME}: dir-or-file-in-etc-opt\n")
install(FILES ${NPQ_LINTIAN_OVERRIDES} DESTINATION share/lintian/overrides
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NPQ_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "npQuarvex developers <npquarvex@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browser module for certificate selection and signing")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "An NPAPI plug-in that lets the bank's pages choose one of the user's\n"
  "certificates and sign with its key, with software RSA and SM2 providers\n"
  "and the tools to manage certificates, keys and traces. Installing it\n"
  "brings the machine's CA stores up to date with the bank's chains.")
if(CPACK_NPQ_DEPLOYMENT_IS_SAMPLE)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS npquarvex)
  string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY " (sample deployment)")
  string(APPEND CPACK_PACKAGE_DESCRIPTION
    "\n\nThis package carries the source tree's sample deployment: its trusted\n"
    "roots' private keys are public and its allow-list admits local files and\n"
    "any local server. It is for tests and demonstrations only; never install\n"
    "it on a machine that anyone uses.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${NPQ_PACKAGING}/postinst ${NPQ_PACKAGING}/postrm ${NPQ_PACKAGING}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_NPQ_DEPLOYMENT_DIR ${NPQ_DEPLOYMENT_DIR})
set(CPACK_NPQ_PACKAGE_SAMPLE_DEPLOYMENT ${NPQ_PACKAGE_SAMPLE_DEPLOYMENT})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/NpqPackageConfig.cmake)
include(CPack)
