#!/usr/bin/python3
"""The model description generator's speed: the time of a variable list of
the drone's scale (9000 lines) as a ratio against a tenth of it (900 lines),
both measured in this run (processor time of the generation, best of five).
A generator linear in its list gives about 10.

usage: bench_model_description.py [fmu/gen_model_description.py]
"""
import importlib.util
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
generator = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "fmu", "gen_model_description.py")
located = importlib.util.spec_from_file_location("gen_model_description", generator)
module = importlib.util.module_from_spec(located)
located.loader.exec_module(module)


def seconds(folder, count):
    lines = [f"state {i} 0 body.x[{i + 1}] position & <state> {i}" for i in range(24)]
    lines += [f"input {i} 0 u[{i + 1}]" for i in range(3)]
    lines += [f"output {i} 0 y[{i + 1}] output {i}" for i in range(3)]
    lines += [f"parameter {i} {i * 0.5} p[{i + 1}] parameter \"{i}\"" for i in range(count - len(lines))]
    variables = os.path.join(folder, f"variables{count}.txt")
    with open(variables, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    best = float("inf")
    for _ in range(5):
        begin = time.process_time()
        module.write_outputs(variables, "{01234567-89ab-4cde-8f01-23456789abcd}", "big", 20,
                             os.path.join(folder, "modelDescription.xml"), os.path.join(folder, "start_values.inc"))
        best = min(best, time.process_time() - begin)
    return best


with tempfile.TemporaryDirectory() as folder:
    small, large = seconds(folder, 900), seconds(folder, 9000)
print(f"900 lines: {small:.4f} s, 9000 lines: {large:.4f} s of processor time")
print(f"ratio 9000/900 lines: {large / small:.2f} (linear: about 10)")
