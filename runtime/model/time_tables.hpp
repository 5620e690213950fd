// Time tables: signals over simulation time whose time points become time
// events. The interval in use moves forward only in calls made at events.
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

KRT_API double vtrTableTimeIni(double time, double nipoType, const char* tableName, const char* fileName,
                               double* table, int nrow, int ncol, double colWise);
// The first argument is not read (the current model time is used).
KRT_API int vtrTableTimeIni2(double unused, double startTime, int nipoType, int extrapolation,
                             const char* tableName, const char* fileName, double* table, int nrow, int ncol,
                             int colWise);
KRT_API double vtrTableTimeIpol(double tableID, double icol, double time, int eventFlag);
KRT_API double vtrTableTimeIpo2(int tableID, int icol, double time);
KRT_API double vtrTableTimeTmin(int tableID);
KRT_API double vtrTableTimeTmax(int tableID);

}  // extern "C"
