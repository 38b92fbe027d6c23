// The per-vertex stage shared by the wireframe and the UV unwrap: world point, view point, device
// point and visibility for every vertex of the mesh, mapped to the mode's own screen space.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CameraMath.h"
#include "SceneTypes.h"

class CameraProjectionBase;

// The model offset as the wireframe applies it: unchanged, or turned into the camera's axes when a
// scene camera is loaded and the scene is not a Quillon one.
Vec3 wireframeModelOffset(const CameraProjectionBase& p);
// The model offset as the unwrap applies it: unchanged for a Quillon scene, else a tenth of it,
// turned into the camera's axes when a scene camera is loaded.
Vec3 unwrapModelOffset(const CameraProjectionBase& p);

// (ox, oy, oz) along the first three columns of a camera-to-world transform.
inline Vec3 intoCameraAxes(const Vec3& o, const Matrix4& c)
{
    return Vec3{o.x * c.m[0] + o.y * c.m[4] + o.z * c.m[8], o.x * c.m[1] + o.y * c.m[5] + o.z * c.m[9],
                o.x * c.m[2] + o.y * c.m[6] + o.z * c.m[10]};
}

// One screen point and one visibility bit per mesh vertex. Reset clears the bits only: the point of
// a vertex that is not visible is never read.
class VertexTable {
public:
    void reset(std::size_t count)
    {
        points.resize(count);
        bits.assign((count + 63) / 64, 0);
    }
    bool visible(std::size_t i) const { return (bits[i >> 6] >> (i & 63)) & 1u; }
    // Bytes the table holds, grown or not (what a spare list counts).
    std::size_t capacityBytes() const { return points.capacity() * sizeof(Vec2) + bits.capacity() * sizeof(uint64_t); }
    void setVisible(std::size_t i) { bits[i >> 6] |= uint64_t(1) << (i & 63); }

    std::vector<Vec2> points;

private:
    std::vector<uint64_t> bits;
};

inline std::size_t spareBytes(const VertexTable& t) { return t.capacityBytes(); }

// One vertex of the stage: p = q (.) scale + offset, e = V p; when e passes the in-front test (or it
// is not required), d = P e. True when the vertex is visible, with its device point in d.
inline bool projectVertex(const Vec3& q, const Vec3& scale, const Vec3& offset, const Matrix4& view,
                          const Matrix4& projection, bool requireInFront, Vec3& d)
{
    const Vec3 p{q.x * scale.x + offset.x, q.y * scale.y + offset.y, q.z * scale.z + offset.z};
    const Vec3 e = multiplyMatrixVec3(view, p);
    if (requireInFront && !(e.z < 0.0f))
        return false;
    d = multiplyMatrixVec3(projection, e);
    return std::fabs(d.x) <= FLT_MAX && std::fabs(d.y) <= FLT_MAX;
}

#if defined(__SSE2__)
namespace vertexstage {

// multiplyMatrixVec3 on four points at once, lane for lane the same operations in the same order
// (a division by exactly 1 where the scalar form does not divide changes no bit).
__attribute__((always_inline)) inline void multiply4(const Matrix4& m, __m128 x, __m128 y, __m128 z, __m128& ox, __m128& oy, __m128& oz)
{
    const float* a = m.m;
    auto row = [&](int r) {
        __m128 v = _mm_mul_ps(_mm_set1_ps(a[r]), x);
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(a[4 + r]), y));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(a[8 + r]), z));
        return _mm_add_ps(v, _mm_set1_ps(a[12 + r]));
    };
    const __m128 X = row(0), Y = row(1), Z = row(2), W = row(3);
    const __m128 absW = _mm_andnot_ps(_mm_set1_ps(-0.0f), W);
    const __m128 divide = _mm_cmpgt_ps(absW, _mm_set1_ps(kDivideGuard));  // false for NaN
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 w = _mm_or_ps(_mm_and_ps(divide, W), _mm_andnot_ps(divide, one));
    ox = _mm_div_ps(X, w);
    oy = _mm_div_ps(Y, w);
    oz = _mm_div_ps(Z, w);
}

}  // namespace vertexstage
#endif

