// UV rewrap: a texture laid out in UV space (the UVTexture image, or the source baked into UV
// space) put back onto the geometry as the scene camera sees it, depth-tested, nearest surface
// first.
//
// The whole-frame work (bake, vertex transform, depth sort, rasterisation) is done once per
// render and shared by every band. The frame keeps, for every pixel, the texture position of the
// fragment that won it; rows are then written in one pass, covered pixels shaded and the rest
// cleared. In a render through the processor the bands compute the frame together, on the host's
// threads, in pieces that whichever threads run take as they come free (UVRewrapRenderer,
// UVPieceRound.h), and then share its rows out between them (see UVSharedWrites). Bands called on
// their own compute it themselves: the first to arrive computes the frame and writes its own rows
// together with those of the bands that arrived meanwhile (they hand them over and return).
// Memory and time therefore do not grow with the number of bands.
//
// Inside the frame computation the rows are cut into strips; every triangle is binned into the
// strips its box touches, and the threads take whole strips. A strip walks its triangles in
// list order, so each pixel sees its fragments in one fixed order whatever the thread count:
// the nearest fragment wins (strictly greater ordered depth key), and between fragments of equal
// depth the one earlier in the depth-sorted list (ties there by triangle index) stays. The result
// is therefore the same for any number of bands and any number of threads.
//
// The baked texture holds, per texel, where its value lies in the source rather than the value
// itself: the bake then never reads the source, and shading reads the source pixels near the ones
// it writes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <type_traits>

#include "UVFrameSlot.h"
#include "UVPieceRound.h"
#include "UVStripBins.h"
#include "UVUnwrap.h"  // the jobs, the band clear, and the headers both passes use

struct UVRewrapJob : UVJob {
    UVImageView uvTexture;  // not valid(): bake the source into UV space
    UVImageView matte;      // valid() only when the matte is connected and the host gave one
};

// One drawable triangle of the depth-sorted list: nearest (greatest view z) first.
struct UVTriangleDepth {
    int32_t triangleIndex;
    float depth;
    bool operator<(const UVTriangleDepth& o) const { return depth > o.depth; }
};

// Ordered depth key: compares as unsigned in the order of the floats.
inline uint32_t uvDepthKey(float z)
{
    uint32_t b;
    std::memcpy(&b, &z, sizeof b);
    return (b & 0x80000000u) ? (b ^ 0xFFFFFFFFu) : (b ^ 0x80000000u);
}

// The key of -1e10, the depth every pixel starts from: only a nearer fragment lands.
constexpr uint32_t kUVDepthStart = 0x2FEAFD06u;

// Zeroes a whole-frame buffer on the calling thread. One thread faulting the fresh (huge) pages
// in is faster than several threads doing it at once, which only queues them on the kernel's
// page-table locks.
template <typename U>
void uvZero(U* p, size_t n)
{
    std::memset(static_cast<void*>(p), 0, n * sizeof(U));
}

namespace uv_detail {

// A drawable triangle of the depth-sorted list, set up for the rasteriser.
struct RasterTri {
    UVCoverTri cover;  // over the screen positions, frame pixels, y upward
    float z0, z1, z2;
    float u0, v0, u1, v1, u2, v2;
    int col0, col1;
    uint32_t sortKey;  // ordered key of the mean view z: greater is nearer
};

}  // namespace uv_detail

// A texel of the baked texture: the byte offset of its source pixel from the source view's lowest
// pixel address, or all ones where no triangle filled it (the texel reads as zero).
template <typename Offset>
constexpr Offset kUVNoTexel = ~Offset(0);

// The texture position of a pixel that no fragment reached: a signalling NaN, which no arithmetic
// produces (a computed NaN is always quiet), so no interpolated position can be mistaken for it.
constexpr uint32_t kUVNoFragment = 0x7F8FF00Du;

inline bool uvLanded(float u)
{
    uint32_t b;
    std::memcpy(&b, &u, sizeof b);
    return b != kUVNoFragment;
}

// The shared result of one render: for every pixel, the texture position of the fragment that won
// it, and the texture to shade with.
template <typename T, int N>
struct UVRewrapFrame {
    int width = 0;
    int height = 0;
    UVBuffer<float> uv;  // W x H positions, pixel p's (u, v) at 2p and 2p + 1; kUVNoFragment bits in u
    UVImageView texture;  // the UVTexture image, when there is one
    bool textureIsImage = false;
    // Otherwise the source baked into UV space, W x H texels: offsets of 32 bits when every
    // offset of the source view fits in them, else of 64.
    UVBuffer<uint32_t> baked32;
    UVBuffer<uint64_t> baked64;
    const unsigned char* bakeBase = nullptr;  // the source view's lowest pixel address
};

// A band's rows as the writer needs them: its window, and the row its clear stopped at (rows from
// there on keep what they hold where nothing covers them).
struct UVBandRows {
    UVRect window;
    int clearedTo;
};
inline void uvRowsOf(const UVBandRows& r, int& y1, int& y2) { uvRowsOf(r.window, y1, y2); }
inline UVBandRows uvWithRows(const UVBandRows& r, int y1, int y2) { return UVBandRows{uvWithRows(r.window, y1, y2), r.clearedTo}; }

