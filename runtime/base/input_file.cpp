// Reading and writing of experiment input files (class "Akorvane").
#include "runtime/base/input_file.hpp"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "runtime/base/amat.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

constexpr double kWeightEps = 2.220446049250313e-14;  // 100 times the double epsilon

// Comments of the written file.
#define KRT_ALGO_HEAD                                                                             \
    "                           #\n"                                                              \
    "                           #             | model|       |        | dense | state |\n"       \
    "                           # Algorithm   | typ  | stiff | order  | output| event |\n"       \
    "                           # ------------+------+-------+--------+-------+-------+\n"        \
    "                           #  1 | deabm  |  ode |   no  |  1-12  |  yes  |   no  |\n"       \
    "                           #  2 | lsode1 |  ode |   no  |  1-12  |  yes  |   no  |\n"       \
    "                           #  3 | lsode2 |  ode |  yes  |  1-5   |  yes  |   no  |\n"       \
    "                           #  4 | lsodar |  ode |  both |1-12,1-5|  yes  |  yes  |\n"       \
    "                           #  5 | dopri5 |  ode |   no  |   5    |   no  |   no  |\n"       \
    "                           #  6 | dopri8 |  ode |   no  |   8    |   no  |   no  |\n"       \
    "                           #  7 | grk4t  |  ode |  yes  |   4    |   no  |   no  |\n"       \
    "                           #  8 | dassl  |  dae |  yes  |  1-5   |  yes  |  yes  |\n"       \
    "                           #  9 | odassl | hdae |  yes  |  1-5   |  yes  |  yes  |\n"       \
    "                           # 10 | mexx   | hdae |   no  |  2-24  |   no  |   no  |\n"       \
    "                           # 11 | euler  |  ode |   no  |   1    |   no  |  yes  |\n"       \
    "                           # 12 | rkfix2 |  ode |   no  |   2    |   no  |  yes  |\n"       \
    "                           # 13 | rkfix3 |  ode |   no  |   3    |   no  |  yes  |\n"       \
    "                           # 14 | rkfix4 |  ode |   no  |   4    |   no  |  yes  |\n"

#define KRT_START_TIME                                                    \
    "   # StartTime    Time at which integration starts\n"               \
    "                           #              (and linearization and trimming time)"
#define KRT_TOLERANCE                                                     \
    "   # Tolerance    Relative precision of signals for\n"              \
    "                           #              simulation, linearization and trimming"

// One comment per row of the seven-row experiment matrix of the version 1.4 layout, in the row
// order of fillExperiment; akorvaneWrite hands them to amatWriteAll.
const char* const kExperimentComments[7] = {
    KRT_START_TIME,
    "   # StopTime     Time at which integration stops",
    "   # Increment    Communication step size, if > 0",
    "   # nInterval    Number of communication intervals, if > 0",
    KRT_TOLERANCE,
    "   # MaxFixedStep Maximum step size of fixed step size\n"
    "                           #              integrators, if > 0.0",
    "   # Algorithm    Integration algorithm as integer (1...28)\n" KRT_ALGO_HEAD
    "                           #>=14| others |  ode |yes/no |  2-5   |   yes |  yes  |\n"
    "                           # ---+--------+------+-------+--------+-------+-------+\n"
    "                           # euler and rkfix have fixed stepsize.",
};

// The six-row experiment comments of the version 1.1 layout, which has no MaxFixedStep row; only
// akorvaneWriteOld uses them.
const char* const kExperimentCommentsOld[6] = {
    KRT_START_TIME,
    "   # StopTime     Time at which integration stops",
    "   # Increment    Communication step size, if > 0",
    "   # nInterval    Number of communication intervals, if > 0",
    KRT_TOLERANCE,
    "   # Algorithm    Integration algorithm as integer (1...14)\n" KRT_ALGO_HEAD
    "                           # ---+--------+------+-------+--------+-------+-------+\n"
    "                           # euler and rkfix have fixed stepsize.",
};

// Twenty-seven row comments in the row order of fillMethod and applyMethod, shared by both
// writers.
const char* const kMethodComments[27] = {
    "   # grid     type of communication time grid, defined by\n"
    "                           #          = 1: equidistant points (\"Increment/nInterval\")\n"
    "                           #          = 2: vector of grid points (\"tgrid\")\n"
    "                           #          = 3: variable step integrator (automatically)\n"
    "                           #          = 4: model (call of \"increment\" in Vantrel, e.g.\n"
    "                           #                      incr=Time > 2 then 0 else 0.1\n"
    "                           #                      dummy=increment(incr))\n"
    "                           #          grid = 1,3 is stopped by \"StopTime\"\n"
    "                           #          grid = 2   is stopped by \"tgrid(last)\"\n"
    "                           #          grid = 4   runs forever (stopped by model)",
    "   # nt       Use every NT time instant, if grid = 3",
    "   # dense    1/2/3 restart/step/interpolate GRID points",
    "   # evgrid   0/1 do not/save event points in comm. time grid",
    "   # evu      0/1 U-discontinuity does not/trigger events",
    "   # evuord       U-discontinuity order to consider (0,1,...)",
    "   # error    0/1/2 One message/warning/error messages",
    "   # jac      0/1 Compute jacobian numerically/by BLOCKJ",
    "   # xd0c     0/1 Compute/set XD0",
    "   # f3       0/1 Ignore/use F3 of HDAE (= index 1)",
    "   # f4       0/1 Ignore/use F4 of HDAE (= index 2)",
    "   # f5       0/1 Ignore/use F5 of HDAE (= invar.)",
    "   # debug    flags for debug information (1<<0 uses pdebug) ",
    "   # pdebug       priority of debug information (1...100)",
    "   # fmax     Maximum number of evaluations of BLOCKF, if > 0",
    "   # ordmax   Maximum allowed integration order, if > 0",
    "   # hmax     Maximum absolute stepsize, if > 0",
    "   # hmin     Minimum absolute stepsize, if > 0 (use with care!)",
    "   # h0       Stepsize to be attempted on first step, if > 0",
    "   # teps     Bound to check, if 2 equal time instants",
    "   # eveps    Hysteresis epsilon at event points",
    "   # eviter   Maximum number of event iterations",
    "   # delaym   Minimum time increment in delay buffers",
    "   # fexcep   0/1 floating exception crashes/stops korvane",
    "   # tscale   clock-time = tscale*simulation-time, if grid = 5\n"
    "                           #          > 1: simulation too slow\n"
    "                           #          = 1: simulation-time = real-time\n"
    "                           #          < 1: simulation too fast",
    "   # shared   (not used)",
    "   # memkey   (not used)",
};

// Prefix that aligns the settings comments under each other in the written file.
#define KRT_S "                         # "
#define KRT_LFORM                                                           \
    KRT_S "lform    0/1 ASCII/Matlab-binary storage format of results\n"    \
          "                           #              (for simulation/linearization; not for trimming)"

