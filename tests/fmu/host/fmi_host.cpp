/*
 * Implements the test host: a logger callback that formats each FMU message and stores it under a
 * mutex, and a process-wide allocator whose static atomic counters track live blocks and can
 * refuse a chosen allocation. It also has a loader that opens an FMU library and fills a function
 * table by symbol name, and two drivers that walk an instance through its lifecycle. makeCallbacks
 * joins the logger and allocator into the callback record given to fmi2Instantiate, with the
 * logger as component environment. Each driver passes every FMI call through check, so a
 * LoopResult carries the first non-OK status and the name of that call, and the driver returns
 * from that point.
 */
#include "tests/fmu/host/fmi_host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fmitest {

// Formats in two passes: a measuring vsnprintf on a va_copy, since a va_list cannot be walked
// twice, then the real write. A format error leaves the message empty. Formatting comes before the
// null check of env so that va_start and va_end stay paired, and the mutex covers callbacks that
// arrive from several threads.
void RecordingLogger::callback(fmi2ComponentEnvironment env, fmi2String instanceName, fmi2Status status,
                               fmi2String category, fmi2String message, ...) {
    auto* self = static_cast<RecordingLogger*>(env);
    va_list args;
    va_start(args, message);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, message, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, message, args);
    va_end(args);
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back({instanceName ? instanceName : "(null)", status, category ? category : "(null)", text});
}

std::vector<LogRecord> RecordingLogger::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

void RecordingLogger::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

std::atomic<long> CountingAllocator::outstanding_{0};
std::atomic<long> CountingAllocator::total_{0};
std::atomic<long> CountingAllocator::failCountdown_{0};
std::atomic<long> CountingAllocator::refused_{0};

// The compare-exchange loop lowers a positive countdown by exactly one per call, even across
// threads, and the call that takes it from 1 to 0 is refused. After failAfter(3), the third call
// returns null and later calls allocate again.
void* CountingAllocator::allocate(std::size_t count, std::size_t size) {
    long countdown = failCountdown_.load();
    while (countdown > 0 && !failCountdown_.compare_exchange_weak(countdown, countdown - 1)) {
    }
    if (countdown == 1) {
        ++refused_;
        return nullptr;
    }
    // Zero is raised to 1 so that every successful call yields a real block, which is counted and
    // later balanced by release.
    void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p) {
        ++outstanding_;
        ++total_;
    }
    return p;
}

void CountingAllocator::release(void* block) {
    if (!block) return;
    --outstanding_;
    std::free(block);
}

namespace {

// Keeps only the first missing name in error; later lookups still run.
template <class F>
void resolve(void* handle, const char* name, F*& target, std::string& error) {
    target = reinterpret_cast<F*>(dlsym(handle, name));
    if (!target && error.empty()) error = std::string("missing function ") + name;
}

}  // namespace

FmuLibrary::FmuLibrary(const std::string& path) {
    // RTLD_NOW makes unresolved references fail here rather than at a later call, and RTLD_LOCAL
    // keeps these fmi2 symbols from binding into libraries loaded afterwards. On failure fmi_
    // stays all null.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
#define KRT_RESOLVE(name) resolve(handle_, "fmi2" #name, fmi_.name, error_)
    KRT_RESOLVE(GetTypesPlatform);
    KRT_RESOLVE(GetVersion);
    KRT_RESOLVE(SetDebugLogging);
    KRT_RESOLVE(Instantiate);
    KRT_RESOLVE(FreeInstance);
    KRT_RESOLVE(SetupExperiment);
    KRT_RESOLVE(EnterInitializationMode);
    KRT_RESOLVE(ExitInitializationMode);
    KRT_RESOLVE(Terminate);
    KRT_RESOLVE(Reset);
    KRT_RESOLVE(GetReal);
    KRT_RESOLVE(GetInteger);
    KRT_RESOLVE(GetBoolean);
    KRT_RESOLVE(GetString);
    KRT_RESOLVE(SetReal);
    KRT_RESOLVE(SetInteger);
    KRT_RESOLVE(SetBoolean);
    KRT_RESOLVE(SetString);
    KRT_RESOLVE(GetFMUstate);
    KRT_RESOLVE(SetFMUstate);
    KRT_RESOLVE(FreeFMUstate);
    KRT_RESOLVE(SerializedFMUstateSize);
    KRT_RESOLVE(SerializeFMUstate);
    KRT_RESOLVE(DeSerializeFMUstate);
    KRT_RESOLVE(GetDirectionalDerivative);
    KRT_RESOLVE(EnterEventMode);
    KRT_RESOLVE(NewDiscreteStates);
    KRT_RESOLVE(EnterContinuousTimeMode);
    KRT_RESOLVE(CompletedIntegratorStep);
    KRT_RESOLVE(SetTime);
    KRT_RESOLVE(SetContinuousStates);
    KRT_RESOLVE(GetDerivatives);
    KRT_RESOLVE(GetEventIndicators);
    KRT_RESOLVE(GetContinuousStates);
    KRT_RESOLVE(GetNominalsOfContinuousStates);
    KRT_RESOLVE(SetRealInputDerivatives);
    KRT_RESOLVE(GetRealOutputDerivatives);
    KRT_RESOLVE(DoStep);
    KRT_RESOLVE(CancelStep);
    KRT_RESOLVE(GetStatus);
    KRT_RESOLVE(GetRealStatus);
    KRT_RESOLVE(GetIntegerStatus);
    KRT_RESOLVE(GetBooleanStatus);
    KRT_RESOLVE(GetStringStatus);
#undef KRT_RESOLVE
}