namespace uv_detail {

struct RewrapVertex {
    float clipX;      // device point x, y
    float clipY;
    float z;          // view-space z
    float sx;         // screen position in frame pixels, y upward
    float sy;
    uint8_t finite;   // device x and y finite
    uint8_t visible;  // finite and in front of the camera
};

#if defined(__SSE2__)
// Lane-wise a * b modulo 2^32 (SSE2 has no 32-bit multiply that keeps the low halves).
inline __m128i mulLo32(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Ordered depth keys of four floats (uvDepthKey lane by lane).
inline __m128i depthKeys(__m128 z)
{
    const __m128i bits = _mm_castps_si128(z);
    const __m128i flip = _mm_or_si128(_mm_srai_epi32(bits, 31), _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm_xor_si128(bits, flip);
}

// uv_cover::coverMix lane by lane: (c + w0 (a - c)) + w1 (b - c).
inline __m128 interpolate(__m128 w0, __m128 w1, float a, float b, float c)
{
    return _mm_add_ps(_mm_add_ps(_mm_set1_ps(c), _mm_mul_ps(w0, _mm_set1_ps(a - c))), _mm_mul_ps(w1, _mm_set1_ps(b - c)));
}
#endif

// Bilinear texel fetch of C channels at (u, v) with border clamping; texels the image does not
// hold read as zero.
struct BilinearTap {
    int i0, i1, j0, j1;
    float fx, fy;
};

__attribute__((always_inline)) inline int clampTexel(float v, int hi)
{
    if (!(v > 0.0f))
        return 0;  // also NaN
    if (v >= static_cast<float>(hi))
        return hi;
    return static_cast<int>(v);
}

// The taps at texel position (X, Y): texel (i, j) at (i, j).
__attribute__((always_inline)) inline BilinearTap bilinearTapAt(float X, float Y, int texW, int texH)
{
    BilinearTap t;
    constexpr float kWhole = 8388608.0f;  // 2^23: every float from here on is a whole number
    if (X > 0.0f && X < kWhole && Y > 0.0f && Y < kWhole) {
        // The usual case: positive and not huge, so the floor is the truncation and every step below
        // is exact (zeros and NaN go the long way, which keeps the sign of a zero fraction).
        const int ix = static_cast<int>(X), iy = static_cast<int>(Y);
        t.fx = X - static_cast<float>(ix);
        t.fy = Y - static_cast<float>(iy);
        t.i0 = std::min(ix, texW - 1);
        t.i1 = std::min(ix + 1, texW - 1);
        t.j0 = std::min(iy, texH - 1);
        t.j1 = std::min(iy + 1, texH - 1);
        return t;
    }
    const float fi = std::floor(X), fj = std::floor(Y);
    t.fx = X - fi;
    t.fy = Y - fj;
    t.i0 = clampTexel(fi, texW - 1);
    t.i1 = clampTexel(fi + 1.0f, texW - 1);
    t.j0 = clampTexel(fj, texH - 1);
    t.j1 = clampTexel(fj + 1.0f, texH - 1);
    return t;
}

// A UVTexture image is read at ((texW - 1) u, (texH - 1) v): u = 0 and u = 1 fall on its first and
// last texel columns.
__attribute__((always_inline)) inline BilinearTap bilinearTap(float u, float v, int texW, int texH)
{
    return bilinearTapAt(static_cast<float>(texW - 1) * u, static_cast<float>(texH - 1) * v, texW, texH);
}

// The baked texture is read at its texel centres, as the bake fills it: texel i covers u from i / W
// to (i + 1) / W.
__attribute__((always_inline)) inline BilinearTap bakedTap(float u, float v, int texW, int texH)
{
    return bilinearTapAt(static_cast<float>(texW) * u - 0.5f, static_cast<float>(texH) * v - 0.5f, texW, texH);
}

}  // namespace uv_detail

// The whole-frame work of the rewrap (bake, vertex transform, triangle set-up, strip lists,
// rasterisation) in stages of pieces (UVPieceRound.h). begin() sizes everything on the calling
// thread; build() is called by every thread taking part and returns once the frame is complete.
template <typename T, int N>
class UVRewrapRenderer {
public:
    static constexpr size_t kVertexPiece = 16384;
    static constexpr size_t kTrianglePiece = 8192;

    UVRewrapRenderer() = default;
    UVRewrapRenderer(const UVRewrapRenderer&) = delete;
    UVRewrapRenderer& operator=(const UVRewrapRenderer&) = delete;

    // `workers`: how many threads may rasterise at once (each rasterises into buffers of its own;
    // a thread beyond them leaves the strips to the others).
    void begin(const UVRewrapJob& job, UVRewrapFrame<T, N>& frame, int workers)
    {
        job_ = job;
        frame_ = &frame;
        workers_ = std::max(workers, 1);
        round_.reset();
        vertices_.reset(0);
        setUp_.reset(0);
        layout_.reset(0);
        fill_.reset(0);
        strips_.reset(0);
        nextWorker_.store(0, std::memory_order_relaxed);

        const int W = job_.width, H = job_.height;
        frame = UVRewrapFrame<T, N>{};
        frame.width = std::max(W, 0);
        frame.height = std::max(H, 0);
        if (W <= 0 || H <= 0 || job_.mesh == nullptr)
            return;
        const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);

        const size_t nv = job_.mesh->vertices.size();
        verts_.allocate(nv);
        if (verts_.fresh)
            uvZero(verts_.get(), nv);  // fault the pages in on this thread

        // Texture: the UVTexture image, or the source baked into UV space.
        frame.texture = job_.uvTexture;
        frame.textureIsImage = job_.uvTexture.valid();
        const bool baking = !frame.textureIsImage;
        wideOffsets_ = false;
        if (baking) {
            const UVImageView& src = job_.src;
            const std::ptrdiff_t height = src.valid() ? std::max(src.height(), 0) : 0;
            // Offsets run from the lowest pixel address of the view (rows may be stored bottom-up).
            if (height > 0)
                frame.bakeBase = src.rowBytes >= 0 ? src.data : src.data + (height - 1) * src.rowBytes;
            const uint64_t span = static_cast<uint64_t>(std::abs(src.rowBytes)) * static_cast<uint64_t>(height);
            wideOffsets_ = span >= kUVNoTexel<uint32_t>;
            if (wideOffsets_)
                allocateFrameBuffer(frame.baked64, pixels);
            else
                allocateFrameBuffer(frame.baked32, pixels);
        }
        allocateFrameBuffer(frame.uv, pixels * 2);

        // Both passes' triangles, set up in one walk over the mesh (each triangle's vertices read
        // once), with their strip lists counted on the way.
        const size_t nt = job_.mesh->triangles.size();
        const int pieces = static_cast<int>((nt + kTrianglePiece - 1) / kTrianglePiece);
        Work& w = work_;
        w.baking = baking;
        if (baking) {
            w.bakeTris.allocate(nt);
            w.bakeSpans.allocate(nt);
            w.bakeBins.plan(nt, H, workers_, pieces);
        }
        w.tris.allocate(nt);
        w.spans.allocate(nt);
        w.bins.plan(nt, H, workers_, pieces);
        vertices_.reset((nv + kVertexPiece - 1) / kVertexPiece);
        setUp_.reset(static_cast<size_t>(w.bins.chunks));
        layout_.reset(1);
        fill_.reset(static_cast<size_t>(w.bins.chunks));
    }

    // Takes pieces of every stage in turn; false when a piece failed (its own thread has the
    // exception).
    bool build()
    {
        if (!round_.share(vertices_, [this](size_t k) {
                transformVertices(k * kVertexPiece, std::min(verts_.size, (k + 1) * kVertexPiece));
            }))
            return false;
        if (!round_.share(setUp_, [this](size_t c) { setUpChunk(static_cast<int>(c)); }) ||
            !round_.share(layout_, [this](size_t) { layOut(); }))
            return false;
        if (!round_.share(fill_, [this](size_t c) {
                Work& w = work_;
                if (w.baking && bakeLaidOut_)
                    w.bakeBins.fill(static_cast<int>(c), w.bakeSpans.get());
                if (laidOut_)
                    w.bins.fill(static_cast<int>(c), w.spans.get());
            }))
            return false;
        // The strips of both passes, the bake's first: each thread rasterises into buffers of its own.
        const size_t worker = nextWorker_.fetch_add(1, std::memory_order_relaxed);
        const bool canRaster = worker < static_cast<size_t>(workers_);
        const size_t bakeStrips = work_.baking ? static_cast<size_t>(work_.bakeBins.strips) : 0;
        const BakeSource source = bakeSource(frame_->bakeBase);
        return round_.share(strips_, [&](size_t s) {
            if (s < bakeStrips) {
                if (wideOffsets_)
                    bakeStrip(work_, source, frame_->baked64.get(), static_cast<int>(s));
                else
                    bakeStrip(work_, source, frame_->baked32.get(), static_cast<int>(s));
            } else {
                rasterStrip(work_, frame_->uv.get(), static_cast<int>(s - bakeStrips), worker);
            }
        }, canRaster);
    }

    // The whole computation on the calling thread.
    void computeFrame(const UVRewrapJob& job, UVRewrapFrame<T, N>& frame)
    {
        begin(job, frame, 1);
        build();
    }

private:
    UVRewrapJob job_;
    UVRewrapFrame<T, N>* frame_ = nullptr;
    int workers_ = 1;
    bool wideOffsets_ = false;
    bool bakeLaidOut_ = false, laidOut_ = false;
    UVBuffer<uv_detail::RewrapVertex> verts_;
    UVPieceRound round_;
    UVPieceStage vertices_, setUp_, layout_, fill_, strips_;
    std::atomic<size_t> nextWorker_{0};

    // A triangle of the bake, set up.
    struct BakeTri {
        UVCoverTri cover;                      // over the texel positions
        float s0x, s0y, s1x, s1y, s2x, s2y;  // unit screen positions, y downward
        int col0, col1;
    };

    // The working data of one frame computation: both passes' set-up triangles and their strip
    // lists, and the rasteriser's per-worker strip buffers.
    struct Work {
        bool baking = false;
        UVBuffer<BakeTri> bakeTris;
        UVBuffer<uv_detail::RowSpan> bakeSpans;
        uv_detail::StripBins bakeBins;
        UVBuffer<uv_detail::RasterTri> tris;
        UVBuffer<uv_detail::RowSpan> spans;
        uv_detail::StripBins bins;
        // Per worker, the depth and the winning triangle of each pixel of the strip in hand.
        UVBuffer<uint32_t> depths, winners;
        size_t stripPixels = 0;
    } work_;

    // A whole-frame buffer that every strip fills in full; fresh pages are faulted in here, on one
    // thread, rather than by the workers all at once.
    template <typename U>
    static void allocateFrameBuffer(UVBuffer<U>& b, size_t count)
    {
        b.allocate(count);
        if (b.fresh)
            uvZero(b.get(), count);
    }

    void transformVertices(size_t begin, size_t end)
    {
        const SceneMesh& mesh = *job_.mesh;
        const float fW = static_cast<float>(job_.width), fH = static_cast<float>(job_.height);
        for (size_t i = begin; i < end; ++i) {
            const Vec3 e = multiplyMatrixVec3(job_.view, mesh.vertices[i].position);
            const Vec3 d = multiplyMatrixVec3(job_.projection, e);
            uv_detail::RewrapVertex& r = verts_[i];
            r.clipX = d.x;
            r.clipY = d.y;
            r.z = e.z;
            r.finite = std::isfinite(d.x) && std::isfinite(d.y);
            r.visible = r.finite && e.z < 0.0f;
            r.sx = (d.x + 1.0f) * 0.5f * fW;
            r.sy = (d.y + 1.0f) * 0.5f * fH;
        }
    }

    bool indicesValid(const SceneTriangle& t) const
    {
        const int nv = static_cast<int>(verts_.size);
        return t.v0 >= 0 && t.v1 >= 0 && t.v2 >= 0 && t.v0 < nv && t.v1 < nv && t.v2 < nv;
    }

    // Chunk c of the triangles set up for both passes and counted into their strips.
    void setUpChunk(int c)
    {
        Work& w = work_;
        const size_t nt = job_.mesh->triangles.size();
        const int chunks = w.bins.chunks;
        for (size_t k = uv_detail::StripBins::chunkBegin(nt, c, chunks),
                    e = uv_detail::StripBins::chunkBegin(nt, c + 1, chunks);
             k < e; ++k) {
            if (w.baking) {
                w.bakeSpans[k] = setUpBake(k, w.bakeTris[k]);
                w.bakeBins.count(c, w.bakeSpans[k]);
            }
            w.spans[k] = setUpRaster(k, w.tris[k]);
            w.bins.count(c, w.spans[k]);
        }
    }

    // One piece: the strip lists laid out (built again with taller strips, here, when they would
    // outgrow their budget), the workers' strip buffers, and the strips to hand out.
    void layOut()
    {
        Work& w = work_;
        const size_t nt = job_.mesh->triangles.size();
        const int H = job_.height;
        bakeLaidOut_ = !w.baking || w.bakeBins.layOut();
        laidOut_ = w.bins.layOut();
        if (!bakeLaidOut_)
            w.bakeBins.build(w.bakeSpans.get(), nt, H, workers_);
        if (!laidOut_)
            w.bins.build(w.spans.get(), nt, H, workers_);
        w.stripPixels = static_cast<size_t>(w.bins.stripHeight) * static_cast<size_t>(job_.width);
        w.depths.allocate(w.stripPixels * static_cast<size_t>(workers_));
        w.winners.allocate(w.stripPixels * static_cast<size_t>(workers_));
        strips_.reset(static_cast<size_t>(w.baking ? w.bakeBins.strips : 0) + static_cast<size_t>(w.bins.strips));
    }

    // Bake: triangle k in texel space when it can bake (valid, with UVs, in front of the camera or
    // Quillon, finite, kept by the culling of the bake, of a finite UV box and an area of at least
    // 1e-4); the rows it covers, kNoRows when none.
    uv_detail::RowSpan setUpBake(size_t k, BakeTri& b) const
    {
        const SceneMesh& mesh = *job_.mesh;
        const int W = job_.width, H = job_.height;
        const float fW = static_cast<float>(W), fH = static_cast<float>(H);
        const SceneTriangle& t = mesh.triangles[k];
        if (!indicesValid(t))
            return uv_detail::kNoRows;
        const int idx[3] = {t.v0, t.v1, t.v2};
        float s[6], P[6];
        for (int c = 0; c < 3; ++c) {
            const SceneVertex& v = mesh.vertices[static_cast<size_t>(idx[c])];
            const uv_detail::RewrapVertex& r = verts_[static_cast<size_t>(idx[c])];
            if (!(v.hasUV && (r.z < 0.0f || job_.isQuillon) && r.finite))
                return uv_detail::kNoRows;
            s[2 * c] = (r.clipX + 1.0f) * 0.5f;
            s[2 * c + 1] = 1.0f - (r.clipY + 1.0f) * 0.5f;
            P[2 * c] = v.uv.x * fW;
            P[2 * c + 1] = v.uv.y * fH;
        }
        if (!shouldRenderTriangle(s[0], s[1], s[2], s[3], s[4], s[5], job_.faceCulling))
            return uv_detail::kNoRows;
        // A non-finite texel position gives NaN weights everywhere: nothing to bake.
        for (float f : P)
            if (!std::isfinite(f))
                return uv_detail::kNoRows;
        int row0, row1;
        if (!uvCoverBox(P[0], P[2], P[4], W, b.col0, b.col1) || !uvCoverBox(P[1], P[3], P[5], H, row0, row1))
            return uv_detail::kNoRows;
        // Also false under the area cut.
        if (!uvCoverSetUp(P[0], P[1], P[2], P[3], P[4], P[5], b.cover))
            return uv_detail::kNoRows;
        b.s0x = s[0];
        b.s0y = s[1];
        b.s1x = s[2];
        b.s1y = s[3];
        b.s2x = s[4];
        b.s2y = s[5];
        return uv_detail::RowSpan{row0, row1};
    }

    // Rasterise: triangle k on screen when it can draw (valid indices, all three vertices visible,
    // with UVs, kept by the culling, of an area of at least 1e-4 and a box that meets the frame);
    // the rows it covers, kNoRows when none.
    uv_detail::RowSpan setUpRaster(size_t k, uv_detail::RasterTri& r) const
    {
        const SceneMesh& mesh = *job_.mesh;
        const int W = job_.width, H = job_.height;
        const float fW = static_cast<float>(W), fH = static_cast<float>(H);
        const SceneTriangle& t = mesh.triangles[k];
        if (!indicesValid(t))
            return uv_detail::kNoRows;
        const uv_detail::RewrapVertex& a = verts_[static_cast<size_t>(t.v0)];
        const uv_detail::RewrapVertex& b = verts_[static_cast<size_t>(t.v1)];
        const uv_detail::RewrapVertex& c = verts_[static_cast<size_t>(t.v2)];
        if (!a.visible || !b.visible || !c.visible)
            return uv_detail::kNoRows;
        const SceneVertex& A = mesh.vertices[static_cast<size_t>(t.v0)];
        const SceneVertex& B = mesh.vertices[static_cast<size_t>(t.v1)];
        const SceneVertex& C = mesh.vertices[static_cast<size_t>(t.v2)];
        if (!A.hasUV || !B.hasUV || !C.hasUV)
            return uv_detail::kNoRows;
        // A non-finite UV would give every covered pixel a NaN colour: such a triangle draws nothing, as
        // in the unwrap.
        if (!std::isfinite(A.uv.x) || !std::isfinite(A.uv.y) || !std::isfinite(B.uv.x) || !std::isfinite(B.uv.y) ||
            !std::isfinite(C.uv.x) || !std::isfinite(C.uv.y))
            return uv_detail::kNoRows;
        if (!shouldRenderTriangle(a.sx / fW, a.sy / fH, b.sx / fW, b.sy / fH, c.sx / fW, c.sy / fH, job_.faceCulling))
            return uv_detail::kNoRows;
        int row0, row1;
        if (!uvCoverBox(a.sx, b.sx, c.sx, W, r.col0, r.col1) || !uvCoverBox(a.sy, b.sy, c.sy, H, row0, row1))
            return uv_detail::kNoRows;
        // Also false for a tiny (or non-finite) area.
        if (!uvCoverSetUp(a.sx, a.sy, b.sx, b.sy, c.sx, c.sy, r.cover))
            return uv_detail::kNoRows;
        r.z0 = a.z;
        r.z1 = b.z;
        r.z2 = c.z;
        r.u0 = A.uv.x;
        r.v0 = A.uv.y;
        r.u1 = B.uv.x;
        r.v1 = B.uv.y;
        r.u2 = C.uv.x;
        r.v2 = C.uv.y;
        r.sortKey = uvDepthKey((a.z + b.z + c.z) / 3.0f);
        return uv_detail::RowSpan{row0, row1};
    }

    // Where the bake reads the source: the pixel whose square holds the point (column
    // floor(srcW * x), row floor(srcH * y)), clamped into [0, size - 1], as a byte offset. The baked
    // texture is read at its texel centres too (bakedTap), so a card whose UVs are its screen
    // positions gives the source back unshifted.
    struct BakeSource {
        const unsigned char* base;  // the source view's lowest pixel address
        float scaleX, scaleY;       // the source's size
        int maxX, maxY;
        bool usable;    // a source with the channels a texel takes; without, every texel stays empty
        bool holdsAll;  // the view holds every clamped position: no bounds tests
        std::ptrdiff_t pixelBytes;
        // Offset of pixel (col, row): origin + (row - y1) * rowBytes + (col - x1) * pixelBytes.
        std::ptrdiff_t origin;
        // The same, modulo 2^32: origin32 + row * rowBytes32 + col * pixelBytes32.
        uint32_t origin32, rowBytes32, pixelBytes32;
    };

    BakeSource bakeSource(const unsigned char* base) const
    {
        const UVImageView& src = job_.src;
        BakeSource b{};
        b.base = base;
        b.scaleX = static_cast<float>(job_.srcWidth);
        b.scaleY = static_cast<float>(job_.srcHeight);
        b.maxX = job_.srcWidth - 1;
        b.maxY = job_.srcHeight - 1;
        b.usable = src.valid() && src.components >= (N == 4 ? 3 : 1);
        b.holdsAll = b.usable && b.maxX >= 0 && b.maxY >= 0 && src.bounds.x1 <= 0 && src.bounds.y1 <= 0 &&
                     src.bounds.x2 > b.maxX && src.bounds.y2 > b.maxY;
        b.pixelBytes = static_cast<std::ptrdiff_t>(src.components) * static_cast<std::ptrdiff_t>(sizeof(T));
        b.origin = b.usable ? src.data - base : 0;
        b.origin32 = static_cast<uint32_t>(b.origin - static_cast<std::ptrdiff_t>(src.bounds.y1) * src.rowBytes -
                                           static_cast<std::ptrdiff_t>(src.bounds.x1) * b.pixelBytes);
        b.rowBytes32 = static_cast<uint32_t>(src.rowBytes);
        b.pixelBytes32 = static_cast<uint32_t>(b.pixelBytes);
        return b;
    }

    // Bakes the texel rows of one strip: triangles in list order, a later one overwriting an
    // earlier one, no depth test (the overwrite order of a sequential bake).
    template <typename Offset>
    void bakeStrip(const Work& w, const BakeSource& bs, Offset* texels, int strip) const
    {
        const int W = job_.width, H = job_.height;
        const uv_detail::StripBins& bins = w.bakeBins;
        const UVImageView& src = job_.src;
        const int sr0 = strip * bins.stripHeight;
        const int sr1 = std::min(sr0 + bins.stripHeight, H) - 1;
        // The strip's texel rows start empty (a reused buffer holds an earlier frame).
        std::memset(static_cast<void*>(texels + static_cast<size_t>(sr0) * static_cast<size_t>(W)), 0xFF,
                    sizeof(Offset) * static_cast<size_t>(sr1 - sr0 + 1) * static_cast<size_t>(W));
        if (!bs.usable)
            return;
        for (uint32_t e = bins.start[static_cast<size_t>(strip)]; e < bins.start[static_cast<size_t>(strip) + 1]; ++e) {
            const uint32_t k = bins.items[e];
            const BakeTri b = w.bakeTris[k];  // a local copy: the texel stores cannot alias it
            const uv_detail::RowSpan& sp = w.bakeSpans[k];
            const int j0 = std::max(sp.row0, sr0), j1 = std::min(sp.row1, sr1);
            const UVRowSpan span(b.cover, b.col0, b.col1);
            for (int j = j0; j <= j1; ++j) {
                Offset* texelRow = texels + static_cast<size_t>(j) * static_cast<size_t>(W);
#if defined(__SSE2__)
                if constexpr (std::is_same_v<Offset, uint32_t>) {
                    if (bs.holdsAll) {
                        // Four texels at a time; offsets worked out modulo 2^32, where they all lie.
                        span.coveredQuads(j, [&](int i, __m128 w0, __m128 w1, __m128 w2, int mask) {
                            const __m128 sx = uv_detail::interpolate(w0, w1, b.s0x, b.s1x, b.s2x);
                            const __m128 sy = uv_detail::interpolate(w0, w1, b.s0y, b.s1y, b.s2y);
                            const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
                            mask &= _mm_movemask_ps(_mm_and_ps(_mm_and_ps(_mm_cmpge_ps(sx, zero), _mm_cmple_ps(sx, one)),
                                                               _mm_and_ps(_mm_cmpge_ps(sy, zero), _mm_cmple_ps(sy, one))));
                            if (mask == 0)
                                return;
                            // In range, so the positions are not negative and only the far side
                            // (a point on the image's right or top edge) needs clamping.
                            const __m128i col = _mm_cvttps_epi32(_mm_min_ps(
                                _mm_mul_ps(_mm_set1_ps(bs.scaleX), sx), _mm_set1_ps(static_cast<float>(bs.maxX))));
                            const __m128i row = _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_set1_ps(bs.scaleY), _mm_sub_ps(one, sy)),
                                                                            _mm_set1_ps(static_cast<float>(bs.maxY))));
                            const __m128i off = _mm_add_epi32(
                                _mm_set1_epi32(static_cast<int>(bs.origin32)),
                                _mm_add_epi32(uv_detail::mulLo32(row, _mm_set1_epi32(static_cast<int>(bs.rowBytes32))),
                                              uv_detail::mulLo32(col, _mm_set1_epi32(static_cast<int>(bs.pixelBytes32)))));
                            alignas(16) uint32_t lane[4];
                            _mm_store_si128(reinterpret_cast<__m128i*>(lane), off);
                            do {
                                const int q = __builtin_ctz(static_cast<unsigned>(mask));
                                texelRow[job_.isQuillon ? W - 1 - (i + q) : i + q] = lane[q];
                                mask &= mask - 1;
                            } while (mask != 0);
                        });
                        continue;
                    }
                }
#endif
                span.covered(j, [&](int i, float w0, float w1, float w2) {
                    const float sx = uv_cover::coverMix(w0, w1, b.s0x, b.s1x, b.s2x);
                    const float sy = uv_cover::coverMix(w0, w1, b.s0y, b.s1y, b.s2y);
                    if (!(sx >= 0.0f && sx <= 1.0f && sy >= 0.0f && sy <= 1.0f))
                        return;
                    const int col = std::min(std::max(uvTruncToInt(bs.scaleX * sx), 0), bs.maxX);
                    const int row = std::min(std::max(uvTruncToInt(bs.scaleY * (1.0f - sy)), 0), bs.maxY);
                    std::ptrdiff_t offset;
                    if (bs.holdsAll) {
                        offset = bs.origin + static_cast<std::ptrdiff_t>(row - src.bounds.y1) * src.rowBytes +
                                 static_cast<std::ptrdiff_t>(col - src.bounds.x1) * bs.pixelBytes;
                    } else {
                        const T* px = src.pixel<const T>(col, row);
                        if (px == nullptr)
                            return;  // the texel keeps what it holds
                        offset = reinterpret_cast<const unsigned char*>(px) - bs.base;
                    }
                    texelRow[job_.isQuillon ? W - 1 - i : i] = static_cast<Offset>(offset);
                });
            }
        }
    }

    // Rasterises one strip of frame rows. The drawable triangles (see setUpRaster) are the
    // depth-sorted list: nearest mean view z first, equal means in triangle order. A strip walks
    // them in triangle order, which keeps neighbouring triangles together in memory; a fragment
    // lands on a pixel when its depth key is greater than the pixel's, or equal to it and its
    // triangle comes first in the depth-sorted list. That is the winner of the list-order walk, for
    // any walking order. Each pixel of the strip ends with its winner's texture position, or
    // kUVNoFragment. `worker` picks the calling thread's depth and winner buffers.
    void rasterStrip(Work& w, float* uv, int s, size_t worker) const
    {
        const int W = job_.width, H = job_.height;
        const uv_detail::StripBins& bins = w.bins;
        const int sr0 = s * bins.stripHeight;
        const int sr1 = std::min(sr0 + bins.stripHeight, H) - 1;
        // Depths kept relative to the start key (key - start): 0 is the start state.
        uint32_t* depth = w.depths.get() + w.stripPixels * worker;
        uint32_t* winner = w.winners.get() + w.stripPixels * worker;
        const uv_detail::RasterTri* tris = w.tris.get();
        const size_t base = static_cast<size_t>(sr0) * static_cast<size_t>(W);  // the strip's first pixel
        const size_t count = static_cast<size_t>(sr1 - sr0 + 1) * static_cast<size_t>(W);
        uvZero(depth, count);  // nothing landed yet
        float* stripUV = uv + 2 * base;
        for (uint32_t it = bins.start[static_cast<size_t>(s)]; it < bins.start[static_cast<size_t>(s) + 1]; ++it) {
            const uint32_t e = bins.items[it];
            const uv_detail::RasterTri r = tris[e];  // a local copy: the stores cannot alias it
            const uv_detail::RowSpan& sp = w.spans[e];
            const int j0 = std::max(sp.row0, sr0), j1 = std::min(sp.row1, sr1);
            const UVRowSpan span(r.cover, r.col0, r.col1);
            for (int j = j0; j <= j1; ++j) {
                const size_t rowBase = static_cast<size_t>(j - sr0) * static_cast<size_t>(W);
#if defined(__SSE2__)
                // Four pixels at a time up to the depth test, which goes pixel by pixel in column order.
                span.coveredQuads(j, [&](int i, __m128 w0, __m128 w1, __m128 w2, int mask) {
                    const __m128i key = uv_detail::depthKeys(uv_detail::interpolate(w0, w1, r.z0, r.z1, r.z2));
                    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
                    mask &= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(
                        _mm_xor_si128(key, sign), _mm_set1_epi32(static_cast<int>(kUVDepthStart ^ 0x80000000u)))));
                    if (mask == 0)
                        return;
                    alignas(16) uint32_t rel[4];
                    alignas(16) float u[4], v[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(rel),
                                    _mm_sub_epi32(key, _mm_set1_epi32(static_cast<int>(kUVDepthStart))));
                    _mm_store_ps(u, uv_detail::interpolate(w0, w1, r.u0, r.u1, r.u2));
                    _mm_store_ps(v, uv_detail::interpolate(w0, w1, r.v0, r.v1, r.v2));
                    do {
                        const int k = __builtin_ctz(static_cast<unsigned>(mask));
                        mask &= mask - 1;
                        const size_t q = rowBase + static_cast<size_t>(i + k);
                        if (!(rel[k] > depth[q]) &&
                            !(rel[k] == depth[q] && comesFirst(r.sortKey, e, tris[winner[q]].sortKey, winner[q])))
                            continue;
                        depth[q] = rel[k];
                        winner[q] = e;
                        stripUV[2 * q] = u[k];
                        stripUV[2 * q + 1] = v[k];
                    } while (mask != 0);
                });
#else
                span.covered(j, [&](int i, float w0, float w1, float w2) {
                    const float z = uv_cover::coverMix(w0, w1, r.z0, r.z1, r.z2);
                    // Strictly nearer than the start key and than what the pixel holds.
                    const uint32_t key = uvDepthKey(z);
                    if (!(key > kUVDepthStart))
                        return;
                    const uint32_t rel = key - kUVDepthStart;
                    const size_t q = rowBase + static_cast<size_t>(i);
                    if (!(rel > depth[q]) &&
                        !(rel == depth[q] && comesFirst(r.sortKey, e, tris[winner[q]].sortKey, winner[q])))
                        return;
                    depth[q] = rel;
                    winner[q] = e;
                    stripUV[2 * q] = uv_cover::coverMix(w0, w1, r.u0, r.u1, r.u2);
                    stripUV[2 * q + 1] = uv_cover::coverMix(w0, w1, r.v0, r.v1, r.v2);
                });
#endif
            }
        }
        // The pixels nothing reached.
        float noFragment;
        std::memcpy(&noFragment, &kUVNoFragment, sizeof noFragment);
        for (size_t q = 0; q < count; ++q)
            if (depth[q] == 0)
                stripUV[2 * q] = noFragment;
    }

    // Whether triangle a comes before triangle b in the depth-sorted list.
    static bool comesFirst(uint32_t keyA, uint32_t a, uint32_t keyB, uint32_t b)
    {
        return keyA > keyB || (keyA == keyB && a < b);
    }
};

