# Generates, from one variable list, the model description of an FMU, the
# start-value table of its declaration routine and its GUID header.
#
# -DVARIABLES=<list file> -DGUID=<guid> -DMODEL_IDENTIFIER=<name>
# -DNUMBER_OF_EVENT_INDICATORS=<n> -DXML=<out> -DSTART_VALUES=<out> -DGUID_HEADER=<out>
#
# List lines: <kind> <index> <start> <name> [description]; kind is one of
# state, input, output, parameter; '#' starts a comment line. Every state
# gets its derivative "der(<name>)". Value references: index in bits 0-23,
# category in bits 24-27 (1 parameter, 2 state, 3 derivative, 4 output,
# 5 input, 8 string parameter), the evaluation level a read needs in bits 28-31.

cmake_policy(SET CMP0007 NEW)

file(STRINGS ${VARIABLES} lines REGEX "^[^#]")

set(states "")
set(inputs "")
set(outputs "")
set(parameters "")
set(strings "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([a-z]+)[ \t]+([0-9]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]*(.*)$")
    message(FATAL_ERROR "bad variable line: ${line}")
  endif()
  set(entry "${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}|${CMAKE_MATCH_5}")
  if(CMAKE_MATCH_1 STREQUAL "state")
    list(APPEND states "${entry}")
  elseif(CMAKE_MATCH_1 STREQUAL "input")
    list(APPEND inputs "${entry}")
  elseif(CMAKE_MATCH_1 STREQUAL "output")
    list(APPEND outputs "${entry}")
  elseif(CMAKE_MATCH_1 STREQUAL "parameter")
    list(APPEND parameters "${entry}")
  elseif(CMAKE_MATCH_1 STREQUAL "string")
    list(APPEND strings "${entry}")
  else()
    message(FATAL_ERROR "unknown variable kind in: ${line}")
  endif()
endforeach()

function(value_reference out level category index)
  math(EXPR vr "(${level} << 28) | (${category} << 24) | ${index}")
  set(${out} ${vr} PARENT_SCOPE)
endfunction()

function(xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# scalar(<kind> <entry>) appends one ScalarVariable to vars and, for start
# values, one row to the start table.
set(vars "")
set(table "")
set(position 0)
set(derivative_positions "")
set(output_positions "")
set(state_positions "")

macro(add_scalar kind entry)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 index)
  list(GET parts 1 start)
  list(GET parts 2 name)
  list(LENGTH parts nparts)
  set(description "")
  if(nparts GREATER 3)
    list(GET parts 3 description)
  endif()
  math(EXPR position "${position} + 1")
  if(${kind} STREQUAL "state")
    value_reference(vr 0 2 ${index})
    set(attrs "causality=\"local\" variability=\"continuous\" initial=\"exact\"")
    set(real "<Real start=\"${start}\"/>")
    string(APPEND table "    {kStartState, ${index}, ${start}},\n")
    list(APPEND state_positions ${position})
  elseif(${kind} STREQUAL "derivative")
    value_reference(vr 2 3 ${index})
    set(name "der(${name})")
    set(description "")
    list(GET state_positions ${index} state_position)
    set(attrs "causality=\"local\" variability=\"continuous\"")
    set(real "<Real derivative=\"${state_position}\"/>")
    list(APPEND derivative_positions ${position})
  elseif(${kind} STREQUAL "input")
    value_reference(vr 0 5 ${index})
    set(attrs "causality=\"input\" variability=\"continuous\"")
    set(real "<Real start=\"${start}\"/>")
    string(APPEND table "    {kStartInput, ${index}, ${start}},\n")
  elseif(${kind} STREQUAL "output")
    value_reference(vr 1 4 ${index})
    set(attrs "causality=\"output\" variability=\"continuous\" initial=\"calculated\"")
    set(real "<Real/>")
    list(APPEND output_positions ${position})
  elseif(${kind} STREQUAL "string")
    value_reference(vr 0 8 ${index})
    xml_escape(start "${start}")
    set(attrs "causality=\"parameter\" variability=\"tunable\"")
    set(real "<String start=\"${start}\"/>")
  else()
    value_reference(vr 0 1 ${index})
    set(attrs "causality=\"parameter\" variability=\"tunable\" initial=\"exact\"")
    set(real "<Real start=\"${start}\"/>")
    string(APPEND table "    {kStartParameter, ${index}, ${start}},\n")
  endif()
  xml_escape(name "${name}")
  set(desc_attr "")
  if(NOT description STREQUAL "")
    xml_escape(description "${description}")
    set(desc_attr " description=\"${description}\"")
  endif()
  string(APPEND vars "    <!-- ${position} -->\n    <ScalarVariable name=\"${name}\" valueReference=\"${vr}\"${desc_attr} ${attrs}>\n      ${real}\n    </ScalarVariable>\n")
endmacro()

foreach(e IN LISTS states)
  add_scalar(state "${e}")
endforeach()
foreach(e IN LISTS states)
  add_scalar(derivative "${e}")
endforeach()
foreach(e IN LISTS inputs)
  add_scalar(input "${e}")
endforeach()
foreach(e IN LISTS outputs)
  add_scalar(output "${e}")
endforeach()
foreach(e IN LISTS parameters)
  add_scalar(parameter "${e}")
endforeach()
foreach(e IN LISTS strings)
  add_scalar(string "${e}")
endforeach()

set(structure "")
if(output_positions)
  string(APPEND structure "    <Outputs>\n")
  foreach(p IN LISTS output_positions)
    string(APPEND structure "      <Unknown index=\"${p}\"/>\n")
  endforeach()
  string(APPEND structure "    </Outputs>\n")
endif()
if(derivative_positions)
  string(APPEND structure "    <Derivatives>\n")
  foreach(p IN LISTS derivative_positions)
    string(APPEND structure "      <Unknown index=\"${p}\"/>\n")
  endforeach()
  string(APPEND structure "    </Derivatives>\n")
endif()
set(initial_unknowns ${derivative_positions} ${output_positions})
if(initial_unknowns)
  string(APPEND structure "    <InitialUnknowns>\n")
  foreach(p IN LISTS initial_unknowns)
    string(APPEND structure "      <Unknown index=\"${p}\"/>\n")
  endforeach()
  string(APPEND structure "    </InitialUnknowns>\n")
endif()

file(WRITE ${XML} "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<fmiModelDescription
  fmiVersion=\"2.0\"
  modelName=\"${MODEL_IDENTIFIER}\"
  guid=\"${GUID}\"
  generationTool=\"altivex\"
  variableNamingConvention=\"structured\"
  numberOfEventIndicators=\"${NUMBER_OF_EVENT_INDICATORS}\">
  <ModelExchange modelIdentifier=\"${MODEL_IDENTIFIER}\"/>
  <CoSimulation modelIdentifier=\"${MODEL_IDENTIFIER}\"/>
  <ModelVariables>
${vars}  </ModelVariables>
  <ModelStructure>
${structure}  </ModelStructure>
</fmiModelDescription>
")

file(WRITE ${START_VALUES} "// Generated from ${VARIABLES}; do not edit.
${table}")

file(WRITE ${GUID_HEADER} "// Generated; do not edit.
#pragma once
#define MODEL_GUID_TEXT \"${GUID}\"
")
