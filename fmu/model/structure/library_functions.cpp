/*
 * Modelica library functions for vectors, rotations and quaternions, evaluated on RealArrays taken
 * from a shared buffer that is freed back to marks. Each function pushes a FunctionFrame onto the
 * thread's function-name stack, checks its input dimensions, takes a mark, allocates its outputs
 * and moves the mark above them, then computes through assignStatement, which frees each
 * statement's temporaries. leaveFunction frees everything else above the mark and pops the name
 * and frame word, so the outputs outlive the call while the caller frees them later. A failed
 * check or assertion longjmps past leaveFunction, which leaves the stack and marks to the
 * evaluation routine's trap.
 */
#include "fmu/model/structure/library_functions.hpp"

#include <cmath>
#include <cstdint>

#include "fmu/support/array_core.hpp"
#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/runtime_context.hpp"

namespace {

// The frame of a generated function: its node on the function-name stack,
// the caller's frame word and the mark that its outputs lie below. A plain
// record, entered and left by hand: an error longjmps past it.
struct FunctionFrame {
    // Links to the caller's node, so a report can name the chain of active functions.
    FunctionNameNode node;
    std::int32_t savedFrameWord;
    BufferMark mark;
};

// Must be the first step so a dimension failure is reported under this function's name; the node
// lives in the caller's FunctionFrame.
void enterFunction(FunctionFrame& f, const char* name) {
    ThreadRuntimeContext* ctx = getThreadContext();
    f.savedFrameWord = ctx->frameWord;
    f.node = FunctionNameNode{name, ctx->functionStack};
    ctx->functionStack = &f.node;
}

// Frees the temporaries above the mark first, then restores the caller's name-stack top and frame
// word.
void leaveFunction(FunctionFrame& f) {
    restoreMark(f.mark);
    ThreadRuntimeContext* ctx = getThreadContext();
    ctx->functionStack = f.node.next;
    ctx->frameWord = f.savedFrameWord;
}

// An output: allocated, kept below the place that leaving restores, zeroed.
RealArray outputVector(FunctionFrame& f, int n) {
    // Called straight after takeMark; moving the mark past the new array keeps it when
    // leaveFunction restores the mark.
    RealArray r = RealAllocDims(1, n);
    updateMarkPlace(&f.mark);
    return RealFill(r, 0.0);
}

RealArray outputMatrix(FunctionFrame& f) {
    RealArray r = RealAllocDims(2, 3, 3);
    updateMarkPlace(&f.mark);
    return RealFill(r, 0.0);
}

// A protected array variable: kept above the statement releases.
RealArray protectedArray(int ndims, int rows, int columns) {
    // A new mark is taken after the allocation, so later releases in assignStatement stop above
    // this array.
    RealArray r = ndims == 1 ? RealAllocDims(1, rows) : RealAllocDims(2, rows, columns);
    takeMark();
    return RealFill(r, 0.0);
}

// The result of one array statement into its variable; then the statement's
// temporaries are freed.
void assignStatement(RealArray variable, RealArray value) {
    RealAssign(variable, value);
    releaseToMark();
}

// size(a, i), or -1 when a has fewer dimensions (the dimension check fails).
template <class A>
int sizeOf(const A* a, int i) {
    // Example: T two-dimensional, i 3 gives -1, which never equals a required size, so the check
    // fails instead of reading past dims.
    return i <= a->ndims ? a->dims[i - 1] : -1;
}

void checkDimension(bool ok, const char* condition) {
    modelAssert(ok, condition, "Dimension check of input to function failed");
}

void checkMatrix3(const RealArray* T) {
    checkDimension(sizeOf(T, 1) == 3, "size(T, 1) == 3");
    checkDimension(sizeOf(T, 2) == 3, "size(T, 2) == 3");
}

constexpr double kNullRotation[4] = {0.0, 0.0, 0.0, 1.0};
constexpr double kUnitVectors[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

// The unit vector of an axis: 1 x, 2 y, any other value z.
RealArray axisVector(int axis) {
    // Example: axis 1 gives {1,0,0}, axis 2 {0,1,0}, and axis 3, 0 or 7 all give {0,0,1}.
    const double* values = kUnitVectors[axis == 1 ? 0 : (axis == 2 ? 1 : 2)];
    return RealFromInteger(IntegerFromRealData(values, 1, 3));
}

// T[i, j] of a row-major 3x3 matrix, 1-based.
double at(const RealArray* T, int i, int j) { return T->data[(i - 1) * 3 + (j - 1)]; }

double quotient(const char* numeratorText, double numerator, double paux4) {
    // A zero divisor is reported through modelDivisionByZero, and its return value is used as the
    // quotient.
    return paux4 != 0.0 ? numerator / paux4 : modelDivisionByZero(numeratorText, numerator, "paux4", 0.0);
}

}  // namespace

// Holds the two arrays as given.
MatrixVectorRecord makeMatrixVectorRecord(RealArray T, RealArray w) { return MatrixVectorRecord{T, w}; }

double Modelica_Math_Vectors_length(const RealArray* v) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Math.Vectors.length");
    f.mark = takeMark();
    const double x = RealScalarProduct(*v, *v);
    // A NaN also fails this test and is reported as a domain error.
    if (!(x >= 0.0)) modelDomainError("v*v", x, "sqrt");
    const double result = std::sqrt(x);
    leaveFunction(f);
    return result;
}

