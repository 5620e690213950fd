/*
 * Routes the runtime's messages to the host's logger. fmiLog puts any text that fmiCollectMessage
 * has gathered in front of a newly formatted message. It then sends the result through
 * fmiSendToHost, which doubles each '%', and empties the gathered text. Messages from the model
 * reach fmiModelMessage through sinks that are installed when the library loads. fmiModelMessage
 * finds the instance through a thread-local pointer that enterModelCall sets, and either sends the
 * message at once or gathers it. When logging is off, fmi2OK messages are dropped at every stage,
 * but warnings and errors still go out.
 */
#include "fmu/fmi/fmi_log.hpp"

#include <cstdarg>
#include <cstring>

#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/support/model_messages.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

constexpr int kLogBuffer = 1024;          // 1023 characters and the NUL
// This is the copy buffer for model text, where each '#' is doubled.
constexpr int kModelMessageBuffer = 4096;
// This caps how many characters fmiStrDup copies.
constexpr std::size_t kNameCopyMax = 1024;

// The instance whose model call runs on this thread.
thread_local FmuInstance* t_instanceInModelCall = nullptr;

// Every message of the model and its run-time support ends in
// fmiModelMessage; those of the built-in run-time base go the way of the
// model's own messages.
__attribute__((constructor)) void installModelMessageSinks() {
    // The constructor attribute makes this run when the library loads, before any host call.
    altivex::setModelMessageSink(&fmiModelMessage);
    krt::setModelMessageBridge(&modelMessageLevel);
}

}  // namespace

int fmiSendToHost(const fmi2CallbackFunctions* callbacks, const char* instanceName, fmi2Status status,
                  const char* category, const char* text) {
    if (!callbacks || !callbacks->logger) return 0;
    // The host's logger treats the message as a printf format.
    char escaped[2 * kLogBuffer];
    std::size_t n = 0;
    // The bound n + 2 leaves room for a doubled '%' and the NUL. For example, "50%" is sent as
    // "50%%". Text past about 2046 characters is cut off.
    for (const char* p = text; *p && n + 2 < sizeof escaped; ++p) {
        if (*p == '%') escaped[n++] = '%';
        escaped[n++] = *p;
    }
    escaped[n] = '\0';
    callbacks->logger(callbacks->componentEnvironment, instanceName, status, category, escaped);
    return 1;
}

int fmiLog(FmuInstance* instance, const char* instanceName, fmi2Status status, const char* category,
           const char* format, ...) {
    // With logging off, fmi2OK messages stop here, but warnings and errors still go out.
    if (!instance->loggingOn && status == fmi2OK) return 0;
    char buffer[kLogBuffer];
    // The gathered prefix is copied first, and the new message is formatted after it in the room
    // that is left.
    std::size_t used = static_cast<std::size_t>(instance->prefixEnd - instance->messagePrefix);
    std::memcpy(buffer, instance->messagePrefix, used);
    buffer[used] = '\0';
    va_list args;
    va_start(args, format);
    krt::vsnprintfC(buffer + used, sizeof buffer - used, format, args);
    va_end(args);
    int result = fmiSendToHost(instance->callbacks, instanceName, status, category, buffer);
    // The prefix is cleared after each send, so gathered text goes out only with the next message.
    instance->prefixEnd = instance->messagePrefix;
    instance->messagePrefix[0] = '\0';
    return result;
}

void fmiCollectMessage(FmuInstance* instance, const char*, fmi2Status status, const char*, const char* format,
                       ...) {
    if (!instance->loggingOn && status == fmi2OK) return;
    // last keeps one byte of messagePrefix in reserve. If the new text is empty, fails, or would
    // not fit in the room, the whole prefix is discarded rather than cut short.
    char* last = instance->messagePrefix + altivex::kMessagePrefixSize - 1;
    const auto room = static_cast<std::size_t>(last - instance->prefixEnd);
    va_list args;
    va_start(args, format);
    int n = room > 0 ? krt::vsnprintfC(instance->prefixEnd, room, format, args) : 0;
    va_end(args);
    if (n >= 1 && static_cast<std::size_t>(n) < room) {
        instance->prefixEnd += n;
    } else {
        instance->prefixEnd = instance->messagePrefix;
        instance->messagePrefix[0] = '\0';
    }
}

FmuInstance* instanceInModelCall() { return t_instanceInModelCall; }

// The previous instance is returned so that the caller can restore it when its model call ends,
// which keeps nested calls correct.
FmuInstance* enterModelCall(FmuInstance* instance) {
    FmuInstance* outer = t_instanceInModelCall;
    t_instanceInModelCall = instance;
    return outer;
}

void fmiModelMessage(const char* text, int immediate, int level) {
    char buffer[kModelMessageBuffer];
    std::size_t n = 0;
    // Each '#' is written twice, for example "a#b" becomes "a##b", within 4095 characters.
    for (const char* p = text ? text : ""; *p && n < kModelMessageBuffer - 1; ++p) {
        buffer[n++] = *p;
        if (*p == '#' && n < kModelMessageBuffer - 1) buffer[n++] = '#';
    }
    buffer[n] = '\0';
    FmuInstance* instance = instanceInModelCall();
    // A message that comes outside any model call is dropped.
    if (!instance) return;
    // An error ends the evaluation with a model error (QiErr 1): it comes at
    // the status the running call answers that with.
    const fmi2Status status = level == 0   ? fmi2OK
                              : level == 1 ? fmi2Warning
                                           : fmiModelFailureStatus(instance, krt::kResultError);
    // An immediate message is sent now, with any gathered prefix. Otherwise the message is added
    // to that prefix.
    if (immediate)
        fmiLog(instance, instance->instanceName, status, "", "%s", buffer);
    else
        fmiCollectMessage(instance, instance->instanceName, status, "", "%s", buffer);
}

char* fmiStrDup(const fmi2CallbackFunctions* callbacks, const char* text) {
    if (!text) text = "<NULL>";
    const std::size_t n = strnlen(text, kNameCopyMax);
    // n + 1 bytes hold the n copied characters and the NUL. An allocation failure returns null,
    // which instantiation treats as a failure.
    auto* copy = static_cast<char*>(callbacks->allocateMemory(n + 1, 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}
