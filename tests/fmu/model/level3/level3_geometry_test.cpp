// Level 3 of the drone: the force and torque arrows of the propellers, the
// propeller shapes, the points fixed in the chassis axes and the auxiliaries
// kept for the results (frame copies, relative rotations, arm velocities,
// negated copies).
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fmu/model/level3/level3_section.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

// Quiet NaN, placed in one torque component so that the arrow length's square root is taken of NaN
// and the run reports an error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Vec = std::array<double, 3>;

// Plain three-component dot product. toFrame uses it to project a world vector onto the rows of a
// frame, and norm uses it for a vector's length.
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

// ---- the arrow instances as the model lists them: propeller1's members and
// each propeller's shifts.
enum Kind { kTorque, kForce, kTorque1 };
// The slot indices of one arrow kind in propeller1. w() adds a propeller's shift to reach the same
// slot in another instance. For the torque kinds, scale is a W_ slot; for the force kind it is a
// DP_ slot (see setArrow). secondHead is -1 where the arrow has a single head. Entries of shapes
// past shapeCount are unused. The block from scaled to resultsEnd is what the arrow owns; the
// tests check that nothing outside it, except the input, changes.
struct Member {
    int vector, scale, scaled, length, direction, xAxis, tail, headLength, lineLength, firstHead, secondHead;
    int shapes[3];
    int shapeCount;
    int tmpFirst, tmpLast;
    int resultsEnd;
};
// Indexed by Kind, so the row order must stay torque, force, torque1 as in the enum.
constexpr Member kMembers[] = {
    {2478, 2485, 2494, 2501, 2502, 2505, 2508, 2511, 2513, 2547, 2586, {2524, 2566, 2602}, 3, 3762, 3801, 2617},
    {3338, 229, 3352, 3361, 3362, 3365, 3368, 3421, 3371, 3409, -1, {3386, 3429, 0}, 2, 3802, 3823, 3444},
    {3863, 3609, 3620, 3629, 3630, 3633, 3636, 3639, 3641, 3679, 3718, {3656, 3698, 3736}, 3, 3824, 3857, 3751},
};
// Per-instance offsets. shift is added to W_ slots of the torque and force arrows, and
// torque1Shift to those of the torque1 arrow. tmpShift moves temporary indices and dpShift moves
// parameter indices. row1 is the first of the six W_ entries that hold the propeller frame's first
// two rows.
struct Propeller {
    const char* name;
    int shift, torque1Shift, tmpShift, dpShift;
    int origin;  // -1: the states X[0..2]
    int row1;    // row 2 follows
};
constexpr Propeller kPropellers[] = {
    {"propeller1", 0, 0, 0, 0, -1, 2688},
    {"propeller3", 1426, 1426, 96, 50, 1704, 4114},
    {"propellerRev1", 2852, 2851, 192, 100, 1458, 5540},
    {"propellerRev2", 4279, 4278, 288, 151, 1950, 6967},
};
// kRow3 is kChassis + 6, the chassis' third row. Propeller frames turn only about axis 3, so every
// arrow frame shares this third row.
constexpr int kRow3 = 8374;
// First of the nine row-major entries of the chassis transformation matrix (world to chassis).
constexpr int kChassis = 8368;

