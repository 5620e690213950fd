// The cut forces and torques of the drone's thirteen bodies by the
// Newton-Euler equations at the solved accelerations, their sums at the
// propeller joints and the chassis mounting points, the force of the point
// mass and the derivatives of the translational and propeller states.
#include "fmu/model/initialisation/acceleration_system.hpp"

#include "fmu/model/structure/model_data.hpp"

namespace altivex::drone {

namespace {

constexpr int kNone = -1;
constexpr int kChassisAngularAcceleration = -2;  // z = F[3..5]

// A first-products term: one temporary, or the sum of two (added first).
struct Products {
    int first;
    int second;
};

// One body of the Newton-Euler family. Forces f_k = m (P_k + R_k3 d + (z x c)_k
// + q_k); torques t_k = I_k . z + p_k + (c x f)_k. Bodies whose first two
// force components come from the solved system name only the third q.
struct NewtonEulerMember {
    int body;                 // base: c at +0..2, m at +3, inertia rows at +41..49
    int angularAcceleration;  // z: W[..+2], or the chassis F[3..5]
    Products P[3];
    int R[3];                 // the orientation entries R_13, R_23, R_33 (W)
    int d;                    // T: third acceleration component minus gravity
    int q[3];                 // T; kNone where the force component is not computed here
    int force[3];             // W
    int p[3];                 // T
    int torque[3];            // W
    bool diagonalInertia;     // the cylinder keeps only its diagonal
};

// In the order the block computes them.
constexpr NewtonEulerMember kBodies[] = {
    // propellerRev1.bodyShape4, bodyShape5
    {5713, 5778, {{1795, kNone}, {1784, kNone}, {1798, kNone}}, {5542, 5545, 8376}, 1785, {450, 439, 755},
     {5607, 5608, 5609}, {773, 764, 1203}, {5610, 5611, 5612}, false},
    {5965, 5778, {{1795, kNone}, {1784, kNone}, {1798, kNone}}, {5542, 5545, 8376}, 1786, {453, 443, 766},
     {5859, 5860, 5861}, {777, 771, 1204}, {5862, 5863, 5864}, false},
    // propellerRev2.bodyShape4, bodyShape5
    {7140, 7205, {{kNone, kNone}, {kNone, kNone}, {1789, kNone}}, {kNone, kNone, 8376}, 1753, {kNone, kNone, 714},
     {7034, 7035, 7036}, {831, 719, 1211}, {7037, 7038, 7039}, false},
    {7392, 7205, {{kNone, kNone}, {kNone, kNone}, {1789, kNone}}, {kNone, kNone, 8376}, 1754, {kNone, kNone, 720},
     {7286, 7287, 7288}, {835, 725, 1210}, {7289, 7290, 7291}, false},
    // propeller3.bodyShape4, bodyShape5
    {4287, 4352, {{kNone, kNone}, {kNone, kNone}, {1792, kNone}}, {kNone, kNone, 8376}, 1777, {kNone, kNone, 726},
     {4181, 4182, 4183}, {743, 731, 1185}, {4184, 4185, 4186}, false},
    {4539, 4352, {{kNone, kNone}, {kNone, kNone}, {1792, kNone}}, {kNone, kNone, 8376}, 1778, {kNone, kNone, 733},
     {4433, 4434, 4435}, {747, 739, 1186}, {4436, 4437, 4438}, false},
    // propeller1.bodyShape4, bodyShape5
    {2861, 2926, {{1803, kNone}, {1811, kNone}, {1807, kNone}}, {2690, 2693, 8376}, 1804, {802, 837, 806},
     {2755, 2756, 2757}, {841, 815, 1170}, {2758, 2759, 2760}, false},
    {3113, 2926, {{1803, kNone}, {1811, kNone}, {1807, kNone}}, {2690, 2693, 8376}, 1808, {818, 842, 824},
     {3007, 3008, 3009}, {846, 829, 1169}, {3010, 3011, 3012}, false},
    // droneChassis1.bodyShape3, bodyShape2, bodyShape1, bodyCylinder, bodyShape
    {1972, kChassisAngularAcceleration, {{1812, 1813}, {1815, 1816}, {1837, 1838}}, {8370, 8373, 1961}, 1814,
     {484, 491, 852}, {1965, 1966, 1967}, {855, 1113, 499}, {1968, 1969, 1970}, false},
    {1726, kChassisAngularAcceleration, {{1817, 1818}, {1820, 1821}, {1792, kNone}}, {8370, 8373, 8376}, 1819,
     {504, 507, 858}, {1719, 1720, 1721}, {861, 1115, 511}, {1722, 1723, 1724}, false},
    {1480, kChassisAngularAcceleration, {{1825, 1826}, {1822, 1823}, {1798, kNone}}, {8370, 8373, 8376}, 1824,
     {520, 514, 862}, {1473, 1474, 1475}, {866, 1117, 525}, {1476, 1477, 1478}, false},
    {2213, kChassisAngularAcceleration, {{1830, 1831}, {1827, 1828}, {1840, 1841}}, {8370, 8373, 8376}, 1829,
     {534, 528, 870}, {2207, 2208, 2209}, {882, 1120, 538}, {2210, 2211, 2127}, true},
    {1234, kChassisAngularAcceleration, {{1835, 1836}, {1832, 1833}, {1807, kNone}}, {8370, 8373, 8376}, 1834,
     {548, 542, 877}, {1227, 1228, 1229}, {880, 1114, 555}, {1230, 1231, 1232}, false},
};

constexpr int kInertiaRows = 41;

void storeNewtonEuler(EquationFrame& f, const NewtonEulerMember& m) {
    double* W = f.auxiliaries;
    const double* T = f.data->equationTemporaries;
    const double* z = m.angularAcceleration == kChassisAngularAcceleration ? &f.derivatives[3]
                                                                           : &W[m.angularAcceleration];
    const double* c = &W[m.body];
    const double mass = W[m.body + 3];
    for (int k = 0; k < 3; ++k) {
        if (m.q[k] == kNone) continue;
        const int a = (k + 1) % 3;
        const int b = (k + 2) % 3;
        const Products& P = m.P[k];
        const double products = P.second == kNone ? T[P.first] : T[P.first] + T[P.second];
        // (z x c)_k = z_a c_b - z_b c_a
        W[m.force[k]] = mass * (products + W[m.R[k]] * T[m.d] + z[a] * c[b] - z[b] * c[a] + T[m.q[k]]);
    }
    const double force[3] = {W[m.force[0]], W[m.force[1]], W[m.force[2]]};
    for (int k = 0; k < 3; ++k) {
        const double* I = &W[m.body + kInertiaRows + 3 * k];
        const double inertia = m.diagonalInertia ? I[k] * z[k] : I[0] * z[0] + I[1] * z[1] + I[2] * z[2];
        const int a = (k + 1) % 3;
        const int b = (k + 2) % 3;
        // + (c x f)_k
        W[m.torque[k]] = inertia + T[m.p[k]] + c[a] * force[b] - c[b] * force[a];
    }
}

}  // namespace

void storeBodyForces(EquationFrame& f) {
    double* W = f.auxiliaries;
    double* T = f.data->equationTemporaries;
    double* F = f.derivatives;
    const double* X = f.states;
    const double* DP = f.realParameters;

    // First products and third components of the bodies' accelerations.
    T[1784] = T[1782] + T[1783];
    T[1785] = W[1492] - W[5783];
    T[1786] = W[1492] - W[6032];
    T[1787] = W[8374] * W[1982];
    T[1788] = W[8375] * W[1983];
    T[1789] = T[1787] + T[1788];
    T[1790] = W[8374] * W[1736];
    T[1791] = W[8375] * W[1737];
    T[1792] = T[1790] + T[1791];
    T[1793] = W[5540] * W[1490];
    T[1794] = W[5541] * W[1491];
    T[1795] = T[1793] + T[1794];
    T[1796] = W[8374] * W[1490];
    T[1797] = W[8375] * W[1491];
    T[1798] = T[1796] + T[1797];
    T[1799] = F[4] + T[295];
    T[1800] = F[3] - T[303];

    // Chassis point of the point mass; the propellers' angular accelerations;
    // the acceleration of droneChassis1.bodyShape.
    W[2401] = W[2225] - 0.25 * (W[8370] * T[1799] - W[8373] * T[1800] - T[458]);
    W[2400] = W[2224] - 0.25 * (W[8369] * T[1799] - W[8372] * T[1800] - T[464]);
    W[2399] = W[2223] - 0.25 * (W[8368] * T[1799] - W[8371] * T[1800] - T[468]);
    W[5779] = W[6139] * F[3] + W[6140] * F[4] - T[447];
    W[2926] = W[3284] * F[3] + W[3285] * F[4] + T[790];
    W[2927] = W[3287] * F[3] + W[3288] * F[4] - T[796];
    W[1244] = W[2223] + 0.25 * (T[1763] + T[473] - T[1765]);
    W[1245] = W[2224] + 0.25 * (T[1768] + T[476] - T[1769]);
    W[1246] = W[2225] + 0.25 * (T[1772] + T[478] - T[1773]);

    T[1801] = W[2688] * W[1244];
    T[1802] = W[2689] * W[1245];
    T[1803] = T[1801] + T[1802];
    T[1804] = W[1246] - W[2931];
    T[1805] = W[8374] * W[1244];
    T[1806] = W[8375] * W[1245];
    T[1807] = T[1805] + T[1806];
    T[1808] = W[1246] - W[3180];
    T[1809] = W[2691] * W[1244];
    T[1810] = W[2692] * W[1245];
    T[1811] = T[1809] + T[1810];
    T[1812] = W[8368] * W[1982];
    T[1813] = W[8369] * W[1983];
    T[1814] = W[1984] - W[2039];
    T[1815] = W[8371] * W[1982];
    T[1816] = W[8372] * W[1983];
    T[1817] = W[8368] * W[1736];
    T[1818] = W[8369] * W[1737];
    T[1819] = W[1738] - W[1793];
    T[1820] = W[8371] * W[1736];
    T[1821] = W[8372] * W[1737];
    T[1822] = W[8371] * W[1490];
    T[1823] = W[8372] * W[1491];
    T[1824] = W[1492] - W[1547];
    T[1825] = W[8368] * W[1490];
    T[1826] = W[8369] * W[1491];
    T[1827] = W[8371] * W[2223];
    T[1828] = W[8372] * W[2224];
    T[1829] = W[2225] - W[2280];
    T[1830] = W[8368] * W[2223];
    T[1831] = W[8369] * W[2224];
    T[1832] = W[8371] * W[1244];
    T[1833] = W[8372] * W[1245];
    T[1834] = W[1246] - W[1301];
    T[1835] = W[8368] * W[1244];
    T[1836] = W[8369] * W[1245];
    T[1837] = W[1959] * W[1982];
    T[1838] = W[1960] * W[1983];
    T[1839] = W[2401] + DP[0];
    T[1840] = W[8374] * W[2223];
    T[1841] = W[8375] * W[2224];

    for (const NewtonEulerMember& m : kBodies) storeNewtonEuler(f, m);

    // Sums at the propeller joints, turned into the chassis frame.
    W[6115] = -(W[5607] + W[5859]);
    W[6116] = -(W[5608] + W[5860]);
    W[6118] = -(W[5610] + W[5862] + W[5330]);
    W[6119] = -(W[5611] + W[5863] + W[5331]);
    W[7545] = -(W[7037] + W[7289] + W[6757]);
    W[7546] = -(W[7038] + W[7290] + W[6758]);
    W[4692] = -(W[4184] + W[4436] + W[3904]);
    W[4693] = -(W[4185] + W[4437] + W[3905]);
    W[3263] = -(W[2755] + W[3007]);
    W[3264] = -(W[2756] + W[3008]);
    W[3266] = -(W[2758] + W[3010] + W[2478]);
    W[3267] = -(W[2759] + W[3011] + W[2479]);
    W[2438] = W[6136] * W[6115] + W[6139] * W[6116];
    W[2439] = W[6137] * W[6115] + W[6140] * W[6116];
    W[2444] = W[3284] * W[3263] + W[3287] * W[3264];
    W[2445] = W[3285] * W[3263] + W[3288] * W[3264];
    W[2450] = W[4710] * W[4689] + W[4713] * W[4690];
    W[2451] = W[4711] * W[4689] + W[4714] * W[4690];
    W[2456] = W[7563] * W[7542] + W[7566] * W[7543];
    W[2457] = W[7564] * W[7542] + W[7567] * W[7543];
    W[6112] = -(W[6136] * W[6118] + W[6139] * W[6119]);
    W[6113] = -(W[6137] * W[6118] + W[6140] * W[6119]);
    W[4686] = -(W[4710] * W[4692] + W[4713] * W[4693]);
    W[4687] = -(W[4711] * W[4692] + W[4714] * W[4693]);
    W[7539] = -(W[7563] * W[7545] + W[7566] * W[7546]);
    W[7540] = -(W[7564] * W[7545] + W[7567] * W[7546]);
    W[3260] = -(W[3284] * W[3266] + W[3287] * W[3267]);
    W[3261] = -(W[3285] * W[3266] + W[3288] * W[3267]);

    // The point mass DP[183], resolved in the chassis frame.
    W[2129] = (-DP[183]) * (W[8371] * W[2399] + W[8372] * W[2400] + W[8373] * T[1839]);
    W[2316] = -0.25 * W[2129];
    W[2130] = (-DP[183]) * (W[8374] * W[2399] + W[8375] * W[2400] + W[8376] * T[1839]);
    W[2128] = (-DP[183]) * (W[8368] * W[2399] + W[8369] * W[2400] + W[8370] * T[1839]);
    W[2317] = 0.25 * W[2128];

    // Balances at the chassis mounting points.
    W[1872] = W[1965] - W[2456];
    W[1873] = W[1966] - W[2457];
    W[1930] = W[2461] - W[1970];
    W[1877] = 0.25 * W[1873] - W[1930];
    W[1623] = W[1719] - W[2450];
    W[1624] = W[1720] - W[2451];
    W[1684] = W[2455] - W[1724];
    W[1628] = -(W[1684] + 0.25 * W[1623]);
    W[1377] = W[1473] - W[2438];
    W[1378] = W[1474] - W[2439];
    W[1438] = W[2443] - W[1478];
    W[1382] = -(W[1438] + 0.25 * W[1378]);
    W[1141] = -(W[2127] + W[1382] + W[1628] + W[1877]);
    W[1195] = W[2449] - W[1232];
    W[1136] = 4.0 * (W[1195] + W[1141]);
    W[1875] = W[7539] + T[857] + W[1968];
    W[1682] = -(W[4686] + W[3898] + W[5023] + W[1722]);
    W[1625] = W[4183] + W[4435] + W[4764] + W[1721];
    W[1626] = 0.25 * W[1625] - W[1682];
    W[1380] = W[6112] + T[867] + W[1476];
    W[1379] = W[5609] + W[5861] + W[6190] + W[1475];
    W[1874] = W[7036] + W[7288] + W[7617] + W[1967];
    W[1138] = -(W[2209] - W[2130] + W[1379] + W[1625] + W[1874]);
    W[1627] = W[4687] + T[1116] + W[1723];
    W[1437] = -(W[6113] + W[5325] + W[6449] + W[1477]);
    W[1381] = 0.25 * W[1379] - W[1437];
    W[1929] = -(W[7540] + W[6752] + W[7876] + W[1969]);
    W[1876] = -(W[1929] + 0.25 * W[1874]);
    W[1193] = -(W[3260] + W[2472] + W[3597] + W[1230]);
    W[1139] = -(W[1193] + 0.25 * W[1138]);

    // State derivatives.
    F[8] = W[1984];
    F[6] = W[1982];
    F[7] = W[1983];
    F[13] = W[4354] - F[5];
    F[12] = X[13];
    W[2149] = X[7] - 0.25 * (W[8372] * X[5] - W[8375] * X[4]);
    F[1] = W[2149] + 0.25 * (W[8369] * X[5] - W[8375] * X[3]);
    W[2148] = X[6] - 0.25 * (W[8371] * X[5] - W[8374] * X[4]);
    F[0] = W[2148] + 0.25 * (W[8368] * X[5] - W[8374] * X[3]);
    F[19] = W[7207] - F[5];
    F[18] = X[19];
    F[16] = W[5780] - F[5];
    F[15] = X[16];
    F[10] = W[2928] - F[5];
    F[9] = X[10];
    W[2150] = X[8] - 0.25 * (W[8373] * X[5] - W[8376] * X[4]);
    F[2] = W[2150] + 0.25 * (W[8370] * X[5] - W[8376] * X[3]);
}

}  // namespace altivex::drone
