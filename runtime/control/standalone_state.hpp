// Instance fields of the stand-alone run: the request-file protocol words
// that the reset does not cover and the command-line main's own flags.
#pragma once

#include <cstdint>

namespace krt {

struct StandaloneState {
    std::uint32_t highestRequest;   // largest request number of an accepted set command
    std::int32_t multiSimulation;   // 1: the main runs rows of a multi-simulation (no polling)
    // The main's run record's own description texts (see runRecordOwnDescriptions).
    char** recordDescriptions;
    std::int32_t recordDescriptionCount;
};

}  // namespace krt
