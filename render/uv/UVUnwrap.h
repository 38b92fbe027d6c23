// UV unwrap of one row band: the source, as the scene camera sees it, re-projected into the
// meshes' UV layout with a 4 x 4 Catmull-Rom filter.
//
// The vertex stage and the triangle set-up run once per render, and the set-up triangles are binned
// into row strips. In a render through the processor the bands do this together, on the host's
// threads, in pieces that whichever threads run take as they come free (UVUnwrapBuild,
// UVPieceRound.h); the bands then take the window's strips as they come free, clear each strip's
// rows and rasterise, in UV space and in list order, the triangles binned into it, clipped to its
// rows. So however unevenly the triangles lie in UV space, and however the host's threads fall on
// the cores, the work is shared out evenly. Bands called on their own set the frame up themselves
// (the first to arrive; see UVSharedWrites). Each pixel sees its triangles in list order whatever
// the strips and threads, so the result does not depend on them. Nothing is allocated per triangle
// or per pixel.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <memory>
#include <mutex>
#include <vector>

#include "SceneTypes.h"
#include "CameraMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "UVBuffer.h"
#include "UVFrameSlot.h"
#include "UVImageView.h"
#include "UVPieceRound.h"
#include "SpareList.h"
#include "UVRowSpan.h"
#include "UVStripBins.h"
#include "VertexStage.h"

// What both UV passes read: the mesh, the camera, the frame and source sizes, the images.
struct UVJob {
    const SceneMesh* mesh = nullptr;
    Matrix4 view;
    Matrix4 projection;
    int width = 0;       // frame W
    int height = 0;      // frame H
    int srcWidth = 0;    // source bounds size
    int srcHeight = 0;
    bool isQuillon = false;
    int faceCulling = 0;
    UVImageView src;
    UVImageView dst;
};

struct UVUnwrapJob : UVJob {
    Vec3 modelScale{1.0f, 1.0f, 1.0f};
    Vec3 worldOffset{0.0f, 0.0f, 0.0f};  // the unwrap's offset term (unwrapModelOffset)
};

namespace uv_detail {

#if defined(__SSE2__)
// One four-component pixel as four floats (exact conversions).
inline __m128 loadPixel4(const float* p) { return _mm_loadu_ps(p); }
inline __m128 loadPixel4(const unsigned char* p)
{
    std::uint32_t bits;
    std::memcpy(&bits, p, sizeof(bits));
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), zero), zero);
    return _mm_cvtepi32_ps(v);
}
inline __m128 loadPixel4(const unsigned short* p)
{
    const __m128i v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    return _mm_cvtepi32_ps(v);
}
#endif

