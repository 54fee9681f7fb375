# Adds each listed directory that has a CMakeLists.txt.
function(kv_add_subdirs_with_lists base)
  foreach(dir ${ARGN})
    if(EXISTS ${base}/${dir}/CMakeLists.txt)
      add_subdirectory(${base}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# kv_add_leaf_dirs(<base> [EXCLUDE <regex>])
# Adds every directory below `base` that holds a CMakeLists.txt, so that a new test
# or benchmark area only needs its own folder. Folders between them hold no CMakeLists.txt.
# Directories whose path matches EXCLUDE are left out.
function(kv_add_leaf_dirs base)
  cmake_parse_arguments(D "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${base}/*/CMakeLists.txt)
  if(D_EXCLUDE)
    list(FILTER lists EXCLUDE REGEX "${D_EXCLUDE}")
  endif()
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(dir ${l} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
  endforeach()
endfunction()

# kv_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#              [TIMEOUT <seconds>] [LABELS <labels...>])
# One GoogleTest executable registered with CTest as a single test, so that its cases
# share one process per run and a fixture that starts helper processes starts them once. Its
# timeout (15 minutes unless given) is far above what the test takes under the sanitizers on a
# loaded two-CPU machine: it only ends a test that hangs, never one that is slowed.
# The program's own sources, where most of a test build's time goes, are compiled for checking,
# not for speed: with -Og, in about 60% of the time -O2 takes (the libraries under test, the
# simulation and the fixtures keep the build type's flags, so a test or benchmark through the
# virtual token runs at its speed), and together, up to eight in one unit (a unity build), so
# that the test framework's headers and templates are compiled once per unit: the files of one
# program give their file-local names (anonymous namespaces, statics) names of their own, and
# what several of them share lives in a header of the program's folder or of its fixture.
# The framework's header and the standard headers most tests use come precompiled, once per
# tree (kv_gtest_pch below), for another second or so off each unit.
function(kv_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE -Og)
  kv_unity_build(${name})
  kv_gtest_pch()
  target_precompile_headers(${name} REUSE_FROM kv_gtest_pch)
  kv_ccache_pch(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} KvTestWaitNames GTest::gtest GTest::gtest_main
                        GTest::gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  kv_test_timeout(${T_TIMEOUT} T_TIMEOUT)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    # Dialog tests drive a real X server and the dialog program under the sanitizers: they take
    # room of their own, so that a fully loaded run does not starve the server they wait on.
    if("ui" IN_LIST T_LABELS)
      set_tests_properties(${name} PROPERTIES PROCESSORS 3)
    endif()
  endif()
endfunction()

# kv_test_timeout(<seconds> <out-var>): a time bound of the tests, for a sanitized build on a
# loaded two-CPU machine, times the scale of every such bound: the environment's
# KV_TEST_TIME_SCALE when the tree is configured (a whole number, 1 when unset), which the tests'
# own waits read when they run (tests/support/wait/KvTestWait.h).
function(kv_test_timeout seconds out)
  set(scale 1)
  if("$ENV{KV_TEST_TIME_SCALE}" MATCHES "^[1-9][0-9]?$")
    set(scale $ENV{KV_TEST_TIME_SCALE})
  endif()
  math(EXPR scaled "${seconds} * ${scale}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# kv_unity_build(<targets...>): the targets' sources compiled up to eight to a unit, so that the
# headers they share (the standard library's, OpenSSL's, the test framework's) are read once per
# unit instead of once per file. The files of such a target give their file-local names
# (anonymous namespaces, statics) names of their own.
function(kv_unity_build)
  set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# kv_gtest_pch(): the target whose precompiled header every test program uses. GCC takes a
# precompiled header only when the options that shape code agree with the user's (optimisation,
# sanitizers, -fPIE of an executable; macros the headers read): it is compiled as a test program
# is, and -Winvalid-pch with -Werror fails a build where they drift apart. No header of the
# project is in it, so that no test program depends on what it does not include.
function(kv_gtest_pch)
  if(TARGET kv_gtest_pch)
    return()
  endif()
  # CMake places a precompiled header only in a target with a source of its language.
  set(unit ${CMAKE_BINARY_DIR}/kv_gtest_pch.cpp)
  kv_write_if_changed(${unit} "")
  add_library(kv_gtest_pch OBJECT ${unit})
  target_compile_options(kv_gtest_pch PRIVATE -Og ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  set_target_properties(kv_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_libraries(kv_gtest_pch PRIVATE GTest::gtest)
  target_precompile_headers(kv_gtest_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
  kv_ccache_pch(kv_gtest_pch)
endfunction()

# kv_ccache_pch(<target>): ccache caches a precompiled header and its users only when told that
# the header's macros and __TIME__ may be taken as they are; the setting goes to this target's
# compiles alone, so that a tree configured with ccache keeps caching its test programs.
function(kv_ccache_pch target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# kv_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(kv_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kv_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>] [SECONDS <n>])
# A libFuzzer target, run by CTest for a short bounded time over its seed corpus.
function(kv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kv_fuzzers ${name})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${work})
  # Inputs up to 1 MiB, so that costs growing with the input size show up as slow units.
  kv_test_timeout(10 unit_limit)
  kv_test_timeout(300 limit)
  set(args -max_total_time=${F_SECONDS} -timeout=${unit_limit} -rss_limit_mb=2048
      -max_len=1048576 -print_final_stats=1 ${work})
  if(F_CORPUS)
    list(APPEND args ${F_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${args})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS fuzz)
endfunction()

# kv_tool_preload(<var>)
# The sanitizer runtimes, ":"-separated, that a program not built here (pkcs11-tool, openssl)
# preloads to load a sanitized library of ours; empty in a build without sanitizers.
function(kv_tool_preload var)
  set(runtimes "")
  if(KV_SANITIZE STREQUAL "thread")
    set(runtimes libtsan.so)
  elseif(KV_SANITIZE)
    set(runtimes libasan.so libubsan.so)
  endif()
  set(paths "")
  foreach(runtime ${runtimes})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND paths ${path})
  endforeach()
  list(JOIN paths ":" paths)
  set(${var} "${paths}" PARENT_SCOPE)
endfunction()

# kv_write_if_changed(<file> <content>): writes the file only when its content changes, so that
# configuring again rebuilds nothing that depends on it.
function(kv_write_if_changed file content)
  set(old)
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()

# kv_file_lines(<file> <out-var>): the lines of a list file, stripped, without blank lines and
# lines starting with #; configuring again follows the file's changes.
function(kv_file_lines file out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  set(kept)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
      list(APPEND kept "${line}")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