// Thirteen comments in the order of the settings array of akorvaneWrite: la follows lw, and lform
// is last.
const char* const kSettingsComments[13] = {
    KRT_S "lprec    0/1 do not/store result data in double",
    KRT_S "lx       0/1 do not/store x  (state variables)",
    KRT_S "lxd      0/1 do not/store xd (derivative of states)",
    KRT_S "lu       0/1 do not/store u  (input     signals)",
    KRT_S "ly       0/1 do not/store y  (output    signals)",
    KRT_S "lz       0/1 do not/store z  (indicator signals)",
    KRT_S "lw       0/1 do not/store w  (auxiliary signals)",
    KRT_S "la       0/1 do not/store a  (alias     signals)",
    KRT_S "lperf    0/1 do not/store performance indicators",
    KRT_S "levent   0/1 do not/store event point",
    KRT_S "lres     0/1 do not/store results on result file",
    KRT_S "lshare   0/1 do not/store info data for shared memory on dsshare.txt",
    KRT_LFORM,
};

// Twelve comments in the order of the settings array of akorvaneWriteOld, which has no la row.
const char* const kSettingsCommentsOld[12] = {
    KRT_S "lprec    0/1 do not/store result data in double",
    KRT_S "lx       0/1 do not/store x  (state variables)",
    KRT_S "lxd      0/1 do not/store xd (derivative of states)",
    KRT_S "lu       0/1 do not/store u  (input     signals)",
    KRT_S "ly       0/1 do not/store y  (output    signals)",
    KRT_S "lz       0/1 do not/store z  (indicator signals)",
    KRT_S "lw       0/1 do not/store w  (auxiliary signals)",
    KRT_S "lperf    0/1 do not/store protected signals",
    KRT_S "levent   0/1 do not/store event point",
    KRT_S "lres     0/1 do not/store results on result file",
    KRT_S "lshare   0/1 do not/store info data for shared memory on dsshare.txt",
    KRT_LFORM,
};

// One comment per row of the dim matrix that akorvaneWriteOld writes: ndp, nip, nlp and the
// counted states.
const char* const kDimComments[4] = {
    "                        # ndp      number of double  parameters",
    "                        # nip      number of integer parameters",
    "                        # nlp      number of logical parameters",
    "                        # nx       number of state variables",
};

// Explains the six columns that decodeKind, encodeKind and initialRowsValid work with. It is the
// heading of the initialDescription item, so it appears in the file only when that item is
// written, that is when the record has descriptions.
constexpr const char* kInitialComment =
    "\n# Matrix with 6 columns defining the initial value calculation\n"
    "# (columns 5 and 6 are not utilized for the calculation but are\n"
    "#  reported by korvane via korvane -i for user convenience):\n"
    "#\n"
    "# column 1: Type of initial value\n"
    "#           = -2: special case: for continuing simulation (column 2 = value)\n"
    "#           = -1: fixed value (column 2 = fixed value)\n"
    "#           =  0: free value, i.e., no restriction (column 2 = initial value)\n"
    "#           >  0: desired value (column 1 = weight for optimization\n"
    "#                                column 2 = desired value)\n"
    "#                 use weight=1, since automatic scaling usually\n"
    "#                 leads to equally weighted terms\n"
    "# column 2: fixed, free or desired value according to column 1.\n"
    "# column 3: Minimum value (ignored, if Minimum >= Maximum).\n"
    "# column 4: Maximum value (ignored, if Minimum >= Maximum).\n"
    "#           Minimum and maximum restrict the search range in initial\n"
    "#           value calculation. They might also be used for scaling.\n"
    "# column 5: Category of variable.\n"
    "#           = 1: parameter.\n"
    "#           = 2: state.\n"
    "#           = 3: state derivative.\n"
    "#           = 4: output.\n"
    "#           = 5: input.\n"
    "#           = 6: auxiliary variable.\n"
    "# column 6: Data type of variable and flags according to dsBaseType\n"
    "#  <value>&3= 0: real.\n"
    "#  <value>&3= 1: boolean.\n"
    "#  <value>&3= 2: integer.\n"
    "#\n"
    "# Initial values are calculated according to the following procedure:\n"
    "#\n"
    "# - If parameters, states and inputs are FIXED, and other variables\n"
    "#   are FREE, no special action takes place (default setting).\n"
    "#\n"
    "# - If there are only FIXED and FREE variables and the number of\n"
    "#   FREE parameters, states and inputs is IDENTICAL to the number of\n"
    "#   FIXED state derivatives, outputs and auxiliary variables, a non-linear\n"
    "#   equation is solved to determine a consistent set of initial conditions.\n"
    "#\n"
    "# - In all other cases the following optimization problem is solved:\n"
    "#      min( sum( weight(i)*( (value(i) - DESIRED(i))/scale(i) )^2 ) )\n"
    "#   under the constraint that the differential equation is fulfilled\n"
    "#   at the initial time. In most cases weight(i)=1 is sufficient, due\n"
    "#   to the automatic scaling (if DESIRED(i) is not close to zero,\n"
    "#   scale(i) = DESIRED(i). Otherwise, the scaling is based on the\n"
    "#   nominal value (and maybe minimum and maximum values given in \n"
    "#   column 3 and 4). If these values are zero, scale(i)=1 is used).\n"
    "#";

void setAllocError() {
    // Reports through the run-time's error text, with the system's message for ENOMEM; every
    // allocation failure of the reader goes through here.
    krt::errorTextPrintf("Not possible to allocate enough storage for korvane input:\n%.400s\n", std::strerror(ENOMEM));
}

// Prints an information line about a skipped name (bounded).
void reportIgnored(const char* what, const char* name, const char* fileName) {
    // Both inserted texts are cut at 400 characters, so the line always fits into 1000 bytes.
    char text[1000];
    krt::snprintfC(text, sizeof text, "... %s \"%.400s\" in file \"%.400s\" ignored (not in model).\n", what,
                   name ? name : "", fileName);
    aprint(KRT_INFO, text);
}

