// Evaluation of trajectories at slowly increasing times. Events of the data
// (neighbouring rows with the same abscissa) are never interpolated across:
// each data matrix keeps a stretch of rows between two events, values beyond
// the stretch are extrapolated from it, and the caller moves the stretch past
// an event explicitly (atrajEvalNextTime).
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/base/trajectory.hpp"

namespace {

// Tolerance bounds of abscissa comparisons, by element type.
template <class T>
struct Tol;
// Holds the double tolerances for abscissa comparisons. eps bounds a difference that counts as
// zero. up(v) returns a value just above v, so a test "x <= up(v)" accepts abscissas equal to v
// within rounding.
template <>
struct Tol<double> {
    static constexpr double eps = 2.220446049250313e-14;
    static double up(double v) {
        // For positive v, a factor above one raises the value. For negative v, a factor below one
        // moves it toward zero, which is also upward. Near zero a small fixed positive bound is
        // returned instead, so up(0) is still above 0.
        if (v > eps) return v * 1.0000000000000222;
        if (v < -eps) return v * 0.9999999999999778;
        return 4.440892098500626e-14;
    }
};
// Same scheme for float data, with tolerances that are wider to suit float precision.
template <>
struct Tol<float> {
    static constexpr float eps = 1.1920928955078125e-05f;
    static float up(float v) {
        if (v > eps) return v * 1.000011920928955f;
        if (v < -eps) return v * 0.9999880790710449f;
        return 2.384185791015625e-05f;
    }
};

// Element (i, c) of column-stored (base = column-major data) or row-stored
// (base = row pointers) data.
template <class T, bool Row>
T at(const void* base, int nrow, int i, int c) {
    // For row storage, base is an array of row pointers, so nrow is not needed.
    if constexpr (Row) {
        (void)nrow;
        return static_cast<T* const*>(base)[i][c];
    } else {
        // Column-major offset i + c*nrow, with the product formed in long. Example: nrow 100, i 3,
        // c 2 gives offset 203.
        return static_cast<const T*>(base)[i + static_cast<long>(c) * nrow];
    }
}

// Typed view over column 0 of a segment's data. It refers to the TrajectorySegment itself, so
// changes to current, lower, upper and eventTime go into the shared evaluation state.
template <class T, bool Row>
struct Seg {
    TrajectorySegment& s;
    T x(int i) const { return at<T, Row>(s.abscissa, s.nrow, i, 0); }

    // Moves current forward only, starting at current (or 0 when negative), to the last row whose
    // abscissa is <= t within tolerance. If the first row examined already lies beyond t, current
    // stays. Example: abscissa 0,1,1,2 from current 0 with t = 1 stops i at 3, so current becomes
    // 2, the second row of the event pair.
    int locate(T t) {
        const T u = Tol<T>::up(t);
        int i = s.current < 0 ? 0 : s.current;
        while (i < s.nrow && !(u < x(i))) ++i;
        // No row lies beyond t, so current is clamped to the last row.
        if (i >= s.nrow) {
            s.current = s.nrow - 1;
        } else if (i != s.current) {
            s.current = i - 1;
        }
        return s.current;
    }

    // Sets current to the start row of the interval [current, current+1] that holds t. It searches
    // backward or forward from the previous current, so slowly increasing times cost few steps,
    // and it never leaves [lower, upper], so it never crosses an event. Example: abscissa 0,1,2,3,
    // bounds 0..3, current 0, t = 2.5 ends with current 2.
    void interval(T t) {
        const int a = s.lower, b = s.upper, i = s.current;
        // When upper is below lower the stretch is empty and current is left untouched.
        if (b < a) return;
        if (t < x(i)) {
            int row = i - 1;
            while (row >= a && !(t >= x(row))) --row;
            // If t lies before the lower row, current is clamped to lower, and evalCore then
            // extrapolates.
            s.current = row >= a ? row : a;
        } else {
            int row = i + 1;
            while (row <= b && !(t <= x(row))) ++row;
            // If t lies beyond the upper row, current is clamped to upper.
            s.current = row <= b ? row - 1 : b;
        }
    }

    // True when the located row lies after t: t is before the first row.
    bool after(T t) const { return s.nrow > 0 && Tol<T>::up(t) < x(s.current); }

    // Starting at lower, steps over the following rows whose abscissa equals the previous one
    // within tolerance. Lower and current then sit on the last row of that run. Example: abscissa
    // 0,1,1,2 with lower 1 ends with lower 2. If row lower+1 is already larger, lower does not
    // change.
    void skipEvent() {
        int r = s.lower + 1;
        while (r < s.nrow && !(x(r) > Tol<T>::up(x(r - 1)))) ++r;
        s.lower = s.current = r < s.nrow ? r - 1 : s.nrow;
    }

