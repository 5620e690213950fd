# Unpacks an .fmu and checks that it holds exactly modelDescription.xml and
# binaries/linux64/<identifier>.so.
# -DFMU=<archive> -DIDENTIFIER=<name> -DWORK_DIR=<scratch directory>
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${FMU} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${FMU}")
endif()
file(GLOB_RECURSE files RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(SORT files)
set(expected "binaries/linux64/${IDENTIFIER}.so;modelDescription.xml")
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "unexpected archive contents: ${files}")
endif()
message(STATUS "archive holds: ${files}")
