// Weak stand-ins for services of the run-time base (message tables, work
// storage, block name) that another module provides. The real definitions
// take precedence at link time; delete this file once they are in the tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_deps.hpp"

namespace {

// Maps a message number to its printf-style template. Any number without a case gets the default
// text.
const char* dserruText(int number) {
    switch (number) {
    case 1001: return "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(1) (= %d) has to be\nin the range 0 <= INFO(1) <= 3.\n";
    case 1002: return "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(2) (= %d) has to be 0 or 1.\n";
    case 1003: return "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument SIG(%d) = %d.\nMust be greater than or equal to zero.\n";
    case 1004: return "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument DIM(%d) = %d.\nMust be greater than or equal to zero.\n";
    case 1007: return "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Arguments DIM(1) (=%d), DIM(12) (=%d)\nand DIM(13) (=%d) are not compatible to each other\n(if DIM(14)=0 and DIM(15)=0, DIM(12)+DIM(13) = DIM(1) required).\n";
    case 1008: return " Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(3) (= %d) has to be 0 or 1.\n";
    case 1010: return "Error should never occur:\nBlock identifier IDBLO (= %d) is not in the range\n1 <= IDBLO <= %d.\n";
    case 1034: return "Warning in DSblock utility subroutine BLO3SID:\nInput argument TYPE (=%d) has to be 0, 1, 2, 3 or 4.\nOutput arguments are set according to: DVAL=0.0D0, IERR=1.\n";
    case 1035: return "Warning in DSblock utility subroutine BLO3SII:\nInput argument TYPE (=%d) has to be 1, 2 or 3.\nOutput arguments are set according to: IVAL=0, IERR=1.\n";
    case 1040: return "Error in DSblock utility subroutine BLO3Px/BLO3Rx:\nDefinition of %s parameter %s is rejected, since all\nrequired %d parameters are already defined.\nYou have to modify your blockB subroutine correspondingly.\n";
    case 1041: return "Error in DSblock utility subroutine BLO3Rx:\nDefinition of %s parameter %s with its\n%d array elements is rejected, since more\nparameter elements defined as required\n(number of already defined parameter elements: %d,\n maximum number of parameter elements        : %d).\nYou have to modify your blockB subroutine correspondingly.\n";
    case 1042: return "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough parameters defined\n(number of defined parameters          : %d,\n number of required parameters (SIG(6)): %d)\n";
    case 1043: return "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough parameter elements defined\n(number of defined parameter elements : %d,\n number of required parameter elements: %d)\n";
    case 1045: return "Error in DSblock utility subroutine BLO3Tx:\nArgument NDIM (= %d) of %s-signal %s is wrong.\nMust be in the range 1 <= NDIM <= 6.\nYou have to modify your blockB subroutine correspondingly.\n";
    case 1046: return "Error in DSblock utility subroutine BLO3Tx:\nArgument DIM(%d) = %d of %s-signal %s is wrong.\nMust be greater than zero.\nYou have to modify your blockB subroutine correspondingly.\n";
    case 1047: return "Error in DSblock utility subroutine BLO3Sx/BLO3Tx:\nDefinition of %s-signal %s is rejected, since all\nrequired %d signals are already defined.\nYou have to modify your blockB subroutine correspondingly.\n";
    case 1048: return "Error in DSblock utility subroutine BLO3Sx:\nDefinition of signal \"%s\" is rejected since for this signal\ncategory already %d elements defined, which is the maximum.\nYou have to modify your blockB subroutine correspondingly.\n";
    case 1051: return "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough %s-signals defined\n(number of defined signals : %d,\n number of required signals: %d)\n";
    case 1052: return "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough %s-signal elements defined\n(number of defined signal elements : %d,\n number of required signal elements: %d)\n";
    default: return "No error text available (wrong error number %d).\n";
    }
}

// Gives the bytes per element for kinds 1 to 6, read from the table at kind-1. Any other kind
// gives 0, which both storage routines reject.
int elementSize(int kind) {
    static const int sizes[6] = {4, 4, 8, 8, 8, 1};
    return (kind >= 1 && kind <= 6) ? sizes[kind - 1] : 0;
}

}  // namespace

