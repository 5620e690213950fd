#!/usr/bin/python3
"""Generates, from one variable list, the model description of an FMU, the
start-value table of its declaration routine and its GUID header.

List lines: <kind> <index> <start> <name> [description]; kind is one of
state, input, output, parameter, string, local; '#' starts a comment line. Every
state gets its derivative "der(<name>)". Value references: index in bits
0-23, category in bits 24-27 (1 parameter, 2 state, 3 derivative, 4 output,
5 input, 6 local (an auxiliary of the model), 8 string parameter), the evaluation level a read needs in bits 28-31.

The work is one pass over the list: time and memory grow linearly with it.
"""
import argparse
import os
import re
import sys

LINE = re.compile(r"^([a-z]+)[ \t]+([0-9]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]*(.*)$")
KINDS = ("state", "input", "output", "parameter", "string", "local")
MAX_INDEX = (1 << 24) - 1
# Start values go into C++ code and XML as they are written: decimal numbers only.
NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")

# What the binary does, declared for each interface with every capability
# attribute, so that none is left to its default.
SHARED_CAPABILITIES = (
    ("needsExecutionTool", "false"),
    ("canBeInstantiatedOnlyOncePerProcess", "false"),  # each instance keeps its own records
    ("canNotUseMemoryManagementFunctions", "false"),   # all memory comes from the host's callbacks
    ("canGetAndSetFMUstate", "true"),                  # complete FMU states ...
    ("canSerializeFMUstate", "true"),                  # ... and their images
    ("providesDirectionalDerivative", "true"),         # finite differences of any unknowns by any knowns
)
CAPABILITIES = {
    "ModelExchange": SHARED_CAPABILITIES + (
        # fmi2CompletedIntegratorStep reports the step events of the model
        # (a change of its dynamically selected states).
        ("completedIntegratorStepNotNeeded", "false"),
    ),
    "CoSimulation": SHARED_CAPABILITIES + (
        ("canHandleVariableCommunicationStepSize", "true"),  # fmi2DoStep takes any step size
        ("canInterpolateInputs", "true"),    # first input derivatives extrapolate the inputs over the next step
        ("maxOutputDerivativeOrder", "1"),   # first output derivatives, over the last integration
        ("canRunAsynchronuously", "false"),
    ),
}


def interface(tag, identifier):
    attributes = "".join(f'\n    {name}="{value}"' for name, value in CAPABILITIES[tag])
    return f'  <{tag}\n    modelIdentifier="{identifier}"{attributes}/>\n'


CATEGORY = {"parameter": 1, "state": 2, "derivative": 3, "output": 4, "input": 5, "local": 6, "string": 8}
# Level 3 computes every auxiliary: a read of a local asks for all of it.
LEVEL = {"derivative": 2, "output": 1, "local": 3}
START_ARRAY = {"state": "kStartState", "input": "kStartInput", "parameter": "kStartParameter"}
ATTRIBUTES = {
    "state": 'causality="local" variability="continuous" initial="exact"',
    "derivative": 'causality="local" variability="continuous"',
    "input": 'causality="input" variability="continuous"',
    "output": 'causality="output" variability="continuous" initial="calculated"',
    "parameter": 'causality="parameter" variability="tunable" initial="exact"',
    "string": 'causality="parameter" variability="tunable"',
    "local": 'causality="local" variability="continuous" initial="calculated"',
}


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def read_variables(path):
    groups = {kind: [] for kind in KINDS}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            m = LINE.match(line)
            if not m:
                sys.exit(f"{path}:{number}: bad variable line: {line}")
            kind, index, start, name, description = m.groups()
            if kind not in groups:
                sys.exit(f"{path}:{number}: unknown variable kind in: {line}")
            index = int(index)
            if index > MAX_INDEX:
                sys.exit(f"{path}:{number}: index {index} does not fit in a value reference")
            if kind != "string" and not NUMBER.fullmatch(start):
                sys.exit(f"{path}:{number}: start value is not a number: {start}")
            groups[kind].append((index, start, name, description))
    return groups


# The attributes of DefaultExperiment, in the order --default-experiment takes them.
EXPERIMENT_ATTRIBUTES = ("startTime", "stopTime", "tolerance", "stepSize")


def default_experiment(values):
    """The DefaultExperiment element of start time, stop time, tolerance and
    step size (numbers as written), or "" for none."""
    if not values:
        return ""
    for name, value in zip(EXPERIMENT_ATTRIBUTES, values):
        if not NUMBER.fullmatch(value):
            sys.exit(f"default experiment: {name} is not a number: {value}")
    start, stop, tolerance, step = (float(v) for v in values)
    if not (stop > start and tolerance > 0 and 0 < step <= stop - start):
        sys.exit("default experiment: needs startTime < stopTime, tolerance > 0 and 0 < stepSize <= stopTime - startTime")
    attributes = " ".join(f'{name}="{value}"' for name, value in zip(EXPERIMENT_ATTRIBUTES, values))
    return f"  <DefaultExperiment {attributes}/>\n"


