// Temporary bodies until the implementation lands.
#include "runtime/base/amat.hpp"

extern "C" {
// Does nothing, so the matrix keeps whatever fields it already had.
void amatInit(AmatMatrix*) {}
void amatInitValue(char*, int, int, int, void*, AmatMatrix*) {}
// Always returns null and allocates nothing.
AmatMatrix* amatNew(void) { return nullptr; }
void amatDel(AmatMatrix*) {}
// Returns 4. Every other int-returning function in this group returns the same code, and none of
// them reports anything.
int amatNullPointer(void) { return 4; }
// Returns 4 without opening anything, and leaves the read handle unchanged.
int amatGetOpen(const char*, const char*, const char*, AmatReadFile*) { return 4; }
void amatGetClose(AmatReadFile*) {}
char* amatGetClass(AmatReadFile*) { return nullptr; }
char* amatGetVersion(AmatReadFile*) { return nullptr; }
char* amatGetDescr(AmatReadFile*) { return nullptr; }
// Returns null and leaves the end-of-file flag untouched. A caller that reads until it sees that
// flag set therefore gets a null name with the flag still as it was.
char* amatGetName(AmatReadFile*, int*) { return nullptr; }
// Returns 4 without reading. The matrix passed in is not changed.
int amatGetMatrix(AmatReadFile*, AmatMatrix*) { return 4; }
int amatGetMatrixP(AmatReadFile*, AmatMatrix*, int) { return 4; }
int amatGetMatrixP2(AmatReadFile*, AmatMatrix*, int, fpos_t*) { return 4; }
int amatGetMatrixP3(AmatReadFile*, AmatMatrix*, int, fpos_t*, int) { return 4; }
int amatRead(const char*, AmatMatrix*) { return 4; }
// Returns 4 and leaves the write handle unchanged, so its stream is never set.
int amatPutOpen(const char*, int, int, const char*, const char*, const char*, AmatWriteFile*) { return 4; }
int amatPutConnect(FILE*, const char*, AmatWriteFile*) { return 4; }
void amatPutClose(AmatWriteFile*) {}
int amatPutMatrix(AmatWriteFile*, AmatMatrix) { return 4; }
int amatPutMatrixD(AmatWriteFile*, AmatMatrix, const char*, const char* const*, int) { return 4; }
int amatPutMatrixPadding(AmatWriteFile*, AmatMatrix, char) { return 4; }
int amatPutRinit(AmatWriteFile*, const char*, int, int) { return 4; }
int amatPutRdouble(AmatWriteFile*, const double*) { return 4; }
int amatPutRreal(AmatWriteFile*, const float*) { return 4; }
int amatPutRclose(AmatWriteFile*) { return 4; }
int amatWrite(const char*, int, AmatMatrix) { return 4; }
int amatReadAll(const char*, const char*, const char*, AmatWanted*, int) { return 4; }
int amatReadAll2(AmatReadFile*, AmatWanted*, int) { return 4; }
int amatWriteAll(const char*, int, const char*, const char*, const char*, AmatWriteItem*, int) { return 4; }
// Frees nothing, neither the rows nor the array.
void amatTextDel(char**, int) {}
int amatTextFind(AmatMatrix*, const char*) { return 4; }
// Returns null for every prefix and count.
char** amatTextGen(const char*, int) { return nullptr; }
char** amatTextGenElem(char**, int, int, const char*) { return nullptr; }
int* amatTextIndex(const AmatMatrix*, const AmatMatrix*, int) { return nullptr; }
char** amatTextResize(char**, int, int, const char*) { return nullptr; }
}
