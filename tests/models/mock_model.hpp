// A scripted model that records every call it receives, for protocol tests.
// One script at a time (tests run on one thread).
#pragma once

#include <functional>
#include <vector>

#include "runtime/control/interface_block.hpp"

namespace mock {

struct Call {
    int opcode;
    int level;          // level as passed in
    double time;
    double* x;
    double* xd;
    double* u;
    double* dp;
    double* f;
    double* y;
    double* w;
    double* z;
    double* basicD;
    int* basicI;
    void* strpar;
    double fFirst;      // f[0] as the model saw it on entry (NaN without f)
};

struct DescribeCall {
    int iopt;
    int infoOnEntry[3];
    int sigOnEntry[8];
};

struct Script {
    // Description answers.
    int instantiationType = 0;
    int sigAtIopt1[8] = {0};                  // left in SIG by the IOPT 1 call
    int info[3] = {0, 0, 0};
    int sig[8] = {0};
    int dim[20] = {0};
    int iuser[4] = {0, 0, 0, 0};
    int describeError[5] = {0, 0, 0, 0, 0};  // IERR per IOPT 1..4
    double timeAtIopt3 = 0.0;
    std::function<void()> declare;            // declarations at IOPT 3
    std::function<void(double* x, double* dp)> startValues;  // IOPT 4
    // Evaluation answers: result codes in call order (0 when used up), the
    // level the model raises to (none when < -1), and an optional body.
    std::vector<int> results;
    int resultAtEvents = 0;  // when not 0: the result code of every event call
    int raiseLevel = -2;
    std::function<void(const Call&)> evaluate;
    // What the model answers at its event requests, in order, beyond what
    // the request protocol carries: an event result (>= 0) and new numbers
    // of states and crossing functions (>= 0) replace the request's own.
    struct EventAnswer {
        int result = -1;
        int nx = -1;
        int nz = -1;
    };
    std::vector<EventAnswer> events;
};

Script& script();
std::vector<Call>& calls();
std::vector<DescribeCall>& describeCalls();
// Resets script and records.
void reset();
// Fills the interface block with the mock's two entries, version 11.
void fill(InterfaceBlock* block);

// The event request of the run-time followed by the scripted event answer;
// install it in the driver's event-request slot.
void eventRequest(int* block, int* level, int* timeEventNow, double* time, double* x, double* xd, double* u,
                  double* z, int* rootsFound, double* nextTimeEvent, int* crossingTypes, int* dims, int* priority,
                  int* eventResult);

// Entry points, usable directly in interface blocks.
void dsblock(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
             double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar, int* result);
void dsblockb(int* iopt, int* info, int* sig, int* dim, double* time, double* x, double* xd, double* dp, int* ip,
              int* lp, double* f, int* iuser, void* strpar, int* ierr);

}  // namespace mock
