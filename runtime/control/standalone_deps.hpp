// Services of the model-services layer that the stand-alone run calls: the
// input-signal loader.
#pragma once

#include "runtime/model/input_signals.hpp"
