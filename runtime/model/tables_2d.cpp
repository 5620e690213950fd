// 2D table interpolation. The spline is Akima's bivariate method: node
// partial derivatives from weighted neighbouring divided differences (with
// linear extrapolation of the differences beyond the grid), a bicubic
// Hermite patch per cell, and virtual end cells outside the grid.
#include "runtime/model/tables_2d.hpp"

#include <cmath>
#include <utility>

#include "runtime/base/messages.hpp"
#include "runtime/model/tables.hpp"

namespace krt {
namespace {

struct Partials {
    double w = 0, w1 = 0, w2 = 0, w11 = 0, w12 = 0, w22 = 0;
};

double timeDerivative(const Partials& p, int order, double du1, double du2, double ddu1, double ddu2) {
    if (order == 0) return p.w;
    if (order == 1) return p.w1 * du1 + p.w2 * du2;
    return p.w11 * du1 * du1 + 2 * p.w12 * du1 * du2 + p.w22 * du2 * du2 + p.w1 * ddu1 + p.w2 * ddu2;
}

// Grid view of a 2D table: X(1..lx) in column 1, Y(1..ly) in row 1, Z(i, j);
// the transposed view exchanges the two axes.
struct Grid {
    const TableRecord& r;
    int lx, ly;
    bool transposed = false;
    double X(int i) const { return transposed ? tableElement(r, 1, i + 1) : tableElement(r, i + 1, 1); }
    double Y(int j) const { return transposed ? tableElement(r, j + 1, 1) : tableElement(r, 1, j + 1); }
    double Z(int i, int j) const {
        return transposed ? tableElement(r, j + 1, i + 1) : tableElement(r, i + 1, j + 1);
    }
    Grid flipped() const { return Grid{r, ly, lx, !transposed}; }

