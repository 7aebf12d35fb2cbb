# Helpers every folder's CMakeLists.txt uses, so that warnings, platform file
# selection and test registration are the same everywhere.

# Keeps only the sources meant for this platform: *_windows.cpp on Windows,
# *_linux.cpp on Linux, everything else on both.
function(orlix_platform_sources out)
  set(kept)
  foreach(src ${ARGN})
    if(src MATCHES "_windows\\.(cpp|c)$" AND NOT WIN32)
      continue()
    endif()
    if(src MATCHES "_linux\\.(cpp|c)$" AND WIN32)
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(orlix_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(WIN32)
    # mingw's libstdc++ 12 waits on atomics with a mutex and condvar that can
    # lose a wake-up; std::stop_callback waits that way when a stop request is
    # running its callback on another thread, so a stopped sleep could hang
    # forever. The runtime's POSIX semaphores do not lose it.
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
      _WIN32_WINNT=0x0A00 WINVER=0x0A00 _GLIBCXX_USE_POSIX_SEMAPHORE=1)
  endif()
endfunction()

# orlix_library(name SOURCES ... LIBS ...)
function(orlix_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  orlix_platform_sources(srcs ${A_SOURCES})
  add_library(${name} STATIC ${srcs})
  orlix_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# orlix_program(name SOURCES ... LIBS ... [GUI] [WMAIN])
# WMAIN: the Windows entry point is wmain/wWinMain (Unicode command line).
function(orlix_program name)
  cmake_parse_arguments(A "GUI;WMAIN" "" "SOURCES;LIBS" ${ARGN})
  orlix_platform_sources(srcs ${A_SOURCES})
  add_executable(${name} ${srcs})
  orlix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(WIN32 AND A_WMAIN)
    target_link_options(${name} PRIVATE -municode)
  endif()
  if(WIN32 AND A_GUI)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
endfunction()

# orlix_test(name SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...] [FIXED_PORTS])
# One ctest entry per test program: under Wine a process start is costly.
# FIXED_PORTS: the program binds the product's fixed local ports, so it must
# meet no other test run that does: natively it runs in a network namespace
# of its own (scripts/own-network); under Wine, whose sockets are opened by
# the prefix's server process outside any namespace of the test, it takes
# turns with the others through the ports' lock file.
function(orlix_test name)
  cmake_parse_arguments(A "FIXED_PORTS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  orlix_platform_sources(srcs ${A_SOURCES})
  add_executable(${name} ${srcs})
  orlix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} orlix::gmock orlix::gtest_main)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Not brief: a program stopped at its time limit then shows the case it was in.
  if(A_FIXED_PORTS AND CMAKE_CROSSCOMPILING)
    # --close: the lock stays with flock alone; the Wine server the test
    # starts outlives it and would otherwise hold the lock on.
    add_test(NAME ${name}
      COMMAND flock --close /tmp/orlix-proxy-ports.lock ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  elseif(A_FIXED_PORTS)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/own-network $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "ORLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORLIX_BINARY_DIR=${PROJECT_BINARY_DIR}")
  orlix_test_labels(${name} ${A_LABELS})
endfunction()

# orlix_test_labels(name KIND): every ctest entry says what it needs, so that
# one kind can run alone (ctest -L unit):
#   unit     in-process and quick; it may start small helper programs of testing/
#   interop  a real peer program (v2ray, curl, unzip, a browser) or one of the
#            product's programs run as a black box
#   netns    root and network namespaces of its own (skipped without them)
# In the Windows tree each entry is also "wine"; there a namespace test keeps
# only its Windows half, so it is "wine" alone.
set(ORLIX_TEST_KINDS unit interop netns)
function(orlix_test_labels name)
  set(kind ${ARGN})
  list(LENGTH kind n)
  if(NOT n EQUAL 1 OR NOT kind IN_LIST ORLIX_TEST_KINDS)
    message(FATAL_ERROR "test ${name}: LABELS takes one of ${ORLIX_TEST_KINDS}, not \"${kind}\"")
  endif()
  set(labels ${kind})
  if(WIN32)
    if(kind STREQUAL "netns")
      set(labels wine)
    else()
      list(APPEND labels wine)
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()

# orlix_fuzz(name SOURCES ... LIBS ...): a libFuzzer target, built only in the
# fuzz tree that scripts/fuzz configures with clang.
function(orlix_fuzz name)
  if(NOT ORLIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  orlix_target_defaults(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# orlix_bench(name SOURCES ... LIBS ...): a benchmark program run by scripts/bench.
function(orlix_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  orlix_platform_sources(srcs ${A_SOURCES})
  add_executable(${name} ${srcs})
  orlix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()