// Colour of a covered pixel: bilinear texture sample, alpha from the matte (read in UV space), the
// texture, or full scale. One per band, made once the frame is ready.
template <typename T, int N, int MaxValue>
class UVRewrapShader {
public:
    UVRewrapShader(const UVRewrapJob& job, const UVRewrapFrame<T, N>& frame)
        : job_(job), frame_(frame), matte_(job.matte.valid()),
          bakedQuads_(!frame.textureIsImage && frame.baked32 && job.src.components >= 4)
    {
    }

#if defined(__SSE2__)
    // Whether shadeBaked() can shade this frame: a baked texture of 32-bit offsets whose source
    // pixels hold four or more values (with fewer, reading four would run past the last pixel).
    bool bakedQuads() const { return N == 4 && bakedQuads_; }

    // shade() for such a frame, the colour channels four at a time (the fourth is never read).
    __attribute__((always_inline)) void shadeBaked(T* out, float u, float v) const
    {
        bool none = false;
        const __m128 ch = bakedQuad(u, v, none);
        if (none) {
            clear(out);
            return;
        }
        const float alpha = matte_ ? matteAlpha(u, v) : static_cast<float>(MaxValue);
        if constexpr (std::is_same_v<T, float>) {
            _mm_storeu_ps(out, ch);
            out[N - 1] = alpha;
        } else {
            alignas(16) float lane[4];
            _mm_store_ps(lane, ch);
            out[0] = uvToComponent<T>(lane[0]);
            out[1] = uvToComponent<T>(lane[1]);
            out[2] = uvToComponent<T>(lane[2]);
            out[N - 1] = uvToComponent<T>(alpha);
        }
    }

