# The payload: every file the installer puts into the install folder, under
# its name there. Our programs and data come from this build; the files we
# do not build come from ORLIX_THIRD_PARTY_DIR, laid out as in the install
# folder, or, when that is empty, from the stand-ins of
# testing/installer-standins, which a release build refuses.
#
# Sets ORLIX_PAYLOAD_ZIP (the archive) and writes payload-standins.txt
# beside it: one line per stand-in entry, empty for a real payload.

set(ORLIX_THIRD_PARTY_DIR "" CACHE PATH
  "Folder with the payload files we do not build (wintun.dll, licenses/wintun.txt, zapret/...); empty: test stand-ins")
option(ORLIX_RELEASE "A release build: the payload must not hold stand-ins" OFF)

set(third_party_files
  wintun.dll licenses/wintun.txt
  zapret/bin/winws2.exe zapret/bin/cygwin1.dll zapret/bin/WinDivert.dll zapret/bin/WinDivert64.sys
  zapret/lists/ipset-all.txt zapret/lists/ipset-exclude.txt zapret/lists/list-exclude.txt
  zapret/lists/list-general.txt zapret/lists/list-google.txt
  zapret/lua/blobs.lua zapret/lua/quic-upgrade.lua zapret/lua/wssize-compensate.lua zapret/lua/wssize-retry.lua
  zapret/lua/zapret-antidpi.lua zapret/lua/zapret-lib.lua)
# Built stand-ins for the programs and libraries among them.
set(standin_targets
  wintun.dll payload_standin_dll
  zapret/bin/winws2.exe winws_standin
  zapret/bin/cygwin1.dll payload_standin_dll
  zapret/bin/WinDivert.dll payload_standin_dll)

set(entries)      # name|source|strip, in archive order
set(standins)     # names of stand-in entries
set(depends)
macro(payload_entry name source strip)
  list(APPEND entries "${name}|${source}|${strip}")
endmacro()

if(TARGET ORLIX.net)
  payload_entry(ORLIX.net.exe $<TARGET_FILE:ORLIX.net> 1)
  list(APPEND depends ORLIX.net)
else()
  payload_entry(ORLIX.net.exe $<TARGET_FILE:winws_standin> 0)
  list(APPEND standins ORLIX.net.exe)
  list(APPEND depends winws_standin)
endif()
payload_entry(OrlixService.exe $<TARGET_FILE:OrlixService> 1)
list(APPEND depends OrlixService)

get_property(standin_dir GLOBAL PROPERTY ORLIX_STANDIN_DIR)
if(ORLIX_THIRD_PARTY_DIR)
  set(missing)
  foreach(f ${third_party_files})
    if(NOT EXISTS ${ORLIX_THIRD_PARTY_DIR}/${f})
      list(APPEND missing ${f})
    endif()
  endforeach()
  file(GLOB templates RELATIVE ${ORLIX_THIRD_PARTY_DIR} ${ORLIX_THIRD_PARTY_DIR}/zapret/bin/*.bin)
  if(NOT templates)
    list(APPEND missing "zapret/bin/*.bin")
  endif()
  if(missing)
    string(REPLACE ";" ", " missing "${missing}")
    message(FATAL_ERROR "payload: ${ORLIX_THIRD_PARTY_DIR} lacks ${missing}")
  endif()
  set(source_dir ${ORLIX_THIRD_PARTY_DIR})
else()
  file(GLOB templates RELATIVE ${standin_dir} ${standin_dir}/zapret/bin/*.bin)
  set(source_dir ${standin_dir})
endif()
list(SORT templates)

# One file we do not build: from the third-party folder, else its stand-in.
macro(third_party f)
  list(FIND standin_targets ${f} at)
  if(NOT ORLIX_THIRD_PARTY_DIR AND at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET standin_targets ${at} target)
    payload_entry(${f} $<TARGET_FILE:${target}> 0)
    list(APPEND depends ${target})
  else()
    payload_entry(${f} ${source_dir}/${f} 0)
    list(APPEND depends ${source_dir}/${f})
  endif()
  if(NOT ORLIX_THIRD_PARTY_DIR)
    list(APPEND standins ${f})
  endif()
endmacro()

third_party(wintun.dll)
get_target_property(geo_files orlix_geo_data ORLIX_FILES)
foreach(g ${geo_files})
  get_filename_component(n ${g} NAME)
  payload_entry(${n} ${g} 0)
endforeach()
list(APPEND depends orlix_geo_data ${geo_files})
third_party(licenses/wintun.txt)
payload_entry(licenses/third-party.txt ${PROJECT_SOURCE_DIR}/licenses/third-party.txt 0)
payload_entry(licenses/GeoLite-country.txt ${PROJECT_SOURCE_DIR}/licenses/GeoLite-country.txt 0)
foreach(f ${third_party_files})
  if(NOT f STREQUAL "wintun.dll" AND NOT f STREQUAL "licenses/wintun.txt")
    third_party(${f})
  endif()
  if(f STREQUAL "zapret/bin/WinDivert64.sys")
    foreach(t ${templates})
      third_party(${t})
    endforeach()
  endif()
endforeach()

if(standins AND ORLIX_RELEASE)
  string(REPLACE ";" ", " list "${standins}")
  message(FATAL_ERROR "payload: a release build refuses stand-ins (${list}); set ORLIX_THIRD_PARTY_DIR")
endif()

set(ORLIX_PAYLOAD_ZIP ${CMAKE_CURRENT_BINARY_DIR}/payload.zip)
set(list_file ${CMAKE_CURRENT_BINARY_DIR}/payload-files.txt)
string(REPLACE ";" "\n" content "${entries}")
file(GENERATE OUTPUT ${list_file} CONTENT "${content}\n")
string(REPLACE ";" "\n" content "${standins}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/payload-standins.txt "${content}")
list(LENGTH entries count)
if(standins)
  list(LENGTH standins n)
  message(STATUS "payload: ${count} entries, ${n} of them stand-ins for tests")
endif()

add_custom_command(OUTPUT ${ORLIX_PAYLOAD_ZIP}
  COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/payload
    -DOUT=${ORLIX_PAYLOAD_ZIP} -DSTRIP=${CMAKE_STRIP} -P ${CMAKE_CURRENT_SOURCE_DIR}/pack_payload.cmake
  DEPENDS ${depends} ${list_file} ${CMAKE_CURRENT_SOURCE_DIR}/pack_payload.cmake
    ${PROJECT_SOURCE_DIR}/licenses/third-party.txt ${PROJECT_SOURCE_DIR}/licenses/GeoLite-country.txt
  COMMENT "payload.zip (${count} entries)" VERBATIM)
add_custom_target(orlix_payload DEPENDS ${ORLIX_PAYLOAD_ZIP})
