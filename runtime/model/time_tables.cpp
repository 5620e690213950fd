// Time tables with start time, time shift and the three extrapolations.
#include "runtime/model/time_tables.hpp"

#include <cmath>

#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/tables.hpp"

namespace krt {
namespace {

// Relative tolerance for comparing times. A time point t counts as reached slightly early, at t -
// 1e-6*|t|, so for t = 2.0 it is reached from 1.999998 on.
constexpr double kRelTol = 1e-6;

// Time of row i (rows count from 1): the element in column 1.
double T(const TableRecord& r, int i) { return tableElement(r, i, 1); }

// Tolerance of a periodic table: the part of a period that counts as reached.
double periodTolerance(const TableRecord& r) {
    // Periodic tables (extrapolation 2) get extra slack of a millionth of the period, e.g. 1e-5
    // for time points 0 to 10; other tables get none.
    return r.extrapolation == 2 ? (T(r, r.dims[0]) - T(r, 1)) * kRelTol : 0.0;
}

// With t = 5 in a periodic table of period 10, row i counts as reached once tau >= 5 - 5e-6 -
// 1e-5.
bool reached(const TableRecord& r, double tau, int i) {
    const double t = T(r, i);
    return tau >= t - kRelTol * std::fabs(t) - periodTolerance(r);
}

// The tolerance scales with |startTime|, so with a start time of 0 any negative time is before the
// start.
bool beforeStart(const TableRecord& r, double time) {
    return time < r.startTime - kRelTol * std::fabs(r.startTime);
}

// The requests and state of an event-time call (interval already moved).
void eventRequests(TableRecord& r, double tau) {
    // cache[0] is the interval in use, between rows i and i+1. Events are requested in absolute
    // time, so table times are shifted by offset.
    const int rows = r.dims[0], i = r.cache[0];
    const double first = T(r, 1), last = T(r, rows);
    switch (r.extrapolation) {
    // Extrapolation 0 holds the end values. Before the first point it waits for that point in
    // state 2; past the last point it sets state 3 and requests nothing more; otherwise it
    // requests the next point in state 0.
    case 0:
        if (tau < first - kRelTol * std::fabs(first)) {
            callTimeEventHook(r.offset + first);
            r.state = 2;
        } else if (tau > last - kRelTol * std::fabs(last)) {
            r.state = 3;
        } else {
            callTimeEventHook(r.offset + T(r, i + 1));
            r.state = 0;
        }
        break;
    // Past the last point no further event is requested, and the state is left as it is.
    case 1:
        if (!(tau > last - kRelTol * std::fabs(last))) callTimeEventHook(r.offset + T(r, i + 1));
        break;
    // Periodic tables always request the next point; vtrTableTimeIpo2 moves the offset to the next
    // period once the end is reached.
    default:
        callTimeEventHook(r.offset + T(r, i + 1));
        break;
    }
}

// The checks shared by the interpolation entries; the record or null.
TableRecord* timeTable(int id, int icol) {
    // An unknown id returns null without a message; the other checks report through tableError
    // before returning null.
    TableRecord* r = tableLookup(id);
    if (!r) return nullptr;
    const char* n = r->tableName ? r->tableName : "";
    if (r->nipo != 0) {
        tableError("Table \"%.300s(%d,%d)\" is not defined for time-interpolation\n(table defined for "
                   "%dD-interpolation).\n",
                   n, r->dims[0], r->dims[1], r->nipo);
        return nullptr;
    }
    // Column 1 holds the times, so only columns 2 to dims[1] can be interpolated.
    if (icol < 2 || icol > r->dims[1]) {
        tableError("Table \"%.300s(%d,%d)\" is used for time-interpolation\nin column %d, which is out of range.\n", n,
                   r->dims[0], r->dims[1], icol);
        return nullptr;
    }
    return r;
}

// Interpolation on interval i at tau.
double onInterval(const TableRecord& r, int icol, double tau) {
    const int i = r.cache[0];
    // nipoType 1 evaluates the cubic segment from tableSplineSegment by Horner's rule in dx = tau
    // - x0, where x0 is the segment start that the call returns.
    if (r.nipoType == 1) {
        double c[4];
        const double x0 = tableSplineSegment(c, r.data, i + 1, icol, r.colWise, r.dims[0], r.dims[1]);
        const double dx = tau - x0;
        return ((c[3] * dx + c[2]) * dx + c[1]) * dx + c[0];
    }
    const double t0 = T(r, i), t1 = T(r, i + 1);
    const double y0 = tableElement(r, i, icol), y1 = tableElement(r, i + 1, icol);
    // A zero-length interval (within tolerance) gives the right-hand value, a jump, instead of
    // dividing by zero.
    if (t0 >= t1 - kRelTol * std::fabs(t1)) return y1;
    // For example t0 = 1, t1 = 3, y0 = 10, y1 = 20 and tau = 2 give 15.
    return y0 + (tau - t0) * (y1 - y0) / (t1 - t0);
}

}  // namespace
}  // namespace krt