class Level3Geometry : public DroneSectionTest {
protected:
    // The starting state: an open section, a chassis aligned with the world, every propeller
    // aligned at origin zero, and every arrow zero with scale 10 for the force arrows and 1000 for
    // the torque arrows. Each test then changes only what it needs.
    void SetUp() override {
        DroneSectionTest::SetUp();
        d()->sectionActive = 1;
        d()->parametersChanged = 0;
        setChassis(0.0);
        for (int p = 0; p < 4; ++p) {
            setPropeller(p, 0.0, {0.0, 0.0, 0.0});
            for (Kind k : {kTorque, kForce, kTorque1}) setArrow(p, k, {0.0, 0.0, 0.0}, k == kForce ? 10.0 : 1000.0);
        }
    }
    // The chassis turned by angle about the world's z axis.
    void setChassis(double angle) {
        // Rows of a turn about the world z axis. Angle 0 gives the identity. The third row is
        // always (0, 0, 1), and it lands in kRow3.
        const double c = std::cos(angle), s = std::sin(angle);
        const double T[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) W_[kChassis + i] = T[i];
    }
    // A propeller frame turned by phi about the chassis axis 3, at origin o.
    void setPropeller(int p, double phi, Vec o) {
        // Reads the chassis rows, so setChassis must come first whenever both are called. Each
        // propeller row is a combination of chassis rows 1 and 2; row 3 stays the shared kRow3.
        const Propeller& P = kPropellers[p];
        const double c = std::cos(phi), s = std::sin(phi);
        for (int j = 0; j < 3; ++j) {
            W_[P.row1 + j] = c * W_[kChassis + j] + s * W_[kChassis + 3 + j];
            W_[P.row1 + 3 + j] = -s * W_[kChassis + j] + c * W_[kChassis + 3 + j];
            origin(p)[j] = o[j];
        }
    }
    // Returns a pointer, so setPropeller writes the origin straight into X_ for propeller1 or into
    // the propeller's W_ block for the others.
    double* origin(int p) { return kPropellers[p].origin < 0 ? X_ : &W_[kPropellers[p].origin]; }
    // Example: propeller3's force length is 3361 + 1426 = 4787. A torque1 slot of a
    // counter-rotating propeller uses its torque1Shift instead.
    int w(int p, Kind k, int slot) const {
        return slot + (k == kTorque1 ? kPropellers[p].torque1Shift : kPropellers[p].shift);
    }
    // The frame rows of an arrow.
    Vec row(int p, Kind k, int i) const {
        // Row i of the arrow's frame. The third row is always kRow3. Force arrows use the chassis
        // rows, torque arrows the propeller rows; for example, a force arrow with i = 1 reads from
        // kChassis + 3.
        const int first = i == 2 ? kRow3 : (k == kForce ? kChassis + 3 * i : kPropellers[p].row1 + 3 * i);
        return {W_[first], W_[first + 1], W_[first + 2]};
    }
    Vec at(int slot) const { return {W_[slot], W_[slot + 1], W_[slot + 2]}; }
    // The rows map world to frame, so three dot products give the frame coordinates of a world
    // vector.
    Vec toFrame(int p, Kind k, Vec world) const {
        return {dot(row(p, k, 0), world), dot(row(p, k, 1), world), dot(row(p, k, 2), world)};
    }
    // Subtracts the frame origin before projecting, so positions can be compared across instances
    // that sit at different origins.
    Vec positionInFrame(int p, Kind k, int slot) {
        const Vec v = at(slot);
        const double* o = origin(p);
        return toFrame(p, k, {v[0] - o[0], v[1] - o[1], v[2] - o[2]});
    }
    // The input vector (frame coordinates) and scale of an arrow.
    void setArrow(int p, Kind k, Vec v, double scale) {
        // The torque arrow takes all three components. The force and torque1 arrows take only the
        // third, and the torque1 input is stored negated: {0, 0, 30} writes -30, which the worked
        // example asserts.
        const Member& m = kMembers[k];
        if (k == kTorque) {
            for (int j = 0; j < 3; ++j) W_[w(p, k, m.vector) + j] = v[j];
        } else {
            W_[w(p, k, m.vector)] = k == kTorque1 ? -v[2] : v[2];
        }
        if (k == kForce)
            DP_[m.scale + kPropellers[p].dpShift] = scale;
        else
            W_[w(p, k, m.scale)] = scale;
    }
    // Runs the propeller's own chunk and then the end-of-level chunk, with p picking the chunk.
    // sectionActive is forced to 1 before and after, so consecutive calls and the later assertions
    // all see an open section.
    int runPropeller(int p) {
        static constexpr Section kChunks[] = {drone::equationChunk33, drone::equationChunk34,
                                              drone::equationChunk35, drone::equationChunk36};
        d()->sectionActive = 1;
        const int status = run({kChunks[p], drone::equationChunk37});
        d()->sectionActive = 1;
        return status;
    }
};

// A tolerance of 0 demands exact equality of every component.
void expectVec(const Vec& got, const Vec& want, double tol, const std::string& what) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[j], want[j], tol) << what << " component " << j + 1;
}

// Worked numbers. The torque is (0, 0, 100) / 1000 = (0, 0, 0.1), so the length is 0.1 and the
// direction is -s / L = (0, 0, -1). The head is min(0.1, 0.1) = 0.1. The line is max(0, 0.1 -
// 0.15000000000000002) = 0. The force is 50 / 10 = 5, and the torque1 value is 30 / 1000 = 0.03.
TEST_F(Level3Geometry, WorkedExampleOnTheFirstPropeller) {
    setArrow(0, kTorque, {0, 0, 100}, 1000);
    setArrow(0, kForce, {0, 0, 50}, 10);
    setArrow(0, kTorque1, {0, 0, 30}, 1000);  // basicTorque.torque[3] = -30
    ASSERT_EQ(W_[3863], -30.0);
    ASSERT_EQ(runPropeller(0), 0);
    // torque arrow
    expectVec(at(2494), {0, 0, 0.1}, 0, "s");
    EXPECT_EQ(W_[2501], 0.1);
    expectVec(at(2502), {0, 0, -1}, 0, "e");
    expectVec(at(2505), {0, 0, -1}, 0, "x axis");
    expectVec(at(2508), {0, 0, 0.1}, 0, "tail");
    EXPECT_EQ(W_[2511], 0.1);
    // The line length is clipped to zero because the length is shorter than the head allowance.
    EXPECT_EQ(W_[2513], 0.0);
    expectVec(at(2547), {0, 0, 0.1}, 0, "first head");
    // Tail plus (line + half a head) along the x axis: 0.1 + 0.05 * (-1) = 0.05.
    expectVec(at(2586), {0, 0, 0.05}, 0, "second head");
    // The three torque shapes share these offsets from their base: g at b + 6, x axis at b + 10
    // and y axis at b + 13.
    for (int b : {2524, 2566, 2602}) {
        const std::string s = "shape W[" + std::to_string(b) + "]";
        EXPECT_EQ(W_[b + 1], 1.0) << s;
        EXPECT_EQ(W_[b + 3], 0.0) << s;
        EXPECT_EQ(W_[b + 5], -1.0) << s;  // e_x[3], from the sign copies
        expectVec(at(b + 6), {0, 1, 0}, 0, s + " g");
        expectVec(at(b + 10), {0, 0, -1}, 0, s + " x axis");
        expectVec(at(b + 13), {0, 1, 0}, 0, s + " y axis");
    }
    expectVec(at(2540), {0, 0, 0.1}, 0, "line position");
    expectVec(at(2553), {0, 0, -0.1}, 0, "head direction");
    // force arrow
    EXPECT_EQ(W_[3352], 5.0);
    expectVec(at(3368), {0, 0, 5}, 0, "force tail");
    // 5 - 0.1 is not exact in binary, hence the tolerance rather than equality.
    EXPECT_NEAR(W_[3371], 4.9, 1e-15);
    EXPECT_NEAR(W_[3411], 5 - 4.9, 1e-15);
    EXPECT_EQ(W_[3421], 0.1);
    // The negated copy of the scaled force in W[3352].
    EXPECT_EQ(W_[3417], -5.0);
    // torque1 arrow: the quotient negated
    EXPECT_EQ(W_[3620], 0.03);
    expectVec(at(3636), {0, 0, 0.03}, 0, "torque1 tail");
    EXPECT_EQ(W_[3639], 0.03);
    EXPECT_EQ(W_[3641], 0.0);
    expectVec(at(3718), {0, 0, 0.015}, 1e-16, "torque1 second head");
    // The negated copy of W[3620].
    EXPECT_EQ(W_[3687], -0.03);
}

