#!/usr/bin/python3
"""An outside FMI 2.0 host in Python ctypes: it knows only the .fmu archive.

Unpacks the archive into a temporary folder, reads modelDescription.xml for
the model identifier, GUID, event-indicator count and value references, loads
binaries/linux64/<identifier>.so and runs the model in model exchange with
the classical Runge-Kutta method, handling time events and event-indicator
sign changes with event iterations, and in co-simulation with fmi2DoStep.
Takes FMU states in both interfaces, serialises them, restores them into a
second instance and checks that the runs from them agree bit for bit.
Checks the oscillator against its analytic solution x = cos(omega t)
(x(0) = 1, v(0) = 0, zeta = 0), with the parameter omega set by its name.

Usage: python_host_test.py OSCILLATOR_FMU
"""
import ctypes
import math
import os
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

fmi2OK = 0
fmi2ModelExchange = 0
fmi2CoSimulation = 1
fmi2LastSuccessfulTime = 2


class EventInfo(ctypes.Structure):
    _fields_ = [("newDiscreteStatesNeeded", ctypes.c_int), ("terminateSimulation", ctypes.c_int),
                ("nominalsOfContinuousStatesChanged", ctypes.c_int),
                ("valuesOfContinuousStatesChanged", ctypes.c_int), ("nextEventTimeDefined", ctypes.c_int),
                ("nextEventTime", ctypes.c_double)]


LOGGER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p)
ALLOCATE = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)
FREE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
STEP_FINISHED = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)


class Callbacks(ctypes.Structure):
    _fields_ = [("logger", LOGGER), ("allocateMemory", ALLOCATE), ("freeMemory", FREE),
                ("stepFinished", STEP_FINISHED), ("componentEnvironment", ctypes.c_void_p)]


problems = []


def log(env, instance, status, category, message):
    if status != fmi2OK:
        problems.append(message.decode(errors="replace"))


libc = ctypes.CDLL(None)
libc.calloc.restype = ctypes.c_void_p
libc.calloc.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
live_blocks = [0]


def allocate(count, size):
    live_blocks[0] += 1
    return libc.calloc(max(count, 1), max(size, 1))


def free(block):
    if block:
        live_blocks[0] -= 1
        libc.free(block)


class Fmu:
    def __init__(self, folder):
        root = ET.parse(os.path.join(folder, "modelDescription.xml")).getroot()
        self.guid = root.get("guid")
        self.nz = int(root.get("numberOfEventIndicators", "0"))
        self.identifier = root.find("ModelExchange").get("modelIdentifier")
        self.refs = {}
        variables = root.find("ModelVariables").findall("ScalarVariable")
        for v in variables:
            self.refs[v.get("name")] = int(v.get("valueReference"))
        self.starts = {v.get("name"): float(v.find("Real").get("start")) for v in variables
                       if v.find("Real") is not None and v.find("Real").get("start") is not None}
        self.states = [variables[int(v.find("Real").get("derivative")) - 1].get("name") for v in variables
                       if v.find("Real") is not None and v.find("Real").get("derivative")]
        self.nx = len(self.states)
        lib = ctypes.CDLL(os.path.join(folder, "binaries", "linux64", self.identifier + ".so"))
        self.lib = lib
        lib.fmi2Instantiate.restype = ctypes.c_void_p
        lib.fmi2Instantiate.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                        ctypes.POINTER(Callbacks), ctypes.c_int, ctypes.c_int]
        lib.fmi2FreeInstance.argtypes = [ctypes.c_void_p]
        for name in ("SetupExperiment", "EnterInitializationMode", "ExitInitializationMode", "EnterEventMode",
                     "NewDiscreteStates", "EnterContinuousTimeMode", "CompletedIntegratorStep", "SetTime",
                     "SetContinuousStates", "GetDerivatives", "GetEventIndicators", "GetContinuousStates",
                     "GetReal", "SetReal", "Terminate", "DoStep", "GetRealStatus"):
            getattr(lib, "fmi2" + name).restype = ctypes.c_int
        lib.fmi2SetupExperiment.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_double,
                                            ctypes.c_int, ctypes.c_double]
        lib.fmi2SetTime.argtypes = [ctypes.c_void_p, ctypes.c_double]
        lib.fmi2DoStep.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double, ctypes.c_int]
        lib.fmi2GetRealStatus.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_double)]
        self.cs_identifier = root.find("CoSimulation").get("modelIdentifier")
        self.capabilities = {(tag, name): root.find(tag).get(name) for tag in ("ModelExchange", "CoSimulation")
                             for name in ("canGetAndSetFMUstate", "canSerializeFMUstate")}
        for name in ("GetFMUstate", "SetFMUstate", "FreeFMUstate", "SerializedFMUstateSize", "SerializeFMUstate",
                     "DeSerializeFMUstate"):
            getattr(lib, "fmi2" + name).restype = ctypes.c_int
        state_pointer = ctypes.POINTER(ctypes.c_void_p)
        lib.fmi2GetFMUstate.argtypes = [ctypes.c_void_p, state_pointer]
        lib.fmi2SetFMUstate.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.fmi2FreeFMUstate.argtypes = [ctypes.c_void_p, state_pointer]
        lib.fmi2SerializedFMUstateSize.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]
        lib.fmi2SerializeFMUstate.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.fmi2DeSerializeFMUstate.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, state_pointer]
        self.callbacks = Callbacks(LOGGER(log), ALLOCATE(allocate), FREE(free), STEP_FINISHED(0), None)

    def call(self, name, *args):
        # The instance is a pointer: passed as a plain Python int it would be
        # cut to a C int.
        status = getattr(self.lib, "fmi2" + name)(ctypes.c_void_p(self.c), *args)
        if status != fmi2OK:
            raise RuntimeError(f"fmi2{name} returned {status}: {problems}")

    def reals(self, n):
        return (ctypes.c_double * max(n, 1))()


