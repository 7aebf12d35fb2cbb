# Builds the payload archive from a list of "name|source|strip" lines (strip
# 1: a program of ours, copied without its debug information):
#   cmake -DLIST=... -DSTAGE=... -DOUT=... -DSTRIP=... -P pack_payload.cmake
# The entries go in the list's order, files only (no folder entries), with
# one fixed time so that the same inputs give the same archive.
file(STRINGS ${LIST} lines)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(names)
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(GET parts 2 strip)
  get_filename_component(dir ${STAGE}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(strip)
    execute_process(COMMAND ${STRIP} --strip-debug -o ${STAGE}/${name} ${source} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "payload: strip ${source} failed")
    endif()
  else()
    file(COPY_FILE ${source} ${STAGE}/${name})
  endif()
  list(APPEND names ${name})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}.part --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- ${names}
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "payload: packing ${OUT} failed")
endif()
file(RENAME ${OUT}.part ${OUT})
