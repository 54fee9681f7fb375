# Registration of the client kit's tests (tests/kit/); included with the kit.

# kit_add_test(<name> SOURCES ... LIBS ... [TOKEN] [BUILDS] [TIMEOUT s])
# A kit test: TOKEN loads the token library on the virtual token (libusb stand-in, and the
# resource lock every user of the default edition profile takes); BUILDS registers the test once
# more for every other build n, as <name>_b<n> against that build's libdrav.so (KIT_LIBDRAV).
function(kit_add_test name)
  cmake_parse_arguments(T "TOKEN;BUILDS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(env)
  if(T_TOKEN)
    list(APPEND env "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:KvSimUsb>")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(KIT_TOKEN_CONTEXT IN_LIST T_SOURCES)
    list(APPEND T_LIBS ${KIT_TOKEN_CONTEXT_LIBS})
  endif()
  kv_add_gtest(${name} SOURCES ${T_SOURCES} LIBS KitTestSupport ${T_LIBS} ENV ${env}
               TIMEOUT ${T_TIMEOUT} LABELS kit)
  if(T_TOKEN)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK kv-default-profile)
  endif()
  if(NOT T_BUILDS)
    return()
  endif()
  get_property(builds GLOBAL PROPERTY KIT_BUILDS)
  list(REMOVE_ITEM builds 1)
  kv_test_timeout(${T_TIMEOUT} T_TIMEOUT)
  foreach(build ${builds})
    kit_build_names(${build})
    add_test(NAME ${name}${kit_suffix} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name}${kit_suffix} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS kit
                         ENVIRONMENT "${env};KIT_LIBDRAV=$<TARGET_FILE:drav${kit_suffix}>")
    if(T_TOKEN)
      set_tests_properties(${name}${kit_suffix} PROPERTIES RESOURCE_LOCK kv-default-profile)
    endif()
  endforeach()
endfunction()

# The virtual token's context fixture, compiled into each token test against that test's builds
# (cached, as the tests' folders are no children of the kit's).
set(KIT_TOKEN_CONTEXT_DIR ${CMAKE_SOURCE_DIR}/tests/kit/token/support CACHE INTERNAL "")
set(KIT_TOKEN_CONTEXT ${KIT_TOKEN_CONTEXT_DIR}/KitTokenContext.cpp CACHE INTERNAL "")
# The modules the fixture itself includes, which kit_add_test links into each test compiling it.
set(KIT_TOKEN_CONTEXT_LIBS drav_cfg drav_sm2cipher drav_token_auth CACHE INTERNAL "")