def run_model_exchange(fmu, stop, h, parameters):
    fmu.c = fmu.lib.fmi2Instantiate(b"py", fmi2ModelExchange, fmu.guid.encode(), None,
                                    ctypes.byref(fmu.callbacks), 0, 0)
    if not fmu.c:
        raise RuntimeError("fmi2Instantiate failed")
    for name, value in parameters.items():
        fmu.call("SetReal", (ctypes.c_uint * 1)(fmu.refs[name]), 1, (ctypes.c_double * 1)(value))
    nx, nz = fmu.nx, fmu.nz
    info = EventInfo()
    counts = {"time": 0, "state": 0, "passes": 0}

    def event_iteration():
        info.newDiscreteStatesNeeded = 1
        while info.newDiscreteStatesNeeded:
            counts["passes"] += 1
            fmu.call("NewDiscreteStates", ctypes.byref(info))

    x, z, z_before, dx = fmu.reals(nx), fmu.reals(nz), fmu.reals(nz), fmu.reals(nx)
    fmu.call("SetupExperiment", 0, 0.0, 0.0, 1, stop)
    fmu.call("EnterInitializationMode")
    fmu.call("ExitInitializationMode")
    event_iteration()
    fmu.call("EnterContinuousTimeMode")
    fmu.call("GetContinuousStates", x, nx)
    fmu.call("GetEventIndicators", z_before, nz)

    def rhs(t, state):
        buffer = fmu.reals(nx)
        for i, v in enumerate(state):
            buffer[i] = v
        fmu.call("SetTime", t)
        fmu.call("SetContinuousStates", buffer, nx)
        fmu.call("GetDerivatives", dx, nx)
        return [dx[i] for i in range(nx)]

    t = 0.0
    while t < stop - 1e-12:
        # A step that would stop just short of the end or of a time event goes
        # all the way to it.
        snap = 1e-6 * h
        t_end = stop if t + h >= stop - snap else t + h
        time_event = bool(info.nextEventTimeDefined) and info.nextEventTime <= t_end + snap
        if time_event:
            t_end = info.nextEventTime
        dt = t_end - t
        y = [x[i] for i in range(nx)]
        k1 = rhs(t, y)
        k2 = rhs(t + dt / 2, [a + dt / 2 * b for a, b in zip(y, k1)])
        k3 = rhs(t + dt / 2, [a + dt / 2 * b for a, b in zip(y, k2)])
        k4 = rhs(t_end, [a + dt * b for a, b in zip(y, k3)])
        for i in range(nx):
            x[i] = y[i] + dt / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i])
        t = t_end
        fmu.call("SetTime", t)
        fmu.call("SetContinuousStates", x, nx)
        fmu.call("GetEventIndicators", z, nz)
        step_event, terminate = ctypes.c_int(0), ctypes.c_int(0)
        fmu.call("CompletedIntegratorStep", 1, ctypes.byref(step_event), ctypes.byref(terminate))
        state_event = any((z[i] > 0) != (z_before[i] > 0) for i in range(nz))
        counts["time"] += time_event
        counts["state"] += state_event
        if time_event or state_event or step_event.value:
            fmu.call("EnterEventMode")
            event_iteration()
            fmu.call("EnterContinuousTimeMode")
            fmu.call("GetContinuousStates", x, nx)
            fmu.call("GetEventIndicators", z, nz)
        for i in range(nz):
            z_before[i] = z[i]
    vr = (ctypes.c_uint * 1)(fmu.refs["y"])
    out = fmu.reals(1)
    fmu.call("GetReal", vr, 1, out)
    fmu.call("Terminate")
    fmu.lib.fmi2FreeInstance(fmu.c)
    return t, [x[i] for i in range(nx)], out[0], counts


