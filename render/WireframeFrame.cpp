/*
 * Prepares a wireframe frame for drawing in row bands: it projects every mesh vertex to pixel
 * positions, finds the bucket rows each drawable triangle covers, and files the triangles into
 * per-bucket lists. prepare runs both steps over the host's threads in parts of the vertex and
 * triangle arrays. Each triangle part writes only its own rows_ entries and its own chunk, so the
 * threads share no writable state. The ready flag is true only once every step has finished.
 */
#include "WireframeFrame.h"

#include <cstdint>

#include "CameraProjectionProcessor.h"
#include "ofxsMultiThread.h"

namespace {

// One step of the preparation spread over the host's threads: fn(i, n) for i in [0, n).
template <class Fn>
class ThreadStep : public OFX::MultiThread::Processor {
public:
    explicit ThreadStep(Fn fn) : fn_(fn) {}
    void multiThreadFunction(unsigned int i, unsigned int n) override { fn_(i, n); }

private:
    Fn fn_;
};

template <class Fn>
void runOnThreads(unsigned int n, Fn fn)
{
    ThreadStep<Fn> step(fn);
    step.multiThread(n);
}

// [begin, end) of part i of n over count items, parts starting on multiples of align.
void partOf(std::size_t count, unsigned int i, unsigned int n, std::size_t align, std::size_t& begin,
            std::size_t& end)
{
    // Example: 100 items, 3 parts, align 64: size 34 rounds up to 64, giving [0,64), [64,100) and
    // an empty [100,100).
    std::size_t size = (count + n - 1) / n;
    size = (size + align - 1) / align * align;
    begin = std::min(count, size * i);
    end = std::min(count, begin + size);
}

}  // namespace

void WireframeFrame::projectVertices(std::size_t begin, std::size_t end)
{
    const float W = width_, H = height_;
    // Maps device coordinates in [-1, 1] to pixels in [0, W] and [0, H]: d.x = 0 lands at W/2.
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
    // bucketOfRow clamps a row into [rowLo, rowHi - 1], so a triangle reaching past the band is
    // filed in its first or last bucket.
    const double rowLo = rowLo_, rowLast = rowHi_ - 1;
    auto bucketOfRow = [&](double row) {
        return static_cast<int>((std::min(std::max(row, rowLo), rowLast) - rowLo) / kBucketRows);
    };
    for (std::size_t k = begin; k < end; ++k) {
        Rows& rows = rows_[k];
        // A first of -1 marks the triangle as not kept; fileTriangles files nothing for it.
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
        // A line's pixels keep to the rows of its truncated ends: within a row of floor(y).
        const double first = std::floor(static_cast<double>(std::min(a.y, std::min(b.y, c.y)))) - 1.0;
        const double last = std::floor(static_cast<double>(std::max(a.y, std::max(b.y, c.y)))) + 1.0;
        // Written negated so that a NaN row makes the test fail and the triangle is dropped.
        if (!(last >= rowLo && first <= rowLast))
            continue;
        // The culling test takes positions divided by the frame size, in the range 0 to 1.
        if (faceCulling != 0 && !shouldRenderTriangle(a.x / W, a.y / H, b.x / W, b.y / H, c.x / W, c.y / H, faceCulling))
            continue;
        rows.first = bucketOfRow(first);
        rows.last = bucketOfRow(last);
        // Triangles spanning kMaxSpan buckets or more go to one extra bucket at index
        // bucketCount_, rather than being filed in every bucket they cross.
        if (rows.last - rows.first >= kMaxSpan)
            rows.first = rows.last = bucketCount_;  // the tall bucket
    }
}

void WireframeFrame::fileTriangles(Chunk& chunk, std::size_t begin, std::size_t end) const
{
    // Counts per bucket, to offsets, then each kept triangle into every bucket of its rows.
    std::vector<int>& start = chunk.bucketStart;
    // bucketCount_ + 1 buckets including the tall one, plus one slot so the counts can become
    // offsets.
    start.assign(static_cast<std::size_t>(bucketCount_) + 2, 0);
    for (std::size_t k = begin; k < end; ++k)
        for (int i = rows_[k].first; i >= 0 && i <= rows_[k].last; ++i)
            ++start[static_cast<std::size_t>(i) + 1];
    for (std::size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
    chunk.filed.resize(static_cast<std::size_t>(start.back()));
    for (std::size_t k = begin; k < end; ++k)
        for (int i = rows_[k].first; i >= 0 && i <= rows_[k].last; ++i)
            chunk.filed[static_cast<std::size_t>(start[static_cast<std::size_t>(i)]++)] =
                Filed{static_cast<uint32_t>(k), rows_[k].first};
    // The fill moved every offset one bucket on.
    for (std::size_t i = start.size() - 1; i > 0; --i)
        start[i] = start[i - 1];
    start[0] = 0;
}

std::size_t WireframeFrame::capacityBytes() const
{
    std::size_t bytes = table_.capacityBytes() + rows_.capacity() * sizeof(Rows) + chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& c : chunks_)
        bytes += c.filed.capacity() * sizeof(Filed) + c.bucketStart.capacity() * sizeof(int);
    return bytes;
}

void WireframeFrame::prepare(const CameraProjectionBase& p, const Matrix4& view, const Matrix4& projection, int width,
                             int height, int rowLo, int rowHi, unsigned int nThreads)
{
    // Cleared first, so a throw in either step leaves the frame marked as not ready.
    ready = false;
    p_ = &p;
    mesh_ = &p.mesh;
    view_ = view;
    projection_ = projection;
    width_ = static_cast<float>(width);
    height_ = static_cast<float>(height);
    rowLo_ = rowLo;
    rowHi_ = std::max(rowLo, rowHi);
    // Computed in 64 bits, so that adding kBucketRows to a large row span cannot overflow; the max
    // on rowHi_ keeps the count from going negative.
    bucketCount_ = static_cast<int>((static_cast<int64_t>(rowHi_) - rowLo_ + kBucketRows - 1) / kBucketRows);

    // Parts of at least this many items are worth a thread.
    constexpr std::size_t kPerThread = 16384;
    auto threadsFor = [nThreads](std::size_t items) {
        const std::size_t wanted = (items + kPerThread - 1) / kPerThread;
        // Example: 40000 items with 8 threads wanted gives 3 threads; 0 items still gives 1.
        return static_cast<unsigned int>(std::max<std::size_t>(1, std::min<std::size_t>(nThreads, wanted)));
    };

    const std::size_t vertexCount = p.mesh.vertices.size();
    table_.reset(vertexCount);
    runOnThreads(threadsFor(vertexCount), [this, vertexCount](unsigned int i, unsigned int n) {
        std::size_t begin, end;
        partOf(vertexCount, i, n, 64, begin, end);
        projectVertices(begin, end);
    });

    const std::size_t triangleCount = p.mesh.triangles.size();
    const unsigned int parts = threadsFor(triangleCount);
    rows_.resize(triangleCount);
    chunks_.resize(parts);
    runOnThreads(parts, [this, triangleCount](unsigned int i, unsigned int n) {
        std::size_t begin, end;
        partOf(triangleCount, i, n, 1, begin, end);
        keepTriangles(begin, end);
        // Part i writes only chunks_[i], and the chunk count equals the part count.
        fileTriangles(chunks_[i], begin, end);
    });
    ready = true;
}
