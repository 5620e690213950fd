// External utility functions of model code: directory listings, the lines of
// a text file, environment variables and the text scanners. Character indices
// are 1-based; returned texts live in the calling thread's character buffer.
// Errors are formatted model errors (extFormatError) that do not return; open
// streams are closed before they are raised.
#pragma once

#include "fmu/support/array_descriptors.hpp"

namespace altivex {

// Longest line part kept on the stack while a line is read; longer lines are
// read again from the file.
inline constexpr int kLineBufferSize = 200;

struct LineOutputs {
    char* text;
    int endOfFile;
};
struct EnvironmentOutputs {
    char* content;
    int exist;
};
struct IntegerScanOutputs {
    int nextIndex;
    int value;
};
struct RealScanOutputs {
    int nextIndex;
    double value;
};
struct TextScanOutputs {
    int nextIndex;
    char* text;
};

// Bodies.
void readDirectory(const char* directory, int nFiles, char** names);
int countLines(const char* fileName);
void readFileLines(const char* fileName, char** lines, int nLines);
char* readLine(const char* fileName, int lineNumber, int* endOfFile);
void getEnvironmentVariable(const char* name, int convertToSlash, char** content, int* exist);
int skipWhiteSpace(const char* string, int i);
void scanIdentifier(const char* string, int startIndex, int* nextIndex, char** identifier);
void scanInteger(const char* string, int startIndex, int isUnsigned, int* nextIndex, int* value);
void scanReal(const char* string, int startIndex, int isUnsigned, int* nextIndex, double* value);
void scanString(const char* string, int startIndex, int* nextIndex, char** result);

// Wrappers for generated code.
StringArray readDirectoryOutputs(const char* directory, int nFiles);
StringArray readFileOutputs(const char* fileName);
LineOutputs readLineOutputs(const char* fileName, int lineNumber);
EnvironmentOutputs ModelicaInternal_getenv(const char* name, int convertToSlash);
TextScanOutputs scanIdentifierOutputs(const char* string, int startIndex);
IntegerScanOutputs scanIntegerOutputs(const char* string, int startIndex, int isUnsigned);
RealScanOutputs scanRealOutputs(const char* string, int startIndex, int isUnsigned);
TextScanOutputs scanStringOutputs(const char* string, int startIndex);

}  // namespace altivex
