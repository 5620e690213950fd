# Reads a result file with scipy and checks its rows: the time column rises
# and every value is finite. Prints "rows <count>" or the reason it fails.
# usage: check_result.py file.mat
import sys

import numpy
import scipy.io

m = scipy.io.loadmat(sys.argv[1])
data = m["data_2"]
if not numpy.all(numpy.isfinite(data)):
    sys.exit("non-finite values")
if data.shape[1] > 1 and not numpy.all(numpy.diff(data[0]) >= 0):
    sys.exit("time does not rise")
print("rows %d" % data.shape[1])
