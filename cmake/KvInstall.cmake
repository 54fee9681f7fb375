# Installing and uninstalling. Every install rule of the tree goes through kv_install, which
# notes the folders the install puts files into. `cmake --install` records, per DESTDIR, every
# file it installs (as install_manifest.txt lists them) and the folders it had to make for them
# (kv_install_record.cmake, from cmake/KvInstallRecord.cmake.in); the uninstall
# (`cmake -P <build>/kv_uninstall.cmake`, or the target `uninstall`) takes the record of its own
# DESTDIR and removes its files, then those folders where they are empty, so that nothing the
# installs made stays behind and no folder that was there before goes. A relative DESTDIR is
# taken from the working directory, as CMake's install takes it (the build folder for the
# targets `install` and `uninstall`). The DESTDIR folder itself is the packager's: the install
# makes it when it is missing, and it stays.

# kv_install(<arguments of install()>): install(), noting each folder named after DESTINATION
# (below the prefix, or absolute).
function(kv_install)
  install(${ARGN})
  set(args ${ARGN})
  list(FIND args DESTINATION at)
  while(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET args ${at} folder)
    set_property(GLOBAL APPEND PROPERTY KV_INSTALL_FOLDERS ${folder})
    list(SUBLIST args ${at} -1 args)
    list(FIND args DESTINATION at)
  endwhile()
endfunction()

# kv_install_headers(<files...>): public headers of the deliverables' C interfaces, installed into
# one folder for the project, <includedir>/kvvelto, and included as <kvvelto/NAME>. The build
# tree holds the same folder, include/kvvelto, so that a program compiles against a build that
# is not installed (a trial build): `cc -I <build>/include ...`. The headers are listed in the
# global property KV_INSTALLED_HEADERS (full paths), from which the kit makes its drav.h.
function(kv_install_headers)
  kv_install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvvelto)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include/kvvelto)
  foreach(header ${ARGN})
    get_filename_component(path ${header} ABSOLUTE)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${path} ${CMAKE_BINARY_DIR}/include/kvvelto/${name} SYMBOLIC)
    set_property(GLOBAL APPEND PROPERTY KV_INSTALLED_HEADERS ${path})
  endforeach()
endfunction()

# kv_pc_path(<out-var> <folder below the prefix, or absolute>): the folder as a pkg-config file
# of <libdir>/pkgconfig names it: from the file's own folder (${pcfiledir}), so that the file
# holds wherever the tree is installed or staged, or as it is when one of the two is absolute.
function(kv_pc_path out folder)
  if(IS_ABSOLUTE "${folder}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
    set(${out} "${folder}" PARENT_SCOPE)
    return()
  endif()
  set(root /prefix)  # any absolute folder stands for the prefix
  file(RELATIVE_PATH path ${root}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${root}/${folder})
  string(REGEX REPLACE "/$" "" path "${path}")
  set(${out} "\${pcfiledir}/${path}" PARENT_SCOPE)
endfunction()

# kv_install_pkgconfig(<name> LIBRARY <name> LIBDIR <dir below the prefix> DESCRIPTION <text>
#                      [CFLAGS <flags>] [RPATH]): <libdir>/pkgconfig/<name>.pc for a library of
# LIBDIR, with the public headers' folder; RPATH adds the library's folder to the run path of
# what links it (a library in a folder of the project's own, which the loader does not search).
# Its version is the token library's own (record 0x01000D of the configuration table).
function(kv_install_pkgconfig name)
  cmake_parse_arguments(P "RPATH" "LIBRARY;LIBDIR;DESCRIPTION;CFLAGS" "" ${ARGN})
  file(READ ${CMAKE_SOURCE_DIR}/common/platform/config/gen/ConfigProjVELTO.txt config)
  if(NOT config MATCHES "0x01000D@token text\n +en \"([0-9.]+)\"")
    message(FATAL_ERROR "the token library's version text (0x01000D@token) was not found")
  endif()
  set(KV_PC_VERSION ${CMAKE_MATCH_1})
  set(KV_PC_NAME ${name})
  set(KV_PC_LIBRARY ${P_LIBRARY})
  set(KV_PC_DESCRIPTION ${P_DESCRIPTION})
  kv_pc_path(KV_PC_PREFIX "")
  kv_pc_path(KV_PC_LIBDIR ${P_LIBDIR})
  kv_pc_path(KV_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(KV_PC_CFLAGS)
  if(P_CFLAGS)
    set(KV_PC_CFLAGS " ${P_CFLAGS}")
  endif()
  set(KV_PC_RPATH)
  if(P_RPATH)
    set(KV_PC_RPATH " -Wl,-rpath,\${libdir}")
  endif()
  set(made ${CMAKE_BINARY_DIR}/install/pkgconfig/${name}.pc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/KvPkgConfig.pc.in ${made} @ONLY)
  kv_install(FILES ${made} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# kv_install_begin(): the install's first step records the folders it is about to make; called in
# the top folder before any other install rule. The folders are known only once every folder of
# the tree has been read, when kv_install_end writes the record's script and adds the last step,
# which records the files installed.
function(kv_install_begin)
  install(CODE "include(\"${CMAKE_BINARY_DIR}/kv_install_record.cmake\")
                kv_record_folders()")
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kv_install_end)
endfunction()

function(kv_install_end)
  get_property(KV_INSTALL_FOLDERS GLOBAL PROPERTY KV_INSTALL_FOLDERS)
  list(REMOVE_DUPLICATES KV_INSTALL_FOLDERS)
  set(KV_INSTALL_RECORDS ${CMAKE_BINARY_DIR}/install_records)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/KvInstallRecord.cmake.in
                 ${CMAKE_BINARY_DIR}/kv_install_record.cmake @ONLY)
  install(CODE "include(\"${CMAKE_BINARY_DIR}/kv_install_record.cmake\")
                kv_record_files()")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/KvUninstall.cmake.in
                 ${CMAKE_BINARY_DIR}/kv_uninstall.cmake @ONLY)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/kv_uninstall.cmake
                    VERBATIM)
endfunction()
