#include "runtime/control/method_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/dae_methods.hpp"
#include "runtime/control/explicit_methods.hpp"
#include "runtime/control/fixed_step.hpp"
#include "runtime/control/nordsieck_methods.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/dae/mexx/mexx.hpp"

namespace krt {
namespace {

constexpr int sizeQ(int k) { return (k >= 1 && k <= 12) ? k + 4 : 16; }
constexpr int sizeP(int k) { return (k >= 1 && k <= 5) ? k : 5; }
constexpr int rootWork(const WorkSizeInput& in) { return in.nzMax < 1 ? 40 : 3 * in.nzMax + 50; }

WorkSizes deabmSizes(const WorkSizeInput& in) { return {50, 21 * in.n + 130}; }
WorkSizes lsode1Sizes(const WorkSizeInput& in) { return {20, in.n * sizeQ(in.ordmax) + 20}; }
WorkSizes lsode2Sizes(const WorkSizeInput& in) {
    return {in.n + 20, in.n * (in.n + sizeP(in.ordmax) + 4) + 22};
}
// Sized with the declared number of crossing functions: a model may raise
// the current number at an event.
WorkSizes lsodarSizes(const WorkSizeInput& in) {
    const int n = in.n;
    return {n + 20, std::max(3 * in.nzMax + n * sizeQ(in.ordmax) + 20,
                             3 * in.nzMax + n * (sizeP(in.ordmax) + 2 * n + 4) + 22)};
}
WorkSizes dopriSizes(const WorkSizeInput& in) { return {6, 12 * in.n + 3}; }
WorkSizes grk4tSizes(const WorkSizeInput& in) { return {in.n + 13, 2 * in.n * (in.n + 3) + 3}; }
WorkSizes dasslSizes(const WorkSizeInput& in) {
    return {in.n + 20, in.n * (in.n + sizeP(in.ordmax) + 4) + rootWork(in)};
}
WorkSizes odasslSizes(const WorkSizeInput& in) {
    const int k = in.ordmax;
    const int r = (k >= 1 && k <= 5) ? k + 3 : 8;
    return {in.neqtot + 22, in.n * r + in.neqtot * (in.neqtot + 3) + rootWork(in)};
}
// At least what MEXX needs for its tableau: with a small ordmax the table's
// formula alone falls short of it.
WorkSizes mexxSizes(const WorkSizeInput& in) {
    const int k = in.ordmax;
    const int b = in.nf1e + in.nf4e + in.nf5e;
    const int s = k == 0 ? 24 : std::max(2, std::min(k, 24));
    const int table = in.nf4e * in.nf4e + (in.nf4e + in.nf5e) * in.nf1e + b * (b + s + 5) + 1;
    const int kmax = mexx::columns(k > 0, std::max(k, 2));
    const long long needed = mexx::realWorkLength(in.nf1e, in.nf4e, in.nf5e, kmax);
    return {b, static_cast<int>(std::max<long long>(table, needed))};
}
// A fixed-step method of order p keeps 2p - 1 stage vectors.
template <int Order>
WorkSizes fixedStepSizes(const WorkSizeInput& in) {
    return {0, (2 * Order - 1) * in.n};
}
WorkSizes idasslSizes(const WorkSizeInput& in) {
    return {in.n + 20, in.n * (in.n + sizeP(in.ordmax) + 10) + 41};
}

using F = MethodFamily;

//  properties: daeForm stateEvents stepOptions hmin analyticJac consistent order fixed
constexpr MethodRow kRows[kMethodCount] = {
    {kMethodDeabm, "DEABM   ", "Multi-step solver for non-stiff ODE's (deabm of Tarrish/Ulbeck/Vinter)",
     {0, 0, 0, 0, 0, 0, -1, 0}, F::Ode, false, deabmMethod, deabmSizes},
    {kMethodLsode1, "LSODE1  ", "Multi-step solver for non-stiff ODE's (lsode of ODEPACK)",
     {0, 0, 1, 1, 0, 0, -1, 0}, F::OdeJacobian, false, lsodeMethod, lsode1Sizes},
    {kMethodLsode2, "LSODE2  ", "Multi-step solver for stiff ODE's (lsode of ODEPACK)",
     {0, 0, 1, 1, 1, 0, -1, 0}, F::OdeJacobian, false, lsodeMethod, lsode2Sizes},
    {kMethodLsodar, "LSODAR  ",
     "Multi-step solver for stiff and non-stiff ODE's with root finder (lsodar of ODEPACK)",
     {0, 1, 1, 1, 1, 0, -1, 0}, F::OdeRoot, false, lsodarMethod, lsodarSizes},
    {kMethodDopri5, "DOPRI5  ", "One-step solver. Runge-Kutta method with 4/5 order formulae of Prince-Dormand.",
     {0, 0, 0, 0, 0, 0, 5, 0}, F::Ode, true, dopri5Method, dopriSizes},
    {kMethodDopri8, "DOPRI8  ", "One-step solver. Runge-Kutta method with 7/8 order formulae of Prince-Dormand.",
     {0, 0, 0, 0, 0, 0, 8, 0}, F::Ode, true, dopri8Method, dopriSizes},
    {kMethodGrk4t, "GRK4T   ",
     "One-step solver for stiff and oscillating ODEs. Generalized Runge-Kutta of order 3/4 (grk4t of "
     "Wessing/Yardell)",
     {0, 0, 1, 0, 1, 0, 4, 0}, F::OdeJacobian, true, grk4tMethod, grk4tSizes},
    {kMethodDassl, "DASSL   ", "DAE multi-step solver (dassl/dasslrt of Quenby modified by Brannoc)",
     {1, 1, 1, 0, 1, 1, -1, 0}, F::Dae, false, dasslMethod, dasslSizes},
    {kMethodOdassl, "ODASSL  ", "HDAE multi-step solver (odassl of Ravold based on dassl of Quenby)",
     {2, 1, 1, 0, 1, 1, -1, 0}, F::Hdae, false, odasslMethod, odasslSizes},
    {kMethodMexx, "MEXX    ", "HDAE extrapolation solver (mexx-variant of Senlow)",
     {2, 0, 1, 0, 0, 0, -1, 0}, F::Extrapolation, true, mexxMethod, mexxSizes},
    {kMethodEuler, "EULER   ", "One-step solver with fixed stepsize and order 1",
     {0, 1, 0, 0, 0, 0, 1, 1}, F::FixedStep, true, fixedStepMethod, fixedStepSizes<1>},
    {kMethodRkfix2, "RKFIX2  ", "One-step solver with fixed stepsize and order 2",
     {0, 1, 0, 0, 0, 0, 2, 1}, F::FixedStep, true, fixedStepMethod, fixedStepSizes<2>},
    {kMethodRkfix3, "RKFIX3  ", "One-step solver with fixed stepsize and order 3",
     {0, 1, 0, 0, 0, 0, 3, 1}, F::FixedStep, true, fixedStepMethod, fixedStepSizes<3>},
    {kMethodRkfix4, "RKFIX4  ", "One-step solver with fixed stepsize and order 4",
     {0, 1, 0, 0, 0, 0, 4, 1}, F::FixedStep, true, fixedStepMethod, fixedStepSizes<4>},
    {kMethodIdassl, "IDASSL  ", "DAE multi-step solver with inline integration (inline dassl)",
     {3, 0, 1, 0, 1, 1, -1, 0}, F::InlineDae, false, idasslMethod, idasslSizes},
};

constexpr bool rowsInOrder() {
    for (int i = 0; i < kMethodCount; ++i)
        if (kRows[i].id != i + 1) return false;
    return true;
}
static_assert(rowsInOrder(), "the rows stand in method-number order");

// All fifteen names, 8 characters each, in method-number order, as the
// keyword search reads them.
struct NameList {
    char text[kMethodCount * kMethodNameLength + 1];
};
constexpr NameList makeNameList() {
    NameList list{};
    for (int i = 0; i < kMethodCount; ++i)
        for (int j = 0; j < kMethodNameLength; ++j) list.text[i * kMethodNameLength + j] = kRows[i].name[j];
    list.text[kMethodCount * kMethodNameLength] = '\0';
    return list;
}
constexpr NameList kMethodNames = makeNameList();

ControlState* current() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? &d->simControl : nullptr;
}

void setErr(int* err, int value) {
    if (err) *err = value;
}

void copyName(ControlState& c, int method) {
    std::memcpy(c.methodName, kMethodNames.text + (method - 1) * kMethodNameLength, kMethodNameLength);
}

void clearStatistics(ControlState& c) {
    c.stepStatistics[1] = 0.0;
    c.iargs.NQU = 0;
    c.iargs.NFE = 0;
    c.iargs.NGE = 0;
    c.rargs.HU = 0.0;
    c.rargs.TN = c.options.StartTime;
    c.rargs.HMINUSED = 0.0;
    c.rargs.HMAXUSED = 0.0;
}

void freeWork(ControlState& c) {
    std::free(c.IWORK);
    std::free(c.RWORK);
    c.IWORK = nullptr;
    c.RWORK = nullptr;
    c.LIW = 0;
    c.LRW = 0;
}

// The method number is refused unless it lies in 1..15.
bool checkedMethod(const ControlState& c, int* err) {
    if (validMethod(c.method)) return true;
    reportUnknownMethod(c.method);
    setErr(err, 2);
    return false;
}

void opDefault(ControlState& c, int stiffPreferred, int* err) {
    const std::int32_t* basicI = static_cast<const std::int32_t*>(getBasicIKorvaneStruct());
    const double* basicD = static_cast<const double*>(getBasicDKorvaneStruct());
    int method;
    if (basicI && basicI[5] != 0) {
        method = kMethodEuler;
        if (basicD && basicD[0] > 0.0) c.options.MaxFixedStep = basicD[0];
    } else if (c.modelKind == kModelDae) {
        method = kMethodDassl;
    } else if (c.modelKind == kModelHdae) {
        method = kMethodOdassl;
    } else if (c.modelKind == kModelInlineDae) {
        method = kMethodIdassl;
    } else if (c.modelKind != kModelOde) {
        method = kMethodDeabm;
    } else if (c.nz > 0) {
        method = kMethodLsodar;
    } else {
        method = stiffPreferred ? kMethodLsode2 : kMethodDeabm;
    }
    c.method = method;
    c.options.Algorithm = method;
    copyName(c, method);
    c.props = kRows[method - 1].props;
    setErr(err, 0);
}

void opDescription(ControlState& c, int* err) {
    if (!checkedMethod(c, err)) return;
    const char* text = kRows[c.method - 1].description;
    const size_t n = std::min(std::strlen(text), size_t(kMethodDescriptionLength));
    std::memset(c.methodDescription, ' ', kMethodDescriptionLength);
    std::memcpy(c.methodDescription, text, n);
    setErr(err, 0);
}

void opAllocWork(ControlState& c, int* err) {
    if (!checkedMethod(c, err)) return;
    refreshEffectiveCounts(c, c.nxMax);
    const WorkSizes sizes = methodWorkSizes(
        c.method, {c.nxMax, c.options.ordmax, c.nz, c.nzMax, c.neqtot, c.nfEff[0], c.nfEff[3], c.nfEff[4]});
    freeWork(c);
    if (sizes.liw >= 1) {
        c.IWORK = static_cast<std::int32_t*>(std::calloc(size_t(sizes.liw), sizeof(std::int32_t)));
        if (!c.IWORK) {
            setErr(err, 3);
            return;
        }
        c.LIW = sizes.liw;
    }
    // A method without states still gets a valid (one-element) real array.
    c.RWORK = static_cast<double*>(std::calloc(size_t(std::max(sizes.lrw, 1)), sizeof(double)));
    if (!c.RWORK) {
        freeWork(c);
        setErr(err, 3);
        return;
    }
    c.LRW = sizes.lrw;
    setErr(err, 0);
}

void opSetOptions(ControlState& c, int eventOutputFlag, int* err) {
    if (!checkedMethod(c, err)) return;
    RunOptions& o = c.options;
    const bool fixed = kRows[c.method - 1].props.fixedStep != 0;
    std::memset(c.INFO, 0, sizeof c.INFO);
    auto info = [&c](int word) -> std::int32_t& { return c.INFO[word - 1]; };
    if (fixed && o.grid == 3) o.grid = 1;
    info(kInfoStart) = 0;
    info(kInfoVectorTol) = 1;
    info(kInfoIntermediate) = (o.grid == 3 && eventOutputFlag == 0) ? 1 : 0;
    info(kInfoTstop) = (o.grid < 5 || o.dense == 1 || o.dense == 2) ? 1 : 0;
    info(kInfoJacobian) = o.jac != 0 ? 1 : 0;
    info(kInfoHmax) = (o.hmax > 0.0 || fixed) ? 1 : 0;
    info(kInfoH0) = o.h0 > 0.0 ? 1 : 0;
    info(kInfoMaxOrd) = (o.ordmax > 0 || fixed) ? 1 : 0;
    info(kInfoStiff) = c.method == kMethodLsode2 ? 1 : 0;
    info(kInfoStepEvent) = c.stepEventQuery != 0 ? 1 : 0;
    info(kInfoHmin) = o.hmin > 0.0 ? 1 : 0;
    info(kInfoInline) = c.modelKind == kModelInlineDae ? 1 : 0;

    if (o.hmax > 0.0) c.rargs.HMAX = o.hmax;
    if (o.hmin > 0.0) c.rargs.HMIN = o.hmin;
    if (o.h0 > 0.0) c.rargs.H0 = o.h0;
    if (o.ordmax > 0) {
        c.iargs.MAXORD = c.method == kMethodMexx ? std::max(o.ordmax, 2) : o.ordmax;
        if (c.method == kMethodLsodar) c.iargs.MAXORDS = o.ordmax;
    }
    if (fixed) {
        c.rargs.HMAX = o.MaxFixedStep > 0.0 ? o.MaxFixedStep : c.outputInterval;
        c.iargs.MAXORD = kRows[c.method - 1].props.order;
    }
    clearStatistics(c);

    if (c.modelKind == kModelHdae) {
        c.hdaeSelector = 1;
        c.hdaeSelection[0] = 1;
        c.hdaeSelection[1] = c.nf[1] > 0 ? 1 : 0;
        c.hdaeSelection[2] = o.f3;
        c.hdaeSelection[3] = o.f4;
        c.hdaeSelection[4] = o.f5;
    } else {
        c.hdaeSelector = 0;
        std::memset(c.hdaeSelection, 0, sizeof c.hdaeSelection);
    }
    refreshEffectiveCounts(c, c.neq);

    if (c.method == kMethodMexx) {
        c.daeDims.n[0] = c.nfEff[0];
        c.daeDims.n[1] = c.nfEff[3];
        c.daeDims.n[2] = c.nfEff[4];
    } else if (c.method == kMethodIdassl) {
        c.daeDims.n[0] = c.neq;
        c.daeDims.n[1] = c.modelKind != kModelOde ? c.neq - c.nf[0] : c.neq;
    }
    setErr(err, 0);
}

void opRestart(ControlState& c) {
    c.INFO[kInfoStart - 1] = 0;
    clearStatistics(c);
}

void opInitialDerivatives(ControlState& c, double** derivatives, int* err) {
    setErr(err, 0);
    if (derivatives) *derivatives = c.YPRIME;
    if (c.nxMax <= 0 || !c.YPRIME) return;
    int status = 0;
    scaledDerivativesAtCurrentPoint(c, c.YPRIME, &status);
    setErr(err, status);
}

void opStepStatistics(ControlState& c) {
    if (!validMethod(c.method)) {
        reportUnknownMethod(c.method);
        return;
    }
    const MethodRow& row = kRows[c.method - 1];
    const MethodProperties& p = row.props;
    const bool fixedOrder = p.order > 0;
    c.stepStatistics[0] = row.reportsOwnTime ? c.T : c.rargs.TN;
    c.stepStatistics[1] = double(c.rhsEvaluations - c.lastStatisticsCount);
    c.stepStatistics[2] = c.rargs.HU;
    c.stepStatistics[3] = fixedOrder ? p.order : c.iargs.NQU;
    c.lastStatisticsCount = c.rhsEvaluations;
}

void opSelect(ControlState& c, int* number, char* name, int* byName, int* err, ftnlen nameLength) {
    setErr(err, 0);
    const int requested = number ? *number : 0;
    if (requested != 0) {
        if (!validMethod(requested)) {
            reportUnknownMethod(requested);
            setErr(err, 2);
            return;
        }
        c.method = requested;
        c.options.Algorithm = requested;
        if (name && nameLength > 0) {
            std::memset(name, ' ', size_t(nameLength));
            std::memcpy(name, kMethodNames.text + (requested - 1) * kMethodNameLength,
                        size_t(std::min(nameLength, kMethodNameLength)));
        }
    } else if (byName && *byName && name) {
        int direction = 1;  // put the full name into the caller's buffer
        int count = kMethodCount;
        int index = 0;
        int status = 0;
        krt::selectKeyword_(name, &direction, kMethodNames.text, &count, &index, &status, nameLength,
                       kMethodNameLength);
        if (status != 0 || !validMethod(index)) {
            setErr(err, status != 0 ? status : 2);
            return;
        }
        c.method = index;
        c.options.Algorithm = index;
    }
    if (!checkedMethod(c, err)) return;
    copyName(c, c.method);
    c.props = kRows[c.method - 1].props;
}

}  // namespace

