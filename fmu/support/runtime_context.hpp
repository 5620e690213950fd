// Per-thread run-time context of the model library: scratch buffers with
// stack-like marks, the function-name stack printed by error reports, the
// error jump point and the model data record of the running evaluation.
//
// Error unwinding rule: a model error leaves through longjmp to the jump
// point set by the evaluation routine. No C++ frame that owns an object with
// a destructor (std::string, std::vector, a lock guard, a unique_ptr ...) may
// lie between the evaluation routine and any call that can raise a model
// error: longjmp skips destructors. Model code and the run-time support keep
// plain records and scratch memory only.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "fmu/support/evaluation_records.hpp"
#include "fmu/support/event_fields.hpp"

struct ModelInstanceData;

namespace altivex {

// What the run-time support reads of the model data record that an
// evaluation binds to its thread. The record belongs to the model frame,
// which fills this binding; the support does not know the record's layout.
struct ModelBinding {
    ModelInstanceData* record;
    double* time;                     // model time of the evaluation
    std::int32_t* modelStatus;        // set to 1 by a model error
    TimeEventRecord* timeEvents;
    ModelFlagRecord* flags;
    EventFields events;               // all null when no record is bound
};

}  // namespace altivex

struct FunctionNameNode {
    const char* name;
    FunctionNameNode* next;
};

struct MarkPlace {
    double* Realbuffer;
    std::int32_t* Integerbuffer;
    std::int32_t* Sizebuffer;
    char** Stringbuffer;
};

struct BufferMark {
    MarkPlace place;
    MarkPlace previous;
};

struct ThreadRuntimeContext {
    FunctionNameNode* functionStack;
    std::int32_t frameWord;
    FunctionNameNode equationNode;
    BufferMark initialMark;
    BufferMark currentMark;
    char* stringmark;
    char* simplestring;
    char* Endsimplestring;
    double* EndRealbuffer;            // null: buffers not yet allocated
    std::int32_t* EndIntegerbuffer;
    std::int32_t* EndSizebuffer;
    char** EndStringbuffer;
    std::jmp_buf errorJump;
    altivex::ModelBinding model;      // record null: none bound
    std::int32_t trapArmed;           // errorJump is valid (an evaluation is running)
    std::int32_t errorsRecovered;     // errorJump leads to a solver that recovers: errors report as warnings
};

namespace altivex {
inline constexpr int kRealBufferSize = 500000;
inline constexpr int kIntegerBufferSize = 50000;
inline constexpr int kSizeBufferSize = 50000;
inline constexpr int kStringBufferSize = 10000;
inline constexpr int kCharBufferSize = 10000;
inline constexpr int kStaticRealBufferSize = 70000;
inline constexpr int kStaticIntegerBufferSize = 50000;
inline constexpr int kStaticSizeBufferSize = 50000;
inline constexpr int kStaticStringBufferSize = 10000;
inline constexpr int kStaticCharBufferSize = 100000;
}  // namespace altivex

// Context. getThreadContext returns null when the context cannot be allocated.
ThreadRuntimeContext* getThreadContext();
// Binds a model data record to the calling thread (the model frame's
// bindModelData fills the binding); null when there is no context.
ThreadRuntimeContext* bindModel(const altivex::ModelBinding& binding);
// The binding of the calling thread: the bound record's, else the default
// binding (see setDefaultModelBinding); its record is null when neither is set.
const altivex::ModelBinding& boundModel();
// The record bound to the calling thread, or null (no context allocated).
ModelInstanceData* boundModelData();
// The binding that serves while no record is bound to a thread (the model
// frame's process-wide default record).
void setDefaultModelBinding(const altivex::ModelBinding& binding);
// How the model frame makes the binding of a record that is named explicitly
// (the event run-time takes the record as an argument).
using ModelBindingSource = altivex::ModelBinding (*)(ModelInstanceData* record);
void setModelBindingSource(ModelBindingSource source);
// The binding of record; the default binding for a null record.
altivex::ModelBinding bindingOfRecord(ModelInstanceData* record);
void allocThreadBuffers();
void freeThreadBuffers(ThreadRuntimeContext* ctx);
void freeCurrentThreadBuffers();
void releaseInstanceBuffers();
// Clears the calling thread's binding when it refers to record (the record is
// about to be freed).
void unbindModelData(const ModelInstanceData* record);

// How a scratch buffer that cannot give what is asked is reported: the model
// error service installs its assertion (which does not return) at load.
using ScratchFailureHandler = void (*)(int condition, const char* conditionText, const char* message);
void setScratchFailureHandler(ScratchFailureHandler handler);

// Marks.
BufferMark takeMark();
void updateMarkPlace(BufferMark* saved);
void releaseToMark();
void restoreMark(const BufferMark& saved);
void resetMarks();
void resetMarksAndStack();

// String mark.
char* getStringMark();
void setStringMark(char* position);
const char* keepString(const char* text, char* position);

// Allocation; an overflow is a model error and does not return.
double* allocReals(int n);
std::int32_t* allocIntegers(int n);
std::int32_t* allocSizes(int n);
char** allocStrings(int n);
double* allocRealsNon(int n);
std::int32_t* allocIntegersNon(int n);
std::int32_t* allocSizesNon(int n);
char** allocStringsNon(int n);
