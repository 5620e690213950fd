// Instance life: instantiate, free, set-up, reset and the small bodies.
#include <cmath>
#include <cstring>

#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/fmu_results.hpp"
#include "fmu/fmi/solver_calls.hpp"
#include "fmu/model/structure/model_queries.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/string_variables.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "fmu/support/tpl_image.hpp"
#include "runtime/model/event_log.hpp"
#include "runtime/model/external_libraries.hpp"

namespace {

// Copies each declared start string into its 501-byte buffer.
void copyStartStrings(FmuInstance* instance, char** starts) {
    // Each string runs over nString slots. A null starts array, or a null entry in it, gives an
    // empty string. A slot with no buffer is skipped. strncpy writes no NUL when the start fills
    // the limit, so the explicit NUL in the last byte ends a start that was cut off.
    for (std::int64_t i = 0; i < instance->nString; ++i) {
        char* buffer = instance->stringParameters[i];
        const char* start = starts && starts[i] ? starts[i] : "";
        if (!buffer) continue;
        std::strncpy(buffer, start, altivex::kStringParameterSize - 1);
        buffer[altivex::kStringParameterSize - 1] = '\0';
    }
}

// The model's external libraries; a "./" name lies next to this library.
void loadExternalLibraries(FmuInstance* instance) {
    const char* const* names = modelExternalLibraries();
    instance->externalLibraryHandles = nullptr;
    // An absent list, or one whose first name is null, loads nothing, and the handles stay null.
    // The handles are reset first, so a failed load never leaves an old value behind.
    if (!names || !names[0]) return;
    // The flag 1 loads the libraries and records their handles. fmiFreeInstance calls the same
    // function with 0 and the same handles to unload them.
    krt::extLibLoadAll(names, &instance->externalLibraryHandles, 1, getModelDllPath());
}

// This is the shared failure path. It logs Fatal under the given name, or under an empty name when
// that is null, then frees what was built so far and returns null to the host. It depends on the
// zero fill in instantiateModel, so members not yet allocated are still null when fmiFreeInstance
// runs.
FmuInstance* instantiationFailed(FmuInstance* instance, const char* instanceName) {
    fmiLog(instance, instanceName ? instanceName : "", fmi2Fatal, "", "Instantiation failed");
    fmiFreeInstance(instance);
    return nullptr;
}

// The order of the steps matters. Callbacks come before any fmiAllocate or fmiLog, modelData comes
// before the resources path, and the GUID check comes before any library is loaded. The sizes are
// read before the value arrays are allocated.
FmuInstance* instantiateModel(fmi2String instanceName, fmi2String guid, fmi2String resourceLocation,
                              const fmi2CallbackFunctions* callbacks, int loggingOn) {
    auto* instance = static_cast<FmuInstance*>(callbacks->allocateMemory(1, sizeof(FmuInstance)));
    if (!instance) return nullptr;
    std::memset(static_cast<void*>(instance), 0, sizeof *instance);  // hosts need not zero-fill
    instance->callbacks = callbacks;
    // prefixEnd equal to messagePrefix means the prefix is empty. fmiLog copies prefixEnd minus
    // messagePrefix bytes, so this must be set before the first log.
    instance->prefixEnd = instance->messagePrefix;

    instance->modelData = static_cast<ModelInstanceData*>(fmiAllocate(instance, 1, sizeof(ModelInstanceData)));
    if (!instance->modelData) return instantiationFailed(instance, instanceName);
    initModelData(instance->modelData);

    // A resource location that cannot be turned into a folder ends instantiation before the
    // instance name is copied.
    if (!fileUriToFolder(resourceLocation, callbacks, &instance->resourcesLocation))
        return instantiationFailed(instance, instanceName);
    setResourcesPath(instance->modelData, instance->resourcesLocation);

    // fmiStrDup turns a null name into "<NULL>" and keeps at most 1024 characters, so only a
    // failed allocation returns null here.
    instance->instanceName = fmiStrDup(callbacks, instanceName);
    if (!instance->instanceName) return instantiationFailed(instance, instanceName);
    instance->loggingOn = loggingOn;

    // fmiInstantiate has already refused a null guid. A mismatch logs both GUIDs and then fails.
    if (std::strcmp(guid, modelGuid()) != 0) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "Invalid GUID: %s, expected %s", guid,
               modelGuid());
        return instantiationFailed(instance, instanceName);
    }
    loadExternalLibraries(instance);

    instance->timeEvents = static_cast<TimeEventRecord*>(fmiAllocate(instance, 1, sizeof(TimeEventRecord)));
    instance->flags = static_cast<ModelFlagRecord*>(fmiAllocate(instance, 1, sizeof(ModelFlagRecord)));
    if (!instance->timeEvents || !instance->flags) return instantiationFailed(instance, instanceName);
    std::memset(instance->timeEvents, 0, sizeof *instance->timeEvents);
    std::memset(instance->flags, 0, sizeof *instance->flags);
    // The instance, its model-side aliases and modelData all share the same two records.
    // fmiFreeInstance clears the aliases when it frees them.
    instance->modelTimeEvents = instance->timeEvents;
    instance->modelFlags = instance->flags;
    instance->modelData->timeEvents = instance->timeEvents;
    instance->modelData->flags = instance->flags;
    setInstanceRecords(instance->timeEvents, instance->flags);

    int nx, nonlinearHookSize, nu, ny, nw, np, nString, nRel, nRel2, reserved1, reserved2, extra1, extra2;
    getModelSizesFull(&nx, &nonlinearHookSize, &nu, &ny, &nw, &np, &nString, &nRel, &nRel2, &reserved1, &reserved2,
                      &extra1, &extra2);
    instance->nx = nx;
    instance->nu = nu;
    instance->ny = ny;
    instance->nw = nw;
    instance->np = np;
    instance->nString = nString;
    // nz is twice nRel2. For example, nRel2 = 3 gives six entries in z.
    instance->nz = 2 * static_cast<std::int64_t>(nRel2);
    instance->nSpare1 = extra1;
    instance->nSpare2 = extra2;

    // Each value array gets count + 1 doubles, so a model with no states (nx = 0) still gets a
    // one-element, non-null array. A null check below can then only mean that allocation failed.
    auto reals = [&](std::int64_t count) { return static_cast<double*>(fmiAllocate(instance, count + 1, 8)); };
    instance->x = reals(instance->nx);
    instance->xd = reals(instance->nx);
    instance->p = reals(instance->np);
    instance->u = reals(instance->nu);
    instance->y = reals(instance->ny);
    instance->w = reals(instance->nw);
    instance->z = reals(instance->nz);
    instance->nominals = reals(instance->nx);
    // This holds nString + 1 pointers. It is zeroed after the checks so that declare_ and the
    // release loops find null wherever no pointer has been stored.
    instance->stringParameters = static_cast<char**>(fmiAllocate(instance, instance->nString + 1, 8));
    instance->previousStates = reals(instance->nx);
    instance->spare1 = reals(instance->nSpare1);
    instance->spare2 = reals(instance->nSpare2);
    instance->eventResetValues = static_cast<int*>(fmiAllocate(instance, 1, 4));  // no event-reset booleans
    if (!instance->x || !instance->xd || !instance->p || !instance->u || !instance->y || !instance->w ||
        !instance->z || !instance->nominals || !instance->stringParameters || !instance->previousStates ||
        !instance->spare1 || !instance->spare2 || !instance->eventResetValues)
        return instantiationFailed(instance, instanceName);
    std::memset(instance->stringParameters, 0, static_cast<std::size_t>(instance->nString + 1) * sizeof(char*));

    // Each state's nominal starts at 1.0.
    for (std::int64_t i = 0; i < instance->nx; ++i) instance->nominals[i] = 1.0;
    instance->fmiState = kFmiInstantiated;
    // Set to 1 here, as fmiResetModelInstance also does when it returns the instance to the
    // instantiated state.
    instance->linearisationStale = 1;

    int QiErr = 0;
    // declare_ writes the start values into x, p and u, and writes start-string pointers into
    // stringParameters. The loop then gives each slot its own kStringParameterSize buffer and
    // copies the start into it, with a null start becoming "". The pointer from declare_ is only
    // replaced here, not released.
    declare_(instance->x, instance->p, instance->u, instance->stringParameters, &QiErr);
    for (std::int64_t i = 0; i < instance->nString; ++i) {
        char* start = instance->stringParameters[i];
        instance->stringParameters[i] =
            static_cast<char*>(fmiAllocate(instance, altivex::kStringParameterSize, 1));
        if (!instance->stringParameters[i]) return instantiationFailed(instance, instanceName);
        std::strncpy(instance->stringParameters[i], start ? start : "", altivex::kStringParameterSize - 1);
        instance->stringParameters[i][altivex::kStringParameterSize - 1] = '\0';
    }
    // The QiErr from declare_ is checked only after every string slot has its own buffer.
    if (QiErr != 0) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: declare_ failed, QiErr = %d",
               fmiFunctionNames[kNameInstantiate], QiErr);
        return instantiationFailed(instance, instanceName);
    }

    instance->nextResultTime = 1e100;
    // The view records modelData's address and its size in bytes as a 32-bit length.
    // fmiFreeInstance releases it.
    auto* view = static_cast<altivex::TplBinaryItem*>(fmiAllocate(instance, 1, sizeof(altivex::TplBinaryItem)));
    if (!view) return instantiationFailed(instance, instanceName);
    view->address = instance->modelData;
    view->length = static_cast<std::uint32_t>(sizeof(ModelInstanceData));
    instance->modelDataView = view;

    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", fmiFunctionNames[kNameInstantiate]);
    return instance;
}

