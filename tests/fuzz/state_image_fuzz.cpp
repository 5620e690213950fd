// libFuzzer target: fmi2DeSerializeFMUstate of the oscillator on damaged
// state images.
//
// The first input byte chooses what the rest is: odd, the image itself; even,
// edits of a valid image taken from a running instance (five bytes each: a
// 32-bit offset, taken modulo the image length, and the byte to put there;
// four bytes left over cut the image to that length modulo its length). An
// image that is accepted is serialised again, set into a model-exchange
// instance and evaluated and stepped there, set into a co-simulation instance
// and stepped there, then freed. A call that does not return is a timeout
// finding.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fmu/fmi/fmi2_types.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/model_queries.hpp"
#include "fmu/support/tpl_image.hpp"
#include "tests/fmu/fmi/fmi_in_process.hpp"

namespace {

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
void quietReport(const char*, ...) {}

const fmi2CallbackFunctions kCallbacks{&quietLogger, &std::calloc, &std::free, nullptr, nullptr};

struct Target {
    fmi2Component instance = nullptr;
    fmi2Component cosim = nullptr;
    std::vector<unsigned char> valid;
};

constexpr double kStep = 0.01;

// An instance in continuous-time mode and the image of its state.
Target& target() {
    static Target t = [] {
        altivex::tplHooks().report = &quietReport;  // every refused image would print
        Target made;
        made.instance = fmi2Instantiate("fuzz", fmi2ModelExchange, modelGuid(), nullptr, &kCallbacks, fmi2False,
                                        fmi2False);
        if (!made.instance) std::abort();
        fmi2SetupExperiment(made.instance, fmi2False, 0.0, 0.0, fmi2False, 0.0);
        fmi2EnterInitializationMode(made.instance);
        fmi2ExitInitializationMode(made.instance);
        fmi2EventInfo info{};
        info.newDiscreteStatesNeeded = fmi2True;
        for (int k = 0; k < 10 && info.newDiscreteStatesNeeded; ++k) fmi2NewDiscreteStates(made.instance, &info);
        fmi2EnterContinuousTimeMode(made.instance);
        fmi2FMUstate state = nullptr;
        std::size_t size = 0;
        if (fmi2GetFMUstate(made.instance, &state) != fmi2OK ||
            fmi2SerializedFMUstateSize(made.instance, state, &size) != fmi2OK)
            std::abort();
        made.valid.resize(size);
        if (fmi2SerializeFMUstate(made.instance, state, reinterpret_cast<fmi2Byte*>(made.valid.data()), size) !=
            fmi2OK)
            std::abort();
        fmi2FreeFMUstate(made.instance, &state);
        made.cosim = fmi2Instantiate("fuzz-cs", fmi2CoSimulation, modelGuid(), nullptr, &kCallbacks, fmi2False,
                                     fmi2False);
        if (!made.cosim) std::abort();
        fmi2SetupExperiment(made.cosim, fmi2False, 0.0, 0.0, fmi2False, 0.0);
        fmi2EnterInitializationMode(made.cosim);
        fmi2ExitInitializationMode(made.cosim);
        return made;
    }();
    return t;
}

std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Target& t = target();
    if (size == 0) return 0;
    std::vector<unsigned char> image;
    if (data[0] & 1) {
        image.assign(data + 1, data + size);
    } else {
        image = t.valid;
        std::size_t k = 1;
        for (; k + 5 <= size; k += 5) image[word(data + k) % image.size()] = data[k + 4];
        if (size - k == 4) image.resize(word(data + k) % image.size());
    }
    fmi2FMUstate state = nullptr;
    const fmi2Status status = fmi2DeSerializeFMUstate(t.instance, reinterpret_cast<const fmi2Byte*>(image.data()),
                                                      image.size(), &state);
    if (status == fmi2OK) {
        std::size_t length = 0;
        if (fmi2SerializedFMUstateSize(t.instance, state, &length) != fmi2OK || length == 0) std::abort();
        std::vector<unsigned char> again(length);
        if (fmi2SerializeFMUstate(t.instance, state, reinterpret_cast<fmi2Byte*>(again.data()), length) != fmi2OK)
            std::abort();
        // Model exchange: evaluate, one Euler step with its step and event
        // handling.
        fmi2SetFMUstate(t.instance, state);
        double x[2], derivatives[2];
        fmi2GetContinuousStates(t.instance, x, 2);
        fmi2GetDerivatives(t.instance, derivatives, 2);
        const double now = static_cast<const FmuInstance*>(t.instance)->time;
        for (int k = 0; k < 2; ++k) x[k] += kStep * derivatives[k];
        fmi2SetTime(t.instance, now + kStep);
        fmi2SetContinuousStates(t.instance, x, 2);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        fmi2CompletedIntegratorStep(t.instance, fmi2True, &enterEventMode, &terminate);
        if (fmi2EnterEventMode(t.instance) == fmi2OK) {
            fmi2EventInfo info{};
            info.newDiscreteStatesNeeded = fmi2True;
            for (int k = 0; k < 10 && info.newDiscreteStatesNeeded; ++k)
                if (fmi2NewDiscreteStates(t.instance, &info) != fmi2OK) break;
        }
        // Co-simulation: two communication steps from the state's time.
        fmi2SetFMUstate(t.cosim, state);
        for (int k = 0; k < 2; ++k) {
            const double tc = static_cast<const FmuInstance*>(t.cosim)->time;
            if (fmi2DoStep(t.cosim, tc, kStep, fmi2True) != fmi2OK) break;
        }
        fmi2FreeFMUstate(t.instance, &state);
    } else if (state != nullptr) {
        std::abort();  // a refused image leaves the handle as it was
    }
    return 0;
}
