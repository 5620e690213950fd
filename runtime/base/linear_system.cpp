// Writers of the linear-system file and the share-info file.
#include "runtime/base/linear_system.hpp"

#include <cstdlib>

#include "runtime/base/amat.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

// Fills a matrix descriptor for name, size, element type and data through amatInitValue and
// returns it by value. The cast only drops const to fit that call's parameter type.
AmatMatrix matrix(const char* name, int nrow, int ncol, int type, void* data) {
    AmatMatrix m;
    amatInitValue(const_cast<char*>(name), nrow, ncol, type, data, &m);
    return m;
}

// Clamps a count to at least zero so that a negative dimension gives an empty matrix, not a
// negative size; for example, nu = -3 is used as 0.
int nonNegative(int n) { return n > 0 ? n : 0; }

}  // namespace

extern "C" {

// Only resets; nothing is freed. To release the buffers, use aLinDelete, which frees them before
// calling this.
void aLinInit(LinearSystem* system) {
    if (!system) return;
    system->nx = system->nu = system->ny = 0;
    system->xuyName = nullptr;
    system->ABCD = nullptr;
}

// Folds the failure codes 1 and 2 of linearSystemWrite into one failure code 1.
int aLinWrite(const char* fileName, int format, const LinearSystem* system, const char* description) {
    return krt::linearSystemWrite(fileName, format, system, description) == 0 ? 0 : 1;
}

// Frees only the pointer array xuyName and ABCD, not the name texts. It then resets, so a second
// call frees null pointers and has no effect.
void aLinDelete(LinearSystem* system) {
    if (!system) return;
    std::free(system->xuyName);
    std::free(system->ABCD);
    aLinInit(system);
}

void udsShareInit(UdsShare* share) {
    if (!share) return;
    share->ndp = share->nip = share->nlp = share->nres = share->memkey = 0;
    share->param_names = nullptr;
    share->res_names = nullptr;
    share->param = nullptr;
}

// A null share records the null-pointer error, prints the error text and fails with 1.
int udsShareWrite(const char* fileName, const UdsShare* share, const char* description) {
    if (!share) {
        amatNullPointer();
        aprint(KRT_ERROR, amatErrorFunction());
        return 1;
    }
    // One comment per element of dim, in the same order as the dim initialiser below.
    static const char* const kDimComments[5] = {
        "                        # ndp      number of double  parameters",
        "                        # nip      number of integer parameters",
        "                        # nlp      number of logical parameters",
        "                        # nres     number of result  variables",
        "                        # memkey   key of shared memory",
    };
    // memkey is written as given. The clamped counts are used only for the matrix sizes below.
    std::int32_t dim[5] = {share->ndp, share->nip, share->nlp, share->nres, share->memkey};
    // Total number of parameters; for example, ndp 3, nip 2 and nlp -1 give np = 5.
    const int np = nonNegative(share->ndp) + nonNegative(share->nip) + nonNegative(share->nlp);
    AmatMatrix m[4] = {matrix("dim", 5, 1, integerMatrix, dim),
                       matrix("param_names", np, 0, charMatrix, share->param_names),
                       matrix("param", np, 1, doubleMatrix, share->param),
                       matrix("res_names", nonNegative(share->nres), 0, charMatrix, share->res_names)};
    // The param item gets param_names in the slot where the dim item gets its per-row comments, so
    // each value row is paired with its parameter name.
    AmatWriteItem items[4] = {{&m[0], 0, kDimComments, "\n#    Dimensions of vectors"},
                              {&m[1], 0, nullptr, "\n#    Names of model parameters"},
                              {&m[2], 7, share->param_names, "\n#    dp/ip/lp  actual values of model parameters"},
                              {&m[3], 0, nullptr, "\n#    Names of result variables"}};
    // Any nonzero result of the write prints the error text and becomes 1.
    if (amatWriteAll(fileName, 0, "UdsShare", "1.0", description, items, 4) != 0) {
        aprint(KRT_ERROR, amatErrorFunction());
        return 1;
    }
    return 0;
}

}  // extern "C"

namespace krt {

// Unlike udsShareWrite, a null system only records the error and prints nothing.
int linearSystemWrite(const char* fileName, int format, const LinearSystem* system, const char* description) {
    if (!system) {
        amatNullPointer();
        return 1;
    }
    // Held in a mutable local because the descriptor needs a non-const data pointer. The raw value
    // is written, while the sizes use the clamped nxn.
    std::int32_t nx = system->nx;
    const int nu = nonNegative(system->nu);
    const int ny = nonNegative(system->ny);
    const int nxn = nonNegative(nx);
    // For nx=2, nu=1, ny=1 there are 4 names and ABCD is 3 x 3: rows nx+ny, columns nx+nu.
    AmatMatrix m[3] = {matrix("nx", 1, 1, integerMatrix, &nx),
                       matrix("xuyName", nxn + nu + ny, 0, charMatrix, system->xuyName),
                       matrix("ABCD", nxn + ny, nxn + nu, doubleMatrix, system->ABCD)};
    AmatWriteItem items[3] = {{&m[0], 0, nullptr, "\n#  Number of states"},
                              {&m[1], 0, nullptr, "\n#  Names of states, inputs and outputs"},
                              {&m[2], 4, nullptr, "\n#  Linear system matrix [A B;C D]"}};
    // Any nonzero format becomes 1. The checked writer's result is returned as it is, which keeps
    // the 0, 1 and 2 codes apart.
    return amatWriteAllChecked(fileName, format ? 1 : 0, "AlinearSystem", "1.0", description, items, 3);
}

}  // namespace krt
