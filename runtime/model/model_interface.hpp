// The description dialogue of a model: the signal registry, the signal and
// parameter declarations, the description query and the option store.
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"
#include "runtime/base/input_file.hpp"
#include "runtime/base/trajectory.hpp"
#include "runtime/model/model_state.hpp"

namespace krt {

// Signal registry.
void registrySetParameterCounts(int realCount, int integerCount, int logicalCount, int stringCount);
void registryAlloc(std::int64_t signalElements, const int counts[7], int* status);
void registryAddSignal(const char* name, const char* description, int kind, int* status);
void registryAddSignalArray(const char* name, const char* description, int kind, int ndim, const int* dims,
                            int elements, int* status);
void registryAddParameter(const char* name, const char* description, int type, int* status);
void registryAddStringParameter(const char* name, const char* description, int* status);
void registryAddAlias(const char* name, const char* description, int kind, int element, short sign, int* status);
void registryAddAliasArray(const char* name, const char* description, int kind, int ndim, const int* dims,
                           int elements, int start, short sign, int* status);
void registryAddAliasByName(const char* name, const char* description, const char* referenceName, short sign,
                            int* status);
void registryMarkConstant(double value, int* status);
void registrySetTypeFlags(int flags);
void registryFree(void);

int registryInitialAlloc(void);
const char** registryInitialTables(int* parameterCount, int* nx, int* ny, int* nu, int* nw, int* stringCount,
                                   InitialValueEntry** entries);
const char** registryInitialDescriptions(void);
void registryInitialFree(void);
void registryStartDerivatives(double* xd);
void registryFindByName(const char* name, int* group, int* element);
int registryNameEqual(const char* a, const char* b);
int registryInputCount(void);
const char* registryInputName(int input);
const char* registryStateName(int state);
const char** registryStateInputOutputNames(int skipFirst);
const char** registryParameterNames(void);
int registryExcludedFromResult(int row, int lperf, int markedOnly);
const char** registryResultNames(int* columns);
Trajectory* registrySelectResultSignals(int* columns, int** columnMap, int abscissa);
void registryClearResultInfo(void);

// Opens the result file with the registry's selection of stored signals
// (resultFileOpen); indexFlag non-zero names the abscissa "Index". 0 ok (also
// when no result file is wanted), 1 error (reported).
int resultOpen(const char* fileName, int indexFlag);
// Copies of the registry arrays for saved model states.
int stateArraysCopy(krt::SignalRegistry* target, const krt::SignalRegistry* source);
void stateArraysFree(krt::SignalRegistry* record);

// Declaration checks and the parameter tables behind them.
void dsuseSignalInit(const int requiredDeclarations[7], const int requiredElements[7], int* ierr);
void dsuseSignalCheck(int* ierr);
void dsuseSignalsFree(void);
void dsuseParameterInit(const char* blockName, int* block, int* sig6, const int dim6to8[3], int* stringCount,
                        int* ierr);
void dsuseParameterCheck(int* ierr);
void dsuseParameterCopyIntLog(void);
void dsuseParametersFree(void);

// Description query, option store and description print.
void dsuseQuery(int* block, int* info, int* dim, double* time, std::int64_t* xIndex, std::int64_t* xdIndex,
                std::int64_t* scaleIndex, double* runReal, int* runInt, int* gxd, int* kxd, int* ierr);
void dsuseOptionsInit(int* ierr);
// Reconciles tEnd, DT and NCOM (runReal(1), runReal(2), runInt(6)); 1 when
// the number of intervals does not fit an int.
int dsuseNormaliseGrid(double t0, double* runReal, int* runInt);
void dsuseGetRunOptions(double* runReal, int* runInt, int* gxd, int* kxd);
void dsuseSetSolverOptions(const double* reals, const int* ints);
void dsuseDescriptionStore(const char* blockName, int instantiationType, int modelType, int stepEvents,
                           int analyticJacobian, const int* sig, const int* dim);
void dsblockPrintValues(int* status);

}  // namespace krt

extern "C" {

// Start value, bounds and nominal of one registered signal (exported to models).
KRT_API void blo3val(int category, int element, double value, double minimum, double maximum, double nominal,
                     int startKind);
// Group, element and sign of a signal found by name.
KRT_API int getVariableAllIndex(const char* name, int* group, int* element, int* sign);

// Declarations (exported to models).
KRT_API void blo3sx_(const char* name, const char* description, ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3su_(const char* name, const char* description, ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3sy_(const char* name, const char* description, ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3sw_(const char* name, const char* description, ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3sd_(const char* name, const char* description, ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3tz_(const char* name, const char* description, int* ndim, int* dims, ftnlen nameLength,
                     ftnlen descriptionLength);
KRT_API void blo3sa_(const char* name, const char* description, int* type, int* index, short* sign,
                     ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3sb_(const char* name, const char* description, const char* referenceName, short* sign,
                     ftnlen nameLength, ftnlen descriptionLength, ftnlen referenceLength);
KRT_API void blo3ta_(const char* name, const char* description, int* ndim, int* dims, int* type, int* start,
                     short* sign, ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3co_(double* value);
KRT_API void blo3st_(int* flags);
KRT_API void blo3pd_(const char* name, const char* description, ftnlen nameLength, ftnlen descriptionLength);
KRT_API void blo3pt_(int* flags);
KRT_API void blo3psd_(const char* name, const char* description);

// Option store (exported to models).
KRT_API void blosid_(int* type, double* value, int* ierr);
KRT_API void blosii_(int* type, int* value, int* ierr);
KRT_API void blosst_(double* value);
KRT_API void blosit_(int* flag, double* value);

}  // extern "C"
