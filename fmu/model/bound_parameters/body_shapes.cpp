// A body shape's block: the sizes of its visual shape and frame translation,
// its body's mass properties and inertia matrix, with the body's start
// state (rigid_body_start.cpp) in its place among them.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

namespace {

// Where each element of body.inertia (C+41.., row by row) reads from, C-relative:
// inertia11, 21, 31 / 21, 22, 32 / 31, 32, 33.
constexpr int kInertiaSources[9] = {4, 7, 8, 7, 5, 9, 8, 9, 6};
constexpr int kInertiaMatrix = 41;

// Runs the block's statements one by one, only those inside the range.
class Block {
public:
    explicit Block(StatementRange range) : range_(range) {}
    template <class Statement>
    void operator()(Statement&& statement) {
        if (next_ >= range_.first && next_ < range_.end) statement();
        ++next_;
    }

private:
    StatementRange range_;
    int next_ = 0;
};

}  // namespace

void bindBodyShape(EquationFrame& f, const BodyShapeMember& m, StatementRange range) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const int L = m.length;
    const int F = m.frameLength;
    Block at(range);
    at([&] { W[L + 1] = guardedDivide(m.lengthText, W[L], "world.defaultWidthFraction", DP[7]); });
    at([&] { W[L + 2] = W[L + 1]; });        // height
    at([&] { W[L + 6] = 2.0 * W[L + 1]; });  // sphereDiameter
    at([&] { W[F + 1] = guardedDivide(m.frameLengthText, W[F], "world.defaultWidthFraction", DP[7]); });
    at([&] { W[F + 2] = W[F + 1]; });
    for (int i = 0; i < kBodyMassData; ++i) at([&] { copyBodyMassData(f, m, i); });
    for (int i = 0; i < 9; ++i) at([&] { copyStartParameter(f, *m.rigidBody, i); });
    for (int i = 0; i < 9; ++i) at([&] { copyBodyInertiaEntry(f, m, i); });
    at([&] { bindStartOrientation(f, *m.rigidBody); });
}

void copyBodyMassData(EquationFrame& f, const BodyShapeMember& m, int i) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const int C = m.body;
    if (i < 3)
        W[C + i] = DP[m.centerOfMassParameter + i];
    else if (i == 3)
        W[C + 3] = m.massParameter >= 0 ? DP[m.massParameter] : W[kBoundShapeMass];
    else
        W[C + i] = DP[m.inertiaParameter + i - 4];
}

void copyBodyInertiaEntry(EquationFrame& f, const BodyShapeMember& m, int j) {
    f.auxiliaries[m.body + kInertiaMatrix + j] = f.auxiliaries[m.body + kInertiaSources[j]];
}

}  // namespace altivex::drone
