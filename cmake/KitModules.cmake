# The client kit libdrav is built twice from one tree: the default build (1) and the second
# family's build (2), each into a libdrav.so of its own (kit/ and kit2/ of the build tree). The
# kit is made of modules, one folder each; a module registers itself here, so that adding a
# folder never touches a shared list. What tells the builds apart is written in C++, one row per
# build (kit/drav_build_profile.h); CMake knows a build by its number only (KIT_BUILDS) and names
# what it makes for it from that number (kit_build_names).

set(KIT_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kvvelto CACHE STRING
    "Folder (below the install prefix) of the client kit's builds, kit/ and kit2/")
set_property(GLOBAL PROPERTY KIT_BUILDS 1 2)

# kit_build_names(<build>): sets, in the caller, kit_suffix (what the build's targets append to
# a module's name: nothing for build 1, _b<build> otherwise) and kit_folder (the build's folder
# in the build tree and the install folder: kit, or kit<build>).
macro(kit_build_names build)
  if(${build} EQUAL 1)
    set(kit_suffix "")
    set(kit_folder kit)
  else()
    set(kit_suffix _b${build})
    set(kit_folder kit${build})
  endif()
endmacro()

# kit_build_profile(<build>): the interface target drav_build_profile<suffix>, which carries
# DRAV_BUILD=<build> to every PER_BUILD target of the build (and to tests of the profile): it
# selects the build's row of kit/drav_build_profile.h and the build's form in the public headers
# (kit/drav_types.h). The profile target also carries the build's run-time facts
# (kit/facts/drav_c_build_facts.h, defined for the build as the object library
# drav_build_profile<suffix>_facts) into whatever links it.
function(kit_build_profile build)
  kit_build_names(${build})
  set(target drav_build_profile${kit_suffix})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE drav_kit_root)
  target_compile_definitions(${target} INTERFACE DRAV_BUILD=${build})
  add_library(${target}_facts OBJECT ${KIT_SOURCE_DIR}/facts/drav_c_build_facts.cpp)
  target_link_libraries(${target}_facts PRIVATE drav_build_facts drav_kit_root)
  target_compile_definitions(${target}_facts PRIVATE DRAV_BUILD=${build})
  target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:${target}_facts>)
endfunction()

# kit_add_module(<name> SOURCES <files...> [LIBS <targets...>] [PRIVATE <targets...>] [PER_BUILD]
#                [BUILD<n> <files...>]... [EXPORTS <file>]
#                [HEADERS <files...>])
# A static library of the kit, linked into every libdrav build.
# - PER_BUILD: the module differs between the builds and is compiled once per build: targets
#   <name> (build 1) and <name>_b<n> (build n, kit_build_names), each with DRAV_BUILD=<n>, which
#   selects the build's facts (kit/drav_build_profile.h) and which the per-build headers require
#   (drav_per_build.h). A module that is not PER_BUILD is the same in all builds and must not
#   link a PER_BUILD one (kit_check_modules refuses it); where it needs a fact of its build that
#   shapes no declaration, it links drav_build_facts and reads the fact at run time
#   (kit/facts/drav_c_build_facts.h).
# - BUILD<n> (PER_BUILD only): sources compiled into build n's target only, where whole functions
#   differ between the builds (values that differ come from the build's facts).
# - LIBS: other kit modules (a PER_BUILD one resolves to the same build's target) and outside
#   libraries that the module's own headers include, linked PUBLIC: they pass on to every module
#   above.
# - PRIVATE: the same, for what only the module's sources use: a module above that needs one of
#   them links it itself.
# - EXPORTS: a file with the names the module exports from libdrav, one per line; "name @<n>"
#   exports it from build n only. Blank lines and lines starting with # are skipped.
# - HEADERS: the module publishes only these headers of its folder (a folder shared by several
#   modules names each one's own).
# The headers of the kit's C interface that declare a module's exports to applications (C and
# C++, drav_types.h their only include) are the module's own declarations of them, installed by
# kv_install_headers in the module's folder (cmake/KvInstall.cmake) and included by
# <kvvelto/drav.h> (kit_public_headers); a module that names its HEADERS names them there too.
# Each target has its own include root (kv_include_root) in which the module's folder stands
# under its path below kit/, so includes are written from the kit's root,
# #include "util/drav_c_utils.h", and a file sees only the headers of the modules its target
# links (and of those they link PUBLIC): a header of a module it does not link does not compile.
# The headers at the kit's root (drav_export.h, drav_per_build.h, drav_build_profile.h) come with
# every module.
function(kit_add_module name)
  get_property(all_builds GLOBAL PROPERTY KIT_BUILDS)
  set(build_keywords ${all_builds})
  list(TRANSFORM build_keywords PREPEND BUILD)
  cmake_parse_arguments(M "PER_BUILD" "EXPORTS"
                        "SOURCES;LIBS;PRIVATE;HEADERS;${build_keywords}" ${ARGN})
  set(builds 1)
  if(M_PER_BUILD)
    set(builds ${all_builds})
  else()
    foreach(keyword ${build_keywords})
      if(M_${keyword})
        message(FATAL_ERROR "kit module ${name}: ${keyword} sources need PER_BUILD")
      endif()
    endforeach()
  endif()
  file(RELATIVE_PATH folder ${KIT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(only)
  if(M_HEADERS)
    set(only ONLY ${M_HEADERS})
  endif()
  # Modules sharing a folder each name their headers, or each would publish the others' too.
  get_property(sharing GLOBAL PROPERTY KIT_FOLDER_MODULES_${folder})
  get_property(open GLOBAL PROPERTY KIT_FOLDER_OPEN_${folder})
  if(sharing AND (open OR NOT M_HEADERS))
    message(FATAL_ERROR "kit modules ${sharing} and ${name} share kit/${folder}: each names its "
                        "own headers (HEADERS)")
  endif()
  set_property(GLOBAL APPEND PROPERTY KIT_FOLDER_MODULES_${folder} ${name})
  if(NOT M_HEADERS)
    set_property(GLOBAL PROPERTY KIT_FOLDER_OPEN_${folder} TRUE)
  endif()
  foreach(b ${builds})
    kit_build_names(${b})
    set(target ${name}${kit_suffix})
    add_library(${target} STATIC ${M_SOURCES} ${M_BUILD${b}})
    kv_include_root(${target} ${folder} ${only})
    target_link_libraries(${target} PUBLIC drav_kit_root)
    if(M_PER_BUILD)
      target_link_libraries(${target} PUBLIC drav_build_profile${kit_suffix})
    endif()
    foreach(scope PUBLIC PRIVATE)
      set(libs ${M_LIBS})
      if(scope STREQUAL "PRIVATE")
        set(libs ${M_PRIVATE})
      endif()
      foreach(lib ${libs})
        if(kit_suffix)
          # Decided at generation time: the module named may be defined after this one.
          set(lib $<IF:$<TARGET_EXISTS:${lib}${kit_suffix}>,${lib}${kit_suffix},${lib}>)
        endif()
        target_link_libraries(${target} ${scope} ${lib})
      endforeach()
    endforeach()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KIT_MODULES ${name})
  set_property(GLOBAL PROPERTY KIT_MODULE_LIBS_${name} ${M_LIBS} ${M_PRIVATE})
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
      if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)$")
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

