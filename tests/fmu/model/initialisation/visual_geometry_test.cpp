// The drone's parameter-dependent visual geometry on a seeded instance: the
// axis-label cylinders and the sensor shapes against a plain evaluation of
// the shape-orientation rule, the edge cases of the rule, the material codes,
// the body-shape offsets, and the guard reports with their cut texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fmu/model/initialisation/visual_geometry.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

// Seeds a non-finite label scale, so that the first square-root guard fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// An infinite scale gets past the first guard but turns later quotients into NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------- the rule, plainly

struct Vec {
    double x, y, z;
};
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec scaled(const Vec& a, double k) { return {a.x * k, a.y * k, a.z * k}; }

// The reference result of the rule: the length of d, the unit length axis e_x, the cross product n
// = e_x × w, and the width axis u.
struct Orientation {
    double absNx;
    Vec ex, n, u;
};
// A shape with length direction d and width direction w.
Orientation orient(const Vec& d, const Vec& w) {
    Orientation o{};
    o.absNx = std::sqrt(dot(d, d));
    o.ex = o.absNx < 1e-10 ? Vec{1, 0, 0} : scaled(d, 1 / o.absNx);
    o.n = cross(o.ex, w);
    // With d = (0, 0, 1) and w = (0, 0, 1), n = 0 and e_x.x = 0, so a = (1, 0, 0), which gives m =
    // (0, 1, 0) and u = (1, 0, 0).
    const Vec a = dot(o.n, o.n) > 1e-6 ? w : (std::fabs(o.ex.x) > 1e-6 ? Vec{0, 1, 0} : Vec{1, 0, 0});
    const Vec c = cross(o.ex, a);
    const double L = std::sqrt(dot(c, c));
    const Vec m = L >= 1e-13 ? scaled(c, 1 / L) : scaled(c, 1e13);
    o.u = cross(m, o.ex);
    return o;
}

// The tolerance is absolute, 1e-15 per component, which suits unit vectors but not large
// magnitudes.
void expectNear(const Vec& got, const Vec& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-15) << what;
    EXPECT_NEAR(got.y, want.y, 1e-15) << what;
    EXPECT_NEAR(got.z, want.z, 1e-15) << what;
}

// The seven label cylinders as the model lays them out: planar ones keep
// e_x = (E1, E2, 0) and u = (U1, U2, 0); axial ones n_z_aux = (P1, 0, P3),
// e_x = (P3, E2, -P1) and u = (U1, U2, U3).
struct LabelCylinder {
    // Each int is a slot index in W_; -1 marks a component the cylinder does not store.
    const char* name;
    bool planar;
    Vec (*direction)(double s);
    int length, absNx;
    int e1OrP3, e2, p1;          // e2 -1: none; p1 -1: planar
    int u1, u2, u3;              // u3 -1: planar
};
// The directions scale with the label scale s, and all of them use the fixed width direction (0,
// 1, 0) in the test below.
const LabelCylinder kCylinders[] = {
    {"x_label 1", true, [](double s) { return Vec{s, s, 0}; }, 242, 249, 252, 253, -1, 255, 256, -1},
    {"x_label 2", true, [](double s) { return Vec{s, -s, 0}; }, 288, 295, 298, 299, -1, 301, 302, -1},
    {"y_label 1", true, [](double s) { return Vec{-1.5 * s, s, 0}; }, 493, 500, 503, 504, -1, 506, 507, -1},
    {"y_label 2", true, [](double s) { return Vec{0.75 * s, 0.5 * s, 0}; }, 540, 547, 550, 551, -1, 553, 554, -1},
    {"z_label 1", false, [](double s) { return Vec{0, 0, s}; }, 744, 751, 754, -1, 752, 757, 758, 759},
    {"z_label 2", false, [](double s) { return Vec{0, 0, s}; }, 789, 796, 799, -1, 797, 802, 803, 804},
    {"z_label 3", false, [](double s) { return Vec{0, -s, s}; }, 832, 839, 842, 843, 840, 845, 846, 847},
};

// Runs the length axis first and then the width axis for sensor 0; the sensor tests call it as one
// section.
void gpsShape(altivex::EquationFrame& f) {
    drone::storeSensorLengthAxis(f, 0);
    drone::storeSensorWidthAxis(f, 0);
}
void accelerometerShape(altivex::EquationFrame& f) {
    drone::storeSensorLengthAxis(f, 1);
    drone::storeSensorWidthAxis(f, 1);
}