// Inputs are given in frame coordinates, so every scalar and frame-coordinate result of propellers
// 3, Rev1 and Rev2 must match propeller1's bit for bit. World directions and positions differ with
// each chassis angle, propeller angle and origin, but they agree within 1e-13 once read back in
// each arrow's own frame.
TEST_F(Level3Geometry, EveryInstanceGivesTheSameFrameCoordinateResults) {
    setChassis(0.7);
    const Vec origins[] = {{0, 0, 0}, {1, 2, 3}, {-4, 0.5, 2}, {0.25, -3, -1}};
    for (int p = 0; p < 4; ++p) {
        setPropeller(p, 0.3 + 1.1 * p, origins[p]);
        setArrow(p, kTorque, {3, -40, 50}, 1000);
        setArrow(p, kForce, {0, 0, 20}, 10);
        setArrow(p, kTorque1, {0, 0, 0.04}, 1000);
    }
    for (int p = 0; p < 4; ++p) ASSERT_EQ(runPropeller(p), 0) << p;
    const std::vector<double> tmp = temporaries();
    for (int p = 1; p < 4; ++p) {
        for (Kind k : {kTorque, kForce, kTorque1}) {
            const Member& m = kMembers[k];
            const std::string what = std::string(kPropellers[p].name) + " kind " + std::to_string(k);
            // Values in frame coordinates: equal bit for bit.
            std::vector<int> plain = {m.scaled, m.length, m.direction, m.headLength, m.lineLength};
            // Only the torque arrow has three-component scaled and direction values. For the
            // others, only the third direction component is compared.
            if (k == kTorque) plain.insert(plain.end(), {m.scaled + 1, m.scaled + 2, m.direction + 1, m.direction + 2});
            else plain.push_back(m.direction + 2);
            for (int si = 0; si < m.shapeCount; ++si) {
                const int b = m.shapes[si];
                for (int o : {0, 1, 3, 5, 6, 7, 8}) plain.push_back(b + o);
                if (k == kTorque) plain.push_back(b + 4);
            }
            for (int slot : plain) EXPECT_EQ(W_[w(p, k, slot)], W_[w(0, k, slot)]) << what << " W[" << slot << "]";
            // Temporaries are matched through tmpShift, not through the W_ shift.
            for (int t = m.tmpFirst; t <= m.tmpLast; ++t)
                EXPECT_EQ(tmp[t + kPropellers[p].tmpShift], tmp[t]) << what << " TMP[" << t << "]";
            // World directions and positions, read back in the arrow's frame.
            std::vector<int> directions = {m.xAxis};
            // The tail, the heads and the shape position at offset 16 are points, so the origin is
            // subtracted before comparing them.
            std::vector<int> positions = {m.tail, m.firstHead, m.shapes[0] + 16};
            if (m.secondHead > 0) positions.push_back(m.secondHead);
            for (int si = 0; si < m.shapeCount; ++si) directions.insert(directions.end(), {m.shapes[si] + 10, m.shapes[si] + 13});
            for (int slot : directions)
                expectVec(toFrame(p, k, at(w(p, k, slot))), toFrame(0, k, at(slot)), 1e-13, what + " " + std::to_string(slot));
            for (int slot : positions)
                expectVec(positionInFrame(p, k, w(p, k, slot)), positionInFrame(0, k, slot), 1e-13,
                          what + " " + std::to_string(slot));
        }
    }
    // The force head-length temporaries are not shifted with the rest.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(tmp[4146 + p], 0.1) << p;
}

