# Settings shared by every target of the project.

set(NPQ_WARNINGS -Wall -Wextra -Wshadow -Wformat=2 -Wimplicit-fallthrough -Werror)

if(NPQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Shared libraries and modules refuse undefined symbols, except in fuzz builds: clang links its
# sanitizer runtime into executables only, so there they resolve it from the loading program.
set(NPQ_NO_UNDEFINED -Wl,--no-undefined -Wl,-z,defs)
if(WIN32)
  set(NPQ_NO_UNDEFINED)  # a PE image never has undefined symbols
endif()

if(NPQ_FUZZ)
  set(NPQ_NO_UNDEFINED)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NPQ_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  # Every library is instrumented for coverage; only fuzz targets link the libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# npq_library(<folder> SOURCES ... [DEPS ...]): the folder's static library, npq_<folder>.
function(npq_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(npq_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(npq_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(npq_${folder} PRIVATE ${NPQ_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(npq_${folder} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# npq_executable(<name> SOURCES ... [DEPS ...])
function(npq_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${NPQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# npq_test(<name> SOURCES ... [DEPS ...]): a GoogleTest executable registered with CTest.
function(npq_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${NPQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "LANG=C.UTF-8")
endfunction()

# npq_fuzzer(<name> SOURCES ... [DEPS ...])
function(npq_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${NPQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