def generate(groups, identifier, guid, indicators, experiment=None):
    out = []
    table = []
    position = 0
    state_positions = {}
    derivative_positions = []
    output_positions = []

    def scalar(kind, index, start, name, description):
        nonlocal position
        position += 1
        vr = (LEVEL.get(kind, 0) << 28) | (CATEGORY[kind] << 24) | index
        if kind == "derivative":
            real = f'<Real derivative="{state_positions[index]}"/>'
            derivative_positions.append(position)
        elif kind == "output":
            real = "<Real/>"
            output_positions.append(position)
        elif kind == "local":
            real = "<Real/>"
        elif kind == "string":
            real = f'<String start="{xml_escape(start)}"/>'
        else:
            real = f'<Real start="{start}"/>'
            table.append(f"    {{{START_ARRAY[kind]}, {index}, {start}}},\n")
            if kind == "state":
                state_positions[index] = position
        desc = f' description="{xml_escape(description)}"' if description else ""
        out.append(f"    <!-- {position} -->\n"
                   f'    <ScalarVariable name="{xml_escape(name)}" valueReference="{vr}"{desc} {ATTRIBUTES[kind]}>\n'
                   f"      {real}\n"
                   f"    </ScalarVariable>\n")

    for v in groups["state"]:
        scalar("state", *v)
    for index, _, name, _ in groups["state"]:
        if index not in state_positions:
            sys.exit(f"derivative of state {name}: no state with index {index}")
        scalar("derivative", index, "", f"der({name})", "")
    for kind in ("input", "output", "parameter", "string", "local"):
        for v in groups[kind]:
            scalar(kind, *v)

    structure = []

    def unknowns(tag, positions):
        if positions:
            structure.append(f"    <{tag}>\n")
            structure.extend(f'      <Unknown index="{p}"/>\n' for p in positions)
            structure.append(f"    </{tag}>\n")

    unknowns("Outputs", output_positions)
    unknowns("Derivatives", derivative_positions)
    unknowns("InitialUnknowns", derivative_positions + output_positions)

    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           "<fmiModelDescription\n"
           '  fmiVersion="2.0"\n'
           f'  modelName="{identifier}"\n'
           f'  guid="{guid}"\n'
           '  generationTool="altivex"\n'
           '  variableNamingConvention="structured"\n'
           f'  numberOfEventIndicators="{indicators}">\n'
           + interface("ModelExchange", identifier) + interface("CoSimulation", identifier)
           + default_experiment(experiment) +
           "  <ModelVariables>\n" + "".join(out) + "  </ModelVariables>\n"
           "  <ModelStructure>\n" + "".join(structure) + "  </ModelStructure>\n"
           "</fmiModelDescription>\n")
    return xml, "".join(table)


def write_outputs(variables, guid, identifier, indicators, xml_path, start_values=None, guid_header=None,
                  experiment=None):
    if not re.fullmatch(r"\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\}", guid):
        sys.exit(f"bad GUID: {guid}")
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", identifier):
        sys.exit(f"bad model identifier: {identifier}")
    xml, table = generate(read_variables(variables), identifier, guid, indicators, experiment)
    with open(xml_path, "w", encoding="utf-8") as f:
        f.write(xml)
    if start_values:
        with open(start_values, "w", encoding="utf-8") as f:
            source = os.path.basename(variables).replace("\n", " ").replace("\r", " ")
            f.write(f"// Generated from {source}; do not edit.\n{table}")
    if guid_header:
        with open(guid_header, "w", encoding="utf-8") as f:
            f.write(f'// Generated; do not edit.\n#pragma once\n#define MODEL_GUID_TEXT "{guid}"\n')


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--variables", required=True)
    p.add_argument("--guid", required=True)
    p.add_argument("--identifier", required=True)
    p.add_argument("--event-indicators", type=int, required=True)
    p.add_argument("--xml", required=True)
    p.add_argument("--start-values")
    p.add_argument("--guid-header")
    p.add_argument("--default-experiment", nargs=4, metavar=("START", "STOP", "TOLERANCE", "STEP"))
    a = p.parse_args()
    write_outputs(a.variables, a.guid, a.identifier, a.event_indicators, a.xml, a.start_values, a.guid_header,
                  a.default_experiment)


if __name__ == "__main__":
    main()
