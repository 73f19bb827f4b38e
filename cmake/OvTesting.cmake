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
                                                OV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
  # gtest_discover_tests flattens a list of labels, so the labels are set by
  # a script that ctest reads after the discovered tests.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE ${labels_script} "")
  set(others "")
  foreach(kind IN ITEMS Oracle Threads Window Gpu)
    string(TOLOWER ${kind} lower)
    set(env "")
    if(kind STREQUAL "Window" OR kind STREQUAL "Gpu")
      # Mesa and SDL leave allocations at exit that LeakSanitizer cannot attribute.
      set(env PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    endif()
    gtest_discover_tests(${target} TEST_FILTER "*${kind}*.*" TEST_LIST ${target}_${lower}
                         ${env} DISCOVERY_TIMEOUT 120)
    file(APPEND ${labels_script}
         "if(${target}_${lower})\n  set_tests_properties(\${${target}_${lower}} PROPERTIES LABELS \"${label};${lower}\")\nendif()\n")
    string(APPEND others "*${kind}*.*:")
  endforeach()
  gtest_discover_tests(${target} TEST_FILTER "-${others}" TEST_LIST ${target}_plain DISCOVERY_TIMEOUT 120)
  file(APPEND ${labels_script}
       "if(${target}_plain)\n  set_tests_properties(\${${target}_plain} PROPERTIES LABELS \"${label}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()
