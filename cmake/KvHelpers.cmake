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
# share one process per run and a fixture that starts helper processes starts them once.
function(kv_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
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
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${work})
  # Inputs up to 1 MiB, so that costs growing with the input size show up as slow units.
  set(args -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=1048576
      -print_final_stats=1 ${work})
  if(F_CORPUS)
    list(APPEND args ${F_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${args})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
