// State selection of the built-in run-time, tied to the model instance bound
// to the calling thread: checks are skipped while that instance is evaluated
// for a Jacobian, and a rejected selection requests a step event from it.
#pragma once

// Installs the hooks; done once when the library is loaded.
void installStateSelectionHooks();