def run_co_simulation(fmu, stop, h, tolerance, parameters):
    fmu.c = fmu.lib.fmi2Instantiate(b"py", fmi2CoSimulation, fmu.guid.encode(), None,
                                    ctypes.byref(fmu.callbacks), 0, 0)
    if not fmu.c:
        raise RuntimeError("fmi2Instantiate failed")
    for name, value in parameters.items():
        fmu.call("SetReal", (ctypes.c_uint * 1)(fmu.refs[name]), 1, (ctypes.c_double * 1)(value))
    fmu.call("SetupExperiment", 1, tolerance, 0.0, 1, stop)
    fmu.call("EnterInitializationMode")
    fmu.call("ExitInitializationMode")
    steps = round(stop / h)
    t = 0.0
    for k in range(steps):
        t_next = stop if k == steps - 1 else (k + 1) * h
        fmu.call("DoStep", t, t_next - t, 1)
        t = t_next
    last = ctypes.c_double(-1.0)
    fmu.call("GetRealStatus", fmi2LastSuccessfulTime, ctypes.byref(last))
    vr = (ctypes.c_uint * 2)(fmu.refs["x"], fmu.refs["v"])
    out = fmu.reals(2)
    fmu.call("GetReal", vr, 2, out)
    fmu.call("Terminate")
    fmu.lib.fmi2FreeInstance(fmu.c)
    return last.value, [out[0], out[1]]


def state_round_trip(fmu, kind, advance):
    """Takes a state of a running instance, serialises it, runs on from the
    state in the instance and from its image in a second instance; returns
    both results (x, v), the image length and the length stored in the
    image. advance(fmu, t) integrates from t and returns the time reached."""
    def start():
        c = fmu.lib.fmi2Instantiate(b"py", kind, fmu.guid.encode(), None, ctypes.byref(fmu.callbacks), 0, 0)
        if not c:
            raise RuntimeError("fmi2Instantiate failed")
        fmu.c = c
        fmu.call("SetupExperiment", 1 if kind == fmi2CoSimulation else 0, 1e-8, 0.0, 0, 0.0)
        fmu.call("EnterInitializationMode")
        fmu.call("ExitInitializationMode")
        if kind == fmi2ModelExchange:
            info = EventInfo()
            info.newDiscreteStatesNeeded = 1
            while info.newDiscreteStatesNeeded:
                fmu.call("NewDiscreteStates", ctypes.byref(info))
            fmu.call("EnterContinuousTimeMode")
        return c

    def read():
        vr = (ctypes.c_uint * 2)(fmu.refs["x"], fmu.refs["v"])
        out = fmu.reals(2)
        fmu.call("GetReal", vr, 2, out)
        return out[0], out[1]

    first = start()
    t_state = advance(fmu, 0.0)
    state = ctypes.c_void_p()
    fmu.call("GetFMUstate", ctypes.byref(state))
    size = ctypes.c_size_t(0)
    fmu.call("SerializedFMUstateSize", state, ctypes.byref(size))
    image = ctypes.create_string_buffer(size.value)
    fmu.call("SerializeFMUstate", state, image, size.value)
    fmu.call("SetFMUstate", state)
    advance(fmu, t_state)
    from_state = read()
    fmu.call("FreeFMUstate", ctypes.byref(state))
    fmu.call("Terminate")
    fmu.lib.fmi2FreeInstance(first)

    second = start()
    copy = ctypes.c_void_p()
    fmu.call("DeSerializeFMUstate", image, size.value, ctypes.byref(copy))
    fmu.call("SetFMUstate", copy)
    fmu.call("FreeFMUstate", ctypes.byref(copy))
    advance(fmu, t_state)
    from_image = read()
    fmu.call("Terminate")
    fmu.lib.fmi2FreeInstance(second)
    stored = int.from_bytes(image.raw[4:8], "little")
    return from_state, from_image, size.value, stored


