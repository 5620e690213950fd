# The run-time base sources are compiled twice: into korvanert (per-thread
# instance records) and into altivex (one process-wide record). A variant is
# chosen with one compile definition; no source file is copied.
#
# krt_add_base_objects(<target> <variant> <sources...>)
#   variant: KORVANERT or ALTIVEX
function(krt_add_base_objects target variant)
  add_library(${target} OBJECT ${ARGN})
  target_compile_definitions(${target} PUBLIC KRT_VARIANT_${variant}=1)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
