# Reads a result file of class "Atrajectory" independently of the run-time
# (binary files with scipy, text files with a small parser) and prints:
#   name <i> <text> / desc <i> <text> / info <i> <4 ints>
#   data_1 <rows> <cols> <values row by row> / data_2 ... / type_<matrix> <decl>
import sys

import numpy as np


def read_text(path):
    lines = open(path, encoding="latin-1").read().split("\n")
    assert lines[0] == "#1", "not a text matrix file"
    mats, types = {}, {}
    i = 1
    while i < len(lines):
        line = lines[i].strip()
        i += 1
        if not line or line.startswith("#"):
            continue
        kind, rest = line.split(" ", 1)
        name, dims = rest.replace(" ", "").split("(", 1)
        rows, cols = (int(v) for v in dims.rstrip(")").split(","))
        types[name] = kind
        if kind == "char":
            mats[name] = [lines[i + k] for k in range(rows)]
            i += rows
            continue
        values = []
        while len(values) < rows * cols:
            values += [float(v) for v in lines[i].split("#")[0].split()]
            i += 1
        mats[name] = np.array(values).reshape(rows, cols) if rows * cols else np.zeros((rows, cols))
    return mats, types


def read_binary(path):
    from scipy.io import loadmat

    raw = loadmat(path, chars_as_strings=False)
    aclass = ["".join(r).split("\x00")[0].rstrip() for r in raw["Aclass"]]
    trans = len(aclass) > 3 and aclass[3] == "binTrans"
    mats, types = {}, {}
    for key, value in raw.items():
        if key.startswith("__") or key == "Aclass":
            continue
        a = np.asarray(value)
        if trans:
            a = a.T
        if a.dtype.kind == "U":
            mats[key] = ["".join(r).split("\x00")[0].rstrip() for r in a]
            types[key] = "char"
        else:
            mats[key] = a
            types[key] = str(a.dtype)
    return mats, types


path = sys.argv[1]
mats, types = read_binary(path) if path.endswith(".mat") else read_text(path)
for i, text in enumerate(mats["name"]):
    print("name", i + 1, text)
for i, text in enumerate(mats["description"]):
    print("desc", i + 1, text)
for i, row in enumerate(np.asarray(mats["dataInfo"]).astype(int)):
    print("info", i + 1, *row)
for key in ("data_1", "data_2"):
    a = np.asarray(mats[key], dtype=float)
    if a.size == 0:
        a = a.reshape(0, 0)
    print(key, a.shape[0], a.shape[1], *("%.17g" % v for v in a.flatten()))
    print("type_" + key, types[key])