// The 16 taps of a Catmull-Rom sample with base texel (ix, iy) and weights w, taps clamped to the
// source size and read as pixel positions from (0, 0); a tap the source does not hold adds nothing.
// The weight of row j, column i is w[(4 j + i) Stride].
template <typename T, int N, int Stride>
__attribute__((always_inline)) inline void bicubicTaps(const UVImageView& src, int srcW, int srcH, int ix, int iy,
                                                      const float* w, float (&acc)[N])
{
    int cols[4], rows[4];
    for (int k = 0; k < 4; ++k) {
        cols[k] = std::min(std::max(ix - 1 + k, 0), srcW - 1);
        rows[k] = std::min(std::max(iy - 1 + k, 0), srcH - 1);
    }
    const int comps = src.components;
    if (cols[0] >= src.bounds.x1 && cols[3] < src.bounds.x2 && rows[0] >= src.bounds.y1 && rows[3] < src.bounds.y2) {
        std::ptrdiff_t off[4];
        for (int i = 0; i < 4; ++i)
            off[i] = static_cast<std::ptrdiff_t>(cols[i] - src.bounds.x1) * comps;
#if defined(__SSE2__)
        if constexpr (N == 4 && (std::is_same_v<T, float> || std::is_same_v<T, unsigned char> ||
                                 std::is_same_v<T, unsigned short>)) {
            // The four components side by side: per component the same products and sums, in
            // the same order, as the loop below.
            __m128 sum = _mm_loadu_ps(acc);
            for (int j = 0; j < 4; ++j) {
                const T* r = src.row<const T>(rows[j]);
                for (int i = 0; i < 4; ++i)
                    sum = _mm_add_ps(sum, _mm_mul_ps(loadPixel4(r + off[i]), _mm_set1_ps(w[(j * 4 + i) * Stride])));
            }
            _mm_storeu_ps(acc, sum);
            return;
        }
#endif
        for (int j = 0; j < 4; ++j) {
            const T* r = src.row<const T>(rows[j]);
            for (int i = 0; i < 4; ++i) {
                const T* p = r + off[i];
                const float wt = w[(j * 4 + i) * Stride];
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
                const float wt = w[(j * 4 + i) * Stride];
                for (int c = 0; c < N; ++c)
                    acc[c] += static_cast<float>(p[c]) * wt;
            }
    }
}

#if defined(__SSE2__)
// cubicWeight on four distances at once, lane for lane the same operations.
inline __m128 cubicWeight4(__m128 t)
{
    const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), t);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 aa25 = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.5f), a), a);
    const __m128 inner = _mm_add_ps(
        _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1.5f), a), a), a), aa25), one);
    const __m128 outer = _mm_add_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(-0.5f), a), a), a), aa25),
                   _mm_mul_ps(_mm_set1_ps(4.0f), a)),
        _mm_set1_ps(2.0f));
    const __m128 lt1 = _mm_cmplt_ps(a, one);  // false for NaN
    const __m128 lt2 = _mm_cmplt_ps(a, _mm_set1_ps(2.0f));
    return _mm_or_ps(_mm_and_ps(lt1, inner), _mm_andnot_ps(lt1, _mm_and_ps(lt2, outer)));
}
#endif

// Catmull-Rom samples of the source at (fx, fy) source pixels, written clamped to [0, MaxValue]
// to their output pixels, up to four at a time: the four samples' weights are worked out side by
// side (lane for lane the operations of computeCubicWeights, so every value is the same), which
// keeps the long chain of the weights' sum from holding up each pixel.
template <typename T, int N, int MaxValue>
class BicubicBatch {
public:
    BicubicBatch(const UVImageView& src, int srcW, int srcH) : src_(src), srcW_(srcW), srcH_(srcH) {}
    void add(float fx, float fy, T* out)
    {
        fx_[count_] = fx;
        fy_[count_] = fy;
        out_[count_] = out;
        if (++count_ == 4)
            flush();
    }
    void flush()
    {
        if (count_ == 0)
            return;
#if defined(__SSE2__)
        alignas(16) float w[16][4];  // [row * 4 + column][sample]
        constexpr int kStride = 4;
#else
        float w[4][4][4];  // [sample][row][column]
        constexpr int kStride = 1;
#endif
        int ix[4] = {}, iy[4] = {};
        const bool haveSource = srcW_ > 0 && srcH_ > 0;
        if (haveSource) {
            float rx[4] = {}, ry[4] = {};
            for (int k = 0; k < count_; ++k) {
                ix[k] = uvFloorToInt(fx_[k]);
                iy[k] = uvFloorToInt(fy_[k]);
                rx[k] = fx_[k] - static_cast<float>(ix[k]);
                ry[k] = fy_[k] - static_cast<float>(iy[k]);
            }
#if defined(__SSE2__)
            const __m128 FX = _mm_loadu_ps(rx), FY = _mm_loadu_ps(ry);
            __m128 wx[4], wy[4];
            for (int i = 0; i < 4; ++i) {
                wx[i] = cubicWeight4(_mm_sub_ps(_mm_set1_ps(static_cast<float>(i - 1)), FX));
                wy[i] = cubicWeight4(_mm_sub_ps(_mm_set1_ps(static_cast<float>(i - 1)), FY));
            }
            __m128 wt[4][4];
            __m128 sum = _mm_setzero_ps();
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    wt[j][i] = _mm_mul_ps(wy[j], wx[i]);
                    sum = _mm_add_ps(sum, wt[j][i]);
                }
            const __m128 scale = _mm_cmpgt_ps(sum, _mm_setzero_ps());
            const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), sum);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const __m128 v = _mm_or_ps(_mm_and_ps(scale, _mm_mul_ps(wt[j][i], inv)),
                                               _mm_andnot_ps(scale, wt[j][i]));
                    _mm_store_ps(w[j * 4 + i], v);
                }
