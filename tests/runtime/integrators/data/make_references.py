#!/usr/bin/python3
"""Makes references.txt, the end values of the integrator problem library.

Run once with Debian's python3 (scipy, numpy):
    /usr/bin/python3 make_references.py > references.txt
The tests read the committed file and need no outside solver.

How the values were made:
- decay and bouncing ball: closed-form solutions.
- Van der Pol (mu 1), Arenstorf, pendulum: scipy solve_ivp DOP853 at rtol
  3e-14 (about the smallest it accepts), atol 1e-14, cross-checked with
  Radau at rtol 1e-13; the largest difference relative to the largest
  component is printed as a
  comment ("agreement").
- Van der Pol (mu 1000), Robertson, HIRES: solve_ivp Radau at rtol 1e-12 with
  small absolute tolerances and the analytic Jacobian, cross-checked with
  Radau at rtol 1e-11.
- Van der Pol with mu 1000 is taken in the scaled time t / mu, as the
  stiff test sets do: y1' = y2, y2' = ((1 - y1^2) y2 - y1) / eps with
  eps = 1 / mu^2 = 1e-6, over [0, 2] (about two and a half periods).
- Robertson as an index-1 DAE has the solution of the ODE form.
- Pendulum (index-1 DAE): the multiplier is eliminated with the algebraic
  equation, the remaining ODE in (x, y, u, v) is integrated as above and the
  multiplier at the end is computed from the algebraic equation.
- The index-reduced pendulum (its constraints as extra residual rows) has
  the same ODE, so its reference is (x, y, u, v) of that solution.
Every problem's data (start values, parameters, end time) must match
problems.cpp.
"""
import math
import sys

import numpy as np
from scipy.integrate import solve_ivp


def precise(f, t0, t1, y0, stiff, jac=None, atol=1e-14):
    if stiff:
        a = solve_ivp(f, (t0, t1), y0, method="Radau", rtol=1e-12, atol=atol, jac=jac)
        b = solve_ivp(f, (t0, t1), y0, method="Radau", rtol=1e-11, atol=10 * atol, jac=jac)
    else:
        a = solve_ivp(f, (t0, t1), y0, method="DOP853", rtol=3e-14, atol=atol)
        b = solve_ivp(f, (t0, t1), y0, method="Radau", rtol=1e-13, atol=atol)
    assert a.success and b.success, (a.message, b.message)
    ya, yb = a.y[:, -1], b.y[:, -1]
    agreement = float(np.max(np.abs(ya - yb)) / np.max(np.abs(ya)))
    return ya, agreement


def emit(name, t_end, values, note):
    print("# %s: %s" % (name, note))
    print("problem %s %.17g %s" % (name, t_end, " ".join("%.17g" % v for v in values)))


