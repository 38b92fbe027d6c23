// Triangles that put the UV passes' coverage rule to the test, and the rule itself worked out in double.
//
// The rule: a pixel centre (i + 0.5, j + 0.5) is covered when it lies inside the triangle or within
// kReach pixels of the triangle itself (not of its edges' lines), whatever the order of the corners. A
// triangle whose twice-area is under the area cut draws nothing. Up to kExactUpTo pixels from the frame
// the rule is exact; a triangle with a corner beyond that may draw less, but never a centre more than
// kFarReach pixels outside it.
//
// The scenes are written in frame (or layout) pixels, y upward; a test turns them into a mesh, finds the
// float corners its pass really uses, and hands those to judgeCoverage with the picture's coverage.
// Centres within kBorder of the reach's border are left out (the float evaluation may fall either way
// there), and so are triangles whose area lies too near the cut to call.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "CameraMath.h"
#include "SceneTypes.h"
#include "VertexStage.h"

namespace covtest {

constexpr double kReach = 0.01;
constexpr double kBorder = 1e-3;
constexpr double kFarReach = 0.03;
constexpr double kExactUpTo = 1e18;
constexpr double kAreaCut = 1e-4;

struct Pt {
    double x, y;
};
using Tri = std::array<Pt, 3>;

struct CoverageScene {
    std::string name;
    std::vector<Tri> tris;
};

// ---- the rule in double
//
// Worked out from the end or corner nearest the point or the origin, so a far corner (1e18 px out and
// beyond) takes none of the precision a near one needs.

inline double magnitude(const Pt& p) { return std::max(std::fabs(p.x), std::fabs(p.y)); }

inline double segmentDistance(const Pt& p, Pt a, Pt b)
{
    if (magnitude(a) > magnitude(b))
        std::swap(a, b);
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double len2 = ex * ex + ey * ey;
    double t = len2 > 0.0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0.0;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    const double dx = p.x - (a.x + t * ex), dy = p.y - (a.y + t * ey);
    return std::sqrt(dx * dx + dy * dy);
}

inline double twiceArea(const Tri& t)
{
    int n = 0;
    for (int k = 1; k < 3; ++k)
        if (magnitude(t[k]) < magnitude(t[n]))
            n = k;
    const Pt& a = t[n];
    const Pt& b = t[(n + 1) % 3];
    const Pt& c = t[(n + 2) % 3];
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Distance from p to the triangle (0 inside); a triangle without area is its three segments.
inline double triangleDistance(const Pt& p, const Tri& t)
{
    if (twiceArea(t) != 0.0) {
        auto side = [&p](const Pt& a, const Pt& b) { return (a.x - p.x) * (b.y - p.y) - (a.y - p.y) * (b.x - p.x); };
        const double s0 = side(t[0], t[1]), s1 = side(t[1], t[2]), s2 = side(t[2], t[0]);
        if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0))
            return 0.0;
    }
    return std::min({segmentDistance(p, t[0], t[1]), segmentDistance(p, t[1], t[2]), segmentDistance(p, t[2], t[0])});
}

enum class Kind { Exact, Far, Nothing, Unsure };

inline Kind kindOf(const Tri& t)
{
    const double a = std::fabs(twiceArea(t));
    if (a < 0.5 * kAreaCut)
        return Kind::Nothing;
    if (!(a > 2.0 * kAreaCut))
        return Kind::Unsure;  // too near the cut to call (or not a number)
    for (const Pt& c : t)
        if (!(std::fabs(c.x) <= kExactUpTo * (1.0 + 1e-6) && std::fabs(c.y) <= kExactUpTo * (1.0 + 1e-6)))
            return Kind::Far;
    return Kind::Exact;
}

struct Verdict {
    long mustCover = 0;  // centres the rule says are covered
    long covered = 0;    // pixels the picture covers
    long missing = 0;    // covered by the rule, not in the picture
    long extra = 0;      // in the picture, farther from every triangle than the rule allows
    long undecided = 0;  // centres at the reach's border, left out
    double farthest = 0; // the largest distance of a covered centre from the triangles
    std::string examples;
    bool ok() const { return missing == 0 && extra == 0; }
};