using namespace krt;

extern "C" {

// Initialises without a start time or offset. It picks the first interval whose right end lies
// after time, e.g. times 0,1,2,3 and time 1.5 give interval 2. If none does, it uses the last
// interval, or interval 1 when there are at most two rows.
double vtrTableTimeIni(double time, double nipoType, const char* tableName, const char* fileName, double* table,
                       int nrow, int ncol, double colWise) {
    const double id = vtrTableInit(0.0, nipoType, tableName, fileName, table, nrow, ncol, colWise);
    // Ids below -1 report a failed vtrTableInit and are passed back unchanged.
    if (id < -1) return id;
    TableRecord& r = *tableLookup(static_cast<int>(id));
    const int rows = r.dims[0];
    int i = rows <= 2 ? 1 : rows - 1;
    for (int k = 1; k <= rows - 2; ++k)
        if (time < T(r, k + 1)) {
            i = k;
            break;
        }
    r.cache[0] = i;
    // On the last interval there is no later point to wait for, so no event is requested.
    if (i < rows - 1) callTimeEventHook(T(r, i + 1));
    return id;
}

int vtrTableTimeIni2(double, double startTime, int nipoType, int extrapolation, const char* tableName,
                     const char* fileName, double* table, int nrow, int ncol, int colWise) {
    // The current model time is used in place of the first argument.
    const double t = korvaneCurrentTime();
    const double idValue = vtrTableInit(0.0, nipoType, tableName, fileName, table, nrow, ncol, colWise);
    if (idValue < -1) return -2;
    const int id = static_cast<int>(idValue);
    TableRecord& r = *tableLookup(id);
    const int rows = r.dims[0];
    if (extrapolation < 0 || extrapolation > 2) {
        tableError("Extrapolation argument for table \"%.300s(%d,%d)\"\nis %d, which is wrong (should be 0, 1 or 2).\n",
                   r.tableName ? r.tableName : "", nrow, ncol, extrapolation);
        return -2;
    }
    // Periodic repetition needs the last time to be strictly greater than the first; otherwise the
    // table falls back to extrapolation 0 with a warning.
    if (extrapolation == 2 && !(T(r, rows) > T(r, 1))) {
        // Without a period the table cannot repeat: it holds its end values.
        char* text = errorTextPrintf("Table \"%.300s(%d,%d)\" has no period (first and last time point are equal);\n"
                                     "it is held at its end values instead of repeated.\n",
                                     r.tableName ? r.tableName : "", rows, r.dims[1]);
        KorvaneMessageKorvaneSev(1, text);
        extrapolation = 0;
    }
    r.startTime = startTime;
    r.extrapolation = extrapolation;
    r.cache[0] = 1;
    r.state = 0;
    r.offset = startTime;
    if (extrapolation == 2) {
        const double period = T(r, rows) - T(r, 1);
        // The offset is the start of the period that holds t. With times 0 to 10, startTime 0 and
        // t = 25: floor(25/10) = 2, so the offset is 20 and tau is 5.
        r.offset = startTime + std::floor((t - startTime - T(r, 1)) / period) * period;
    }
    // Before the start, state 1 makes vtrTableTimeIpo2 return 0, and an event is requested at the
    // start time.
    if (beforeStart(r, t)) {
        r.state = 1;
        callTimeEventHook(startTime);
        return id;
    }
    // A single row has no interval and no time point to schedule.
    if (rows <= 1) return id;
    const double tau = t - r.offset;
    // Picks the first interval whose right point is not yet reached, or the last interval.
    int i = rows - 1;
    for (int k = 1; k <= rows - 2; ++k)
        if (!reached(r, tau, k + 1)) {
            i = k;
            break;
        }
    r.cache[0] = i;
    eventRequests(r, tau);
    return id;
}

double vtrTableTimeIpo2(int tableID, int icol, double time) {
    TableRecord* rp = timeTable(tableID, icol);
    if (!rp) return 0.0;
    TableRecord& r = *rp;
    const int rows = r.dims[0];
    // The interval, offset and state are updated only when getBasicIWord9() is nonzero; otherwise
    // the values left by the last such call are used.
    if (getBasicIWord9() != 0) {
        if (beforeStart(r, time)) {
            callTimeEventHook(r.startTime);
            return 0.0;
        }
        if (rows <= 1) return tableElement(r, 1, icol);
        // Reset here because eventRequests sets the state only for extrapolation 0.
        r.state = 0;
        double tau = time - r.offset;
        const double last = T(r, rows);
        if (r.extrapolation == 2 && tau >= last - kRelTol * std::fabs(last)) {
            const double period = last - T(r, 1);
            // Starts one period below the estimate and steps forward at most 8 times. With times 0
            // to 10, start 0 and time 10, the offset goes from 0 to 10, tau becomes 0 and the
            // interval restarts at 1.
            double offset = r.startTime + (std::floor((time - r.startTime - T(r, 1)) / period) - 1) * period;
            // A period too small to move the offset would never end the loop.
            for (int n = 0; n < 8 && time - offset >= last - kRelTol * std::fabs(last); ++n) offset += period;
            r.offset = offset;
            r.cache[0] = 1;
            tau = time - offset;
        }
        int i = r.cache[0];
        while (i < rows - 1 && reached(r, tau, i + 1)) ++i;
        r.cache[0] = i;
        eventRequests(r, tau);
    }
    // The state from the last event call decides: 1 gives 0, 2 the first row, 3 the last row, and
    // 0 interpolation at time minus offset.
    if (r.state == 1) return 0.0;
    if (r.state == 2 || rows <= 1) return tableElement(r, 1, icol);
    if (r.state == 3) return tableElement(r, rows, icol);
    return onInterval(r, icol, time - r.offset);
}

// Works on absolute time with no start time or offset; tableID and icol are rounded from doubles.
double vtrTableTimeIpol(double tableID, double icolArg, double time, int eventFlag) {
    const int icol = roundArgument(icolArg);
    TableRecord* rp = timeTable(roundArgument(tableID), icol);
    if (!rp) return 0.0;
    TableRecord& r = *rp;
    const int rows = r.dims[0];
    if (rows <= 1) return tableElement(r, 1, icol);
    int i = r.cache[0];
    auto due = [&](int k) { return time >= T(r, k) - kRelTol * std::fabs(T(r, k)); };
    // With eventFlag set, any due points are passed over and the next one is requested. If none is
    // due, the same point is requested again. On the last interval nothing is requested.
    if (eventFlag != 0 && i < rows - 1) {
        if (due(i + 1)) {
            ++i;
            while (i < rows - 1 && due(i + 1)) ++i;
            r.cache[0] = i;
            if (i < rows - 1) callTimeEventHook(T(r, i + 1));
        } else {
            callTimeEventHook(T(r, i + 1));
        }
    }
    // The spline branch calls onInterval, which uses cache[0]; the interval in i is written there
    // only when it moved.
    if (r.nipoType == 1) return onInterval(r, icol, time);
    const double t0 = T(r, i), t1 = T(r, i + 1);
    // Unlike onInterval this check uses no tolerance: equal times are reported as an error and
    // give 0.
    if (t1 <= t0) {
        const char* n = r.tableName ? r.tableName : "";
        tableError("The values of the first column of table \"%.300s(%d,%d)\" are\nNOT STRICT monotonically "
                   "increasing because\n   %.300s(%d,1) (=%23.15e) >=\n   %.300s(%d,1) (=%23.15e).\n",
                   n, rows, r.dims[1], n, i, t0, n, i + 1, t1);
        return 0.0;
    }
    const double y0 = tableElement(r, i, icol), y1 = tableElement(r, i + 1, icol);
    // Past the last point the interval stays the last one, so this continues the last slope
    // linearly.
    return y0 + (y1 - y0) * (time - t0) / (t1 - t0);
}

double vtrTableTimeTmin(int tableID) {
    TableRecord* r = tableLookup(tableID);
    // Unknown ids give 0.
    return r ? tableElement(*r, 1, 1) : 0.0;
}

double vtrTableTimeTmax(int tableID) {
    TableRecord* r = tableLookup(tableID);
    return r ? tableElement(*r, r->dims[0], 1) : 0.0;
}

}  // extern "C"
