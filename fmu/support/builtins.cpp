/*
 * Run-time helpers behind Modelica built-in operators: the inverse of abs, the range check of an
 * enumeration conversion, spatialDistribution over transport buffers, the getMemory and putMemory
 * hooks, an Integer floor, an Integer identity matrix and the element-wise when. Checks report
 * through modelAssert or modelError. spatialDistributionInit fills a transport buffer from the
 * initial distribution and returns its slot. spatialDistributionStep then needs that slot on every
 * call.
 */
#include "fmu/support/builtins.hpp"

#include <cmath>

#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/model_strings.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/delay_buffers.hpp"

namespace {

// A first point at the start of the distribution is doubled this far inside
// it, so that the value at the start stays put when the next point is away.
constexpr double kStartPointOffset = 1e-13;

// A transport slot, or the model error the delay table left its reason for.
int slotOrError(int slot) {
    // A negative slot from the transport initialisation is reported as the model error whose
    // reason amatErrorFunction supplies.
    if (slot < 0) modelError(amatErrorFunction());
    return slot;
}

}  // namespace

double inverseAbs(double x, double guess, const char* text) {
    if (!(x >= 0))
        modelAssert(0, "x>=0",
                    StringConcat("The inverse of the function abs is not defined for negative values.\nFor: ",
                                 text ? text : ""));
    // Both roots of |y| = x are x and -x; guess picks one, and a zero guess counts as positive: x
    // = 2, guess = -0.5 gives -2.
    return guess >= 0 ? x : -x;
}

int checkEnumConversion(int toConvert, int maxEnumValue, const char* message) {
    if (toConvert < 1 || toConvert > maxEnumValue)
        modelAssert(0, "toConvert >= 1 && toConvert <= maxEnumValue", message);
    return toConvert;
}

int spatialDistributionInit(int bufferSize, double x, int, RealArray initialPoints, RealArray initialValues) {
    if (initialPoints.ndims != 1) modelAssert(0, "initialPoints.ndims==1", "Initial Points should be a vector");
    if (initialValues.ndims != 1) modelAssert(0, "initialValues.ndims==1", "Initial Values should be a vector");
    if (initialPoints.dims[0] != initialValues.dims[0])
        modelAssert(0, "initialPoints.dims[0]==initialValues.dims[0]", "Initial Points and Values should have size");
    const int n = initialPoints.dims[0];
    // An empty distribution still gets a buffer, started at x with the value 0.
    if (n < 1) return slotOrError(transportIni2(bufferSize, x, 0.0));
    const double* points = initialPoints.data;
    const double* values = initialValues.data;
    // The buffer starts at the last point; the loop then adds the remaining points from the
    // next-to-last back to the first.
    const int slot = slotOrError(transportIni2(bufferSize, x + points[n - 1], values[n - 1]));
    double out0 = 0.0, out1 = 0.0;
    for (int i = n - 2; i >= 0; --i) {
        // With points {0, 2}, an extra point with values[0] is placed at x + 1e-13, just before
        // the point at x itself.
        if (i == 0 && points[0] == 0 && n > 1 && points[1] > kStartPointOffset)
            transportFunction3(values[0], values[0], x + points[0] + kStartPointOffset, 1, slot, &out0, &out1, 1);
        transportFunction3(values[i], values[i], x + points[i], 1, slot, &out0, &out1, 1);
    }
    return slot;
}

void spatialDistributionStep(int slot, double in0, double in1, double x, int direction, int store, double* out0,
                             double* out1) {
    // The position goes to the transport function negated.
    transportFunction3(in0, in1, -x, direction, slot, out0, out1, store);
}

void* getMemory(void** memory, int a, int b) {
    // A 1 x 1 size is refused; any other size reads the pointer.
    if (a == 1 && b == 1) modelError("Memory argument to getMemory must be a vector.");
    return *memory;
}

void putMemory(int store, void** memory, int a, int b, void* value) {
    if (a == 1 && b == 1) modelError("Memory argument to putMemory must be a vector.");
    // With store 0 the memory keeps its previous pointer.
    if (store) *memory = value;
}

int integerFloor(double x) {
    // The floor is range-checked before it becomes an Integer; NaN fails the check as well.
    return altivex::integerInRange(std::floor(x), "floor(x)>=-2147483648.0 && floor(x)<2147483648.0",
                                   "The Real value is outside the range of Integer");
}

IntegerArray IntegerIdentityMatrix(int n) { return IntegerIdentity(n); }

bool arrayWhen(IntegerArray cond, IntegerArray armed, IntegerArray next, int eventFlag, int* fired) {
    // next is written element by element: it must match as well.
    if (!IntegerMatchingSizes(cond, armed) || !IntegerMatchingSizes(cond, next))
        modelAssert(0, "IntegerMatchingSizes(cond,eval)", "Internal error in array when.");
    bool any = false;
    const std::int32_t n = IntegerNrElements(cond);
    for (std::int32_t i = 0; i < n; ++i) {
        // A false condition re-arms its element. A true condition fires only at an event while
        // armed, and then disarms it. A true condition without an event leaves next unchanged.
        if (cond.data[i] == 0) {
            next.data[i] = 1;
        } else if (eventFlag && armed.data[i]) {
            *fired = 1;
            next.data[i] = 0;
            any = true;
        }
    }
    return any;
}