char* copyText(const char* text) {
    // A null text is copied as an empty one. The copy is heap memory the caller frees, and null is
    // returned when malloc fails.
    if (!text) text = "";
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Conversion of a file value to an integer field: finite and representable,
// truncated toward zero.
bool toInt(double v, std::int32_t* out) {
    // The bounds are exclusive and the cast truncates toward zero, so any value that passes fits
    // in 32 bits. For example, -2147483648.7 becomes INT_MIN, while 2147483648.0 is refused. NaN
    // and infinities are refused by the isfinite test.
    if (!std::isfinite(v) || v <= static_cast<double>(INT_MIN) - 1.0 || v >= static_cast<double>(INT_MAX) + 1.0)
        return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

// Kind and weight from the column-1 code.
void decodeKind(double c, InitialValueEntry* e) {
    // Codes, worked through: 1.0 is desired with weight 1; 0 and 1e-15 are free; -1 and -1.2 are
    // fixed; -1.6 and -2 continue. Only desired values keep a non-zero weight.
    e->weight = 0.0;
    if (c > kWeightEps) {
        e->kind = KRT_IV_DESIRED;
        e->weight = c;
    } else if (c < -1.5) {
        e->kind = KRT_IV_CONTINUE;
    } else if (c < -kWeightEps) {
        e->kind = KRT_IV_FIXED;
    } else {
        e->kind = KRT_IV_FREE;
    }
}

// The inverse of decodeKind: continue and fixed write their fixed codes, and desired values write
// their weight. Free values write the weight that decodeKind left at 0, so they read back as free.
double encodeKind(const InitialValueEntry& e) {
    if (e.kind == KRT_IV_CONTINUE) return -2.0;
    if (e.kind == KRT_IV_FIXED) return -1.0;
    return e.weight;
}

// Index of the version text 1.0 .. 1.4 (0 .. 4), or -1.
int versionIndex(const char* version) {
    // The index is the ver of readInto: 0 for "1.0" up to 4 for "1.4". The layout decisions
    // compare against these numbers.
    static const char* const kVersions[5] = {"1.0", "1.1", "1.2", "1.3", "1.4"};
    if (!version) return -1;
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(version, kVersions[i]) == 0) return i;
    return -1;
}

// Names of the record as a char matrix for amatTextFind (the storage stays the record's).
AmatMatrix namesMatrix(InputRecord* r) {
    // Shares the record's name array without copying it, so this matrix must never be freed.
    AmatMatrix m;
    amatInit(&m);
    m.nrow = r->ni;
    m.type = charMatrix;
    m.data = r->names;
    return m;
}

int findName(AmatMatrix* names, const char* name) {
    // With a null name, no names or no rows there is nothing to search, and -1 is returned.
    // Callers treat any negative result as not found.
    if (!name || !names->data || names->nrow <= 0) return -1;
    return amatTextFind(names, name);
}

// Order matters: readInto passes i <= W_DIM to widenToDouble, because the first four matrices are
// read into the fixed arrays of ReadState.
enum WantedIndex {
    W_EXPERIMENT, W_METHOD, W_SETTINGS, W_DIM, W_PARAM_NAMES, W_PARAM, W_X_NAMES, W_X0, W_XD0, W_XSCALE,
    W_TGRID, W_INITIAL_NAME, W_INITIAL_VALUE, W_INITIAL_DESCRIPTION, W_COUNT
};

// Everything one read collects. The four fixed arrays hold the experiment, method, settings and
// dim vectors. All other matrix storage comes from the reader and is freed by the destructor
// unless ownership is taken first (takeTexts, or the tgrid hand-over in readInto).
struct ReadState {
    AmatMatrix m[W_COUNT];
    AmatWanted wanted[W_COUNT];
    double experiment[7];
    double method[27];
    double settings[13];
    double dim[4];

    ReadState() {
        static const char* const kNames[W_COUNT] = {
            "experiment", "method", "settings", "dim", "param_names", "param", "x_names", "x0", "xd0", "xscale",
            "tgrid", "initialName", "initialValue", "initialDescription"};
        for (int i = 0; i < W_COUNT; ++i) {
            amatInit(&m[i]);
            m[i].name = const_cast<char*>(kNames[i]);
            wanted[i] = AmatWanted{&m[i], 0, 0, 0, 0, 0, 0};
        }
        // Points the first four matrices at this object's own arrays, so reading them allocates
        // nothing.
        amatInitValue(m[W_EXPERIMENT].name, -7, 1, doubleMatrix, experiment, &m[W_EXPERIMENT]);
        amatInitValue(m[W_METHOD].name, -27, 1, doubleMatrix, method, &m[W_METHOD]);
        amatInitValue(m[W_SETTINGS].name, -13, 1, doubleMatrix, settings, &m[W_SETTINGS]);
        amatInitValue(m[W_DIM].name, 4, 1, doubleMatrix, dim, &m[W_DIM]);
        m[W_PARAM_NAMES].type = charMatrix;
        m[W_X_NAMES].type = charMatrix;
        m[W_INITIAL_NAME].type = charMatrix;
        m[W_INITIAL_DESCRIPTION].type = charMatrix;
        for (int i : {W_PARAM, W_X0, W_XD0, W_XSCALE, W_TGRID}) {
            m[i].type = doubleMatrix;
            m[i].ncol = 1;
        }
        m[W_INITIAL_VALUE].type = doubleMatrix;
        // Six columns, as described in kInitialComment, stored column after column.
        m[W_INITIAL_VALUE].ncol = 6;
        // Pairs each value matrix with its names matrix. The later loops read names[i] for every
        // value row i, so they rely on the two matrices having the same row count.
        link(W_PARAM, W_PARAM_NAMES);
        link(W_X0, W_X_NAMES);
        link(W_XD0, W_X_NAMES);
        link(W_XSCALE, W_X_NAMES);
        link(W_INITIAL_VALUE, W_INITIAL_NAME);
        link(W_INITIAL_DESCRIPTION, W_INITIAL_NAME);
    }
    ~ReadState() {
        for (int i = 0; i < W_COUNT; ++i) {
            // Static names must not be freed. The four fixed arrays are skipped, text rows go to
            // amatTextDel and other data to free; matrices that were taken over are already null.
            m[i].name = nullptr;  // static names
            if (m[i].data == experiment || m[i].data == method || m[i].data == settings || m[i].data == dim)
                continue;
            if (m[i].type == charMatrix && m[i].data) {
                amatTextDel(static_cast<char**>(m[i].data), m[i].nrow);
            } else {
                std::free(m[i].data);
            }
            m[i].data = nullptr;
        }
    }
    ReadState(const ReadState&) = delete;
    ReadState& operator=(const ReadState&) = delete;

    void link(int entry, int to) {
        wanted[entry].rowDim = 1;
        wanted[entry].rowIndex = to;
    }
    bool present(int i) const { return wanted[i].present != 0; }
    int rows(int i) const { return present(i) ? m[i].nrow : 0; }
    double* doubles(int i) const { return static_cast<double*>(m[i].data); }
    char** texts(int i) const { return static_cast<char**>(m[i].data); }
    // Takes the text rows out of a matrix (the caller owns them afterwards).
    char** takeTexts(int i) {
        // Clearing data and nrow keeps the destructor from deleting rows whose ownership has
        // moved.
        char** t = texts(i);
        m[i].data = nullptr;
        m[i].nrow = 0;
        return t;
    }
};

bool rowsEnough(const ReadState& s, int index, int needed, const char* fileName, const char* version) {
    // On failure the message names the matrix, the file, the row count and the version, and the
    // caller stops reading.
    if (s.m[index].nrow >= needed) return true;
    krt::errorTextPrintf("Matrix \"%.400s\" on file \"%.400s\"\nhas %d rows, but at least %d rows are required "
             "(file version number %.400s).\n",
             s.m[index].name, fileName, s.m[index].nrow, needed, version);
    return false;
}

// An integer field must hold a whole number: 2.5 is refused, not cut to 2.
bool intValue(double v, std::int32_t* out, const char* matrix, int row, const char* fileName) {
    // NaN fails the trunc comparison. Infinity passes it but is refused by toInt. The row in the
    // message is 1-based.
    if (v == std::trunc(v) && toInt(v, out)) return true;
    krt::errorTextPrintf("Matrix \"%.400s\" on file \"%.400s\"\nhas the value %g in row %d, which is not a valid integer.\n",
             matrix, fileName, v, row);
    return false;
}

bool applyExperiment(const ReadState& s, InputRecord* r, int ver, const char* fileName, const char* version) {
    // A missing matrix leaves the record's experiment values as they were.
    if (!s.present(W_EXPERIMENT)) return true;
    const double* e = s.experiment;
    InputExperiment& x = r->experiment;
    // Before version 1.3 the matrix has 6 rows and no MaxFixedStep; Algorithm
    // is the last row either way.
    const bool old = ver < 3;
    // Old files must have exactly six rows, newer ones at least seven. For example, a "1.2" file
    // (ver 2) is old, so Algorithm is read from row 6 and MaxFixedStep is left unchanged.
    if (old) {
        if (s.m[W_EXPERIMENT].nrow != 6) {
            krt::errorTextPrintf("Matrix \"experiment\" on file \"%.400s\"\nhas %d instead of 6 rows (file version number < 1.3).\n",
                     fileName, s.m[W_EXPERIMENT].nrow);
            return false;
        }
    } else if (!rowsEnough(s, W_EXPERIMENT, 7, fileName, version)) {
        return false;
    }
    const int algorithmRow = old ? 6 : 7;
    std::int32_t nInterval, algorithm;
    // Both integer rows are checked before any field is written, so a bad value leaves the
    // experiment untouched.
    if (!intValue(e[3], &nInterval, "experiment", 4, fileName) ||
        !intValue(e[algorithmRow - 1], &algorithm, "experiment", algorithmRow, fileName))
        return false;
    x.StartTime = e[0];
    x.StopTime = e[1];
    x.Increment = e[2];
    x.nInterval = nInterval;
    x.Tolerance = e[4];
    if (!old) x.MaxFixedStep = e[5];
    x.Algorithm = algorithm;
    return true;
}

bool applyMethod(const ReadState& s, InputRecord* r, int ver, const char* fileName, const char* version) {
    if (!s.present(W_METHOD)) return true;
    // Version 1.0 files have 23 method rows; later versions have 27, and only those fill fexcep,
    // tscale, shared and memkey.
    const int used = ver == 0 ? 23 : 27;
    if (!rowsEnough(s, W_METHOD, used, fileName, version)) return false;
    const double* v = s.method;
    // Integer rows (1-based) are checked before anything is changed.
    std::int32_t ints[27] = {};
    for (int row = 1; row <= used; ++row) {
        // Integer rows are 1 .. 16, eviter (22), fexcep (24), shared (26) and memkey (27). The
        // rest are doubles. A version 1.0 file, read to row 23, checks only row 22 of the later
        // ones.
        const bool isInt = row <= 16 || row == 22 || row == 24 || row == 26 || row == 27;
        if (isInt && !intValue(v[row - 1], &ints[row - 1], "method", row, fileName)) return false;
    }
    InputMethod& m = r->method;
    // Targets of rows 1 .. 16 in row order; each takes its value from the checked integers.
    std::int32_t* firstInts[16] = {&m.grid, &m.nt, &m.dense, &m.evgrid, &m.evu, &m.evuord, &m.error, &m.jac,
                                   &m.xd0c, &m.f3, &m.f4, &m.f5, &m.debug, &m.pdebug, &m.fmax, &m.ordmax};
    for (int i = 0; i < 16; ++i) *firstInts[i] = ints[i];
    m.hmax = v[16];
    m.hmin = v[17];
    m.h0 = v[18];
    m.teps = v[19];
    m.eveps = v[20];
    m.eviter = ints[21];
    m.delaym = v[22];
    if (ver >= 1) {
        m.fexcep = ints[23];
        m.tscale = v[24];
        m.shared = ints[25];
        m.memkey = ints[26];
    }
    return true;
}

bool applySettings(const ReadState& s, InputRecord* r, int ver, const char* fileName, const char* version) {
    if (s.present(W_SETTINGS)) {
        InputSettings& x = r->settings;
        std::int32_t* f10[10] = {&x.lprec, &x.lx, &x.lxd, &x.lu, &x.ly, &x.lz, &x.lw, &x.lperf, &x.levent, &x.lform};
        std::int32_t* f12[12] = {&x.lprec, &x.lx,    &x.lxd,    &x.lu,   &x.ly,     &x.lz,
                                 &x.lw,    &x.lperf, &x.levent, &x.lres, &x.lshare, &x.lform};
        std::int32_t* f13[13] = {&x.lprec, &x.lx,    &x.lxd,    &x.lu,   &x.ly,     &x.lz,   &x.lw,
                                 &x.la,    &x.lperf, &x.levent, &x.lres, &x.lshare, &x.lform};
        // Version 1.0 has ten rows without lres, lshare and la; 1.1 .. 1.3 have twelve; 1.4 has
        // thirteen, with la after lw. lform is always last.
        std::int32_t** fields = ver == 0 ? f10 : ver < 4 ? f12 : f13;
        const int used = ver == 0 ? 10 : ver < 4 ? 12 : 13;
        if (!rowsEnough(s, W_SETTINGS, used, fileName, version)) return false;
        std::int32_t values[13];
        // All rows are checked first and only then copied, so a bad row changes no setting.
        for (int i = 0; i < used; ++i)
            if (!intValue(s.settings[i], &values[i], "settings", i + 1, fileName)) return false;
        for (int i = 0; i < used; ++i) *fields[i] = values[i];
        // The lshare rule belongs to the settings read from the file.
        if (ver >= 1 && r->method.grid == 5 && r->method.shared == 2) x.lshare = 1;
    }
    return true;
}

// Numeric matrices stored as floats are read as floats; widen them to
// doubles so that the rest of the reader sees one element type.
bool widenToDouble(AmatMatrix& m, bool callerStorage) {
    // Only float matrices with data are converted; any other type passes unchanged.
    if (m.type != realMatrix || !m.data) return true;
    const std::size_t n = static_cast<std::size_t>(m.nrow > 0 ? m.nrow : 0) * static_cast<std::size_t>(m.ncol > 0 ? m.ncol : 0);
    // The fixed arrays are already double-sized. Storage from the reader must grow to n doubles
    // before the floats are spread out.
    if (!callerStorage && n > 0) {
        void* grown = std::realloc(m.data, n * sizeof(double));
        if (!grown) {
            setAllocError();
            return false;
        }
        m.data = grown;
    }
    const float* f = static_cast<const float*>(m.data);
    double* d = static_cast<double*>(m.data);
    // Runs backwards so that each float is read before a double covers it: d[i] overwrites floats
    // 2i and 2i + 1, which are at or above i and so already done. For example, with n = 3, d[2]
    // covers floats 4 and 5, and d[1] covers floats 2 and 3.
    for (std::size_t i = n; i-- > 0;) {
        const float v = f[i];
        d[i] = v;
    }
    m.type = doubleMatrix;
    return true;
}

void freeVariables(InputRecord* r) {
    // Names and descriptions both have ni rows. The counts are not reset here; each caller sets
    // them afterwards.
    if (r->names) amatTextDel(r->names, r->ni);
    if (r->descriptions) amatTextDel(r->descriptions, r->ni);
    std::free(r->entries);
    r->names = nullptr;
    r->descriptions = nullptr;
    r->entries = nullptr;
}

// Old layouts into a new record: parameters, states and their derivatives.
bool oldLayoutNew(ReadState& s, InputRecord* r) {
    // Builds the new layout: parameters first, then states, then one free derivative per state
    // with an empty name and category 3. For example, np = 2 and nx = 3 give eight entries: 0-1
    // parameters, 2-4 states, 5-7 derivatives.
    const int np = s.rows(W_PARAM);
    const int nx = s.rows(W_X0);
    const int ni = np + 2 * nx;
    // calloc leaves weight, bounds, nominal and base type at zero for every entry.
    char** names = ni > 0 ? static_cast<char**>(std::calloc(static_cast<std::size_t>(ni), sizeof(char*))) : nullptr;
    auto* entries = ni > 0 ? static_cast<InitialValueEntry*>(std::calloc(static_cast<std::size_t>(ni),
                                                                         sizeof(InitialValueEntry)))
                           : nullptr;
    if (ni > 0 && (!names || !entries)) {
        std::free(names);
        std::free(entries);
        setAllocError();
        return false;
    }
    bool ok = true;
    // Stops at the first failed name copy; the calloc'd name array keeps the remaining slots null.
    for (int i = 0; i < ni && ok; ++i) {
        InitialValueEntry& e = entries[i];
        const char* name = "";
        if (i < np) {
            name = s.texts(W_PARAM_NAMES)[i];
            e.value = s.doubles(W_PARAM)[i];
            e.kind = KRT_IV_FIXED;
            e.category = 1;
        } else if (i < np + nx) {
            name = s.texts(W_X_NAMES)[i - np];
            e.value = s.doubles(W_X0)[i - np];
            e.kind = KRT_IV_FIXED;
            e.category = 2;
        } else {
            e.kind = KRT_IV_FREE;
            e.category = 3;
        }
        names[i] = copyText(name);
        if (!names[i]) ok = false;
    }
    if (!ok) {
        amatTextDel(names, ni);
        std::free(entries);
        setAllocError();
        return false;
    }
    // The record's old variables are released only after all new storage exists, so a failed
    // allocation leaves the record as it was.
    freeVariables(r);
    r->names = names;
    r->entries = entries;
    r->ni = ni;
    r->np = np;
    // The old layout knows only double parameters, so ndp equals np.
    r->ndp = np;
    r->nx = nx;
    return true;
}

// Old layouts into a given record: values of the names the record knows.
void oldLayoutGiven(ReadState& s, InputRecord* r, const char* fileName) {
    AmatMatrix names = namesMatrix(r);
    struct OldGroup {
        int namesIndex, valuesIndex;
        std::uint8_t category;
        const char* what;
    };
    // Each group walks the rows of its value matrix and finds every name among the record's
    // entries. Unknown names are reported and skipped. A known entry is overwritten as a fixed
    // value of that category, with weight, bounds, nominal and base type cleared.
    for (const OldGroup& p : {OldGroup{W_PARAM_NAMES, W_PARAM, 1, "parameter"}, OldGroup{W_X_NAMES, W_X0, 2, "state"}}) {
        if (!s.present(p.valuesIndex)) continue;
        for (int i = 0; i < s.m[p.valuesIndex].nrow; ++i) {
            const char* name = s.texts(p.namesIndex)[i];
            const int k = findName(&names, name);
            if (k < 0 || !r->entries) {
                reportIgnored(p.what, name, fileName);
                continue;
            }
            InitialValueEntry& e = r->entries[k];
            e.value = s.doubles(p.valuesIndex)[i];
            e.kind = KRT_IV_FIXED;
            e.weight = e.min = e.max = e.nominal = 0.0;
            e.baseType = 0;
            e.category = p.category;
        }
    }
}

// Integer taken from a double column by rounding halves away from zero.
bool roundedInt(double v, std::int32_t* out) {
    // Rounds halves away from zero, then applies the range test of toInt. For example, 2.5 gives
    // 3, -2.5 gives -3 and 1.4 gives 1. Fractions are accepted here, unlike intValue.
    if (!std::isfinite(v)) return false;
    return toInt(std::round(v), out);
}

// Every row of "initialValue", whether the record is new or given: a code,
// bounds, category and base type that a model can mean. The bounds are
// ignored when min >= max, but a NaN bound or a maximum below the minimum
// is no range at all.
bool initialRowsValid(ReadState& s, const char* fileName) {
    // The matrix has n rows stored column after column, so column j of row i is v[i + j * n]. For
    // example, with n = 4, the minimum of row 2 is v[1 + 8].
    const int n = s.m[W_INITIAL_VALUE].nrow;
    const double* v = s.doubles(W_INITIAL_VALUE);
    for (int i = 0; i < n; ++i) {
        const double code = v[i], min = v[i + 2 * n], max = v[i + 3 * n];
        const double categoryValue = v[i + 4 * n], baseTypeValue = v[i + 5 * n];
        const int row = i + 1;
        if (!std::isfinite(code)) {
            krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\"\nhas a type of initial value (= %g) in row %d "
                                 "that is not a finite number.\n",
                                 fileName, code, row);
            return false;
        }
        // Only NaN bounds are refused; infinite bounds pass, and equal bounds are accepted.
        for (const auto& [bound, what] : {std::pair{min, "minimum"}, std::pair{max, "maximum"}}) {
            if (!std::isnan(bound)) continue;
            krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\"\nhas a %s (= %g) in row %d that is not a "
                                 "number.\n",
                                 fileName, what, bound, row);
            return false;
        }
        if (max < min) {
            krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\"\nhas a maximum (= %g) below its minimum "
                                 "(= %g) in row %d.\n",
                                 fileName, max, min, row);
            return false;
        }
        std::int32_t category, baseType;
        if (!roundedInt(categoryValue, &category)) {
            krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\"\nhas a variable type (= %g) in row %d "
                     "that is not a valid integer.\n",
                     fileName, categoryValue, row);
            return false;
        }
        // Accepted categories are 1 .. 6 and 8; 7 and anything outside is refused.
        if (!(category >= 1 && category <= 6) && category != 8) {
            krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\"\nhas wrong variable type (= %d) in row %d.\n", fileName,
                     category, row);
            return false;
        }
        // The base type must fit the int16_t field of an entry and must not be negative, so 0 ..
        // INT16_MAX is accepted.
        if (!roundedInt(baseTypeValue, &baseType) || baseType > INT16_MAX) {
            krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\"\nhas a variable base type (= %g) in row %d "
                     "that is not a valid integer.\n",
                     fileName, baseTypeValue, row);
            return false;
        }
        if (baseType < 0) {
            krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\"\nhas wrong variable base type (= %d) in row %d "
                     "(must be >=0).\n",
                     fileName, baseType, row);
            return false;
        }
    }
    return true;
}