inline std::ostream& operator<<(std::ostream& os, const Verdict& v)
{
    return os << v.missing << " of " << v.mustCover << " covered centres missing, " << v.extra
              << " pixels covered beyond the reach (the farthest " << v.farthest << " px away), " << v.covered
              << " covered in all, " << v.undecided << " at the border left out" << v.examples;
}

// Judges a W x H picture's coverage, covered(x, y), against the rule for the triangles `tris` (the float
// corners the pass used, in the picture's pixels).
template <class Covered>
Verdict judgeCoverage(const std::vector<Tri>& tris, int W, int H, Covered&& covered)
{
    std::vector<Tri> exact, far, unsure;
    for (const Tri& t : tris) {
        switch (kindOf(t)) {
        case Kind::Exact: exact.push_back(t); break;
        case Kind::Far: far.push_back(t); break;
        case Kind::Unsure: unsure.push_back(t); break;
        case Kind::Nothing: break;
        }
    }
    auto nearest = [](const std::vector<Tri>& set, const Pt& p) {
        double d = INFINITY;
        for (const Tri& t : set)
            d = std::min(d, triangleDistance(p, t));
        return d;
    };
    Verdict v;
    int shown = 0;
    auto show = [&](const char* what, int x, int y, double d) {
        if (shown++ < 6) {
            std::ostringstream s;
            s << "\n    " << what << " (" << x << ", " << y << "), " << d << " px from the triangles";
            v.examples += s.str();
        }
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Pt c{x + 0.5, y + 0.5};
            const double dExact = nearest(exact, c), dFar = nearest(far, c), dUnsure = nearest(unsure, c);
            const double d = std::min({dExact, dFar, dUnsure});
            const bool got = covered(x, y);
            v.covered += got;
            if (got)
                v.farthest = std::max(v.farthest, d);
            const bool must = dExact <= kReach - kBorder;
            const bool may = dExact <= kReach + kBorder || dUnsure <= kReach + kBorder || dFar <= kFarReach + kBorder;
            v.mustCover += must;
            v.undecided += std::fabs(dExact - kReach) < kBorder || dUnsure <= kReach + kBorder;
            if (must && !got) {
                ++v.missing;
                show("missing", x, y, dExact);
            } else if (!may && got) {
                ++v.extra;
                show("extra", x, y, d);
            }
        }
    return v;
}

// ---- the scenes (frames of at least 400 x 200)

inline Tri reversed(const Tri& t) { return Tri{t[2], t[1], t[0]}; }

// Needles along rows, columns and diagonals, slivers to sharp points, and thin triangles just above the
// area cut, each with its corners in two orders.
inline std::vector<CoverageScene> needleScenes()
{
    const std::pair<const char*, Tri> base[] = {
        {"a 300 px needle along a row, 1e-4 px wide", {{{20.9, 20.5}, {320.1, 20.5}, {170.5, 20.5001}}}},
        {"a needle at 45 degrees", {{{30.8, 40.8}, {130.2, 140.2}, {80.50005, 90.49995}}}},
        {"a needle along a column", {{{200.5, 10.3}, {200.5, 190.7}, {200.5001, 100.5}}}},
        {"a shallow needle across the frame", {{{15.2, 30.7}, {385.3, 170.1}, {200.25, 100.4002}}}},
        {"a sliver to a sharp point", {{{20.9, 100.5}, {390.2, 99.8}, {390.2, 101.2}}}},
        {"a flat sliver, sharp at both ends", {{{50.5, 60.5}, {350.5, 60.5}, {200.5, 60.52}}}},
        {"a thin triangle above the area cut", {{{40.5, 120.5}, {240.5, 120.5}, {140.5, 120.501}}}},
        {"a needle whose third corner lies past an end", {{{60.5, 170.5}, {160.5, 170.5}, {260.5, 170.5003}}}},
    };
    std::vector<CoverageScene> out;
    for (const auto& [name, t] : base) {
        out.push_back({name, {t}});
        out.push_back({std::string(name) + ", corners reversed", {reversed(t)}});
    }
    return out;
}

