/*
 * Keeps each thread's run-time context in a POSIX thread-specific slot and hands out scratch
 * memory from it. getThreadContext creates a zeroed context on a thread's first use; the buffers
 * are allocated lazily by the mark and allocation functions and freed with the context or on
 * request. Allocation bumps a place pointer per buffer, and marks save and restore those places so
 * scratch results are dropped in stack order. The context also carries the model binding, with a
 * process-wide default; the Non allocators take from static buffers that nothing resets.
 */
#include "fmu/support/runtime_context.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "runtime/base/platform.hpp"

namespace {

// The thread-local slot of the context: created when the library is loaded,
// released when it is unloaded. A thread's context is freed when the thread
// ends (key destructor) or, for the unloading thread, at unload.
pthread_key_t g_contextKey;
// False when the key could not be created: every context lookup then gives null and every
// per-thread allocation fails.
bool g_contextKeyValid = false;

// The binding that serves where no record is bound.
altivex::ModelBinding g_defaultBinding{};
// While null, bindingOfRecord gives the default binding for any record.
ModelBindingSource g_bindingSource = nullptr;

void destroyContext(void* p) {
    auto* ctx = static_cast<ThreadRuntimeContext*>(p);
    // Buffers go first, since freeThreadBuffers reads their starts from the context.
    freeThreadBuffers(ctx);
    std::free(ctx);
}

void releaseContextSlot() {
    if (!g_contextKeyValid) return;
    if (void* p = pthread_getspecific(g_contextKey)) {
        // The slot is cleared before the context is freed, so it never holds a freed pointer.
        pthread_setspecific(g_contextKey, nullptr);
        destroyContext(p);
    }
    pthread_key_delete(g_contextKey);
    g_contextKeyValid = false;
}

__attribute__((constructor)) void createContextSlot() {
    g_contextKeyValid = pthread_key_create(&g_contextKey, &destroyContext) == 0;
    if (g_contextKeyValid) krt::platform::atUnload(&releaseContextSlot);
}

// Process-wide static buffers: zero at load, never freed or reset.
double g_staticReals[altivex::kStaticRealBufferSize];
std::int32_t g_staticIntegers[altivex::kStaticIntegerBufferSize];
std::int32_t g_staticSizes[altivex::kStaticSizeBufferSize];
char* g_staticStrings[altivex::kStaticStringBufferSize];
// Place and previous start at the static buffer starts; only bump moves place, so static
// allocations last for the process.
BufferMark currentMarkNon = {{g_staticReals, g_staticIntegers, g_staticSizes, g_staticStrings},
                             {g_staticReals, g_staticIntegers, g_staticSizes, g_staticStrings}};

constexpr const char* kRealsMessage =
    "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or uninitialized "
    "variables.\nYou can change the memory size with the real buffer size setting.";
constexpr const char* kIntegersMessage =
    "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or uninitialized "
    "variables.\nYou can increase the size of 'Integerbuffer' in vantrel/source/matrixop.";
constexpr const char* kSizesMessage =
    "Out of memory for array dimensions\nIt could due to too many matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Sizebuffer' in vantrel/source/matrixop.";
constexpr const char* kStringsMessage =
    "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or uninitialized "
    "variables.\nYou can increase the size of 'Stringbuffer' in vantrel/source/matrixop.";

ScratchFailureHandler g_scratchFailure = nullptr;

// The handler gets condition 0, the failed condition's text and the message; abort ends the
// process when no handler is installed or it returns.
[[noreturn]] void scratchFailure(const char* condition, const char* message) {
    if (g_scratchFailure) g_scratchFailure(0, condition, message);
    std::abort();  // the installed handler does not return
}

// Takes n elements at place, failing (model error) when place + n would
// reach end; no pointer is formed beyond end.
template <class T>
T* bump(T*& place, T* end, int n, const char* condition, const char* message) {
    // A negative count would move the place backwards over live data.
    if (!place || !end || n < 0 || n >= end - place) scratchFailure(condition, message);
    // The check leaves the last element unused: with 5 left, n = 4 succeeds and n = 5 fails; n = 0
    // returns place unmoved.
    T* r = place;
    place += n;
    return r;
}

}  // namespace

