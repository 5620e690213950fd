// The record a compiled model's program fills and hands to the run-time.
// Models fill it by byte position, so the layout is fixed: thirty 8-byte slots.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Declared ahead so InterfaceBlock can hold a pointer to the table, which is defined after it.
struct InterfaceDispatchTable;

// Callbacks whose argument lists belong to the model-call layer are kept as
// untyped function pointers here and cast where they are called.
typedef void (*KrtAnyFunction)(void);
// Unlike the untyped slots, these three have fixed signatures and are called without a cast.
typedef void (*KrtTimeEventFunction)(double);
typedef void (*KrtVoidFunction)(void);
typedef int (*KrtStopQueryFunction)(void);

// Every member sits at a fixed byte offset that the static_asserts below check. Slots added in
// later versions are read only when version is high enough, so a block from an older model may
// leave them unfilled.
struct InterfaceBlock {
    // Each version gate reads this word: dispatchTableOf needs 9 or more, and main_program logs
    // modelName only from 3 and copies externalLibraries only from 8.
    std::int32_t version;                  // 0: upper 4 bytes of the slot unused
    // This pad fills the upper half of slot 0 so that timeEvent starts at byte 8. Without it,
    // every later offset would move.
    std::int32_t versionPad;
    KrtTimeEventFunction timeEvent;        // 8
    KrtVoidFunction errorHook;             // 16
    KrtAnyFunction dsblock;                // 24: the model's single entry
    KrtAnyFunction dsblockb;               // 32: the model's description entry
    KrtAnyFunction getDimensions;          // 40
    KrtAnyFunction initializeData;         // 48
    KrtStopQueryFunction stopQuery;        // 56
    KrtVoidFunction terminal;              // 64, version >= 2
    // Read only when it is non-null and its first character is not the terminator.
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
    // Like version, this 32-bit count shares its 8-byte slot with a pad. That keeps reserved192 at
    // offset 192.
    std::int32_t profilingTimerCount;      // 184
    std::int32_t profilingTimerCountPad;
    void* reserved192;                     // 192
    // From version 8, main_program copies this pointer into the run's external-library names. The
    // run reads the names from there.
    const char* const* externalLibraries;  // 200, version >= 8
    // Read only through dispatchTableOf, which ignores it below version 9. A null pointer means no
    // replacements.
    InterfaceDispatchTable* dispatch;      // 208, version >= 9
    KrtAnyFunction seedRegistration;       // 216, version >= 11
    KrtAnyFunction profilingTimerCallback; // 224, version >= 11
    void* unused232;                       // 232
};


// Replacement implementations of the run API's functions that a model's
// program may supply (interface version 9 or more): 46 pointer-sized slots,
// each with the signature of the function it replaces. Slots without a name
// are never read.
struct InterfaceDispatchTable {
    // When this is set, korvaneMainModelWCallbacks hands the whole call to it with (argc, argv,
    // block) and returns its result. No run is set up in that case.
    KrtAnyFunction main;                             // 0
    KrtAnyFunction unused1;                          // 1
    KrtAnyFunction newInstance;                      // 2
    KrtAnyFunction run;                              // 3
    KrtAnyFunction runTo;                            // 4
    KrtAnyFunction loadSnapshot;                     // 5
    KrtAnyFunction saveSnapshot;                     // 6
    KrtAnyFunction terminateAndFree;                 // 7
    KrtAnyFunction getExperiment;                    // 8
    KrtAnyFunction setExperiment;                    // 9
    KrtAnyFunction getMethod;                        // 10
    KrtAnyFunction setMethod;                        // 11
    KrtAnyFunction getSettings;                      // 12
    KrtAnyFunction setSettings;                      // 13
    KrtAnyFunction print;                            // 14
    KrtAnyFunction unused15;                         // 15
    KrtAnyFunction initialize;                       // 16
    // KorvaneLinearize calls this slot as int(KorvaneThreadData*, LinearSystem*). It returns the
    // slot's result unchanged.
    KrtAnyFunction linearize;                        // 17
    KrtAnyFunction enumerateVariables;               // 18
    KrtAnyFunction enumerateAliases;                 // 19
    KrtAnyFunction enumerateAll;                     // 20
    KrtAnyFunction findVariableByName;               // 21
    KrtAnyFunction findVariableByNumber;             // 22
    KrtAnyFunction variablesNr;                      // 23
    KrtAnyFunction variablesName;                    // 24
    KrtAnyFunction getValue;                         // 25
    KrtAnyFunction setValue;                         // 26
    KrtAnyFunction getTime;                          // 27
    // This 32-bit word takes a full slot so that variableDescriptionV10 lands at 29 * 8.
    // main_program also requires 26 or more before it uses mainWithCallbacks.
    std::int32_t revision;                 // 28: not a function; gates slots 30, 31 and 45
    // Pads the revision slot to 8 bytes.
    std::int32_t revisionPad;
    KrtAnyFunction variableDescriptionV10;           // 29
    KrtAnyFunction runToEvent;                       // 30
    KrtAnyFunction resetModel;                       // 31
    KrtAnyFunction variableDescriptionV13;           // 32
    KrtAnyFunction getString;                        // 33
    KrtAnyFunction setString;                        // 34
    KrtAnyFunction getDirectionalDerivatives;        // 35
    KrtAnyFunction unused36;                         // 36
    KrtAnyFunction unused37;                         // 37
    KrtAnyFunction unused38;                         // 38
    KrtAnyFunction setRealInputDerivatives;          // 39
    KrtAnyFunction getRealOutputDerivatives;         // 40
    KrtAnyFunction unused41;                         // 41
    KrtAnyFunction unused42;                         // 42
    KrtAnyFunction unused43;                         // 43
    KrtAnyFunction setStoreIncrement;                // 44
    // Used only when the caller passes callbacks and revision is at least 26. Otherwise the call
    // falls back to main, then to the built-in main.
    KrtAnyFunction mainWithCallbacks;                // 45
};

}  // extern "C"

