# The shared libraries applications load: the token library, both builds of the client kit and
# the second SKF driver. Each is made of static libraries by one rule, which also says what
# `cmake --install` puts where.

include(GNUInstallDirs)
set(KV_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Folder of the udev rules (below the install prefix, or absolute)")

# kv_export_names(<file> <out-var>): the names of an export file, one a line; blank lines and
# lines starting with # are skipped.
function(kv_export_names file out)
  kv_file_lines(${file} names)
  foreach(name ${names})
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${file}: not an export line: '${name}'")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# kv_add_deliverable(<target> EXPORTS <file> PARTS <targets...> DESTINATION <dir>
#                    [OUTPUT_NAME <name>] [OUTPUT_DIRECTORY <dir>] [UDEV_RULE <file>])
# A shared library made of the static libraries PARTS. It exports exactly the names of EXPORTS
# (a version script keeps everything else local), and each of them must be defined:
# --require-defined takes the part that defines a name (and what that part calls) out of the
# archives, and fails the link when no part defines it, so no part is linked whole. Nothing may
# stay undefined (-z defs). `cmake --install` puts the library into DESTINATION (below the
# prefix) and UDEV_RULE into KV_UDEV_RULES_DIR.
function(kv_add_deliverable target)
  cmake_parse_arguments(D "" "EXPORTS;DESTINATION;OUTPUT_NAME;OUTPUT_DIRECTORY;UDEV_RULE" "PARTS"
                        ${ARGN})
  if(NOT D_EXPORTS OR NOT D_PARTS OR NOT D_DESTINATION)
    message(FATAL_ERROR "kv_add_deliverable(${target}): EXPORTS, PARTS and DESTINATION are needed")
  endif()
  kv_export_names(${D_EXPORTS} names)
  if(NOT names)
    message(FATAL_ERROR "kv_add_deliverable(${target}): ${D_EXPORTS} lists no name")
  endif()
  list(JOIN names ";\n    " body)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(GENERATE OUTPUT ${map} CONTENT "{\n  global:\n    ${body};\n  local: *;\n};\n")
  list(TRANSFORM names PREPEND "-Wl,--require-defined=" OUTPUT_VARIABLE required)

  # The export file stands in as the source: the parts hold all the code.
  add_library(${target} SHARED ${D_EXPORTS})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  if(D_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${D_OUTPUT_NAME})
  endif()
  if(D_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${D_OUTPUT_DIRECTORY})
  endif()
  target_link_libraries(${target} PRIVATE ${D_PARTS})
  target_link_options(${target} PRIVATE ${required} "-Wl,--version-script=${map}" "-Wl,-z,defs")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})

  kv_install(TARGETS ${target} LIBRARY DESTINATION ${D_DESTINATION})
  if(D_UDEV_RULE)
    kv_install(FILES ${D_UDEV_RULE} DESTINATION ${KV_UDEV_RULES_DIR})
  endif()
endfunction()
