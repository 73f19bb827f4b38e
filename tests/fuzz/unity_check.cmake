# cmake -DOV_SOURCE_DIR=... -DWORK=... -DCXX=... -P unity_check.cmake
# Configures and builds tests/fuzz/unity-check in WORK with the project's
# unity batching; fails when either program does not build or run.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${OV_SOURCE_DIR}/tests/fuzz/unity-check" -B "${WORK}" -G Ninja
                        -DCMAKE_CXX_COMPILER=${CXX} -DOV_SOURCE_DIR=${OV_SOURCE_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build failed:\n${out}")
endif()
foreach(program replay alone)
  execute_process(COMMAND "${WORK}/${program}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} answered ${rc}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
