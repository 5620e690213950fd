// Numeric helpers of generated model code: the code of a visual shape type,
// packing of a colour into one Real, and the smooth blend between two values
// over a transition interval with its time derivatives. No state.
#pragma once

// 101..112 for the known shape names (case-sensitive), else 200 + the number
// the name starts with (0 when it does not start with one).
double shapeTypeCode(const char* name);
// ((r*100 + g)*100 + b)*10 + f from the fractions red, green, blue (to 0..99)
// and fourth (to 0..9).
double packColorCode(double red, double green, double blue, double fourth);
// Weight in [0, 1]: 0 for x <= -|deltax|, 1 for x >= |deltax|, a smooth
// transition between.
double spliceWeight(double x, double deltax);
// Time derivative of spliceWeight(x, deltax) for the rates dx and ddeltax.
double spliceWeightDer(double x, double deltax, double dx, double ddeltax);
// Time derivative of pos*y + (1 - y)*neg with y = spliceWeight(x, deltax).
double spliceValueDer(double pos, double neg, double x, double deltax, double dpos, double dneg, double dx,
                      double ddeltax);
