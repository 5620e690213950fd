# Step and evaluation counts of independent codes on the Arenstorf orbit over
# one period, to set beside those of DOPRI5, DOPRI8 and DEABM: Hairer's
# DOPRI5 and DOP853 and the Adams methods of VODE and LSODA, as
# scipy.integrate.ode runs them.
# usage: scipy_counts.py [rtol]   (atol = rtol; default 1e-8)
import sys

from scipy.integrate import ode

MU = 0.012277471
PERIOD = 17.0652165601579625588917206249
Y0 = [0.994, 0.0, 0.0, -2.00158510637908252240537862224]


def arenstorf(t, y):
    mup = 1.0 - MU
    d1 = ((y[0] + MU) ** 2 + y[1] ** 2) ** 1.5
    d2 = ((y[0] - mup) ** 2 + y[1] ** 2) ** 1.5
    return [y[2], y[3],
            y[0] + 2.0 * y[3] - mup * (y[0] + MU) / d1 - MU * (y[0] - mup) / d2,
            y[1] - 2.0 * y[2] - mup * y[1] / d1 - MU * y[1] / d2]


def run(name, tol, **options):
    calls = [0]

    def counted(t, y):
        calls[0] += 1
        return arenstorf(t, y)

    r = ode(counted).set_integrator(name, rtol=tol, atol=tol, **options)
    r.set_initial_value(Y0, 0.0)
    y = r.integrate(PERIOD)
    error = max(abs(a - b) for a, b in zip(y, Y0))
    iwork = r._integrator.iwork
    if name in ("dopri5", "dop853"):
        # Hairer's counters: NFCN, NSTEP, NACCPT, NREJCT.
        detail = "nfcn %d, steps %d, accepted %d, rejected %d" % tuple(iwork[16:20])
    else:
        # ODEPACK counters: NST, NFE.
        detail = "steps %d, nfe %d" % (iwork[10], iwork[11])
    print("%-12s %s; f called %d times; error at the period %.2e" % (name, detail, calls[0], error))


tol = float(sys.argv[1]) if len(sys.argv) > 1 else 1e-8
run("dopri5", tol)
run("dop853", tol)
run("vode", tol, method="adams", nsteps=100000)
run("lsoda", tol, nsteps=100000)
