# The client kit libdrav is built twice from one tree: the default build (1) and the second
# family's build (2), each into a libdrav.so of its own
# (kit/ and kit2/ of the build tree). The kit is made of modules, one folder each; a module
# registers itself here, so that adding a folder never touches a shared list.

set(KIT_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kvvelto CACHE STRING
    "Folder (below the install prefix) of the client kit's two builds, kit/ and kit2/")

# kit_build_profile(<build>): generates drav_build_profile.h of that build (the facts that tell
# the builds apart, from kit/drav_build_profile.h.in) into the build's binary folder, and the
# interface target drav_build_profile (build 1) or drav_build_profile_b2 that carries it with
# KIT_PER_BUILD=1 and DRAV_BUILD=<build> (which chooses the build's form in the public headers,
# kit/drav_types.h) to every PER_BUILD target of the build (and to tests of the profile). The
# profile target also carries the build's run-time facts (kit/facts/drav_c_build_facts.h, defined
# for the build as the object library <profile target>_facts) into whatever links it.
function(kit_build_profile build)
  set(KIT_PROFILE_BUILD ${build})
  if(build EQUAL 1)
    set(KIT_PROFILE_MD5 128)
    set(KIT_PROFILE_EVERY_OID true)
    set(KIT_PROFILE_NOCRL 1)
    set(KIT_PROFILE_PKCS7_CALLER_DIGEST 1)
    set(KIT_PROFILE_SEAL203_FIRST_TOKEN true)
    set(KIT_PROFILE_VENDOR_SEAL_TEXT true)
    set(commands "902 l_ci4SM2SignForP7_301" "903 l_ci4SM2SignForP7_EX" "904 l_ci4SM2VerifyForP7"
                 "907 l_ci4SM2SignForP7_501")
    set(KIT_PROFILE_SM2_PRODUCERS "PRODUCER(DRAV_C_DoSm2SignToPKCS7_301, kForm301) "
                                  "PRODUCER(DRAV_C_DoSm2SignToPKCS7_501, kForm501)")
    set(target drav_build_profile)
    set(dir kit)
  else()
    set(KIT_PROFILE_MD5 32)
    set(KIT_PROFILE_EVERY_OID false)
    set(KIT_PROFILE_NOCRL 0)
    set(KIT_PROFILE_PKCS7_CALLER_DIGEST 0)
    set(KIT_PROFILE_SEAL203_FIRST_TOKEN false)
    set(KIT_PROFILE_VENDOR_SEAL_TEXT false)
    set(commands "902 l_ci4SM2SignForP7" "903 l_ci4SM2SignForP7_EX")
    set(KIT_PROFILE_SM2_PRODUCERS "PRODUCER(DRAV_C_DoSm2SignToPKCS7, kFormSmall)")
    set(target drav_build_profile_b2)
    set(dir kit2)
  endif()
  string(JOIN "" KIT_PROFILE_SM2_PRODUCERS ${KIT_PROFILE_SM2_PRODUCERS})
  set(KIT_PROFILE_COMMANDS)
  foreach(c ${commands})
    string(REPLACE " " ", " c "${c}")
    string(APPEND KIT_PROFILE_COMMANDS " COMMAND(${c})")
  endforeach()
  # The facts' definitions take the same values, in a folder of their own: the profile's folder
  # is an include directory that only the profile target declares.
  set(facts ${CMAKE_BINARY_DIR}/${dir}/profile_facts/drav_c_build_facts.cpp)
  set(dir ${CMAKE_BINARY_DIR}/${dir}/profile)
  configure_file(${KIT_SOURCE_DIR}/drav_build_profile.h.in ${dir}/drav_build_profile.h @ONLY)
  configure_file(${KIT_SOURCE_DIR}/facts/drav_c_build_facts.cpp.in ${facts} @ONLY)
  add_library(${target}_facts OBJECT ${facts})
  target_link_libraries(${target}_facts PRIVATE drav_build_facts)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${dir})
  target_link_libraries(${target} INTERFACE drav_kit_root)
  target_compile_definitions(${target} INTERFACE KIT_PER_BUILD=1 DRAV_BUILD=${build})
  if(build EQUAL 2)
    # Read by tests only; the kit's code reads its build's facts from drav_build_profile.h.
    target_compile_definitions(${target} INTERFACE KIT_SECOND_BUILD=1)
  endif()
  target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:${target}_facts>)
endfunction()

