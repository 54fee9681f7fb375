# kv_include_root(<target> <prefix> [FOLDER <dir>] [SKIP <entries...>] [ONLY <entries...>])
# Gives <target> its one include root, ${CMAKE_BINARY_DIR}/include/<target>, in which
# <prefix> stands for the target's source folder (FOLDER, by default the current one): its
# headers are then included by folder, `#include "<prefix>/sub/Header.h"`, and a file sees the
# headers of the targets it links and of those they link PUBLIC; an include of a layer that a file's
# target does not link itself fails scripts/check-includes.py.
# The folder's headers and sub-folders are linked one by one, leaving out the sub-folders that
# hold a CMakeLists.txt (other targets nested in this one's folder); SKIP leaves out more
# entries, ONLY publishes just the entries named (a folder shared by two targets). A new entry of
# the folder re-runs the configuration, which links it.
function(kv_include_root target prefix)
  cmake_parse_arguments(R "" "FOLDER" "SKIP;ONLY" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(R_FOLDER)
    set(dir ${R_FOLDER})
  endif()
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  if(R_ONLY)
    set(entries ${R_ONLY})
  endif()
  # The links are made afresh, so that an entry gone from the folder is gone from the root.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${prefix})
  foreach(entry ${entries})
    if(entry IN_LIST R_SKIP OR EXISTS ${dir}/${entry}/CMakeLists.txt)
      continue()
    endif()
    if(NOT IS_DIRECTORY ${dir}/${entry} AND NOT entry MATCHES "\\.(h|hpp|def|inc)$")
      continue()
    endif()
    file(CREATE_LINK ${dir}/${entry} ${root}/${prefix}/${entry} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