// Used only for co-simulation. du and u0 hold nu + 1 doubles and previousOutputs holds ny + 1. The
// record is zeroed and attached to the instance before its arrays are allocated, so after a
// partial failure its missing members are null when releaseIoDerivatives walks them.
bool allocateIoDerivatives(FmuInstance* instance) {
    auto* io = static_cast<CosimIoDerivatives*>(fmiAllocate(instance, 1, sizeof(CosimIoDerivatives)));
    if (!io) return false;
    std::memset(io, 0, sizeof *io);
    instance->ioDerivatives = io;
    io->du = static_cast<double*>(fmiAllocate(instance, instance->nu + 1, 8));
    io->u0 = static_cast<double*>(fmiAllocate(instance, instance->nu + 1, 8));
    io->previousOutputs = static_cast<double*>(fmiAllocate(instance, instance->ny + 1, 8));
    return io->du && io->u0 && io->previousOutputs;
}

// The three arrays are released before the record that points to them. An instance that never had
// the record, such as one for model exchange, returns at once.
void releaseIoDerivatives(FmuInstance* instance) {
    CosimIoDerivatives* io = instance->ioDerivatives;
    if (!io) return;
    fmiRelease(instance, io->du);
    fmiRelease(instance, io->u0);
    fmiRelease(instance, io->previousOutputs);
    fmiRelease(instance, instance->ioDerivatives);
}

}  // namespace

