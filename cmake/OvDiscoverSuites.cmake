# Run after a test program is linked (cmake -P): lists its tests and writes
# a ctest file with one test per suite, run as --gtest_filter=Suite.*, and
# one test for all the suites of windows on an X server (named "X11").
#
# One process per suite rather than per test: a sanitizer build spends most
# of a short test's time starting the process (shadow memory, globals, the
# leak scan at exit), and the labels are given per suite anyway.
#
# Variables: EXE (the program), OUT (the file to write), LABEL (the folder
# label), WORKDIR, TIMEOUT (default seconds per suite), LONG_SUITES (a list
# of Suite=seconds for the suites that need longer), COSTS (a list of
# Suite=seconds: the ctest COST of the long suites).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result
                TIMEOUT 120)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${errors}")
endif()

set(suites "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in column 0 and end with "." (typed suites add a
  # "# TypeParam" comment); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

# A suite whose tests all passed or skipped, with at least one skipped, is
# reported by ctest as skipped. The expression matches only GoogleTest's
# closing list of skipped tests at the very end of the output: after a
# failure the list of failed tests follows it, and a crash leaves no list,
# so neither can pass for a skip.
set(skip_regex "\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*(\n? *YOU HAVE [0-9]+ DISABLED TESTS?\n*)?$")

# The suites of windows on a real X server run together in one process, as
# a program runs its windows one after another: what one window leaves
# behind (a close, a held key, state of SDL's that its end resets) must not
# reach the next. Their test is named after the program.
get_filename_component(program "${EXE}" NAME)
set(x11_suites "")
set(x11_filter "")
set(x11_labels "")
set(x11_timeout 0)
set(x11_env "")

set(script "")
foreach(suite IN LISTS suites)
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  set(labels "${LABEL}")
  set(env "")
  foreach(kind Oracle Threads Window Gpu)
    if(suite MATCHES "${kind}")
      string(TOLOWER "${kind}" lower)
      list(APPEND labels "${lower}")
      # Mesa and SDL leave allocations at exit that LeakSanitizer cannot attribute.
      if(kind STREQUAL "Window" OR kind STREQUAL "Gpu")
        set(env "ASAN_OPTIONS=detect_leaks=0")
      endif()
    endif()
  endforeach()
  set(timeout "${TIMEOUT}")
  foreach(entry IN LISTS LONG_SUITES)
    if(entry MATCHES "^${suite}=([0-9]+)$")
      set(timeout "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(cost "")
  foreach(entry IN LISTS COSTS)
    if(entry MATCHES "^${suite}=([0-9]+)$")
      set(cost " COST ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(suite MATCHES "X11")
    list(APPEND x11_suites "${suite}")
    string(APPEND x11_filter "${suite}.*:")
    list(APPEND x11_labels ${labels})
    math(EXPR x11_timeout "${x11_timeout} + ${timeout}")
    if(env)
      set(x11_env "${env}")
    endif()
    continue()
  endif()
  string(APPEND script "add_test([=[${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n")
  string(APPEND script "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [=[${labels}]=] "
                       "TIMEOUT ${timeout} WORKING_DIRECTORY [=[${WORKDIR}]=] "
                       "SKIP_REGULAR_EXPRESSION [=[${skip_regex}]=]${cost}")
  if(env)
    string(APPEND script " ENVIRONMENT [=[${env}]=]")
  endif()
  string(APPEND script ")\n")
endforeach()
if(x11_suites)
  list(REMOVE_DUPLICATES x11_labels)
  set(name "${program}.X11Windows")
  string(APPEND script "add_test([=[${name}]=] [=[${EXE}]=] [=[--gtest_filter=${x11_filter}]=])\n")
  string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${x11_labels}]=] "
                       "TIMEOUT ${x11_timeout} WORKING_DIRECTORY [=[${WORKDIR}]=] "
                       "SKIP_REGULAR_EXPRESSION [=[${skip_regex}]=]")
  if(x11_env)
    string(APPEND script " ENVIRONMENT [=[${x11_env}]=]")
  endif()
  string(APPEND script ")\n")
endif()
file(WRITE "${OUT}" "${script}")
