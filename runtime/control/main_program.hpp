// The command-line main that a stand-alone simulation program calls with its
// arguments and its model's interface block.
#pragma once

#include "runtime/base/export.hpp"
#include "runtime/base/input_file.hpp"
#include "runtime/control/interface_block.hpp"
#include "runtime/model/model_state.hpp"

extern "C" {

// Hooks of the caller: a stop query and a call at every output point.
struct MainCallbacks {
    krt::StopHook stop;
    krt::OutputPointHook outputPoint;
};

// 0 success (also -e, -h and a run ended by terminate()), 1 a simulation ran
// and was not successful, 2 every other error.
KRT_API int korvaneMainModel(int argc, char** argv, InterfaceBlock* block);
KRT_API int korvaneMainModelWCallbacks(int argc, char** argv, InterfaceBlock* block, MainCallbacks* callbacks);

}  // extern "C"

namespace krt {

// At every output point: the result row and a due snapshot.
int simStepHook(InputRecord* record);
void snapshotAtTimes(InputRecord* record);
// A result file with the start point only (initial values failed).
int resultFileAtStart(const char* fileName, int indexFlag);
// Start values and input trajectory of the model inputs; mode 0 for -i, 1 for a run.
int inputSignalsSetup(const char* fileName, InputRecord* record, int mode, int* indexFlag);

}  // namespace krt
