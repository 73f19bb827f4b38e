include(CTest)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()

# ov_link_modules(<target> <PUBLIC|PRIVATE> <lib>...)
# Links the project's static libraries whole: their modules register
# providers (stream openers, loaders, factories) from static initialisers,
# which the linker would otherwise drop as unreferenced. Every link of a
# project library goes through here, since CMake refuses to mix a whole and
# a plain link of one library.
function(ov_link_modules target scope)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

option(OV_TEST_PCH "Precompile the GoogleTest headers of the test programs" ON)

# Seconds a test suite may run before ctest stops it. Suites that need
# longer are named in OV_LONG_SUITES as Suite=seconds.
set(OV_TEST_TIMEOUT 300 CACHE STRING "Default time limit of a test suite in seconds")
set(OV_LONG_SUITES "" CACHE STRING "Suite=seconds for the suites that need longer")

# The suites that take longest, as Suite=seconds on two cores in the ci
# build: ctest -j starts the tests of highest COST first, so that a run on
# few cores does not end on one long test alone. A test without a COST is
# ordered by ctest's record of the earlier runs in the same build folder
# (none in a fresh clone). The python-driven tests set their COST in their
# folder's CMakeLists.txt.
set(OV_SUITE_COSTS VekTextLongWord=140 FrameAllocationsGpu=40 VideoSourceOracle=37
                   FFMpegStillOracle=31 GifVideoSourceOracle=26)

# A ThreadSanitizer build runs only the suites labelled threads, so its test
# programs are built from the files that hold such suites.
set(OV_THREADS_ONLY OFF)
if(OV_SANITIZE STREQUAL "thread")
  set(OV_THREADS_ONLY ON)
endif()

# ov_add_test_pch(): the precompiled header every test program includes,
# made once for all of them (each program making its own cost a quarter
# minute of compiling apiece). Called from the folder whose compile options
# the test programs share; a test program's own definitions do not appear in
# these headers, so the one header serves them all.
function(ov_add_test_pch)
  if(NOT OV_TEST_PCH)
    return()
  endif()
  set(anchor "${CMAKE_CURRENT_BINARY_DIR}/ov_test_pch.cpp")
  if(NOT EXISTS "${anchor}")
    file(WRITE "${anchor}" "// Compiles the test programs' precompiled header.\n")
  endif()
  add_library(ov_test_pch STATIC "${anchor}")
  target_link_libraries(ov_test_pch PRIVATE GTest::gtest GTest::gmock ov_options)
  # Made as its users are (below).
  set_target_properties(ov_test_pch PROPERTIES OV_NO_UBSAN ON)
  target_compile_definitions(ov_test_pch PRIVATE OV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                 OV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(ov_test_pch PRIVATE
      "$<$<CONFIG:Release>:-Wno-maybe-uninitialized;-Wno-stringop-overflow;-Wno-stringop-overread>")
  endif()
  target_precompile_headers(ov_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional>
    <map> <memory> <mutex> <string> <thread> <vector>)
endfunction()

# ov_add_gtest(<target> <folder-label> SOURCES ... LIBS ...)
# Every test is labelled with its folder. Test suites carry extra labels by
# suite name: a suite whose name contains "Oracle" is labelled oracle,
# "Threads" threads, "Window" window, "Gpu" gpu. ctest runs one process per
# suite (see OvDiscoverSuites.cmake).
function(ov_add_gtest target label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(OV_THREADS_ONLY)
    set(kept "")
    foreach(src IN LISTS sources)
      if(NOT src MATCHES "Test\\.cpp$")
        list(APPEND kept ${src})  # a shared helper, not a test file
        continue()
      endif()
      file(STRINGS ${src} threads_suites REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*Threads[A-Za-z0-9_]*,")
      if(threads_suites)
        list(APPEND kept ${src})
      endif()
      # A new threads suite in a file left out must reconfigure the build.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    endforeach()
    set(sources ${kept})
    # Only programs with a threads suite are built (see the threads-tests
    # target in the top CMakeLists.txt).
    list(FILTER kept INCLUDE REGEX "Test\\.cpp$")
    if(kept)
      set_property(GLOBAL APPEND PROPERTY OV_THREADS_PROGRAMS ${target})
    endif()
  endif()
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/common/test_main.cpp)
  ov_link_modules(${target} PRIVATE ${ARG_LIBS})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock ov_options)
  # The test programs' own files are built without UndefinedBehaviorSanitizer
  # in the ci build (AddressSanitizer stays): their code is the checks, not
  # the system under test, and its instrumentation took a third of the time
  # of compiling them. The libraries they test keep both sanitizers.
  set_target_properties(${target} PROPERTIES OV_NO_UBSAN ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O2 (the release build) takes the strings of a test's table
    # of cases, destroyed on the path of a failed assertion, for
    # uninitialised, and reports impossible sizes (above 2^63) in the
    # std::string copies of test fixtures; AddressSanitizer checks the real
    # ones in the ci build.
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:Release>:-Wno-maybe-uninitialized;-Wno-stringop-overflow;-Wno-stringop-overread>")
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE OV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                OV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # GoogleTest and GoogleMock are most of the compile time of a test file:
  # every test program uses the one precompiled header of ov_test_pch.
  if(OV_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM ov_test_pch)
  endif()

  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "EXE=$<TARGET_FILE:${target}>" -D "OUT=${tests_file}" -D "LABEL=${label}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TIMEOUT=${OV_TEST_TIMEOUT}"
            -D "LONG_SUITES=${OV_LONG_SUITES}" -D "COSTS=${OV_SUITE_COSTS}"
            -P ${PROJECT_SOURCE_DIR}/cmake/OvDiscoverSuites.cmake
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE ${include_file} "if(EXISTS [=[${tests_file}]=])
  include([=[${tests_file}]=])
else()
  add_test([=[${target}_NOT_BUILT]=] [=[${target}_NOT_BUILT]=])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
