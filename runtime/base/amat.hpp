// Matrix files: named two-dimensional matrices of integers, floats, doubles
// or text rows, stored in a text encoding ("#1" files) or in the binary
// level-4 MAT encoding.
//
// Every function reports a failure by formatting one message into the calling
// thread's error-text buffer (amatErrorFunction) and returning a code; the
// library never prints. Result codes of reading: 0 success, 1 (amatGetOpen
// only) first matrix not a char matrix, 2 mismatch of name, class, type or
// dimension, 3 end of file or version mismatch, 4 read, format, allocation or
// argument error, 5 file not openable or identifiable, or table error.
// Writing: 0 success, 1 failure, 4 null argument.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/base/export.hpp"

extern "C" {

// Element types of AmatMatrix.type.
enum AmatType {
    voidMatrix = 0,       // not specified; on reading: take the file's type
    integerMatrix = 1,    // int32, column-major
    realMatrix = 2,       // float, column-major
    doubleMatrix = 3,     // double, column-major
    charMatrix = 4,       // array of nrow pointers to NUL-terminated rows
    realRowMatrix = 5,    // array of capacity row pointers, ncol floats each
    doubleRowMatrix = 6   // array of capacity row pointers, ncol doubles each
};

// File encodings (format argument and field).
enum AmatFormat {
    amatText = 0,
    amatBinary = 1
};

// Storage order of numeric matrices in binary files (bstruct).
enum AmatBinStruct {
    binNormal = 0,        // column-major, as the matrix's own dimensions
    binTrans = 1          // stored transposed: each row of the matrix contiguous
};

// States of the stop-time patch of AmatWriteFile.patchState.
enum AmatPatchState {
    amatPatchOff = 0,
    amatPatchArmed = 1,
    amatPatchRecorded = 2,
    amatPatchPending = 3
};

// One matrix in memory.
struct AmatMatrix {
    char* name;              // NUL-terminated; owned once a read has filled it
    std::int32_t nrow;
    std::int32_t ncol;       // char matrix: length of its longest row
    std::int32_t type;       // AmatType
    void* data;              // element storage, layout by type
    std::int32_t capacity;   // row matrices: row pointers allocated in data
    std::int32_t rowsRead;   // row matrices: rows read; char: amatTextFind hint
};

// A file open for reading; the caller provides the record.
struct AmatReadFile {
    char* fileName;                  // owned copy
    FILE* stream;
    std::int32_t format;             // 0 text, 1 binary
    std::int32_t binTrans;           // 1: numeric matrices stored transposed
    AmatMatrix classMatrix;          // owned char matrix "Aclass"
    std::int32_t pending;            // 1: header read by amatGetName, not consumed
    std::int32_t pendingPrecision;   // precision digit of that binary header
    AmatMatrix header;               // name, dimensions and stored type being read
};

// A file open for writing; the caller provides the record.
struct AmatWriteFile {
    char* fileName;                  // owned copy; null for standard output
    FILE* stream;
    std::int32_t format;             // 0 text, 1 binary
    std::int32_t bstruct;            // AmatBinStruct
    std::int32_t isFile;             // 1: stream is a file opened by amatPutOpen
    std::int32_t header[5];          // last binary header: type, mrows, ncols, imagf, namlen
    char* rowName;                   // owned copy of the streamed matrix's name
    fpos_t headerPos;                // header (binary) or dimension text (text) of it
    std::int32_t rowType;            // 2 real or 3 double
    std::int32_t rowNcol;
    std::int32_t rowCount;           // rows of a streamed text matrix
    std::int32_t patchState;         // AmatPatchState
    fpos_t patchPos;                 // element (2,1) of the patched matrix
    double patchValue;
    std::int32_t patchKind;          // 6: double at patchPos, 5: float
};

// One entry of the table read by amatReadAll.
struct AmatWanted {
    AmatMatrix* matrix;        // name set; type (and fixed dimensions, data) preset
    std::int32_t required;     // 1: must be in the file
    std::int32_t rowDim;       // 0 free/fixed; 1 == nrow of rowIndex; 2 == its ncol
    std::int32_t colDim;       // the same for the column count with colIndex
    std::int32_t rowIndex;     // 0-based entry index
    std::int32_t colIndex;
    std::int32_t present;      // output: read with at least one row and column
};

// One entry of the table written by amatWriteAll.
struct AmatWriteItem {
    AmatMatrix* matrix;
    std::int32_t indent;       // indent of the row comments
    const char* const* rowComments;  // nrow texts, or null
    const char* headerComment;       // written before the declaration, or null
};

// ---- matrix records --------------------------------------------------------
KRT_API void amatInit(AmatMatrix* matrix);
KRT_API void amatInitValue(char* name, int nrow, int ncol, int type, void* data,
                           AmatMatrix* matrix);
KRT_API AmatMatrix* amatNew(void);
KRT_API void amatDel(AmatMatrix* matrix);
// Stores "Unexpected null-pointer" in the error-text buffer; returns 4.
KRT_API int amatNullPointer(void);

// ---- reading ---------------------------------------------------------------
KRT_API int amatGetOpen(const char* fileName, const char* className, const char* version,
                        AmatReadFile* file);
KRT_API void amatGetClose(AmatReadFile* file);
// Rows 1, 2, 3 of the class matrix; the caller takes ownership.
KRT_API char* amatGetClass(AmatReadFile* file);
KRT_API char* amatGetVersion(AmatReadFile* file);
KRT_API char* amatGetDescr(AmatReadFile* file);
// Name of the next matrix (caller owns it), its header left pending; null on
// failure, *endOfFile 1 when the file simply ended.
KRT_API char* amatGetName(AmatReadFile* file, int* endOfFile);
KRT_API int amatGetMatrix(AmatReadFile* file, AmatMatrix* matrix);
KRT_API int amatGetMatrixP(AmatReadFile* file, AmatMatrix* matrix, int wantedType);
KRT_API int amatGetMatrixP2(AmatReadFile* file, AmatMatrix* matrix, int wantedType,
                            fpos_t* position);
// position: null, or the saved stream position after the rows already read
// (continuing a growing row matrix); trim 1: trailing white space of binary
// char rows removed, 0: trailing NUL characters only.
KRT_API int amatGetMatrixP3(AmatReadFile* file, AmatMatrix* matrix, int wantedType,
                            fpos_t* position, int trim);
// Reads the first matrix of a file without class: 0 ok, 1 open failed, 2 read failed.
KRT_API int amatRead(const char* fileName, AmatMatrix* matrix);

// ---- writing ---------------------------------------------------------------
// fileName null or empty: standard output; className null or empty: no class matrix.
KRT_API int amatPutOpen(const char* fileName, int format, int bstruct, const char* className,
                        const char* version, const char* description, AmatWriteFile* file);
KRT_API int amatPutConnect(FILE* stream, const char* name, AmatWriteFile* file);
KRT_API void amatPutClose(AmatWriteFile* file);
KRT_API int amatPutMatrix(AmatWriteFile* file, AmatMatrix matrix);
KRT_API int amatPutMatrixD(AmatWriteFile* file, AmatMatrix matrix, const char* headerComment,
                           const char* const* rowComments, int indent);
KRT_API int amatPutMatrixPadding(AmatWriteFile* file, AmatMatrix matrix, char pad);
// Row streaming: type 2 or 5 real, 3 or 6 double.
KRT_API int amatPutRinit(AmatWriteFile* file, const char* name, int ncol, int type);
KRT_API int amatPutRdouble(AmatWriteFile* file, const double* row);
KRT_API int amatPutRreal(AmatWriteFile* file, const float* row);
KRT_API int amatPutRclose(AmatWriteFile* file);
KRT_API int amatWrite(const char* fileName, int format, AmatMatrix matrix);

// ---- tables and text matrices ----------------------------------------------
KRT_API int amatReadAll(const char* fileName, const char* className, const char* version,
                        AmatWanted* table, int entries);
KRT_API int amatReadAll2(AmatReadFile* file, AmatWanted* table, int entries);
KRT_API int amatWriteAll(const char* fileName, int format, const char* className,
                         const char* version, const char* description, AmatWriteItem* items,
                         int nitems);
KRT_API void amatTextDel(char** text, int nrow);
KRT_API int amatTextFind(AmatMatrix* matrix, const char* name);
KRT_API char** amatTextGen(const char* prefix, int n);
// Fills rows from..to-1 with prefix(from+1) .. prefix(to); on failure frees
// rows 0..from-1 as well as the new ones and the array, and returns null.
KRT_API char** amatTextGenElem(char** text, int from, int to, const char* prefix);
KRT_API int* amatTextIndex(const AmatMatrix* a, const AmatMatrix* b, int strict);
KRT_API char** amatTextResize(char** text, int oldRows, int newRows, const char* prefix);

}  // extern "C"