def main():
    print("# End values y(tEnd) of the integrator problem library; made by make_references.py")
    # decay: y' = -(1, 10) * y, y(0) = (1, 1), tEnd 2.
    emit("decay", 2.0, [math.exp(-2.0), math.exp(-20.0)], "closed form")

    # Van der Pol: y1' = y2, y2' = mu ((1 - y1^2) y2 - y1), y(0) = (2, 0).
    # mu 1000 in the scaled time: the factor 1 / eps = mu^2 = 1e6.
    for mu, name, t_end, stiff in ((1.0, "vdp1", 20.0, False), (1e6, "vdp1000", 2.0, True)):
        f = lambda t, y, mu=mu: [y[1], mu * ((1 - y[0] ** 2) * y[1] - y[0])]
        jac = lambda t, y, mu=mu: [[0.0, 1.0], [mu * (-2 * y[0] * y[1] - 1), mu * (1 - y[0] ** 2)]]
        y, agree = precise(f, 0.0, t_end, [2.0, 0.0], stiff, jac)
        emit(name, t_end, y, "agreement %.1e" % agree)

    # Robertson: k1 0.04, k2 3e7, k3 1e4, y(0) = (1, 0, 0), tEnd 40.
    def rober(t, y):
        return [-0.04 * y[0] + 1e4 * y[1] * y[2],
                0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] ** 2,
                3e7 * y[1] ** 2]

    def rober_jac(t, y):
        return [[-0.04, 1e4 * y[2], 1e4 * y[1]],
                [0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1]],
                [0.0, 6e7 * y[1], 0.0]]
    y, agree = precise(rober, 0.0, 40.0, [1.0, 0.0, 0.0], True, rober_jac, atol=1e-20)
    emit("robertson", 40.0, y, "agreement %.1e" % agree)
    emit("robertson_dae", 40.0, y, "the solution of the ODE form")

    # HIRES (8 states), tEnd 321.8122.
    def hires(t, y):
        return [-1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007,
                1.71 * y[0] - 8.75 * y[1],
                -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4],
                8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3],
                -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6],
                -280.0 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6],
                280.0 * y[5] * y[7] - 1.81 * y[6],
                -280.0 * y[5] * y[7] + 1.81 * y[6]]

    def hires_jac(t, y):
        j = np.zeros((8, 8))
        j[0, 0], j[0, 1], j[0, 2] = -1.71, 0.43, 8.32
        j[1, 0], j[1, 1] = 1.71, -8.75
        j[2, 2], j[2, 3], j[2, 4] = -10.03, 0.43, 0.035
        j[3, 1], j[3, 2], j[3, 3] = 8.32, 1.71, -1.12
        j[4, 4], j[4, 5], j[4, 6] = -1.745, 0.43, 0.43
        j[5, 3], j[5, 4], j[5, 5], j[5, 6], j[5, 7] = 0.69, 1.71, -280.0 * y[7] - 0.43, 0.69, -280.0 * y[5]
        j[6, 5], j[6, 6], j[6, 7] = 280.0 * y[7], -1.81, 280.0 * y[5]
        j[7, 5], j[7, 6], j[7, 7] = -280.0 * y[7], 1.81, -280.0 * y[5]
        return j
    y0 = [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057]
    y, agree = precise(hires, 0.0, 321.8122, y0, True, hires_jac, atol=1e-18)
    emit("hires", 321.8122, y, "agreement %.1e" % agree)

    # Arenstorf orbit, one period.
    m = 0.012277471
    mp = 1.0 - m

    def arenstorf(t, y):
        d1 = ((y[0] + m) ** 2 + y[1] ** 2) ** 1.5
        d2 = ((y[0] - mp) ** 2 + y[1] ** 2) ** 1.5
        return [y[2], y[3],
                y[0] + 2 * y[3] - mp * (y[0] + m) / d1 - m * (y[0] - mp) / d2,
                y[1] - 2 * y[2] - mp * y[1] / d1 - m * y[1] / d2]
    period = 17.0652165601579625588917206249
    y, agree = precise(arenstorf, 0.0, period, [0.994, 0.0, 0.0, -2.00158510637908252240537862224], False)
    emit("arenstorf", period, y, "agreement %.1e" % agree)

    # Pendulum of length 1 under g = 9.81 as an index-1 DAE in (x, y, u, v, lambda):
    # x' = u, y' = v, u' = -lambda x, v' = -lambda y - g,
    # 0 = u^2 + v^2 - g y - lambda (x^2 + y^2); start (1, 0, 0, 0, 0), tEnd 3.
    g = 9.81

    def lam(y):
        return (y[2] ** 2 + y[3] ** 2 - g * y[1]) / (y[0] ** 2 + y[1] ** 2)

    def pendulum(t, y):
        l = lam(y)
        return [y[2], y[3], -l * y[0], -l * y[1] - g]
    y, agree = precise(pendulum, 0.0, 3.0, [1.0, 0.0, 0.0, 0.0], False)
    emit("pendulum", 3.0, list(y) + [lam(y)], "agreement %.1e" % agree)
    emit("pendulum_hdae", 3.0, list(y), "the ODE of the pendulum above")

    # Bouncing ball: h' = v, v' = -g, from h = 1 at rest; at h = 0 the velocity
    # becomes -e v (e 0.8). Impact k+1 follows impact k after 2 e^k v1 / g.
    e = 0.8
    t = math.sqrt(2.0 / g)
    v1 = g * t
    impacts = [t]
    for k in range(1, 6):
        t += 2.0 * e ** k * v1 / g
        impacts.append(t)
    five, sixth = impacts[:5], impacts[5]
    t_end = five[-1] + 0.5 * (sixth - five[-1]) * 0.9
    up = e ** 5 * v1
    dt = t_end - five[-1]
    emit("ball", t_end, [up * dt - 0.5 * g * dt * dt, up - g * dt], "closed form")
    print("events ball %s" % " ".join("%.17g" % x for x in five))


if __name__ == "__main__":
    sys.exit(main())
