// Trajectories: named signals over one abscissa, held in matrices "name",
// "description", "dataInfo" and "data_1" ... "data_n"; written and read as
// matrix files of class "Atrajectory", and evaluated at slowly increasing
// times with events (pairs of rows with equal abscissa).
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/base/amat.hpp"

struct TrajectoryEval;

struct Trajectory {
    char* fileDescription;   // owned; null when none
    std::int32_t nData;
    AmatMatrix name;         // char: one row per signal; row 1 the abscissa
    AmatMatrix description;  // char: one row per signal, or none
    AmatMatrix dataInfo;     // integer, 4 columns: matrix, signed column, interpolation, extrapolation
    AmatMatrix* data;        // nData matrices "data_1" ...
    TrajectoryEval* evalState;
    std::int32_t gridPoints; // points of the signal-pair extraction
};

struct TrajectoryReader {
    fpos_t headerPos;        // header of the last data matrix
    fpos_t dataPos;          // after its data
    AmatReadFile file;
    Trajectory* trajectory;
};

struct TrajectorySegment {
    const void* abscissa;    // column-major data, or the row-pointer array
    std::int32_t nrow;
    std::int32_t type;
    std::int32_t lower;
    std::int32_t upper;
    std::int32_t current;
    std::int32_t eventFound;
    double eventTime;
    std::int32_t slotOfMatrix;
    std::int32_t matrixOfSlot;
};

struct TrajectorySignal {
    TrajectorySegment* segment;  // null: signal not in the trajectory
    const void* column;
    std::int32_t interpolation;
    std::int32_t extrapolation;
    std::int32_t sign;
    const char* name;
    std::int32_t columnIndex;
};

struct TrajectoryEval {
    TrajectorySegment* segments;
    TrajectorySignal* signals;
    std::int32_t precisionType;
    std::int32_t nSegmentSlots;
    std::int32_t nSegments;
    std::int32_t nSignals;
    std::int32_t nextTimeValid;
    double nextTime;
};

namespace krt {

int atrajNullPointer(void);
int atrajInit(Trajectory* traj, int nData, int precision);
Trajectory* atrajNew(int nData, int precision);
int atrajResize(Trajectory* traj, int nDataNew, int precision);
void atrajDel(Trajectory* traj);
void atrajFree(Trajectory* traj);
void atrajSetGridPoints(Trajectory* traj, int n);

int atrajPutOpen(const char* fileName, Trajectory* traj, int streamIndex, int format, AmatWriteFile* file);
int atrajPutRdouble(AmatWriteFile* file, const double* row);
int atrajPutRreal(AmatWriteFile* file, const float* row);
int atrajPutClose(AmatWriteFile* file, Trajectory* traj, int streamIndex);
int atrajWrite(const char* fileName, Trajectory* traj, int format);

Trajectory* atrajRead(const char* fileName, int precision);
Trajectory* atrajReadFile(const char* fileName, int precision, TrajectoryReader* reader);
int atrajRefresh(TrajectoryReader* reader);
void atrajReaderClose(TrajectoryReader* reader);

// Evaluation.
int atrajEvalInit(Trajectory* traj, const char* const* names, int nname, double t0);
int atrajEval(Trajectory* traj, double t, double* values);
int atrajEvalReal(Trajectory* traj, float t, float* values);
int atrajEvalRealD(Trajectory* traj, double t, double* values);
int atrajEvalDoubleRow(Trajectory* traj, double t, double* values);
int atrajEvalRealRow(Trajectory* traj, double t, double* values);
void atrajEvalReset(Trajectory* traj);
void atrajEvalNextTime(Trajectory* traj);
double atrajGetNextTime(Trajectory* traj, int* valid);

// Access to the signals.
int atrajSignalCount(const Trajectory* traj);
const char* atrajSignalName(const Trajectory* traj, int index);
const char* atrajSignalDescription(const Trajectory* traj, int index);
double atrajElement(const Trajectory* traj, int matrix, int row, int column);
double atrajTmin(const Trajectory* traj);
double atrajTmax(const Trajectory* traj);
int atrajRowCount(const Trajectory* traj);
int atrajGetRowD(const Trajectory* traj, int row, double* values);
int atrajGetRowR(const Trajectory* traj, int row, float* values);
int atrajGetRowDsub(const Trajectory* traj, int row, double* values, int first, int last);
int atrajGetRowRsub(const Trajectory* traj, int row, float* values, int first, int last);
// Two signals for an x-y plot, each given by its name, or by its row of
// "name" when the name is null. 0: the arrays point into the trajectory;
// 1: they were allocated for the caller (free); 2: error.
int atrajGetSignalPair(Trajectory* traj, const char* xName, int xRow, const char* yName, int yRow, int* count,
                       double** x, double** y, double window);
int atrajGetSignalPairReal(Trajectory* traj, const char* xName, const char* yName, int* count, float** x,
                           float** y);

}  // namespace krt

namespace krt {
// Element (row, column), 0-based, of a numeric matrix in any of the four
// storage forms (float or double, column-stored or row-pointer); 0 otherwise.
double matrixElement(const AmatMatrix& m, int row, int column);
}  // namespace krt