class VisualGeometryTest : public DroneSectionTest {
protected:
    // W_[62] is the label scale; the returned code is 0 on success and 1 when a guard reports an
    // error.
    int runLabels(double s) {
        W_[62] = s;
        return run({drone::storeAxisLabels});
    }
    // Planar cylinders rebuild e_x = (E1, E2, 0); axial ones rebuild it as (P3, E2, −P1), taking
    // the missing E2 as 0.
    Vec ex(const LabelCylinder& c) const {
        if (c.planar) return {W_[c.e1OrP3], W_[c.e2], 0};
        return {W_[c.e1OrP3], c.e2 >= 0 ? W_[c.e2] : 0.0, -W_[c.p1]};
    }
    Vec u(const LabelCylinder& c) const { return {W_[c.u1], W_[c.u2], c.u3 >= 0 ? W_[c.u3] : 0.0}; }
    // The sensor shape with abs_n_x at W[A]: e_x, n_z_aux, u.
    Vec sensorVec(int A, int first) const { return {W_[A + first], W_[A + first + 1], W_[A + first + 2]}; }
};

// ---------------------------------------------------------------- axis labels

TEST_F(VisualGeometryTest, LabelCylindersFollowTheOrientationRule) {
    // The list includes 0.0 and 1e-11, which is below the 1e-10 cut-off, so both take the
    // zero-length branch of the rule.
    for (double s : {1.0, 2.0, -1.0, 0.37, -3.5, 0.0, 1e-11}) {
        ASSERT_EQ(runLabels(s), 0) << s;
        EXPECT_TRUE(fmutest::sectionMessages().empty()) << s;
        for (const LabelCylinder& c : kCylinders) {
            const std::string what = std::string(c.name) + " s=" + std::to_string(s);
            const Orientation o = orient(c.direction(s), {0, 1, 0});
            // Relative tolerance, because |d| grows with |s|; for example s = −3.5 on y_label 1
            // gives |d| = 3.5·√3.25.
            EXPECT_NEAR(W_[c.absNx], o.absNx, 1e-15 * (1 + o.absNx)) << what;
            EXPECT_EQ(W_[c.length], W_[c.absNx]) << what;
            expectNear(ex(c), o.ex, what + " e_x");
            expectNear(u(c), o.u, what + " u");
            if (c.planar) {
                // For a planar e_x = (ex, ey, 0), n = e_x × (0, 1, 0) = (0, 0, ex), so n_z_aux[3]
                // equals E1 and one slot can hold both.
                EXPECT_NEAR(W_[c.e1OrP3], o.n.z, 1e-15) << what;  // n_z_aux[3] shares E1's slot
            }
        }
    }
}