# kit_add_module(<name> SOURCES <files...> [LIBS <targets...>] [PRIVATE <targets...>] [PER_BUILD]
#                [BUILD1 <files...>] [BUILD2 <files...>] [EXPORTS <file>]
#                [HEADERS <files...>] [PUBLIC_HEADERS <files...>])
# A static library of the kit, linked into both libdrav builds.
# - PER_BUILD: the module differs between the builds and is compiled once per build: targets
#   <name> (build 1) and <name>_b2 (build 2), each with its build's drav_build_profile.h and
#   KIT_PER_BUILD=1, which the per-build headers require (drav_per_build.h). A module that is not
#   PER_BUILD is the same in both and must not link a PER_BUILD one (kit_check_modules refuses
#   it); where it needs a fact of its build that shapes no declaration, it links
#   drav_build_facts and reads the fact at run time (kit/facts/drav_c_build_facts.h).
# - BUILD1, BUILD2 (PER_BUILD only): sources compiled into that build's target only, where whole
#   functions differ between the builds (values that differ come from the build's profile).
# - LIBS: other kit modules (a PER_BUILD one resolves to the same build's target) and outside
#   libraries that the module's own headers include, linked PUBLIC: they pass on to every module
#   above.
# - PRIVATE: the same, for what only the module's sources use: a module above that needs one of
#   them links it itself.
# - EXPORTS: a file with the names the module exports from libdrav, one per line; "name @1" or
#   "name @2" exports it from that build only. Blank lines and lines starting with # are skipped.
# - HEADERS: the module publishes only these headers of its folder (a folder shared by several
#   modules names each one's own).
# - PUBLIC_HEADERS: the headers of the kit's C interface that declare the module's exports to
#   applications (C and C++, drav_types.h their only include): the module's own declaration of
#   each, installed as <kvvelto/NAME> and included by <kvvelto/drav.h> (kit_public_headers). A
#   module that names its HEADERS names them there too.
# Each target has its own include root (kv_include_root) in which the module's folder stands
# under its path below kit/, so includes are written from the kit's root,
# #include "util/drav_c_utils.h", and a file sees only the headers of the modules its target
# links (and of those they link PUBLIC): a header of a module it does not link does not compile.
# The headers at the kit's root (drav_export.h, drav_per_build.h) come with every module.
function(kit_add_module name)
  cmake_parse_arguments(M "PER_BUILD" "EXPORTS"
                        "SOURCES;LIBS;PRIVATE;BUILD1;BUILD2;HEADERS;PUBLIC_HEADERS" ${ARGN})
  if((M_BUILD1 OR M_BUILD2) AND NOT M_PER_BUILD)
    message(FATAL_ERROR "kit module ${name}: BUILD1 and BUILD2 sources need PER_BUILD")
  endif()
  file(RELATIVE_PATH folder ${KIT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(only)
  if(M_HEADERS)
    set(only ONLY ${M_HEADERS})
  endif()
  foreach(header ${M_PUBLIC_HEADERS})
    set_property(GLOBAL APPEND PROPERTY KIT_PUBLIC_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  endforeach()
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
  set(builds 1)
  if(M_PER_BUILD)
    list(APPEND builds 2)
  endif()
  foreach(b ${builds})
    set(target ${name})
    if(b EQUAL 2)
      set(target ${name}_b2)
    endif()
    add_library(${target} STATIC ${M_SOURCES} ${M_BUILD${b}})
    kv_include_root(${target} ${folder} ${only})
    target_link_libraries(${target} PUBLIC drav_kit_root)
    if(M_PER_BUILD)
      if(b EQUAL 1)
        target_link_libraries(${target} PUBLIC drav_build_profile)
      else()
        target_link_libraries(${target} PUBLIC drav_build_profile_b2)
      endif()
    endif()
    foreach(scope PUBLIC PRIVATE)
      set(libs ${M_LIBS})
      if(scope STREQUAL "PRIVATE")
        set(libs ${M_PRIVATE})
      endif()
      foreach(lib ${libs})
        if(b EQUAL 2)
          # Decided at generation time: the module named may be defined after this one.
          set(lib $<IF:$<TARGET_EXISTS:${lib}_b2>,${lib}_b2,${lib}>)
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
  # Programs link the build by its folder, which the loader does not search: the run path.
  set(pc drav)
  if(build EQUAL 2)
    set(pc drav-kit2)
  endif()
  kv_install_pkgconfig(${pc} LIBRARY drav LIBDIR ${KIT_INSTALL_DIR}/${dir} RPATH
    CFLAGS -DDRAV_BUILD=${build}
    DESCRIPTION "KvVelto client kit, build ${build} (${dir}/libdrav.so): <kvvelto/drav.h>")
endfunction()

# kit_public_headers(): installs the kit's C interface into <includedir>/kvvelto: the modules'
# PUBLIC_HEADERS, drav_types.h, and drav.h, made here to include them all, so that the list is
# the modules' own. Run once every module is registered (kit/CMakeLists.txt).
function(kit_public_headers)
  get_property(headers GLOBAL PROPERTY KIT_PUBLIC_HEADERS)
  set(names)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    list(APPEND names ${name})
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
  kv_install_headers(${KIT_SOURCE_DIR}/drav_types.h ${umbrella} ${headers})
endfunction()
