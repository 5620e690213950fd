// Test-only hook of the oscillator model: called from its equations with the
// request, so that a test can send messages or raise errors inside a model
// call. Null in normal use.
#pragma once

using OscillatorTestHook = void (*)(int request);
extern OscillatorTestHook oscillatorTestHook;