// At s = 1, x_label 1 has d = (1, 1, 0), so |d| = √2 and e_x = (r, r, 0); n = (0, 0, r) is not
// small, so a = w, m = (0, 0, 1) and u = m × e_x = (−r, r, 0).
TEST_F(VisualGeometryTest, LabelEdgeCases) {
    // s = 1: the first x cylinder's intermediate terms and the z width axis.
    ASSERT_EQ(runLabels(1.0), 0);
    const double r = 1 / std::sqrt(2.0);
    EXPECT_DOUBLE_EQ(W_[242], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(W_[252], r);
    EXPECT_DOUBLE_EQ(W_[253], r);
    EXPECT_EQ(d()->equationTemporaries[14], 1.0);
    EXPECT_DOUBLE_EQ(d()->equationTemporaries[15], r);
    EXPECT_DOUBLE_EQ(W_[255], -r);
    EXPECT_DOUBLE_EQ(W_[256], r);
    EXPECT_DOUBLE_EQ(W_[299], -r);
    EXPECT_DOUBLE_EQ(W_[301], r);
    EXPECT_DOUBLE_EQ(W_[302], r);
    // For z_label 1, e_x = (0, 0, 1) gives n = (−1, 0, 0), stored as P1 = −1 and P3 = 0, and u =
    // (0, 1, 0).
    EXPECT_EQ(W_[752], -1.0);
    EXPECT_EQ(W_[754], 0.0);
    EXPECT_EQ(W_[757], 0.0);
    EXPECT_EQ(W_[758], 1.0);
    EXPECT_EQ(W_[759], 0.0);
    const std::vector<double> positive = W_;

    // s < 0: lengths as for |s|, length axes reversed, width axes the same.
    ASSERT_EQ(runLabels(-1.0), 0);
    // Negating s negates e_x, n and m, so u = (−m) × (−e_x) is unchanged, and the lengths do not
    // depend on the sign.
    for (const LabelCylinder& c : kCylinders) {
        EXPECT_EQ(W_[c.absNx], positive[c.absNx]) << c.name;
        EXPECT_EQ(W_[c.e1OrP3], -positive[c.e1OrP3]) << c.name;
        for (int slot : {c.u1, c.u2, c.u3})
            if (slot >= 0) {
                EXPECT_EQ(W_[slot], positive[slot]) << c.name << " " << slot;
            }
    }

    // s = 0: every length axis is the first axis; the zero defaults keep their signs.
    ASSERT_EQ(runLabels(0.0), 0);
    // Bits are compared because the model's zero defaults carry a sign: +0.0 for planar E2 and
    // −0.0 for axial P1.
    for (const LabelCylinder& c : kCylinders) {
        EXPECT_EQ(W_[c.absNx], 0.0) << c.name;
        if (c.planar) {
            EXPECT_EQ(W_[c.e1OrP3], 1.0) << c.name;
            EXPECT_EQ(bitsOf(W_[c.e2]), bitsOf(0.0)) << c.name;
        } else {
            EXPECT_EQ(W_[c.e1OrP3], 1.0) << c.name;
            EXPECT_EQ(bitsOf(W_[c.p1]), bitsOf(-0.0)) << c.name;
        }
    }

    // The y label's line coordinates at s = 2.
    ASSERT_EQ(runLabels(2.0), 0);
    // At s = 2 the listed line coordinates are 1.5s, 1.5s, 0.5s, 0.75s and 0.75s, and y_label 2's
    // d = (1.5, 1, 0) has length √(2.25 + 1) = √3.25.
    EXPECT_EQ(W_[439], 3.0);
    EXPECT_EQ(W_[441], 3.0);
    EXPECT_EQ(W_[442], 1.0);
    EXPECT_EQ(W_[443], 1.5);
    EXPECT_EQ(W_[535], 1.5);
    EXPECT_EQ(W_[540], std::sqrt(3.25));
    EXPECT_EQ(W_[547], std::sqrt(3.25));
}

// A NaN scale fails the first root, so the only changed slot is W_[62], which runLabels itself
// wrote, and frameAtStart must still hold.
TEST_F(VisualGeometryTest, NonFiniteLabelScaleReportsTheFirstFailingGuard) {
    const std::vector<double> before = W_;
    ASSERT_EQ(runLabels(kNaN), 1);
    EXPECT_EQ(errorText(), "\nModel error - sqrt (2.0*(world.scaledLabel*world.scaledLabel)) = sqrt (nan)\n");
    std::vector<int> changed = changedSlots(before);
    EXPECT_EQ(changed, std::vector<int>{62});  // nothing stored before the guard
    EXPECT_TRUE(frameAtStart());

    // An infinite scale passes the first root and fails the norm of the first
    // cylinder's cross product, whose text is cut to 400 characters.
    ASSERT_EQ(runLabels(kInf), 1);
    const std::string prefix = "\nModel error - sqrt (";
    const std::string text = errorText();
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    const std::string argument = text.substr(prefix.size(), 400);
    EXPECT_EQ(argument.substr(0, 42), "(world.x_label.cylinders[1].n_z_aux[3]*(if");
    EXPECT_EQ(argument.substr(397), "...");
    const std::string tail = text.substr(prefix.size() + 400);
    // Either tail is accepted because the sign printed for a NaN can differ between platforms.
    EXPECT_TRUE(tail == ") = sqrt (nan)\n" || tail == ") = sqrt (-nan)\n") << tail;
    EXPECT_EQ(W_[242], kInf);
    EXPECT_EQ(W_[249], kInf);
}

// Every text must fit in 400 characters, and a text of exactly 400 must end in "..."; the planar
// and sensor tables are all expected to be cut to exactly 400, while axial texts may be shorter.
TEST(VisualGeometryTexts, LongTextsAreCutTo400Characters) {
    auto check = [](const char* text) {
        const std::string t = text;
        EXPECT_LE(t.size(), 400u) << t;
        if (t.size() == 400) {
            EXPECT_EQ(t.substr(397), "...") << t;
        }
    };
    for (const auto& x : drone::kPlanarLabelTexts)
        for (const char* t : {x.squaredNorm, x.numerator, x.denominator}) {
            check(t);
            EXPECT_EQ(std::string(t).size(), 400u);
        }
    for (const auto& x : drone::kAxialLabelTexts)
        for (const char* t : {x.squaredNorm, x.numerator[0], x.numerator[1], x.numerator[2], x.denominator})
            check(t);
    for (const auto& x : drone::kSensorShapeTexts)
        for (const char* t : {x.cross[0], x.cross[1], x.cross[2], x.crossSquaredNorm, x.crossDenominator}) {
            check(t);
            EXPECT_EQ(std::string(t).size(), 400u);
        }
    // The texts as the model prints them.
    EXPECT_EQ(std::string(drone::kAxialLabelTexts[0].numerator[0]),
              "world.z_label.cylinders[1].n_z_aux[1]*(if world.z_label.cylinders[1].n_z_aux[1]*world.z_label."
              "cylinders[1].n_z_aux[1]+world.z_label.cylinders[1].n_z_aux[3]*world.z_label.cylinders[1].n_z_aux[3]"
              " > 1E-06 then 1.0 else (if abs(world.z_label.cylinders[1].n_z_aux[3]) > 1E-06 then 1 else 0))");
    EXPECT_EQ(std::string(drone::kSensorShapeTexts[0].cross[1]),
              "gPS.fixed.shape.e_x[3]*(if gPS.fixed.shape.n_z_aux[1]*gPS.fixed.shape.n_z_aux[1]+gPS.fixed.shape."
              "n_z_aux[2]*gPS.fixed.shape.n_z_aux[2]+gPS.fixed.shape.n_z_aux[3]*gPS.fixed.shape.n_z_aux[3] > "
              "1E-06 then gPS.fixed.widthDirection[1] else (if abs(gPS.fixed.shape.e_x[1]) > 1E-06 then 0 else "
              "1))-gPS.fixed.shape.e_x[1]*(if gPS.fixed.shape.n_z_aux[1]*gPS.fixed.shape.n_z_aux[1]+gPS.fixed."
              "shape.n_z_aux[2...");
}

// ---------------------------------------------------------------- sensor shapes

TEST_F(VisualGeometryTest, SensorShapesFollowTheOrientationRule) {
    // The hand values for e_x and u come from the rule; for example, the parallel case d = w = (1,
    // 0, 0) has e_x.x = 1, so a = (0, 1, 0), giving m = (0, 0, 1) and u = (0, 1, 0).
    struct Case {
        Vec d, w;
        Vec ex, u;   // NaN: compare with the plain rule only
    };
    // NaN marks a case that has no hand values, and only the reference rule is checked for it.
    const Vec any{kNaN, kNaN, kNaN};
    const Case cases[] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}},          // zero length: the first axis
        {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}},          // parallel, e_x[1] = 0: a = (1, 0, 0)
        {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}},          // parallel, e_x[1] = 1: a = (0, 1, 0)
        {{5e-11, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}},      // below 1e-10: counts as zero
        {{0, 1e-10, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}},      // exactly 1e-10: divided
        {{0.3, -1.2, 2.5}, {0.4, 0.1, -0.7}, any, any},
        {{-2, 0.5, 0.25}, {0, 1, 0}, any, any},
    };
    // ld is the length direction's first slot in W_, w is the width direction's first entry in
    // DP_, and A is the abs_n_x slot, followed by n_z_aux at A+1, e_x at A+4 and u at A+7.
    struct Member {
        int ld, w, A;
        void (*section)(altivex::EquationFrame&);
    };
    const Member members[] = {{8200, 393, 8228, gpsShape}, {8405, 404, 8433, accelerometerShape}};
    for (const Member& m : members)
        for (const Case& c : cases) {
            W_[m.ld] = c.d.x, W_[m.ld + 1] = c.d.y, W_[m.ld + 2] = c.d.z;
            DP_[m.w] = c.w.x, DP_[m.w + 1] = c.w.y, DP_[m.w + 2] = c.w.z;
            ASSERT_EQ(run({m.section}), 0);
            const Orientation o = orient(c.d, c.w);
            const std::string what = "A=" + std::to_string(m.A) + " d=" + std::to_string(c.d.x) + "," +
                                     std::to_string(c.d.y) + "," + std::to_string(c.d.z);
            EXPECT_NEAR(W_[m.A], o.absNx, 1e-15) << what;
            expectNear(sensorVec(m.A, 4), o.ex, what + " e_x");
            expectNear(sensorVec(m.A, 1), o.n, what + " n_z_aux");
            expectNear(sensorVec(m.A, 7), o.u, what + " u");
            if (!std::isnan(c.ex.x)) {
                expectNear(sensorVec(m.A, 4), c.ex, what + " e_x by hand");
                expectNear(sensorVec(m.A, 7), c.u, what + " u by hand");
            }
            // The three normalisation flags agree.
            const double* t = d()->equationTemporaries + (m.A == 8228 ? 126 : 142);
            EXPECT_EQ(t[4], t[9]);
            EXPECT_EQ(t[4], t[14]);
        }
}

