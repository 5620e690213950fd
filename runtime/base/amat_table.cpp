// Matrix files: reading and writing tables of matrices, text-matrix helpers,
// the escape convention of text rows and the shared small helpers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/amat.hpp"
#include "runtime/base/amat_internal.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/thread_data.hpp"

namespace krt::amat {

// Gives the text for the current errno. It has to be called before anything else can overwrite
// errno.
const char* systemErrorText() { return std::strerror(errno); }

const char* typeName(int type) {
    static const char* const names[] = {"voidMatrix",  "integerMatrix", "realMatrix",
                                        "doubleMatrix", "charMatrix",   "realRowMatrix",
                                        "doubleRowMatrix"};
    // Type codes 0 through 6 map to the names in the order listed; any other code gives "unknown".
    return type >= 0 && type <= 6 ? names[type] : "unknown";
}

// Returns a malloc'd copy including the terminator, or null when the allocation fails; the caller
// frees it. text must not be null.
char* duplicate(const char* text) {
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Undoes writeEscaped in place: backslash-n becomes a newline and a doubled backslash becomes one
// backslash, while any other backslash is kept. The output is never longer than the input, so out
// never passes in. Example: the characters a, \, n, b become a, newline, b.
void decodeEscapes(char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in) {
        if (in[0] == '\\' && (in[1] == 'n' || in[1] == '\\')) {
            *out++ = in[1] == 'n' ? '\n' : '\\';
            // Skips the second character of the escape pair.
            ++in;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// Writes a newline as backslash-n and a backslash as two backslashes, so a text row always stays
// on one line. Returns false at the first failed write. Text with neither character goes out in a
// single fputs.
bool writeEscaped(FILE* stream, const char* text) {
    if (!std::strpbrk(text, "\n\\")) return std::fputs(text, stream) >= 0;
    for (const char* p = text; *p; ++p) {
        int rc = *p == '\n' ? std::fputs("\\n", stream)
                 : *p == '\\' ? std::fputs("\\\\", stream)
                              : std::fputc(*p, stream);
        if (rc < 0) return false;
    }
    return true;
}

// Frees the first count row pointers but not the array holding them. A null array is ignored.
void freeRows(void** rows, std::int64_t count) {
    if (!rows) return;
    for (std::int64_t i = 0; i < count; ++i) std::free(rows[i]);
}

}  // namespace krt::amat

using namespace krt::amat;

namespace {

// A link value of 1 names the other matrix's rows; any other positive value names its columns.
const char* dimWord(int kind) { return kind == 1 ? "row" : "column"; }

// Checks one dimension link of a present entry (rowDim/colDim); 0 or 5.
int checkLink(const char* fileName, AmatWanted* table, int entries, int e, bool rowSide) {
    AmatWanted& w = table[e];
    int link = rowSide ? w.rowDim : w.colDim;
    // A link of 0 or less leaves this dimension unconstrained.
    if (link <= 0) return 0;
    int index = rowSide ? w.rowIndex : w.colIndex;
    const AmatMatrix* m = w.matrix;
    // The linked index has to name an entry of the same table.
    if (index < 0 || index >= entries) {
        krt::errorTextPrintf(
            "Programming error detected when reading file \"%.400s\":\n"
            "Index rowIndex/colIndex (= %d) stored in %d-th matrix \"%.400s\"\n"
            "is not in the required range 0 <= Index < %d.\n",
            str(fileName), index, e, str(m->name), entries);
        return 5;
    }
    const AmatWanted& other = table[index];
    const AmatMatrix* o = other.matrix;
    // The linked matrix must itself have been read from the file.
    if (!other.present) {
        krt::errorTextPrintf(
            "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
            "because matrix \"%.400s\" is not stored in this file (which is required)\n",
            str(m->name), m->nrow, m->ncol, str(fileName), str(o->name));
        return 5;
    }
    // Example: on the row side with link 2, this matrix's nrow is compared with the other matrix's
    // ncol.
    int mine = rowSide ? m->nrow : m->ncol;
    int theirs = link == 1 ? o->nrow : o->ncol;
    if (mine != theirs) {
        krt::errorTextPrintf(
            "Error when reading matrix \"%.100s(%d,%d)\" from file \"%.400s\",\n"
            "because %.100s dimension does not agree with %.100s dimension of\n"
            "matrix \"%.100s(%d,%d)\".\n",
            str(m->name), m->nrow, m->ncol, str(fileName), rowSide ? "row" : "column",
            dimWord(link), str(o->name), o->nrow, o->ncol);
        return 5;
    }
    return 0;
}

// Frees what the reader allocated for an earlier copy of a matrix (caller
// storage stays) and restores the caller's preset.
void dropEarlierCopy(AmatMatrix* m, const AmatMatrix& preset) {
    if (!preset.data && m->data) {
        char* name = m->name;
        m->name = nullptr;  // the name is the caller's
        amatDel(m);
        m->name = name;
    }
    // Every field goes back to the caller's preset (data pointer, dimensions and so on) except the
    // name pointer, which is kept.
    char* name = m->name;
    *m = preset;
    m->name = name;
}

// once (may be null): entries that the file may hold at most once.
int readAll2(AmatReadFile* file, AmatWanted* table, int entries, const bool* once) {
    const char* fileName = file->fileName;
    // Validates every entry before anything is read. A null matrix gives the null-pointer code. A
    // nonzero element count without storage, or a preset dimension that a link is supposed to
    // supply, gives 5. Each present flag is cleared here.
    for (int e = 0; e < entries; ++e) {
        AmatWanted& w = table[e];
        if (!w.matrix) return amatNullPointer();
        const AmatMatrix* m = w.matrix;
        // 64-bit absolute values keep a negative dimension or a large product from wrapping. The
        // count is clipped to INT32_MAX only for the message.
        std::int64_t count = std::llabs(static_cast<std::int64_t>(m->nrow)) *
                             std::llabs(static_cast<std::int64_t>(m->ncol));
        if (count > 0 && !m->data) {
            krt::errorTextPrintf(
                "Programming error detected when reading file \"%.400s\":\n"
                "Function amatReadAll is called, without providing storage for\n"
                "array \"%.400s\", (although %d number of elements required).\n",
                str(fileName), m->name ? m->name : "????",
                static_cast<int>(count > INT32_MAX ? INT32_MAX : count));
            return 5;
        }
        if (w.rowDim > 0 && m->nrow != 0) {
            krt::errorTextPrintf(
                "Programming error detected when reading file \"%.400s\":\n"
                "Function amatReadAll is called with m[%d].matrix.nrow = %d (!= 0),\n"
                "although m[%d].rowDim > 0. This is not allowed.\n",
                str(fileName), e, m->nrow, e);
            return 5;
        }
        if (w.colDim > 0 && m->ncol != 0) {
            krt::errorTextPrintf(
                "Programming error detected when reading file \"%.400s\":\n"
                "Function amatReadAll is called with m[%d].matrix.ncol = %d (!= 0),\n"
                "although m[%d].colDim > 0. This is not allowed.\n",
                str(fileName), e, m->ncol, e);
            return 5;
        }
        w.present = 0;
    }

    // What the caller preset, so that a matrix the file repeats is read into
    // the same storage it was given: the later copy replaces the earlier one.
    std::vector<AmatMatrix> preset(static_cast<std::size_t>(entries));
    for (int e = 0; e < entries; ++e) preset[static_cast<std::size_t>(e)] = *table[e].matrix;

    for (;;) {
        int endOfFile = 0;
        // amatGetName returns a malloc'd name. At the end of the file it returns null with
        // endOfFile set; a null without that flag is a read error and gives 4.
        char* name = amatGetName(file, &endOfFile);
        if (!name) {
            if (endOfFile) break;
            return 4;
        }
        // Linear search by name: the first entry whose name matches receives the matrix.
        int e = 0;
        while (e < entries && std::strcmp(str(table[e].matrix->name), name) != 0) ++e;
        if (e == entries) {
            krt::errorTextPrintf("Matrix \"%.400s\" is not expected on file \"%.400s\".\n", name,
                                 str(fileName));
            std::free(name);
            return 5;
        }
        // With once given, a second copy of a flagged entry is an error. Otherwise the later copy
        // replaces the earlier one in the same storage.
        if (once && once[e] && table[e].present) {
            krt::errorTextPrintf("Matrix \"%.400s\" is stored more than once on file \"%.400s\".\n", name,
                                 str(fileName));
            std::free(name);
            return 5;
        }
        std::free(name);
        if (table[e].present) dropEarlierCopy(table[e].matrix, preset[static_cast<std::size_t>(e)]);
        int rc = amatGetMatrix(file, table[e].matrix);
        // Result 3 from amatGetMatrix is passed on as 4; any other nonzero result becomes 5.
        if (rc == 3) return 4;
        if (rc != 0) return 5;
        table[e].present = 1;
    }

    // After the whole file is read, a matrix with no rows or no columns counts as absent. Then
    // dimension links are checked for present entries, and the required flag is enforced for
    // absent ones.
    for (int e = 0; e < entries; ++e) {
        AmatWanted& w = table[e];
        if (w.matrix->nrow <= 0 || w.matrix->ncol <= 0) w.present = 0;
        if (w.present) {
            if (int rc = checkLink(fileName, table, entries, e, true)) return rc;
            if (int rc = checkLink(fileName, table, entries, e, false)) return rc;
        } else if (w.required) {
            krt::errorTextPrintf(
                "Matrix \"%.400s\" has to be present on file \"%.400s\"\nwhich is not the case.\n",
                str(w.matrix->name), str(fileName));
            return 5;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

// Opens the file with class and version checks; a nonzero open result is returned unchanged. After
// a successful open the file is closed on every path through amatReadAll2.
int amatReadAll(const char* fileName, const char* className, const char* version,
                AmatWanted* table, int entries) {
    // entries of 0 or less may come with a null table.
    if (!fileName || (entries > 0 && !table)) return amatNullPointer();
    AmatReadFile file;
    int rc = amatGetOpen(fileName, className, version, &file);
    if (rc != 0) return rc;
    return amatReadAll2(&file, table, entries);
}

// Same as amatReadAllOnce with no once flags, so a matrix may appear several times and the last
// copy wins.
int amatReadAll2(AmatReadFile* file, AmatWanted* table, int entries) {
    return krt::amatReadAllOnce(file, table, entries, nullptr);
}

// Folds amatWriteAllChecked's 1 and 2 into 1, so callers only see 0 or 1.
int amatWriteAll(const char* fileName, int format, const char* className, const char* version,
                 const char* description, AmatWriteItem* items, int nitems) {
    return krt::amatWriteAllChecked(fileName, format, className, version, description, items, nitems) == 0 ? 0 : 1;
}

// Frees nrow rows and then the array. A null array is ignored; nrow must not exceed the rows
// actually allocated.
void amatTextDel(char** text, int nrow) {
    if (!text) return;
    for (int i = 0; i < nrow; ++i) std::free(text[i]);
    std::free(text);
}

// Looks for name starting at the row of the previous hit, kept in rowsRead, and wraps around.
// Names looked up in row order are therefore each found at the first comparison. Example: nrow 4
// and rowsRead 2 try rows 2, 3, 0, 1. A hit is stored in rowsRead and returned. No hit gives -1
// and leaves rowsRead unchanged.
int amatTextFind(AmatMatrix* matrix, const char* name) {
    if (!matrix || !name || !matrix->data) return -1;
    char** rows = static_cast<char**>(matrix->data);
    int n = matrix->nrow;
    // A negative rowsRead starts the search at row 0.
    int h = matrix->rowsRead < 0 ? 0 : matrix->rowsRead;
    auto match = [&](int i) { return rows[i] && std::strcmp(rows[i], name) == 0; };
    for (int i = h; i < n; ++i)
        if (match(i)) return matrix->rowsRead = i;
    for (int i = 0; i < (h < n ? h : n); ++i)
        if (match(i)) return matrix->rowsRead = i;
    return -1;
}

// Fills text[from] to text[to-1] with prefix followed by the 1-based row number; prefix "u" and i
// = 2 give "u3". On an allocation failure, rows 0 to i-1 and the array itself are freed, including
// rows before from that the caller supplied, and null is returned.
char** amatTextGenElem(char** text, int from, int to, const char* prefix) {
    if (!text || !prefix) {
        amatNullPointer();
        return nullptr;
    }
    std::size_t prefixLength = std::strlen(prefix);
    for (int i = from; i < to; ++i) {
        // 16 bytes hold any int in decimal with its sign and terminator.
        char digits[16];
        int nd = krt::snprintfC(digits, sizeof digits, "%d", i + 1);
        std::size_t bytes = prefixLength + static_cast<std::size_t>(nd) + 1;
        text[i] = static_cast<char*>(std::malloc(bytes));
        if (!text[i]) {
            krt::errorTextPrintf(
                "Not possible to allocate storage for %d characters, in\n"
                "order to generate a default name for text matrix element %d.\n",
                static_cast<int>(bytes), i);
            amatTextDel(text, i);
            return nullptr;
        }
        std::memcpy(text[i], prefix, prefixLength);
        std::memcpy(text[i] + prefixLength, digits, static_cast<std::size_t>(nd) + 1);
    }
    return text;
}

// Allocates n zeroed pointers and names them prefix1 to prefixN. At least one pointer is
// allocated, so n of 0 or below still gives a non-null array whose single slot is null.
char** amatTextGen(const char* prefix, int n) {
    if (!prefix) {
        amatNullPointer();
        return nullptr;
    }
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    char** text = static_cast<char**>(std::calloc(count, sizeof(char*)));
    if (!text) {
        krt::errorTextPrintf(
            "Not possible to allocate storage for %d character pointers\n"
            "in order to generate a default text matrix.\n",
            n);
        return nullptr;
    }
    return amatTextGenElem(text, 0, n, prefix);
}

// For each row name of b, finds the row of a with the same name and returns those indices as a
// malloc'd array of nrow(b) ints that the caller frees. Each search starts one past the previous
// match and wraps, so names of b in a's order cost one comparison each. Unknown or null names give
// -1; with strict set, the array is freed instead and null is returned.
int* amatTextIndex(const AmatMatrix* a, const AmatMatrix* b, int strict) {
    if (!a || !b) {
        amatNullPointer();
        return nullptr;
    }
    int nb = b->nrow > 0 ? b->nrow : 0;
    // At least one int is allocated, so an empty b still gives a non-null result.
    int* index = static_cast<int*>(std::malloc(sizeof(int) * (nb > 0 ? nb : 1)));
    if (!index) {
        krt::errorTextPrintf("Not possible to allocate storage for %d integer pointers.\n", nb);
        return nullptr;
    }
    char* const* rowsA = static_cast<char* const*>(a->data);
    char* const* rowsB = static_cast<char* const*>(b->data);
    // When a has no data, na is 0 and no name can be found.
    int na = rowsA ? a->nrow : 0;
    int start = 0;
    for (int k = 0; k < nb; ++k) {
        const char* name = rowsB ? rowsB[k] : nullptr;
        int found = -1;
        // All rows of A, starting where the previous name was found + 1.
        for (int step = 0; name && step < na && found < 0; ++step) {
            int r = (start + step) % na;
            if (rowsA[r] && std::strcmp(rowsA[r], name) == 0) found = r;
        }
        if (found < 0) {
            if (strict) {
                std::free(index);
                krt::errorTextPrintf("Name \"%.400s\" in matrix \"%.400s\" is unknown.\n",
                                     str(name), str(b->name));
                return nullptr;
            }
            index[k] = -1;
        } else {
            index[k] = found;
            // Wraps to 0 after the last row, so the next scan always starts inside 0 to na-1.
            start = found + 1 >= na ? 0 : found + 1;
        }
    }
    return index;
}

// Shrinking frees the dropped rows before the realloc; growing names the new rows after prefix
// through amatTextGenElem. When realloc fails, the surviving rows and the old array are freed and
// null is returned, so text must not be used afterwards. Equal sizes return text untouched.
char** amatTextResize(char** text, int oldRows, int newRows, const char* prefix) {
    if (oldRows == newRows) return text;
    if (newRows < oldRows) {
        for (int i = newRows; i < oldRows; ++i) std::free(text ? text[i] : nullptr);
    }
    // At least one pointer is kept, so realloc never gets a size of 0.
    std::size_t count = newRows > 0 ? static_cast<std::size_t>(newRows) : 1;
    char** resized = static_cast<char**>(std::realloc(text, count * sizeof(char*)));
    if (!resized) {
        krt::errorTextPrintf("Not possible to resize text matrix from %d rows to %d rows.\n",
                             oldRows, newRows);
        amatTextDel(text, oldRows < newRows ? oldRows : newRows);
        return nullptr;
    }
    if (newRows > oldRows) return amatTextGenElem(resized, oldRows, newRows, prefix);
    return resized;
}

}  // extern "C"

namespace krt {

// Closes the file on every path, including a null table, so the caller never closes it. once may
// be null.
int amatReadAllOnce(AmatReadFile* file, AmatWanted* table, int entries, const bool* once) {
    if (!file || (entries > 0 && !table)) {
        if (file) amatGetClose(file);
        return amatNullPointer();
    }
    int rc = readAll2(file, table, entries, once);
    amatGetClose(file);
    return rc;
}

// Returns 1 when items is null or the file cannot be opened, and 2 when a matrix write or the
// final close fails. Every item is written untransposed with its header comment, row comments and
// indent.
int amatWriteAllChecked(const char* fileName, int format, const char* className, const char* version,
                        const char* description, AmatWriteItem* items, int nitems) {
    if (nitems > 0 && !items) {
        amatNullPointer();
        return 1;
    }
    AmatWriteFile file;
    if (amatPutOpen(fileName, format, binNormal, className, version, description, &file) != 0) return 1;
    for (int i = 0; i < nitems; ++i) {
        const AmatWriteItem& item = items[i];
        // A null matrix stops the writing; the file keeps the items written before it.
        if (!item.matrix) {
            amatNullPointer();
            amatPutClose(&file);
            return 2;
        }
        if (amatPutMatrixD(&file, *item.matrix, item.headerComment, item.rowComments, item.indent) != 0) {
            amatPutClose(&file);
            return 2;
        }
    }
    // What is still buffered reaches the file only now.
    return amatPutCloseChecked(&file) == 0 ? 0 : 2;
}

}  // namespace krt
