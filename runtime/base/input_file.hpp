// The experiment input file ("dsin.txt", final states, snapshots): a matrix
// file of class "Akorvane" holding the experiment, the method tuning values,
// the output settings and the table of initial values of a model.
#pragma once

#include <cstdint>

struct InputExperiment {
    double StartTime;
    double StopTime;
    double Increment;
    std::int32_t nInterval;
    double Tolerance;
    double MaxFixedStep;
    std::int32_t Algorithm;
};

struct InputMethod {
    std::int32_t grid, nt, dense, evgrid, evu, evuord, error, jac, xd0c, f3, f4, f5, debug, pdebug, fmax,
        ordmax;
    double hmax, hmin, h0, teps, eveps;
    std::int32_t eviter;
    double delaym;
    std::int32_t fexcep;
    double tscale;
    std::int32_t shared, memkey;
};

struct InputSettings {
    std::int32_t lprec, lx, lxd, lu, ly, lz, lw, la, lperf, levent, lres, lshare, lform;
};

// Kinds of an initial value.
enum { KRT_IV_FIXED = 0, KRT_IV_FREE = 1, KRT_IV_DESIRED = 2, KRT_IV_CONTINUE = 3 };

struct InitialValueEntry {
    double value;             // fixed, free, desired or continued value
    double weight;            // weight of a desired value, else 0
    double min;               // search range (ignored when min >= max)
    double max;
    double nominal;           // 0: none
    std::uint8_t kind;        // KRT_IV_*
    std::uint8_t category;    // 1 parameter .. 6 auxiliary, 8 string parameter; 0 not written
    std::int16_t baseType;    // &3: 0 real, 1 boolean, 2 integer; higher bits are flags
    double spare;             // kept for the multi-simulation (start values); not in the file
};

struct InputRecord {
    InputExperiment experiment;
    InputMethod method;
    InputSettings settings;
    std::int32_t ntgrid;
    double* tgrid;
    std::int32_t ndp, nip, nlp, np, nx, nu, ny, nw, ni;
    char** names;                // ni texts
    char** descriptions;         // ni texts, or null
    InitialValueEntry* entries;  // ni entries
};

namespace krt {

InputRecord* akorvaneNew(void);
void akorvaneInit(InputRecord* record);
// The run values of one record (experiment, method tuning values, output
// settings) into another; its initial values and time vector stay its own.
void akorvaneCopyRunValues(InputRecord* to, const InputRecord* from);
void akorvaneClear(InputRecord* record);
InputRecord* akorvaneRead(const char* fileName, InputRecord* record);
int akorvaneWrite(const char* fileName, int binary, const InputRecord* record, const char* description);
// Writes version "1.1": parameters and states only, without scales.
int akorvaneWriteOld(const char* fileName, int binary, const InputRecord* record, const char* description);
// Scale of an initial value: |nominal|, or 1 when it is 0. The first
// argument (the value) is not used.
double akorvaneNominal(double value, double nominal);
void akorvaneStateScales(const InputRecord* record, double* scales);

}  // namespace krt