// After a first run, changing only the accelerometer's width direction must change only slots
// 8434..8442 (its n_z_aux, e_x and u after A = 8433) and temporaries 142..157; the last check
// makes sure the sequence recomputes them at all.
TEST_F(VisualGeometryTest, EachSensorShapeWritesOnlyItsOwnSlots) {
    auto both = [&] { return run({drone::storeArrowHeadAndMaterials, gpsShape, drone::finishVisualGeometry}); };
    W_[8200] = 1, W_[8201] = 2, W_[8202] = 3;
    W_[8405] = -1, W_[8406] = 0.5, W_[8407] = 2;
    ASSERT_EQ(both(), 0);
    const std::vector<double> before = W_;
    const std::vector<double> temporariesBefore = temporaries();
    DP_[404] = 0.2, DP_[405] = -0.3, DP_[406] = 0.9;  // the accelerometer's width direction
    ASSERT_EQ(both(), 0);
    for (int slot : changedSlots(before)) EXPECT_TRUE(slot >= 8434 && slot <= 8442) << slot;
    const std::vector<double> t = temporaries();
    for (int i = 0; i < kTemporaries; ++i)
        if (bitsOf(t[i]) != bitsOf(temporariesBefore[i])) {
            EXPECT_TRUE(i >= 142 && i <= 157) << i;
        }
    EXPECT_NE(changedSlots(before).size(), 0u);
}

