// libFuzzer target: the matrix-file reader on arbitrary file contents.
//
// Each input is written to a scratch file and read three ways: without class
// (every matrix in its stored type), with a class check and row matrices,
// and through amatGetName with char rows untrimmed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "runtime/base/amat.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

const std::string& amatScratch() {
    static const std::string name = fuzztest::scratchFile("amat_fuzz");
    return name;
}

void readAll(const char* className, int presetType, int trim, bool byName) {
    AmatReadFile file;
    if (amatGetOpen(amatScratch().c_str(), className, nullptr, &file) != 0) return;
    free(amatGetClass(&file));
    free(amatGetDescr(&file));
    for (int k = 0; k < 16; ++k) {
        AmatMatrix m;
        amatInit(&m);
        m.type = presetType;
        if (byName) {
            int endOfFile = 0;
            char* name = amatGetName(&file, &endOfFile);
            if (!name) break;
            free(name);
        }
        int rc = amatGetMatrixP3(&file, &m, 0, nullptr, trim);
        if (rc == 0 && m.type == charMatrix && m.nrow <= 4096) {
            // Exercise the text helpers on what was read (quadratic at worst).
            amatTextFind(&m, "x");
            int* index = amatTextIndex(&m, &m, 0);
            free(index);
        }
        amatDel(&m);
        if (rc != 0) break;
    }
    amatGetClose(&file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(amatScratch().c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    readAll("NoClass", voidMatrix, 1, false);
    readAll("Atest", doubleRowMatrix, 1, false);
    readAll("NoClass", voidMatrix, 0, true);
    readAll("NoClass", integerMatrix, 1, false);
    return 0;
}
