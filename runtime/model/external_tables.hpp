// Built-in test tables, the data-file cache (matrices read from matrix files
// and addressed as "file/name"), multilinear interpolation on rectangular
// grids and the copying of matrices between model arrays and files.
#pragma once

#include "runtime/base/amat.hpp"
#include "runtime/base/export.hpp"

extern "C" {

// The built-in table of that name and kind: 0 found, 1 not (reported).
KRT_API int usertab(const char* tableName, int nipo, int dims[2], int* colWise, double** data);
KRT_API double Interpolate(double* dims, int dimsRows, int dimsCols, double* grid, int gridRows, int gridCols,
                           double* values, int valRows, int valCols, double* u, int uRows, int uCols);
KRT_API double InterpolateDer(double* dims, int dimsRows, int dimsCols, double* grid, int gridRows, int gridCols,
                              double* values, int valRows, int valCols, double* u, int uRows, int uCols,
                              double* du);
KRT_API double Interpolate1(double x, double* xs, int xRows, int xCols, double* ys, int yRows, int yCols);
KRT_API double ExternalTable(const char* dimsReference, const char* gridReference, const char* valuesReference,
                             double* u, int uRows, int uCols);
KRT_API double ExternalTable1(const char* xReference, const char* yReference, double x);
KRT_API double ExternalTable2(const char* tableReference, double u1, double u2);
// Copies the matrix of a reference into out (row by row): 1.0, else 0.0.
KRT_API double ReadMatrix(const char* reference, double* out, int nrow, int ncol);
// Writes in (row by row) as matrix name to "<name>.mat": 1.0, else 0.0.
KRT_API double WriteMatrix(const char* name, double* in, int nrow, int ncol);

}  // extern "C"

namespace krt {

// The data-file cache index of the double matrix of a reference, or -1.
int dataFileFindMatrix(const char* reference, AmatMatrix** matrix);
// Frees the current instance's data-file cache.
void dataFileCacheFree();

}  // namespace krt