bool initialNew(ReadState& s, InputRecord* r, const char* fileName) {
    // The entry count comes from the names. Without a value matrix every entry stays zeroed: free,
    // category 0, all counts 0.
    const int ni = s.m[W_INITIAL_NAME].nrow;
    const double* v = s.doubles(W_INITIAL_VALUE);
    const bool haveValues = s.present(W_INITIAL_VALUE);
    auto* entries = ni > 0 ? static_cast<InitialValueEntry*>(std::calloc(static_cast<std::size_t>(ni),
                                                                         sizeof(InitialValueEntry)))
                           : nullptr;
    if (ni > 0 && !entries) {
        setAllocError();
        return false;
    }
    // Indexed by category, so it needs room up to 8. Categories 3 and 8 are counted but feed no
    // record count; 3 is used only for the state check.
    int counts[9] = {};
    for (int i = 0; i < ni && haveValues; ++i) {
        InitialValueEntry& e = entries[i];
        decodeKind(v[i], &e);
        e.value = v[i + ni];
        e.min = v[i + 2 * ni];
        e.max = v[i + 3 * ni];
        // The rows were checked (initialRowsValid): both round to valid values.
        std::int32_t category = 0, baseType = 0;
        roundedInt(v[i + 4 * ni], &category);
        roundedInt(v[i + 5 * ni], &baseType);
        e.category = static_cast<std::uint8_t>(category);
        e.baseType = static_cast<std::int16_t>(baseType);
        counts[category]++;
    }
    // Each state must have a derivative. For example, three category-2 rows and two category-3
    // rows are refused, and the record is left unchanged.
    if (counts[2] != counts[3]) {
        krt::errorTextPrintf("Matrix \"initial\" on file \"%.400s\" is wrong.\nnumber of states (=%d) is not equal to number "
                 "of state derivatives (=%d).\n",
                 fileName, counts[2], counts[3]);
        std::free(entries);
        return false;
    }
    // Only now, with the file fully checked, is the record's old variable data released.
    freeVariables(r);
    r->ni = ni;
    r->entries = entries;
    // Ownership of the name rows (and the description rows) moves to the record, so the ReadState
    // destructor no longer deletes them.
    r->names = s.takeTexts(W_INITIAL_NAME);
    if (s.present(W_INITIAL_DESCRIPTION)) r->descriptions = s.takeTexts(W_INITIAL_DESCRIPTION);
    r->ndp = r->np = counts[1];
    // Integer and logical parameters have no category of their own; every category-1 entry counts
    // as a double parameter.
    r->nip = r->nlp = 0;
    r->nx = counts[2];
    r->nu = counts[5];
    r->ny = counts[4];
    r->nw = counts[6];
    return true;
}

