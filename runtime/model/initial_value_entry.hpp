// One entry of the initial-value tables of the experiment input file.
// (The input-file reader owns this record; this header carries it until that
// reader joins the tree and then includes the reader's header instead.)
#pragma once

#include <cstdint>

extern "C" {

struct InitialValueEntry {
    double value;
    double weight;
    double min;
    double max;
    double nominal;
    std::uint8_t kind;       // 0 fixed, 1 free, 2 desired, 3 continue
    std::uint8_t category;   // 1 parameter .. 8 string parameter; 0 not written
    std::int16_t baseType;
};

}  // extern "C"