    // Searches from the row after current (at least row 1) for the first adjacent pair with equal
    // abscissa. Upper becomes the first row of that pair, so evaluation stops before the event.
    // Example: abscissa 0,1,1,2 with current 0 gives upper 1 and eventTime 1. With no pair left,
    // eventFound is 0, upper is the last row and eventTime is the last abscissa.
    double nextEvent() {
        int i = s.current + 1;
        if (i < 1) i = 1;
        while (i < s.nrow && !(x(i) <= Tol<T>::up(x(i - 1)))) ++i;
        if (i < s.nrow) {
            s.upper = i - 1;
            // Both rows of the pair agree within tolerance. Row storage reports the later row,
            // column storage the earlier one.
            s.eventTime = Row ? x(i) : x(i - 1);
            s.eventFound = 1;
        } else {
            s.upper = s.nrow - 1;
            s.eventTime = s.nrow > 0 ? static_cast<double>(x(s.nrow - 1)) : 0.0;
            s.eventFound = 0;
        }
        return s.eventTime;
    }
};

// Calls f with the typed view of a segment.
template <class F>
void withSeg(TrajectorySegment& s, F f) {
    // Any type other than the first three is viewed as double data with row storage.
    switch (s.type) {
    case realMatrix: f(Seg<float, false>{s}); break;
    case doubleMatrix: f(Seg<double, false>{s}); break;
    case realRowMatrix: f(Seg<float, true>{s}); break;
    default: f(Seg<double, true>{s}); break;
    }
}

// These wrappers narrow the double time to the segment's element type first, so the comparisons
// match the ones evalCore makes.
int segLocate(TrajectorySegment& s, double t) {
    int r = 0;
    withSeg(s, [&](auto g) {
        using T = decltype(g.x(0));
        r = g.locate(static_cast<T>(t));
    });
    return r;
}

void segSkipEvent(TrajectorySegment& s) {
    withSeg(s, [](auto g) { g.skipEvent(); });
}

bool segAfter(TrajectorySegment& s, double t) {
    bool r = false;
    withSeg(s, [&](auto g) {
        using T = decltype(g.x(0));
        r = g.after(static_cast<T>(t));
    });
    return r;
}

void segNextEvent(TrajectorySegment& s) {
    withSeg(s, [](auto g) { g.nextEvent(); });
}

// Straight line through (a, ya) and (b, yb). It also extrapolates for t outside [a, b]. If |b - a|
// <= eps it returns yb rather than divide by almost zero. Example: (0,1), (2,5), t = 1 gives 3.
template <class T>
T linearIpo(T a, T ya, T b, T yb, T t) {
    const T d = b - a;
    if (d >= -Tol<T>::eps && d <= Tol<T>::eps) return yb;
    return (t - a) * (yb - ya) / d + ya;
}

// Convex Hermite spline of order 1..4 through the points (X(i), Y(i)),
// i = 0..n-1, at t in interval k.
template <class T, class PX, class PY>
T convexHermiteIpo(int order, PX X, PY Y, int n, T t, int k) {
    // Coefficients of polynomial A in w = s², lowest power first, one row per order. Each row sums
    // to zero (e.g. 0.5 - 0.5), so A(1) = 0 and the curve passes through the left anchor at s = -1
    // and the right anchor at s = +1.
    static const double kA[4][5] = {{0.5, -0.5},
                                    {0.625, -0.75, 0.125},
                                    {0.6875, -0.9375, 0.3125, -0.0625},
                                    {0.7265625, -1.09375, 0.546875, -0.21875, 0.0390625}};
    // s·polyD(s²) is the derivative of polyA(s²) with respect to s. Order 2, for example, gives
    // 2·(-0.75) = -1.5 and 4·0.125 = 0.5. This makes the loop below a Newton iteration.
    static const double kD[4][4] = {{-1.0},
                                    {-1.5, 0.5},
                                    {-1.875, 1.25, -0.375},
                                    {-2.1875, 2.1875, -1.3125, 0.3125}};
    static const double kK[4] = {0.625, 0.6875, 0.7265625, -1.0};
    // With only two points, a line is all that can be drawn.
    if (n <= 2) return linearIpo<T>(X(0), Y(0), X(1), Y(1), t);
    auto mx = [&](int i) { return (X(i) + X(i + 1)) / T(2); };
    auto my = [&](int i) { return (Y(i) + Y(i + 1)) / T(2); };
    int b;
    T lx, ly;
    // Chooses one curve piece, with point b+1 as its vertex. The piece runs from the midpoint of
    // segment b (or the first point at the start) to the midpoint of segment b+1 (or the last
    // point at the end). For k > 0, the piece around point k+1 is used once t passes the midpoint
    // of interval k and a later point exists; otherwise the piece around point k.
    if (k > 0) {
        if (t >= mx(k) && k + 2 < n) {
            b = k;
            lx = mx(k);
            ly = my(k);
        } else {
            b = k - 1;
            if (b > 0) {
                lx = mx(b);
                ly = my(b);
            } else {
                lx = X(0);
                ly = Y(0);
            }
        }
    } else {
        b = k;
        lx = X(0);
        ly = Y(0);
    }
    const T vx = X(b + 1), vy = Y(b + 1);
    T rx, ry;
    // The right anchor is the next segment's midpoint, unless that segment ends at the last point.
    if (b + 2 < n - 1) {
        rx = mx(b + 1);
        ry = my(b + 1);
    } else {
        rx = X(n - 1);
        ry = Y(n - 1);
    }
    // The curve is c + s·(r - c) + A(s²)·(v - c) for s in [-1, 1], where c is the midpoint of the
    // anchors. h and e are the x-offsets of the right anchor and of the vertex from c.
    const T cx = (lx + rx) / T(2), cy = (ly + ry) / T(2);
    const T h = rx - cx;
    const T e = vx - cx;
    const int a = order - 1;
    const int na = order + 1;  // coefficients of A
    auto polyA = [&](T w) {
        T r = T(kA[a][na - 1]);
        for (int i = na - 2; i >= 0; --i) r = r * w + T(kA[a][i]);
        return r;
    };
    auto polyD = [&](T w) {
        T r = T(kD[a][na - 2]);
        for (int i = na - 3; i >= 0; --i) r = r * w + T(kD[a][i]);
        return r;
    };
    // Newton starts at s = 0 unless signE·(t - cx) falls below e·kK[a]. In that case it starts at
    // the end -1 when e >= 0, or +1 when e < 0.
    const T signE = e < T(0) ? T(-1) : T(1);
    T s;
    if (signE * (t - cx) >= e * T(kK[a])) {
        s = T(0);
    } else {
        s = e < T(0) ? T(1) : T(-1);
    }
    // Solves t = cx + s·h + A(s²)·e for s in at most 49 steps. Once a step is within eps, y is
    // computed at that same s.
    for (int iter = 0; iter < 49; ++iter) {
        const T w = s * s;
        const T ds = (t - cx - s * h - polyA(w) * e) / (h + polyD(w) * s * e);
        s = s + ds;
        if (std::fabs(ds) <= Tol<T>::eps) {
            const T w2 = s * s;
            return cy + s * (ry - cy) + polyA(w2) * (vy - cy);
        }
    }
    // If Newton does not converge, interpolates linearly over interval k.
    return linearIpo<T>(X(k), Y(k), X(k + 1), Y(k + 1), t);
}

const char* typeName(int type) {
    static const char* const kNames[7] = {"voidMatrix", "integerMatrix", "realMatrix", "doubleMatrix",
                                          "charMatrix", "realRowMatrix", "doubleRowMatrix"};
    return type >= 0 && type <= 6 ? kNames[type] : "?????";
}

bool isRowType(int type) { return type == realRowMatrix || type == doubleRowMatrix; }

// Drops the selected signals and the slot bookkeeping, but keeps the segments array and
// precisionType so atrajEvalInit can reuse the state. slotOfMatrix must be -1 in every entry
// before matrices can be given slots again.
void resetState(TrajectoryEval* e) {
    std::free(e->signals);
    e->signals = nullptr;
    for (int m = 0; m < e->nSegmentSlots; ++m) e->segments[m].slotOfMatrix = -1;
    e->nSegments = 0;
    e->nSignals = 0;
    e->nextTimeValid = 0;
    e->nextTime = 0.0;
}

// Lets advance(segment) move each segment to its next event (false skips the
// segment), then sets the next time: the earliest event found, or else the
// latest of `largest` and the segments' end times.
template <class Advance>
void gatherNextTime(TrajectoryEval* e, double largest, Advance advance) {
    bool any = false;
    double smallest = 0.0;
    for (int m = 0; m < e->nSegments; ++m) {
        TrajectorySegment& s = e->segments[m];
        if (!advance(s)) continue;
        if (s.eventFound) {
            if (!any || s.eventTime < smallest) smallest = s.eventTime;
            any = true;
        } else if (s.eventTime > largest) {
            largest = s.eventTime;
        }
    }
    // nextTimeValid tells whether nextTime is an event; atrajEvalNextTime acts only when it is.
    e->nextTimeValid = any ? 1 : 0;
    e->nextTime = any ? smallest : largest;
}

// An event pair at the located row is passed only when t0 is at or after
// it; data that begin after t0 keep their first event.
void firstEvents(TrajectoryEval* e, double t0) {
    // largest starts at 0, so with no events the next time is the latest segment end time, or 0.
    gatherNextTime(e, 0.0, [t0](TrajectorySegment& s) {
        // The stretch begins at the row located for t0.
        s.lower = s.current;
        // If t0 is at or after that row and the row starts an event run, the stretch is moved past
        // the run.
        if (!segAfter(s, t0)) segSkipEvent(s);
        segNextEvent(s);
        return true;
    });
}

// Evaluation of all selected signals; Out(i, value) stores one result,
// Zero(i) clears one value after an error.
template <class T, bool Row, class Out, class Zero>
int evalCore(Trajectory* traj, T t, bool strictBefore, Out out, Zero zero) {
    // strictBefore selects whether t equal to the first abscissa of the stretch takes the
    // extrapolation branch (false) or the interior branch (true).
    TrajectoryEval* e = traj->evalState;
    if (std::isnan(t)) {
        // No interval holds a NaN: the searches would leave every bound behind.
        krt::errorTextPrintf("%s", "Trajectory cannot be evaluated at time = NaN.\n");
        for (int j = 0; j < e->nSignals; ++j) zero(j);
        return 1;
    }
    // First moves each used segment to the interval that holds t. Every signal of that matrix
    // shares the result.
    for (int m = 0; m < e->nSegments; ++m) {
        TrajectorySegment& s = e->segments[m];
        if (s.nrow > 0) Seg<T, Row>{s}.interval(t);
    }
    for (int i = 0; i < e->nSignals; ++i) {
        const TrajectorySignal& sig = e->signals[i];
        // Signals not found in the trajectory, and signals of empty matrices, leave their values
        // unwritten.
        if (!sig.segment || sig.segment->nrow <= 0) continue;
        const TrajectorySegment& s = *sig.segment;
        const int L = s.lower, U = s.upper, C = s.current, nrow = s.nrow;
        auto X = [&](int r) { return at<T, Row>(s.abscissa, nrow, r, 0); };
        auto Y = [&](int r) {
            return Row ? at<T, Row>(sig.column, nrow, r, sig.columnIndex) : at<T, false>(sig.column, nrow, r, 0);
        };
        T v;
        // For an empty stretch, the value at upper is held.
        if (U < L) {
            v = Y(U);
        } else if (strictBefore ? t < X(L) : t <= X(L)) {
            v = (sig.extrapolation <= 0 || L == U) ? Y(L) : linearIpo<T>(X(L), Y(L), X(L + 1), Y(L + 1), t);
        } else if (t >= X(U)) {
            v = (sig.extrapolation <= 0 || L == U) ? Y(U) : linearIpo<T>(X(U - 1), Y(U - 1), X(U), Y(U), t);
        } else if (sig.interpolation == 0 || (Row && sig.interpolation >= 1 && sig.interpolation <= 4)) {
            v = linearIpo<T>(X(C), Y(C), X(C + 1), Y(C + 1), t);
        } else if (sig.interpolation >= 1 && sig.interpolation <= 4) {
            auto PX = [&](int r) { return X(L + r); };
            auto PY = [&](int r) { return Y(L + r); };
            // The Hermite points are only rows L..U, with k counted from L, so the curve never
            // uses data beyond an event.
            v = convexHermiteIpo<T>(sig.interpolation, PX, PY, U - L + 1, t, C - L);
        } else {
            krt::errorTextPrintf("Interpolation type = %d of signal \"%.400s\" is unknown.\n", sig.interpolation,
                     sig.name ? sig.name : "");
            // On an unknown type, all values are cleared, including those already written.
            for (int j = 0; j < e->nSignals; ++j) zero(j);
            return 1;
        }
        // A negative column in dataInfo negates the signal.
        out(i, sig.sign < 0 ? -v : v);
    }
    return 0;
}

const char* firstSignalName(const TrajectoryEval* e) {
    for (int i = 0; i < e->nSignals; ++i)
        if (e->signals[i].name) return e->signals[i].name;
    return "";
}

// Checks the state and its type; on a wrong type clears the values.
template <class Zero>
bool checkType(Trajectory* traj, int wanted, const char* typeText, Zero zero) {
    // Without a state, no values are touched.
    if (!traj || !traj->evalState) {
        krt::atrajNullPointer();
        return false;
    }
    TrajectoryEval* e = traj->evalState;
    // precisionType is fixed when the state is first built, and each evaluation entry accepts only
    // its own storage type.
    if (e->precisionType != wanted) {
        krt::errorTextPrintf("Signal \"%.400s\" has not type \"%.400s\".\n", firstSignalName(e), typeText);
        for (int j = 0; j < e->nSignals; ++j) zero(j);
        return false;
    }
    return true;
}

}  // namespace