    // The two ways to shade a band's pixels: shadeBaked() where it can, shade() everywhere.
    struct Baked {
        const UVRewrapShader& s;
        __attribute__((always_inline)) void operator()(T* out, float u, float v) const { s.shadeBaked(out, u, v); }
    };
#endif
    struct Any {
        const UVRewrapShader& s;
        void operator()(T* out, float u, float v) const { s.shade(out, u, v); }
    };

    void shade(T* out, float u, float v) const
    {
        float ch[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // A point of the baked texture that no filled texel reaches (an island that holds no texel
        // centre) has nothing to paint: the pixel stays clear, as under an empty texel of an RGBA
        // texture.
        if (!frame_.textureIsImage && ((frame_.baked32 && !bakedTaps(ch, frame_.baked32.get(), u, v)) ||
                                       (!frame_.baked32 && frame_.baked64 && !bakedTaps(ch, frame_.baked64.get(), u, v)))) {
            clear(out);
            return;
        }
        if constexpr (N == 1) {
            // A one-channel output takes the matte when one is connected; else an RGBA texture's alpha,
            // a one-channel texture's (or the baked one-channel source's) only channel, or full scale for
            // an RGB texture. (The RGBA output's alpha is full scale for a one-channel texture or baked
            // source: there the two differ.)
            if (matte_) {
                out[0] = uvToComponent<T>(matteAlpha(u, v));
                return;
            }
        }
        if (frame_.textureIsImage)
            imageTaps(ch, u, v);
        if constexpr (N == 1) {
            const int C = frame_.texture.components;
            if (frame_.textureIsImage && C != 1)
                out[0] = uvToComponent<T>(C > 3 ? ch[3] : static_cast<float>(MaxValue));
            else
                out[0] = uvToComponent<T>(ch[0]);
        } else {
            out[0] = uvToComponent<T>(ch[0]);
            out[1] = uvToComponent<T>(ch[1]);
            out[2] = uvToComponent<T>(ch[2]);
            float alpha = static_cast<float>(MaxValue);
            if (matte_)
                alpha = matteAlpha(u, v);
            else if (frame_.textureIsImage && frame_.texture.components > 3)
                alpha = ch[3];
            out[3] = uvToComponent<T>(alpha);
        }
    }

private:
    const UVRewrapJob& job_;
    const UVRewrapFrame<T, N>& frame_;
    const bool matte_;
    const bool bakedQuads_;

#if defined(__SSE2__)
    // bakedTaps over 32-bit offsets for a source of four or more components, the channels as lanes.
    __attribute__((always_inline)) __m128 bakedQuad(float u, float v, bool& none) const
    {
        const int W = frame_.width, H = frame_.height;
        const uv_detail::BilinearTap t = uv_detail::bakedTap(u, v, W, H);
        const uint32_t* texels = frame_.baked32.get();
        const uint32_t* r0 = texels + static_cast<size_t>(t.j0) * static_cast<size_t>(W);
        const uint32_t* r1 = texels + static_cast<size_t>(t.j1) * static_cast<size_t>(W);
        const uint32_t o[4] = {r0[t.i0], r0[t.i1], r1[t.i0], r1[t.i1]};
        const float gx = 1.0f - t.fx, gy = 1.0f - t.fy;
        constexpr uint32_t kEmpty = kUVNoTexel<uint32_t>;
        if ((o[0] == kEmpty) | (o[1] == kEmpty) | (o[2] == kEmpty) | (o[3] == kEmpty)) {
            // At an island's border (see bakedTaps): the filled taps' weights scaled up to one.
            alignas(16) static const T kZeroPixel[4] = {};
            float w[4] = {gx * gy, t.fx * gy, gx * t.fy, t.fx * t.fy};
            __m128 sum = _mm_setzero_ps();
            float filled = 0.0f;
            for (int k = 0; k < 4; ++k) {
                const bool empty = o[k] == kEmpty;
                w[k] = empty ? 0.0f : w[k];
                filled += w[k];
                sum = _mm_add_ps(sum, _mm_mul_ps(uv_detail::loadPixel4(empty ? kZeroPixel
                                                                           : reinterpret_cast<const T*>(frame_.bakeBase + o[k])),
                                                 _mm_set1_ps(w[k])));
            }
            if (!(filled > 0.0f)) {
                none = true;
                return _mm_setzero_ps();
            }
            return _mm_mul_ps(sum, _mm_set1_ps(1.0f / filled));
        }
        __m128 x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = uv_detail::loadPixel4(reinterpret_cast<const T*>(frame_.bakeBase + o[k]));
        const __m128 fx = _mm_set1_ps(t.fx), fy = _mm_set1_ps(t.fy);
        const __m128 vgx = _mm_set1_ps(gx), vgy = _mm_set1_ps(gy);
        // x0 gx gy + x1 fx gy + x2 gx fy + x3 fx fy, as bakedTaps evaluates it.
        __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(x[0], vgx), vgy), _mm_mul_ps(_mm_mul_ps(x[1], fx), vgy));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(x[2], vgx), fy));
        return _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(x[3], fx), fy));
    }
