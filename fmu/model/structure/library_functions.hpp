// Functions of the Modelica standard library that the model's equations use,
// as generated functions: each keeps its full Modelica name (dots become
// underscores here; the function-name stack holds the dotted name), takes
// its array inputs as descriptors by pointer, returns array results in the
// calling thread's scratch buffers above the caller's mark, and reports
// errors through the model error path (they do not return).
#pragma once

#include "fmu/support/array_descriptors.hpp"

// The orientation record of the multi-body frames: a 3x3 transformation
// matrix and a 3-vector (carried, not read by these functions).
struct MatrixVectorRecord {
    RealArray T;
    RealArray w;
};

MatrixVectorRecord makeMatrixVectorRecord(RealArray T, RealArray w);

double Modelica_Math_Vectors_length(const RealArray* v);
RealArray Modelica_Math_Vectors_normalizeWithAssert(const RealArray* v);
RealArray Modelica_Mechanics_MultiBody_Frames_Quaternions_from_T(const RealArray* T, const RealArray* Q_guess);
RealArray Modelica_Mechanics_MultiBody_Frames_Quaternions_nullRotation();
RealArray Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_planarRotation(const RealArray* e, double angle);
RealArray Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve1(const RealArray* T, const RealArray* v2);
RealArray Modelica_Mechanics_MultiBody_Frames_TransformationMatrices_resolve2(const RealArray* T, const RealArray* v1);
RealArray Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(const MatrixVectorRecord* R,
                                                                  const IntegerArray* sequence, double guess);
double Modelica_Mechanics_MultiBody_Frames_planarRotationAngle(const RealArray* e, const RealArray* v1,
                                                               const RealArray* v2);
RealArray Modelica_Mechanics_MultiBody_Frames_to_Q(const MatrixVectorRecord* R, const RealArray* Q_guess);