namespace krt {

// Keeps the allocated state. After a reset nSignals is 0, so evaluation writes nothing until
// atrajEvalInit runs again.
void atrajEvalReset(Trajectory* traj) {
    if (!traj || !traj->evalState) {
        krt::atrajNullPointer();
        return;
    }
    resetState(traj->evalState);
}

// Returns 2 on errors, 1 when some names were not found (their signals yield no values), and 0
// otherwise. A null names selects every row of "name" in order. Each segment is positioned at t0.
int atrajEvalInit(Trajectory* traj, const char* const* names, int nname, double t0) {
    if (!traj) {
        krt::errorTextPrintf("%s", "Argument traj=Null of function atrajEvalInit.\n");
        return 2;
    }
    // A non-null names needs a positive count; without names, nname is not used.
    if (names && nname <= 0) {
        krt::errorTextPrintf("Argument nname=%d is wrong.\n", nname);
        return 2;
    }
    if (traj->nData <= 0) {
        krt::errorTextPrintf("%s", "Trajectory has no data.\n");
        if (traj->evalState) resetState(traj->evalState);
        return 2;
    }
    TrajectoryEval* e = traj->evalState;
    // An existing state is reused as it is; the type checks below run only when the state is
    // created.
    if (e) {
        resetState(e);
    } else {
        const std::size_t bytes = sizeof(TrajectoryEval);
        e = static_cast<TrajectoryEval*>(std::calloc(1, bytes));
        TrajectorySegment* segs =
            static_cast<TrajectorySegment*>(std::calloc(static_cast<std::size_t>(traj->nData), sizeof(TrajectorySegment)));
        // Either both blocks are kept or both are freed.
        if (!e || !segs) {
            std::free(e);
            std::free(segs);
            krt::errorTextPrintf("Not possible to allocate enough storage (= %d bytes) to build\n"
                     "internal datastructure for fast evaluation of a trajectory.\n",
                     static_cast<int>(bytes + static_cast<std::size_t>(traj->nData) * sizeof(TrajectorySegment)));
            return 2;
        }
        e->segments = segs;
        e->nSegmentSlots = traj->nData;
        for (int m = 0; m < traj->nData; ++m) segs[m].slotOfMatrix = -1;
        // All data matrices must share one float or double type in one storage form, because a
        // single precisionType drives evaluation.
        const int type = traj->data[0].type;
        if (type != realMatrix && type != doubleMatrix && type != realRowMatrix && type != doubleRowMatrix) {
            krt::errorTextPrintf("Trajectory data has not real or double precision type\n(data_%d.type = \"%.400s\").\n", 1,
                     typeName(type));
            std::free(segs);
            std::free(e);
            return 2;
        }
        for (int j = 1; j < traj->nData; ++j) {
            if (traj->data[j].type != type) {
                krt::errorTextPrintf("%s", "Trajectory has different precisions for its data matrices.\n");
                std::free(segs);
                std::free(e);
                return 2;
            }
        }
        e->precisionType = type;
        traj->evalState = e;
    }
    const int rows = traj->name.nrow;
    const int n = names ? nname : rows;
    if (n > 0) {
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(TrajectorySignal);
        e->signals = static_cast<TrajectorySignal*>(std::calloc(static_cast<std::size_t>(n), sizeof(TrajectorySignal)));
        if (!e->signals) {
            krt::errorTextPrintf("Not possible to allocate enough storage (= %d bytes) to build\n"
                     "internal datastructure for fast evaluation of a trajectory.\n",
                     static_cast<int>(bytes));
            return 2;
        }
    }
    e->nextTimeValid = 0;
    e->nextTime = 0.0;
    e->nSignals = n;
    const auto* info = static_cast<const std::int32_t*>(traj->dataInfo.data);
    const int infoRows = traj->dataInfo.nrow;
    int result = 0;
    int listLength = 0;
    // Names that are not found are listed in the buffer from amatErrorFunction.
    char* buffer = amatErrorFunction();
    for (int s = 0; s < n; ++s) {
        TrajectorySignal& sig = e->signals[s];
        int r = s;
        if (names) {
            r = names[s] ? amatTextFind(&traj->name, names[s]) : -1;
            if (r < 0) {
                // A null segment makes evalCore skip this signal.
                sig = TrajectorySignal{nullptr, nullptr, 0, 0, 1, nullptr, 0};
                const char* name = names[s] ? names[s] : "";
                const int len = static_cast<int>(std::strlen(name));
                // The list is restarted at the first missing name. Each "   name\n" is appended
                // only while it fits with spare room.
                if (result == 0) buffer[0] = '\0';
                if (listLength + len + 5 < krt::kErrorTextSize) {
                    listLength += krt::snprintfC(buffer + listLength, static_cast<std::size_t>(krt::kErrorTextSize - listLength),
                                                 "   %s\n", name);
                }
                result = 1;
                continue;
            }
        }
        if (r < 0 || r >= rows || r >= infoRows) {
            krt::errorTextPrintf("Wrong argument sigIndex of function atrajEvalInit\n(sigIndex[%d]=%d is out of range 0..%d).\n",
                     s, r, rows - 1);
            resetState(e);
            return 2;
        }
        sig.name = static_cast<char**>(traj->name.data)[r];
        // dataInfo is column-major with infoRows rows: one-based matrix, signed column,
        // interpolation, extrapolation. The abscissa row 0 with matrix <= 0 maps to the last data
        // matrix.
        int j = info[r] - 1;
        if (r == 0 && j < 0) j = traj->nData - 1;
        if (j < 0 || j >= traj->nData) {
            krt::errorTextPrintf("Wrong argument traj->info of function atrajEvalInit\n(data matrix index (= %d) is out of range 1..%d).\n",
                     j + 1, traj->nData);
            resetState(e);
            return 2;
        }
        // Example: k = -3 gives column index 2 and sign -1.
        const int k = info[r + infoRows];
        sig.sign = k < 0 ? -1 : 1;
        const int c = (k < 0 ? -k : k) - 1;
        const AmatMatrix& d = traj->data[j];
        if (c < 0 || c >= d.ncol) {
            krt::errorTextPrintf("Wrong argument traj->info of function atrajEvalInit\n(column (= %d) is out of range 1..%d).\n",
                     c + 1, d.ncol);
            resetState(e);
            return 2;
        }
        // Gives each used matrix a compact slot. slotOfMatrix is indexed by matrix number, while
        // matrixOfSlot and the position fields are indexed by slot, so one array serves both.
        // Signals of the same matrix share one segment.
        if (e->segments[j].slotOfMatrix < 0) {
            e->segments[j].slotOfMatrix = e->nSegments;
            e->segments[e->nSegments].matrixOfSlot = j;
            e->nSegments++;
        }
        sig.segment = &e->segments[e->segments[j].slotOfMatrix];
        // Row storage keeps the row-pointer array plus a column index; column storage points at
        // the start of the column.
        if (isRowType(e->precisionType)) {
            sig.column = d.data;
            sig.columnIndex = c;
        } else if (e->precisionType == realMatrix) {
            sig.column = static_cast<const float*>(d.data) + static_cast<long>(c) * d.nrow;
        } else {
            sig.column = static_cast<const double*>(d.data) + static_cast<long>(c) * d.nrow;
        }
        sig.interpolation = info[r + 2 * infoRows];
        sig.extrapolation = info[r + 3 * infoRows];
    }
    for (int m = 0; m < e->nSegments; ++m) {
        TrajectorySegment& s = e->segments[m];
        const AmatMatrix& d = traj->data[s.matrixOfSlot];
        s.abscissa = d.data;
        s.nrow = d.nrow;
        s.type = e->precisionType;
        // current is zeroed before segLocate, which only searches forward from it.
        s.current = 0;
        s.current = s.nrow > 0 ? segLocate(s, t0) : 0;
        s.lower = s.current;
        // upper is the last row until firstEvents finds the first event.
        s.upper = s.nrow - 1;
        s.eventFound = 0;
        s.eventTime = 0.0;
    }
    firstEvents(e, t0);
    return result;
}

int atrajEval(Trajectory* traj, double t, double* values) {
    if (!traj || !traj->evalState) {
        krt::atrajNullPointer();
        return 1;
    }
    // Column-stored float data goes through the float evaluation with double values; apart from
    // that, only doubleMatrix is accepted here.
    if (traj->evalState->precisionType == realMatrix) return krt::atrajEvalRealD(traj, t, values);
    auto zero = [&](int j) { values[j] = 0.0; };
    if (!checkType(traj, doubleMatrix, "doubleMatrix", zero)) return 1;
    return evalCore<double, false>(traj, t, true, [&](int i, double v) { values[i] = v; }, zero);
}

int atrajEvalReal(Trajectory* traj, float t, float* values) {
    auto zero = [&](int j) { values[j] = 0.0f; };
    if (!checkType(traj, realMatrix, "realMatrix", zero)) return 1;
    return evalCore<float, false>(traj, t, false, [&](int i, float v) { values[i] = v; }, zero);
}

int atrajEvalRealD(Trajectory* traj, double t, double* values) {
    if (!traj) {
        krt::atrajNullPointer();
        // A null trajectory gives -1 here; a missing state gives 1 through checkType.
        return -1;
    }
    auto zero = [&](int j) { values[j] = 0.0; };
    if (!checkType(traj, realMatrix, "realMatrix", zero)) return 1;
    // t is narrowed to float and the results are widened back to double.
    return evalCore<float, false>(traj, static_cast<float>(t), false,
                                  [&](int i, float v) { values[i] = static_cast<double>(v); }, zero);
}

int atrajEvalDoubleRow(Trajectory* traj, double t, double* values) {
    auto zero = [&](int j) { values[j] = 0.0; };
    if (!checkType(traj, doubleRowMatrix, "doubleRowMatrix", zero)) return 1;
    return evalCore<double, true>(traj, t, true, [&](int i, double v) { values[i] = v; }, zero);
}

int atrajEvalRealRow(Trajectory* traj, double t, double* values) {
    auto zero = [&](int j) { values[j] = 0.0; };
    if (!checkType(traj, realRowMatrix, "realRowMatrix", zero)) return 1;
    return evalCore<float, true>(traj, static_cast<float>(t), true,
                                 [&](int i, float v) { values[i] = static_cast<double>(v); }, zero);
}

// Acts only when nextTime is an event. Each segment whose stretch has reached that time is moved
// past it.
void atrajEvalNextTime(Trajectory* traj) {
    if (!traj || !traj->evalState) return;
    TrajectoryEval* e = traj->evalState;
    if (!e->nextTimeValid) return;
    const double T = e->nextTime;
    // largest starts at T, so when no events remain, nextTime does not fall below the event just
    // passed.
    gatherNextTime(e, T, [T](TrajectorySegment& s) {
        if (s.nrow <= 0) return false;
        const int g = segLocate(s, T);
        // Example: abscissa 0,1,1,2 with upper 1 and T = 1: g becomes 2, lower 2, and nextEvent
        // finds no pair, so upper is 3 and eventTime is 2. Segments whose stretch ends later keep
        // their bounds.
        if (g >= s.upper) {
            s.lower = g;
            segNextEvent(s);
        }
        return true;
    });
}

// *valid is written only when a state exists.
double atrajGetNextTime(Trajectory* traj, int* valid) {
    if (!traj) {
        krt::atrajNullPointer();
        return 0.0;
    }
    if (!traj->evalState) return 0.0;
    if (valid) *valid = traj->evalState->nextTimeValid;
    return traj->evalState->nextTime;
}

}  // namespace krt