void setScratchFailureHandler(ScratchFailureHandler handler) { g_scratchFailure = handler; }

namespace {

ThreadRuntimeContext* contextWithBuffers() {
    ThreadRuntimeContext* ctx = getThreadContext();
    // When buffer allocation fails, EndRealbuffer stays null and the context is still returned, so
    // the next bump fails on the null end.
    if (ctx && !ctx->EndRealbuffer) allocThreadBuffers();
    return ctx;
}

}  // namespace

ThreadRuntimeContext* getThreadContext() {
    if (!g_contextKeyValid) return nullptr;
    auto* ctx = static_cast<ThreadRuntimeContext*>(pthread_getspecific(g_contextKey));
    if (ctx) return ctx;
    // calloc leaves the buffer ends, the binding's record and the function stack null, read
    // elsewhere as not allocated, not bound and empty.
    ctx = static_cast<ThreadRuntimeContext*>(std::calloc(1, sizeof(ThreadRuntimeContext)));
    // On failure null is returned and the next call tries again.
    if (ctx && pthread_setspecific(g_contextKey, ctx) != 0) {
        std::free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

ThreadRuntimeContext* bindModel(const altivex::ModelBinding& binding) {
    ThreadRuntimeContext* ctx = getThreadContext();
    if (ctx) ctx->model = binding;
    return ctx;
}

// Returns a reference to the thread's own binding or to g_defaultBinding itself, so later
// bindModel or setDefaultModelBinding calls change what it shows.
const altivex::ModelBinding& boundModel() {
    if (g_contextKeyValid) {
        auto* ctx = static_cast<ThreadRuntimeContext*>(pthread_getspecific(g_contextKey));
        if (ctx && ctx->model.record) return ctx->model;
    }
    return g_defaultBinding;
}

// Unlike boundModel, never falls back to the default binding's record.
ModelInstanceData* boundModelData() {
    if (!g_contextKeyValid) return nullptr;
    auto* ctx = static_cast<ThreadRuntimeContext*>(pthread_getspecific(g_contextKey));
    return ctx ? ctx->model.record : nullptr;
}

void setDefaultModelBinding(const altivex::ModelBinding& binding) { g_defaultBinding = binding; }

void setModelBindingSource(ModelBindingSource source) { g_bindingSource = source; }

altivex::ModelBinding bindingOfRecord(ModelInstanceData* record) {
    if (!record || !g_bindingSource) return g_defaultBinding;
    return g_bindingSource(record);
}

void unbindModelData(const ModelInstanceData* record) {
    if (!g_contextKeyValid) return;
    auto* ctx = static_cast<ThreadRuntimeContext*>(pthread_getspecific(g_contextKey));
    // Only a binding to this record is cleared; another bound record stays.
    if (ctx && ctx->model.record == record) ctx->model = altivex::ModelBinding{};
}

void allocThreadBuffers() {
    ThreadRuntimeContext* ctx = getThreadContext();
    if (!ctx || ctx->EndRealbuffer) return;
    auto* reals = static_cast<double*>(std::calloc(altivex::kRealBufferSize, sizeof(double)));
    auto* ints = static_cast<std::int32_t*>(std::calloc(altivex::kIntegerBufferSize, sizeof(std::int32_t)));
    auto* sizes = static_cast<std::int32_t*>(std::calloc(altivex::kSizeBufferSize, sizeof(std::int32_t)));
    auto* strings = static_cast<char**>(std::calloc(altivex::kStringBufferSize, sizeof(char*)));
    auto* chars = static_cast<char*>(std::calloc(altivex::kCharBufferSize, 1));
    // All five buffers or none: a partial success is freed.
    if (!reals || !ints || !sizes || !strings || !chars) {
        // Left without buffers: every allocation then fails as an overflow.
        std::free(reals);
        std::free(ints);
        std::free(sizes);
        std::free(strings);
        std::free(chars);
        return;
    }
    // initialMark keeps the allocated starts, which freeThreadBuffers frees and resetMarks returns
    // to.
    MarkPlace starts{reals, ints, sizes, strings};
    ctx->initialMark = {starts, starts};
    ctx->currentMark = {starts, starts};
    ctx->EndRealbuffer = reals + altivex::kRealBufferSize;
    ctx->EndIntegerbuffer = ints + altivex::kIntegerBufferSize;
    ctx->EndSizebuffer = sizes + altivex::kSizeBufferSize;
    ctx->EndStringbuffer = strings + altivex::kStringBufferSize;
    ctx->simplestring = chars;
    ctx->stringmark = chars;
    ctx->Endsimplestring = chars + altivex::kCharBufferSize;
}

void freeThreadBuffers(ThreadRuntimeContext* ctx) {
    if (!ctx || !ctx->EndRealbuffer) return;
    std::free(ctx->initialMark.place.Realbuffer);
    std::free(ctx->initialMark.place.Integerbuffer);
    std::free(ctx->initialMark.place.Sizebuffer);
    std::free(ctx->initialMark.place.Stringbuffer);
    std::free(ctx->simplestring);
    ctx->initialMark = {};
    ctx->currentMark = {};
    ctx->stringmark = ctx->simplestring = ctx->Endsimplestring = nullptr;
    // A null EndRealbuffer makes the next mark or allocation allocate fresh buffers.
    ctx->EndRealbuffer = nullptr;
    ctx->EndIntegerbuffer = nullptr;
    ctx->EndSizebuffer = nullptr;
    ctx->EndStringbuffer = nullptr;
}

void freeCurrentThreadBuffers() {
    if (!g_contextKeyValid) return;
    freeThreadBuffers(static_cast<ThreadRuntimeContext*>(pthread_getspecific(g_contextKey)));
}

void releaseInstanceBuffers() { freeCurrentThreadBuffers(); }

// Returns the mark as it was and makes the current place the new previous: e.g. place P, 10 reals
// allocated, releaseToMark puts place back at P. Without a context the mark is all null.
BufferMark takeMark() {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    if (!ctx) return {};
    BufferMark m = ctx->currentMark;
    ctx->currentMark.previous = ctx->currentMark.place;
    return m;
}

void updateMarkPlace(BufferMark* saved) {
    // Also moves previous to the current place; saved receives only that place.
    BufferMark m = takeMark();
    if (saved) saved->place = m.place;
}

void releaseToMark() {
    if (ThreadRuntimeContext* ctx = contextWithBuffers()) ctx->currentMark.place = ctx->currentMark.previous;
}

void restoreMark(const BufferMark& saved) {
    // Restores place and previous together, so the saved mark of a nested takeMark also brings
    // back the enclosing release point.
    if (ThreadRuntimeContext* ctx = contextWithBuffers()) ctx->currentMark = saved;
}

void resetMarks() {
    if (ThreadRuntimeContext* ctx = contextWithBuffers()) {
        ctx->currentMark = ctx->initialMark;
        ctx->stringmark = ctx->simplestring;
    }
}

void resetMarksAndStack() {
    resetMarks();
    if (ThreadRuntimeContext* ctx = getThreadContext()) {
        ctx->functionStack = nullptr;
        ctx->frameWord = 0;
    }
}

char* getStringMark() {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    return ctx ? ctx->stringmark : nullptr;
}

void setStringMark(char* position) {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    if (ctx && position) ctx->stringmark = position;
}

// Text outside [position, stringmark) is returned as is, the mark lowered to position. Otherwise,
// e.g. "ab" at position + 20 with the mark at position + 40 moves to position and the mark becomes
// position + 3; memmove allows the overlap. Text not ending before the mark is returned with the
// mark unchanged.
const char* keepString(const char* text, char* position) {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    if (!ctx || !text || !position) return text;
    if (text < position || text >= ctx->stringmark) {
        ctx->stringmark = position;
        return text;
    }
    std::size_t n = std::strlen(text) + 1;
    if (n <= static_cast<std::size_t>(ctx->stringmark - text)) {
        std::memmove(position, text, n);
        ctx->stringmark = position + n;
        return position;
    }
    return text;
}

double* allocReals(int n) {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    if (!ctx) scratchFailure("currentMark.place.Realbuffer<EndRealbuffer", kRealsMessage);
    return bump(ctx->currentMark.place.Realbuffer, ctx->EndRealbuffer, n,
                "currentMark.place.Realbuffer<EndRealbuffer", kRealsMessage);
}

std::int32_t* allocIntegers(int n) {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    if (!ctx) scratchFailure("currentMark.place.Integerbuffer<EndIntegerbuffer", kIntegersMessage);
    return bump(ctx->currentMark.place.Integerbuffer, ctx->EndIntegerbuffer, n,
                "currentMark.place.Integerbuffer<EndIntegerbuffer", kIntegersMessage);
}

std::int32_t* allocSizes(int n) {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    if (!ctx) scratchFailure("currentMark.place.Sizebuffer<EndSizebuffer", kSizesMessage);
    return bump(ctx->currentMark.place.Sizebuffer, ctx->EndSizebuffer, n,
                "currentMark.place.Sizebuffer<EndSizebuffer", kSizesMessage);
}

char** allocStrings(int n) {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    if (!ctx) scratchFailure("currentMark.place.Stringbuffer<EndStringbuffer", kStringsMessage);
    return bump(ctx->currentMark.place.Stringbuffer, ctx->EndStringbuffer, n,
                "currentMark.place.Stringbuffer<EndStringbuffer", kStringsMessage);
}

namespace {

// The condition of bump: n elements can be taken at place.
template <class T>
bool fits(const T* place, const T* end, int n) {
    return place && end && n >= 0 && n < end - place;
}

}  // namespace

// Same test as bump, so a caller can check before an allocation that would not return; false
// without a context.
bool scratchFits(int reals, int integers, int sizes, int strings) {
    const ThreadRuntimeContext* ctx = contextWithBuffers();
    if (!ctx) return false;
    const MarkPlace& p = ctx->currentMark.place;
    return fits(p.Realbuffer, ctx->EndRealbuffer, reals) && fits(p.Integerbuffer, ctx->EndIntegerbuffer, integers) &&
           fits(p.Sizebuffer, ctx->EndSizebuffer, sizes) && fits(p.Stringbuffer, ctx->EndStringbuffer, strings);
}

// The static buffers are process-wide, so results here outlive any mark and any thread.
double* allocRealsNon(int n) {
    return bump(currentMarkNon.place.Realbuffer, g_staticReals + altivex::kStaticRealBufferSize, n,
                "currentMarkNon.place.Realbuffer<EndRealbufferNon", kRealsMessage);
}

std::int32_t* allocIntegersNon(int n) {
    return bump(currentMarkNon.place.Integerbuffer, g_staticIntegers + altivex::kStaticIntegerBufferSize, n,
                "currentMarkNon.place.Integerbuffer<EndIntegerbufferNon", kIntegersMessage);
}

std::int32_t* allocSizesNon(int n) {
    return bump(currentMarkNon.place.Sizebuffer, g_staticSizes + altivex::kStaticSizeBufferSize, n,
                "currentMarkNon.place.Sizebuffer<EndSizebufferNon", kSizesMessage);
}

char** allocStringsNon(int n) {
    return bump(currentMarkNon.place.Stringbuffer, g_staticStrings + altivex::kStaticStringBufferSize, n,
                "currentMarkNon.place.Stringbuffer<EndStringbufferNon", kStringsMessage);
}
