// Per-instance state of the table services: the table store, the table-file
// cache and the data-file cache with its prepared 2D tables. Data only; a
// field group of KorvaneThreadData. A zero-filled group is an empty store.
#pragma once

#include <cstdint>

#include "runtime/base/amat.hpp"

namespace krt {

inline constexpr int kMaxTables = 800;
inline constexpr int kMaxDataFileMatrices = 1000;

struct TableRecord {
    char* tableName;              // owned copy, or null
    char* fileName;               // owned copy, or null
    const double* data;           // the caller's array, a built-in table or a cached file matrix
    double startTime;             // time tables: inactive before this time
    double offset;                // time tables: read at time - offset
    std::int32_t colWise;         // 1 column by column, 0 row by row
    std::int32_t nipo;            // 0 time table, 1 1D, 2 2D
    std::int32_t extrapolation;   // time tables: 0 hold, 1 extrapolate, 2 periodic
    std::int32_t nipoType;        // 0 linear, 1 spline
    std::int32_t state;           // time tables: 0 inside, 1 before start, 2 before first, 3 after last
    std::int32_t dims[3];         // rows, columns, unused
    std::int32_t cache[3];        // interval caches of the first and second abscissa
};

struct TableFileMatrix {
    TableFileMatrix* next;
    AmatMatrix matrix;
};

struct TableFileEntry {
    TableFileEntry* next;
    char* fileName;               // owned copy
    TableFileMatrix* matrices;    // in file order
};

struct DataFileEntry {
    AmatMatrix matrix;
    char* fileName;               // owned copy of the file it was read from
    std::int32_t prepared;        // ExternalTable2: vectors built (or their allocation failed)
    AmatMatrix preparedDims, preparedGrid, preparedValues;
};

struct TableState {
    TableRecord* records;         // kMaxTables records, allocated on the first definition
    std::int32_t count;           // tables defined: IDs 0 .. count-1
    TableFileEntry* files;        // table-file cache, in loading order
    DataFileEntry* dataFiles;     // kMaxDataFileMatrices entries, allocated on first use
    std::int32_t dataFileCount;
};

}  // namespace krt
