// Directional derivatives of the model (the Jacobian blocks at the current
// point), input derivatives set by the caller and output derivatives.
#pragma once

struct KorvaneThreadData;

namespace krt {

// Value references: bits 0..23 the index, bits 24..27 the kind.
inline constexpr unsigned kReferenceIndexMask = 0xFFFFFFu;
inline constexpr int kReferenceKindShift = 24;
inline constexpr unsigned kReferenceKindMask = 0xFu;
inline constexpr int kMaxInputDerivativeOrder = 12;

// Brings the four Jacobian blocks up to date: 0 ok, -1 allocation failure,
// -2 analytic Jacobian failed or both sides of a column failed, -3 no
// instance or the model fails at the current point, -4 both sides of a
// column group failed or an unknown row-map type.
int directionalDerivativesCompute(KorvaneThreadData* instance);
// 0, or -1 on allocation failure.
int jacobianBuffersAlloc(KorvaneThreadData* instance, int nx, int nu, int ny);
void jacobianBuffersFree(KorvaneThreadData* instance);
// 0, or -1 for an order outside 1..12, an index not below nu or no memory.
int inputDerivativeStore(KorvaneThreadData* instance, int order, int index, double value);
// The current inputs become the values at the base time.
void inputDerivativeBase(KorvaneThreadData* instance, double time);
void inputDerivativeFree(KorvaneThreadData* instance);

}  // namespace krt