const MethodRow& methodRow(int method) { return kRows[method - 1]; }

const MethodProperties& methodProperties(int method) { return kRows[method - 1].props; }

const char* methodDescriptionText(int method) { return kRows[method - 1].description; }

WorkSizes methodWorkSizes(int method, const WorkSizeInput& in) {
    return validMethod(method) ? kRows[method - 1].workSizes(in) : deabmSizes(in);
}

void refreshEffectiveCounts(ControlState& c, int n) {
    if (c.modelKind == kModelHdae) {
        c.nfEff[0] = c.nf[0];
        c.nfEff[1] = c.nf[1];
        c.nfEff[2] = c.options.f3 == 1 ? c.nf[2] : 0;
        c.nfEff[3] = c.options.f4 == 1 ? c.nf[3] : 0;
        c.nfEff[4] = c.options.f5 == 1 ? c.nf[4] : 0;
    } else {
        c.nfEff[0] = n;
        c.nfEff[1] = c.nfEff[2] = c.nfEff[3] = c.nfEff[4] = 0;
    }
    c.neqtot = c.nfEff[0] + c.nfEff[1] + c.nfEff[2] + c.nfEff[3] + c.nfEff[4];
}

int methodUnavailable(ControlState& c, IntegrationContext& /*ctx*/, int* /*idid*/) {
    char name[kMethodNameLength + 1] = "?";
    if (validMethod(c.method)) {
        std::memcpy(name, kRows[c.method - 1].name, kMethodNameLength);
        name[kMethodNameLength] = '\0';
    }
    krt::dserrPrint(2, "aadsbs", "Integration method %s: method not available in this build.\n", nullptr, nullptr,
               name, kMethodNameLength);
    static const char tag[] = "aadsbs";
    krt::errorRoutineName_(tag, 6);
    c.INFO[kInfoStart - 1] = -1;
    return 1;
}

