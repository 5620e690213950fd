#include "runtime/control/method_context.hpp"

#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_table.hpp"

namespace krt {
namespace {

constexpr int kMinGroupedVersion = 5;  // interface blocks that carry column groups

void* ownRecord(MethodStates& m, int method) {
    switch (method) {
        case kMethodLsode1:
        case kMethodLsode2: return &m.nordsieck.nordsieck;
        case kMethodLsodar: return &m.nordsieck;
        case kMethodDassl:
        case kMethodIdassl: return &m.dassl;
        case kMethodOdassl: return &m.odassl;
        case kMethodMexx: return &m.mexx;
        default: return nullptr;
    }
}

ColumnGroups columnGroups(const InterfaceBlock& b) {
    if (b.version < kMinGroupedVersion || !b.jacobianGroups || !b.jacobianRowMaps || !b.jacobianBase) return {};
    return {b.jacobianGroups, b.jacobianRowMaps, b.jacobianBase};
}

}  // namespace

StepPointSink stepPointSink(KorvaneThreadData& d) {
    DriverRunState& r = d.driverRun;
    StepPointSink sink{nullptr, nullptr, r.savedOutputs, r.savedOutputCount, &r.savedOutputTime};
    const ModelInterfaceState& m = d.model;
    if (d.noLog && m.lengthF > 0 && m.lengthIuser > 0) {
        sink.modelInts = workInts(&d, m.slots.iuser);
        sink.modelReals = workDoubles(&d, m.slots.f);
    }
    return sink;
}

IntegrationContext methodContext(KorvaneThreadData& d, int method) {
    ControlState& c = d.simControl;
    IntegrationContext ctx{};
    ctx.method = method;
    ctx.modelKind = c.modelKind;
    ctx.nextStopKind = c.nextStopKind;
    ctx.nextTimeEvent = d.driverRun.nextTimeEvent;
    ctx.timeEventBound = d.driverRun.timeEventBound;
    ctx.state = ownRecord(c.methods, method);
    ctx.words = &c.methods.words;
    ctx.inlineCorrector = &d.inlineCorrector;
    ctx.columnGroups = columnGroups(d.interface);
    ctx.modelWords = d.basic.basicI;
    ctx.diagnostics = d.stepDiagnostics;
    ctx.stepPoint = stepPointSink(d);
    return ctx;
}

}  // namespace krt