#endif

    // The UVTexture image: texel (i, j) is the image's pixel at (i, j); absent texels read as zero.
    void imageTaps(float* ch, float u, float v) const
    {
        const UVImageView& tex = frame_.texture;
        const int texW = tex.width(), texH = tex.height();
        const int C = tex.components;
        // A one-channel output reads only an RGBA texture's alpha (shade()).
        const int filtered = N == 1 ? (C == 4 ? 4 : 1) : (C > 2 ? (C == 4 ? 4 : 3) : 1);
        if (N == 1 && C != 1 && C != 4)
            return;
        if (texW <= 0 || texH <= 0)
            return;
        const uv_detail::BilinearTap t = uv_detail::bilinearTap(u, v, texW, texH);
        const T *p00, *p10, *p01, *p11;
        if (tex.bounds.x1 == 0 && tex.bounds.y1 == 0) {
            // The view starts at texel (0, 0), so it holds every clamped tap: no bounds tests.
            const T* r0 = reinterpret_cast<const T*>(tex.data + static_cast<std::ptrdiff_t>(t.j0) * tex.rowBytes);
            const T* r1 = reinterpret_cast<const T*>(tex.data + static_cast<std::ptrdiff_t>(t.j1) * tex.rowBytes);
            p00 = r0 + static_cast<std::ptrdiff_t>(t.i0) * C;
            p10 = r0 + static_cast<std::ptrdiff_t>(t.i1) * C;
            p01 = r1 + static_cast<std::ptrdiff_t>(t.i0) * C;
            p11 = r1 + static_cast<std::ptrdiff_t>(t.i1) * C;
        } else {
            p00 = tex.pixel<const T>(t.i0, t.j0);
            p10 = tex.pixel<const T>(t.i1, t.j0);
            p01 = tex.pixel<const T>(t.i0, t.j1);
            p11 = tex.pixel<const T>(t.i1, t.j1);
        }
        const float gx = 1.0f - t.fx, gy = 1.0f - t.fy;
        if (p00 && p10 && p01 && p11) {
            // Every tap present (the usual case): a fixed channel count the compiler can unroll.
            if (filtered == 4)
                blend<4>(ch, p00, p10, p01, p11, t.fx, t.fy, gx, gy);
            else if (filtered == 3)
                blend<3>(ch, p00, p10, p01, p11, t.fx, t.fy, gx, gy);
            else
                blend<1>(ch, p00, p10, p01, p11, t.fx, t.fy, gx, gy);
        } else {
            for (int c = 0; c < filtered; ++c) {
                const float a = p00 ? static_cast<float>(p00[c]) : 0.0f;
                const float b = p10 ? static_cast<float>(p10[c]) : 0.0f;
                const float d = p01 ? static_cast<float>(p01[c]) : 0.0f;
                const float e = p11 ? static_cast<float>(p11[c]) : 0.0f;
                ch[c] = a * gx * gy + b * t.fx * gy + d * gx * t.fy + e * t.fx * t.fy;
            }
        }
    }

    // The baked texture: W x H texels, each its source pixel's colour channels or empty, read at
    // the texel centres. Empty texels (beyond a UV island's border) take no part: the filled taps'
    // weights are scaled up to a sum of one, so a border keeps its island's colour. False when no
    // tap is filled.
    template <typename Offset>
    bool bakedTaps(float* ch, const Offset* texels, float u, float v) const
    {
        constexpr int C = N == 1 ? 1 : 3;
        const int W = frame_.width, H = frame_.height;
        const uv_detail::BilinearTap t = uv_detail::bakedTap(u, v, W, H);
        const Offset* r0 = texels + static_cast<size_t>(t.j0) * static_cast<size_t>(W);
        const Offset* r1 = texels + static_cast<size_t>(t.j1) * static_cast<size_t>(W);
        const Offset o[4] = {r0[t.i0], r0[t.i1], r1[t.i0], r1[t.i1]};
        const float gx = 1.0f - t.fx, gy = 1.0f - t.fy;
        constexpr Offset kEmpty = kUVNoTexel<Offset>;
        for (int c = 0; c < C; ++c)
            ch[c] = 0.0f;
        if (o[0] != kEmpty && o[1] != kEmpty && o[2] != kEmpty && o[3] != kEmpty) {
            const T* p[4];
            for (int k = 0; k < 4; ++k)
                p[k] = reinterpret_cast<const T*>(frame_.bakeBase + o[k]);
            for (int c = 0; c < C; ++c)
                ch[c] = static_cast<float>(p[0][c]) * gx * gy + static_cast<float>(p[1][c]) * t.fx * gy +
                        static_cast<float>(p[2][c]) * gx * t.fy + static_cast<float>(p[3][c]) * t.fx * t.fy;
            return true;
        }
        const float w[4] = {gx * gy, t.fx * gy, gx * t.fy, t.fx * t.fy};
        float filled = 0.0f;
        for (int k = 0; k < 4; ++k) {
            if (o[k] == kEmpty)
                continue;
            filled += w[k];
            const T* p = reinterpret_cast<const T*>(frame_.bakeBase + o[k]);
            for (int c = 0; c < C; ++c)
                ch[c] += static_cast<float>(p[c]) * w[k];
        }
        if (!(filled > 0.0f))
            return false;
        const float scale = 1.0f / filled;
        for (int c = 0; c < C; ++c)
            ch[c] *= scale;
        return true;
    }

    static void clear(T* out)
    {
        for (int c = 0; c < N; ++c)
            out[c] = T(0);
    }

    template <int C>
    static void blend(float* ch, const T* p00, const T* p10, const T* p01, const T* p11, float fx, float fy, float gx,
                      float gy)
    {
        for (int c = 0; c < C; ++c)
            ch[c] = static_cast<float>(p00[c]) * gx * gy + static_cast<float>(p10[c]) * fx * gy +
                    static_cast<float>(p01[c]) * gx * fy + static_cast<float>(p11[c]) * fx * fy;
    }

    float matteAlpha(float u, float v) const
    {
        const UVImageView& m = job_.matte;
        const UVRect& b = m.bounds;
        const int mx = clampSpan(b.x1, b.x2, static_cast<float>(b.x2 - b.x1) * u);
        const int my = clampSpan(b.y1, b.y2, static_cast<float>(b.y2 - b.y1) * v);
        const T* p = m.pixel<const T>(mx, my);
        if (p == nullptr)
            return static_cast<float>(MaxValue);
        if (m.components == 1)
            return static_cast<float>(p[0]);
        if (m.components > 3)
            return static_cast<float>(p[3]);
        // Luminance of RGB; a channel the pixel does not have counts as zero.
        const float c0 = static_cast<float>(p[0]);
        const float c1 = m.components > 1 ? static_cast<float>(p[1]) : 0.0f;
        const float c2 = m.components > 2 ? static_cast<float>(p[2]) : 0.0f;
        return 0.299f * c0 + 0.587f * c1 + 0.114f * c2;
    }

    // lo + trunc(offset), kept within [lo, hi - 1].
    static int clampSpan(int lo, int hi, float offset)
    {
        const int o = uvTruncToInt(offset);
        if (o < 0)
            return lo;
        if (o >= hi - lo)
            return hi - 1;
        return lo + o;
    }
};