// Memory held by record is freed with owner's callbacks. The string buffers go in reverse index
// order before the pointer array that holds them. The null test covers an instance whose pointer
// array was never allocated.
void fmiReleaseValueArrays(const FmuInstance* owner, FmuInstance* record) {
    fmiRelease(owner, record->x);
    fmiRelease(owner, record->previousStates);
    fmiRelease(owner, record->xd);
    fmiRelease(owner, record->p);
    fmiRelease(owner, record->u);
    fmiRelease(owner, record->y);
    fmiRelease(owner, record->w);
    fmiRelease(owner, record->z);
    fmiRelease(owner, record->nominals);
    fmiRelease(owner, record->spare1);
    fmiRelease(owner, record->spare2);
    if (record->stringParameters)
        for (std::int64_t i = record->nString - 1; i >= 0; --i) fmiRelease(owner, record->stringParameters[i]);
    fmiRelease(owner, record->stringParameters);
}

const char* fmiGetTypesPlatform() { return "default"; }

const char* fmiGetVersion() { return "2.0"; }

// Only the flag changes, and the categories are ignored. With loggingOn 0, fmiLog and
// fmiCollectMessage drop fmi2OK messages but still pass warnings and errors.
fmi2Status fmiSetDebugLogging(FmuInstance* instance, int loggingOn, size_t, const fmi2String[]) {
    instance->loggingOn = loggingOn;
    return fmi2OK;
}

