# Runs a generator of linear system 4's expanded assembly that was built
# against declared sizes smaller than the balances index, and checks that it
# refuses with the expected message and writes nothing.
# -DGENERATOR=<program> -DWORK_DIR=<scratch directory> -DEXPECTED=<message line>
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE errors)
file(GLOB left RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
if(NOT rc EQUAL 1 OR NOT errors STREQUAL "gen_acceleration_expansion: ${EXPECTED}\n" OR left)
  message(FATAL_ERROR "status ${rc}, message '${errors}', written '${left}'")
endif()