namespace uv_detail {

// Writes rows [y1, y2) of the band: covered pixels shaded; the other pixels of rows before
// `clearedTo` zero, those of later rows left as they are.
template <typename T, int N, typename Shade>
void writeRewrapRows(const UVRewrapFrame<T, N>& frame, const Shade& shade, const UVImageView& dst, const UVRect& band,
                     int clearedTo, int y1, int y2)
{
    const int W = frame.width;
    // The band's columns inside the frame.
    const int fx1 = std::max(band.x1, 0), fx2 = std::max(std::min(band.x2, W), fx1);
    for (int y = y1; y < y2; ++y) {
        const bool clear = y < clearedTo;
        const float* uv = (frame.uv && y >= 0 && y < frame.height)
                              ? frame.uv.get() + 2 * static_cast<size_t>(y) * static_cast<size_t>(W)
                              : nullptr;
        T* row = dst.row<T>(y);
        if (row != nullptr && band.x1 >= dst.bounds.x1 && band.x2 <= dst.bounds.x2) {
            // The destination holds the whole row of the band.
            const std::ptrdiff_t stride = dst.components;
            T* out = row + static_cast<std::ptrdiff_t>(band.x1 - dst.bounds.x1) * stride;  // pixel band.x1
            if (uv == nullptr) {
                if (clear)
                    clearBandRows<T, N>(dst, band, y);
                continue;
            }
            if (clear && fx1 > band.x1)
                std::memset(out, 0, sizeof(T) * static_cast<size_t>(fx1 - band.x1) * static_cast<size_t>(stride));
            for (int x = fx1; x < fx2; ++x) {
                T* px = out + static_cast<std::ptrdiff_t>(x - band.x1) * stride;
                const float u = uv[2 * static_cast<size_t>(x)];
                if (uvLanded(u))
                    shade(px, u, uv[2 * static_cast<size_t>(x) + 1]);
                else if (clear)
                    for (int c = 0; c < N; ++c)
                        px[c] = T(0);
            }
            if (clear && band.x2 > fx2)
                std::memset(out + static_cast<std::ptrdiff_t>(fx2 - band.x1) * stride, 0,
                            sizeof(T) * static_cast<size_t>(band.x2 - fx2) * static_cast<size_t>(stride));
            continue;
        }
        // A band reaching past the destination: pixel by pixel.
        for (int x = band.x1; x < band.x2; ++x) {
            T* px = dst.pixel<T>(x, y);
            if (px == nullptr)
                continue;
            const bool inFrame = uv != nullptr && x >= 0 && x < W;
            if (inFrame && uvLanded(uv[2 * static_cast<size_t>(x)]))
                shade(px, uv[2 * static_cast<size_t>(x)], uv[2 * static_cast<size_t>(x) + 1]);
            else if (clear)
                for (int c = 0; c < N; ++c)
                    px[c] = T(0);
        }
    }
}

}  // namespace uv_detail

