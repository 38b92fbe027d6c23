// The wireframe's geometry for one frame: the vertex stage run once over the mesh, and the triangles
// that survive the index, visibility and culling tests, sorted into buckets of rows so that each band
// visits only the triangles whose rows can reach it.
//
// The work is shared out in pieces to whichever threads call build() (vertex pieces, then triangle
// pieces), and then the frame's rows in pieces of a bucket to whichever threads ask (nextRows), so
// that the frame does not wait for a host thread that starts late or shares a core with another: the
// threads that run do the work. A thread waits only for pieces that a running thread has taken.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CameraMath.h"
#include "SceneTypes.h"
#include "VertexStage.h"
#include "ofxCore.h"

class CameraProjectionBase;

class WireframeFrame {
public:
    // Rows per bucket, and the most buckets a triangle is filed in; a taller triangle goes to the
    // bucket every band visits.
    static constexpr int kBucketRows = 16;
    static constexpr int kMaxSpan = 8;
    // Vertices and triangles per piece of the set-up (vertex pieces start on multiples of 64).
    static constexpr std::size_t kPieceItems = 16384;

    // Sets the frame up for p's mesh and the rows [rowLo, rowHi) (V and P are the frame's
    // matrices): sizes the lists; build() does the work.
    void begin(const CameraProjectionBase& p, const Matrix4& view, const Matrix4& projection, int width, int height,
               int rowLo, int rowHi);
    // Takes pieces of the set-up until none is left and returns when every piece is done. False
    // when a piece failed (its thread passes the failure on).
    bool build();
    // The next piece of rows [y1, y2) of the frame, each handed out once; false when none is left.
    bool nextRows(int& y1, int& y2);
    // The frame is begun for the current render; end() forgets it.
    bool begun() const { return begun_; }
    void end() { begun_ = false; }

    // Calls draw(a, b, c) for every kept triangle whose rows can reach [y1, y2) (within the frame's
    // rows), each once: those within a pixel of the rows, and possibly a few more. After build().
    template <class Draw>
    void forEachTriangleNear(int y1, int y2, Draw&& draw) const;

    // Bytes the frame's lists hold, grown or not (what a spare list counts).
    std::size_t capacityBytes() const;

private:
    // A kept triangle in a bucket: its index in the mesh and the first bucket it is filed in.
    struct Filed {
        uint32_t triangle;
        int firstBucket;
    };
    // The buckets of one piece of the triangle list.
    struct Chunk {
        std::vector<Filed> filed;     // by bucket, the tall bucket last
        std::vector<int> bucketStart;  // bucketCount_ + 2 offsets into filed
    };
    struct Rows {
        int first, last;  // buckets; first -1: not kept
    };
    void projectVertices(std::size_t begin, std::size_t end);
    void keepTriangles(std::size_t begin, std::size_t end);
    void fileTriangles(Chunk& chunk, std::size_t begin, std::size_t end) const;
    // Runs work(k) for pieces k taken from next until count, then waits until done reaches count.
    template <class Work>
    bool sharePieces(std::atomic<std::size_t>& next, std::atomic<std::size_t>& done, std::size_t count, Work&& work);

    const CameraProjectionBase* p_ = nullptr;
    const SceneMesh* mesh_ = nullptr;
    Matrix4 view_, projection_;
    float width_ = 0.0f, height_ = 0.0f;
    int rowLo_ = 0, rowHi_ = 0, bucketCount_ = 0;
    bool begun_ = false;
    VertexTable table_;
    std::vector<Rows> rows_;  // per triangle
    std::vector<Chunk> chunks_;
    std::size_t vertexPieces_ = 0, trianglePieces_ = 0;
    std::atomic<std::size_t> nextVertexPiece_{0}, vertexPiecesDone_{0};
    std::atomic<std::size_t> nextTrianglePiece_{0}, trianglePiecesDone_{0};
    std::atomic<int> nextRowPiece_{0};
    std::atomic<bool> failed_{false};
};

inline std::size_t spareBytes(const WireframeFrame& f) { return f.capacityBytes(); }

template <class Draw>
void WireframeFrame::forEachTriangleNear(int y1, int y2, Draw&& draw) const
{
    y1 = std::max(y1, rowLo_);
    y2 = std::min(y2, rowHi_);
    if (y1 >= y2)
        return;
    // Line pixels keep to the rows of their floored end points, so a triangle more than a pixel
    // away from the rows cannot reach them.
    const float low = static_cast<float>(y1) - 1.0f;
    const float high = static_cast<float>(y2) + 1.0f;
    const SceneTriangle* triangles = mesh_->triangles.data();
    const Vec2* points = table_.points.data();
    auto visit = [&](uint32_t k) {
        const SceneTriangle& t = triangles[k];
        const Vec2& a = points[t.v0];
        const Vec2& b = points[t.v1];
        const Vec2& c = points[t.v2];
        if (std::max(a.y, std::max(b.y, c.y)) >= low && std::min(a.y, std::min(b.y, c.y)) < high)
            draw(a, b, c);
    };
    const int b0 = (y1 - rowLo_) / kBucketRows;
    const int b1 = (y2 - 1 - rowLo_) / kBucketRows;
    for (const Chunk& chunk : chunks_) {
        const Filed* filed = chunk.filed.data();
        const int* start = chunk.bucketStart.data();
        // A triangle filed in several of these buckets is drawn from the first of them.
        for (int i = start[b0]; i < start[b0 + 1]; ++i)
            visit(filed[i].triangle);
        for (int b = b0 + 1; b <= b1; ++b)
            for (int i = start[b]; i < start[b + 1]; ++i)
                if (filed[i].firstBucket == b)
                    visit(filed[i].triangle);
        for (int i = start[bucketCount_]; i < start[bucketCount_ + 1]; ++i)
            visit(filed[i].triangle);
    }
}