void reportUnknownMethod(int method) {
    int kind = 2;
    int number = 10;
    int ints[1] = {method};
    double reals[1] = {0.0};
    krt::dserrs_(&kind, &number, reals, ints, " ", 1);
}

}  // namespace krt

namespace krt {

void integratorMethodOp(int op, int* stiffPreferred, double** derivatives, int* number, char* name,
                        int* byName, int* err, ftnlen nameLength) {
    krt::ControlState* c = krt::current();
    if (!c) {
        krt::setErr(err, 1);
        return;
    }
    if (derivatives) *derivatives = nullptr;
    switch (op) {
        case kMethodDefault: krt::opDefault(*c, stiffPreferred ? *stiffPreferred : 0, err); break;
        case kMethodDescription: krt::opDescription(*c, err); break;
        case kMethodAllocWork: krt::opAllocWork(*c, err); break;
        case kMethodSetOptions: krt::opSetOptions(*c, korvaneGetThreadData()->model.eventOutputFlag, err); break;
        case kMethodRestart: krt::opRestart(*c); break;
        case kMethodInitialDerivatives: krt::opInitialDerivatives(*c, derivatives, err); break;
        case kMethodStepStatistics: krt::opStepStatistics(*c); break;
        case kMethodSelect: krt::opSelect(*c, number, name, byName, err, nameLength); break;
        case kMethodFreeWork: krt::freeWork(*c); break;
        default: krt::setErr(err, 1); break;
    }
}

void methodDefault(int* stiffPreferred, int* err) {
    integratorMethodOp(kMethodDefault, stiffPreferred, nullptr, nullptr, nullptr, nullptr, err, 0);
}
void methodDescription(int* err) {
    integratorMethodOp(kMethodDescription, nullptr, nullptr, nullptr, nullptr, nullptr, err, 0);
}
void methodAllocWork(int* err) {
    integratorMethodOp(kMethodAllocWork, nullptr, nullptr, nullptr, nullptr, nullptr, err, 0);
}
void methodSetOptions(int* err) {
    integratorMethodOp(kMethodSetOptions, nullptr, nullptr, nullptr, nullptr, nullptr, err, 0);
}
void methodRestart(void) {
    integratorMethodOp(kMethodRestart, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}
void methodInitialDerivatives(double** derivatives, int* err) {
    integratorMethodOp(kMethodInitialDerivatives, nullptr, derivatives, nullptr, nullptr, nullptr, err, 0);
}
void methodStepStatistics(void) {
    integratorMethodOp(kMethodStepStatistics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}
void methodSelect(int* number, char* name, int* byName, int* err, ftnlen nameLength) {
    integratorMethodOp(kMethodSelect, nullptr, nullptr, number, name, byName, err, nameLength);
}
void methodFreeWork(void) {
    integratorMethodOp(kMethodFreeWork, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace krt