// Writes the rows of the listed bands: covered pixels shaded, the others of rows each band's clear
// reached zero.
template <typename T, int N, int MaxValue>
void writeRewrapBands(const UVRewrapFrame<T, N>& frame, const UVRewrapJob& job, const UVBandRows* bands, size_t count)
{
    const UVRewrapShader<T, N, MaxValue> shader(job, frame);
    auto run = [&](const auto& shade) {
        for (size_t b = 0; b < count; ++b)
            uv_detail::writeRewrapRows(frame, shade, job.dst, bands[b].window, bands[b].clearedTo, bands[b].window.y1,
                                       bands[b].window.y2);
    };
#if defined(__SSE2__)
    if (shader.bakedQuads()) {
        run(typename UVRewrapShader<T, N, MaxValue>::Baked{shader});
        return;
    }
#endif
    run(typename UVRewrapShader<T, N, MaxValue>::Any{shader});
}

// What the bands of one rewrap render share. When the frame is begun for the bands of a render
// (beginUVRewrapFrame, before they run or by the first to arrive), they compute it together
// (UVRewrapRenderer) and then share its rows out between them. Otherwise the first band to arrive
// computes it on its own (UVSharedWrites).
template <typename T, int N>
struct UVRewrapShared {
    UVSharedWrites<UVRewrapFrame<T, N>, UVBandRows> frame;
    std::mutex beginMutex;
    std::atomic<bool> begun{false};
    UVRewrapRenderer<T, N> renderer;
};

