#!/usr/bin/python3
"""The model description generator: a variable list of the drone's scale
gives a description that validates against the FMI 2.0 schema and is
complete (its speed is measured by bench/bench_model_description.py); bad
lists are refused with a message naming the line, and nothing is written.

usage: model_description_generator_test.py <generator> [<xmllint> <schema>]
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

GUID = "{01234567-89ab-4cde-8f01-23456789abcd}"
LINES = 9000
STATES, INPUTS, OUTPUTS = 24, 3, 3

# The capability attributes of the two interface elements in FMI 2.0.
SHARED = ("needsExecutionTool", "canBeInstantiatedOnlyOncePerProcess", "canNotUseMemoryManagementFunctions",
          "canGetAndSetFMUstate", "canSerializeFMUstate", "providesDirectionalDerivative")
CAPABILITY_ATTRIBUTES = {
    "ModelExchange": SHARED + ("completedIntegratorStepNotNeeded",),
    "CoSimulation": SHARED + ("canHandleVariableCommunicationStepSize", "canInterpolateInputs",
                              "maxOutputDerivativeOrder", "canRunAsynchronuously"),
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def run(generator, folder, variables, experiment=()):
    xml = os.path.join(folder, "modelDescription.xml")
    command = [sys.executable, generator, "--variables", variables, "--guid", GUID, "--identifier", "big",
               "--event-indicators", "20", "--xml", xml,
               "--start-values", os.path.join(folder, "start_values.inc"),
               "--guid-header", os.path.join(folder, "model_guid.hpp")]
    if experiment:
        command += ["--default-experiment", *experiment]
    begin = time.perf_counter()
    result = subprocess.run(command, capture_output=True, text=True)
    return result, time.perf_counter() - begin, xml


def write(folder, name, lines):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("# generated for the test\n")
        f.write("".join(line + "\n" for line in lines))
    return path


def check_default_experiment(generator, xmllint, schema):
    """A default experiment lands in the description as given and keeps it
    valid; one that cannot run is refused and nothing is written."""
    with tempfile.TemporaryDirectory() as folder:
        variables = write(folder, "variables.txt", ["state 0 1 x", "parameter 0 2 p[0]"])
        result, _, xml = run(generator, folder, variables, ("0", "30", "1e-6", "0.01"))
        check(result.returncode == 0, f"generator with a default experiment failed: {result.stderr}")
        root = ET.parse(xml).getroot()
        experiment = root.find("DefaultExperiment")
        check(experiment is not None and experiment.attrib == {"startTime": "0", "stopTime": "30",
                                                                "tolerance": "1e-6", "stepSize": "0.01"},
              f"default experiment {None if experiment is None else experiment.attrib}")
        order = [child.tag for child in root]
        check(order == ["ModelExchange", "CoSimulation", "DefaultExperiment", "ModelVariables", "ModelStructure"],
              f"element order {order}")
        if xmllint:
            lint = subprocess.run([xmllint, "--noout", "--schema", schema, xml], capture_output=True, text=True)
            check(lint.returncode == 0, f"schema validation with a default experiment failed: {lint.stderr[-2000:]}")
    bad_experiments = [
        (("0", "30", "1e-6", "0,01"), "default experiment: stepSize is not a number: 0,01"),
        (("0", "0", "1e-6", "0.01"), "default experiment: needs startTime < stopTime"),
        (("0", "30", "0", "0.01"), "tolerance > 0"),
        (("0", "1", "1e-6", "2"), "0 < stepSize <= stopTime - startTime"),
    ]
    for experiment, message in bad_experiments:
        with tempfile.TemporaryDirectory() as bad:
            result, _, _ = run(generator, bad, write(bad, "variables.txt", ["state 0 1 x"]), experiment)
            check(result.returncode != 0, f"accepted the default experiment {experiment}")
            check(message in result.stderr, f"message {result.stderr.strip()!r}, expected {message!r}")
            check(os.listdir(bad) == ["variables.txt"], f"left behind: {sorted(os.listdir(bad))}")


def main():
    generator = sys.argv[1]
    xmllint, schema = (sys.argv[2], sys.argv[3]) if len(sys.argv) > 3 else (None, None)
    with tempfile.TemporaryDirectory() as folder:
        lines = [f"state {i} 0 body.x[{i + 1}] position & <state> {i}" for i in range(STATES)]
        lines += [f"input {i} 0 u[{i + 1}]" for i in range(INPUTS)]
        lines += [f"output {i} 0 y[{i + 1}] output {i}" for i in range(OUTPUTS)]
        lines += ["local 8456 0 body.thrust thrust of the body"]
        parameters = LINES - len(lines)
        lines += [f"parameter {i} {i * 0.5} p[{i + 1}] parameter \"{i}\"" for i in range(parameters)]
        variables = write(folder, "variables.txt", lines)

        located = importlib.util.spec_from_file_location("gen_model_description", generator)
        module = importlib.util.module_from_spec(located)
        located.loader.exec_module(module)
        module.write_outputs(variables, GUID, "big", 20, os.path.join(folder, "modelDescription.xml"),
                             os.path.join(folder, "start_values.inc"))

        # The command as the build runs it writes the same files.
        os.rename(os.path.join(folder, "modelDescription.xml"), os.path.join(folder, "in_process.xml"))
        result, wall, xml = run(generator, folder, variables)
        check(result.returncode == 0, f"generator failed: {result.stderr}")
        print(f"the command: {wall:.3f} s wall-clock")
        with open(xml, encoding="utf-8") as a, open(os.path.join(folder, "in_process.xml"), encoding="utf-8") as b:
            check(a.read() == b.read(), "the command and the function wrote different descriptions")

        root = ET.parse(xml).getroot()
        scalars = root.find("ModelVariables").findall("ScalarVariable")
        check(len(scalars) == LINES + STATES, f"{len(scalars)} variables, expected {LINES + STATES}")
        local = scalars[-1]
        check(local.get("name") == "body.thrust", "the local comes last")
        check(local.get("valueReference") == str((3 << 28) | (6 << 24) | 8456), "a local is an auxiliary read at level 3")
        check((local.get("causality"), local.get("variability"), local.get("initial"))
              == ("local", "continuous", "calculated"), "attributes of a local")
        check(local.find("Real").get("start") is None, "a local has no start value")
        last = scalars[-2]
        check(last.get("valueReference") == str((1 << 24) | (parameters - 1)), "value reference of the last one")
        check(last.find("Real").get("start") == str((parameters - 1) * 0.5), "start of the last parameter")
        check(last.get("description") == f'parameter "{parameters - 1}"', "description with quotes")
        check(scalars[0].get("description") == "position & <state> 0", "description with & and <")
        check(len(root.find("ModelStructure").find("Derivatives")) == STATES, "derivatives listed")
        check(root.find("DefaultExperiment") is None, "no default experiment unless one is given")
        # Every capability attribute that FMI 2.0 gives an interface is
        # declared, none left to its default.
        for interface, names in CAPABILITY_ATTRIBUTES.items():
            element = root.find(interface)
            check(set(element.attrib) == {"modelIdentifier", *names},
                  f"{interface} declares {sorted(element.attrib)}")
            for capability in ("canGetAndSetFMUstate", "canSerializeFMUstate", "providesDirectionalDerivative"):
                check(element.get(capability) == "true", f"{interface} declares {capability}")
        with open(os.path.join(folder, "start_values.inc"), encoding="utf-8") as f:
            rows = [r for r in f if r.startswith("    {")]
        check(len(rows) == STATES + INPUTS + parameters, f"{len(rows)} start-value rows")
        if xmllint:
            lint = subprocess.run([xmllint, "--noout", "--schema", schema, xml], capture_output=True, text=True)
            check(lint.returncode == 0, f"schema validation failed: {lint.stderr[-2000:]}")

        # Refused lists: the message names the line; no output is written.
        bad_cases = [
            (["state 0 0 x", "parameter 1 0"], "variables.txt:3: bad variable line: parameter 1 0"),
            (["auxiliary 0 0 w"], "variables.txt:2: unknown variable kind in: auxiliary 0 0 w"),
            (["parameter 16777216 0 p"], "variables.txt:2: index 16777216 does not fit in a value reference"),
            (["parameter 0 1,5 p"], "variables.txt:2: start value is not a number: 1,5"),
            (["state 0 nan x"], "variables.txt:2: start value is not a number: nan"),
        ]
        for lines, message in bad_cases:
            with tempfile.TemporaryDirectory() as bad:
                result, _, xml = run(generator, bad, write(bad, "variables.txt", lines))
                check(result.returncode != 0, f"accepted: {lines}")
                check(result.stderr.strip().endswith(message), f"message {result.stderr.strip()!r}, expected {message!r}")
                check(os.listdir(bad) == ["variables.txt"], f"left behind: {sorted(os.listdir(bad))}")
        check_default_experiment(generator, xmllint, schema)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("all checks passed")


if __name__ == "__main__":
    main()
