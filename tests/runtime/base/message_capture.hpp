// Test helper: a current instance whose message callback collects every text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/base/thread_data.hpp"

namespace krt_test {

struct Message {
    int kind;
    std::string text;
};

inline std::vector<Message>& capturedMessages() {
    static thread_local std::vector<Message> messages;
    return messages;
}

inline int collectMessage(int kind, const char* text) {
    capturedMessages().push_back({kind, text ? text : ""});
    return 0;
}

// Makes a fresh instance current for the life of the object.
class MessageCapture {
public:
    MessageCapture() {
        korvaneSetThreadData(&data_);
        korvaneResetThreadDataDefault();
        data_.messageCallback = collectMessage;
        capturedMessages().clear();
    }
    ~MessageCapture() { korvaneSetThreadData(nullptr); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    KorvaneThreadData& data() { return data_; }
    const std::vector<Message>& messages() const { return capturedMessages(); }
    void clear() { capturedMessages().clear(); }
    // All texts concatenated, in the order they arrived.
    std::string all() const {
        std::string s;
        for (const Message& m : capturedMessages()) s += m.text;
        return s;
    }
    // All messages as "kind:text", in the order they arrived.
    std::string text() const {
        std::string s;
        for (const Message& m : capturedMessages()) s += std::to_string(m.kind) + ":" + m.text;
        return s;
    }

private:
    KorvaneThreadData data_{};
};

}  // namespace krt_test
