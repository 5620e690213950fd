// The description query: the fixed dialogue with the model's description
// entry, the option store and the description print.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/base/interrupt.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

KorvaneThreadData* data() { return korvaneGetThreadData(); }

// A dserru_ message whose first value is the block name.
void blockMessage(int number, const char* blockName, int* ints) {
    int kind = KRT_ERROR;
    double value = 0.0;
    char name[8];
    std::memcpy(name, blockName, 8);
    krt::dserru_(&kind, &number, &value, ints, name, 8);
}

void errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void errorf(const char* fmt, ...) {
    char text[700];
    va_list args;
    va_start(args, fmt);
    krt::vsnprintfC(text, sizeof text, fmt, args);
    va_end(args);
    aprint(KRT_ERROR, text);
}

// Words of the basic double record that the run-time and its callers use.
constexpr int kBasicDoubleWords = 5;

void fillBlanks(char* field, std::size_t n) { std::memset(field, ' ', n); }

}  // namespace

namespace krt {

void dsuseQuery(int* block, int* info, int* dim, double* time, std::int64_t* xIndex, std::int64_t* xdIndex,
                std::int64_t* scaleIndex, double* runReal, int* runInt, int* gxd, int* kxd, int* ierr) {
    KorvaneThreadData* d = data();
    krt::ModelInterfaceState& m = d->model;
    *ierr = 0;
    m.slots = krt::DsblockWorkSlots{};
    m.lengthDp = m.lengthIp = m.lengthLp = m.lengthF = m.lengthIuser = m.lengthStrpar = 0;
    m.lengthStates = 0;
    m.initializeDataReported = 0;
    int status = 0;
    dsuseOptionsInit(&status);

    char blockName[8];
    int nameError = 0;
    krt::dsblockNameOf_(block, blockName, &nameError, 8);
    if (nameError) {
        *ierr = 1;
        return;
    }

    int sig[8] = {0};
    double scratchX = 0.0, scratchXd = 0.0;
    int result = 0;
    int iopt = 1;
    info[0] = 0;
    krt::dsblockDescribe(block, &iopt, info, sig, dim, time, &scratchX, &scratchXd, &result);
    if (result != 0) {
        *ierr = 1;
        return;
    }
    const int instantiationType = info[0];

    for (int i = 0; i < 3; ++i) info[i] = 0;
    for (int i = 0; i < 8; ++i) sig[i] = 0;
    for (int i = 0; i < 20; ++i) dim[i] = 0;
    iopt = 2;
    krt::dsblockDescribe(block, &iopt, info, sig, dim, time, &scratchX, &scratchXd, &result);
    if (result != 0) {
        *ierr = 1;
        return;
    }

    // The rewrite below gives DIM(14..16) other meanings; an index-reduced
    // model's group counts NF1..NF5 are kept as the model returned them.
    for (int k = 0; k < 5; ++k) m.hdaeCounts[k] = dim[11 + k] > 0 ? dim[11 + k] : 0;
    dim[9] = 18;
    dim[10] = 0;
    dim[6] = 0;
    dim[7] = 0;
    const std::int64_t indicators = static_cast<std::int64_t>(dim[3]) * sig[3];
    dim[13] = dim[15];
    dim[14] = 0;
    dim[15] = 0;
    if (indicators > INT_MAX || indicators < INT_MIN) {
        errorf("Error in DSblock %.7s: the number of indicator elements DIM(4)*SIG(4) (= %lld)\nis too large.\n",
               blockName, static_cast<long long>(indicators));
        *ierr = 1;
        return;
    }
    dim[3] = static_cast<int>(indicators);

    {
        int v[3];
        if (info[0] < 0 || info[0] > 3) {
            v[0] = info[0];
            blockMessage(1001, blockName, v);
            *ierr = 1;
            return;
        }
        if (info[1] < 0 || info[1] > 1) {
            v[0] = info[1];
            blockMessage(1002, blockName, v);
            *ierr = 1;
            return;
        }
        if (info[2] < 0) {
            v[0] = info[2];
            blockMessage(1008, blockName, v);
            *ierr = 1;
            return;
        }
        for (int i = 0; i < 8; ++i) {
            if (sig[i] < 0) {
                v[0] = i + 1;
                v[1] = sig[i];
                blockMessage(1003, blockName, v);
                *ierr = 1;
                return;
            }
        }
        for (int i = 0; i < 20; ++i) {
            if (dim[i] < 0) {
                v[0] = i + 1;
                v[1] = dim[i];
                blockMessage(1004, blockName, v);
                *ierr = 1;
                return;
            }
        }
        if (info[0] == 2 && static_cast<std::int64_t>(dim[11]) + dim[12] != dim[0]) {
            v[0] = dim[0];
            v[1] = dim[11];
            v[2] = dim[12];
            blockMessage(1007, blockName, v);
            *ierr = 1;
            return;
        }
    }
    const bool dummyState = static_cast<std::int64_t>(dim[11]) + dim[12] == 0;
    if (dummyState && dim[0] == 0) {
        // The run-time's own state "_dummy" needs a place in the state vector.
        errorf("Error in DSblock %.7s: the model has no states of its own (DIM(12) + DIM(13) = 0),\n"
               "so the run-time declares the state \"_dummy\", but DIM(1) = 0 leaves no room\n"
               "for it. DIM(1) and SIG(1) must count this state.\n",
               blockName);
        *ierr = 1;
        return;
    }
    for (int i = 0; i < 20; ++i) m.dim[i] = dim[i];

    const int nx = dim[0];
    *xIndex = *xdIndex = *scaleIndex = 0;
    if (nx > 0) {
        std::int64_t indexes[3] = {0, 0, 0};
        int lengths[3] = {nx, nx, nx};
        int count = 3, kind = 3;
        krt::workStorageAlloc(indexes, lengths, &count, &kind, &status);
        if (status) {
            *ierr = status;
            return;
        }
        m.lengthStates = nx;
        if (d->model.control.stateCountKnown) d->model.control.stateCountKnown(nx);
        *xIndex = indexes[0];
        *xdIndex = indexes[1];
        *scaleIndex = indexes[2];
        d->work.states = indexes[0];
        d->work.derivatives = indexes[1];
        d->work.scales = indexes[2];
    }
    if (dim[8] > 0) {
        int length = dim[8], count = 1, kind = 3;
        krt::workStorageAlloc(&m.slots.f, &length, &count, &kind, &status);
        if (status) {
            m.slots.f = 0;
            *ierr = status;
            return;
        }
        m.lengthF = dim[8];
    }
    {
        int length = 18, count = 1, kind = 1;
        krt::workStorageAlloc(&m.slots.iuser, &length, &count, &kind, &status);
        if (status) {
            m.slots.iuser = 0;
            *ierr = status;
            return;
        }
        m.lengthIuser = 18;
        d->basic.basicI = krt::workInts(d, m.slots.iuser) + 4;
    }
    if (dim[13] > 0) {
        int length = dim[13], count = 1, kind = 3;
        krt::workStorageAlloc(&m.slots.strpar, &length, &count, &kind, &status);
        if (status) {
            m.slots.strpar = 0;
            *ierr = status;
            return;
        }
        m.lengthStrpar = dim[13];
        d->basic.stringParameters = krt::workDoubles(d, m.slots.strpar);
    }

    int parameterError = 0;
    dsuseParameterInit(blockName, block, &sig[5], &dim[5], &dim[13], &parameterError);
    if (parameterError || m.parameters.errorFlag) {
        *ierr = parameterError ? parameterError : 1;
        return;
    }
    {
        const int declarations[7] = {sig[0], sig[1], sig[2], sig[3], sig[4], sig[0], sig[6]};
        const int elements[7] = {dim[0], dim[1], dim[2], dim[3], dim[4], dim[0], sig[7]};
        int signalError = 0;
        dsuseSignalInit(declarations, elements, &signalError);
        if (signalError) {
            *ierr = 1;
            return;
        }
    }

    double* x = krt::workDoubles(d, *xIndex);
    double* xd = krt::workDoubles(d, *xdIndex);
    double* scale = krt::workDoubles(d, *scaleIndex);
    for (int i = 0; i < nx; ++i) {
        x[i] = 0.0;
        xd[i] = 0.0;
        scale[i] = 1.0;
    }
    *time = 0.0;

    if (dummyState) {
        blo3sx_("_dummy", "dummy", 6, 5);
        x[0] = 1.0;
        blo3sd_("_derdummy", "derdummy", 9, 8);
    }
    if (dim[3] > 0) {
        int ndim = 1;
        int dims[1] = {dim[3]};
        blo3tz_("Z", "Indicator signals", &ndim, dims, 1, 17);
    }

    iopt = 3;
    result = 0;
    // Without an F vector the model registers its basic records itself
    // (setBasicStruct) while it describes itself.
    d->basic.basicD = nullptr;
    krt::dsblockDescribe(block, &iopt, info, sig, dim, time, x ? x : &scratchX, xd ? xd : &scratchXd, &result);
    const int modelError = result;
    // The requests copy slices out of F by the sizes the model reports.
    const int* iuser = krt::workInts(d, m.slots.iuser);
    const std::int64_t used = static_cast<std::int64_t>(iuser[0]) + iuser[1] + iuser[2] + iuser[3];
    const bool sizesFit = iuser[0] >= 0 && iuser[1] >= 0 && iuser[2] >= 0 && iuser[3] >= 0 && iuser[0] <= dim[0] &&
                          iuser[1] <= dim[2] && iuser[2] <= dim[4] && iuser[3] <= dim[3];
    const bool fits = sizesFit && (dim[8] > 0 ? used + kBasicDoubleWords <= dim[8] : d->basic.basicD != nullptr);
    if (fits && dim[8] > 0) d->basic.basicD = krt::workDoubles(d, m.slots.f) + used;
    for (int i = 0; i < dim[12]; ++i) blo3sx_("", "", 0, 0);
    if (modelError != 0) {
        *ierr = 1;
        return;
    }
    if (!fits) {
        if (dim[8] > 0 || !sizesFit)
            errorf("Error in DSblock %.7s: the sizes reported with iopt=3 do not fit the description:\n"
                   "IUSER(1..4) = (%d, %d, %d, %d) must not exceed DIM(1), DIM(3), DIM(5), DIM(4)\n"
                   "(= %d, %d, %d, %d), and DIM(9) (= %d) must hold them and %d more words.\n",
                   blockName, iuser[0], iuser[1], iuser[2], iuser[3], dim[0], dim[2], dim[4], dim[3], dim[8],
                   kBasicDoubleWords);
        else
            errorf("Error in DSblock %.7s: DIM(9) = 0 (no double work array), but the model did not\n"
                   "register its basic records with setBasicStruct when called with iopt=3.\n",
                   blockName);
        *ierr = 1;
        return;
    }

    int checkError = 0;
    dsuseParameterCheck(&checkError);
    if (checkError == 0) dsuseSignalCheck(&checkError);
    if (checkError) {
        *ierr = 1;
        return;
    }

    dsuseDescriptionStore(blockName, instantiationType, info[0], info[1], info[2], sig, dim);
    dsuseGetRunOptions(runReal, runInt, gxd, kxd);

    if (dsuseNormaliseGrid(*time, runReal, runInt) != 0) {
        *ierr = 1;
        return;
    }

    if (registryInitialAlloc() != 0) {
        *ierr = 1;
        return;
    }
    iopt = 4;
    result = 0;
    krt::dsblockDescribe(block, &iopt, info, sig, dim, time, x ? x : &scratchX, xd ? xd : &scratchXd, &result);
    if (result != 0) {
        *ierr = 1;
        return;
    }
    if (nx > 0) registryStartDerivatives(xd);
    *ierr = 0;
}

int dsuseNormaliseGrid(double t0, double* runReal, int* runInt) {
    double& tEnd = runReal[0];
    double& dt = runReal[1];
    int& ncom = runInt[5];
    if (tEnd < t0) tEnd = t0;
    if (ncom <= 0) {
        if (dt > 0.0) {
            ncom = 0;
        } else {
            ncom = 100;
            dt = 0.0;
        }
    }
    if (ncom > 0 && dt <= 0.0) dt = 0.0;
    if (ncom > 0 && dt > 0.0 && tEnd > t0) {
        const double h = (tEnd - t0) / ncom;
        if (h <= dt) {
            dt = h;
        } else {
            const double intervals = std::round((tEnd - t0) / dt);
            if (!(intervals <= static_cast<double>(INT_MAX))) {
                errorf("The number of communication intervals (tEnd - T0)/DT\n"
                       "= (%g - %g)/%g is too large.\n",
                       tEnd, t0, dt);
                return 1;
            }
            ncom = static_cast<int>(intervals);
        }
    }
    return 0;
}

void dsuseOptionsInit(int* ierr) {
    krt::DsuseOptionStore& o = data()->model.options;
    static const double solverReals[5] = {0, 0, 0, 1e-10, 1e-4};
    static const int solverInts[4] = {2, 100, 20, 0};
    static const double runReals[8] = {0, 0, 0, 0, 0, 1e-4, 0, 0};
    static const int runInts[6] = {0, 0, 0, 3, 2, 0};
    std::memcpy(o.solverReals, solverReals, sizeof solverReals);
    std::memcpy(o.solverInts, solverInts, sizeof solverInts);
    std::memcpy(o.runReals, runReals, sizeof runReals);
    std::memcpy(o.runInts, runInts, sizeof runInts);
    o.gxd = o.kxd = 0;
    o.storeIncrement = 0.0;
    o.storeIncrementFlag = 0;
    fillBlanks(o.blockDescription, sizeof o.blockDescription);
    fillBlanks(o.blockVersion, sizeof o.blockVersion);
    fillBlanks(o.modelDescription, sizeof o.modelDescription);
    fillBlanks(o.modelVersion, sizeof o.modelVersion);
    fillBlanks(o.blockHelp, sizeof o.blockHelp);
    fillBlanks(o.modelHelp, sizeof o.modelHelp);
    fillBlanks(o.modelName, sizeof o.modelName);
    *ierr = 0;
}

void dsuseGetRunOptions(double* runReal, int* runInt, int* gxd, int* kxd) {
    const krt::DsuseOptionStore& o = data()->model.options;
    std::memcpy(runReal, o.runReals, sizeof o.runReals);
    std::memcpy(runInt, o.runInts, sizeof o.runInts);
    *gxd = o.gxd;
    *kxd = o.kxd;
}

void dsuseSetSolverOptions(const double* reals, const int* ints) {
    krt::DsuseOptionStore& o = data()->model.options;
    std::memcpy(o.solverReals, reals, sizeof o.solverReals);
    std::memcpy(o.solverInts, ints, sizeof o.solverInts);
}
}  // namespace krt

