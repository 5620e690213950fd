/*
 * Stands in for a model: the evaluation and description entries record each call in module-level
 * vectors and answer from one global Script, and the event request wraps the run-time's own
 * request with scripted overrides. Evaluation answers are picked by call count and event answers
 * by a separate request counter, so reset must run before each test to restart both counts along
 * with the records.
 */
#include "tests/models/mock_model.hpp"

#include <cmath>
#include <cstring>

#include "runtime/model/dsblock.hpp"

namespace mock {

namespace {
Script g_script;
std::vector<Call> g_calls;
std::vector<DescribeCall> g_describe;
std::size_t g_eventRequests = 0;
}  // namespace

Script& script() { return g_script; }
std::vector<Call>& calls() { return g_calls; }
std::vector<DescribeCall>& describeCalls() { return g_describe; }

void reset() {
    g_script = Script{};
    g_calls.clear();
    g_describe.clear();
    g_eventRequests = 0;
}

void eventRequest(int* block, int* level, int* timeEventNow, double* time, double* x, double* xd, double* u,
                  double* z, int* rootsFound, double* nextTimeEvent, int* crossingTypes, int* dims, int* priority,
                  int* eventResult) {
    dsblockEvent(block, level, timeEventNow, time, x, xd, u, z, rootsFound, nextTimeEvent, crossingTypes, dims,
                 priority, eventResult);
    // The counter advances even when no scripted answer is left, so the k-th answer always goes to
    // the k-th request since reset; fields left at -1 keep what dsblockEvent produced.
    const std::size_t n = g_eventRequests++;
    if (n >= g_script.events.size()) return;
    const Script::EventAnswer& a = g_script.events[n];
    if (a.result >= 0) *eventResult = a.result;
    if (a.nx >= 0) dims[0] = a.nx;
    if (a.nz >= 0) dims[1] = a.nz;
}

void fill(InterfaceBlock* block) {
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->version = 11;
    block->dsblock = reinterpret_cast<KrtAnyFunction>(&dsblock);
    block->dsblockb = reinterpret_cast<KrtAnyFunction>(&dsblockb);
}

void dsblock(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int*, int*,
             double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar, int* result) {
    // fFirst is read before the scripted body runs, so it records f[0] as the caller left it.
    Call c{*opcode, *level, *time, x, xd, u, dp, f, y, w, z, basicD, basicI, strpar, f ? f[0] : std::nan("")};
    g_calls.push_back(c);
    // n is counted after the push, so the first call takes results[0] and later calls get 0 once
    // the list is used up; an event call (opcode 5) with resultAtEvents set overrides either.
    const std::size_t n = g_calls.size();
    *result = n <= g_script.results.size() ? g_script.results[n - 1] : 0;
    if (*opcode == 5 && g_script.resultAtEvents != 0) *result = g_script.resultAtEvents;
    if (g_script.evaluate) g_script.evaluate(c);
    // The default -2 leaves the caller's level untouched.
    if (g_script.raiseLevel >= -1) *level = g_script.raiseLevel;
}

void dsblockb(int* iopt, int* info, int* sig, int* dim, double* time, double* x, double*, double* dp, int*, int*,
              double*, int* iuser, void*, int* ierr) {
    DescribeCall call{*iopt, {info[0], info[1], info[2]}, {}};
    std::memcpy(call.sigOnEntry, sig, sizeof call.sigOnEntry);
    g_describe.push_back(call);
    // describeError is indexed by IOPT directly, so its entry 0 is never read; other IOPT values
    // get IERR 0 and no answer.
    const int k = *iopt;
    *ierr = (k >= 1 && k <= 4) ? g_script.describeError[k] : 0;
    if (k == 1) {
        info[0] = g_script.instantiationType;
        std::memcpy(sig, g_script.sigAtIopt1, sizeof g_script.sigAtIopt1);
    } else if (k == 2) {
        std::memcpy(info, g_script.info, sizeof g_script.info);
        std::memcpy(sig, g_script.sig, sizeof g_script.sig);
        std::memcpy(dim, g_script.dim, sizeof g_script.dim);
    } else if (k == 3) {
        if (g_script.declare) g_script.declare();
        std::memcpy(iuser, g_script.iuser, sizeof g_script.iuser);
        *time = g_script.timeAtIopt3;
    } else if (k == 4) {
        if (g_script.startValues) g_script.startValues(x, dp);
    }
}

}  // namespace mock
