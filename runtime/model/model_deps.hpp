// Services that the model interface uses: the numbered message tables, the
// work storage and the block name of the run-time base, and the hooks of the
// simulation control layer.
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"

extern "C" {

int dserru_(int* kind, int* number, double* doubles, int* ints, char* strings, ftnlen fieldLength);
void dserrPrint(int kind, const char* routine, const char* text, double* doubles, int* ints, char* strings,
                int fieldLength);
void workStorageAlloc(std::int64_t* indexes, int* lengths, int* count, int* kind, int* status);
void workStorageFree(std::int64_t* indexes, void* reserved, int* count, int* kind);
void dsblockNameOf_(int* block, char* name, int* error, ftnlen nameLength);

// Simulation control layer.
int noInterrupt(int a, int b, int c, int d);
int atoutputpoint_(double* time);
int ReceiveAndHandleRequest(double* time, double* x, double* dp, double* w);
void diagnosticsStorageInit(int n);

}  // extern "C"
