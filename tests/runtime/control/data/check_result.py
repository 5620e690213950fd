# Reads result files with scipy and checks their rows: the time column rises
# and every value is finite. Prints one line per file: "rows <count>", or the
# file and the reason it fails.
#
# Files after "--uncounted-row" may also hold one complete row after the rows
# the last matrix's header counts, and nothing else: a run killed with SIGKILL
# between writing a row and counting it leaves that. Such a file counts as
# sound when, cut back to its declared size, it reads as any other.
# usage: check_result.py file.mat... [--uncounted-row file.mat...]
import os
import struct
import sys

import numpy
import scipy.io

ELEMENT_SIZES = {0: 8, 1: 4, 2: 4, 3: 2, 4: 2, 5: 1}


def check(name):
    data = scipy.io.loadmat(name)["data_2"]
    if not numpy.all(numpy.isfinite(data)):
        return "%s: non-finite values" % name
    if data.shape[1] > 1 and not numpy.all(numpy.diff(data[0]) >= 0):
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


allow_uncounted = False
for name in sys.argv[1:]:
    if name == "--uncounted-row":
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
    if row == 0 or length - declared != row:
        print("%s (%d bytes declared, %d in the file)" % (failure, declared, length))
        continue
    cut = name + ".counted.mat"  # beside the file, in the caller's folder
    with open(name, "rb") as f, open(cut, "wb") as out:
        out.write(f.read(declared))
    try:
        print(check(cut).replace(cut, name) + " and one uncounted row")
    except Exception as error:
        print("%s: cut to %d bytes: %s" % (name, declared, error))
    finally:
        os.unlink(cut)
