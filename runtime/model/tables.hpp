// The table store of an instance and 1D interpolation in its tables. A model
// defines a table with vtrTableInit, receives its ID and interpolates with it
// on every evaluation. The store, the table-file cache and the interval
// caches belong to the calling thread's instance.
#pragma once

#include "runtime/base/export.hpp"
#include "runtime/model/table_state.hpp"

extern "C" {

// Defines a table (nipo 0 time, 1 1D, 2 2D; nipoType 0 linear, 1 spline)
// from the matrix argument, a built-in table or a table file; ID or -2.
KRT_API double vtrTableInit(double nipo, double nipoType, const char* tableName, const char* fileName,
                            double* table, int nrow, int ncol, double colWise);
// Frees the table-file cache and empties the store.
KRT_API void vtrTableClear(void);
KRT_API double vtrTableIpo1(double tableID, double icol, double u);
KRT_API double vtrTableIpo1Der(double tableID, double icol, double u, double du);
KRT_API double vtrTableIpo1DerDer(double tableID, double icol, double u, double du, double ddu);
// Lists the store as information messages.
KRT_API void vtrTablePrint(void);

}  // extern "C"

namespace krt {

// Empties the store; the table-file cache stays and serves later definitions.
void tableStoreReset();
// Frees everything the table services hold for the current instance (store,
// table-file cache, data-file cache).
void tableServicesFree();

// 1 when the name is given (not null, not "NoName", not blank only).
int tableNameGiven(const char* name);
// 1 matrix argument, 2 built-in table, 3 table file, 0 file without table name.
int tableSourceKind(const char* tableName, const char* fileName);
// The cache entry of a table file, read on first use; null and *error 1 on failure.
TableFileEntry* tableFileLoad(const char* fileName, int* error);
// The cached matrix of that exact name and element type, or null (reported).
AmatMatrix* tableFileFindMatrix(TableFileEntry* entry, const char* tableName, int type);
// Case-insensitive comparison (C locale): -1, 0 or 1.
int compareNamesNoCase(const char* a, const char* b);
// The cubic c[0..3] of the spline segment for interval index t (1 .. rows+1)
// of column icol; returns the segment's start abscissa.
double tableSplineSegment(double segment[4], const double* data, int t, int icol, int colWise, int rows,
                          int cols);

// An argument that becomes an integer: rounded half away from zero; a
// non-finite or out-of-range value gives kInvalidIndex, which every range
// check refuses.
inline constexpr int kInvalidIndex = -1000000000;
int roundArgument(double x);

// Element (i, j), 1-based, of a table matrix.
inline double tableElement(const double* data, int colWise, int rows, int cols, int i, int j) {
    return colWise ? data[static_cast<long>(j - 1) * rows + (i - 1)] : data[static_cast<long>(i - 1) * cols + (j - 1)];
}
inline double tableElement(const TableRecord& r, int i, int j) {
    return tableElement(r.data, r.colWise, r.dims[0], r.dims[1], i, j);
}

// The table with that ID, or null after the range message.
TableRecord* tableLookup(int id);
// Formats into the error-text buffer and sends it as an error.
void tableError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace krt
