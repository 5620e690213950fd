# The classic LSODA (scipy's odeint) on problems of the integrator library,
# with the same expressions, tolerances and output grid as the LSODAR tests:
# its steps, f evaluations, Jacobians, the method of the last step, the
# number of method switches seen at the output points and the last switch
# time, with the analytic Jacobian (jt 1) and with difference quotients
# (jt 2).
# usage: lsoda_counts.py rtol intervals
# prints: name jt nst nfe nje mused switches tsw
import sys

from scipy.integrate import odeint

K1, K2, K3 = 0.04, 3e7, 1e4


def vdp(mu):
    def f(y, t):
        return [y[1], mu * ((1.0 - y[0] * y[0]) * y[1] - y[0])]

    def jac(y, t):
        return [[0.0, 1.0], [mu * (-2.0 * y[0] * y[1] - 1.0), mu * (1.0 - y[0] * y[0])]]

    return f, jac


def robertson(y, t):
    return [-K1 * y[0] + K3 * y[1] * y[2],
            K1 * y[0] - K3 * y[1] * y[2] - K2 * y[1] * y[1],
            K2 * y[1] * y[1]]


def robertson_jac(y, t):
    return [[-K1, K3 * y[2], K3 * y[1]],
            [K1, -K3 * y[2] - 2.0 * K2 * y[1], -K3 * y[1]],
            [0.0, 2.0 * K2 * y[1], 0.0]]


def hires(y, t):
    return [-1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007,
            1.71 * y[0] - 8.75 * y[1],
            -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4],
            8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3],
            -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6],
            -280.0 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6],
            280.0 * y[5] * y[7] - 1.81 * y[6],
            -280.0 * y[5] * y[7] + 1.81 * y[6]]


def hires_jac(y, t):
    m = [[0.0] * 8 for _ in range(8)]
    m[0][0], m[0][1], m[0][2] = -1.71, 0.43, 8.32
    m[1][0], m[1][1] = 1.71, -8.75
    m[2][2], m[2][3], m[2][4] = -10.03, 0.43, 0.035
    m[3][1], m[3][2], m[3][3] = 8.32, 1.71, -1.12
    m[4][4], m[4][5], m[4][6] = -1.745, 0.43, 0.43
    m[5][3], m[5][4], m[5][5], m[5][6], m[5][7] = 0.69, 1.71, -280.0 * y[7] - 0.43, 0.69, -280.0 * y[5]
    m[6][5], m[6][6], m[6][7] = 280.0 * y[7], -1.81, 280.0 * y[5]
    m[7][5], m[7][6], m[7][7] = -280.0 * y[7], 1.81, -280.0 * y[5]
    return m


# name, f, jac, y0, t end, atol scale
PROBLEMS = [
    ("vdp1",) + vdp(1.0) + ([2.0, 0.0], 20.0, [1.0, 1.0]),
    ("vdp1000",) + vdp(1e6) + ([2.0, 0.0], 2.0, [1.0, 1.0]),
    ("robertson", robertson, robertson_jac, [1.0, 0.0, 0.0], 40.0, [1e-4, 1e-6, 1e-4]),
    ("hires", hires, hires_jac, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057], 321.8122, [1e-3] * 8),
]

rtol = float(sys.argv[1])
count = int(sys.argv[2])
for name, f, jac, y0, t1, scale in PROBLEMS:
    grid = [0.0] + [t1 if k == count else 0.0 + (t1 - 0.0) * k / count for k in range(1, count + 1)]
    for jt, dfun in ((1, jac), (2, None)):
        y, info = odeint(f, y0, grid, Dfun=dfun, rtol=[rtol] * len(y0), atol=[rtol * s for s in scale],
                         full_output=True, mxstep=1000000)
        tsw = [0.0] + list(info["tsw"])
        switches = sum(1 for a, b in zip(tsw, tsw[1:]) if a != b)
        print("%s %d %d %d %d %d %d %.17g" % (name, jt, info["nst"][-1], info["nfe"][-1], info["nje"][-1],
                                             info["mused"][-1], switches, tsw[-1]))
