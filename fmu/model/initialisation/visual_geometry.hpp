// The parameter-dependent visual geometry that closes the parameter section:
// the body shapes' second-shape offsets, the world's axis-label cylinders,
// the gravity-arrow head, the packed material codes and the frames of the
// two sensors' fixed shapes. Every shape is oriented by one rule: the unit
// length axis e_x from the length direction, the auxiliary width direction
// (the given one unless it is parallel to e_x), and the unit width axis
// u = normalised(e_x x a) x e_x.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// The shape-orientation thresholds.
inline constexpr double kZeroLength = 1e-10;      // a shorter length direction is the first axis
inline constexpr double kParallelLimit = 1e-6;    // squared |e_x x w| at most this: w is parallel
inline constexpr double kZeroCross = 1e-13;       // a shorter cross product is scaled, not normalised
inline constexpr double kCrossScale = 1e13;

// The visual geometry of chunk 13 (offsets, axis labels, arrow head,
// material codes, the gPS shape's length axis), in evaluation order.
void storeVisualGeometry(EquationFrame& f);
// The head of chunk 14: the rest of the gPS shape, the accelerometer shape
// and the negated copies that end the parameter section.
void finishVisualGeometry(EquationFrame& f);

// The blocks, each in the order the chunks run them.
void storeBodyShapeOffsets(EquationFrame& f);
void storeAxisLabels(EquationFrame& f);
void storeArrowHeadAndMaterials(EquationFrame& f);
// Sensor shape i (0 gPS, 1 accelerometer): steps 1-3 of the rule (abs_n_x,
// e_x[2], e_x[3]) and the steps after them.
void storeSensorLengthAxis(EquationFrame& f, int i);
void storeSensorWidthAxis(EquationFrame& f, int i);

// Guard texts (visual_geometry_texts.cpp). Planar labels (x and y): the
// squared norm of the cross product, its third component and its norm.
struct PlanarLabelTexts {
    const char* squaredNorm;
    const char* numerator;
    const char* denominator;
};
// Axial labels (z): the squared norm, the numerators of m1, m2, m3, the norm.
struct AxialLabelTexts {
    const char* squaredNorm;
    const char* numerator[3];
    const char* denominator;
};
struct SensorShapeTexts {
    const char* squaredLength;        // argument of abs_n_x
    const char* lengthDirection[3];
    const char* absNx;
    const char* cross[3];             // numerators of m[i] = c[i] / |c|
    const char* crossSquaredNorm;
    const char* crossDenominator;
};

inline constexpr int kPlanarLabels = 4;
inline constexpr int kAxialLabels = 3;
inline constexpr int kSensorShapeFrames = 2;
extern const PlanarLabelTexts kPlanarLabelTexts[kPlanarLabels];
extern const AxialLabelTexts kAxialLabelTexts[kAxialLabels];
extern const SensorShapeTexts kSensorShapeTexts[kSensorShapeFrames];

}  // namespace altivex::drone