#else
            for (int k = 0; k < count_; ++k)
                computeCubicWeights(w[k], rx[k], ry[k]);
#endif
        }
        for (int k = 0; k < count_; ++k) {
            float acc[N] = {};  // a local sum the compiler keeps in registers
            if (haveSource)
#if defined(__SSE2__)
                bicubicTaps<T, N, kStride>(src_, srcW_, srcH_, ix[k], iy[k], &w[0][k], acc);
#else
                bicubicTaps<T, N, kStride>(src_, srcW_, srcH_, ix[k], iy[k], &w[k][0][0], acc);
#endif
            T* out = out_[k];
            for (int c = 0; c < N; ++c)
                out[c] = uvToComponent<T>(std::min(std::max(acc[c], 0.0f), static_cast<float>(MaxValue)));
        }
        count_ = 0;
    }

private:
    const UVImageView& src_;
    int srcW_, srcH_;
    int count_ = 0;
    float fx_[4], fy_[4];
    T* out_[4];
};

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

// The whole-frame work of one render, shared by its bands: every vertex carried into the camera
// image once, and the triangles that can draw (valid, visible, with UVs, kept by the culling, of a
// finite UV box and an area of at least 1e-4) set up once, each with its rows within the render
// window, binned into row strips. A strip walks its set-up records in list order.
struct UVUnwrapTri {
    UVCoverTri cover;                      // over the UV points, frame pixels
    float tax, tay, tbx, tby, tcx, tcy;  // camera-image points, fractions, y downward
    int xmin, xmax;                        // box columns, not yet clamped to a band
};

struct UVUnwrapFrame {
    bool anyUV = false;
    bool hasVertices = false;
    UVBuffer<UVUnwrapTri> tris;
    UVBuffer<uv_detail::RowSpan> rows;  // per triangle; row0 > row1: not drawn
    uv_detail::StripBins bins;          // the window's rows in strips, with their triangles
};

// The set-up of one unwrap frame in stages of pieces (UVPieceRound.h): the vertices into the camera
// image, the triangles set up and counted into the strips they meet, the strip lists laid out (one
// piece), then filled. begin() sizes everything on the calling thread; build() is called by every
// thread taking part and returns once the frame is complete.
class UVUnwrapBuild {
    using RowSpan = uv_detail::RowSpan;
    using StripBins = uv_detail::StripBins;

public:
    static constexpr size_t kVertexPiece = 16384;  // a multiple of 64: pieces fill disjoint visibility words
    static constexpr size_t kTrianglePiece = 8192;

    UVUnwrapBuild() = default;
    UVUnwrapBuild(const UVUnwrapBuild&) = delete;
    UVUnwrapBuild& operator=(const UVUnwrapBuild&) = delete;
    ~UVUnwrapBuild() { SpareList<VertexTable>::instance().give(std::move(cam_)); }

    // `threads`: how many threads may take part (it shapes the strips, not the result).
    void begin(const UVUnwrapJob& job, const UVRect& window, int threads, UVUnwrapFrame& frame)
    {
        job_ = job;
        window_ = window;
        threads_ = std::max(threads, 1);
        frame_ = &frame;
        const SceneMesh& mesh = *job.mesh;
        const size_t nv = mesh.vertices.size(), nt = mesh.triangles.size();
        frame.hasVertices = nv > 0;
        frame.anyUV = false;
        // A table kept from earlier renders (SpareList.h): a large mesh's table comes back with its
        // pages warm instead of being faulted in afresh every frame.
        if (!cam_)
            cam_ = SpareList<VertexTable>::instance().take();
        cam_->reset(nv);
        frame.tris.allocate(nt);
        frame.rows.allocate(nt);
        frame.bins.plan(nt, std::max(window.y2 - window.y1, 0), threads_,
                        static_cast<int>((nt + kTrianglePiece - 1) / kTrianglePiece), window.y1);
        round_.reset();
        vertices_.reset((nv + kVertexPiece - 1) / kVertexPiece);
        triangles_.reset(static_cast<size_t>(frame.bins.chunks));
        layout_.reset(1);
        fill_.reset(static_cast<size_t>(frame.bins.chunks));
        strips.reset(0);  // sized once the strips are laid out
    }