    // Divided difference in x of interval k ([X(k), X(k+1)]) at grid row j,
    // extended linearly for k < 1 and k > lx-1.
    double sx(int k, int j) const {
        if (lx == 2) return (Z(2, j) - Z(1, j)) / (X(2) - X(1));
        if (k < 1) return 2 * sx(k + 1, j) - sx(k + 2, j);
        if (k > lx - 1) return 2 * sx(k - 1, j) - sx(k - 2, j);
        return (Z(k + 1, j) - Z(k, j)) / (X(k + 1) - X(k));
    }
    double sy(int l, int i) const {
        if (ly == 2) return (Z(i, 2) - Z(i, 1)) / (Y(2) - Y(1));
        if (l < 1) return 2 * sy(l + 1, i) - sy(l + 2, i);
        if (l > ly - 1) return 2 * sy(l - 1, i) - sy(l - 2, i);
        return (Z(i, l + 1) - Z(i, l)) / (Y(l + 1) - Y(l));
    }
    // Cross difference of cell (k, l), extended linearly in x, then in y.
    double cross(int k, int l) const {
        if (lx == 2 && k != 1) return cross(1, l);
        if (k < 1) return 2 * cross(k + 1, l) - cross(k + 2, l);
        if (k > lx - 1) return 2 * cross(k - 1, l) - cross(k - 2, l);
        if (ly == 2 && l != 1) return cross(k, 1);
        if (l < 1) return 2 * cross(k, l + 1) - cross(k, l + 2);
        if (l > ly - 1) return 2 * cross(k, l - 1) - cross(k, l - 2);
        return (sy(l, k + 1) - sy(l, k)) / (X(k + 1) - X(k));
    }
};

// Akima's weights of the two middle slopes m2, m3 of m1..m4.
void akimaWeights(double m1, double m2, double m3, double m4, double& w2, double& w3) {
    const double a = std::fabs(m4 - m3), b = std::fabs(m2 - m1);
    if (a + b == 0) {
        w2 = w3 = 0.5;
    } else {
        w2 = a / (a + b);
        w3 = b / (a + b);
    }
}

struct Node {
    double z, zx, zy, zxy;
};

Node gridNode(const Grid& g, int i, int j) {
    double wx2, wx3, wy2, wy3;
    const double m1 = g.sx(i - 2, j), m2 = g.sx(i - 1, j), m3 = g.sx(i, j), m4 = g.sx(i + 1, j);
    akimaWeights(m1, m2, m3, m4, wx2, wx3);
    const double n1 = g.sy(j - 2, i), n2 = g.sy(j - 1, i), n3 = g.sy(j, i), n4 = g.sy(j + 1, i);
    akimaWeights(n1, n2, n3, n4, wy2, wy3);
    Node n;
    n.z = g.Z(i, j);
    n.zx = wx2 * m2 + wx3 * m3;
    n.zy = wy2 * n2 + wy3 * n3;
    n.zxy = wy2 * (wx2 * g.cross(i - 1, j - 1) + wx3 * g.cross(i, j - 1)) +
            wy3 * (wx2 * g.cross(i - 1, j) + wx3 * g.cross(i, j));
    return n;
}

// Width of the virtual end cell below (side 0) or above (side 1) an axis of
// n grid values read by at(); never outside the grid.
template <class At>
double virtualWidth(int n, int side, At at) {
    if (n <= 2) return at(2) - at(1);
    return side == 0 ? at(3) - at(2) : at(n - 1) - at(n - 2);
}

// Slope at the outer node of a virtual cell (A3 the core, A the virtual cell's
// inverse width; mNear the slope of the virtual interval, mFar the next one).
double endSlope(double a3, double a, double mNear, double mFar) {
    const double wNear = a * (3 * a3 + a);
    const double wFar = 2 * a3 * (a3 - a) + wNear;
    return (wFar * mFar + wNear * mNear) / (wFar + wNear);
}

// Node data at a virtual x (i 0 below the grid, lx+1 above) and grid row j:
// the value and x-slope continue the end interval; the other derivatives are
// extrapolated linearly from the two nearest grid nodes.
Node xVirtualNode(const Grid& g, int i, int j) {
    const bool below = i < 1;
    const int ri = below ? 1 : g.lx, inner = below ? 2 : g.lx - 1;
    const double h = virtualWidth(g.lx, below ? 0 : 1, [&](int k) { return g.X(k); });
    const double a3 = below ? 1 / (g.X(2) - g.X(1)) : 1 / (g.X(g.lx) - g.X(g.lx - 1));
    const Node e = gridNode(g, ri, j), n = gridNode(g, inner, j);
    Node v;
    if (below) {
        v.z = e.z - h * g.sx(0, j);
        v.zx = endSlope(a3, 1 / h, g.sx(0, j), g.sx(-1, j));
    } else {
        v.z = e.z + h * g.sx(g.lx, j);
        v.zx = endSlope(a3, 1 / h, g.sx(g.lx, j), g.sx(g.lx + 1, j));
    }
    v.zy = 2 * e.zy - n.zy;
    v.zxy = 2 * e.zxy - n.zxy;
    return v;
}

// Node data where i (0 .. lx+1) and j (0 .. ly+1) may be virtual (0 below, lx+1 above).
Node node(const Grid& g, int i, int j) {
    const bool vx = i < 1 || i > g.lx, vy = j < 1 || j > g.ly;
    if (vx && vy) {
        const int ri = i < 1 ? 1 : g.lx, rj = j < 1 ? 1 : g.ly;
        const Node a = node(g, i, rj), b = node(g, ri, j), c = gridNode(g, ri, rj);
        return Node{a.z + b.z - c.z, a.zx + b.zx - c.zx, a.zy + b.zy - c.zy, a.zxy + b.zxy - c.zxy};
    }
    if (vx) return xVirtualNode(g, i, j);
    if (vy) {
        Node n = xVirtualNode(g.flipped(), j, i);
        std::swap(n.zx, n.zy);
        return n;
    }
    return gridNode(g, i, j);
}

// Cubic Hermite basis on [0, h] at t: values and derivatives in x of the four
// functions (value at 0, slope at 0, value at h, slope at h).
void hermite(double dx, double h, double b[4], double d[4], double dd[4]) {
    const double t = dx / h;
    b[0] = (2 * t - 3) * t * t + 1;
    b[1] = ((t - 2) * t + 1) * t * h;
    b[2] = (3 - 2 * t) * t * t;
    b[3] = (t - 1) * t * t * h;
    d[0] = (6 * t - 6) * t / h;
    d[1] = (3 * t - 4) * t + 1;
    d[2] = (6 - 6 * t) * t / h;
    d[3] = (3 * t - 2) * t;
    dd[0] = (12 * t - 6) / (h * h);
    dd[1] = (6 * t - 4) / h;
    dd[2] = (6 - 12 * t) / (h * h);
    dd[3] = (6 * t - 2) / h;
}

// Akima's bivariate spline at (u1, u2) on cell (ix, iy): ix 1..lx+1, 1 and
// lx+1 being the virtual end cells.
Partials splineAt(const Grid& g, int ix, int iy, double u1, double u2) {
    const int i0 = ix - 1, j0 = iy - 1;  // lower nodes (0: virtual below)
    auto xAt = [&](int i) {
        if (i < 1) return g.X(1) - virtualWidth(g.lx, 0, [&](int k) { return g.X(k); });
        if (i > g.lx) return g.X(g.lx) + virtualWidth(g.lx, 1, [&](int k) { return g.X(k); });
        return g.X(i);
    };
    auto yAt = [&](int j) {
        if (j < 1) return g.Y(1) - virtualWidth(g.ly, 0, [&](int k) { return g.Y(k); });
        if (j > g.ly) return g.Y(g.ly) + virtualWidth(g.ly, 1, [&](int k) { return g.Y(k); });
        return g.Y(j);
    };
    const double x0 = xAt(i0), y0 = yAt(j0), hx = xAt(i0 + 1) - x0, hy = yAt(j0 + 1) - y0;
    const Node c[2][2] = {{node(g, i0, j0), node(g, i0, j0 + 1)}, {node(g, i0 + 1, j0), node(g, i0 + 1, j0 + 1)}};
    double bx[4], dbx[4], ddbx[4], by[4], dby[4], ddby[4];
    hermite(u1 - x0, hx, bx, dbx, ddbx);
    hermite(u2 - y0, hy, by, dby, ddby);
    Partials p;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            const Node& n = c[a][b];
            // Terms: (x basis index, y basis index, coefficient).
            const int xv = 2 * a, xs = 2 * a + 1, yv = 2 * b, ys = 2 * b + 1;
            const struct {
                int ix, iy;
                double k;
            } terms[4] = {{xv, yv, n.z}, {xs, yv, n.zx}, {xv, ys, n.zy}, {xs, ys, n.zxy}};
            for (const auto& t : terms) {
                p.w += t.k * bx[t.ix] * by[t.iy];
                p.w1 += t.k * dbx[t.ix] * by[t.iy];
                p.w2 += t.k * bx[t.ix] * dby[t.iy];
                p.w11 += t.k * ddbx[t.ix] * by[t.iy];
                p.w12 += t.k * dbx[t.ix] * dby[t.iy];
                p.w22 += t.k * bx[t.ix] * ddby[t.iy];
            }
        }
    return p;
}

double bilinear(TableRecord& r, int order, double u1, double u2, double du1, double du2, double ddu1, double ddu2) {
    const int rows = r.dims[0], cols = r.dims[1];
    // Search rows 2..rows-1 (and columns); a single grid row or column is
    // interpolated in the other direction only.
    int J = r.cache[0], O = r.cache[1];
    if (J < 2 || J > rows - 1) J = 2;
    if (O < 2 || O > cols - 1) O = 2;
    while (J < rows - 1 && u1 > tableElement(r, J + 1, 1)) ++J;
    while (J > 2 && u1 < tableElement(r, J, 1)) --J;
    while (O < cols - 1 && u2 > tableElement(r, 1, O + 1)) ++O;
    while (O > 2 && u2 < tableElement(r, 1, O)) --O;
    r.cache[0] = J;
    r.cache[1] = O;
    const int J1 = rows > 2 ? J + 1 : J, O1 = cols > 2 ? O + 1 : O;
    const double x0 = tableElement(r, J, 1), y0 = tableElement(r, 1, O);
    const double x1 = rows > 2 ? tableElement(r, J1, 1) : x0 + 1, y1 = cols > 2 ? tableElement(r, 1, O1) : y0 + 1;
    const char* n = r.tableName ? r.tableName : "";
    if (x0 >= x1) {
        tableError("The values of the first column of table \"%.300s(%d,%d)\" are\nNOT STRICT monotonically "
                   "increasing because\n   %.300s(%d,1) (=%e) >=\n   %.300s(%d,1) (=%e).\n",
                   n, rows, cols, n, J, x0, n, J + 1, x1);
        return 0.0;
    }
    if (y0 >= y1) {
        tableError("The values of the first row of table \"%.300s(%d,%d)\" are\nNOT STRICT monotonically "
                   "increasing because\n   %.300s(1,%d) (=%e) >=\n   %.300s(1,%d) (=%e).\n",
                   n, rows, cols, n, O, y0, n, O + 1, y1);
        return 0.0;
    }
    const double z00 = tableElement(r, J, O), z10 = tableElement(r, J1, O);
    const double z01 = tableElement(r, J, O1), z11 = tableElement(r, J1, O1);
    const double h1 = x1 - x0, h2 = y1 - y0, d1 = u1 - x0, d2 = u2 - y0;
    const double dYa = z10 - z00, dYb = z11 - z01;
    const double ya = z00 + dYa * d1 / h1, yb = z01 + dYb * d1 / h1;
    if (order == 0) return ya + (yb - ya) * d2 / h2;
    const double ya1 = dYa * du1 / h1, yb1 = dYb * du1 / h1;
    if (order == 1) return (yb - ya) * du2 / h2 + ya1 + (yb1 - ya1) * d2 / h2;
    const double ya2 = dYa * ddu1 / h1, yb2 = dYb * ddu1 / h1;
    return ya2 + (yb2 - ya2) * d2 / h2 + 2 * (yb1 - ya1) * du2 / h2 + (yb - ya) * ddu2 / h2;
}

double spline(TableRecord& r, int order, double u1, double u2, double du1, double du2, double ddu1, double ddu2) {
    const int rows = r.dims[0], cols = r.dims[1];
    int J = r.cache[0], O = r.cache[1];
    if (J < 2 || J > rows + 1) J = 2;
    if (O < 2 || O > cols + 1) O = 2;
    while (J < rows + 1 && u1 > tableElement(r, J, 1)) ++J;
    while (J > 2 && u1 < tableElement(r, J - 1, 1)) --J;
    while (O < cols + 1 && u2 > tableElement(r, 1, O)) ++O;
    while (O > 2 && u2 < tableElement(r, 1, O - 1)) --O;
    r.cache[0] = J;
    r.cache[1] = O;
    const Grid g{r, rows - 1, cols - 1};
    if (g.lx <= 1) {
        KorvaneMessageError("Number of x values <= 1");
        return 0.0;
    }
    if (g.ly <= 1) {
        KorvaneMessageError("Number of y values <= 1");
        return 0.0;
    }
    const Partials p = splineAt(g, J - 1, O - 1, u1, u2);
    return timeDerivative(p, order, du1, du2, ddu1, ddu2);
}

double ipo2(double tableID, int order, double u1, double u2, double du1, double du2, double ddu1, double ddu2) {
    TableRecord* r = tableLookup(roundArgument(tableID));
    if (!r) return 0.0;
    if (r->nipo != 2) {
        tableError("Table \"%.300s(%d,%d)\" is not defined for 2D-interpolation\n(table defined for "
                   "%dD-interpolation).\n",
                   r->tableName ? r->tableName : "", r->dims[0], r->dims[1], r->nipo);
        return 0.0;
    }
    if (r->dims[0] <= 2 && r->dims[1] <= 2) return order == 0 ? tableElement(*r, 2, 2) : 0.0;
    if (r->nipoType == 0) return bilinear(*r, order, u1, u2, du1, du2, ddu1, ddu2);
    return spline(*r, order, u1, u2, du1, du2, ddu1, ddu2);
}

}  // namespace
}  // namespace krt

extern "C" {

double vtrTableIpo2(double tableID, double u1, double u2) {
    return krt::ipo2(tableID, 0, u1, u2, 0, 0, 0, 0);
}

double vtrTableIpo2Der(double tableID, double u1, double u2, double du1, double du2) {
    return krt::ipo2(tableID, 1, u1, u2, du1, du2, 0, 0);
}

double vtrTableIpo2DerDer(double tableID, double u1, double u2, double du1, double du2, double ddu1, double ddu2) {
    return krt::ipo2(tableID, 2, u1, u2, du1, du2, ddu1, ddu2);
}

}  // extern "C"