// An infinite first component makes e_x.x = ∞/∞ NaN, so the norm of the cross product is NaN and
// the guard fails after abs_n_x has been stored as ∞.
TEST_F(VisualGeometryTest, InfiniteLengthDirectionFailsTheCutNormText) {
    W_[8200] = kInf, W_[8201] = 0, W_[8202] = 0;
    ASSERT_EQ(run({gpsShape}), 1);
    const std::string prefix = "\nModel error - sqrt (";
    const std::string text = errorText();
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    const std::string argument = text.substr(prefix.size(), 400);
    EXPECT_EQ(argument.substr(0, 28), "(gPS.fixed.shape.e_x[2]*(if ");
    EXPECT_EQ(argument.substr(397), "...");
    EXPECT_EQ(W_[8228], kInf);
}

// ---------------------------------------------------------------- codes, offsets, copies

TEST_F(VisualGeometryTest, MaterialCodesArrowHeadAndSensorCopies) {
    // Each code value must land in exactly its listed slots; together with W_[917], these are the
    // only slots the section may change.
    struct Code {
        double value;
        std::vector<int> slots;
    };
    const Code codes[] = {
        {49996, {1348, 1375, 1594, 1621, 1843, 1870, 2093, 2120, 2371, 2436, 2978, 3005, 3230,
                 3257, 4404, 4431, 4656, 4683, 5830, 5857, 6082, 6109, 7257, 7284, 7509, 7536}},
        {49006, {2545, 2584, 2620, 3677, 3716, 3754, 3971, 4010, 4046, 5103, 5142, 5180,
                 5397, 5436, 5472, 6528, 6567, 6605, 6824, 6863, 6899, 7955, 7994, 8032}},
        {9999006, {2671, 3805, 4097, 5231, 5523, 6656, 6950, 8083}},
        {9900006, {3330, 4756, 6182, 7609}},
        {9500016, {3407, 3447, 4833, 4873, 6259, 6299, 7686, 7726}},
    };
    // The seeded DP_[9] is a precondition here.
    ASSERT_EQ(DP_[9], 0.7);
    DP_[5] = 2.5;
    W_[855] = 0.75;
    const std::vector<double> before = W_;
    ASSERT_EQ(run({drone::storeArrowHeadAndMaterials}), 0);
    std::set<int> expected{917};
    for (const Code& c : codes)
        for (int slot : c.slots) {
            EXPECT_EQ(W_[slot], c.value) << slot;
            expected.insert(slot);
        }
    // The arrow-head slot is DP_[5] − W_[855], here 2.5 − 0.75 = 1.75.
    EXPECT_EQ(W_[917], 2.5 - 0.75);
    const std::vector<int> changed = changedSlots(before);
    EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), expected);

    // The sensors' grey (155/255 each) and the negated copies that end the section.
    W_[62] = 0.4, W_[439] = 1.5, W_[441] = -2, W_[752] = 0.25, W_[797] = -0.0, W_[840] = 3;
    W_[3268] = 1, W_[4694] = 2, W_[6120] = 3, W_[7547] = 4;
    ASSERT_EQ(run({gpsShape, drone::finishVisualGeometry}), 0);
    EXPECT_EQ(W_[8239], 6060606.0);
    EXPECT_EQ(W_[8444], 6060606.0);
    const int copies[][2] = {{3262, 3268}, {4688, 4694}, {6114, 6120}, {7541, 7547}, {283, 62},
                             {488, 439},   {529, 441},   {756, 752},   {801, 797},   {844, 840}};
    // Each first slot must hold the bit-exact negation of the second, so W_[797] = −0.0 must give
    // +0.0 at 801.
    for (const auto& c : copies) EXPECT_EQ(bitsOf(W_[c[0]]), bitsOf(-W_[c[1]])) << c[0];
}