FmuLibrary::~FmuLibrary() {
    if (handle_) dlclose(handle_);
}

// The logger also goes in as componentEnvironment, which callback casts back; stepFinished is left
// null.
fmi2CallbackFunctions makeCallbacks(RecordingLogger* logger) {
    return {&RecordingLogger::callback, &CountingAllocator::allocate, &CountingAllocator::release, nullptr, logger};
}

namespace {

// Records the first call that does not return fmi2OK.
bool check(LoopResult& r, fmi2Status status, const char* call) {
    // Any status other than fmi2OK ends the caller's sequence, fmi2Warning included. Since callers
    // return on false, later calls never overwrite the recorded one.
    if (status == fmi2OK) return true;
    r.status = status;
    r.failedCall = call;
    return false;
}

}  // namespace

// The event iteration: fmi2NewDiscreteStates until the model needs no
// further pass.
bool iterateEvents(const FmiFunctions& fmi, fmi2Component c, fmi2EventInfo& info, LoopResult& r) {
    // Forced to true so that each iteration makes at least one fmi2NewDiscreteStates call; every
    // call counts in discreteStateCalls.
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) {
        ++r.discreteStateCalls;
        if (!check(r, fmi.NewDiscreteStates(c, &info), "fmi2NewDiscreteStates")) return false;
    }
    return true;
}

