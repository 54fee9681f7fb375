# The client kit libdrav is built twice from one tree: the default build (1) and the second
# family's build (2, compiled with KIT_SECOND_BUILD=1), each into a libdrav.so of its own
# (kit/ and kit2/ of the build tree). The kit is made of modules, one folder each; a module
# registers itself here, so that adding a folder never touches a shared list.

set(KIT_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kvvelto CACHE STRING
    "Folder (below the install prefix) of the client kit's two builds, kit/ and kit2/")

# kit_add_module(<name> SOURCES <files...> [LIBS <targets...>] [PER_BUILD]
#                [EXPORTS <file>])
# A static library of the kit, linked into both libdrav builds.
# - PER_BUILD: the module differs between the builds and is compiled once per build: targets
#   <name> (build 1) and <name>_b2 (build 2, KIT_SECOND_BUILD=1), both with KIT_PER_BUILD=1,
#   which the per-build headers require (drav_per_build.h). A module that is not PER_BUILD is
#   the same in both and must not link a PER_BUILD one (kit_check_modules refuses it).
# - LIBS: other kit modules (a PER_BUILD one resolves to the same build's target) and outside
#   libraries.
# - EXPORTS: a file with the names the module exports from libdrav, one per line; "name @1" or
#   "name @2" exports it from that build only. Blank lines and lines starting with # are skipped.
# Includes are written from the kit's root: #include "util/drav_c_utils.h".
function(kit_add_module name)
  cmake_parse_arguments(M "PER_BUILD" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  set(builds 1)
  if(M_PER_BUILD)
    list(APPEND builds 2)
  endif()
  foreach(b ${builds})
    set(target ${name})
    if(b EQUAL 2)
      set(target ${name}_b2)
    endif()
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${KIT_SOURCE_DIR})
    if(M_PER_BUILD)
      target_compile_definitions(${target} PUBLIC KIT_PER_BUILD=1)
    endif()
    if(b EQUAL 2)
      target_compile_definitions(${target} PUBLIC KIT_SECOND_BUILD=1)
    endif()
    foreach(lib ${M_LIBS})
      if(b EQUAL 2)
        # Decided at generation time: the module named may be defined after this one.
        target_link_libraries(${target} PUBLIC $<IF:$<TARGET_EXISTS:${lib}_b2>,${lib}_b2,${lib}>)
      else()
        target_link_libraries(${target} PUBLIC ${lib})
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KIT_MODULES ${name})
  set_property(GLOBAL PROPERTY KIT_MODULE_LIBS_${name} ${M_LIBS})
  if(M_PER_BUILD)
    set_property(GLOBAL APPEND PROPERTY KIT_PER_BUILD_MODULES ${name})
  endif()
  if(M_EXPORTS)
    get_filename_component(file ${M_EXPORTS} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY KIT_EXPORT_FILES ${file})
  endif()
endfunction()

# kit_check_modules(): stops the configuration when a module shared by both builds links a
# PER_BUILD one (it would be compiled once, against the first build's meaning, and linked into
# both libraries). Run once every module is registered (kit/CMakeLists.txt).
function(kit_check_modules)
  get_property(modules GLOBAL PROPERTY KIT_MODULES)
  get_property(per_build GLOBAL PROPERTY KIT_PER_BUILD_MODULES)
  foreach(m ${modules})
    if(m IN_LIST per_build)
      continue()
    endif()
    get_property(libs GLOBAL PROPERTY KIT_MODULE_LIBS_${m})
    foreach(lib ${libs})
      if(lib IN_LIST per_build)
        message(FATAL_ERROR "kit module ${m} is shared by both builds but links ${lib}, which "
                            "is PER_BUILD: register ${m} PER_BUILD, or keep what differs out of it")
      endif()
    endforeach()
  endforeach()
endfunction()

# kit_exports(<build> <out-var>): the names libdrav of that build exports, sorted.
function(kit_exports build out)
  get_property(files GLOBAL PROPERTY KIT_EXPORT_FILES)
  set(names)
  foreach(file ${files})
    kv_file_lines(${file} lines)
    foreach(line ${lines})
      if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([12])$")
        if(NOT CMAKE_MATCH_2 EQUAL build)
          continue()
        endif()
        set(line ${CMAKE_MATCH_1})
      elseif(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "${file}: not an export line: '${line}'")
      endif()
      list(APPEND names ${line})
    endforeach()
  endforeach()
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# kit_add_deliverable(<build>): libdrav.so of that build (kv_add_deliverable), holding every
# module of the build and exporting exactly the names of the modules' export files; installed
# into KIT_INSTALL_DIR/kit or /kit2, which keeps the two apart.
function(kit_add_deliverable build)
  set(target drav)
  set(dir kit)
  if(build EQUAL 2)
    set(target drav_b2)
    set(dir kit2)
  endif()
  get_property(modules GLOBAL PROPERTY KIT_MODULES)
  get_property(per_build GLOBAL PROPERTY KIT_PER_BUILD_MODULES)
  set(parts)
  foreach(m ${modules})
    if(build EQUAL 2 AND m IN_LIST per_build)
      list(APPEND parts ${m}_b2)
    else()
      list(APPEND parts ${m})
    endif()
  endforeach()
  kit_exports(${build} names)
  list(JOIN names "\n" exports_text)
  set(exports_file ${CMAKE_BINARY_DIR}/${dir}/libdrav.exports)
  kv_write_if_changed(${exports_file} "${exports_text}\n")
  kv_add_deliverable(${target} EXPORTS ${exports_file} PARTS ${parts} OUTPUT_NAME drav
                     OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${dir}
                     DESTINATION ${KIT_INSTALL_DIR}/${dir})
endfunction()
