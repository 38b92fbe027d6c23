// UV unwrap of one row band: the source, as the scene camera sees it, re-projected into the
// meshes' UV layout with a 4 x 4 Catmull-Rom filter.
//
// Each band clears its rows, carries every vertex into the camera image, and rasterises every
// kept triangle in UV space with its box clamped to the band, so a band only visits its own rows.
// The per-vertex arrays are made once per call; nothing is allocated per triangle or per pixel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "SceneTypes.h"
#include "CameraMath.h"
#include "UVBuffer.h"
#include "UVImageView.h"
#include "UVRowSpan.h"

struct UVUnwrapJob {
    const SceneMesh* mesh = nullptr;
    Matrix4 view;
    Matrix4 projection;
    int width = 0;       // frame W
    int height = 0;      // frame H
    int srcWidth = 0;    // source bounds size
    int srcHeight = 0;
    bool isQuillon = false;
    int faceCulling = 0;
    Vec3 modelScale{1.0f, 1.0f, 1.0f};
    Vec3 worldOffset{0.0f, 0.0f, 0.0f};  // the unwrap's offset term (unwrapModelOffset)
    UVImageView src;
    UVImageView dst;
};

namespace uv_detail {

// 16-tap Catmull-Rom sample of the source at (fx, fy) source pixels, taps clamped to the source
// size and read as pixel positions from (0, 0); a tap the source does not hold adds nothing.
template <typename T, int N>
inline void sampleBicubic(const UVImageView& src, int srcW, int srcH, float fx, float fy, float out[N])
{
    float acc[N] = {};  // a local sum the compiler keeps in registers
    if (srcW > 0 && srcH > 0) {
        const int ix = uvFloorToInt(fx);
        const int iy = uvFloorToInt(fy);
        float w[4][4];
        computeCubicWeights(w, fx - static_cast<float>(ix), fy - static_cast<float>(iy));
        int cols[4], rows[4];
        for (int k = 0; k < 4; ++k) {
            cols[k] = std::min(std::max(ix - 1 + k, 0), srcW - 1);
            rows[k] = std::min(std::max(iy - 1 + k, 0), srcH - 1);
        }
        const int comps = src.components;
        if (cols[0] >= src.bounds.x1 && cols[3] < src.bounds.x2 && rows[0] >= src.bounds.y1 &&
            rows[3] < src.bounds.y2) {
            std::ptrdiff_t off[4];
            for (int i = 0; i < 4; ++i)
                off[i] = static_cast<std::ptrdiff_t>(cols[i] - src.bounds.x1) * comps;
            for (int j = 0; j < 4; ++j) {
                const T* r = src.row<const T>(rows[j]);
                for (int i = 0; i < 4; ++i) {
                    const T* p = r + off[i];
                    const float wt = w[j][i];
                    for (int c = 0; c < N; ++c)
                        acc[c] += static_cast<float>(p[c]) * wt;
                }
            }
        } else {
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const T* p = src.pixel<const T>(cols[i], rows[j]);
                    if (p == nullptr)
                        continue;
                    const float wt = w[j][i];
                    for (int c = 0; c < N; ++c)
                        acc[c] += static_cast<float>(p[c]) * wt;
                }
        }
    }
    for (int c = 0; c < N; ++c)
        out[c] = acc[c];
}

template <typename T, int N>
inline void clearBandRows(const UVImageView& dst, const UVRect& band, int y)
{
    T* r = dst.row<T>(y);
    if (r == nullptr || band.x2 <= band.x1)
        return;
    if (band.x1 >= dst.bounds.x1 && band.x2 <= dst.bounds.x2) {
        std::memset(r + static_cast<std::ptrdiff_t>(band.x1 - dst.bounds.x1) * dst.components, 0,
                    sizeof(T) * static_cast<size_t>(band.x2 - band.x1) * dst.components);
        return;
    }
    for (int x = band.x1; x < band.x2; ++x)
        if (T* p = dst.pixel<T>(x, y))
            for (int c = 0; c < N; ++c)
                p[c] = T(0);
}

}  // namespace uv_detail

