// Services that the model interface uses: the numbered message tables, the
// work storage and the block name of the run-time base, and the hooks of the
// simulation control layer.
#pragma once

#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/model/work_storage.hpp"

extern "C" {

// Simulation control layer.
int noInterrupt(int a, int b, int c, int d);
int atoutputpoint_(double* time);
int ReceiveAndHandleRequest(double* time, double* x, double* dp, double* w);
void diagnosticsStorageInit(int n);

}  // extern "C"
