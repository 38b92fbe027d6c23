// Face triangulation: triangles as they are; quads split along the better diagonal; larger
// polygons by ear clipping in the polygon's plane. The arithmetic order is fixed so that nearly
// degenerate polygons give the same decisions every time.
#include "FbxScene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fbx {

namespace {

constexpr double kTiny = 1.4916681462400413e-154;
// Work allowed per face (loop steps, tree nodes visited and corners tested): far above what a
// real polygon needs, so that only a hostile face ends in the fallback instead of running for
// hours.
constexpr uint64_t kBaseWorkBudget = uint64_t(1) << 24;
constexpr uint64_t kWorkPerCornerAndLevel = 64;

Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d cross(const Vec3d& a, const Vec3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d normalize(const Vec3d& a)
{
    const double len = std::sqrt(dot(a, a));
    if (len > kTiny) {
        const double r = 1.0 / len;
        return {a.x * r, a.y * r, a.z * r};
    }
    return {0.0, 0.0, 0.0};
}

using P2 = TriangulationScratch::Point;

double orient(const P2& a, const P2& b, const P2& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

double earWeight(const P2& p0, const P2& p1, const P2& p2)
{
    if (orient(p0, p1, p2) <= 0.0)
        return -1.0;
    const double a = (p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y);
    const double b = (p2.x - p1.x) * (p2.x - p1.x) + (p2.y - p1.y) * (p2.y - p1.y);
    const double c = (p0.x - p2.x) * (p0.x - p2.x) + (p0.y - p2.y) * (p0.y - p2.y);
    const double ab = (a + b - c) / std::sqrt(4.0 * a * b);
    const double bc = (b + c - a) / std::sqrt(4.0 * b * c);
    const double ca = (c + a - b) / std::sqrt(4.0 * c * a);
    return std::max(kTiny, 2.0 - std::max(std::max(ab, bc), ca));
}


uint64_t workBudget(uint32_t n)
{
    uint64_t levels = 1;
    while ((uint64_t(1) << levels) < n)
        ++levels;
    return kBaseWorkBudget + kWorkPerCornerAndLevel * n * levels;
}

// The reflex corners of a face in a k-d tree, so that the test whether a candidate ear holds a
// reflex corner looks only at the corners near the ear. The test itself is unchanged; the tree
// only skips boxes of corners that lie beyond one of the ear's edges by a margin (a millionth of
// the face's extent times the ear's longest edge) far above any rounding of the orientation
// sums. For such a corner that edge's sum is clearly negative, and as the three sums add up to
// the ear's orientation (not below zero by more than rounding), another one is clearly positive:
// the corner is neither inside nor on the ear, exactly as testing it would have found.
class ReflexTree {
public:
    // False when a corner is not finite: the caller then tests every reflex corner.
    bool build(const P2* P, uint32_t n, TriangulationScratch& s)
    {
        if (s.reflexList.empty())
            return false;
        // The margin scales with the whole face: every distance in an orientation sum lies within it.
        double minX = P[0].x, maxX = minX, minY = P[0].y, maxY = minY;
        for (uint32_t i = 0; i < n; ++i) {
            if (!std::isfinite(P[i].x) || !std::isfinite(P[i].y))
                return false;
            minX = std::min(minX, P[i].x);
            maxX = std::max(maxX, P[i].x);
            minY = std::min(minY, P[i].y);
            maxY = std::max(maxY, P[i].y);
        }
        const double extent = std::max(maxX - minX, maxY - minY);
        if (!std::isfinite(extent))
            return false;
        margin_ = extent * 1e-6;

        // Nodes in heap order over ranges of treeItems; a node of at most kLeaf corners is a leaf.
        std::vector<uint32_t>& items = s.treeItems;
        items = s.reflexList;
        size_t nodes = 1;
        while (nodes * kLeaf < items.size())
            nodes *= 2;
        s.treeBoxes.assign(2 * nodes, {});
        struct Range {
            uint32_t node, lo, hi;
        };
        Range stack[64];
        int top = 0;
        stack[top++] = {0, 0, static_cast<uint32_t>(items.size())};
        while (top > 0) {
            const Range r = stack[--top];
            TriangulationScratch::Box& box = s.treeBoxes[r.node];
            box = {P[items[r.lo]].x, P[items[r.lo]].y, P[items[r.lo]].x, P[items[r.lo]].y, r.lo, r.hi, false};
            for (uint32_t k = r.lo; k < r.hi; ++k) {
                box.minX = std::min(box.minX, P[items[k]].x);
                box.minY = std::min(box.minY, P[items[k]].y);
                box.maxX = std::max(box.maxX, P[items[k]].x);
                box.maxY = std::max(box.maxY, P[items[k]].y);
            }
            if (r.hi - r.lo <= kLeaf || 2 * r.node + 2 >= s.treeBoxes.size() || top + 2 > 64)
                continue;
            // Split at the median of the longer side.
            const bool byX = box.maxX - box.minX >= box.maxY - box.minY;
            const uint32_t mid = r.lo + (r.hi - r.lo) / 2;
            std::nth_element(items.begin() + r.lo, items.begin() + mid, items.begin() + r.hi,
                             [&](uint32_t p, uint32_t q) { return byX ? P[p].x < P[q].x : P[p].y < P[q].y; });
            box.split = true;
            stack[top++] = {2 * r.node + 1, r.lo, mid};
            stack[top++] = {2 * r.node + 2, mid, r.hi};
        }
        return true;
    }

    // Calls test(r) for the reflex corners that may lie inside or on the ear (a, b, c), whose
    // orientation is positive, until test returns true; adds the nodes visited and corners tested
    // to `work`.
    template <typename Test>
    bool anyNear(const P2& a, const P2& b, const P2& c, const TriangulationScratch& s, uint64_t& work,
                 Test&& test) const
    {
        const double longest = std::max(std::max(std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - b.x, c.y - b.y)),
                                        std::hypot(a.x - c.x, a.y - c.y));
        const double tolerance = margin_ * longest;
        uint32_t stack[64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const TriangulationScratch::Box& box = s.treeBoxes[stack[--top]];
            ++work;
            if (outside(a, b, box, tolerance) || outside(b, c, box, tolerance) || outside(c, a, box, tolerance))
                continue;
            if (box.split) {
                const uint32_t node = static_cast<uint32_t>(&box - s.treeBoxes.data());
                stack[top++] = 2 * node + 2;
                stack[top++] = 2 * node + 1;
                continue;
            }
            work += box.hi - box.lo;
            for (uint32_t k = box.lo; k < box.hi; ++k)
                if (test(s.treeItems[k]))
                    return true;
        }
        return false;
    }

private:
    static constexpr uint32_t kLeaf = 8;

    // Every corner of the box lies beyond the edge p-q (on its right) by more than `tolerance`.
    static bool outside(const P2& p, const P2& q, const TriangulationScratch::Box& box, double tolerance)
    {
        const P2 corners[4] = {{box.minX, box.minY}, {box.maxX, box.minY}, {box.minX, box.maxY}, {box.maxX, box.maxY}};
        for (const P2& k : corners)
            if (!(orient(p, q, k) < -tolerance))
                return false;
        return true;
    }

    double margin_ = 0.0;
};

}  // namespace

uint32_t triangulateFace(uint32_t* indices, size_t capacity, const MeshData& mesh, Face face)
{
    TriangulationScratch scratch;
    return triangulateFace(indices, capacity, mesh, face, scratch);
}

uint32_t triangulateFace(uint32_t* indices, size_t capacity, const MeshData& mesh, Face face,
                         TriangulationScratch& s)
{
    const uint32_t n = face.numIndices;
    if (n < 3 || capacity < static_cast<size_t>(n - 2) * 3)
        return 0;
    const uint32_t b = face.indexBegin;
    if (n == 3) {
        indices[0] = b;
        indices[1] = b + 1;
        indices[2] = b + 2;
        return 1;
    }
    const VertexAttrib<Vec3d>& pos = mesh.vertexPosition;
    if (n == 4) {
        const Vec3d v0 = pos[b], v1 = pos[b + 1], v2 = pos[b + 2], v3 = pos[b + 3];
        const Vec3d a = sub(v2, v0);
        const Vec3d bb = sub(v3, v1);
        const Vec3d ca1 = cross(a, sub(v1, v0));
        const Vec3d ca3 = cross(a, sub(v0, v3));
        const Vec3d cb0 = cross(bb, sub(v1, v0));
        const Vec3d cb2 = cross(bb, sub(v2, v1));
        bool splitA = dot(a, a) <= dot(bb, bb);
        // Most quads are flat and convex: both pairs of half normals clearly agree, which the
        // unnormalised products show as well as the unit normals would, without four roots.
        const double rA = dot(ca1, ca3), rB = dot(cb0, cb2);
        const double la1 = dot(ca1, ca1), la3 = dot(ca3, ca3), lb0 = dot(cb0, cb0), lb2 = dot(cb2, cb2);
        constexpr double kClear = 1e-12;  // cosine above 1e-6
        constexpr double kSmallest = 1e-200;
        const bool clearlyUnfolded = rA > 0.0 && rB > 0.0 && la1 > kSmallest && la3 > kSmallest &&
                                     lb0 > kSmallest && lb2 > kSmallest && rA * rA > kClear * la1 * la3 &&
                                     rB * rB > kClear * lb0 * lb2;
        if (!clearlyUnfolded) {
            const double dA = dot(normalize(ca1), normalize(ca3)), dB = dot(normalize(cb0), normalize(cb2));
            if (dA < 0.0 || dB < 0.0)
                splitA = dA >= dB;
        }
        static const uint32_t kSplitA[6] = {0, 1, 2, 2, 3, 0};
        static const uint32_t kSplitB[6] = {1, 2, 3, 3, 0, 1};
        const uint32_t* order = splitA ? kSplitA : kSplitB;
        for (int i = 0; i < 6; ++i)
            indices[i] = b + order[i];
        return 2;
    }

    s.points.resize(n);
    s.prev.resize(n);
    s.next.resize(n);
    s.reflex.assign(n, 0);
    s.reflexList.clear();
    s.tri.resize(static_cast<size_t>(n) * 3);
    s.hasTri.assign(n, 0);

    // Plane normal by Newell's method.
    Vec3d normal{0.0, 0.0, 0.0};
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3d pi = pos[b + i];
        const Vec3d pj = pos[b + (i + 1 == n ? 0 : i + 1)];
        normal.x += (pi.y - pj.y) * (pi.z + pj.z);
        normal.y += (pi.z - pj.z) * (pi.x + pj.x);
        normal.z += (pi.x - pj.x) * (pi.y + pj.y);
    }
    {
        const double len = std::sqrt(dot(normal, normal));
        if (len > kTiny) {
            const double r = 1.0 / len;
            normal = {normal.x * r, normal.y * r, normal.z * r};
        } else {
            normal = {1.0, 0.0, 0.0};
        }
    }
    const Vec3d axis = normal.x * normal.x < 0.5 ? Vec3d{1.0, 0.0, 0.0} : Vec3d{0.0, 1.0, 0.0};
    const Vec3d u = normalize(cross(axis, normal));
    const Vec3d v = normalize(cross(normal, u));
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3d p = pos[b + i];
        s.points[i] = {dot(u, p), dot(v, p)};
        s.prev[i] = i == 0 ? n - 1 : i - 1;
        s.next[i] = i + 1 == n ? 0 : i + 1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (orient(s.points[s.prev[i]], s.points[i], s.points[s.next[i]]) <= 0.0) {
            s.reflex[i] = 1;
            s.reflexList.push_back(i);
        }
    }

    const P2* P = s.points.data();
    ReflexTree tree;
    const bool useTree = tree.build(P, n, s);
    const uint64_t budget = workBudget(n);
    uint64_t work = 0;
    bool exhausted = false;
    // Blocked when a reflex corner other than the ear's own lies inside or on the ear.
    auto blocked = [&](uint32_t i0, uint32_t i1, uint32_t i2) {
        auto inside = [&](uint32_t r) {
            if (r == i0 || r == i1 || r == i2)
                return false;
            const double ou = orient(P[r], P[i0], P[i1]);
            const double ov = orient(P[r], P[i1], P[i2]);
            const double ow = orient(P[r], P[i2], P[i0]);
            return (ou <= 0.0 && ov <= 0.0 && ow <= 0.0) || (ou >= 0.0 && ov >= 0.0 && ow >= 0.0);
        };
        bool found = false;
        if (useTree) {
            found = tree.anyNear(P[i0], P[i1], P[i2], s, work, inside);
        } else {
            work += s.reflexList.size();
            for (uint32_t r : s.reflexList)
                if (inside(r)) {
                    found = true;
                    break;
                }
        }
        if (work > budget) {
            exhausted = true;
            return true;
        }
        return found;
    };
    auto record = [&](uint32_t first, uint32_t m, uint32_t last) {
        s.tri[3 * m] = first;
        s.tri[3 * m + 1] = m;
        s.tri[3 * m + 2] = last;
        s.hasTri[m] = 1;
        s.next[first] = last;
        s.prev[last] = first;
    };

    uint32_t left = n;
    uint32_t w0 = 0, w1 = 1, w2 = 2, w3 = 3;
    uint32_t steps = 0;
    bool gaveUp = false;
    while (left > 3) {
        if (++work > budget) {
            gaveUp = true;
            break;
        }
        const double e0 = earWeight(P[w0], P[w1], P[w2]);
        const double e1 = earWeight(P[w1], P[w2], P[w3]);
        const int firstSide = e1 > e0 ? 1 : 0;
        bool clipped = false;
        for (int k = 0; k < 2 && !clipped; ++k) {
            const int side = k == 0 ? firstSide : 1 - firstSide;
            const double weight = side == 0 ? e0 : e1;
            if (!(weight >= 0.0))
                break;
            if (side == 0) {
                if (!blocked(w0, w1, w2)) {
                    record(w0, w1, w2);
                    --left;
                    steps = 0;
                    w1 = w0;
                    w0 = s.prev[w0];
                    clipped = true;
                }
            } else {
                if (!blocked(w1, w2, w3)) {
                    record(w1, w2, w3);
                    --left;
                    steps = 0;
                    w2 = w3;
                    w3 = s.next[w3];
                    clipped = true;
                }
            }
        }
        if (exhausted) {
            gaveUp = true;
            break;
        }
        if (clipped)
            continue;
        w0 = w1;
        w1 = w2;
        w2 = w3;
        w3 = s.next[w3];
        if (++steps >= 2 * n) {
            gaveUp = true;
            break;
        }
    }

    uint32_t m = w1;
    if (gaveUp) {
        while (left > 3) {
            const uint32_t nx = s.next[m];
            record(s.prev[m], m, nx);
            --left;
            m = nx;
        }
    }
    record(s.prev[m], m, s.next[m]);

    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!s.hasTri[i])
            continue;
        indices[3 * count] = b + s.tri[3 * i];
        indices[3 * count + 1] = b + s.tri[3 * i + 1];
        indices[3 * count + 2] = b + s.tri[3 * i + 2];
        ++count;
    }
    return count;
}

}  // namespace fbx