// Begins the render's frame for the bands that are to compute it together: before they run, or by
// the first of them to arrive (once per render; `threads` is how many bands the host may run at
// once).
template <typename T, int N>
void beginUVRewrapFrame(UVRewrapShared<T, N>& shared, const UVRewrapJob& job, int threads)
{
    std::lock_guard<std::mutex> lock(shared.beginMutex);
    if (shared.begun.load(std::memory_order_relaxed))
        return;
    shared.renderer.begin(job, shared.frame.building(), threads);
    shared.begun.store(true, std::memory_order_release);
}

// One band of the rewrap. The band's rows are cleared, abortRequested() being asked before each
// row (an abort leaves the remaining rows as they are), then the render's shared frame is taken
// and the band's covered pixels are written. The clear and the write are done in one pass once the
// frame is ready: rows the clear reaches end up zero wherever nothing covers them either way. A
// frame begun for the bands (beginUVRewrapFrame) is computed by every band that arrives while
// there is work left, and its rows are then written by whichever bands come free (see
// UVSharedWrites). Otherwise the first band to ask computes it, and also writes the rows of the
// bands that arrived meanwhile, which return without waiting. `keepRows(y1, y2)` is called for
// the rows the clear leaves, before anything is written, for a caller that has work of its own
// owed to them.
template <typename T, int N, int MaxValue, typename AbortFn, typename KeepFn>
void renderUVRewrapBand(UVRewrapShared<T, N>& shared, const UVRewrapJob& job, const UVRect& band,
                        AbortFn&& abortRequested, KeepFn&& keepRows)
{
    int clearedTo = band.y1;
    while (clearedTo < band.y2 && !abortRequested())
        ++clearedTo;
    if (shared.begun.load(std::memory_order_acquire)) {
        if (!shared.renderer.build())
            return;
        shared.frame.publish();
    }
    shared.frame.band(
        UVBandRows{band, clearedTo},
        [&] {
            if (clearedTo < band.y2)
                keepRows(clearedTo, band.y2);
        },
        [&job](UVRewrapFrame<T, N>& f) { UVRewrapRenderer<T, N>().computeFrame(job, f); },
        [&job](const UVRewrapFrame<T, N>& frame, const UVBandRows* rows, size_t count) {
            writeRewrapBands<T, N, MaxValue>(frame, job, rows, count);
        });
}

template <typename T, int N, int MaxValue, typename AbortFn>
void renderUVRewrapBand(UVRewrapShared<T, N>& shared, const UVRewrapJob& job, const UVRect& band,
                        AbortFn&& abortRequested)
{
    renderUVRewrapBand<T, N, MaxValue>(shared, job, band, abortRequested, [](int, int) {});
}
