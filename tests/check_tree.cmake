# Guards against tests that write outside their scratch folders.
#   cmake -DMODE=snapshot|check -DSOURCE_DIR=<src> -DWORK_DIR=<tests build dir>
#         -DLISTING=<file> -P check_tree.cmake
# snapshot lists the source tree (without .git and build trees inside it) and
# the tests' working directories (without their scratch folders); check lists
# them again after the tests and fails on every entry that is new.

function(list_entries out)
  set(entries)
  file(GLOB top LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  foreach(entry IN LISTS top)
    list(APPEND entries "source/${entry}")
    set(path ${SOURCE_DIR}/${entry})
    if(IS_DIRECTORY ${path} AND NOT entry STREQUAL ".git" AND NOT EXISTS ${path}/CMakeCache.txt
       AND NOT path STREQUAL WORK_DIR)
      file(GLOB_RECURSE below LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${path}/*)
      list(TRANSFORM below PREPEND "source/")
      list(APPEND entries ${below})
    endif()
  endforeach()
  file(GLOB_RECURSE work LIST_DIRECTORIES true RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
  list(FILTER work EXCLUDE REGEX "(^|/)(scratch|amat_scratch)(/|$)")
  list(TRANSFORM work PREPEND "work/")
  list(APPEND entries ${work})
  set(${out} ${entries} PARENT_SCOPE)
endfunction()

list_entries(now)
if(MODE STREQUAL "snapshot")
  string(REPLACE ";" "\n" text "${now}")
  file(WRITE ${LISTING} "${text}\n")
elseif(MODE STREQUAL "check")
  file(STRINGS ${LISTING} before)
  list(REMOVE_ITEM now ${before})
  if(now)
    string(REPLACE ";" "\n  " text "${now}")
    message(FATAL_ERROR "The tests left files outside their scratch folders "
            "(source = ${SOURCE_DIR}, work = ${WORK_DIR}):\n  ${text}")
  endif()
  message(STATUS "No files left outside the scratch folders.")
else()
  message(FATAL_ERROR "MODE must be snapshot or check")
endif()
