# altivex: the FMI 2.0 model library, and the frame that builds any FMU from
# a compiled model (the drone here, small test models in tests/fmu).

# The GUID of the drone model; generated into its code and its model description.
set(ALTIVEX_GUID "{6f3b9a2e-1c47-4d85-b0e9-7a52c8d41f36}" CACHE INTERNAL "GUID of altivex")

# The run-time base, compiled again for the model library (one process-wide
# record, hidden entry points).
krt_add_base_objects(altivex_base_objs ALTIVEX
  ${PROJECT_SOURCE_DIR}/runtime/base/platform.cpp
  ${PROJECT_SOURCE_DIR}/runtime/base/clocale.cpp
  ${PROJECT_SOURCE_DIR}/runtime/base/thread_data.cpp
  ${PROJECT_SOURCE_DIR}/runtime/base/messages.cpp
  ${PROJECT_SOURCE_DIR}/runtime/base/amat_read.cpp
  ${PROJECT_SOURCE_DIR}/runtime/base/amat_write.cpp
  ${PROJECT_SOURCE_DIR}/runtime/base/amat_table.cpp
  ${PROJECT_SOURCE_DIR}/runtime/base/trajectory.cpp
  ${PROJECT_SOURCE_DIR}/runtime/model/delay_buffers.cpp
  ${PROJECT_SOURCE_DIR}/runtime/model/external_libraries.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/dense_systems.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/pivoting_lu.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/state_selection.cpp
  ${PROJECT_SOURCE_DIR}/runtime/model/event_helpers.cpp
  ${PROJECT_SOURCE_DIR}/runtime/model/event_log.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_kernels.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_core.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_reports.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_entries.cpp)

# The C++ and GCC run-times are linked into each FMU library statically,
# their symbols kept local by the version script: the unit needs only the C
# library, libm and the loader, and a host process with an older libstdc++
# cannot fail on its symbol versions. Where they are, the library also
# releases at unload what its copy of the C++ run-time allocated for itself
# (support/library_unload.cpp); with a shared libstdc++ that would release
# the host's own.
set(ALTIVEX_STATIC_CXX_RUNTIME ON CACHE INTERNAL "FMU libraries carry their own C++ and GCC run-times")
set(ALTIVEX_UNLOAD_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/support/library_unload.cpp CACHE INTERNAL "")

# The FMU link collects the sections that its exported functions do not
# reach (--gc-sections): the unused parts of the static C++ run-time stay out,
# and with them the newer glibc symbols they would need (arc4random of glibc
# 2.36). The FMU's own objects put each function and datum in a section of its
# own, so that the collection reaches into them too.
set(ALTIVEX_SECTION_OPTIONS -ffunction-sections -fdata-sections CACHE INTERNAL "")

