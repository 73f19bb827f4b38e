include(CTest)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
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

# No test may hang: each one gets this ctest time-out (seconds), long enough
# for the slowest test under the sanitizers on a loaded machine.
set(OV_TEST_TIMEOUT 120 CACHE STRING "ctest time-out of every test, in seconds")

# ov_add_gtest(<target> <folder-label> SOURCES ... LIBS ...)
# Every test is labelled with its folder. Test suites carry extra labels by
# suite name (not test name): a suite whose name contains "Oracle" is labelled oracle, "Threads"
# threads, "Window" window, "Gpu" gpu.
function(ov_add_gtest target label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/test_main.cpp)
  ov_link_modules(${target} PRIVATE ${ARG_LIBS})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock ov_options)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE OV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                OV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # gtest_discover_tests flattens a list of labels, so the labels are set by
  # a script that ctest reads after the discovered tests: each test gets its
  # folder's label and one more per kind its suite name carries.
  gtest_discover_tests(${target} TEST_LIST ${target}_all DISCOVERY_TIMEOUT 120)
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE ${labels_script} "foreach(t IN LISTS ${target}_all)
  string(REGEX MATCH \"^[^.]*\" suite \"\${t}\")
  set(labels ${label})
  set(env \"\")
  foreach(kind Oracle Threads Window Gpu)
    if(suite MATCHES \"\${kind}\")
      string(TOLOWER \${kind} lower)
      list(APPEND labels \${lower})
      # Mesa and SDL leave allocations at exit that LeakSanitizer cannot attribute.
      if(kind STREQUAL \"Window\" OR kind STREQUAL \"Gpu\")
        set(env \"ASAN_OPTIONS=detect_leaks=0\")
      endif()
    endif()
  endforeach()
  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"\${labels}\" TIMEOUT ${OV_TEST_TIMEOUT})
  if(env)
    set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"\${env}\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()