// Renders one band. abortRequested() is asked once per row of the clear only.
template <typename T, int N, int MaxValue, typename AbortFn>
void renderUVUnwrapBand(const UVUnwrapJob& job, const UVRect& band, AbortFn&& abortRequested)
{
    const SceneMesh& mesh = *job.mesh;
    const int W = job.width;
    const int H = job.height;

    // 1. Clear the band; uncovered pixels stay transparent black.
    for (int y = band.y1; y < band.y2; ++y) {
        if (abortRequested())
            break;
        uv_detail::clearBandRows<T, N>(job.dst, band, y);
    }

    // 2. Vertices into the camera image: x to the right, y downward, as fractions of the image.
    //    A Quillon rig counts vertices behind the camera as visible. (The per-vertex table lives in
    //    one UVBuffer rather than the wireframe's VertexTable: for a dense mesh it is megabytes per
    //    band, fresh every call, and huge pages fault it in far faster.)
    struct CamPoint {
        Vec2 t;
        uint32_t visible;
    };
    const size_t nv = mesh.vertices.size();
    UVBuffer<CamPoint> camPt;
    camPt.allocate(nv);
    bool anyUV = false;
    for (size_t i = 0; i < nv; ++i) {
        const SceneVertex& v = mesh.vertices[i];
        anyUV = anyUV || v.hasUV;
        camPt[i].visible = 0;
        const Vec3 p{v.position.x * job.modelScale.x + job.worldOffset.x,
                     v.position.y * job.modelScale.y + job.worldOffset.y,
                     v.position.z * job.modelScale.z + job.worldOffset.z};
        const Vec3 e = multiplyMatrixVec3(job.view, p);
        if (!job.isQuillon && !(e.z < 0.0f))
            continue;
        const Vec3 d = multiplyMatrixVec3(job.projection, e);
        if (!(std::fabs(d.x) <= std::numeric_limits<float>::max() && std::fabs(d.y) <= std::numeric_limits<float>::max()))
            continue;
        camPt[i].t = Vec2{(d.x + 1.0f) * 0.5f, 1.0f - (d.y + 1.0f) * 0.5f};
        camPt[i].visible = 1;
    }

    // 3-4. Triangles in list order, rasterised in UV space; a later triangle overwrites.
    const int nvi = static_cast<int>(nv);
    const float fW = static_cast<float>(W);
    const float fH = static_cast<float>(H);
    const float srcSpanX = static_cast<float>(job.srcWidth - 1);
    const float srcSpanY = static_cast<float>(job.srcHeight - 1);
    for (const SceneTriangle& tri : mesh.triangles) {
        const int ia = tri.v0, ib = tri.v1, ic = tri.v2;
        if (ia < 0 || ib < 0 || ic < 0 || ia >= nvi || ib >= nvi || ic >= nvi)
            continue;
        if (!camPt[ia].visible || !camPt[ib].visible || !camPt[ic].visible)
            continue;
        const SceneVertex& A = mesh.vertices[ia];
        const SceneVertex& B = mesh.vertices[ib];
        const SceneVertex& C = mesh.vertices[ic];
        if (!A.hasUV || !B.hasUV || !C.hasUV)
            continue;
        const Vec2 tA = camPt[ia].t, tB = camPt[ib].t, tC = camPt[ic].t;
        if (job.faceCulling != 0 &&
            !shouldRenderTriangle(tA.x, tA.y, tB.x, tB.y, tC.x, tC.y, job.faceCulling))
            continue;

        const float uax = A.uv.x * fW, uay = A.uv.y * fH;
        const float ubx = B.uv.x * fW, uby = B.uv.y * fH;
        const float ucx = C.uv.x * fW, ucy = C.uv.y * fH;
        // A non-finite UV point leaves every weight NaN, so such a triangle draws nothing.
        if (!std::isfinite(uax) || !std::isfinite(uay) || !std::isfinite(ubx) || !std::isfinite(uby) ||
            !std::isfinite(ucx) || !std::isfinite(ucy))
            continue;
        const int xmin = std::max(uvTruncToInt(std::min({uax, ubx, ucx})), band.x1);
        const int xmax = std::min(uvTruncToInt(std::max({uax, ubx, ucx})), band.x2 - 1);
        const int ymin = std::max(uvTruncToInt(std::min({uay, uby, ucy})), band.y1);
        const int ymax = std::min(uvTruncToInt(std::max({uay, uby, ucy})), band.y2 - 1);
        if (ymin > ymax || xmin > xmax)
            continue;
        const float D = (uay - ucy) * (ucx - ubx) + (uby - ucy) * (uax - ucx);
        if (std::fabs(D) < 1e-4f)
            continue;

        const UVRowSpan span(uby - ucy, ucx - ubx, ucy - uay, uax - ucx, D, ucx, ucy, xmin, xmax, ymin, ymax);
        for (int y = ymin; y <= ymax; ++y) {
            const float py = static_cast<float>(y) + 0.5f;
            int x0, x1;
            span.columns(y, 0.0f, x0, x1);
            for (int x = x0; x <= x1; ++x) {
                const float px = static_cast<float>(x) + 0.5f;
                const float wA = ((uby - ucy) * (px - ucx) + (ucx - ubx) * (py - ucy)) / D;
                if (wA < 0.0f)
                    continue;
                const float wB = ((ucy - uay) * (px - ucx) + (uax - ucx) * (py - ucy)) / D;
                if (wB < 0.0f)
                    continue;
                const float wC = 1.0f - wA - wB;
                if (wC < 0.0f)
                    continue;
                const float sx = wA * tA.x + wB * tB.x + wC * tC.x;
                const float sy = wA * tA.y + wB * tB.y + wC * tC.y;
                if (!(sx >= 0.0f && sx <= 1.0f && sy >= 0.0f && sy <= 1.0f))
                    continue;
                float acc[N];
                uv_detail::sampleBicubic<T, N>(job.src, job.srcWidth, job.srcHeight, srcSpanX * sx,
                                               srcSpanY * (1.0f - sy), acc);
                const int xo = job.isQuillon ? W - 1 - x : x;
                T* out = job.dst.pixel<T>(xo, y);
                if (out == nullptr)
                    continue;
                for (int c = 0; c < N; ++c)
                    out[c] = uvToComponent<T>(std::min(std::max(acc[c], 0.0f), static_cast<float>(MaxValue)));
            }
        }
    }

    // 5. A mesh without any UVs shows a warning box centred in the frame (RGBA variants).
    if constexpr (N == 4) {
        if (nv > 0 && !anyUV) {
            const T border = static_cast<T>(MaxValue);
            const T inside = uvToComponent<T>(0.3f * static_cast<float>(MaxValue));
            const int bx1 = W / 2 - 120, bx2 = W / 2 + 119;
            const int by1 = H / 2 - 30, by2 = H / 2 + 29;
            for (int y = std::max(by1, band.y1); y <= std::min(by2, band.y2 - 1); ++y) {
                for (int x = std::max(bx1, band.x1); x <= std::min(bx2, band.x2 - 1); ++x) {
                    T* out = job.dst.pixel<T>(x, y);
                    if (out == nullptr)
                        continue;
                    const bool edge = x == bx1 || x == bx2 || y == by1 || y == by2;
                    out[0] = edge ? border : inside;
                    out[1] = edge ? border : T(0);
                    out[2] = edge ? border : T(0);
                    out[3] = border;
                }
            }
        }
    }
}