extern "C" {

void blosid_(int* type, double* value, int* ierr) {
    *ierr = 0;
    if (*type >= 1 && *type <= 5) {
        *value = data()->model.options.solverReals[*type - 1];
        return;
    }
    int kind = KRT_WARNING, number = 1034, ints[1] = {*type};
    double zero = 0.0;
    char blank[1] = {' '};
    krt::dserru_(&kind, &number, &zero, ints, blank, 1);
    *value = 0.0;
    *ierr = 1;
}

void blosii_(int* type, int* value, int* ierr) {
    *ierr = 0;
    if (*type >= 1 && *type <= 4) {
        *value = data()->model.options.solverInts[*type - 1];
        return;
    }
    int kind = KRT_WARNING, number = 1035, ints[1] = {*type};
    double zero = 0.0;
    char blank[1] = {' '};
    krt::dserru_(&kind, &number, &zero, ints, blank, 1);
    *value = 0;
    *ierr = 1;
}

void blosst_(double* value) {
    krt::DsuseOptionStore& o = data()->model.options;
    o.storeIncrement = *value;
    o.storeIncrementFlag = 1;
}

void blosit_(int* flag, double* value) {
    const krt::DsuseOptionStore& o = data()->model.options;
    *flag = o.storeIncrementFlag;
    *value = o.storeIncrement;
}
}  // extern "C"

