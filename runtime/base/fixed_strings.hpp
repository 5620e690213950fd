// Routines on blank-padded texts of the by-reference codes: keyword lists
// (the integration-method names), wrapped display lines, the marker text,
// the model block name and a few display hooks.
//
// A field of length L holds L characters, a shorter text filled up with
// blanks; its trimmed length is the position of its last non-blank
// character, at least 1.
#pragma once

#include "runtime/base/export.hpp"

namespace krt {
// Trimmed length of a blank-padded field (at least 1).
int trimmedLength(const char* text, int length);

// Result codes of matchKeyword_.
enum { KRT_KEY_NONE = 1, KRT_KEY_AMBIGUOUS = 2, KRT_KEY_ABBREVIATION = 3, KRT_KEY_EXACT = 4 };

// Finds the key in a list of count entries of entryLength characters, by full
// name or unique abbreviation; index 1-based, 0 when none or ambiguous.
int matchKeyword_(const char* key, const char* list, const int* count, int* result, int* index,
                  ftnlen keyLength, ftnlen entryLength);
// matchKeyword_, then: direction 0 keeps the key, > 0 replaces it by the
// entry found, < 0 by the entry after it (the first after the last); status
// 2 when no entry was found (key unchanged).
int selectKeyword_(char* key, const int* direction, const char* list, const int* count, int* index,
                   int* status, ftnlen keyLength, ftnlen entryLength);
// Prints the text as lines of at most 80 characters, continuation lines
// indented to column firstColumn; nothing unless flags[0] is 1.
int printWrapped_(const int* flags, const int* emptyLines, const char* text, const int* firstColumn,
                  const void* unused1, const void* unused2, int* status, ftnlen textLength);
// The display page: 25 lines of 80 columns.
int pageSize_(const void* unused, int* lines, int* columns);
// flag != 0: "++++" (blank-filled), used = min(length, 4); else blanks, used = 1.
int markerText_(const int* flag, char* text, int* used, ftnlen textLength);
// Name of model block 1, "dsblock "; another number sets errorFlag to 1 and
// reports it.
void dsblockNameOf_(const int* block, char* name, int* errorFlag, ftnlen nameLength);
// Tells whether the model's inputs are all zero or whether it has none.
int reportNoInputs_(const void* unused1, const void* unused2, const void* unused3, int* status);
int clearFlag_(int* flag);
// The interactive display of parameter and signal tables: they print nothing.
int showParameters_(const void* unused1, const void* unused2, const void* unused3, const void* unused4);
int showSignals_(const void* unused1, const void* unused2, const void* unused3, const void* unused4);
void* showTableEntry_(const void* unused1, const void* unused2, const void* unused3, const void* unused4);

}  // namespace krt