FmuInstance* fmiInstantiate(fmi2String instanceName, int fmuType, fmi2String guid, fmi2String resourceLocation,
                            const fmi2CallbackFunctions* callbacks, int, int loggingOn,
                            const altivex::SolverCalls* cosimSolver) {
    // Any other fmuType gets null without a log, since no instance exists yet.
    if (fmuType != fmi2ModelExchange && fmuType != fmi2CoSimulation) return nullptr;
    // Without these the instance can neither report nor take or give memory.
    if (!callbacks || !callbacks->logger || !callbacks->allocateMemory || !callbacks->freeMemory) return nullptr;
    if (!guid) {
        // A null GUID is reported straight through the callbacks, with Fatal, because there is no
        // instance yet to log through.
        fmiSendToHost(callbacks, instanceName ? instanceName : "", fmi2Fatal, "", "Instantiation failed");
        return nullptr;
    }
    FmuInstance* instance = instantiateModel(instanceName, guid, resourceLocation, callbacks, loggingOn);
    if (!instance) return nullptr;
    instance->fmuType = fmuType;
    // Only co-simulation stores the solver record. For model exchange it stays null, which
    // fmiFreeInstance tests before calling release.
    if (fmuType == fmi2CoSimulation) instance->solverCalls = cosimSolver;
    if (fmuType == fmi2CoSimulation && !allocateIoDerivatives(instance))
        return instantiationFailed(instance, instanceName);
    if (fmuType == fmi2CoSimulation) {
        // A stepFinished callback does not stop instantiation. It only draws a warning, because
        // fmiDoStep never runs asynchronously.
        if (callbacks->stepFinished)
            fmiLog(instance, instance->instanceName, fmi2Warning, "",
                   "%s: Callback function stepFinished != NULL but asynchronous fmiDoStep is not supported",
                   fmiFunctionNames[kNameInstantiate]);
        fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", fmiFunctionNames[kNameInstantiate]);
    }
    return instance;
}

void fmiFreeInstance(FmuInstance* instance) {
    // A null instance is accepted and does nothing.
    if (!instance) return;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "fmiFreeModelInstance");
    altivex::fmuResultClose(instance);  // results of an instance freed without terminate
    // The solver is released before the model data that it was set up on is reset.
    if (instance->solverCalls) instance->solverCalls->release(instance);
    // When instantiation failed before modelData existed, the default model data is reset instead.
    if (instance->modelData)
        resetModelData(instance->modelData);
    else
        resetDefaultModelData();
    krt::freeDelaySlots(&instance->delays);
    krt::resetEventLogState(&instance->eventLog);
    // The flag 0 unloads the handles that loadExternalLibraries recorded. When no library was
    // loaded, the handles are null.
    krt::extLibLoadAll(modelExternalLibraries(), &instance->externalLibraryHandles, 0, nullptr);
    clearInstanceRecords(instance->timeEvents, instance->flags);
    releaseIoDerivatives(instance);
    fmiRelease(instance, instance->instanceName);
    fmiRelease(instance, instance->timeEvents);
    fmiRelease(instance, instance->flags);
    // These aliases point at the two records released just above, so they are cleared.
    instance->modelTimeEvents = nullptr;
    instance->modelFlags = nullptr;
    fmiReleaseValueArrays(instance, instance);
    fmiRelease(instance, instance->eventResetValues);
    fmiRelease(instance, instance->declaredStartStrings);
    fmiRelease(instance, instance->matrixA);
    fmiRelease(instance, instance->matrixB);
    fmiRelease(instance, instance->matrixC);
    fmiRelease(instance, instance->matrixD);
    for (double*& b : instance->known) fmiRelease(instance, b);
    for (double*& b : instance->unknown) fmiRelease(instance, b);
    // The model's buffers are released and unbound before the modelData block itself is freed.
    if (instance->modelData) {
        releaseInstanceBuffers();
        unbindModelData(instance->modelData);
        fmiRelease(instance, instance->modelData);
    }
    fmiRelease(instance, instance->resourcesLocation);
    fmiRelease(instance, instance->modelDataView);
    // The struct is freed last because every release before this one needs its callbacks.
    instance->callbacks->freeMemory(instance);
}