bool initialGiven(ReadState& s, InputRecord* r, const char* fileName) {
    // Only entries whose names the record already has are changed. Category and base type stay as
    // the record holds them, and the file's values for them are ignored.
    AmatMatrix names = namesMatrix(r);
    const int n = s.m[W_INITIAL_NAME].nrow;
    const double* v = s.doubles(W_INITIAL_VALUE);
    if (!s.present(W_INITIAL_VALUE)) return true;
    char** fileDescriptions = s.present(W_INITIAL_DESCRIPTION) ? s.texts(W_INITIAL_DESCRIPTION) : nullptr;
    for (int i = 0; i < n; ++i) {
        const char* name = s.texts(W_INITIAL_NAME)[i];
        const int k = findName(&names, name);
        if (k < 0 || !r->entries) {
            reportIgnored("initial variable", name, fileName);
            continue;
        }
        InitialValueEntry& e = r->entries[k];
        e.value = v[i + n];
        decodeKind(v[i], &e);
        e.min = v[i + 2 * n];
        e.max = v[i + 3 * n];
        // Descriptions are taken only for entries the record marks as category 8. The description
        // array is created on first need with ni null rows.
        if (e.category == 8 && fileDescriptions && fileDescriptions[i]) {
            if (!r->descriptions) {
                r->descriptions = static_cast<char**>(std::calloc(static_cast<std::size_t>(r->ni), sizeof(char*)));
                if (!r->descriptions) {
                    setAllocError();
                    return false;
                }
            }
            char* copy = copyText(fileDescriptions[i]);
            if (!copy) {
                setAllocError();
                return false;
            }
            // The record owns its description rows, so an earlier text is freed when it is
            // replaced.
            std::free(r->descriptions[k]);
            r->descriptions[k] = copy;
        }
    }
    return true;
}