namespace {

// Events (pairs of rows with equal abscissa) of one data matrix whose time
// lies within [lo, hi].
int countEvents(const AmatMatrix& m, double lo, double hi) {
    if (!m.data || m.nrow < 2) return 0;
    TrajectorySegment s{};
    s.abscissa = m.data;
    s.nrow = m.nrow;
    // The typed view follows the matrix's own type.
    s.type = m.type;
    int n = 0;
    withSeg(s, [&](auto g) {
        using T = decltype(g.x(0));
        for (int i = 1; i < m.nrow; ++i) {
            const T a = g.x(i - 1), b = g.x(i);
            // Each adjacent pair equal within tolerance with time in [lo, hi] counts once; this
            // sizes the arrays at two points per event.
            if (b <= Tol<T>::up(a) && b >= lo && b <= hi) ++n;
        }
    });
    return n;
}

using krt::matrixElement;

struct PairSignal {
    int row;     // row of "name"
    int matrix;  // 0-based data matrix, -1 for the abscissa
    int column;  // 0-based column
    int sign;
    int interpolation;
};

// When name is null, row is used directly.
bool findPairSignal(Trajectory* traj, const char* name, int row, PairSignal* out) {
    const int rows = traj->name.nrow;
    const int r = name ? amatTextFind(&traj->name, name) : row;
    if (r < 0 || r >= rows || r >= traj->dataInfo.nrow) {
        krt::errorTextPrintf("Signal \"%.400s\" is not contained in trajectory.\n", name ? name : "");
        return false;
    }
    const auto* info = static_cast<const std::int32_t*>(traj->dataInfo.data);
    const int n = traj->dataInfo.nrow;
    const int k = info[r + n];
    out->row = r;
    // The abscissa row 0 with matrix <= 0 becomes -1, which the caller resolves.
    out->matrix = (r == 0 && info[r] <= 0) ? -1 : info[r] - 1;
    out->column = (k < 0 ? -k : k) - 1;
    out->sign = k < 0 ? -1 : 1;
    out->interpolation = info[r + 2 * n];
    if (out->matrix >= traj->nData || out->column < 0) {
        krt::errorTextPrintf("Signal \"%.400s\" is not contained in trajectory.\n", name ? name : "");
        return false;
    }
    return true;
}

// Evaluation of the selected signals by the data type of the state.
int evalAny(Trajectory* traj, double t, double* values) {
    switch (traj->evalState->precisionType) {
    case realRowMatrix: return krt::atrajEvalRealRow(traj, t, values);
    case doubleRowMatrix: return krt::atrajEvalDoubleRow(traj, t, values);
    default: return krt::atrajEval(traj, t, values);
    }
}

void freeState(TrajectoryEval* e) {
    if (!e) return;
    std::free(e->signals);
    std::free(e->segments);
    std::free(e);
}

// Signal pair for an x-y plot; T is the element type of the result arrays.
template <class T>
int signalPair(Trajectory* traj, const char* xName, int xRow, const char* yName, int yRow, int* count, T** xOut,
               T** yOut, double window) {
    if (!traj || !count || !xOut || !yOut) {
        krt::atrajNullPointer();
        return 2;
    }
    *count = 0;
    *xOut = *yOut = nullptr;
    if (traj->name.nrow <= 0 || traj->nData <= 0) {
        krt::errorTextPrintf("%s", "Trajectory has no signals and is empty.\n");
        return 2;
    }
    PairSignal sx, sy;
    if (!findPairSignal(traj, xName, xRow, &sx) || !findPairSignal(traj, yName, yRow, &sy)) return 2;
    int jx = sx.matrix, jy = sy.matrix;
    // The abscissa takes y's matrix; if both are the abscissa, the last matrix is used.
    if (jx < 0) jx = jy >= 0 ? jy : traj->nData - 1;
    if (jy < 0) jy = jx;
    constexpr int kDirectType = sizeof(T) == sizeof(double) ? doubleMatrix : realMatrix;
    // When both signals share a matrix, both are linear and there is no window, the data rows are
    // returned as they are.
    if (jx == jy && sx.interpolation == 0 && sy.interpolation == 0 && window <= 0.0) {
        const AmatMatrix& m = traj->data[jx];
        if (sx.column >= m.ncol || sy.column >= m.ncol) {
            krt::errorTextPrintf("Signal \"%.400s\" is not contained in trajectory.\n", xName ? xName : "");
            return 2;
        }
        // No copy is made: the arrays alias m.data and must not be freed by the caller.
        if (m.type == kDirectType && sx.sign > 0 && sy.sign > 0) {
            *xOut = static_cast<T*>(m.data) + static_cast<long>(sx.column) * m.nrow;
            *yOut = static_cast<T*>(m.data) + static_cast<long>(sy.column) * m.nrow;
            *count = m.nrow;
            return 0;
        }
        // At least one element, so malloc is never asked for zero bytes.
        const std::size_t n = static_cast<std::size_t>(m.nrow > 0 ? m.nrow : 1);
        T* xs = static_cast<T*>(std::malloc(n * sizeof(T)));
        T* ys = static_cast<T*>(std::malloc(n * sizeof(T)));
        if (!xs || !ys) {
            std::free(xs);
            std::free(ys);
            krt::errorTextPrintf("Not possible to allocate enough storage for a trajectory:\n%.400s\n", std::strerror(ENOMEM));
            return 2;
        }
        for (int r = 0; r < m.nrow; ++r) {
            xs[r] = static_cast<T>(sx.sign * krt::matrixElement(m, r, sx.column));
            ys[r] = static_cast<T>(sy.sign * krt::matrixElement(m, r, sy.column));
        }
        *xOut = xs;
        *yOut = ys;
        *count = m.nrow;
        return 1;
    }
    // Evaluation on an equidistant grid over the common abscissa range, with
    // the left and the right value at every event.
    const AmatMatrix& mx = traj->data[jx];
    const AmatMatrix& my = traj->data[jy];
    if (mx.nrow < 1 || my.nrow < 1) {
        krt::errorTextPrintf("%s", "Trajectory has no signals and is empty.\n");
        return 2;
    }
    // The range is the overlap of both matrices' abscissa columns.
    double lo = krt::matrixElement(mx, 0, 0), hi = krt::matrixElement(mx, mx.nrow - 1, 0);
    const double loY = krt::matrixElement(my, 0, 0), hiY = krt::matrixElement(my, my.nrow - 1, 0);
    if (loY > lo) lo = loY;
    if (hiY < hi) hi = hiY;
    // Keeps only the last window of the range. Example: lo 0, hi 10, window 3 gives lo 7.
    if (window > 0.0 && hi - window > lo) lo = hi - window;
    const int points = traj->gridPoints > 1 ? traj->gridPoints : 2;
    const int events = countEvents(mx, lo, hi) + (jy != jx ? countEvents(my, lo, hi) : 0);
    // Example: 11 points and 2 events give room for 15 points.
    const std::size_t capacity = static_cast<std::size_t>(points) + 2 * static_cast<std::size_t>(events);
    T* xs = static_cast<T*>(std::malloc(capacity * sizeof(T)));
    T* ys = static_cast<T*>(std::malloc(capacity * sizeof(T)));
    if (!xs || !ys) {
        std::free(xs);
        std::free(ys);
        krt::errorTextPrintf("Not possible to allocate enough storage for a trajectory:\n%.400s\n", std::strerror(ENOMEM));
        return 2;
    }
    // Sets the caller's state aside so atrajEvalInit builds a fresh one for this pair; it is
    // restored at the end.
    TrajectoryEval* saved = traj->evalState;
    traj->evalState = nullptr;
    const char* names[2] = {static_cast<char**>(traj->name.data)[sx.row], static_cast<char**>(traj->name.data)[sy.row]};
    int rc = krt::atrajEvalInit(traj, names, 2, lo);
    std::size_t n = 0;
    double v[2];
    // Adds the point at t; false when the arrays are full or the evaluation failed.
    auto add = [&](double t) {
        if (n >= capacity) return false;
        if (evalAny(traj, t, v) != 0) {
            rc = 2;
            return false;
        }
        xs[n] = static_cast<T>(v[0]);
        ys[n] = static_cast<T>(v[1]);
        ++n;
        return true;
    };
    bool ok = rc == 0;
    int eventsLeft = events + 1;  // the event time increases with every step
    for (int i = 0; i < points && ok; ++i) {
        // Example: lo 0, hi 10, 11 points gives t = 3 for i = 3. When hi <= lo, every point is at
        // lo.
        const double t = hi > lo ? lo + (hi - lo) * i / (points - 1) : lo;
        TrajectoryEval* e = traj->evalState;
        // Before each grid point, every event at or before it adds a left and a right point.
        // eventsLeft caps the passes at events + 1.
        while (ok && e->nextTimeValid && e->nextTime <= t && eventsLeft-- > 0) {
            const double te = e->nextTime;
            // Events before lo are passed without adding points.
            if (te >= lo) ok = add(te);  // left value
            krt::atrajEvalNextTime(traj);
            if (ok && te >= lo) ok = add(te);  // right value
        }
        if (ok) ok = add(t);
    }
    // The temporary state is freed and the caller's state put back, whatever the outcome.
    freeState(traj->evalState);
    traj->evalState = saved;
    if (rc != 0) {
        std::free(xs);
        std::free(ys);
        return 2;
    }
    *xOut = xs;
    *yOut = ys;
    *count = static_cast<int>(n);
    return 1;
}

}  // namespace

namespace krt {

int atrajGetSignalPair(Trajectory* traj, const char* xName, int xRow, const char* yName, int yRow, int* count,
                       double** x, double** y, double window) {
    return signalPair<double>(traj, xName, xRow, yName, yRow, count, x, y, window);
}

int atrajGetSignalPairReal(Trajectory* traj, const char* xName, const char* yName, int* count, float** x,
                           float** y) {
    // Signals are selected by name only; a null name gives row 0, the abscissa. No window is
    // applied.
    return signalPair<float>(traj, xName, 0, yName, 0, count, x, y, 0.0);
}

}  // namespace krt
