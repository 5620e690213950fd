// The scratch file a fuzz target writes its input to before a reader opens
// it: in TMPDIR (or /tmp), named for the target and the process.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzztest {

inline std::string scratchFile(const std::string& what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + what + "_" + std::to_string(getpid());
}

}  // namespace fuzztest
