# Prints signals of a result file read with scipy, one line per signal:
# name followed by its values at every row of data_2 (or data_1).
# usage: read_result.py file.mat name...
import sys

import scipy.io

m = scipy.io.loadmat(sys.argv[1])
names = ["".join(c).strip() for c in zip(*m["name"])]
info = m["dataInfo"]
for wanted in sys.argv[2:]:
    k = names.index(wanted)
    matrix, column = int(info[0, k]), int(info[1, k])
    data = m["data_%d" % (matrix if matrix > 0 else 2)]
    row = data[abs(column) - 1] * (1 if column > 0 else -1)
    print(wanted, " ".join(repr(float(v)) for v in row))
