// What the control and model fixtures share: a fresh calloc'ed instance
// made current, whose messages are captured into one list.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_interface.hpp"
#include "tests/runtime/base/message_capture.hpp"
#include "tests/models/mock_model.hpp"

namespace instancetest {

// The messages are those of the one message-capture helper.
using krt_test::Message;
inline std::vector<Message>& messages() { return krt_test::capturedMessages(); }
inline constexpr auto captureMessage = &krt_test::collectMessage;

// Everything printed, concatenated.
inline std::string printed() {
    std::string all;
    for (const Message& m : messages()) all += m.text;
    return all;
}

// How often part occurs in text.
inline int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// The kind of the first message containing part, or -1.
inline int kindOf(const std::string& part) {
    for (const Message& m : messages())
        if (m.text.find(part) != std::string::npos) return m.kind;
    return -1;
}

// A zeroed instance with reset defaults, made current, its messages captured
// (the list emptied) and the mock model reset. Free it with std::free.
inline KorvaneThreadData* newInstance() {
    auto* data = static_cast<KorvaneThreadData*>(std::calloc(1, sizeof(KorvaneThreadData)));
    korvaneSetThreadData(data);
    korvaneResetThreadData(0);
    data->messageCallback = captureMessage;
    messages().clear();
    mock::reset();
    return data;
}

// The mock model's declarations (at most four of each): nx states and their
// derivatives, then nu inputs, ny outputs, nw auxiliaries and np parameters.
inline void declareMockSignals(int nx, int nu, int ny, int nw, int np) {
    static const char* const xs[] = {"x1", "x2", "x3", "x4"};
    static const char* const ds[] = {"der(x1)", "der(x2)", "der(x3)", "der(x4)"};
    static const char* const us[] = {"u1", "u2", "u3", "u4"};
    static const char* const ys[] = {"y1", "y2", "y3", "y4"};
    static const char* const ws[] = {"w1", "w2", "w3", "w4"};
    static const char* const ps[] = {"p1", "p2", "p3", "p4"};
    for (int i = 0; i < nx; ++i) blo3sx_(xs[i], "", 2, 0);
    for (int i = 0; i < nx; ++i) blo3sd_(ds[i], "", 7, 0);
    for (int i = 0; i < nu; ++i) blo3su_(us[i], "", 2, 0);
    for (int i = 0; i < ny; ++i) blo3sy_(ys[i], "", 2, 0);
    for (int i = 0; i < nw; ++i) blo3sw_(ws[i], "", 2, 0);
    for (int i = 0; i < np; ++i) blo3pd_(ps[i], "", 2, 0);
}

// Describes the mock model: nx states (own), ny outputs, nw auxiliaries, nz
// indicator elements (one declaration), np parameters and nu inputs, all
// declared fully.
inline void describeMockScript(int nx, int ny, int nw, int nz, int np, int nu) {
    mock::Script& s = mock::script();
    s.sig[0] = nx;
    s.sig[1] = nu;
    s.sig[2] = ny;
    s.sig[3] = nz > 0 ? 1 : 0;
    s.sig[4] = nw;
    s.sig[5] = np;
    s.dim[0] = nx;
    s.dim[1] = nu;
    s.dim[2] = ny;
    s.dim[3] = nz;
    s.dim[4] = nw;
    s.dim[5] = np;
    s.dim[8] = nx + ny + nw + nz + 5;
    s.dim[11] = nx;
    s.iuser[0] = nx;
    s.iuser[1] = ny;
    s.iuser[2] = nw;
    s.iuser[3] = nz;
    s.declare = [nx, ny, nw, np, nu] { declareMockSignals(nx, nu, ny, nw, np); };
}

}  // namespace instancetest