bool readInto(const char* fileName, InputRecord* r, bool isNew) {
    AmatReadFile file;
    std::memset(&file, 0, sizeof file);
    // A non-zero result means the file could not be opened as an Akorvane file; nothing is
    // changed.
    if (amatGetOpen(fileName, "Akorvane", nullptr, &file) != 0) return false;
    char* version = amatGetVersion(&file);
    const int ver = versionIndex(version);
    if (ver < 0) {
        krt::errorTextPrintf("Wrong version number (= \"%.400s\") of korvane input file \"%.400s\".\n"
                 "Supported versions are \"1.0\", \"1.1\", \"1.2\", \"1.3\" and \"1.4\".\n",
                 version ? version : "", fileName);
        std::free(version);
        amatGetClose(&file);
        return false;
    }
    std::free(version);
    // The version text from the file is freed, so messages use a static copy of the same text.
    static const char* const kVersionTexts[5] = {"1.0", "1.1", "1.2", "1.3", "1.4"};
    const char* versionText = kVersionTexts[ver];

    ReadState s;
    // A second "experiment", "method" or "settings" would silently replace
    // the first.
    bool once[W_COUNT] = {};
    once[W_EXPERIMENT] = once[W_METHOD] = once[W_SETTINGS] = true;
    // Reads every wanted matrix in one pass; a failure ends the read before the record is touched.
    if (krt::amatReadAllOnce(&file, s.wanted, W_COUNT, once) != 0) return false;
    for (int i = 0; i < W_COUNT; ++i)
        if (s.present(i) && !widenToDouble(s.m[i], i <= W_DIM)) return false;
    // Order matters: applySettings reads the method values that applyMethod has just set.
    if (!applyExperiment(s, r, ver, fileName, versionText)) return false;
    if (!applyMethod(s, r, ver, fileName, versionText)) return false;
    if (!applySettings(s, r, ver, fileName, versionText)) return false;
    // Files before version 1.2 keep parameters and states in separate matrices. These are turned
    // into entries, either as a new record or by name into the given one.
    if (ver < 2) {
        if (isNew) {
            if (!oldLayoutNew(s, r)) return false;
        } else {
            oldLayoutGiven(s, r, fileName);
        }
    }
    // An empty grid leaves the record's grid in place. Otherwise the record takes over the vector
    // and frees its old one, and the nulled data keeps the destructor from freeing it.
    if (s.present(W_TGRID) && s.m[W_TGRID].nrow >= 1) {
        std::free(r->tgrid);
        r->tgrid = s.doubles(W_TGRID);
        r->ntgrid = s.m[W_TGRID].nrow;
        s.m[W_TGRID].data = nullptr;
    }
    // From version 1.2 on, variables come from the initial matrices. All rows are validated before
    // either path changes anything.
    if (ver >= 2 && s.present(W_INITIAL_NAME)) {
        if (s.present(W_INITIAL_VALUE) && !initialRowsValid(s, fileName)) return false;
        if (isNew) return initialNew(s, r, fileName);
        return initialGiven(s, r, fileName);
    }
    return true;
}

