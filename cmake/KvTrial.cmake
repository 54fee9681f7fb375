# Trial and product builds.
#
# Two settings decide which tokens the installed libraries accept: the device-authentication
# public keys of the token library (KV_DEVICE_AUTH_KEYS), with which its secure channel checks that
# a token is genuine, and the second family's USB vendor id (SKF2_USB_VENDOR_ID). The simulated
# tokens of tests/sim have values of their own, whose private halves are in the repository: a
# library that trusted them would accept any device made from it. So they are never a silent
# default of what is installed:
# - A build without the tests (the product build) takes only what the integrator gives. Without
#   KV_DEVICE_AUTH_KEYS the token library trusts no key and cannot open the secure channel (its
#   negotiation fails), which matters to an edition that sends commands through it; this edition
#   sends every command in plain (README, Installation). Without SKF2_USB_VENDOR_ID the second
#   driver recognises no device.
# - A build with the tests falls back to the simulator's values where nothing was given, and so
#   does a build given them explicitly: a trial build. It says so when configured and in the
#   summary ./build.sh prints (kv-build-summary.txt), the token library's PKCS#11 description
#   reads "... (trial)" when it trusts the simulator's keys, and `cmake --install` stops unless
#   KV_INSTALL_TRIAL_KEYS is ON.
# Below this file KV_DEVICE_AUTH_KEYS and SKF2_USB_VENDOR_ID are the values in effect (normal
# variables over the cache entries, which keep what the integrator gave); KV_TRIAL_KEYS is true
# when the token library trusts a simulator key (and KV_LIBRARY_MARK is what its description
# ends with then), and KV_TRIAL lists the settings that make the build a trial.

set(KV_DEVICE_AUTH_KEYS "" CACHE FILEPATH
    "File of the device-authentication public keys: lines rsa2048=HEX, rsa1024=HEX, sm2=HEX")
set(SKF2_USB_VENDOR_ID "" CACHE STRING "USB vendor id of the second token family (0x....)")
option(KV_INSTALL_TRIAL_KEYS "Let cmake --install install a trial build" OFF)

set(kv_sim_auth_keys ${CMAKE_SOURCE_DIR}/tests/sim/keys/devauth-public.txt)
set(kv_sim2_ids ${CMAKE_SOURCE_DIR}/tests/sim/card2/KvSim2Ids.h)

# kv_auth_key_lines(<file> <out-var>): the key lines of a KV_DEVICE_AUTH_KEYS file, hex in upper
# case; a line of another form, or a key of the wrong size, stops the configuration.
function(kv_auth_key_lines file out)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "KV_DEVICE_AUTH_KEYS: no file ${file}")
  endif()
  set(kv_key_digits_rsa2048 512)
  set(kv_key_digits_rsa1024 256)
  set(kv_key_digits_sm2 128)
  kv_file_lines(${file} lines)
  set(keys)
  foreach(line ${lines})
    if(NOT line MATCHES "^(rsa2048|rsa1024|sm2)=([0-9A-Fa-f]+)$")
      message(FATAL_ERROR "KV_DEVICE_AUTH_KEYS (${file}): not a key line: '${line}'")
    endif()
    string(LENGTH "${CMAKE_MATCH_2}" digits)
    if(NOT digits EQUAL kv_key_digits_${CMAKE_MATCH_1})
      message(FATAL_ERROR "KV_DEVICE_AUTH_KEYS (${file}): ${CMAKE_MATCH_1} takes "
                          "${kv_key_digits_${CMAKE_MATCH_1}} hex digits, not ${digits}")
    endif()
    string(TOUPPER "${line}" line)
    list(APPEND keys "${line}")
  endforeach()
  if(NOT keys)
    message(FATAL_ERROR "KV_DEVICE_AUTH_KEYS (${file}): no key line (rsa2048=HEX, rsa1024=HEX, "
                        "sm2=HEX)")
  endif()
  set(${out} ${keys} PARENT_SCOPE)
endfunction()

