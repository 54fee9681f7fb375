# Installing and uninstalling. `cmake --install` lists every file it installs in
# install_manifest.txt, and records in install_folders.txt the folders it had to make for them;
# the uninstall (`cmake -P <build>/kv_uninstall.cmake`, or the target `uninstall`) removes the
# files of the manifest, then those folders where they are empty, so that nothing the install made
# stays behind, and no folder that was there before goes. Both lists hold the paths without
# DESTDIR, as CMake's manifest does; an uninstall with the same DESTDIR works below it (a
# relative DESTDIR is taken from the working directory, as CMake's install takes it). The DESTDIR
# folder itself is the packager's: the install makes it when it is missing, and it stays.

# kv_install_folders(<dirs...>): folders (below the prefix, or absolute) that the install puts
# files into.
function(kv_install_folders)
  set_property(GLOBAL APPEND PROPERTY KV_INSTALL_FOLDERS ${ARGN})
endfunction()

# kv_install_headers(<files...>): public headers of the deliverables' C interfaces, installed into
# one folder for the project, <includedir>/kvvelto, and included as <kvvelto/NAME>. The build
# tree holds the same folder, include/kvvelto, so that a program compiles against a build that
# is not installed (a trial build): `cc -I <build>/include ...`.
function(kv_install_headers)
  install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvvelto)
  kv_install_folders(${CMAKE_INSTALL_INCLUDEDIR}/kvvelto)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include/kvvelto)
  foreach(header ${ARGN})
    get_filename_component(path ${header} ABSOLUTE)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${path} ${CMAKE_BINARY_DIR}/include/kvvelto/${name} SYMBOLIC)
  endforeach()
endfunction()

# kv_install_pkgconfig(<name> LIBRARY <name> LIBDIR <dir below the prefix> DESCRIPTION <text>
#                      [CFLAGS <flags>] [RPATH]): <libdir>/pkgconfig/<name>.pc for a library of
# LIBDIR, with the public headers' folder; RPATH adds the library's folder to the run path of
# what links it (a library in a folder of the project's own, which the loader does not search).
# The file names the prefix the install is given, so it is made at install time, then installed
# like every other file (the manifest lists it). Its version is the token library's own
# (record 0x01000D of the configuration table).
function(kv_install_pkgconfig name)
  cmake_parse_arguments(P "RPATH" "LIBRARY;LIBDIR;DESCRIPTION;CFLAGS" "" ${ARGN})
  file(READ ${CMAKE_SOURCE_DIR}/common/platform/config/gen/ConfigProjVELTO.txt config)
  if(NOT config MATCHES "0x01000D@token text\n +en \"([0-9.]+)\"")
    message(FATAL_ERROR "the token library's version text (0x01000D@token) was not found")
  endif()
  set(KV_PC_VERSION ${CMAKE_MATCH_1})
  set(KV_PC_NAME ${name})
  set(KV_PC_LIBRARY ${P_LIBRARY})
  set(KV_PC_LIBDIR ${P_LIBDIR})
  set(KV_PC_DESCRIPTION ${P_DESCRIPTION})
  set(KV_PC_CFLAGS)
  if(P_CFLAGS)
    set(KV_PC_CFLAGS " ${P_CFLAGS}")
  endif()
  set(KV_PC_RPATH)
  if(P_RPATH)
    set(KV_PC_RPATH " -Wl,-rpath,\${libdir}")
  endif()
  set(KV_PC_PREFIX "@KV_PC_PREFIX@")  # left for the install
  set(staged ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc.in)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/KvPkgConfig.pc.in ${staged} @ONLY)
  set(made ${CMAKE_BINARY_DIR}/install/pkgconfig/${name}.pc)
  install(CODE "
    set(KV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${staged}\" \"${made}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"${made}\")")
  kv_install_folders(${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# kv_install_begin(): before the first file is installed, the folders the install is about to
# make join the record. Called in the top folder before any other install rule; the folders are
# known only once every folder of the tree has been read, when kv_install_end writes them.
function(kv_install_begin)
  install(CODE "include(\"${CMAKE_BINARY_DIR}/kv_install_folders.cmake\")")
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kv_install_end)
endfunction()

# What kv_install_begin reads, and the uninstall.
function(kv_install_end)
  get_property(folders GLOBAL PROPERTY KV_INSTALL_FOLDERS)
  list(REMOVE_DUPLICATES folders)
  set(quoted)
  foreach(folder ${folders})
    string(APPEND quoted " \"${folder}\"")
  endforeach()
  set(record ${CMAKE_BINARY_DIR}/install_folders.txt)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kv_install_folders.cmake CONTENT "\
set(kv_record \"${record}\")
set(kv_made)
if(EXISTS \"\${kv_record}\")
  file(STRINGS \"\${kv_record}\" kv_made)
endif()
foreach(kv_folder${quoted})
  if(IS_ABSOLUTE \"\${kv_folder}\")
    set(kv_path \"\${kv_folder}\")
  else()
    set(kv_path \"\${CMAKE_INSTALL_PREFIX}/\${kv_folder}\")
  endif()
  cmake_path(NORMAL_PATH kv_path)
  # Up to the deepest folder that is there already. The root is never recorded, so the walk
  # ends below a DESTDIR that does not exist yet too: DESTDIR itself is the caller's.
  string(REGEX REPLACE \"/+$\" \"\" kv_path \"\${kv_path}\")
  while(kv_path AND NOT EXISTS \"\$ENV{DESTDIR}\${kv_path}\")
    list(APPEND kv_made \"\${kv_path}\")
    get_filename_component(kv_path \"\${kv_path}\" DIRECTORY)
    string(REGEX REPLACE \"/+$\" \"\" kv_path \"\${kv_path}\")
  endwhile()
endforeach()
if(kv_made)
  list(REMOVE_DUPLICATES kv_made)
  list(JOIN kv_made \"\\n\" kv_made)
  file(WRITE \"\${kv_record}\" \"\${kv_made}\\n\")
endif()
")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/KvUninstall.cmake.in
                 ${CMAKE_BINARY_DIR}/kv_uninstall.cmake @ONLY)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/kv_uninstall.cmake
                    VERBATIM)
endfunction()