extern "C" {

// Expands the template itself. Each %d takes the next int, each %e the next double and each %s the
// next string, and each type advances its own pointer, so the values of each type are used in
// order however they interleave. A null ints or doubles array prints 0. A %s with no strings
// array, any other conversion, and a lone trailing % are copied literally.
__attribute__((weak)) void dserrPrint(int kind, const char*, const char* text, double* doubles, int* ints,
                                      char* strings, int fieldLength) {
    std::string out;
    char number[64];
    for (const char* p = text; p && *p; ++p) {
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == 'd') {
            std::snprintf(number, sizeof number, "%d", ints ? *ints++ : 0);
            out += number;
        } else if (*p == 'e') {
            std::snprintf(number, sizeof number, "%e", doubles ? *doubles++ : 0.0);
            out += number;
        } else if (*p == 's' && strings) {
            // With a positive fieldLength the strings are fixed-width fields packed back to back.
            // A field ends at its first NUL or after fieldLength characters, trailing blanks and
            // tabs are trimmed, and at least one character is kept. For example, a field length of
            // 8 with "ab      " gives "ab".
            if (fieldLength > 0) {
                int end = fieldLength;
                for (int i = 0; i < fieldLength; ++i)
                    if (strings[i] == '\0') { end = i; break; }
                while (end > 1 && (strings[end - 1] == ' ' || strings[end - 1] == '\t')) --end;
                out.append(strings, static_cast<std::size_t>(end > 0 ? end : 1));
                strings += fieldLength;
            } else {
                // Otherwise the strings are NUL-terminated and stored one after another.
                out += strings;
                strings += std::strlen(strings) + 1;
            }
        } else {
            out += '%';
            out += *p;
        }
    }
    // The expanded text is cut to 1999 characters before printing.
    if (out.size() > 1999) out.resize(1999);
    aprint(kind, out.c_str());
}

// Numbers outside 1001..1053 select the default text, and the number itself is printed through own
// instead of the caller's ints. The function always returns 0.
__attribute__((weak)) int dserru_(int* kind, int* number, double* doubles, int* ints, char* strings,
                                  ftnlen fieldLength) {
    int n = *number;
    int own = n;
    const bool inRange = n >= 1001 && n <= 1053;
    dserrPrint(*kind, "DSERRU", dserruText(inRange ? n : 0), doubles, inRange ? ints : &own, strings,
               fieldLength);
    return 0;
}

// Allocates count zero-filled blocks of lengths[i] elements and returns each one as a 1-based
// element index from the thread's workBase. Status is 1 for a non-positive length, 2 for a kind
// that elementSize rejects, and 3 when calloc fails or there is no thread data. On a failure the
// loop stops, and the blocks made before it stay allocated.
__attribute__((weak)) void workStorageAlloc(std::int64_t* indexes, int* lengths, int* count, int* kind,
                                            int* status) {
    KorvaneThreadData* d = korvaneGetThreadData();
    const int b = elementSize(*kind);
    for (int i = 0; i < *count; ++i) {
        const int length = lengths[i];
        if (length <= 0) {
            std::printf("Storage to be allocated is zero or negativ (len=%d).\n", length);
            *status = 1;
            return;
        }
        if (b == 0) {
            std::printf("Storage type (= %d) to be allocated must be 1, 2, 3, 4.\n", *kind);
            *status = 2;
            return;
        }
        // One extra element lets the first element move forward to an address that is a whole
        // number of elements from workBase.
        auto* block = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(length) + 1, b));
        if (!block || !d) {
            std::free(block);
            std::printf("Not possible to allocate storage for %d numeric elements.\n", length);
            *status = 3;
            return;
        }
        const auto base = reinterpret_cast<std::intptr_t>(d->storage.workBase);
        const auto start = reinterpret_cast<std::intptr_t>(block);
        // a is the smallest element offset whose address lies after start, so first is 1 to b
        // bytes past start. For example, base 1000, start 1003 and b 8 give a = 1 and first =
        // 1008.
        std::int64_t a = start < base ? 1 - (base - start + b - 1) / b : (start - base) / b + 1;
        const std::intptr_t first = base + static_cast<std::intptr_t>(a) * b;
        // The byte before the first element keeps that distance (5 in the example, which returns
        // index 2), so workStorageFree can recover the pointer that calloc returned.
        reinterpret_cast<unsigned char*>(first)[-1] = static_cast<unsigned char>(first - start);
        indexes[i] = a + 1;
    }
    *status = 0;
}

// Turns each index back into its element address, reads the distance byte in front of it and frees
// the original block. The kind and workBase must match those of the allocation.
__attribute__((weak)) void workStorageFree(std::int64_t* indexes, void*, int* count, int* kind) {
    KorvaneThreadData* d = korvaneGetThreadData();
    const int b = elementSize(*kind);
    if (!d || b == 0) return;
    for (int i = 0; i < *count; ++i) {
        const std::intptr_t first =
            reinterpret_cast<std::intptr_t>(d->storage.workBase) + static_cast<std::intptr_t>(indexes[i] - 1) * b;
        const int distance = reinterpret_cast<unsigned char*>(first)[-1];
        std::free(reinterpret_cast<void*>(first - distance));
    }
}

// Only block 1 is accepted. Any other number reports message 1010 with the block number and the
// bound 1, and sets error to 1. For block 1 the name is "dsblock", padded with blanks or cut to
// nameLength, with no NUL.
__attribute__((weak)) void dsblockNameOf_(int* block, char* name, int* error, ftnlen nameLength) {
    *error = 0;
    if (*block != 1) {
        int kind = 2, number = 1010;
        int ints[2] = {*block, 1};
        double value = 0.0;
        // The message has no %s, so a one-blank field is enough.
        char blank[1] = {' '};
        dserru_(&kind, &number, &value, ints, blank, 1);
        *error = 1;
        return;
    }
    for (int i = 0; i < nameLength; ++i) name[i] = i < 7 ? "dsblock"[i] : ' ';
}

}  // extern "C"