// The seed is fixed, so the 40 trials repeat exactly. Magnitudes span 10^-4 to 10^4, and the
// trials cycle through all four propellers.
TEST_F(Level3Geometry, RandomVectorsGiveUnitOrthogonalAxesAndConsistentPositions) {
    std::mt19937 gen(20261213);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    setChassis(-0.4);
    for (int trial = 0; trial < 40; ++trial) {
        const int p = trial % 4;
        setPropeller(p, 3 * u(gen), {u(gen), u(gen), u(gen)});
        const double magnitude = std::pow(10.0, 4 * u(gen));
        const Vec v = {magnitude * u(gen), magnitude * u(gen), magnitude * u(gen)};
        setArrow(p, kTorque, v, 1000);
        setArrow(p, kForce, v, 10);
        setArrow(p, kTorque1, v, 1000);
        ASSERT_EQ(runPropeller(p), 0);
        for (Kind k : {kTorque, kForce, kTorque1}) {
            const Member& m = kMembers[k];
            const std::string what = std::string(kPropellers[p].name) + " kind " + std::to_string(k) + " trial " +
                                     std::to_string(trial);
            const double scale = k == kForce ? 10 : 1000;
            // The force and torque1 arrows read only the third component, so their expected frame
            // vector is (0, 0, v3 / scale).
            const Vec s = k == kTorque ? Vec{v[0] / scale, v[1] / scale, v[2] / scale} : Vec{0, 0, v[2] / scale};
            const double L = norm(s);
            EXPECT_NEAR(W_[w(p, k, m.length)], L, 1e-15 * L) << what;
            const Vec x = at(w(p, k, m.xAxis));
            EXPECT_NEAR(norm(x), 1.0, 1e-14) << what;
            // The x axis points against the vector: -s / L in frame coordinates.
            expectVec(toFrame(p, k, x), {-s[0] / L, -s[1] / L, -s[2] / L}, 1e-14, what + " x axis");
            expectVec(positionInFrame(p, k, w(p, k, m.tail)), s, 1e-14 * (1 + L), what + " tail");
            const Vec tail = at(w(p, k, m.tail));
            const double line = W_[w(p, k, m.lineLength)], head = W_[w(p, k, m.headLength)];
            const double length = W_[w(p, k, m.length)];
            // The head is capped at 0.1. The line allowance is 0.1 for the force arrow and
            // 0.15000000000000002 for the torque arrows; exact equality holds because the same min
            // and max are taken.
            EXPECT_EQ(head, std::min(length, 0.1)) << what;
            EXPECT_EQ(line, std::max(0.0, length - (k == kForce ? 0.1 : 0.15000000000000002))) << what;
            expectVec(at(w(p, k, m.firstHead)), {tail[0] + line * x[0], tail[1] + line * x[1], tail[2] + line * x[2]},
                      1e-14 * (1 + L), what + " first head");
            if (m.secondHead > 0) {
                // The second head sits half a head length past the end of the line.
                const double a = line + 0.5 * head;
                expectVec(at(w(p, k, m.secondHead)), {tail[0] + a * x[0], tail[1] + a * x[1], tail[2] + a * x[2]},
                          1e-14 * (1 + L), what + " second head");
            }
            for (int si = 0; si < m.shapeCount; ++si) {
                const int b = w(p, k, m.shapes[si]);
                const Vec sx = at(b + 10), sy = at(b + 13);
                expectVec(sx, x, 1e-14, what + " shape x axis");
                EXPECT_NEAR(norm(sy), 1.0, 1e-14) << what;
                // The shape's y axis must be a unit vector orthogonal to its x axis, whatever the
                // input.
                EXPECT_NEAR(dot(sx, sy), 0.0, 1e-14) << what;
            }
        }
    }
}

// A zero vector gives length 0 and direction (1, 0, 0). The x axis is then the frame's first row,
// every point sits at the frame origin, g is (0, 1, 0) and the shape's y axis is the frame's
// second row.
TEST_F(Level3Geometry, ZeroVectorPointsAlongTheFirstAxisFromTheOrigin) {
    setChassis(0.5);
    setPropeller(1, 0.9, {1, -2, 0.5});
    for (Kind k : {kTorque, kForce, kTorque1}) setArrow(1, k, {0, 0, 0}, 1000);
    ASSERT_EQ(runPropeller(1), 0);
    for (Kind k : {kTorque, kForce, kTorque1}) {
        const Member& m = kMembers[k];
        const std::string what = "kind " + std::to_string(k);
        const Vec o = {1, -2, 0.5};
        EXPECT_EQ(W_[w(1, k, m.length)], 0.0) << what;
        EXPECT_EQ(W_[w(1, k, m.direction)], 1.0) << what;
        EXPECT_EQ(W_[w(1, k, m.direction + 2)], 0.0) << what;
        expectVec(at(w(1, k, m.xAxis)), row(1, k, 0), 0, what + " x axis");
        std::vector<int> positions = {m.tail, m.firstHead, m.shapes[0] + 16};
        if (m.secondHead > 0) positions.push_back(m.secondHead);
        for (int slot : positions) expectVec(at(w(1, k, slot)), o, 1e-15, what + " position " + std::to_string(slot));
        EXPECT_EQ(W_[w(1, k, m.headLength)], 0.0) << what;
        EXPECT_EQ(W_[w(1, k, m.lineLength)], 0.0) << what;
        for (int si = 0; si < m.shapeCount; ++si) {
            const int b = w(1, k, m.shapes[si]);
            EXPECT_EQ(W_[b + 1], 0.0) << what;
            EXPECT_EQ(W_[b + 3], 1.0) << what;
            if (k == kTorque) {
                EXPECT_EQ(W_[b + 4], 0.0) << what;
            }
            expectVec(at(b + 6), {0, 1, 0}, 0, what + " g");
            expectVec(at(b + 10), row(1, k, 0), 0, what + " shape x axis");
            expectVec(at(b + 13), row(1, k, 1), 0, what + " shape y axis");
        }
    }
}

