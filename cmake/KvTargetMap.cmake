# kv_write_target_map(): writes ${CMAKE_BINARY_DIR}/kv-targets.txt, the build's targets as the
# layer checks read them (scripts/kv_targets.py, for check-layers.py and check-includes.py): per
# target, a block of "key<TAB>value" lines,
#   target   <name>
#   type     <TYPE>
#   dir      <its CMakeLists.txt's folder>
#   includes <the include directories the target itself declares, ;-separated>
#   links    <the targets and libraries it names itself (any visibility), ;-separated>
#   sources  <its sources, and the INTERFACE_SOURCES it passes on, ;-separated>
# ending with an empty line. Only what a target declares itself: what reaches it through the
# targets it links is the reader's to follow. Generator expressions (the kit's second build
# names its modules with them) are evaluated, by file(GENERATE). Called once every target is
# defined (deferred to the end of the top folder's CMakeLists.txt).
function(kv_write_target_map)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(text "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      set(includes)
      set(links)
      set(sources)
      set(props INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES INTERFACE_SOURCES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND props INCLUDE_DIRECTORIES LINK_LIBRARIES SOURCES)
      endif()
      foreach(p ${props})
        get_target_property(v ${t} ${p})
        if(NOT v)
          continue()
        endif()
        if(p MATCHES "INCLUDE_DIRECTORIES$")
          list(APPEND includes ${v})
        elseif(p MATCHES "SOURCES$")
          list(APPEND sources ${v})
        elseif(p STREQUAL "LINK_LIBRARIES" OR type STREQUAL "INTERFACE_LIBRARY")
          # A compiled target's INTERFACE_LINK_LIBRARIES repeats what LINK_LIBRARIES names.
          list(APPEND links ${v})
        endif()
      endforeach()
      string(APPEND text "target\t${t}\ntype\t${type}\ndir\t${dir}\nincludes\t${includes}\n"
             "links\t${links}\nsources\t${sources}\n\n")
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kv-targets.txt CONTENT "${text}")
endfunction()