// Each check is tested before anything is stored. For example, toleranceDefined 1 with tolerance
// -1e-6 logs "invalid tolerance = -1e-06" and returns fmi2Error, leaving the instance unchanged.
// When toleranceDefined is 0, the tolerance is not checked.
fmi2Status fmiSetupExperiment(FmuInstance* instance, int toleranceDefined, double tolerance, double startTime,
                              int stopTimeDefined, double stopTime) {
    const char* name = fmiFunctionNames[kNameSetupExperiment];
    // Refused before anything is stored: a NaN or infinite time never ends a
    // step loop, and a tolerance must be a finite number not below 0.
    const struct {
        bool invalid;
        const char* what;
        double value;
    } checks[] = {
        {!std::isfinite(startTime), "startTime", startTime},
        {toleranceDefined && !(std::isfinite(tolerance) && tolerance >= 0.0), "tolerance", tolerance},
        {stopTimeDefined && !std::isfinite(stopTime), "stopTime", stopTime},
    };
    for (const auto& c : checks) {
        if (!c.invalid) continue;
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: invalid %s = %g", name, c.what, c.value);
        return fmi2Error;
    }
    instance->startTime = startTime;
    instance->stopTimeDefined = stopTimeDefined;
    instance->stopTime = stopTime;
    // Co-simulation keeps the tolerance as given. Model exchange with toleranceDefined 1 logs a
    // warning and stores 0 and 0.0 instead. When the tolerance is not defined, the value passed in
    // is still stored.
    if (!toleranceDefined || instance->fmuType == fmi2CoSimulation) {
        instance->toleranceDefined = toleranceDefined;
        instance->tolerance = tolerance;
    } else {
        fmiLog(instance, instance->instanceName, fmi2Warning, "",
               "%s: tolerance control not supported for fmuType fmi2ModelExchange, setting toleranceDefined to "
               "fmi2False",
               name);
        instance->toleranceDefined = 0;
        instance->tolerance = 0.0;
    }
    // The model time starts at startTime, and levelReached returns to 0.
    // fmiEnterInitializationMode later sets it to -1.
    instance->time = startTime;
    instance->levelReached = 0;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s: startTime is set to %g", name, startTime);
    return fmi2OK;
}

fmi2Status fmiResetModelInstance(FmuInstance* instance) {
    const char* name = fmiFunctionNames[kNameReset];
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s...", name);
    fmi2Status status = fmi2OK;
    // The action depends on the state. An instantiated instance only clears its event log. Any
    // running mode is terminated first, and a terminated instance goes straight on to being reset.
    switch (instance->fmiState) {
        case kFmiInstantiated:
            krt::resetEventLogState(&instance->eventLog);  // a call before initialisation may have opened it
            fmiLog(instance, instance->instanceName, fmi2OK, "", "%s: already reset, ignoring call", name);
            return fmi2OK;
        case kFmiInitializationMode:
        case kFmiEventMode:
        case kFmiEventModeIterate:
        case kFmiEventModeConverged:
        case kFmiContinuousTimeMode:
            status = fmiTerminate(instance);
            // A warning from terminate lets the reset go on. The status is carried to the final
            // log and returned.
            if (status != fmi2OK && status != fmi2Warning) return status;
            break;
        case kFmiTerminated:
            break;
        // Any other state is logged as completed and returns fmi2OK without a reset.
        default:
            fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", name);
            return fmi2OK;
    }
    krt::resetEventLogState(&instance->eventLog);  // the next run opens a fresh log
    // declaredStartStrings is allocated on the first reset with nString slots and kept across
    // later resets. fmiFreeInstance releases it.
    if (!instance->declaredStartStrings && instance->nString > 0) {
        instance->declaredStartStrings = static_cast<char**>(fmiAllocate(instance, instance->nString, 8));
        if (!instance->declaredStartStrings) {
            // The instance stays valid (terminated); the host frees it with
            // fmi2FreeInstance, which an fmi2Fatal would forbid.
            fmiLog(instance, instance->instanceName, fmi2Error, "", "%s failed: out of Memory", name);
            return fmi2Error;
        }
        std::memset(instance->declaredStartStrings, 0, static_cast<std::size_t>(instance->nString) * sizeof(char*));
    }
    int QiErr = 0;
    // declare_ writes the start pointers into that separate array. copyStartStrings then copies
    // them into the buffers made at instantiation, so those buffers are reused rather than
    // replaced.
    declare_(instance->x, instance->p, instance->u, instance->declaredStartStrings, &QiErr);
    copyStartStrings(instance, instance->declaredStartStrings);
    // w and y are cleared here, while x, p and u have just been given their start values by
    // declare_.
    std::memset(instance->w, 0, static_cast<std::size_t>(instance->nw) * sizeof(double));
    std::memset(instance->y, 0, static_cast<std::size_t>(instance->ny) * sizeof(double));
    if (QiErr != 0) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: declare_ failed, QiErr = %d", name, QiErr);
        // By this point the instance is terminated, so fmiErrorExit only returns fmi2Error.
        return fmiErrorExit(instance);
    }
    instance->fmiState = kFmiInstantiated;
    instance->linearisationStale = 1;
    fmiLog(instance, instance->instanceName, status, "", "%s completed", name);
    return status;
}