# kv_usb_id(<value> <out-var>): a USB id given in hex (0x....) or decimal, as 0x and four hex
# digits.
function(kv_usb_id value out)
  if(NOT value MATCHES "^(0[xX][0-9A-Fa-f]+|[0-9]+)$")
    message(FATAL_ERROR "SKF2_USB_VENDOR_ID: '${value}' is not a number (0x3A59 or 14937)")
  endif()
  math(EXPR id "${value}" OUTPUT_FORMAT HEXADECIMAL)
  if(id EQUAL 0 OR id GREATER 0xFFFF)
    message(FATAL_ERROR "SKF2_USB_VENDOR_ID: ${value} is not a USB vendor id (1 to 0xFFFF)")
  endif()
  string(REGEX REPLACE "^0x" "" digits ${id})
  string(TOUPPER ${digits} digits)
  string(LENGTH ${digits} n)
  while(n LESS 4)
    string(PREPEND digits 0)
    math(EXPR n "${n} + 1")
  endwhile()
  set(${out} 0x${digits} PARENT_SCOPE)
endfunction()

set(KV_TRIAL)
set(KV_TRIAL_KEYS FALSE)
# What a trial library's description ends with; KV_LIBRARY_MARK is it in a trial, else empty.
set(KV_TRIAL_MARK " (trial)")
set(KV_LIBRARY_MARK)

# The device-authentication keys.
set(kv_sim_key_lines)
if(EXISTS ${kv_sim_auth_keys})
  kv_auth_key_lines(${kv_sim_auth_keys} kv_sim_key_lines)
endif()
if(NOT KV_DEVICE_AUTH_KEYS AND KV_BUILD_TESTS AND kv_sim_key_lines)
  set(KV_DEVICE_AUTH_KEYS ${kv_sim_auth_keys})
endif()
if(KV_DEVICE_AUTH_KEYS)
  get_filename_component(KV_DEVICE_AUTH_KEYS ${KV_DEVICE_AUTH_KEYS} ABSOLUTE)
  kv_auth_key_lines(${KV_DEVICE_AUTH_KEYS} kv_key_lines)
  foreach(line ${kv_key_lines})
    if(line IN_LIST kv_sim_key_lines)
      set(KV_TRIAL_KEYS TRUE)
    endif()
  endforeach()
  if(KV_TRIAL_KEYS)
    set(KV_LIBRARY_MARK "${KV_TRIAL_MARK}")
    list(APPEND KV_TRIAL "KV_DEVICE_AUTH_KEYS (device-authentication keys)")
  endif()
endif()

# The second family's vendor id; 0 stands for none.
set(kv_sim2_vendor)
if(EXISTS ${kv_sim2_ids})
  file(STRINGS ${kv_sim2_ids} kv_sim2_line REGEX "kSim2Vendor = 0x[0-9A-Fa-f]+;")
  string(REGEX MATCH "0x[0-9A-Fa-f]+" kv_sim2_vendor "${kv_sim2_line}")
  if(NOT kv_sim2_vendor)
    message(FATAL_ERROR "${kv_sim2_ids}: the simulated second family's vendor id (kSim2Vendor) "
                        "was not found")
  endif()
  kv_usb_id(${kv_sim2_vendor} kv_sim2_vendor)
endif()
if(SKF2_USB_VENDOR_ID)
  kv_usb_id(${SKF2_USB_VENDOR_ID} SKF2_USB_VENDOR_ID)
elseif(KV_BUILD_TESTS AND kv_sim2_vendor)
  set(SKF2_USB_VENDOR_ID ${kv_sim2_vendor})
else()
  set(SKF2_USB_VENDOR_ID 0)
endif()
if(kv_sim2_vendor AND SKF2_USB_VENDOR_ID STREQUAL kv_sim2_vendor)
  list(APPEND KV_TRIAL "SKF2_USB_VENDOR_ID (${SKF2_USB_VENDOR_ID})")
endif()

if(KV_TRIAL)
  list(JOIN KV_TRIAL " and " kv_trial_text)
  message(STATUS "Trial build, with the simulator's ${kv_trial_text}: `cmake --install` "
                 "refuses it unless KV_INSTALL_TRIAL_KEYS is ON")
else()
  if(NOT KV_DEVICE_AUTH_KEYS)
    message(WARNING "KV_DEVICE_AUTH_KEYS is not set: the token library will trust no "
                    "device-authentication key and cannot open the secure channel (which no "
                    "operation of this edition opens; README, Installation)")
  endif()
  if(SKF2_USB_VENDOR_ID EQUAL 0)
    message(WARNING "SKF2_USB_VENDOR_ID is not set: the second SKF driver will recognise no token")
  endif()