// With scale 1 the input is the scaled vector itself. A length of 1e-10 or more is divided through
// for the direction; 0.99e-10 falls below that limit and takes the first axis (1, 0, 0). The case
// 0.3 along x gives a line of 0.3 - 0.15000000000000002.
TEST_F(Level3Geometry, ShortArrowsAndTheLimitsOfTheDirection) {
    struct Case {
        Vec t;
        double length, head, line;
        Vec e;
    } cases[] = {
        {{0, 0, 0.15}, 0.15, 0.1, 0.0, {0, 0, -1}},           // line 0.15 - 0.15000000000000002 < 0
        {{0, 0, 0.05}, 0.05, 0.05, 0.0, {0, 0, -1}},
        {{0, 0, 1e-10}, 1e-10, 1e-10, 0.0, {0, 0, -1}},        // exactly the limit: divides
        {{0, 0, 0.99e-10}, 0.99e-10, 0.99e-10, 0.0, {1, 0, 0}},  // below it: the first axis
        {{0.3, 0, 0}, 0.3, 0.1, 0.3 - 0.15000000000000002, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        setArrow(0, kTorque, c.t, 1.0);
        ASSERT_EQ(runPropeller(0), 0);
        const std::string what = std::to_string(c.length);
        EXPECT_EQ(W_[2501], c.length) << what;
        EXPECT_EQ(W_[2511], c.head) << what;
        EXPECT_EQ(W_[2513], c.line) << what;
        expectVec(at(2502), c.e, 0, what + " e");
        // The second head starts half a head length along the x axis from the first.
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(W_[2586 + j], W_[2508 + j] + (c.line + 0.5 * c.head) * W_[2505 + j]) << what;
    }
    // A vector along the frame's second axis: the shapes' y axis is the first axis.
    setArrow(0, kTorque, {0, 200, 0}, 1000);
    ASSERT_EQ(runPropeller(0), 0);
    expectVec(at(2502), {0, -1, 0}, 0, "e");
    for (int b : {2524, 2566, 2602}) {
        expectVec(at(b + 6), {1, 0, 0}, 0, "g");
        expectVec(at(b + 13), {1, 0, 0}, 0, "y axis");
    }
}

// A zero scale on one arrow makes the run return 1 with a division-by-zero text that names that
// arrow's numerator and denominator. The scaled slot is preset to 99 to show that nothing from
// that arrow's scaled slot to its resultsEnd is written.
TEST_F(Level3Geometry, ZeroScaleStopsBeforeTheArrowWritesAnything) {
    struct Case {
        int p;
        Kind k;
        const char* numerator;
        const char* denominator;
    } cases[] = {
        {0, kTorque, "propeller1.torque.frame_b.t[1]", "propeller1.torque.Nm_to_m"},
        {0, kForce, "propeller1.force.frame_b.f[3]", "propeller1.force.N_to_m"},
        {0, kTorque1, "propeller1.torque1.basicTorque.torque[3]", "propeller1.torque1.Nm_to_m"},
        {3, kForce, "propellerRev2.force.frame_b.f[3]", "propellerRev2.force.N_to_m"},
        {2, kTorque1, "propellerRev1.torque1.basicTorque.torque[3]", "propellerRev1.torque1.Nm_to_m"},
    };
    for (const Case& c : cases) {
        for (int p = 0; p < 4; ++p)
            for (Kind k : {kTorque, kForce, kTorque1}) setArrow(p, k, {0, 0, 2}, 1000);
        setArrow(c.p, c.k, {0, 0, 2}, 0.0);
        const Member& m = kMembers[c.k];
        W_[w(c.p, c.k, m.scaled)] = 99.0;
        const std::vector<double> before = W_;
        EXPECT_EQ(runPropeller(c.p), 1) << c.numerator;
        // The numerator printed for the input (0, 0, 2): the torque arrow reports t[1], which is
        // 0; the force reports 2; the torque1 arrow reports its stored input, -2.
        const double value = c.k == kTorque ? 0.0 : (c.k == kTorque1 ? -2.0 : 2.0);
        char values[64];
        // %g prints 2, -2 and 0 with no trailing zeros, which is the form the expected text uses.
        std::snprintf(values, sizeof values, "(%g) / (0)", value);
        EXPECT_EQ(errorText(), divisionByZero(c.numerator, c.denominator, values));
        EXPECT_EQ(W_[w(c.p, c.k, m.scaled)], 99.0) << c.numerator;
        // Nothing of the failing arrow is written.
        for (int slot : changedSlots(before))
            EXPECT_FALSE(slot >= w(c.p, c.k, m.scaled) && slot <= w(c.p, c.k, m.resultsEnd))
                << c.numerator << " W[" << slot << "]";
        EXPECT_TRUE(frameAtStart());
    }
}

// Index 2 is propellerRev1. NaN passes the scaling and is reported at the square root of the
// arrow's length.
TEST_F(Level3Geometry, NaNVectorReportsAtTheArrowLength) {
    setArrow(2, kTorque, {0, kNaN, 1}, 1000);
    EXPECT_EQ(runPropeller(2), 1);
    EXPECT_EQ(errorText(),
              "\nModel error - sqrt (propellerRev1.torque.t_in_m[1]*propellerRev1.torque.t_in_m[1]+propellerRev1."
              "torque.t_in_m[2]*propellerRev1.torque.t_in_m[2]+propellerRev1.torque.t_in_m[3]*propellerRev1.torque."
              "t_in_m[3]) = sqrt (nan)\n");
}

// The texts of a shape's guarded operations, built here from its path.
std::string cut(const std::string& s) { return s.size() <= 400 ? s : s.substr(0, 397) + "..."; }
// The text of a shape's guarded factor for shape path S, with Q as the condition inside it.
std::string c1Text(const std::string& S) {
    const std::string Q = S + ".n_z_aux[1]*" + S + ".n_z_aux[1]+" + S + ".n_z_aux[3]*" + S + ".n_z_aux[3] > 1E-06";
    return S + ".n_z_aux[1]*(if " + Q + " then 1.0 else (if abs(" + S + ".n_z_aux[3]) > 1E-06 then 1 else 0))";
}

// Guard texts longer than 400 characters keep their first 397 and end in "...". The literal pins
// down one text, and the loop checks every propeller, kind and shape through kArrows[3 * p + k].
TEST_F(Level3Geometry, GuardTextsAreCutToFourHundredCharacters) {
    EXPECT_EQ(std::string(drone::kArrows[0].shapes[0].normArgumentText),
              "propeller1.torque.torqueArrow.arrowLine.n_z_aux[1]*(if propeller1.torque.torqueArrow.arrowLine.n_z_"
              "aux[1]*propeller1.torque.torqueArrow.arrowLine.n_z_aux[1]+propeller1.torque.torqueArrow.arrowLine.n_"
              "z_aux[3]*propeller1.torque.torqueArrow.arrowLine.n_z_aux[3] > 1E-06 then 1.0 else (if abs(propeller1."
              "torque.torqueArrow.arrowLine.n_z_aux[3]) > 1E-06 then 1 else 0))*(propeller1.torque.torqueArrow.a...");
    const char* kinds[] = {".torque.torqueArrow", ".force.arrow", ".torque1.torqueArrow"};
    const char* shapeNames[3][3] = {{"arrowLine", "arrowHead1", "arrowHead2"},
                                    {"arrowLine", "arrowHead", ""},
                                    {"arrowLine", "arrowHead1", "arrowHead2"}};
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < 3; ++k) {
            const drone::ArrowMember& a = drone::kArrows[3 * p + k];
            const std::string A = std::string(kPropellers[p].name) + kinds[k];
            EXPECT_EQ(a.lengthText, A + ".length");
            for (int si = 0; si < a.shapeCount; ++si) {
                const drone::ArrowShape& sh = a.shapes[si];
                const std::string S = A + "." + shapeNames[k][si];
                EXPECT_EQ(sh.c1Text, c1Text(S));
                EXPECT_EQ(std::string(sh.normArgumentText), cut(c1Text(S) + "*(" + c1Text(S)));
                EXPECT_EQ(std::string(sh.normText), cut("sqrt(" + c1Text(S) + "*(" + c1Text(S)));
                // The size of 400 also shows that each full text is longer than 400, so the cut
                // always applies.
                EXPECT_EQ(std::string(sh.normArgumentText).size(), 400u) << S;
                EXPECT_EQ(std::string(sh.normText).size(), 400u) << S;
                EXPECT_EQ(std::string(sh.lengthText), S + ".abs_n_x");
                // Only the torque arrow's shapes are checked for a third guard text.
                if (k == 0) {
                    EXPECT_EQ(std::string(sh.c3Text).size(), 400u) << S;
                }
            }
        }
    }
}

