#!/usr/bin/python3
"""References of the SQP optimiser tests, computed once with
scipy.optimize.minimize(method='SLSQP') and scipy.optimize.nnls and stored in
sqp_references.txt. Run with Debian's /usr/bin/python3 (scipy 1.10):

    /usr/bin/python3 make_sqp_references.py > sqp_references.txt

Problem lines: "problem name n x0[n] xl[n] xu[n] solution[n] objective". The
problems are written in the optimiser's form: functions F with a type each
(0 minimise, 1 F <= 1, 2 F = 1); the test has the same functions in C++.
Bounds of 1e20 in magnitude mean none.
NNLS lines: "nnls name m n A[m*n, row by row] b[m] x[n] rnorm".
"""
import math

import numpy as np
from scipy.optimize import minimize, nnls

BIG = 1e20


def quadratic_eq():
    # min (x1-1)^2 + (x2-2)^2 + (x3-3)^2  s.t.  x1 + x2 + x3 = 3
    f = lambda x: (x[0] - 1) ** 2 + (x[1] - 2) ** 2 + (x[2] - 3) ** 2
    cons = [{'type': 'eq', 'fun': lambda x: x[0] + x[1] + x[2] - 3.0}]
    return f, cons, [0.0, 0.0, 0.0], [-BIG] * 3, [BIG] * 3


def rosenbrock_eq():
    # min 100 (x2 - x1^2)^2 + (1 - x1)^2  s.t.  x1^2 + x2^2 = 1.5
    f = lambda x: 100.0 * (x[1] - x[0] ** 2) ** 2 + (1.0 - x[0]) ** 2
    cons = [{'type': 'eq', 'fun': lambda x: x[0] ** 2 + x[1] ** 2 - 1.5}]
    return f, cons, [0.5, 1.0], [-BIG] * 2, [BIG] * 2


def active_bounds():
    # min (x1-2)^2 + (x2+1)^2 + x1 x2  with 0 <= x1 <= 1, 0 <= x2 <= 1
    f = lambda x: (x[0] - 2.0) ** 2 + (x[1] + 1.0) ** 2 + x[0] * x[1]
    return f, [], [0.5, 0.5], [0.0, 0.0], [1.0, 1.0]


def initial_value_form():
    # Two tuners p (scaled to [-1, 1] from [0, 4]) and one residue equation
    # p1 p2 - 2 = 0; criterion: squared deviations from the start values 1, 3.
    lo, hi = 0.0, 4.0
    unscale = lambda t: ((hi - lo) * t + lo + hi) / 2.0
    def f(t):
        p = [unscale(v) for v in t]
        return (p[0] / 1.0 - 1.0) ** 2 + (p[1] / 3.0 - 1.0) ** 2
    def residue(t):
        p = [unscale(v) for v in t]
        return p[0] * p[1] / 2.0 - 1.0
    cons = [{'type': 'eq', 'fun': residue}]
    start = [(2.0 * 1.0 - lo - hi) / (hi - lo), (2.0 * 3.0 - lo - hi) / (hi - lo)]
    return f, cons, start, [-1.0, -1.0], [1.0, 1.0]


def weighted_inequality():
    # min 4 (x1-2)^2 + 0.5 (x2-3)^2  s.t.  x1 + x2 <= 2 (F = (x1 + x2) / 2 <= 1), x1 - x2 <= 1
    f = lambda x: 4.0 * (x[0] - 2.0) ** 2 + 0.5 * (x[1] - 3.0) ** 2
    cons = [{'type': 'ineq', 'fun': lambda x: 1.0 - (x[0] + x[1]) / 2.0},
            {'type': 'ineq', 'fun': lambda x: 1.0 - (x[0] - x[1])}]
    return f, cons, [0.0, 0.0], [-BIG] * 2, [BIG] * 2


PROBLEMS = [("quadratic_eq", quadratic_eq), ("rosenbrock_eq", rosenbrock_eq), ("active_bounds", active_bounds),
            ("initial_value_form", initial_value_form), ("weighted_inequality", weighted_inequality)]


def fmt(v):
    return repr(float(v))


for name, make in PROBLEMS:
    f, cons, x0, xl, xu = make()
    bounds = [(None if a <= -BIG else a, None if b >= BIG else b) for a, b in zip(xl, xu)]
    res = minimize(f, x0, method='SLSQP', bounds=bounds, constraints=cons,
                   options={'ftol': 1e-14, 'maxiter': 500})
    assert res.success, (name, res.message)
    n = len(x0)
    print("problem", name, n, *map(fmt, x0), *map(fmt, xl), *map(fmt, xu), *map(fmt, res.x), fmt(res.fun))

rng = np.random.default_rng(24)
for name, m, n in [("tall", 8, 4), ("wide", 3, 6), ("square", 5, 5)]:
    a = rng.uniform(-1.0, 1.0, (m, n))
    b = rng.uniform(-1.0, 1.0, m)
    x, rnorm = nnls(a, b)
    print("nnls", name, m, n, *map(fmt, a.reshape(-1)), *map(fmt, b), *map(fmt, x), fmt(rnorm))
