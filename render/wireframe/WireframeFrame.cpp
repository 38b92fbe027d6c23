/*
 * Builds per-frame data for drawing a mesh's triangles into the row band [rowLo, rowHi), split
 * into pieces that several threads claim from shared atomic counters. begin resets all state and
 * sizes the tables, and must run before any thread calls build or nextRows. build first projects
 * every vertex to a pixel point and waits until all vertex pieces are done, because any triangle
 * may read any vertex. It then marks which row buckets each triangle spans and files the kept
 * triangles into one chunk per triangle piece. nextRows afterwards hands out the buckets one at a
 * time.
 */
#include "WireframeFrame.h"

#include <cstdint>
#include <thread>

#include "CameraProjectionProcessor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// A short pause in a wait loop.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

void WireframeFrame::projectVertices(std::size_t begin, std::size_t end)
{
    // Maps device coordinates in [-1, 1] to pixels: with W = 800, d.x = -1 gives 0, d.x = 0 gives
    // 400 and d.x = 1 gives 800.
    const float W = width_, H = height_;
    projectVertexRange(
        p_->mesh, begin, end, p_->modelScale, wireframeModelOffset(*p_), view_, projection_, true,
        [W, H](const Vec3& d) { return Vec2{(d.x + 1.0f) * 0.5f * W, (d.y + 1.0f) * 0.5f * H}; }, table_);
}

void WireframeFrame::keepTriangles(std::size_t begin, std::size_t end)
{
    const std::vector<SceneTriangle>& triangles = p_->mesh.triangles;
    const std::size_t vertexCount = p_->mesh.vertices.size();
    const float W = width_, H = height_;
    const int faceCulling = p_->faceCulling;
    const double rowLo = rowLo_, rowLast = rowHi_ - 1;
    // Rows outside the band are clamped first, so they fall into the first or last bucket; a row
    // of rowLo + 2 * kBucketRows + 1 gives bucket 2.
    auto bucketOfRow = [&](double row) {
        return static_cast<int>((std::min(std::max(row, rowLo), rowLast) - rowLo) / kBucketRows);
    };
    for (std::size_t k = begin; k < end; ++k) {
        Rows& rows = rows_[k];
        // A first of -1 marks the triangle as dropped; the loops in fileTriangles stop at once on
        // it.
        rows.first = -1;
        const SceneTriangle& t = triangles[k];
        if (t.v0 < 0 || t.v1 < 0 || t.v2 < 0 || static_cast<std::size_t>(t.v0) >= vertexCount ||
            static_cast<std::size_t>(t.v1) >= vertexCount || static_cast<std::size_t>(t.v2) >= vertexCount)
            continue;
        if (!table_.visible(t.v0) || !table_.visible(t.v1) || !table_.visible(t.v2))
            continue;
        const Vec2 a = table_.points[t.v0];
        const Vec2 b = table_.points[t.v1];
        const Vec2 c = table_.points[t.v2];
        // A line's pixels keep to the rows of its floored ends: within a row of floor(y).
        const double first = std::floor(static_cast<double>(std::min(a.y, std::min(b.y, c.y)))) - 1.0;
        const double last = std::floor(static_cast<double>(std::max(a.y, std::max(b.y, c.y)))) + 1.0;
        // Written as a negation so that NaN bounds, which fail every comparison, also drop the
        // triangle.
        if (!(last >= rowLo && first <= rowLast))
            continue;
        // Culling is given the points divided by the frame size, so on-screen points lie in [0,
        // 1].
        if (faceCulling != 0 && !shouldRenderTriangle(a.x / W, a.y / H, b.x / W, b.y / H, c.x / W, c.y / H, faceCulling))
            continue;
        rows.first = bucketOfRow(first);
        rows.last = bucketOfRow(last);
        // A triangle spanning kMaxSpan or more buckets is filed once, into the extra bucket
        // bucketCount_, rather than into each of its buckets.
        if (rows.last - rows.first >= kMaxSpan)
            rows.first = rows.last = bucketCount_;  // the tall bucket
    }
}

void WireframeFrame::fileTriangles(Chunk& chunk, std::size_t begin, std::size_t end) const
{
    // Counts per bucket, to offsets, then each kept triangle into every bucket of its rows.
    std::vector<int>& start = chunk.bucketStart;
    // Holds buckets 0 to bucketCount_ (the tall one included) plus one leading slot; each count
    // goes one slot on, so the prefix sum leaves start[i] as the offset of bucket i.
    start.assign(static_cast<std::size_t>(bucketCount_) + 2, 0);
    for (std::size_t k = begin; k < end; ++k)
        for (int i = rows_[k].first; i >= 0 && i <= rows_[k].last; ++i)
            ++start[static_cast<std::size_t>(i) + 1];
    for (std::size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
    chunk.filed.resize(static_cast<std::size_t>(start.back()));
    // start[i]++ serves as the write cursor, so bucket i ends at the old start[i + 1].
    for (std::size_t k = begin; k < end; ++k)
        for (int i = rows_[k].first; i >= 0 && i <= rows_[k].last; ++i)
            chunk.filed[static_cast<std::size_t>(start[static_cast<std::size_t>(i)]++)] =
                Filed{static_cast<uint32_t>(k), rows_[k].first};
    // The fill moved every offset one bucket on.
    for (std::size_t i = start.size() - 1; i > 0; --i)
        start[i] = start[i - 1];
    // With counts 2 and 3: the offsets [0, 2, 5, 5] become [2, 5, 5, 5] after the fill, and this
    // shift restores [0, 2, 5, 5].
    start[0] = 0;
}

std::size_t WireframeFrame::capacityBytes() const
{
    // Counts reserved capacity, not current sizes.
    std::size_t bytes = table_.capacityBytes() + rows_.capacity() * sizeof(Rows) + chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& c : chunks_)
        bytes += c.filed.capacity() * sizeof(Filed) + c.bucketStart.capacity() * sizeof(int);
    return bytes;
}