# The frame, by folder: run-time support, FMI layer and the model frame
# (model/structure), which holds no model's own code. The unload routine goes
# into the FMU libraries alone.
file(GLOB ALTIVEX_FRAME_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fmi/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/model/structure/*.cpp)
list(REMOVE_ITEM ALTIVEX_FRAME_SOURCES ${ALTIVEX_UNLOAD_SOURCE})
add_library(altivex_frame_objs OBJECT ${ALTIVEX_FRAME_SOURCES})
target_compile_definitions(altivex_frame_objs PUBLIC KRT_VARIANT_ALTIVEX=1)
target_include_directories(altivex_frame_objs PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(altivex_frame_objs PRIVATE ${ALTIVEX_SECTION_OPTIONS})
target_compile_options(altivex_base_objs PRIVATE ${ALTIVEX_SECTION_OPTIONS})

# The model description generator runs on the build machine's Python 3
# (standard library only).
set(ALTIVEX_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 that runs the model description generator")
if(NOT EXISTS ${ALTIVEX_PYTHON})
  message(FATAL_ERROR "Python 3 not found at ${ALTIVEX_PYTHON} (set ALTIVEX_PYTHON)")
endif()

# Equation code is compiled in translation units of at most this many lines.
set(ALTIVEX_EQUATION_UNIT_MAX_LINES 5000 CACHE STRING "Largest equation translation unit, in lines")

find_package(Threads REQUIRED)
# LAPACK and BLAS are linked statically (Debian's PIC archives of the
# reference implementation): the unit then needs no LAPACK on the host
# machine, and its LAPACK calls cannot bind to another LAPACK that the host
# process has loaded. Their only use of the Fortran run-time is the default
# XERBLA, which the run-time base replaces (messages.cpp), so no libgfortran.
find_library(ALTIVEX_LAPACK_PIC NAMES liblapack_pic.a REQUIRED)
find_library(ALTIVEX_BLAS_STATIC NAMES libblas.a PATH_SUFFIXES blas REQUIRED)
# CVODE of SUNDIALS, statically from Debian's archive, which is PIC and
# carries the serial vectors, dense matrix and linear solver and the Newton
# solver it needs: the unit runs on a host machine without SUNDIALS, and a
# host process that has loaded another SUNDIALS version cannot bind our calls
# to it. The version script keeps every SUNDIALS symbol local.
find_library(ALTIVEX_CVODE_STATIC NAMES libsundials_cvode.a REQUIRED)
set(ALTIVEX_SOLVER_LIBS ${ALTIVEX_CVODE_STATIC} ${ALTIVEX_LAPACK_PIC} ${ALTIVEX_BLAS_STATIC}
    CACHE INTERNAL "CVODE and LAPACK of altivex")
set(ALTIVEX_LINK_LIBS ${ALTIVEX_SOLVER_LIBS} Threads::Threads ${CMAKE_DL_LIBS} m)

# Frame and base as one static library, for tests that link a model directly.
add_library(altivex_frame STATIC $<TARGET_OBJECTS:altivex_frame_objs> $<TARGET_OBJECTS:altivex_base_objs>)
target_compile_definitions(altivex_frame PUBLIC KRT_VARIANT_ALTIVEX=1)
target_include_directories(altivex_frame PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(altivex_frame PUBLIC ${ALTIVEX_LINK_LIBS})

set(ALTIVEX_FRAME_DIR ${CMAKE_CURRENT_SOURCE_DIR} CACHE INTERNAL "")

# altivex_add_fmu(<identifier> GUID <guid> VARIABLES <list file>
#                 EVENT_INDICATORS <n> SOURCES <model sources...>
#                 EQUATIONS <equation sources...>
#                 [DEFAULT_EXPERIMENT <start> <stop> <tolerance> <step>])
# Builds <identifier>.so (exporting only the fmi2 functions), its
# modelDescription.xml and <identifier>.fmu, all in the current binary dir.
# Target <identifier>_model (OBJECT) holds the model's own objects but its
# equations, <identifier>_equations (OBJECT) its equation code: bounded
# translation units compiled without floating-point contraction, so that
# every build computes the same results.
function(altivex_add_fmu identifier)
  cmake_parse_arguments(F "" "GUID;VARIABLES;EVENT_INDICATORS" "SOURCES;EQUATIONS;DEFAULT_EXPERIMENT" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${identifier}_generated)
  set(experiment "")
  if(F_DEFAULT_EXPERIMENT)
    set(experiment --default-experiment ${F_DEFAULT_EXPERIMENT})
  endif()
  set(xml ${gen}/modelDescription.xml)
  add_custom_command(
    OUTPUT ${xml} ${gen}/start_values.inc ${gen}/model_guid.hpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${ALTIVEX_PYTHON} ${ALTIVEX_FRAME_DIR}/gen_model_description.py
            --variables ${F_VARIABLES} --guid ${F_GUID} --identifier ${identifier}
            --event-indicators ${F_EVENT_INDICATORS} --xml ${xml}
            --start-values ${gen}/start_values.inc --guid-header ${gen}/model_guid.hpp ${experiment}
    DEPENDS ${F_VARIABLES} ${ALTIVEX_FRAME_DIR}/gen_model_description.py
    COMMENT "Generating the model description of ${identifier}")

  foreach(source IN LISTS F_EQUATIONS)
    file(STRINGS ${source} source_lines)
    list(LENGTH source_lines n)
    if(n GREATER ALTIVEX_EQUATION_UNIT_MAX_LINES)
      message(FATAL_ERROR "${source}: ${n} lines; equation translation units hold at most "
                          "${ALTIVEX_EQUATION_UNIT_MAX_LINES}: cut it")
    endif()
  endforeach()
  add_library(${identifier}_equations OBJECT ${F_EQUATIONS})
  target_include_directories(${identifier}_equations PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${identifier}_equations PUBLIC KRT_VARIANT_ALTIVEX=1)
  target_compile_options(${identifier}_equations PRIVATE -ffp-contract=off ${ALTIVEX_SECTION_OPTIONS})

  add_library(${identifier}_model OBJECT ${F_SOURCES} ${gen}/start_values.inc ${gen}/model_guid.hpp)
  target_include_directories(${identifier}_model PRIVATE ${gen} ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${identifier}_model PUBLIC KRT_VARIANT_ALTIVEX=1)
  target_compile_options(${identifier}_model PRIVATE ${ALTIVEX_SECTION_OPTIONS})

  add_library(${identifier} SHARED
    $<TARGET_OBJECTS:altivex_frame_objs> $<TARGET_OBJECTS:altivex_base_objs> $<TARGET_OBJECTS:${identifier}_model>
    $<TARGET_OBJECTS:${identifier}_equations>)
  set_target_properties(${identifier} PROPERTIES PREFIX "" LINK_DEPENDS ${ALTIVEX_FRAME_DIR}/altivex.map)
  target_link_libraries(${identifier} PRIVATE ${ALTIVEX_LINK_LIBS} ${ALTIVEX_SOLVER_LIBS})
  # The version script exports the fmi2 functions alone; they are what the
  # section collection starts from.
  target_link_options(${identifier} PRIVATE -Wl,--no-undefined -Wl,--version-script=${ALTIVEX_FRAME_DIR}/altivex.map
                      -Wl,--gc-sections)
  if(ALTIVEX_STATIC_CXX_RUNTIME)
    target_sources(${identifier} PRIVATE ${ALTIVEX_UNLOAD_SOURCE})
    target_link_options(${identifier} PRIVATE -static-libstdc++ -static-libgcc)
  endif()

  # The archive: modelDescription.xml and binaries/linux64/<identifier>.so.
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${identifier}_fmu)
  set(fmu ${CMAKE_CURRENT_BINARY_DIR}/${identifier}.fmu)
  add_custom_command(
    OUTPUT ${fmu}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/binaries/linux64
    COMMAND ${CMAKE_COMMAND} -E copy ${xml} ${stage}/modelDescription.xml
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${identifier}> ${stage}/binaries/linux64/${identifier}.so
    COMMAND ${CMAKE_COMMAND} -E rm -f ${fmu}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
            ${CMAKE_COMMAND} -E tar cf ${fmu} --format=zip modelDescription.xml binaries
    DEPENDS ${identifier} ${xml}
    COMMENT "Packing ${identifier}.fmu")
  add_custom_target(${identifier}_fmu ALL DEPENDS ${fmu})
endfunction()

# The drone, by folder: model/drone holds its sizes, declarations and
# variable list; every other folder below model/ but the frame's holds
# equation code (the equation driver now, the equation sections as they come).
file(GLOB ALTIVEX_DRONE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/model/drone/*.cpp)
file(GLOB_RECURSE ALTIVEX_DRONE_EQUATIONS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/model/*.cpp)
# Generators (gen_*.cpp) beside the equation code they write are programs
# of the build machine.
list(FILTER ALTIVEX_DRONE_EQUATIONS EXCLUDE REGEX "/fmu/model/(structure|drone)/|/gen_[^/]*\\.cpp$")
altivex_add_fmu(altivex
  GUID ${ALTIVEX_GUID}
  VARIABLES ${CMAKE_CURRENT_SOURCE_DIR}/model/drone/drone_variables.txt
  EVENT_INDICATORS 20
  SOURCES ${ALTIVEX_DRONE_SOURCES}
  EQUATIONS ${ALTIVEX_DRONE_EQUATIONS}
  # The flight from the start position: the sag and overshoot of the altitude
  # loop and the settling into hover take 30 s; steps of the controllers'
  # sample period.
  DEFAULT_EXPERIMENT 0 30 1e-6 0.01)

# The generator of linear system 4's expanded assembly: the drone's balance
# formulas evaluated over affine expressions in the accelerations. Its units
# are kept in the tree; the target regenerate_acceleration_expansion writes
# them anew after a change of the formulas, and a test checks that the
# tree's units are what it writes.
add_executable(gen_acceleration_expansion
  ${CMAKE_CURRENT_SOURCE_DIR}/model/dynamics/gen_acceleration_expansion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/model/dynamics/rotor_kinematics.cpp)
target_include_directories(gen_acceleration_expansion PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(gen_acceleration_expansion PRIVATE KRT_VARIANT_ALTIVEX=1)
target_compile_options(gen_acceleration_expansion PRIVATE -ffp-contract=off)
add_custom_target(regenerate_acceleration_expansion
  COMMAND gen_acceleration_expansion ${CMAKE_CURRENT_SOURCE_DIR}/model/dynamics
  COMMENT "Writing the expanded units of linear system 4 into fmu/model/dynamics")
