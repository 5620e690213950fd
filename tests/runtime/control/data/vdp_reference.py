# Largest deviation of a Van der Pol result file from an independent solution
# (scipy's solve_ivp, DOP853 at tight tolerance) at the grid points of the run.
# usage: vdp_reference.py dsres.mat mu x1_0 x2_0 stop_time intervals [time_tolerance]
# (the time tolerance, 1e-9 unless given, matches result rows to grid points;
# single-precision result files need about 1e-5)
import sys

import numpy as np
import scipy.io
from scipy.integrate import solve_ivp

m = scipy.io.loadmat(sys.argv[1])
mu, x10, x20, stop, n = (float(v) for v in sys.argv[2:7])
time_tolerance = float(sys.argv[7]) if len(sys.argv) > 7 else 1e-9
names = ["".join(c).strip() for c in zip(*m["name"])]
data = m["data_2"]
t = data[0]
x = [data[int(m["dataInfo"][1, names.index(s)]) - 1] for s in ("x1", "x2")]
grid = np.linspace(0.0, stop, int(n) + 1)
ref = solve_ivp(lambda _, y: [y[1], mu * (1 - y[0] ** 2) * y[1] - y[0]], (0.0, stop), [x10, x20],
                method="DOP853", rtol=1e-13, atol=1e-13, t_eval=grid)
deviation = 0.0
for k, tk in enumerate(grid):
    row = int(np.argmin(abs(t - tk)))
    if abs(t[row] - tk) > time_tolerance:
        print("missing grid point", tk)
        sys.exit(1)
    deviation = max(deviation, abs(x[0][row] - ref.y[0][k]), abs(x[1][row] - ref.y[1][k]))
print(repr(deviation))
