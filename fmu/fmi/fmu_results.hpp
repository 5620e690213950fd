// Internal result generation: an instance keeps samples of its values in a
// ring buffer and writes them in blocks to its own binary trajectory file
// (class "Atrajectory"). Samples later than the current time are dropped
// when the host goes back, as long as they have not reached the file.
//
// It runs while the instance's internal-results flag is 1; no FMI function
// sets that flag.
#pragma once

#include <cstdint>

#include "fmu/fmi/fmi2_types.hpp"
#include "runtime/base/trajectory.hpp"

struct FmuInstance;

namespace altivex {

inline constexpr int kResultSlots = 384;      // samples the ring holds
inline constexpr int kResultSlotBlock = 64;   // slots given arrays at a time; samples written early at a time

// The arrays of one sample, in this order.
enum ResultArray : int {
    kResultParameters,
    kResultStates,
    kResultDerivatives,
    kResultOutputs,
    kResultInputs,
    kResultAuxiliaries,
    kResultArrayCount
};

struct FmuResultSample {
    double time;
    double* values[kResultArrayCount];  // np, nx, nx, ny, nu and nw doubles
};

// The file side: the trajectory header, the row buffers and the open file.
// Signals: "Time", the parameters "p[i]" (constant, in "data_1"), then the
// states "x[i]", their derivatives "der(x[i])", the outputs "y[i]", the
// inputs "u[i]" and the auxiliaries "w[i]" (one row of "data_2" per sample);
// i counts from 0 as the model's arrays do.
struct FmuResultWriter {
    Trajectory trajectory;
    char** names;                 // one text per signal
    char** descriptions;
    char* texts;                  // the characters of all names
    std::int32_t* dataInfo;       // 4 per signal, column-major
    float* data1;                 // 2 x (m1 + 1), column-major
    float* row;                   // m2 + 1
    int signals;                  // m1 + m2 + 1
    int m1;                       // signals in "data_1" (the parameters)
    int m2;                       // signals in "data_2" but time
    char* fileName;
    AmatWriteFile file;
    int fileOpen;
};

struct FmuResultBuffer {
    FmuResultWriter writer;
    double newestTime;            // newest buffered sample; -1.0 when none
    double writtenTime;           // last sample written to the file; -1.0 before
    double warnedTime;            // written time at the last duplicate warning
    FmuResultSample** slots;      // kResultSlots records
    int slotsWithArrays;          // a multiple of kResultSlotBlock
    int head;                     // oldest buffered sample
    int tail;                     // slot of the next sample
    int count;
    int bufferFullWarned;
    std::uint64_t resultCounter;  // result points reached in co-simulation
};

// Sets up the buffer and opens the file "<instance name>_internal.mat" in the
// working directory. On failure warns "Failed to setup result generation,
// skipping it", releases everything and switches the flag off; false then.
bool fmuResultSetup(FmuInstance* instance);
// Offers the instance's current values as a sample (force: store it even off
// the result grid). fmi2Error when writing the file failed: result
// generation has then ended with the rows written so far.
fmi2Status fmuResultSample(FmuInstance* instance, bool force);
// Writes every buffered sample.
fmi2Status fmuResultFlush(FmuInstance* instance);
// A sample, followed by a flush when the host will not go back before it.
fmi2Status fmuResultPoint(FmuInstance* instance, bool force, bool flush);
// A final sample, flush, close of the file and release of the buffer.
fmi2Status fmuResultClose(FmuInstance* instance);

}  // namespace altivex