void WireframeFrame::begin(const CameraProjectionBase& p, const Matrix4& view, const Matrix4& projection, int width,
                           int height, int rowLo, int rowHi)
{
    begun_ = false;
    p_ = &p;
    mesh_ = &p.mesh;
    view_ = view;
    projection_ = projection;
    width_ = static_cast<float>(width);
    height_ = static_cast<float>(height);
    rowLo_ = rowLo;
    // With rowHi below rowLo the band is empty and bucketCount_ is 0.
    rowHi_ = std::max(rowLo, rowHi);
    // Ceiling division in 64 bits, so a partial last bucket still counts.
    bucketCount_ = static_cast<int>((static_cast<int64_t>(rowHi_) - rowLo_ + kBucketRows - 1) / kBucketRows);

    const std::size_t vertexCount = p.mesh.vertices.size();
    const std::size_t triangleCount = p.mesh.triangles.size();
    table_.reset(vertexCount);
    rows_.resize(triangleCount);
    vertexPieces_ = (vertexCount + kPieceItems - 1) / kPieceItems;
    trianglePieces_ = (triangleCount + kPieceItems - 1) / kPieceItems;
    // One chunk per triangle piece lets the pieces file their triangles without sharing a vector.
    chunks_.resize(trianglePieces_);
    nextVertexPiece_ = 0;
    vertexPiecesDone_ = 0;
    nextTrianglePiece_ = 0;
    trianglePiecesDone_ = 0;
    nextRowPiece_ = 0;
    failed_ = false;
    begun_ = true;
}

template <class Work>
bool WireframeFrame::sharePieces(std::atomic<std::size_t>& next, std::atomic<std::size_t>& done, std::size_t count,
                                 Work&& work)
{
    // Each fetch_add claims one piece index; indices past count end the loop.
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        try {
            work(k);
        } catch (...) {
            // The other threads must not wait for this piece; the failure goes to the host with
            // this thread's exception.
            failed_.store(true, std::memory_order_relaxed);
            // Counting the failed piece as done keeps the wait below from spinning forever.
            done.fetch_add(1, std::memory_order_release);
            throw;
        }
        done.fetch_add(1, std::memory_order_release);
    }
    // Pieces still being worked on are in the hands of threads that run; one that shares this core
    // gets it.
    for (int spins = 0; done.load(std::memory_order_acquire) < count; ++spins) {
        if (spins < 64)
            cpuRelax();
        else
            std::this_thread::yield();
    }
    // False when any thread's piece threw, even if every piece of this thread succeeded.
    return !failed_.load(std::memory_order_relaxed);
}

bool WireframeFrame::build()
{
    const std::size_t vertexCount = mesh_->vertices.size();
    const std::size_t triangleCount = mesh_->triangles.size();
    if (!sharePieces(nextVertexPiece_, vertexPiecesDone_, vertexPieces_, [&](std::size_t k) {
            projectVertices(k * kPieceItems, std::min(vertexCount, (k + 1) * kPieceItems));
        }))
        return false;
    // Runs only after every vertex piece is done.
    return sharePieces(nextTrianglePiece_, trianglePiecesDone_, trianglePieces_, [&](std::size_t k) {
        const std::size_t begin = k * kPieceItems, end = std::min(triangleCount, (k + 1) * kPieceItems);
        keepTriangles(begin, end);
        fileTriangles(chunks_[k], begin, end);
    });
}

bool WireframeFrame::nextRows(int& y1, int& y2)
{
    // Indices past bucketCount_ keep returning false; the tall bucket's index bucketCount_ is
    // never handed out here.
    const int k = nextRowPiece_.fetch_add(1, std::memory_order_relaxed);
    if (k >= bucketCount_)
        return false;
    y1 = rowLo_ + k * kBucketRows;
    // The last bucket is cut at rowHi_; the sum is taken in 64 bits so that y1 + kBucketRows
    // cannot overflow.
    y2 = static_cast<int>(std::min<int64_t>(rowHi_, static_cast<int64_t>(y1) + kBucketRows));
    return true;
}