// A triangle by the frame with one or two corners far out, listed first and last, from 1e6 px to past
// the float range of a square (1.9e19 squared).
inline std::vector<CoverageScene> farCornerScenes()
{
    const Pt a{100.3, 50.2}, b{100.7, 150.9};
    struct Dir {
        const char* name;
        double dx, dy, fx, fy;  // the far corner: (fx + dx R, fy + dy R)
    } dirs[] = {{"diagonal", 1, 1, 0, 0},
                {"along a row", 1, 0, 0, 100},
                {"to the left", -1, 0, 0, 100.6},
                {"below", 0, -1, 150.2, 0}};
    std::vector<CoverageScene> out;
    for (double r : {1e6, 1e8, 1e12, 1e18, 2e19, 1e25})
        for (const Dir& d : dirs) {
            const Pt c{d.fx + d.dx * r, d.fy + d.dy * r};
            std::ostringstream n;
            n << "a far corner " << d.name << " at " << r << " px";
            out.push_back({n.str() + ", listed last", {Tri{a, b, c}}});
            out.push_back({n.str() + ", listed first", {Tri{c, a, b}}});
        }
    // A slanted near edge, the far corner along a row.
    const Pt slanted{160.7, 150.9};
    for (double r : {1e8, 1e10, 1e12}) {
        std::ostringstream n;
        n << "a far corner along a row at " << r << " px from a slanted edge";
        out.push_back({n.str() + ", listed last", {Tri{a, slanted, Pt{r, 100}}}});
        out.push_back({n.str() + ", listed first", {Tri{Pt{r, 100}, a, slanted}}});
    }
    for (double r : {1e6, 1e12, 1e18, 1e19, 1e25}) {
        std::ostringstream n;
        n << "two far corners at " << r << " px";
        out.push_back({n.str(), {Tri{a, Pt{r, 0}, Pt{0, r}}}});
        out.push_back({n.str() + ", the near one last", {Tri{Pt{r, 0}, Pt{0, r}, a}}});
    }
    const Pt huge{1.9e19, 1.9e19};
    out.push_back({"a corner at 1.9e19 px, where a square overflows a float, listed first", {Tri{huge, a, b}}});
    out.push_back({"a corner at 1.9e19 px, where a square overflows a float, listed last", {Tri{a, b, huge}}});
    return out;
}

// 200 triangles of (nearly) no area, one to a 20 x 20 cell of a 400 x 200 frame: three corners on a line
// through pixel centres (along a row, a column or a diagonal, 3 to 14 px long), the third moved off the
// line by one of `offsets` (either side; 0: exactly on it), at the middle, at an end or past it; and
// corners repeated.
inline CoverageScene thinSet(const std::vector<double>& offsets, const std::string& name)
{
    CoverageScene s{name, {}};
    const double lengths[] = {3, 8, 14};
    for (int k = 0; k < 200; ++k) {
        const double ox = 20.0 * (k % 20), oy = 20.0 * (k / 20);
        const int type = k % 4;
        const double L = lengths[(k / 4) % 3];
        // Direction along the line, and the axis the third corner moves along (d = L h either way).
        const double ux = type == 1 ? 0.0 : 1.0, uy = type == 0 ? 0.0 : (type == 3 ? -1.0 : 1.0);
        const double mx = type == 1 ? 1.0 : 0.0, my = type == 1 ? 0.0 : 1.0;
        const Pt a{ox + 3.5, oy + (type == 3 ? 16.5 : 3.5)};
        const Pt b{a.x + ux * L, a.y + uy * L};
        if (k % 10 == 9) {
            // Repeated corners.
            const Tri reps[] = {{a, a, b}, {a, b, b}, {a, b, a}, {a, a, a}};
            s.tris.push_back(reps[(k / 10) % 4]);
            continue;
        }
        const double t = (k / 12) % 3 == 0 ? 0.5 : ((k / 12) % 3 == 1 ? 1.0 : 1.25);
        const std::size_t n = offsets.size() + 1;
        const double h = (k / 36) % n == 0 ? 0.0 : offsets[(k / 36) % n - 1] * ((k / 5) % 2 ? -1.0 : 1.0);
        const Pt c{a.x + ux * L * t + mx * h, a.y + uy * L * t + my * h};
        s.tris.push_back(k % 3 == 0 ? Tri{a, b, c} : (k % 3 == 1 ? Tri{c, a, b} : Tri{b, c, a}));
    }
    return s;
}