    // Takes pieces of every stage in turn; false when a piece failed (its own thread has the
    // exception). Afterwards the frame's strips are handed out by `strips`.
    bool build()
    {
        return round_.share(vertices_, [this](size_t k) { projectPiece(k); }) &&
               round_.share(triangles_, [this](size_t c) { setUpPiece(static_cast<int>(c)); }) &&
               round_.share(layout_, [this](size_t) { layOut(); }) &&
               round_.share(fill_, [this](size_t c) {
                   if (laidOut_)
                       frame_->bins.fill(static_cast<int>(c), frame_->rows.get());
               });
    }

    UVPieceStage strips;  // the window's strips, once built

private:
    // Vertices into the camera image: x to the right, y downward, as fractions of the image. A
    // Quillon rig counts vertices behind the camera as visible.
    void projectPiece(size_t k)
    {
        const SceneMesh& mesh = *job_.mesh;
        const size_t nv = mesh.vertices.size();
        const auto toImage = [](const Vec3& d) { return Vec2{(d.x + 1.0f) * 0.5f, 1.0f - (d.y + 1.0f) * 0.5f}; };
        projectVertexRange(mesh, k * kVertexPiece, std::min(nv, (k + 1) * kVertexPiece), job_.modelScale,
                           job_.worldOffset, job_.view, job_.projection, !job_.isQuillon, toImage, *cam_);
    }

    void setUpPiece(int c)
    {
        const SceneMesh& mesh = *job_.mesh;
        const VertexTable& cam = *cam_;
        UVUnwrapFrame& frame = *frame_;
        const size_t nt = mesh.triangles.size();
        const int nvi = static_cast<int>(mesh.vertices.size());
        const float fW = static_cast<float>(job_.width);
        const float fH = static_cast<float>(job_.height);
        const int rowHi = window_.y2 - 1;
        const int chunks = frame.bins.chunks;
        for (size_t k = StripBins::chunkBegin(nt, c, chunks), e = StripBins::chunkBegin(nt, c + 1, chunks); k < e;
             ++k) {
            RowSpan& rows = frame.rows[k];
            rows = setUpTriangle(mesh, cam, nvi, fW, fH, rowHi, mesh.triangles[k], frame.tris[k]);
            frame.bins.count(c, rows);
        }
    }

