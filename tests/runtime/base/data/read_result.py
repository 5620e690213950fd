# The tests' one reader of result files of class "Atrajectory", independent
# of the run-time (binary files with scipy, text files with a small parser).
#   read_result.py FILE: prints
#     name <i> <text> / desc <i> <text> / info <i> <4 ints>
#     data_1 <rows> <cols> <values row by row> / data_2 ... / type_<matrix> <decl>
#   read_result.py --signals FILE NAME...: one line per signal, its name and
#     its values at every row of data_2 (or data_1)
#   read_result.py --check FILE... [--uncounted-rows FILE...]: one line per
#     file, "rows <count>" when time rises and every value is finite, else the
#     file and the reason
import os
import struct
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


def print_signals(path, wanted):
    import scipy.io

    m = scipy.io.loadmat(path)
    names = ["".join(c).strip() for c in zip(*m["name"])]
    info = m["dataInfo"]
    for name in wanted:
        k = names.index(name)
        matrix, column = int(info[0, k]), int(info[1, k])
        data = m["data_%d" % (matrix if matrix > 0 else 2)]
        row = data[abs(column) - 1] * (1 if column > 0 else -1)
        print(name, " ".join(repr(float(v)) for v in row))


ELEMENT_SIZES = {0: 8, 1: 4, 2: 4, 3: 2, 4: 2, 5: 1}


def check(name):
    import scipy.io

    data = scipy.io.loadmat(name)["data_2"]
    if not np.all(np.isfinite(data)):
        return "%s: non-finite values" % name
    if data.shape[1] > 1 and not np.all(np.diff(data[0]) >= 0):
        return "%s: time does not rise" % name
    return "rows %d" % data.shape[1]


def counted_size(name):
    """Bytes of the matrices the headers declare, and of one row of the last."""
    with open(name, "rb") as f:
        content = f.read()
    end, row = 0, 0
    while len(content) - end >= 20:
        kind, mrows, ncols, imagf, namlen = struct.unpack_from("<5i", content, end)
        size = ELEMENT_SIZES.get(kind // 10 % 10)
        if size is None or mrows < 0 or ncols < 0 or namlen <= 0:
            break
        data = mrows * ncols * size * (2 if imagf else 1)
        if end + 20 + namlen + data > len(content):
            break
        end += 20 + namlen + data
        row = mrows * size  # stored transposed: one row is mrows values
    return end, row, len(content)


# The writer's largest batch of rows written before their header counts them.
UNCOUNTED_BATCH_BYTES = 128 * 1024


def check_files(paths):
    """--check: files after "--uncounted-rows" may also hold, after the rows
    the last matrix's header counts, the bytes of one batch of rows that was
    being written (at most UNCOUNTED_BATCH_BYTES, whole or in part): a run
    killed with SIGKILL between writing a batch and counting it leaves that.
    Such a file counts as sound when, cut back to its declared size, it reads
    as any other."""
    allow_uncounted = False
    for name in paths:
        if name == "--uncounted-rows":
            allow_uncounted = True
            continue
        try:
            print(check(name))
            continue
        except Exception as error:  # any reader failure is the finding
            failure = "%s: %s" % (name, error)
        if not allow_uncounted:
            print(failure)
            continue
        declared, row, length = counted_size(name)
        if row == 0 or not 0 < length - declared <= UNCOUNTED_BATCH_BYTES + row:
            print("%s (%d bytes declared, %d in the file)" % (failure, declared, length))
            continue
        cut = name + ".counted.mat"  # beside the file, in the caller's folder
        with open(name, "rb") as f, open(cut, "wb") as out:
            out.write(f.read(declared))
        try:
            print(check(cut).replace(cut, name) + " and %d uncounted bytes" % (length - declared))
        except Exception as error:
            print("%s: cut to %d bytes: %s" % (name, declared, error))
        finally:
            os.unlink(cut)


def dump(path):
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


if sys.argv[1] == "--signals":
    print_signals(sys.argv[2], sys.argv[3:])
elif sys.argv[1] == "--check":
    check_files(sys.argv[2:])
else:
    dump(sys.argv[1])