// 240 bytes is 30 slots of 8. If a member is added, removed or resized, the build fails here
// instead of silently shifting the offsets that models write.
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
// Checks the pad that keeps version's slot at 8 bytes.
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

// 46 slots of 8 bytes is 368. The revision word with its pad counts as one slot.
static_assert(sizeof(InterfaceDispatchTable) == 46 * 8);
static_assert(offsetof(InterfaceDispatchTable, main) == 0 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused1) == 1 * 8);
static_assert(offsetof(InterfaceDispatchTable, newInstance) == 2 * 8);
static_assert(offsetof(InterfaceDispatchTable, run) == 3 * 8);
static_assert(offsetof(InterfaceDispatchTable, runTo) == 4 * 8);
static_assert(offsetof(InterfaceDispatchTable, loadSnapshot) == 5 * 8);
static_assert(offsetof(InterfaceDispatchTable, saveSnapshot) == 6 * 8);
static_assert(offsetof(InterfaceDispatchTable, terminateAndFree) == 7 * 8);
static_assert(offsetof(InterfaceDispatchTable, getExperiment) == 8 * 8);
static_assert(offsetof(InterfaceDispatchTable, setExperiment) == 9 * 8);
static_assert(offsetof(InterfaceDispatchTable, getMethod) == 10 * 8);
static_assert(offsetof(InterfaceDispatchTable, setMethod) == 11 * 8);
static_assert(offsetof(InterfaceDispatchTable, getSettings) == 12 * 8);
static_assert(offsetof(InterfaceDispatchTable, setSettings) == 13 * 8);
static_assert(offsetof(InterfaceDispatchTable, print) == 14 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused15) == 15 * 8);
static_assert(offsetof(InterfaceDispatchTable, initialize) == 16 * 8);
static_assert(offsetof(InterfaceDispatchTable, linearize) == 17 * 8);
static_assert(offsetof(InterfaceDispatchTable, enumerateVariables) == 18 * 8);
static_assert(offsetof(InterfaceDispatchTable, enumerateAliases) == 19 * 8);
static_assert(offsetof(InterfaceDispatchTable, enumerateAll) == 20 * 8);
static_assert(offsetof(InterfaceDispatchTable, findVariableByName) == 21 * 8);
static_assert(offsetof(InterfaceDispatchTable, findVariableByNumber) == 22 * 8);
static_assert(offsetof(InterfaceDispatchTable, variablesNr) == 23 * 8);
static_assert(offsetof(InterfaceDispatchTable, variablesName) == 24 * 8);
static_assert(offsetof(InterfaceDispatchTable, getValue) == 25 * 8);
static_assert(offsetof(InterfaceDispatchTable, setValue) == 26 * 8);
static_assert(offsetof(InterfaceDispatchTable, getTime) == 27 * 8);
// Revision sits where slot 28 would be, so the function slots on either side keep their numbering.
static_assert(offsetof(InterfaceDispatchTable, revision) == 28 * 8);
static_assert(offsetof(InterfaceDispatchTable, variableDescriptionV10) == 29 * 8);
static_assert(offsetof(InterfaceDispatchTable, runToEvent) == 30 * 8);
static_assert(offsetof(InterfaceDispatchTable, resetModel) == 31 * 8);
static_assert(offsetof(InterfaceDispatchTable, variableDescriptionV13) == 32 * 8);
static_assert(offsetof(InterfaceDispatchTable, getString) == 33 * 8);
static_assert(offsetof(InterfaceDispatchTable, setString) == 34 * 8);
static_assert(offsetof(InterfaceDispatchTable, getDirectionalDerivatives) == 35 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused36) == 36 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused37) == 37 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused38) == 38 * 8);
static_assert(offsetof(InterfaceDispatchTable, setRealInputDerivatives) == 39 * 8);
static_assert(offsetof(InterfaceDispatchTable, getRealOutputDerivatives) == 40 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused41) == 41 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused42) == 42 * 8);
static_assert(offsetof(InterfaceDispatchTable, unused43) == 43 * 8);
static_assert(offsetof(InterfaceDispatchTable, setStoreIncrement) == 44 * 8);
static_assert(offsetof(InterfaceDispatchTable, mainWithCallbacks) == 45 * 8);

namespace krt {

// The caller's dispatch table of a copied interface block, or null when the
// version is below 9 or no table is given.
inline const InterfaceDispatchTable* dispatchTableOf(const InterfaceBlock& block) {
    // The version is checked before the pointer is read. In a block below version 9, slot 208 is
    // never taken as a table, even if the model left it unfilled.
    return block.version >= 9 ? block.dispatch : nullptr;
}

// A slot of the block's dispatch table as the function it replaces; null
// when there is no table (or the slot is empty).
template <typename F>
F dispatchSlot(const InterfaceBlock& block, KrtAnyFunction InterfaceDispatchTable::*slot) {
    // This is one table lookup that serves every slot. The caller names the slot by
    // pointer-to-member, for example &InterfaceDispatchTable::linearize.
    const InterfaceDispatchTable* table = dispatchTableOf(block);
    // reinterpret_cast does not check the signature. F must match the function the slot replaces,
    // or the call through it is undefined.
    return table ? reinterpret_cast<F>(table->*slot) : nullptr;
}

}  // namespace krt