// Working arrays of the writers.
struct WriteBuffers {
    char** names = nullptr;
    char** descriptions = nullptr;
    double* values = nullptr;
    ~WriteBuffers() {
        std::free(names);
        std::free(descriptions);
        std::free(values);
    }
};

// The old layout has six rows, with Algorithm in row 6 and no MaxFixedStep. The new layout puts
// MaxFixedStep in row 6 and Algorithm in row 7.
void fillExperiment(const InputExperiment& x, double* e, bool old) {
    e[0] = x.StartTime;
    e[1] = x.StopTime;
    e[2] = x.Increment;
    e[3] = x.nInterval;
    e[4] = x.Tolerance;
    if (old) {
        e[5] = x.Algorithm;
    } else {
        e[5] = x.MaxFixedStep;
        e[6] = x.Algorithm;
    }
}

void fillMethod(const InputMethod& m, double* v) {
    // Rows in the order of kMethodComments and of applyMethod; integer fields are stored as
    // doubles.
    const double values[27] = {
        double(m.grid), double(m.nt),    double(m.dense), double(m.evgrid), double(m.evu), double(m.evuord),
        double(m.error), double(m.jac),  double(m.xd0c), double(m.f3),     double(m.f4),  double(m.f5),
        double(m.debug), double(m.pdebug), double(m.fmax), double(m.ordmax), m.hmax,       m.hmin,
        m.h0,            m.teps,         m.eveps,         double(m.eviter), m.delaym,      double(m.fexcep),
        m.tscale,        double(m.shared), double(m.memkey)};
    std::memcpy(v, values, sizeof values);
}

// Whether entry i is written to the old layout in the group of the category
// (1 parameters, 2 states): it has that category and a non-empty name.
bool oldLayoutEntry(const InputRecord* r, int i, int category) {
    // The same test for both groups, so counting and filling in akorvaneWriteOld pick the same
    // entries.
    return r->entries && r->names && r->entries[i].category == category && r->names[i] && r->names[i][0];
}

AmatMatrix matrix(const char* name, int nrow, int ncol, int type, void* data) {
    // Wraps caller storage without copying; the matrix is valid only while that storage lives.
    AmatMatrix m;
    amatInitValue(const_cast<char*>(name), nrow, ncol, type, data, &m);
    return m;
}

}  // namespace