// --------------------------------------------------------- other auxiliaries

TEST_F(Level3Geometry, ChassisCopiesEqualTheMasterAndNegatedCopiesAreExact) {
    // Twelve distinct values: the nine matrix entries and the three entries after them.
    for (int i = 0; i < 12; ++i) W_[kChassis + i] = 0.5 + i;
    request_ = 3;
    level_ = 2;
    // With request 3 at level 2, chunk 30 copies the twelve chassis values into each listed block.
    // The three ranges patched below are not written by it, so the test fills them before
    // comparing.
    ASSERT_EQ(run({drone::equationChunk30}), 0);
    const int runs[] = {1178, 1215, 1421, 1461, 1667, 1707, 1913, 1953, 2195, 2301,
                        2372, 2673, 3807, 4099, 5233, 5525, 6658, 6952, 8085};
    for (int r : runs)
        for (int i = 0; i < 12; ++i) {
            if ((r == 1178 && i >= 3 && i < 6) || (r == 1421 && i < 3) || (r == 1953 && i >= 6 && i < 9))
                W_[r + i] = W_[kChassis + i];  // the master's sources are level-2 results
            EXPECT_EQ(W_[r + i], W_[kChassis + i]) << "W[" << r + i << "]";
        }
    // Negated copies: propeller1's rows and each propeller's shifts (rows of
    // the torque1 arrow shift one less for the counter-rotating propellers).
    struct Copy {
        // Destination, source and count. parameter takes the source from DP_ (with dpShift), and
        // torque1 uses torque1Shift instead of shift.
        int to, from, count;
        bool parameter, torque1;
    } rows[] = {
        {3434, 3430, 1, false, false}, {3417, 3352, 1, false, false}, {3391, 3387, 1, false, false},
        {3334, 228, 1, true, false},   {2571, 2567, 1, false, false}, {2553, 2494, 3, false, false},
        {2607, 2603, 1, false, false}, {2529, 2525, 1, false, false}, {3703, 3699, 1, false, true},
        {3687, 3620, 1, false, true},  {3741, 3737, 1, false, true},  {3661, 3657, 1, false, true},
    };
    // The sources cycle through -1, 0 and 1, so some negations must produce -0.0, which only a bit
    // comparison tells apart from 0.0.
    int v = 0;
    for (int p = 0; p < 4; ++p)
        for (const Copy& c : rows)
            for (int i = 0; i < c.count; ++i) {
                const int shift = c.torque1 ? kPropellers[p].torque1Shift : kPropellers[p].shift;
                (c.parameter ? DP_[c.from + kPropellers[p].dpShift] : W_[c.from + shift + i]) = (v++ % 3) - 1.0;
            }
    // +0.0 and -0.0 sources: a subtraction from zero would give +0.0 for both and fail the bit
    // check against -src.
    W_[2378] = 0.0;
    W_[2372] = -0.0;
    ASSERT_EQ(run({drone::equationChunk37}), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bitsOf(W_[2367 + i]), bitsOf(-W_[2378 + i]));
        EXPECT_EQ(bitsOf(W_[1839 + i]), bitsOf(-W_[2375 + i]));
        EXPECT_EQ(bitsOf(W_[2089 + i]), bitsOf(-W_[2372 + i]));
    }
    for (int p = 0; p < 4; ++p)
        for (const Copy& c : rows)
            for (int i = 0; i < c.count; ++i) {
                const int shift = c.torque1 ? kPropellers[p].torque1Shift : kPropellers[p].shift;
                const double src = c.parameter ? DP_[c.from + kPropellers[p].dpShift] : W_[c.from + shift + i];
                EXPECT_EQ(bitsOf(W_[c.to + shift + i]), bitsOf(-src)) << "W[" << c.to + shift + i << "]";
            }
}

