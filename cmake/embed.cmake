# orlix_embed_assets(<library> SYMBOL <name> [DIR <folder>] [EXCLUDE <glob>...]
#                    [EXTRA <asset path> <file> ...] [DEPENDS <target>...])
# Carries every file of <folder> (and the EXTRA files, under the asset paths
# given) inside a static library that defines
#   std::span<const orlix::shell::Asset> <name>();
# The bytes are pulled in by the assembler (.incbin), so a large picture or
# font costs no compile time. The table is rewritten whenever a file changes.
set(ORLIX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_write.cmake)

function(orlix_embed_assets library)
  cmake_parse_arguments(A "" "SYMBOL;DIR" "EXCLUDE;EXTRA;DEPENDS" ${ARGN})
  set(found)
  if(A_DIR)
    file(GLOB_RECURSE found LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${A_DIR} ${A_DIR}/*)
  endif()
  list(SORT found)
  set(entries)
  set(files)
  foreach(rel ${found})
    set(skip FALSE)
    foreach(pattern ${A_EXCLUDE})
      string(REGEX REPLACE "\\." "\\\\." re "${pattern}")
      string(REGEX REPLACE "\\*" ".*" re "${re}")
      if(rel MATCHES "^${re}$")
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND entries "${rel}=${A_DIR}/${rel}")
      list(APPEND files ${A_DIR}/${rel})
    endif()
  endforeach()
  list(LENGTH A_EXTRA extra_count)
  if(extra_count GREATER 0)
    math(EXPR last "${extra_count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET A_EXTRA ${i} rel)
      list(GET A_EXTRA ${j} file)
      list(APPEND entries "${rel}=${file}")
      list(APPEND files ${file})
    endforeach()
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library}_assets.cpp)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${library}_assets.list)
  string(REPLACE ";" "\n" listed "${entries}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${listed}\n")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DOUT=${out} -DSYMBOL=${A_SYMBOL} -DWINDOWS=${WIN32}
            -P ${ORLIX_EMBED_SCRIPT}
    DEPENDS ${list_file} ${files} ${ORLIX_EMBED_SCRIPT} ${A_DEPENDS}
    COMMENT "Embedding ${A_SYMBOL}"
    VERBATIM)
  add_library(${library} STATIC ${out})
  orlix_target_defaults(${library})
  target_link_libraries(${library} PUBLIC orlix_shell_asset)
endfunction()