LoopResult runModelExchange(const FmiFunctions& fmi, fmi2Component c, std::size_t nx, std::size_t nz,
                            double startTime, double stopTime, double h) {
    LoopResult r;
    std::vector<double> x(nx), k1(nx), k2(nx), k3(nx), k4(nx), stage(nx), z(nz), zBefore(nz);
    fmi2EventInfo info{};
    if (!check(r, fmi.SetupExperiment(c, fmi2False, 0.0, startTime, fmi2True, stopTime), "fmi2SetupExperiment") ||
        !check(r, fmi.EnterInitializationMode(c), "fmi2EnterInitializationMode") ||
        !check(r, fmi.ExitInitializationMode(c), "fmi2ExitInitializationMode") || !iterateEvents(fmi, c, info, r) ||
        !check(r, fmi.EnterContinuousTimeMode(c), "fmi2EnterContinuousTimeMode") ||
        !check(r, fmi.GetContinuousStates(c, x.data(), nx), "fmi2GetContinuousStates") ||
        !check(r, fmi.GetEventIndicators(c, zBefore.data(), nz), "fmi2GetEventIndicators"))
        return r;
    double t = startTime;
    // Right-hand side at (time, states).
    auto rhs = [&](double time, const std::vector<double>& at, std::vector<double>& dx) {
        return check(r, fmi.SetTime(c, time), "fmi2SetTime") &&
               check(r, fmi.SetContinuousStates(c, at.data(), nx), "fmi2SetContinuousStates") &&
               check(r, fmi.GetDerivatives(c, dx.data(), nx), "fmi2GetDerivatives");
    };
    // The tolerance, 2e-12 for a stopTime of 1.0, keeps rounding in t from adding a last step of
    // almost zero length.
    while (t < stopTime - 1e-12 * (1.0 + std::fabs(stopTime))) {
        // A step that would stop just short of the end or of a time event
        // goes all the way to it.
        const double snap = 1e-6 * h;
        // With h 0.1, snap is 1e-7. From t 0.9, a t+h of 0.99999999999 counts as reaching stopTime
        // 1.0, so tEnd is exactly 1.0. From t 0.3 with nextEventTime 0.35, the step is shortened
        // to end at 0.35, giving dt 0.05.
        double tEnd = t + h >= stopTime - snap ? stopTime : t + h;
        const bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= tEnd + snap;
        if (timeEvent) tEnd = info.nextEventTime;
        const double dt = tEnd - t;
        auto combine = [&](const std::vector<double>& k, double factor) {
            for (std::size_t i = 0; i < nx; ++i) stage[i] = x[i] + factor * dt * k[i];
        };
        // Classical fourth-order Runge-Kutta: stage holds x plus a fraction of dt times the
        // previous slope, and rhs leaves the model at the last stage it was given.
        if (!rhs(t, x, k1)) return r;
        combine(k1, 0.5);
        if (!rhs(t + 0.5 * dt, stage, k2)) return r;
        combine(k2, 0.5);
        if (!rhs(t + 0.5 * dt, stage, k3)) return r;
        combine(k3, 1.0);
        if (!rhs(tEnd, stage, k4)) return r;
        for (std::size_t i = 0; i < nx; ++i) x[i] += dt / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        t = tEnd;
        fmi2Boolean stepEvent = fmi2False, terminate = fmi2False;
        // The model still holds the last stage from rhs, so time and the new states are set again
        // before the indicators are read and the step is completed.
        if (!check(r, fmi.SetTime(c, t), "fmi2SetTime") ||
            !check(r, fmi.SetContinuousStates(c, x.data(), nx), "fmi2SetContinuousStates") ||
            !check(r, fmi.GetEventIndicators(c, z.data(), nz), "fmi2GetEventIndicators") ||
            !check(r, fmi.CompletedIntegratorStep(c, fmi2True, &stepEvent, &terminate),
                   "fmi2CompletedIntegratorStep"))
            return r;
        bool stateEvent = false;
        // Zero counts as non-positive, so an indicator going from 0.2 to -0.1, or from 0 to 0.3,
        // raises a state event.
        for (std::size_t i = 0; i < nz; ++i)
            if ((z[i] > 0) != (zBefore[i] > 0)) stateEvent = true;
        r.timeEvents += timeEvent;
        r.stateEvents += stateEvent;
        r.stepEvents += stepEvent != fmi2False;
        // The event iteration may change the states, so they and the indicators are read again.
        // The fresh indicators become zBefore, so the same crossing is not found twice.
        if (timeEvent || stateEvent || stepEvent) {
            if (!check(r, fmi.EnterEventMode(c), "fmi2EnterEventMode") || !iterateEvents(fmi, c, info, r) ||
                !check(r, fmi.EnterContinuousTimeMode(c), "fmi2EnterContinuousTimeMode") ||
                !check(r, fmi.GetContinuousStates(c, x.data(), nx), "fmi2GetContinuousStates") ||
                !check(r, fmi.GetEventIndicators(c, z.data(), nz), "fmi2GetEventIndicators"))
                return r;
        }
        zBefore = z;
        if (terminate || info.terminateSimulation) break;
    }
    r.time = t;
    r.values = x;
    check(r, fmi.Terminate(c), "fmi2Terminate");
    return r;
}

LoopResult runCoSimulation(const FmiFunctions& fmi, fmi2Component c, double startTime, double stopTime, double h,
                           const std::vector<fmi2ValueReference>& outputs) {
    LoopResult r;
    if (!check(r, fmi.SetupExperiment(c, fmi2False, 0.0, startTime, fmi2True, stopTime), "fmi2SetupExperiment") ||
        !check(r, fmi.EnterInitializationMode(c), "fmi2EnterInitializationMode") ||
        !check(r, fmi.ExitInitializationMode(c), "fmi2ExitInitializationMode"))
        return r;
    double t = startTime;
    // Rounded rather than truncated. For 0 to 1 with h 0.1 the sum is 10.5, giving 10 steps even
    // if the quotient comes out just below 10. A reversed range gives no step.
    const long steps = static_cast<long>((stopTime - startTime) / h + 0.5);
    for (long k = 0; k < steps; ++k) {
        if (!check(r, fmi.DoStep(c, t, h, fmi2True), "fmi2DoStep")) return r;
        // Computed from startTime and the step count rather than summed, so rounding errors do not
        // build up over many steps.
        t = startTime + static_cast<double>(k + 1) * h;
    }
    r.time = t;
    r.values.resize(outputs.size());
    if (!check(r, fmi.GetReal(c, outputs.data(), outputs.size(), r.values.data()), "fmi2GetReal")) return r;
    check(r, fmi.Terminate(c), "fmi2Terminate");
    return r;
}

}  // namespace fmitest