// After a baseline run, one arrow's input changes and all four propellers run again. Changed W_
// slots must lie in that arrow's three input slots or its owned block, and changed temporaries in
// its shifted range or its force head temporary. The arrow is then reset to zero and everything
// rerun, so the next case starts from the baseline.
TEST_F(Level3Geometry, EachArrowWritesOnlyItsOwnSlots) {
    for (int p = 0; p < 4; ++p) ASSERT_EQ(runPropeller(p), 0);
    for (int p = 0; p < 4; ++p) {
        for (Kind k : {kTorque, kForce, kTorque1}) {
            const Member& m = kMembers[k];
            const std::vector<double> before = W_;
            const std::vector<double> tmpBefore = temporaries();
            setArrow(p, k, {0.5, -2, 30}, k == kForce ? 10.0 : 1000.0);
            for (int q = 0; q < 4; ++q) ASSERT_EQ(runPropeller(q), 0);
            const std::string what = std::string(kPropellers[p].name) + " kind " + std::to_string(k);
            const std::vector<int> changed = changedSlots(before);
            EXPECT_FALSE(changed.empty()) << what;
            for (int slot : changed) {
                // Three input slots are allowed, though the force and torque1 arrows write only
                // one.
                const bool input = slot >= w(p, k, m.vector) && slot < w(p, k, m.vector) + 3;
                const bool own = slot >= w(p, k, m.scaled) && slot <= w(p, k, m.resultsEnd);
                EXPECT_TRUE(input || own) << what << " W[" << slot << "]";
            }
            const std::vector<double> tmpAfter = temporaries();
            const int headTemporary = k == kForce ? 4146 + p : -1;
            for (int t = 0; t < kTemporaries; ++t) {
                if (bitsOf(tmpAfter[t]) == bitsOf(tmpBefore[t])) continue;
                const int first = m.tmpFirst + kPropellers[p].tmpShift, last = m.tmpLast + kPropellers[p].tmpShift;
                EXPECT_TRUE((t >= first && t <= last) || t == headTemporary) << what << " TMP[" << t << "]";
            }
            setArrow(p, k, {0, 0, 0}, k == kForce ? 10.0 : 1000.0);
            for (int q = 0; q < 4; ++q) ASSERT_EQ(runPropeller(q), 0);
        }
    }
}

// Each propeller shape must sit at its frame coordinates, the chassis points at theirs in chassis
// axes, at two chassis angles. The propeller angle 0.4p + angle and the shifted origins make every
// instance's frame distinct.
TEST_F(Level3Geometry, PropellerShapesAndChassisPointsSitWhereTheirFramesPutThem) {
    // Frame coordinates: S1 = (0.154, 0, 0), S2 = (a, p, p+1), S3 = -S1,
    // S4 = (b, p+21, p+22), S5 = (0, 0, -0.05); chassis points (a, p, p+1).
    struct Shapes {
        int s1, s2, s3, s4, s5, a, b, p;
    } shapes[] = {{2761, 3002, 3013, 3254, 3324, 2979, 3231, 186},
                  {4187, 4428, 4439, 4680, 4750, 4405, 4657, 236},
                  {5613, 5854, 5865, 6106, 6176, 5831, 6083, 286},
                  {7040, 7281, 7292, 7533, 7603, 7258, 7510, 337}};
    struct Point {
        int propeller, a, p, point;
    } points[] = {{0, 1349, 89, 1372}, {2, 1595, 109, 1618}, {1, 1844, 130, 1867}, {3, 2094, 151, 2117}};
    for (double angle : {0.0, 0.8}) {
        setChassis(angle);
        for (int p = 0; p < 4; ++p) {
            setPropeller(p, 0.4 * p + angle, {1.0 + p, -2.0 * p, 0.5});
            const Shapes& s = shapes[p];
            W_[s.a] = 0.01 * (p + 1);
            W_[s.b] = -0.02 * (p + 1);
            // The parameter pairs at p and p + 1 (for S2) and at p + 21 and p + 22 (for S4).
            for (int i : {0, 1, 21, 22}) DP_[s.p + i] = 0.003 * (i + 1) + p;
            W_[points[p].a] = 0.07 * (p + 1);
            DP_[points[p].p] = 0.2 + p;
            DP_[points[p].p + 1] = -0.3 * p;
        }
        for (int i = 0; i < 3; ++i) W_[2393 + i] = 4.0 + i;
        for (int p = 0; p < 4; ++p) ASSERT_EQ(runPropeller(p), 0);
        for (int p = 0; p < 4; ++p) {
            const Shapes& s = shapes[p];
            const std::string what = std::string(kPropellers[p].name) + " angle " + std::to_string(angle);
            expectVec(positionInFrame(p, kTorque, s.s1), {0.154, 0, 0}, 1e-15, what + " S1");
            expectVec(positionInFrame(p, kTorque, s.s2), {W_[s.a], DP_[s.p], DP_[s.p + 1]}, 1e-14, what + " S2");
            expectVec(positionInFrame(p, kTorque, s.s3), {-0.154, 0, 0}, 1e-15, what + " S3");
            expectVec(positionInFrame(p, kTorque, s.s4), {W_[s.b], DP_[s.p + 21], DP_[s.p + 22]}, 1e-14,
                      what + " S4");
            expectVec(positionInFrame(p, kTorque, s.s5), {0, 0, -0.05}, 1e-15, what + " S5");
        }
        for (const Point& pt : points) {
            const std::string what = "point W[" + std::to_string(pt.point) + "]";
            // In chassis coordinates: the force arrows' frame.
            expectVec(positionInFrame(pt.propeller, kForce, pt.point), {W_[pt.a], DP_[pt.p], DP_[pt.p + 1]}, 1e-14,
                      what);
        }
        const double c = std::cos(angle), sn = std::sin(angle);
        // The chassis point is W[2393..2395] minus one eighteenth of the chassis' first row (c, s,
        // 0).
        expectVec(at(2430), {4.0 - c / 18, 5.0 - sn / 18, 6.0}, 1e-15, "chassis point");
    }
}