namespace krt {

void dsuseDescriptionStore(const char* blockName, int instantiationType, int modelType, int stepEvents,
                           int analyticJacobian, const int* sig, const int* dim) {
    krt::DescriptionRecord& r = data()->model.description;
    std::memcpy(r.blockName, blockName, 8);
    r.instantiationType = instantiationType;
    r.modelType = modelType;
    r.stepEvents = stepEvents;
    r.analyticJacobian = analyticJacobian;
    std::memcpy(r.sig, sig, sizeof r.sig);
    std::memcpy(r.dim, dim, sizeof r.dim);
}

}  // namespace krt

namespace {

void printLine(const char* label, const char* value, std::size_t valueLength) {
    char line[400];
    krt::snprintfC(line, sizeof line, "%s%.*s\n", label, static_cast<int>(valueLength), value);
    aprint(KRT_INFO, line);
}

void printText(const char* label, const char* field, std::size_t size) {
    std::size_t n = size;
    while (n > 0 && field[n - 1] == ' ') --n;
    printLine(label, field, n);
}

void printNumber(const char* label, int value) {
    char line[80];
    krt::snprintfC(line, sizeof line, "   %-24s: %8d\n", label, value);
    aprint(KRT_INFO, line);
}

}  // namespace

namespace krt {

// The description is printed once; the signal and parameter tables of the
// registry arrangement are empty.
void dsblockPrintValues(int* status) {
    const KorvaneThreadData* d = data();
    const krt::DescriptionRecord& r = d->model.description;
    const krt::DsuseOptionStore& o = d->model.options;
    printLine("DSblock                    : ", r.blockName, 8);
    printText("   Description text        : ", o.blockDescription, sizeof o.blockDescription);
    printText("   Version                 : ", o.blockVersion, sizeof o.blockVersion);
    printText("   Help text               : ", o.blockHelp, sizeof o.blockHelp);
    const char* inst = r.instantiationType == 0 ? "Only one model of DSblock possible"
                                                : "Several models of DSblock can be present at the same time";
    printLine("   Instantiation type      : ", inst, std::strlen(inst));
    printText("Model                      : ", o.modelName, sizeof o.modelName);
    printText("   Description text        : ", o.modelDescription, sizeof o.modelDescription);
    printText("   Version                 : ", o.modelVersion, sizeof o.modelVersion);
    printText("   Help text               : ", o.modelHelp, sizeof o.modelHelp);
    const char* type = r.modelType == 0   ? "explicit Ordinary Differential Equation (ODE)"
                       : r.modelType == 1 ? "Differential Algebraic Equation (DAE)"
                       : r.modelType == 2 ? "Higher index Differential Algebraic Equation (HDAE)"
                                          : "? ? ? ? ?";
    printLine("   Model type              : ", type, std::strlen(type));
    printLine("   Step events             : ", r.stepEvents ? "yes" : "no", r.stepEvents ? 3 : 2);
    printLine("   Analytic Jacobian       : ", r.analyticJacobian ? "yes" : "no", r.analyticJacobian ? 3 : 2);
    aprint(KRT_INFO, "Number of signals\n");
    static const char* const sigLabels[6] = {"State/descriptor", "Input", "Output", "Indicator", "Auxiliary",
                                             "Parameter"};
    for (int i = 0; i < 6; ++i) printNumber(sigLabels[i], r.sig[i]);
    aprint(KRT_INFO, "Dimensions of vectors\n");
    static const char* const dimLabels[16] = {
        "State/descriptor   X    ", "Input              U    ", "Output             Y    ",
        "Indicator          Z    ", "Auxiliary          W    ", "Double  parameter  DP   ",
        "Integer parameter  IP   ", "Logical parameter  LP   ", "Double  work array DUSER",
        "Integer work array IUSER", "Logical work array LUSER", "HDAE right hand side F_1",
        "HDAE right hand side F_2", "HDAE right hand side F_3", "HDAE right hand side F_4",
        "HDAE right hand side F_5"};
    for (int i = 0; i < 16; ++i) printNumber(dimLabels[i], r.dim[i]);
    bool signals = false;
    for (int i = 0; i < 5; ++i) signals = signals || r.sig[i] > 0;
    if (signals) aprint(KRT_INFO, "Signal definitions:\n");
    if (r.sig[5] > 0) aprint(KRT_INFO, "Model parameters:\n");
    *status = 0;
}

}  // namespace krt