// Off-line distances of the thin set's third corners: decimal ones where the corners come from 3-D points,
// steps of the 2^-16 grid where they are layout points.
inline const std::vector<double> kDecimalOffsets = {1e-2, 1e-3, 1e-4, 1e-5, 1e-6};
inline const std::vector<double> kGridOffsets = {1.0 / 128, 1.0 / 1024, 1.0 / 8192, 1.0 / 65536};

// Every family: needles, far corners, and the thin set with the given offsets.
inline std::vector<CoverageScene> everyScene(const std::vector<double>& thinOffsets)
{
    std::vector<CoverageScene> s = needleScenes();
    for (CoverageScene& f : farCornerScenes())
        s.push_back(std::move(f));
    s.push_back(thinSet(thinOffsets, "200 triangles of next to no area"));
    return s;
}

// ---- from scene corners to a mesh, and back to the corners a pass uses

// The corners of a scene on a grid of 2^-16 px where they are near the frame (layout pixels that u W and
// v H, and 1 - v, give exactly in float on a 512 x 256 layout).
inline Tri onGrid(const Tri& t)
{
    Tri out = t;
    for (Pt& c : out) {
        if (std::fabs(c.x) < 4096.0)
            c.x = std::round(c.x * 65536.0) / 65536.0;
        if (std::fabs(c.y) < 4096.0)
            c.y = std::round(c.y * 65536.0) / 65536.0;
    }
    return out;
}

// A world point that a camera at the origin looking down -z (view matrix the identity, projection P of the
// usual perspective form) shows at frame point (sx, sy) of a W x H frame, y upward. Corners far outside the
// frame go near the camera plane (a corner 1e6 px out: 0.02 in front of the lens), never nearer
// than 1e-5, so the camera maths still divide by w.
inline Vec3 worldPointAt(const Matrix4& P, int W, int H, double sx, double sy)
{
    const double out = std::max(std::fabs(sx - 0.5 * W), std::fabs(sy - 0.5 * H));
    const double z = -std::min(2.0, std::max(2e4 / std::max(out, 1.0), 1e-5));
    const double nx = 2.0 * sx / W - 1.0, ny = 2.0 * sy / H - 1.0;
    const float* m = P.m;
    // clip = P (x, y, z, 1), w = P3 x + P7 y + P11 z + P15 with P3 = P7 = 0.
    const double w = m[11] * z + m[15];
    const double x = (nx * w - m[8] * z - m[12]) / m[0];
    const double y = (ny * w - m[9] * z - m[13]) / m[5];
    return Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// Where the camera's vertex stage puts a world point in a W x H frame, y upward, as the rewrap's screen
// raster takes it: the device point of the shared vertex stage, scaled to the frame in float.
inline bool screenCorner(const Vec3& q, const Matrix4& V, const Matrix4& P, int W, int H, Pt& out)
{
    Vec3 d;
    if (!projectVertex(q, Vec3{1.0f, 1.0f, 1.0f}, Vec3{0.0f, 0.0f, 0.0f}, V, P, true, d))
        return false;
    out = Pt{(d.x + 1.0f) * 0.5f * static_cast<float>(W), (d.y + 1.0f) * 0.5f * static_cast<float>(H)};
    return true;
}

// The UV of a layout point of a W x H layout, and the float layout point the passes make of it (u W, v H).
inline Vec2 uvAt(const Pt& c, int W, int H)
{
    return Vec2{static_cast<float>(c.x / W), static_cast<float>(c.y / H)};
}
inline Pt layoutCorner(const Vec2& uv, int W, int H)
{
    return Pt{uv.x * static_cast<float>(W), uv.y * static_cast<float>(H)};
}

}  // namespace covtest
