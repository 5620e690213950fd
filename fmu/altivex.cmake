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
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_kernels.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_core.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_reports.cpp
  ${PROJECT_SOURCE_DIR}/runtime/solvers/newton_entries.cpp)

# The frame: run-time support, FMI layer and model structure, without any
# model's own files (drone_*).
file(GLOB ALTIVEX_FRAME_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fmi/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/model/structure/*.cpp)
list(FILTER ALTIVEX_FRAME_SOURCES EXCLUDE REGEX "/drone_[^/]*$")
add_library(altivex_frame_objs OBJECT ${ALTIVEX_FRAME_SOURCES})
target_compile_definitions(altivex_frame_objs PUBLIC KRT_VARIANT_ALTIVEX=1)
target_include_directories(altivex_frame_objs PUBLIC ${PROJECT_SOURCE_DIR})

find_package(Threads REQUIRED)
set(ALTIVEX_LINK_LIBS Threads::Threads ${CMAKE_DL_LIBS} m)

# Frame and base as one static library, for tests that link a model directly.
add_library(altivex_frame STATIC $<TARGET_OBJECTS:altivex_frame_objs> $<TARGET_OBJECTS:altivex_base_objs>)
target_compile_definitions(altivex_frame PUBLIC KRT_VARIANT_ALTIVEX=1)
target_include_directories(altivex_frame PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(altivex_frame PUBLIC ${ALTIVEX_LINK_LIBS})

set(ALTIVEX_FRAME_DIR ${CMAKE_CURRENT_SOURCE_DIR} CACHE INTERNAL "")

# altivex_add_fmu(<identifier> GUID <guid> VARIABLES <list file>
#                 EVENT_INDICATORS <n> SOURCES <model sources...>)
# Builds <identifier>.so (exporting only the fmi2 functions), its
# modelDescription.xml and <identifier>.fmu, all in the current binary dir.
# Target <identifier>_model (OBJECT) holds the model's own objects.
function(altivex_add_fmu identifier)
  cmake_parse_arguments(F "" "GUID;VARIABLES;EVENT_INDICATORS" "SOURCES" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${identifier}_generated)
  set(xml ${gen}/modelDescription.xml)
  add_custom_command(
    OUTPUT ${xml} ${gen}/start_values.inc ${gen}/model_guid.hpp
    COMMAND ${CMAKE_COMMAND} -DVARIABLES=${F_VARIABLES} -DGUID=${F_GUID} -DMODEL_IDENTIFIER=${identifier}
            -DNUMBER_OF_EVENT_INDICATORS=${F_EVENT_INDICATORS} -DXML=${xml}
            -DSTART_VALUES=${gen}/start_values.inc -DGUID_HEADER=${gen}/model_guid.hpp
            -P ${ALTIVEX_FRAME_DIR}/gen_model_description.cmake
    DEPENDS ${F_VARIABLES} ${ALTIVEX_FRAME_DIR}/gen_model_description.cmake
    COMMENT "Generating the model description of ${identifier}")

  add_library(${identifier}_model OBJECT ${F_SOURCES} ${gen}/start_values.inc ${gen}/model_guid.hpp)
  target_include_directories(${identifier}_model PRIVATE ${gen} ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${identifier}_model PUBLIC KRT_VARIANT_ALTIVEX=1)

  add_library(${identifier} SHARED
    $<TARGET_OBJECTS:altivex_frame_objs> $<TARGET_OBJECTS:altivex_base_objs> $<TARGET_OBJECTS:${identifier}_model>)
  set_target_properties(${identifier} PROPERTIES PREFIX "" LINK_DEPENDS ${ALTIVEX_FRAME_DIR}/altivex.map)
  target_link_libraries(${identifier} PRIVATE ${ALTIVEX_LINK_LIBS})
  target_link_options(${identifier} PRIVATE -Wl,--no-undefined -Wl,--version-script=${ALTIVEX_FRAME_DIR}/altivex.map)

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

altivex_add_fmu(altivex
  GUID ${ALTIVEX_GUID}
  VARIABLES ${CMAKE_CURRENT_SOURCE_DIR}/model/structure/drone_variables.txt
  EVENT_INDICATORS 20
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/model/structure/drone_model.cpp)