namespace krt {

void akorvaneInit(InputRecord* r) {
    // Defaults for every run value. The record starts with no variables and no grid, so
    // akorvaneClear and akorvaneRead can be used on it directly.
    if (!r) return;
    r->experiment = InputExperiment{0.0, 0.0, 0.0, 100, 1e-4, 0.0, 8};
    InputMethod& m = r->method;
    m.grid = 1;
    m.nt = 1;
    m.dense = 3;
    m.evgrid = 1;
    m.evu = 1;
    m.evuord = 0;
    m.error = 0;
    m.jac = 0;
    m.xd0c = 0;
    m.f3 = m.f4 = m.f5 = 0;
    m.debug = 0;
    m.pdebug = 100;
    m.fmax = 0;
    m.ordmax = 0;
    m.hmax = m.hmin = m.h0 = 0.0;
    m.teps = 2e-14;
    m.eveps = 1e-10;
    m.eviter = 20;
    m.delaym = 1e-6;
    m.fexcep = 1;
    m.tscale = 1.0;
    m.shared = 1;
    m.memkey = 2473;
    r->settings = InputSettings{0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1};
    r->ntgrid = 0;
    r->tgrid = nullptr;
    r->ndp = r->nip = r->nlp = r->np = r->nx = r->nu = r->ny = r->nw = r->ni = 0;
    r->names = nullptr;
    r->descriptions = nullptr;
    r->entries = nullptr;
}

void akorvaneCopyRunValues(InputRecord* to, const InputRecord* from) {
    // Copies only the run values. Variables, counts and the grid of either record stay as they
    // are, so no storage is shared.
    to->experiment = from->experiment;
    to->method = from->method;
    to->settings = from->settings;
}

InputRecord* akorvaneNew(void) {
    // The caller releases the record with akorvaneClear and then free, as akorvaneRead does on
    // failure.
    auto* r = static_cast<InputRecord*>(std::malloc(sizeof(InputRecord)));
    if (!r) {
        setAllocError();
        return nullptr;
    }
    akorvaneInit(r);
    return r;
}

void akorvaneClear(InputRecord* r) {
    // Frees all storage the record owns and zeroes the counts. The run values stay, so the record
    // can be read into again.
    if (!r) return;
    std::free(r->tgrid);
    r->tgrid = nullptr;
    r->ntgrid = 0;
    freeVariables(r);
    r->ndp = r->nip = r->nlp = r->np = r->nx = r->nu = r->ny = r->nw = r->ni = 0;
}

InputRecord* akorvaneRead(const char* fileName, InputRecord* record) {
    if (!fileName) {
        amatNullPointer();
        return nullptr;
    }
    // With a given record, only the variables it already names are updated. With none, a new
    // record is created and filled from the file's layout.
    if (record) {
        const struct {
            std::int32_t value;
            const char* name;
        } checks[] = {{record->np, "np"}, {record->nx, "nx"}, {record->ny, "ny"},        {record->nu, "nu"},
                      {record->nw, "nw"}, {record->ni, "ni"}, {record->ntgrid, "ntgrid"}};
        // Negative counts are refused before anything is read.
        for (const auto& c : checks) {
            if (c.value < 0) {
                krt::errorTextPrintf("Programming error detected when reading korvane input file \"%.400s\":\n"
                         "Function akorvaneRead is called with wrong value of variable\n\"%.400s\" (must be >= 0).\n",
                         fileName, c.name);
                return nullptr;
            }
        }
        return readInto(fileName, record, false) ? record : nullptr;
    }
    InputRecord* created = akorvaneNew();
    if (!created) return nullptr;
    // A failed read of a new record frees everything it has gathered.
    if (!readInto(fileName, created, true)) {
        akorvaneClear(created);
        std::free(created);
        return nullptr;
    }
    return created;
}

int akorvaneWrite(const char* fileName, int binary, const InputRecord* r, const char* description) {
    if (!r) {
        amatNullPointer();
        return 1;
    }
    int n = 0;
    // Only entries with a non-zero category and a non-empty name are written, so this count
    // decides every matrix's row count.
    for (int i = 0; i < r->ni; ++i)
        if (r->entries && r->entries[i].category != 0 && r->names && r->names[i] && r->names[i][0]) ++n;
    WriteBuffers b;
    // At least one row is allocated, so calloc gets a non-zero size even when nothing is written.
    const std::size_t rows = static_cast<std::size_t>(n > 0 ? n : 1);
    b.names = static_cast<char**>(std::calloc(rows, sizeof(char*)));
    if (r->descriptions) b.descriptions = static_cast<char**>(std::calloc(rows, sizeof(char*)));
    // Six columns of n rows, filled column after column: row k of column j goes to k + j * n.
    b.values = static_cast<double*>(std::calloc(rows * 6, sizeof(double)));
    if (!b.names || !b.values || (r->descriptions && !b.descriptions)) {
        aprint(KRT_ERROR, "Not enough memory to write data on file\n");
        return 1;
    }
    int k = 0;
    for (int i = 0; i < r->ni && k < n; ++i) {
        if (!(r->entries && r->entries[i].category != 0 && r->names && r->names[i] && r->names[i][0])) continue;
        const InitialValueEntry& e = r->entries[i];
        // The names and descriptions point at the record's texts, which stay the record's.
        b.names[k] = r->names[i];
        if (b.descriptions) b.descriptions[k] = r->descriptions[i];
        b.values[k] = encodeKind(e);
        b.values[k + n] = e.value;
        b.values[k + 2 * n] = e.min;
        b.values[k + 3 * n] = e.max;
        b.values[k + 4 * n] = e.category;
        b.values[k + 5 * n] = e.baseType;
        ++k;
    }
    double experiment[7];
    double method[27];
    const InputSettings& s = r->settings;
    std::int32_t settings[13] = {s.lprec, s.lx, s.lxd, s.lu, s.ly, s.lz, s.lw, s.la, s.lperf, s.levent, s.lres,
                                 s.lshare, s.lform};
    fillExperiment(r->experiment, experiment, false);
    fillMethod(r->method, method);

    AmatMatrix m[6] = {matrix("experiment", 7, 1, doubleMatrix, experiment),
                       matrix("method", 27, 1, doubleMatrix, method),
                       matrix("settings", 13, 1, integerMatrix, settings),
                       matrix("initialName", n, 0, charMatrix, b.names),
                       matrix("initialValue", n, 6, doubleMatrix, b.values),
                       matrix("initialDescription", n, 0, charMatrix, b.descriptions)};
    AmatWriteItem items[6] = {
        {&m[0], 0, kExperimentComments, "\n#    Experiment parameters"},
        {&m[1], 0, kMethodComments, "\n#    Method tuning parameters"},
        {&m[2], 0, kSettingsComments, "\n#    Output parameters"},
        {&m[3], 0, nullptr, "\n#    Names of initial variables"},
        {&m[4], 4, b.names, nullptr},
        {&m[5], 0, nullptr, kInitialComment},
    };
    // Without descriptions, the description matrix and its heading kInitialComment are left out.
    const int count = r->descriptions ? 6 : 5;
    // Written as version 1.4; the result is 0 on success and 1 on any failure.
    return amatWriteAll(fileName, binary ? 1 : 0, "Akorvane", "1.4", description, items, count) == 0 ? 0 : 1;
}

int akorvaneWriteOld(const char* fileName, int binary, const InputRecord* r, const char* description) {
    if (!r) {
        amatNullPointer();
        return 1;
    }
    // The record's entries may come in any order (a record prepared from the
    // model follows its declarations): parameters and states are picked by
    // category, each group in entry order.
    int np = 0, nx = 0;
    for (int i = 0; i < r->ni; ++i) {
        if (oldLayoutEntry(r, i, 1)) ++np;
        if (oldLayoutEntry(r, i, 2)) ++nx;
    }
    WriteBuffers b;
    const std::size_t rows = static_cast<std::size_t>(np + nx > 0 ? np + nx : 1);
    b.names = static_cast<char**>(std::calloc(rows, sizeof(char*)));
    b.values = static_cast<double*>(std::calloc(rows, sizeof(double)));
    if (!b.names || !b.values) {
        aprint(KRT_ERROR, "Not enough memory to write data on file\n");
        return 1;
    }
    // Parameters fill slots 0 .. np - 1 and states follow from np. Both groups share one names
    // array and one values array, and x_names and x0 point into them at np.
    int ip = 0, ix = np;
    for (int i = 0; i < r->ni; ++i) {
        const int k = oldLayoutEntry(r, i, 1) ? ip++ : oldLayoutEntry(r, i, 2) ? ix++ : -1;
        if (k < 0) continue;
        b.names[k] = r->names[i];
        b.values[k] = r->entries[i].value;
    }
    double experiment[6];
    double method[27];
    const InputSettings& s = r->settings;
    std::int32_t settings[12] = {s.lprec, s.lx, s.lxd, s.lu, s.ly, s.lz, s.lw, s.lperf, s.levent, s.lres,
                                 s.lshare, s.lform};
    // ndp, nip and nlp are taken from the record, while nx is the number of states actually
    // written.
    std::int32_t dim[4] = {r->ndp, r->nip, r->nlp, nx};
    fillExperiment(r->experiment, experiment, true);
    fillMethod(r->method, method);
    char** names = b.names;
    AmatMatrix m[8] = {matrix("experiment", 6, 1, doubleMatrix, experiment),
                       matrix("method", 27, 1, doubleMatrix, method),
                       matrix("settings", 12, 1, integerMatrix, settings),
                       matrix("dim", 4, 1, integerMatrix, dim),
                       matrix("param_names", np, 0, charMatrix, names),
                       matrix("param", np, 1, doubleMatrix, b.values),
                       matrix("x_names", nx, 0, charMatrix, names + np),
                       matrix("x0", nx, 1, doubleMatrix, b.values + np)};
    AmatWriteItem items[8] = {
        {&m[0], 0, kExperimentCommentsOld, "\n#    Experiment parameters"},
        {&m[1], 0, kMethodComments, "\n#    Method tuning parameters"},
        {&m[2], 0, kSettingsCommentsOld, "\n#    Output parameters"},
        {&m[3], 0, kDimComments, "\n#    Dimension parameters"},
        {&m[4], 0, nullptr, "\n#    Names of model parameters"},
        {&m[5], 4, names, "\n#    dp/ip/lp  actual values of model parameters"},
        {&m[6], 0, nullptr, "\n#    Names of state variables"},
        {&m[7], 4, names + np, "\n#    x0  initial state variables"},
    };
    // The old layout is written as version 1.1.
    return amatWriteAll(fileName, binary ? 1 : 0, "Akorvane", "1.1", description, items, 8) == 0 ? 0 : 1;
}

// The first argument is not used. A zero nominal gives 1; any other gives its absolute value, so
// -3 gives 3.
double akorvaneNominal(double, double nominal) { return nominal == 0.0 ? 1.0 : std::fabs(nominal); }

// Writes one scale per category-2 entry in entry order, so scales needs room for that many values.
void akorvaneStateScales(const InputRecord* r, double* scales) {
    if (!r || !scales || !r->entries) return;
    int k = 0;
    for (int i = 0; i < r->ni; ++i)
        if (r->entries[i].category == 2) scales[k++] = akorvaneNominal(r->entries[i].value, r->entries[i].nominal);
}

}  // namespace krt