RealArray Modelica_Math_Vectors_normalizeWithAssert(const RealArray* v) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Math.Vectors.normalizeWithAssert");
    f.mark = takeMark();
    const RealArray result = outputVector(f, RealSize(*v, 1));
    // The assertion fires only for a zero length, for example v = {0,0,0}; otherwise the length is
    // computed once more for the division.
    if (!(Modelica_Math_Vectors_length(v) > 0.0))
        modelAssert(Modelica_Math_Vectors_length(v) > 0.0, "Modelica.Math.Vectors.length(v) > 0.0",
                    "Vector v={0,0,0} shall be normalized (= v/sqrt(v*v)), but this results in a division by "
                    "zero.\nProvide a non-zero vector!");
    assignStatement(result, RealScaleDiv(*v, Modelica_Math_Vectors_length(v)));
    leaveFunction(f);
    return result;
}

RealArray Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(const RealArray* T, const RealArray* Q_guess) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.Quaternions.from_T");
    checkMatrix3(T);
    checkDimension(sizeOf(Q_guess, 1) == 4, "size(Q_guess, 1) == 4");
    f.mark = takeMark();
    const RealArray Q = outputVector(f, 4);
    constexpr double p4limit = 0.1;
    // c4limit is 4 * 0.1 * 0.1 = 0.04.
    constexpr double c4limit = 4.0 * p4limit * p4limit;
    const double c1 = 1 + at(T, 1, 1) - at(T, 2, 2) - at(T, 3, 3);
    const double c2 = 1 + at(T, 2, 2) - at(T, 1, 1) - at(T, 3, 3);
    const double c3 = 1 + at(T, 3, 3) - at(T, 1, 1) - at(T, 2, 2);
    const double c4 = 1 + at(T, 1, 1) + at(T, 2, 2) + at(T, 3, 3);
    int branch = 3;
    // The scalar quaternion part is preferred whenever c4 is over the limit or strictly largest;
    // otherwise the strictly largest of c1 and c2 is used, and branch 3 covers c3 and every tie.
    // Example: identity T gives c1 = c2 = c3 = 0 and c4 = 4, so branch 4, paux 1 and Q =
    // {0,0,0,1}. Example: T = diag(1,-1,-1) gives c1 = 4 and c4 = 0, so branch 1 and Q =
    // {1,0,0,0}.
    if (c4 > c4limit || (c4 > c1 && c4 > c2 && c4 > c3))
        branch = 4;
    else if (c1 > c2 && c1 > c3 && c1 > c4)
        branch = 1;
    else if (c2 > c1 && c2 > c3 && c2 > c4)
        branch = 2;
    static const char* const names[5] = {"", "c1", "c2", "c3", "c4"};
    const double c = branch == 1 ? c1 : branch == 2 ? c2 : branch == 3 ? c3 : c4;
    if (!(c >= 0.0)) modelDomainError(names[branch], c, "sqrt");
    const double paux = std::sqrt(c) / 2;
    // Dividing the off-diagonal sums by 4 * paux yields the other three components; the chosen c
    // is the largest enough to keep this divisor away from zero.
    const double paux4 = 4 * paux;
    double q[4] = {0, 0, 0, 0};
    switch (branch) {
        case 4:
            q[2] = quotient("T[1, 2]-T[2, 1]", at(T, 1, 2) - at(T, 2, 1), paux4);
            q[1] = quotient("T[3, 1]-T[1, 3]", at(T, 3, 1) - at(T, 1, 3), paux4);
            q[0] = quotient("T[2, 3]-T[3, 2]", at(T, 2, 3) - at(T, 3, 2), paux4);
            q[3] = paux;
            break;
        case 1:
            q[3] = quotient("T[2, 3]-T[3, 2]", at(T, 2, 3) - at(T, 3, 2), paux4);
            q[2] = quotient("T[1, 3]+T[3, 1]", at(T, 1, 3) + at(T, 3, 1), paux4);
            q[1] = quotient("T[1, 2]+T[2, 1]", at(T, 1, 2) + at(T, 2, 1), paux4);
            q[0] = paux;
            break;
        case 2:
            q[3] = quotient("T[3, 1]-T[1, 3]", at(T, 3, 1) - at(T, 1, 3), paux4);
            q[2] = quotient("T[2, 3]+T[3, 2]", at(T, 2, 3) + at(T, 3, 2), paux4);
            q[0] = quotient("T[1, 2]+T[2, 1]", at(T, 1, 2) + at(T, 2, 1), paux4);
            q[1] = paux;
            break;
        default:
            q[3] = quotient("T[1, 2]-T[2, 1]", at(T, 1, 2) - at(T, 2, 1), paux4);
            q[1] = quotient("T[2, 3]+T[3, 2]", at(T, 2, 3) + at(T, 3, 2), paux4);
            q[0] = quotient("T[1, 3]+T[3, 1]", at(T, 1, 3) + at(T, 3, 1), paux4);
            q[2] = paux;
            break;
    }
    assignStatement(Q, RealVectorLiteral(4, q[0], q[1], q[2], q[3]));
    // Q and -Q describe the same rotation; negating when the dot product with Q_guess is negative
    // keeps the result on the guess's side.
    if (RealScalarProduct(Q, *Q_guess) < 0) assignStatement(Q, RealNegate(Q));
    leaveFunction(f);
    return Q;
}

