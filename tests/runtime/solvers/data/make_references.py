#!/usr/bin/python3
"""Reference solutions of the standard nonlinear systems used by the Newton
solver tests, computed once with scipy.optimize.root(method='hybr') and stored
in standard_problems.txt. Run with Debian's /usr/bin/python3 (scipy 1.10):

    /usr/bin/python3 make_references.py > standard_problems.txt

Each line: name n start[n] solution[n]. The 10x10 linear system's matrix and
right-hand side come from linear10() below and are written to linear10.txt.
"""
import math
import sys

import numpy as np
from scipy.optimize import root


def rosenbrock(x):
    return [10.0 * (x[1] - x[0] ** 2), 1.0 - x[0]]


def powell_singular(x):
    return [x[0] + 10.0 * x[1], math.sqrt(5.0) * (x[2] - x[3]), (x[1] - 2.0 * x[2]) ** 2,
            math.sqrt(10.0) * (x[0] - x[3]) ** 2]


def powell_badly_scaled(x):
    return [1e4 * x[0] * x[1] - 1.0, math.exp(-x[0]) + math.exp(-x[1]) - 1.0001]


def helical_valley(x):
    theta = math.atan(x[1] / x[0]) / (2.0 * math.pi) if x[0] != 0.0 else 0.25
    if x[0] < 0.0:
        theta += 0.5
    return [10.0 * (x[2] - 10.0 * theta), 10.0 * (math.hypot(x[0], x[1]) - 1.0), x[2]]


def freudenstein_roth(x):
    return [-13.0 + x[0] + ((5.0 - x[1]) * x[1] - 2.0) * x[1],
            -29.0 + x[0] + ((x[1] + 1.0) * x[1] - 14.0) * x[1]]


def linear10():
    rng = np.random.default_rng(20)
    a = rng.uniform(-1.0, 1.0, (10, 10)) + 10.0 * np.eye(10)
    b = rng.uniform(-5.0, 5.0, 10)
    return a, b


def scalar_bracket(x):
    return [math.atan(x[0] - 1.0) - 0.5]


A, B = linear10()

problems = [
    ("rosenbrock", rosenbrock, [-1.2, 1.0]),
    ("powell_singular", powell_singular, [3.0, -1.0, 0.0, 1.0]),
    ("powell_badly_scaled", powell_badly_scaled, [0.0, 1.0]),
    ("helical_valley", helical_valley, [-1.0, 0.0, 0.0]),
    ("freudenstein_roth", freudenstein_roth, [6.0, 3.0]),
    ("linear10", lambda x: list(A @ np.asarray(x) - B), [0.0] * 10),
    ("scalar_bracket", scalar_bracket, [6.0]),
]

with open("linear10.txt", "w") as out:
    for row in A:
        out.write(" ".join("%.17g" % v for v in row) + "\n")
    out.write(" ".join("%.17g" % v for v in B) + "\n")

for name, fun, x0 in problems:
    sol = root(fun, x0, method="hybr", options={"xtol": 1e-13})
    # The Powell singular function's root has a singular Jacobian: hybr stops
    # on slow progress there; its point is kept when the residual is tiny.
    converged = sol.success or np.linalg.norm(fun(sol.x)) < 1e-12
    if not converged:
        print("scipy did not converge on", name, sol.message, file=sys.stderr)
        sys.exit(1)
    values = [len(x0)] + list(x0) + list(sol.x)
    print(name, " ".join("%.17g" % v for v in values))