# kit_add_deliverable(<build>): libdrav.so of that build (kv_add_deliverable, target
# drav<suffix>), holding every module of the build and exporting exactly the names of the
# modules' export files; installed into KIT_INSTALL_DIR/<folder> (kit_build_names), which keeps
# the builds apart.
function(kit_add_deliverable build)
  kit_build_names(${build})
  get_property(modules GLOBAL PROPERTY KIT_MODULES)
  get_property(per_build GLOBAL PROPERTY KIT_PER_BUILD_MODULES)
  set(parts)
  foreach(m ${modules})
    if(m IN_LIST per_build)
      list(APPEND parts ${m}${kit_suffix})
    else()
      list(APPEND parts ${m})
    endif()
  endforeach()
  kit_exports(${build} names)
  list(JOIN names "\n" exports_text)
  set(exports_file ${CMAKE_BINARY_DIR}/${kit_folder}/libdrav.exports)
  kv_write_if_changed(${exports_file} "${exports_text}\n")
  kv_add_deliverable(drav${kit_suffix} EXPORTS ${exports_file} PARTS ${parts} OUTPUT_NAME drav
                     OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${kit_folder}
                     DESTINATION ${KIT_INSTALL_DIR}/${kit_folder})
  # Programs link the build by its folder, which the loader does not search: the run path.
  set(pc drav)
  if(NOT build EQUAL 1)
    set(pc drav-${kit_folder})
  endif()
  kv_install_pkgconfig(${pc} LIBRARY drav LIBDIR ${KIT_INSTALL_DIR}/${kit_folder} RPATH
    CFLAGS -DDRAV_BUILD=${build}
    DESCRIPTION "KvVelto client kit, build ${build} (${kit_folder}/libdrav.so): <kvvelto/drav.h>")
endfunction()

# kit_public_headers(): completes the kit's C interface in <includedir>/kvvelto: the modules
# install their headers (kv_install_headers), this adds drav_types.h and drav.h, made here to
# include the modules' headers, so that the list is the modules' own. Run once every module is
# registered (kit/CMakeLists.txt).
function(kit_public_headers)
  get_property(headers GLOBAL PROPERTY KV_INSTALLED_HEADERS)
  set(names)
  foreach(header ${headers})
    cmake_path(IS_PREFIX KIT_SOURCE_DIR "${header}" in_kit)
    if(in_kit)
      get_filename_component(name ${header} NAME)
      list(APPEND names ${name})
    endif()
  endforeach()
  list(SORT names)
  set(includes)
  foreach(name ${names})
    string(APPEND includes "#include \"${name}\"\n")
  endforeach()
  set(umbrella ${CMAKE_BINARY_DIR}/kit/include/drav.h)
  kv_write_if_changed(${umbrella} "#pragma once
// The client kit libdrav's C interface, for C (C99 or later) and C++: its function interface
// (DRAV_C_*) and JSON command interface (DRAV_C_CI), the log callback and the device monitor.
// What the parts share, and which build a program links: drav_types.h. Link the first build
// with pkg-config drav, the second family's with pkg-config drav-kit2.

${includes}")
  kv_install_headers(${KIT_SOURCE_DIR}/drav_types.h ${umbrella})
endfunction()
