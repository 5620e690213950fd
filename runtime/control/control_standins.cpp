// Minimal stand-ins for services of the simulation control layer, so that
// the model interface links and can be tested on its own. The control layer
// replaces them; delete this file when it does.
#include "runtime/model/model_deps.hpp"

extern "C" {

// No request or stop file is ever found.
int atoutputpoint_(double*) { return 0; }

int ReceiveAndHandleRequest(double*, double*, double*, double*) { return 0; }

}  // extern "C"