// Each offset is the parameter minus half the width: for k = 0, 0.5 − 0.25/2 = 0.375, and the
// zero-width shape at k = 3 keeps 3.5 unchanged.
TEST_F(VisualGeometryTest, BodyShapeOffsetsMoveBackByHalfTheWidth) {
    const int rows[][3] = {{1349, 88, 1169},  {1595, 108, 1412}, {1844, 129, 1658}, {2094, 150, 1904},
                           {2979, 185, 2796}, {3231, 206, 3048}, {4405, 235, 4222}, {4657, 256, 4474},
                           {5831, 285, 5648}, {6083, 306, 5900}, {7258, 336, 7075}, {7510, 357, 7327}};
    int k = 0;
    for (const auto& r : rows) {
        DP_[r[1]] = 0.5 + k;
        W_[r[2]] = k == 3 ? 0.0 : 0.25 * (k + 1);  // one shape of zero width
        ++k;
    }
    const std::vector<double> before = W_;
    ASSERT_EQ(run({drone::storeBodyShapeOffsets}), 0);
    k = 0;
    std::set<int> expected;
    for (const auto& r : rows) {
        EXPECT_EQ(W_[r[0]], (0.5 + k) - 0.125 * (k == 3 ? 0 : k + 1)) << r[0];
        expected.insert(r[0]);
        ++k;
    }
    const std::vector<int> changed = changedSlots(before);
    EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), expected);
}


// ---------------------------------------------------------------- in the chunks

TEST_F(VisualGeometryTest, ChunksComputeTheGeometryOnlyWhenParametersChanged) {
    // Unchanged parameters: chunks 13 and 14 leave every slot and temporary alone.
    d()->parametersChanged = 0;
    // With parametersChanged cleared, both chunks must leave every slot and temporary as it was;
    // with it set, the bound parameters are computed first and the chunks then derive the geometry
    // from them.
    d()->initFlag = 0;
    const std::vector<double> before = W_;
    const std::vector<double> temporariesBefore = temporaries();
    d()->sectionActive = 0;
    ASSERT_EQ(run({drone::equationChunk13, drone::equationChunk14}), 0);
    EXPECT_TRUE(changedSlots(before).empty());
    EXPECT_EQ(temporaries(), temporariesBefore);

    // Changed parameters: the bound parameters, then the geometry from them.
    d()->parametersChanged = 1;
    ASSERT_EQ(runBoundParameters(), 0);
    ASSERT_EQ(run({drone::equationChunk13, drone::equationChunk14}), 0);
    const double s = W_[62];
    ASSERT_GT(s, 0.0);
    // x_label 1's length is |(s, s, 0)| = √2·s, so it scales with the bound label scale.
    EXPECT_DOUBLE_EQ(W_[242], std::sqrt(2.0) * s);
    EXPECT_EQ(W_[1348], 49996.0);
    EXPECT_EQ(W_[8444], 6060606.0);
    EXPECT_EQ(W_[283], -s);
    const Orientation gps = orient({W_[8200], W_[8201], W_[8202]}, {DP_[393], DP_[394], DP_[395]});
    expectNear(sensorVec(8228, 7), gps.u, "gPS u");
    EXPECT_TRUE(fmutest::sectionMessages().empty());
}

}  // namespace