endif()

# The first install step: a trial build is installed only on request.
if(KV_TRIAL AND NOT KV_INSTALL_TRIAL_KEYS)
  install(CODE "
    if(NOT KV_INSTALL_TRIAL_KEYS)
      message(FATAL_ERROR \"Not installed: this is a trial build, with the simulator's \"
        \"${kv_trial_text}, and anyone with this source tree can make a device it accepts. \"
        \"Configure it with your tokens' KV_DEVICE_AUTH_KEYS and SKF2_USB_VENDOR_ID, or with \"
        \"-DKV_INSTALL_TRIAL_KEYS=ON to install it as it is.\")
    endif()")
endif()

# kv_build_setting(<name> <default> <what> [SIMULATOR]): a build setting a deployment may give,
# a cache entry with that default, which the build summary names with the value in effect.
# SIMULATOR marks a default that is the simulated tokens' own value: the summary says so, since a
# product keeps it only where its tokens were personalised with the same.
function(kv_build_setting name default what)
  cmake_parse_arguments(S "SIMULATOR" "" "" ${ARGN})
  set(${name} "${default}" CACHE STRING "${what}")
  set_property(GLOBAL APPEND PROPERTY KV_BUILD_SETTINGS ${name})
  set_property(GLOBAL PROPERTY KV_BUILD_SETTING_WHAT_${name} "${what}")
  if(S_SIMULATOR)
    set_property(GLOBAL PROPERTY KV_BUILD_SETTING_SIMULATOR_${name} "${default}")
  endif()
endfunction()

# kv_write_summary(<file> <title> <target> [<title> <target>...]): what ./build.sh prints at its
# end: where each deliverable is, whether the build is a trial, the settings that decide which
# tokens the libraries accept and every other setting a deployment may give (kv_build_setting),
# each with the value in effect, and where the install puts the files.
function(kv_write_summary file)
  set(text "Built in ${CMAKE_BINARY_DIR} (${CMAKE_BUILD_TYPE}):\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args title target)
    string(APPEND text "  ${title}: $<TARGET_FILE:${target}>\n")
  endwhile()
  if(KV_TRIAL)
    string(APPEND text "TRIAL BUILD, for the virtual token only: it has the simulator's "
                       "${kv_trial_text}, and `cmake --install` refuses it (README, Installation).\n")
  else()
    set(keys "${KV_DEVICE_AUTH_KEYS}")
    if(NOT keys)
      set(keys "none (the secure channel cannot be opened; no operation of this edition opens it)")
    endif()
    set(vendor "${SKF2_USB_VENDOR_ID}")
    if(vendor EQUAL 0)
      set(vendor "none (the second driver recognises no token)")
    endif()
    string(APPEND text "Product build:\n"
                       "  device-authentication keys (KV_DEVICE_AUTH_KEYS): ${keys}\n"
                       "  second family's vendor id (SKF2_USB_VENDOR_ID): ${vendor}\n")
  endif()
  string(APPEND text "Settings with defaults (README, Installation):\n")
  get_property(settings GLOBAL PROPERTY KV_BUILD_SETTINGS)
  foreach(name ${settings})
    get_property(what GLOBAL PROPERTY KV_BUILD_SETTING_WHAT_${name})
    get_property(simulator GLOBAL PROPERTY KV_BUILD_SETTING_SIMULATOR_${name})
    string(APPEND text "  ${what} (${name}): ${${name}}")
    string(TOUPPER "${${name}}" value)
    string(TOUPPER "${simulator}" simulator)
    if(simulator AND value STREQUAL simulator)
      string(APPEND text ", the simulated tokens' value")
    endif()
    string(APPEND text "\n")
  endforeach()
  string(APPEND text "Installs below ${CMAKE_INSTALL_PREFIX} (CMAKE_INSTALL_PREFIX), the libraries "
                     "into ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\n")
  if(NOT KV_TRIAL)
    string(APPEND text "Install with: cmake --install ${CMAKE_BINARY_DIR}\n")
  endif()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()
