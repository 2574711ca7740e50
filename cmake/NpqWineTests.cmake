# Windows tests under Wine: GoogleTest cross-built from the distribution's sources, the Wine runner
# as the cross-compiling emulator, and one template prefix per ctest run that every test copies
# (booting a prefix costs about 15 s, copying the template about 0.2 s). The same tests serve both
# builds: the x86_64 build's under 64-bit Wine, the i686 build's under 32-bit Wine in a win32 prefix.
#
#   include(NpqWineTests)
#   npq_wine_setup()                           once, before the first test target
#   npq_wine_test(<name> SOURCES ... [DEPS ...] [LOCALES <locale>...])
#   NPQ_WINE_RUN: the runner with this build's Wine and template, for tests that start it themselves
include_guard(GLOBAL)
# At file scope: the module keeps the path of its discovery script in a variable of the includer.
include(GoogleTest)

set(NPQ_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources built with the cross compiler for the Windows tests")
set(NPQ_WINE_RUNNER "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/run_under_wine.sh")
cmake_path(NORMAL_PATH NPQ_WINE_RUNNER)
set(NPQ_WINE_TEMPLATE "${CMAKE_BINARY_DIR}/wine/template")
# The runner's own limit stays below ctest's, so that the runner cleans up its prefix itself.
set(NPQ_WINE_TIMEOUT 120 CACHE STRING "Seconds one Windows test executable may run under Wine")
math(EXPR NPQ_WINE_CTEST_TIMEOUT "${NPQ_WINE_TIMEOUT} + 60")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(NPQ_WINE_ARCH win32)
else()
  set(NPQ_WINE_ARCH win64)
endif()
set(NPQ_WINE_RUN /usr/bin/env "NPQ_WINE_ARCH=${NPQ_WINE_ARCH}" "NPQ_WINE_TEMPLATE=${NPQ_WINE_TEMPLATE}"
    "NPQ_WINE_TIMEOUT=${NPQ_WINE_TIMEOUT}" "${NPQ_WINE_RUNNER}")

# npq_wine_googletest(): GoogleTest as GTest::gtest and GTest::gtest_main, cross-built.
function(npq_wine_googletest)
  if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
    message(FATAL_ERROR "NpqWineTests is for a Windows cross build")
  endif()
  if(NOT TARGET GTest::gtest)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${NPQ_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later name their targets GTest::* themselves.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
endfunction()

# npq_wine_setup(): GoogleTest, the runner as the emulator of every executable created
# afterwards, and the test that makes the run's template prefix.
function(npq_wine_setup)
  npq_wine_googletest()

  # Discovery at build time runs through the same emulator; it makes the template on first use.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NPQ_WINE_RUN} PARENT_SCOPE)

  # In the i686 build the runner first says why 32-bit Wine cannot run here, if it cannot, and the
  # tests that need the prefix fail with it.
  if(NOT TEST wine.prefix)
    add_test(NAME wine.prefix COMMAND ${NPQ_WINE_RUN} --make-template "${NPQ_WINE_TEMPLATE}")
    set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP NpqWinePrefix TIMEOUT 300)
  endif()
endfunction()

# npq_wine_test(<name> SOURCES ... [DEPS ...] [LOCALES <locale>...]): a statically linked
# GoogleTest executable whose tests ctest runs under Wine, each in a copy of the run's template
# prefix. Each locale adds the whole executable once more as one test named <name>.<locale>,
# run with NPQ_WINE_LOCALE set (the Chinese resources need zh_CN.UTF-8).
function(npq_wine_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LOCALES" ${ARGN})
  npq_wine_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${NPQ_WINE_CTEST_TIMEOUT}
    PROPERTIES FIXTURES_REQUIRED NpqWinePrefix TIMEOUT ${NPQ_WINE_CTEST_TIMEOUT})
  foreach(locale IN LISTS ARG_LOCALES)
    add_test(NAME ${name}.${locale} COMMAND ${name})
    set_tests_properties(${name}.${locale} PROPERTIES FIXTURES_REQUIRED NpqWinePrefix
      TIMEOUT ${NPQ_WINE_CTEST_TIMEOUT} ENVIRONMENT "NPQ_WINE_LOCALE=${locale}")
  endforeach()
endfunction()

# npq_wine_signature_check(<prefix> <program> <filter> <variable> <count> <last>): the signing cases
# of <program> (a GoogleTest filter) once more with <variable> naming a fresh folder, into which they
# write what they signed, then the host's OpenSSL over the <count> signatures there
# (scripts/verify-signatures.sh); <last> is the label whose "verified" line ends a good run. The
# tests are <prefix>.folder, <prefix>.sign and <prefix>.openssl.
function(npq_wine_signature_check prefix program filter variable count last)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/signatures)
  string(MAKE_C_IDENTIFIER "${prefix}" fixture)
  add_test(NAME ${prefix}.folder COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\"" - ${folder})
  set_tests_properties(${prefix}.folder PROPERTIES FIXTURES_SETUP ${fixture}_folder)
  add_test(NAME ${prefix}.sign COMMAND ${program} --gtest_filter=${filter})
  set_tests_properties(${prefix}.sign PROPERTIES
    FIXTURES_REQUIRED "NpqWinePrefix;${fixture}_folder" FIXTURES_SETUP ${fixture}_signed
    ENVIRONMENT ${variable}=${folder} TIMEOUT ${NPQ_WINE_CTEST_TIMEOUT})
  add_test(NAME ${prefix}.openssl
    COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/agent/verify_agent_signatures.sh ${folder} ${count}
            ${PROJECT_SOURCE_DIR}/scripts/verify-signatures.sh)
  set_tests_properties(${prefix}.openssl PROPERTIES FIXTURES_REQUIRED ${fixture}_signed
    PASS_REGULAR_EXPRESSION "verified ${last}")
endfunction()

# npq_wine_executable(<name> SOURCES ... [DEPS ...]): a statically linked GoogleTest executable.
function(npq_wine_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NPQ_WARNINGS)
    target_compile_options(${name} PRIVATE ${NPQ_WARNINGS})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  # No mingw runtime DLLs beside the executable: the prefix holds only Windows' own.
  target_link_options(${name} PRIVATE -static)
endfunction()