RealArray Modelica_Mechanics_MultiBody_Frames_Quaternions_nullRotation() {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation");
    f.mark = takeMark();
    const RealArray Q = outputVector(f, 4);
    assignStatement(Q, RealArrayView(const_cast<double*>(kNullRotation), 1, 4));
    leaveFunction(f);
    return Q;
}

RealArray Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_planarRotation(const RealArray* e, double angle) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.TransformationMatrices.planarRotation");
    checkDimension(sizeOf(e, 1) == 3, "size(e, 1) == 3");
    f.mark = takeMark();
    const RealArray T = outputMatrix(f);
    // e*e' + (identity(3) - e*e')*cos(angle) - skew(e)*sin(angle)
    const RealArray skewSin = RealScale(RealSkew(*e), std::sin(angle));
    // e promoted to a 3x1 column, so the column times its transpose is the 3x3 outer product e*e'.
    const RealArray column = RealPromote(*e, 2);
    const RealArray eeT = RealMatMul(column, RealTranspose(column));
    const RealArray rest = RealScale(RealSubtract(RealFromInteger(IntegerIdentity(3)), eeT), std::cos(angle));
    const RealArray eeT2 = RealMatMul(column, RealTranspose(column));
    assignStatement(T, RealSubtract(RealAdd(eeT2, rest), skewSin));
    leaveFunction(f);
    return T;
}

RealArray Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve1(const RealArray* T, const RealArray* v2) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.TransformationMatrices.resolve1");
    checkMatrix3(T);
    checkDimension(sizeOf(v2, 1) == 3, "size(v2, 1) == 3");
    f.mark = takeMark();
    const RealArray v1 = outputVector(f, 3);
    // The transposed T maps v2 back to v1.
    assignStatement(v1, RealMatVec(RealTranspose(*T), *v2));
    leaveFunction(f);
    return v1;
}

RealArray Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve2(const RealArray* T, const RealArray* v1) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.TransformationMatrices.resolve2");
    checkMatrix3(T);
    checkDimension(sizeOf(v1, 1) == 3, "size(v1, 1) == 3");
    f.mark = takeMark();
    const RealArray v2 = outputVector(f, 3);
    assignStatement(v2, RealMatVec(*T, *v1));
    leaveFunction(f);
    return v2;
}