def euler_steps(fmu, t, n=20, h=0.01):
    x, dx = fmu.reals(fmu.nx), fmu.reals(fmu.nx)
    for _ in range(n):
        fmu.call("GetContinuousStates", x, fmu.nx)
        fmu.call("GetDerivatives", dx, fmu.nx)
        for i in range(fmu.nx):
            x[i] += h * dx[i]
        t += h
        fmu.call("SetTime", t)
        fmu.call("SetContinuousStates", x, fmu.nx)
        enter, stop = ctypes.c_int(0), ctypes.c_int(0)
        fmu.call("CompletedIntegratorStep", 1, ctypes.byref(enter), ctypes.byref(stop))
    return t


def co_simulation_steps(fmu, t, n=5, h=0.05):
    for _ in range(n):
        fmu.call("DoStep", t, h, 1)
        t += h
    return t


def main():
    archive = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        with zipfile.ZipFile(archive) as z:
            z.extractall(folder)
        fmu = Fmu(folder)
        # Fast enough that x > 0 switches between two ticks of the sample
        # clock: the event indicators change sign.
        omega = 40.0
        t, x, y, counts = run_model_exchange(fmu, 1.0, 0.0005, {"omega": omega})
        tolerance = 1e-8
        t_cs, x_cs = run_co_simulation(fmu, 1.0, 0.1, tolerance, {"omega": omega})
        round_trips = {kind: state_round_trip(fmu, kind, advance)
                       for kind, advance in ((fmi2ModelExchange, euler_steps),
                                             (fmi2CoSimulation, co_simulation_steps))}
    failures = []

    def expect(ok, text):
        if not ok:
            failures.append(text)

    expect(fmu.states == ["x", "v"], f"states {fmu.states}")
    expect(abs(t - 1.0) < 1e-12, f"end time {t}")
    expect(abs(x[0] - math.cos(omega)) < 1e-7, f"x(1) = {x[0]}, expected {math.cos(omega)}")
    expect(abs(x[1] + omega * math.sin(omega)) < 1e-6 * omega, f"v(1) = {x[1]}")
    expect(y == x[0], f"output y = {y}, state x = {x[0]}")
    expect(counts["time"] == 100, f"time events {counts['time']}")
    expect(1 <= counts["state"] <= 13, f"state events {counts['state']}")  # x crosses 0 13 times
    expect(fmu.cs_identifier == fmu.identifier, f"co-simulation identifier {fmu.cs_identifier}")
    expect(t_cs == 1.0, f"co-simulation ends at {t_cs}")
    # CVODE restarts at every sample (100) and every root: a few hundred
    # tolerances at this frequency.
    expect(abs(x_cs[0] - math.cos(omega)) < 1000 * tolerance, f"co-simulation x(1) = {x_cs[0]}")
    expect(abs(x_cs[1] + omega * math.sin(omega)) < 1000 * tolerance * omega, f"co-simulation v(1) = {x_cs[1]}")
    # Step ends a rounding error beside a sample instant are no reason to warn.
    expect(not problems, f"messages above fmi2OK: {problems}")
    for (tag, name), value in fmu.capabilities.items():
        expect(value == "true", f"{tag} {name} = {value}")
    for kind, (from_state, from_image, size, stored) in round_trips.items():
        expect(from_state == from_image, f"interface {kind}: run from the state {from_state}, "
                                         f"from its image {from_image}")
        expect(size == stored, f"interface {kind}: image of {size} bytes stores {stored}")
    expect(live_blocks[0] == 0, f"{live_blocks[0]} blocks not returned")
    for f in failures:
        print("FAILED:", f)
    print("model exchange:", t, x, counts)
    print("co-simulation:", t_cs, x_cs, "errors", x_cs[0] - math.cos(omega), x_cs[1] + omega * math.sin(omega))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