// Projects every vertex: p = q (.) scale + offset, e = V p, d = P e. A vertex is visible when |d.x| and
// |d.y| are finite (at most FLT_MAX) and, when requireInFront is set, e.z < 0; a visible vertex gets
// toScreen(d) as its point. No clipping: a triangle counts only when all its corners are visible.
// Four vertices go at a time where the processor allows, with the same single-precision operations
// as the one-vertex form.
// projectVertexRange fills the vertices [begin, end) of a table already reset to the mesh's size;
// ranges that start on a multiple of 64 touch disjoint words of the visibility bits, so several
// threads may fill such ranges of one table at once.
template <class ToScreen>
void projectVertexRange(const SceneMesh& mesh, std::size_t begin, std::size_t end, const Vec3& scale,
                        const Vec3& offset, const Matrix4& view, const Matrix4& projection, bool requireInFront,
                        ToScreen toScreen, VertexTable& table)
{
    const std::size_t count = end;
    std::size_t i = begin;
#if defined(__SSE2__)
    using namespace vertexstage;
    const __m128 sx = _mm_set1_ps(scale.x), sy = _mm_set1_ps(scale.y), sz = _mm_set1_ps(scale.z);
    const __m128 ox = _mm_set1_ps(offset.x), oy = _mm_set1_ps(offset.y), oz = _mm_set1_ps(offset.z);
    const __m128 limit = _mm_set1_ps(FLT_MAX), signBit = _mm_set1_ps(-0.0f);
    for (; i + 4 <= count; i += 4) {
        const SceneVertex* v = &mesh.vertices[i];
        const __m128 qx = _mm_setr_ps(v[0].position.x, v[1].position.x, v[2].position.x, v[3].position.x);
        const __m128 qy = _mm_setr_ps(v[0].position.y, v[1].position.y, v[2].position.y, v[3].position.y);
        const __m128 qz = _mm_setr_ps(v[0].position.z, v[1].position.z, v[2].position.z, v[3].position.z);
        const __m128 px = _mm_add_ps(_mm_mul_ps(qx, sx), ox);
        const __m128 py = _mm_add_ps(_mm_mul_ps(qy, sy), oy);
        const __m128 pz = _mm_add_ps(_mm_mul_ps(qz, sz), oz);
        __m128 ex, ey, ez, dx, dy, dz;
        multiply4(view, px, py, pz, ex, ey, ez);
        multiply4(projection, ex, ey, ez, dx, dy, dz);
        __m128 visible = _mm_and_ps(_mm_cmple_ps(_mm_andnot_ps(signBit, dx), limit),
                                    _mm_cmple_ps(_mm_andnot_ps(signBit, dy), limit));
        if (requireInFront)
            visible = _mm_and_ps(visible, _mm_cmplt_ps(ez, _mm_setzero_ps()));
        const int mask = _mm_movemask_ps(visible);
        if (mask == 0)
            continue;
        alignas(16) float fx[4], fy[4], fz[4];
        _mm_store_ps(fx, dx);
        _mm_store_ps(fy, dy);
        _mm_store_ps(fz, dz);
        for (int k = 0; k < 4; ++k)
            if (mask & (1 << k)) {
                table.points[i + k] = toScreen(Vec3{fx[k], fy[k], fz[k]});
                table.setVisible(i + k);
            }
    }
#endif
    for (; i < count; ++i) {
        Vec3 d;
        if (!projectVertex(mesh.vertices[i].position, scale, offset, view, projection, requireInFront, d))
            continue;
        table.points[i] = toScreen(d);
        table.setVisible(i);
    }
}

template <class ToScreen>
void projectMeshVertices(const SceneMesh& mesh, const Vec3& scale, const Vec3& offset, const Matrix4& view,
                         const Matrix4& projection, bool requireInFront, ToScreen toScreen, VertexTable& table)
{
    table.reset(mesh.vertices.size());
    projectVertexRange(mesh, 0, mesh.vertices.size(), scale, offset, view, projection, requireInFront, toScreen,
                       table);
}
