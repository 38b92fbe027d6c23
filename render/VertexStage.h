// The per-vertex stage shared by the wireframe and the UV unwrap: world point, view point, device
// point and visibility for every vertex of the mesh, mapped to the mode's own screen space.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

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

// One screen point and one visibility bit per mesh vertex, allocated once per call.
class VertexTable {
public:
    void reset(std::size_t count)
    {
        points.assign(count, Vec2{});
        bits.assign((count + 63) / 64, 0);
    }
    bool visible(std::size_t i) const { return (bits[i >> 6] >> (i & 63)) & 1u; }
    void setVisible(std::size_t i) { bits[i >> 6] |= uint64_t(1) << (i & 63); }

    std::vector<Vec2> points;

private:
    std::vector<uint64_t> bits;
};

// Projects every vertex: p = q (.) scale + offset, e = V p, d = P e. A vertex is visible when |d.x| and
// |d.y| are finite (at most FLT_MAX) and, when requireInFront is set, e.z < 0; a visible vertex gets
// toScreen(d) as its point. No clipping: a triangle counts only when all its corners are visible.
template <class ToScreen>
void projectMeshVertices(const SceneMesh& mesh, const Vec3& scale, const Vec3& offset, const Matrix4& view,
                         const Matrix4& projection, bool requireInFront, ToScreen toScreen, VertexTable& table)
{
    const std::size_t count = mesh.vertices.size();
    table.reset(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3& q = mesh.vertices[i].position;
        const Vec3 p{q.x * scale.x + offset.x, q.y * scale.y + offset.y, q.z * scale.z + offset.z};
        const Vec3 e = multiplyMatrixVec3(view, p);
        if (requireInFront && !(e.z < 0.0f))
            continue;
        const Vec3 d = multiplyMatrixVec3(projection, e);
        if (!(std::fabs(d.x) <= FLT_MAX && std::fabs(d.y) <= FLT_MAX))
            continue;
        table.points[i] = toScreen(d);
        table.setVisible(i);
    }
}
