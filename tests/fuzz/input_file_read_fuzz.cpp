// libFuzzer target: the experiment input-file reader ("dsin.txt").
//
// Each input is written to a scratch file and read into a new record; a record
// that reads is written back in both encodings and read again into the same
// record, which exercises the path that fills given storage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/base/input_file.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

void release(InputRecord* r) {
    krt::akorvaneClear(r);
    std::free(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string input = fuzztest::scratchFile("input_file_fuzz_in");
    static const std::string copy = fuzztest::scratchFile("input_file_fuzz_copy");
    FILE* f = std::fopen(input.c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    InputRecord* r = krt::akorvaneRead(input.c_str(), nullptr);
    if (!r) return 0;
    if (r->nx >= 0 && r->nx <= r->ni) {
        std::vector<double> scales(static_cast<std::size_t>(r->nx) + 1);
        krt::akorvaneStateScales(r, scales.data());
    }
    for (int binary : {0, 1}) {
        if (krt::akorvaneWrite(copy.c_str(), binary, r, "fuzz") == 0) krt::akorvaneRead(copy.c_str(), r);
    }
    krt::akorvaneRead(input.c_str(), r);
    release(r);
    return 0;
}