double Modelica_Mechanics_MultiBody_Frames_planarRotationAngle(const RealArray* e, const RealArray* v1,
                                                               const RealArray* v2) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.planarRotationAngle");
    checkDimension(sizeOf(e, 1) == 3, "size(e, 1) == 3");
    checkDimension(sizeOf(v1, 1) == 3, "size(v1, 1) == 3");
    checkDimension(sizeOf(v2, 1) == 3, "size(v2, 1) == 3");
    f.mark = takeMark();
    const double crossTerm = RealScalarProduct(RealCross(*e, *v1), *v2);
    const double ev2 = RealScalarProduct(*e, *v2);
    const double ev1 = RealScalarProduct(*e, *v1);
    const double v1v2 = RealScalarProduct(*v1, *v2);
    // Example: e = {0,0,1}, v1 = {1,0,0}, v2 = {0,1,0}: (e x v1)·v2 = 1 and the other terms are 0,
    // so the angle is atan2(-1, 0) = -pi/2.
    const double angle = std::atan2(-crossTerm, v1v2 - ev1 * ev2);
    leaveFunction(f);
    return angle;
}

RealArray Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(const MatrixVectorRecord* R,
                                                                  const IntegerArray* sequence, double guess) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles");
    checkDimension(sizeOf(sequence, 1) == 3, "size(sequence, 1) == 3");
    f.mark = takeMark();
    const RealArray angles = outputVector(f, 3);
    const RealArray e1 = protectedArray(1, 3, 0);
    const RealArray e2 = protectedArray(1, 3, 0);
    const RealArray e3a = protectedArray(1, 3, 0);
    const RealArray e3b = protectedArray(1, 3, 0);
    const RealArray T1 = protectedArray(2, 3, 3);
    const std::int32_t* s = sequence->data;
    // Equal neighbouring axes fail the assertion; sequence[1] may still equal sequence[3].
    if (s[0] == s[1] || s[1] == s[2])
        modelAssert(0, "sequence[1] <> sequence[2] and sequence[2] <> sequence[3]",
                    "input argument 'sequence[1:3]' is not valid");
    assignStatement(e1, axisVector(s[0]));
    assignStatement(e2, axisVector(s[1]));
    // e3a is row sequence[3] of R->T, all columns; e3b is the unit vector of the same axis.
    assignStatement(e3a, RealSubscript(R->T, altivex::kSubscriptScalar, static_cast<int>(s[2]),
                                       altivex::kSubscriptWhole, altivex::kSubscriptEnd));
    assignStatement(e3b, axisVector(s[2]));
    const double A = RealScalarProduct(e2, e3a);
    // Frees the temporaries of the product; B's cross product is then freed the same way.
    releaseToMark();
    const double B = RealScalarProduct(RealCross(e1, e2), e3a);
    releaseToMark();
    // With both A and B near zero the first angle is undetermined, so guess is used as it is.
    if (std::fabs(A) <= 1e-12 && std::fabs(B) <= 1e-12) {
        angles.data[0] = guess;
    } else {
        const double angle1a = std::atan2(A, -B);
        const double angle1b = std::atan2(-A, B);
        // The two atan2 candidates differ by pi; the one nearer guess is chosen, with the first
        // winning a tie.
        angles.data[0] = std::fabs(angle1a - guess) <= std::fabs(angle1b - guess) ? angle1a : angle1b;
    }
    assignStatement(T1, Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_planarRotation(&e1, angles.data[0]));
    // The second angle rotates e3a, resolved in the frame turned by the first angle, onto the axis
    // e3b about e2; the third turns e2 onto e2 resolved through T1 and R->T, about e3b.
    const RealArray e3aIn1 = Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve2(&T1, &e3a);
    angles.data[1] = Modelica_Mechanics_MultiBody_Frames_planarRotationAngle(&e2, &e3aIn1, &e3b);
    const RealArray e2In0 = Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve1(&T1, &e2);
    const RealArray e2In2 = Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve2(&R->T, &e2In0);
    angles.data[2] = Modelica_Mechanics_MultiBody_Frames_planarRotationAngle(&e3b, &e2, &e2In2);
    leaveFunction(f);
    return angles;
}

RealArray Modelica_Mechanics_MultiBody_Frames_to_Q(const MatrixVectorRecord* R, const RealArray* Q_guess) {
    FunctionFrame f;
    enterFunction(f, "Modelica.Mechanics.MultiBody.Frames.to_Q");
    checkDimension(sizeOf(Q_guess, 1) == 4, "size(Q_guess, 1) == 4");
    f.mark = takeMark();
    const RealArray Q = outputVector(f, 4);
    // Only R->T is used; the record's other member plays no part in the quaternion.
    assignStatement(Q, Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(&R->T, Q_guess));
    leaveFunction(f);
    return Q;
}
