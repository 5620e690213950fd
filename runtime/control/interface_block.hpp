// The record a compiled model's program fills and hands to the run-time.
// Models fill it by byte position, so the layout is fixed: thirty 8-byte slots.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct InterfaceDispatchTable;

// Callbacks whose argument lists belong to the model-call layer are kept as
// untyped function pointers here and cast where they are called.
typedef void (*KrtAnyFunction)(void);
typedef void (*KrtTimeEventFunction)(double);
typedef void (*KrtVoidFunction)(void);
typedef int (*KrtStopQueryFunction)(void);

struct InterfaceBlock {
    std::int32_t version;                  // 0: upper 4 bytes of the slot unused
    std::int32_t versionPad;
    KrtTimeEventFunction timeEvent;        // 8
    KrtVoidFunction errorHook;             // 16
    KrtAnyFunction dsblock;                // 24: the model's single entry
    KrtAnyFunction dsblockb;               // 32: the model's description entry
    KrtAnyFunction getDimensions;          // 40
    KrtAnyFunction initializeData;         // 48
    KrtStopQueryFunction stopQuery;        // 56
    KrtVoidFunction terminal;              // 64, version >= 2
    const char* modelName;                 // 72, version >= 3
    void* unused80;                        // 80
    std::int32_t* jacobianGroups;          // 88, version >= 5
    void* jacobianRowMaps;                 // 96
    double* jacobianBase;                  // 104
    void* seedSlot1;                       // 112, versions 6..10
    void* seedSlot2;                       // 120
    void* unused128;                       // 128
    void* unused136;                       // 136
    void* seedSlot3;                       // 144
    void* seedSlot4;                       // 152
    void* seedSlot5;                       // 160
    void* seedSlot6;                       // 168
    void* profilingTimers;                 // 176, version >= 7
    std::int32_t profilingTimerCount;      // 184
    std::int32_t profilingTimerCountPad;
    void* reserved192;                     // 192
    const char* const* externalLibraries;  // 200, version >= 8
    InterfaceDispatchTable* dispatch;      // 208, version >= 9
    KrtAnyFunction seedRegistration;       // 216, version >= 11
    KrtAnyFunction profilingTimerCallback; // 224, version >= 11
    void* unused232;                       // 232
};

}  // extern "C"

static_assert(sizeof(InterfaceBlock) == 240);
static_assert(offsetof(InterfaceBlock, version) == 0);
static_assert(offsetof(InterfaceBlock, timeEvent) == 8);
static_assert(offsetof(InterfaceBlock, errorHook) == 16);
static_assert(offsetof(InterfaceBlock, dsblock) == 24);
static_assert(offsetof(InterfaceBlock, dsblockb) == 32);
static_assert(offsetof(InterfaceBlock, getDimensions) == 40);
static_assert(offsetof(InterfaceBlock, initializeData) == 48);
static_assert(offsetof(InterfaceBlock, stopQuery) == 56);
static_assert(offsetof(InterfaceBlock, terminal) == 64);
static_assert(offsetof(InterfaceBlock, versionPad) == 4);
static_assert(offsetof(InterfaceBlock, modelName) == 72);
static_assert(offsetof(InterfaceBlock, unused80) == 80);
static_assert(offsetof(InterfaceBlock, jacobianGroups) == 88);
static_assert(offsetof(InterfaceBlock, jacobianRowMaps) == 96);
static_assert(offsetof(InterfaceBlock, jacobianBase) == 104);
static_assert(offsetof(InterfaceBlock, seedSlot1) == 112);
static_assert(offsetof(InterfaceBlock, seedSlot2) == 120);
static_assert(offsetof(InterfaceBlock, unused128) == 128);
static_assert(offsetof(InterfaceBlock, unused136) == 136);
static_assert(offsetof(InterfaceBlock, seedSlot3) == 144);
static_assert(offsetof(InterfaceBlock, seedSlot4) == 152);
static_assert(offsetof(InterfaceBlock, seedSlot5) == 160);
static_assert(offsetof(InterfaceBlock, seedSlot6) == 168);
static_assert(offsetof(InterfaceBlock, profilingTimers) == 176);
static_assert(offsetof(InterfaceBlock, profilingTimerCount) == 184);
static_assert(offsetof(InterfaceBlock, profilingTimerCountPad) == 188);
static_assert(offsetof(InterfaceBlock, reserved192) == 192);
static_assert(offsetof(InterfaceBlock, externalLibraries) == 200);
static_assert(offsetof(InterfaceBlock, dispatch) == 208);
static_assert(offsetof(InterfaceBlock, seedRegistration) == 216);
static_assert(offsetof(InterfaceBlock, profilingTimerCallback) == 224);
static_assert(offsetof(InterfaceBlock, unused232) == 232);