    RowSpan setUpTriangle(const SceneMesh& mesh, const VertexTable& cam, int nvi, float fW, float fH, int rowHi,
                          const SceneTriangle& tri, UVUnwrapTri& out) const
    {
        const int ia = tri.v0, ib = tri.v1, ic = tri.v2;
        if (ia < 0 || ib < 0 || ic < 0 || ia >= nvi || ib >= nvi || ic >= nvi)
            return uv_detail::kNoRows;
        if (!cam.visible(static_cast<size_t>(ia)) || !cam.visible(static_cast<size_t>(ib)) ||
            !cam.visible(static_cast<size_t>(ic)))
            return uv_detail::kNoRows;
        const SceneVertex& A = mesh.vertices[static_cast<size_t>(ia)];
        const SceneVertex& B = mesh.vertices[static_cast<size_t>(ib)];
        const SceneVertex& C = mesh.vertices[static_cast<size_t>(ic)];
        if (!A.hasUV || !B.hasUV || !C.hasUV)
            return uv_detail::kNoRows;
        const Vec2 tA = cam.points[static_cast<size_t>(ia)], tB = cam.points[static_cast<size_t>(ib)],
                   tC = cam.points[static_cast<size_t>(ic)];
        if (job_.faceCulling != 0 && !shouldRenderTriangle(tA.x, tA.y, tB.x, tB.y, tC.x, tC.y, job_.faceCulling))
            return uv_detail::kNoRows;
        const float uax = A.uv.x * fW, uay = A.uv.y * fH;
        const float ubx = B.uv.x * fW, uby = B.uv.y * fH;
        const float ucx = C.uv.x * fW, ucy = C.uv.y * fH;
        // A non-finite UV point leaves every weight NaN, so such a triangle draws nothing.
        if (!std::isfinite(uax) || !std::isfinite(uay) || !std::isfinite(ubx) || !std::isfinite(uby) ||
            !std::isfinite(ucx) || !std::isfinite(ucy))
            return uv_detail::kNoRows;
        int ymin, ymax, xmin, xmax;
        if (!uvCoverBox(uay, uby, ucy, job_.height, ymin, ymax) || !uvCoverBox(uax, ubx, ucx, job_.width, xmin, xmax))
            return uv_detail::kNoRows;
        ymin = std::max(ymin, window_.y1);
        ymax = std::min(ymax, rowHi);
        if (ymin > ymax)
            return uv_detail::kNoRows;
        // Also false under the area cut.
        if (!uvCoverSetUp(uax, uay, ubx, uby, ucx, ucy, out.cover))
            return uv_detail::kNoRows;
        out.tax = tA.x;
        out.tay = tA.y;
        out.tbx = tB.x;
        out.tby = tB.y;
        out.tcx = tC.x;
        out.tcy = tC.y;
        out.xmin = xmin;
        out.xmax = xmax;
        return RowSpan{ymin, ymax};
    }

    // One piece: whether any vertex has UVs, and the strip lists laid out (built again with taller
    // strips, here, when they would outgrow their budget).
    void layOut()
    {
        const SceneMesh& mesh = *job_.mesh;
        UVUnwrapFrame& frame = *frame_;
        for (size_t i = 0; i < mesh.vertices.size() && !frame.anyUV; ++i)
            frame.anyUV = mesh.vertices[i].hasUV;
        laidOut_ = frame.bins.layOut();
        if (!laidOut_)
            frame.bins.build(frame.rows.get(), mesh.triangles.size(), std::max(window_.y2 - window_.y1, 0), threads_,
                             window_.y1);
        strips.reset(static_cast<size_t>(frame.bins.strips));
    }

    UVUnwrapJob job_;
    UVRect window_{};
    int threads_ = 1;
    UVUnwrapFrame* frame_ = nullptr;
    std::unique_ptr<VertexTable> cam_;
    UVPieceRound round_;
    UVPieceStage vertices_, triangles_, layout_, fill_;
    bool laidOut_ = false;
};

// What the bands of one unwrap render share. When the frame is begun for the bands of a render
// (beginUVUnwrapFrame, before they run or by the first to arrive), they set it up together
// (UVUnwrapBuild) and then share out the window's strips: each takes the next strip not yet taken,
// clears its rows and draws it. Otherwise the first band to arrive sets the frame up on its own
// (UVSharedWrites) and every band's rows are drawn as its own.
struct UVUnwrapShared {
    UVSharedWrites<UVUnwrapFrame, UVRect> frame;
    std::mutex beginMutex;
    std::atomic<bool> begun{false};
    UVUnwrapFrame built;  // the frame of the bands' round
    UVUnwrapBuild build;
    std::atomic<bool> clearStopped{false};  // an abort was asked for: no more rows are cleared
};

