#!/usr/bin/env bash
# Installs what is missing, builds the run-time and a stand-alone simulation
# program of the Van der Pol test model, and simulates it as a user would:
# "-i" writes dsin.txt, the experiment rows are edited, "-s" simulates.
# Results: build/vanderpol/dsres.mat and build/vanderpol/dslog.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target korvanert vdp_sim >/dev/null
echo "built: $(ls build/runtime/libkorvanert.so) and the program $(ls build/tests/runtime/control/programs/vdp_sim)"

program="$PWD/build/tests/runtime/control/programs/vdp_sim"
run="build/vanderpol"
rm -rf "$run"
mkdir -p "$run"
cd "$run"
"$program" -i >/dev/null
# StopTime 10, Increment 0.01, results in double; the method stays the one "-i" chose (DEABM).
set_row() { sed -i -E "0,/^ *[^ #]+( +# $1 )/s//    $2\1/" dsin.txt; }
set_row StopTime 10
set_row Increment 0.01
set_row lprec 1
status=0
"$program" -s >/dev/null || status=$?
grep -E "Integration started|SUCCESSFUL|ERROR" dslog.txt || true
echo "exit code $status; results in $run: $(ls dsres.mat dslog.txt | tr '\n' ' ')"
/usr/bin/python3 - <<'PY'
import scipy.io
m = scipy.io.loadmat("dsres.mat")
names = ["".join(c).strip() for c in zip(*m["name"])]
info, data = m["dataInfo"], m["data_2"]
t = data[0]
x1 = data[info[1, names.index("x1")] - 1]
print("signals:", ", ".join(names))
print("x1(t = %g) = %.12g  (%d rows)" % (t[-1], x1[-1], len(t)))
PY
exit $status
