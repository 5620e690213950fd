# Reads result files with scipy and checks their rows: the time column rises
# and every value is finite. Prints one line per file: "rows <count>", or the
# file and the reason it fails.
# usage: check_result.py file.mat...
import sys

import numpy
import scipy.io

for name in sys.argv[1:]:
    try:
        data = scipy.io.loadmat(name)["data_2"]
    except Exception as error:  # any reader failure is the finding
        print("%s: %s" % (name, error))
        continue
    if not numpy.all(numpy.isfinite(data)):
        print("%s: non-finite values" % name)
    elif data.shape[1] > 1 and not numpy.all(numpy.diff(data[0]) >= 0):
        print("%s: time does not rise" % name)
    else:
        print("rows %d" % data.shape[1])
