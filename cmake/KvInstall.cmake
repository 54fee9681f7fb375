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