namespace uv_detail {

// The frame set up by the calling thread alone (a band on its own).
inline void computeUnwrapFrame(const UVUnwrapJob& job, const UVRect& window, UVUnwrapFrame& frame)
{
    UVUnwrapBuild build;
    build.begin(job, window, 1, frame);
    build.build();
}

// Draws rows [y1, y2) of a band: the triangles binned into strip `strip` (which holds those rows),
// in list order, a later one overwriting an earlier one.
template <typename T, int N, int MaxValue>
void drawUnwrapRows(const UVUnwrapFrame& frame, const UVUnwrapJob& job, const UVRect& band, int strip, int y1,
                    int y2)
{
    const int W = job.width;
    const float srcSpanX = static_cast<float>(job.srcWidth - 1);
    const float srcSpanY = static_cast<float>(job.srcHeight - 1);
    BicubicBatch<T, N, MaxValue> batch(job.src, job.srcWidth, job.srcHeight);
    const int dstX1 = job.dst.bounds.x1, dstX2 = job.dst.bounds.x2;
    const std::ptrdiff_t dstComps = job.dst.components;
    const StripBins& bins = frame.bins;
    for (uint32_t e = bins.start[static_cast<size_t>(strip)]; e < bins.start[static_cast<size_t>(strip) + 1]; ++e) {
        const uint32_t k = bins.items[e];
        const RowSpan& rs = frame.rows[k];
        const int ymin = std::max(rs.row0, y1);
        const int ymax = std::min(rs.row1, y2 - 1);
        if (ymin > ymax)
            continue;
        const UVUnwrapTri& t = frame.tris[k];
        const int xmin = std::max(t.xmin, band.x1);
        const int xmax = std::min(t.xmax, band.x2 - 1);
        if (xmin > xmax)
            continue;
        const UVRowSpan span(t.cover, xmin, xmax);
        for (int y = ymin; y <= ymax; ++y) {
            T* const dstRow = job.dst.row<T>(y);
            if (dstRow == nullptr)
                continue;  // no pixel of this row to write
            span.covered(y, [&](int x, float wA, float wB, float wC) {
                const float sx = uv_cover::coverMix(wA, wB, t.tax, t.tbx, t.tcx);
                const float sy = uv_cover::coverMix(wA, wB, t.tay, t.tby, t.tcy);
                if (!(sx >= 0.0f && sx <= 1.0f && sy >= 0.0f && sy <= 1.0f))
                    return;
                const int xo = job.isQuillon ? W - 1 - x : x;
                if (xo < dstX1 || xo >= dstX2)
                    return;
                batch.add(srcSpanX * sx, srcSpanY * (1.0f - sy),
                          dstRow + static_cast<std::ptrdiff_t>(xo - dstX1) * dstComps);
            });
        }
    }
    // A batch writes its pixels in the order they were added, so a later triangle's pixel still
    // overwrites an earlier one's even when both go out in the same batch.
    batch.flush();
}

// The warning box of a mesh without any UVs, centred in the frame (RGBA variants), over a band.
template <typename T, int N, int MaxValue>
void drawNoUVBox(const UVUnwrapJob& job, const UVRect& band)
{
    if constexpr (N == 4) {
        const int W = job.width, H = job.height;
        const T border = static_cast<T>(MaxValue);
        const T inside = static_cast<T>(0.3f * static_cast<float>(MaxValue));  // 76, 19660: the box's own colour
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

// Draws the listed bands from the frame (a band that set the frame up on its own, with the bands
// that handed their rows over to it), strip by strip.
template <typename T, int N, int MaxValue>
void writeUnwrapBands(const UVUnwrapFrame& frame, const UVUnwrapJob& job, const UVRect* bands, size_t count)
{
    const StripBins& bins = frame.bins;
    for (size_t b = 0; b < count; ++b) {
        const UVRect& band = bands[b];
        if (bins.strips == 0 || band.y2 <= band.y1 || band.x2 <= band.x1)
            continue;
        // The strips that meet the band's rows; none when the band lies outside them.
        const int lo = std::max(band.y1, bins.stripBegin(0));
        const int hi = std::min(band.y2, bins.stripEnd(bins.strips - 1)) - 1;
        for (int strip = lo <= hi ? bins.stripOf(lo) : 0, last = lo <= hi ? bins.stripOf(hi) : -1; strip <= last;
             ++strip)
            drawUnwrapRows<T, N, MaxValue>(frame, job, band, strip, std::max(band.y1, bins.stripBegin(strip)),
                                           std::min(band.y2, bins.stripEnd(strip)));
    }
    if (frame.hasVertices && !frame.anyUV)
        for (size_t b = 0; b < count; ++b)
            drawNoUVBox<T, N, MaxValue>(job, bands[b]);
}

}  // namespace uv_detail

namespace uv_detail {

// Strip `strip` of the bands' frame over the window: its rows cleared (abortRequested() asked
// before each, and once it says yes no row of the render is cleared any more), then drawn.
template <typename T, int N, int MaxValue, typename AbortFn>
void clearAndDrawStrip(UVUnwrapShared& shared, const UVUnwrapJob& job, const UVRect& window, int strip,
                       AbortFn&& abortRequested)
{
    const UVUnwrapFrame& frame = shared.built;
    const UVRect rows{window.x1, std::max(window.y1, frame.bins.stripBegin(strip)), window.x2,
                      std::min(window.y2, frame.bins.stripEnd(strip))};
    for (int y = rows.y1; y < rows.y2 && !shared.clearStopped.load(std::memory_order_relaxed); ++y) {
        if (abortRequested()) {
            shared.clearStopped.store(true, std::memory_order_relaxed);
            break;
        }
        clearBandRows<T, N>(job.dst, rows, y);
    }
    drawUnwrapRows<T, N, MaxValue>(frame, job, rows, strip, rows.y1, rows.y2);
    if (frame.hasVertices && !frame.anyUV)
        drawNoUVBox<T, N, MaxValue>(job, rows);
}

}  // namespace uv_detail

// Begins the render's frame over the rows of window for the bands that are to set it up together
// and share the drawing out strip by strip: before they run, or by the first of them to arrive
// (once per render; `threads` is how many bands the host may run at once).
inline void beginUVUnwrapFrame(UVUnwrapShared& shared, const UVUnwrapJob& job, const UVRect& window, int threads)
{
    std::lock_guard<std::mutex> lock(shared.beginMutex);
    if (shared.begun.load(std::memory_order_relaxed))
        return;
    shared.clearStopped.store(false, std::memory_order_relaxed);
    shared.build.begin(job, window, threads, shared.built);
    shared.begun.store(true, std::memory_order_release);
}

// Renders one band from the render's shared frame. Begun for the bands (beginUVUnwrapFrame), the
// band takes part in setting it up and then takes strips of the window until none is left,
// whoever's rows they are. Otherwise the band clears its own rows, abortRequested() being asked
// before each row (an abort leaves the remaining rows as they are), and they are drawn by this band
// or by the band that sets the frame up over the rows of window.
template <typename T, int N, int MaxValue, typename AbortFn>
void renderUVUnwrapBand(UVUnwrapShared& shared, const UVUnwrapJob& job, const UVRect& window, const UVRect& band,
                        AbortFn&& abortRequested)
{
    if (shared.begun.load(std::memory_order_acquire)) {
        if (!shared.build.build())
            return;
        for (size_t s; shared.build.strips.take(s);)
            uv_detail::clearAndDrawStrip<T, N, MaxValue>(shared, job, window, static_cast<int>(s), abortRequested);
        return;
    }
    shared.frame.band(
        band,
        [&] {
            // Uncovered pixels stay transparent black.
            for (int y = band.y1; y < band.y2; ++y) {
                if (abortRequested())
                    break;
                uv_detail::clearBandRows<T, N>(job.dst, band, y);
            }
        },
        [&](UVUnwrapFrame& f) { uv_detail::computeUnwrapFrame(job, window, f); },
        [&job](const UVUnwrapFrame& frame, const UVRect* bands, size_t count) {
            uv_detail::writeUnwrapBands<T, N, MaxValue>(frame, job, bands, count);
        });
}

// Renders one band on its own (the frame computed for the band's rows only).
template <typename T, int N, int MaxValue, typename AbortFn>
void renderUVUnwrapBand(const UVUnwrapJob& job, const UVRect& band, AbortFn&& abortRequested)
{
    UVUnwrapShared shared;
    renderUVUnwrapBand<T, N, MaxValue>(shared, job, band, band, abortRequested);
}