// Chunk 32 runs at request 3, level 2. At rest the three arm points equal W[2148..2150]. Once the
// chassis spins, each moves by -0.25 times a difference of chassis-row and angular-velocity
// products. The relative rotations and the velocity outputs follow each propeller's turn phi.
TEST_F(Level3Geometry, ArmVelocitiesAndRelativeRotations) {
    request_ = 3;
    level_ = 2;
    for (int i = 0; i < 3; ++i) W_[2148 + i] = 1.0 + i;
    // At rest the arm points move with W[2148..2150].
    ASSERT_EQ(run({drone::equationChunk32}), 0);
    for (int first : {2396, 1388, 1634}) expectVec(at(first), {1, 2, 3}, 0, std::to_string(first));
    // Chassis turned by 0.6 about z, spinning with w = (0.2, -0.4, 1.5):
    // hand-expanded rows of the three formulas.
    setChassis(0.6);
    X_[3] = 0.2;
    X_[4] = -0.4;
    X_[5] = 1.5;
    ASSERT_EQ(run({drone::equationChunk32}), 0);
    const double c = std::cos(0.6), s = std::sin(0.6);
    const double T[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    const double w1 = 0.2, w2 = -0.4, w3 = 1.5;
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(W_[2396 + j], W_[2148 + j] - 0.25 * (T[0][j] * w2 - T[1][j] * w1), 1e-15) << j;
        EXPECT_NEAR(W_[1388 + j], W_[2148 + j] - 0.25 * (T[1][j] * w3 - T[2][j] * w2), 1e-15) << j;
        EXPECT_NEAR(W_[1634 + j], W_[2148 + j] - 0.25 * (T[0][j] * w3 - T[2][j] * w1), 1e-15) << j;
    }
    // Relative rotation of each propeller turned by phi about the chassis
    // axis 3: Trel[i][j] = row i of the propeller . row j of the chassis.
    struct Member {
        int propeller, first, velocity, out1, out2;
    } members[] = {{3, 7839, 7848, 7801, 7802}, {2, 6412, 6421, 6374, 6375},
                   {0, 3561, 3570, 3523, 3524}, {1, 4987, 4996, 4949, 4950}};
    for (const Member& m : members) {
        const double phi = 0.3 + m.propeller;
        setPropeller(m.propeller, phi, {0, 0, 0});
        // Zero velocities first, so the rotated outputs must read exactly 0 before real values are
        // set.
        for (int i = 0; i < 3; ++i) W_[m.velocity + i] = 0.0;
    }
    ASSERT_EQ(run({drone::equationChunk32}), 0);
    for (const Member& m : members) {
        const double phi = 0.3 + m.propeller;
        const double cp = std::cos(phi), sp = std::sin(phi);
        // Row 3 of a propeller frame is the chassis' third row, so its dot products with chassis
        // rows 1 and 2 are zero.
        const double expected[3][2] = {{cp, sp}, {-sp, cp}, {0, 0}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_NEAR(W_[m.first + 3 * i + j], expected[i][j], 1e-15) << m.first << " " << i << j;
        EXPECT_EQ(W_[m.out1], 0.0);
        EXPECT_EQ(W_[m.out2], 0.0);
        const double q[3] = {0.5, -1.0, 2.0};
        for (int i = 0; i < 3; ++i) W_[m.velocity + i] = q[i];
    }
    ASSERT_EQ(run({drone::equationChunk32}), 0);
    for (const Member& m : members) {
        const double phi = 0.3 + m.propeller;
        const double cp = std::cos(phi), sp = std::sin(phi);
        // The velocity (0.5, -1) turned by phi: cp * 0.5 + sp and sp * 0.5 - cp.
        EXPECT_NEAR(W_[m.out1], cp * 0.5 - sp * -1.0, 1e-15) << m.out1;
        EXPECT_NEAR(W_[m.out2], sp * 0.5 + cp * -1.0, 1e-15) << m.out2;
    }
}

}  // namespace