namespace krt {

// Closes the file as amatPutClose does. 0 when the bytes still buffered
// reached the file, 1 otherwise (reported).
int amatPutCloseChecked(AmatWriteFile* file);

// Appends count rows of the streamed matrix of a binary file at once: the
// rows in one write, then the header that counts them in a second (the file
// reads back with all of them after the call). rows holds count rows of
// rowNcol elements each, 8-byte doubles for a double matrix and 4-byte
// floats for a real one. 0 ok, 1 failure (reported: the number of the first
// row not counted); *counted (may be null): the rows the header counts now.
int amatPutRrows(AmatWriteFile* file, const void* rows, int count, int* counted);

// amatWriteAll that tells a file it could not open from one it opened and
// did not write whole (a matrix, or the bytes still buffered at the close,
// did not reach it): 0 written, 1 not opened (nothing written), 2 not written
// whole (the file holds what reached it). Each failure is reported; a
// class matrix that amatPutOpen could not write counts as not opened.
int amatWriteAllChecked(const char* fileName, int format, const char* className, const char* version,
                        const char* description, AmatWriteItem* items, int nitems);

// amatReadAll2, except that a matrix of an entry whose once flag is set may
// occur only once on the file: a second copy gives code 5 with a message.
int amatReadAllOnce(AmatReadFile* file, AmatWanted* table, int entries, const bool* once);
}  // namespace krt
