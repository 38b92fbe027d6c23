// Row strips of a frame and, per strip, the items (triangles) whose rows meet it: lets the work
// of a whole frame be shared out strip by strip.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "UVBuffer.h"
#include "UVRowSpan.h"

namespace uv_detail {

// Cuts rows [origin, origin + H) into strips and lists, per strip, the items whose row span meets
// it, in item order. Strips are made taller when the lists would grow beyond one entry per frame pixel (a
// mesh of many frame-high triangles), so the lists stay within one 32-bit frame buffer. Long item
// lists are counted and filled in consecutive chunks, which threads may take at once; each chunk
// writes after the chunks before it, so the lists keep item order.
struct StripBins {
    int stripHeight = 16;
    int strips = 0;
    int chunks = 1;
    std::vector<uint32_t> start;  // strips + 1 offsets into items
    UVBuffer<uint32_t> items;

    // All in one, on the calling thread: counts, lays out and fills the lists of `count` spans
    // (in chunks when the list is long, as a caller sharing them out would cut them).
    void build(const RowSpan* spans, size_t count, int H, int threads, int origin = 0)
    {
        plan(count, H, threads, count >= 65536 ? std::max(1, threads) : 1, origin);
        for (;;) {
            for (int c = 0; c < chunks; ++c)
                for (size_t i = chunkBegin(count, c, chunks), e = chunkBegin(count, c + 1, chunks); i < e; ++i)
                    this->count(c, spans[i]);
            if (layOut())
                break;
            stripHeight *= 2;
            resize();
        }
        for (int c = 0; c < chunks; ++c)
            fill(c, spans);
    }

    // The steps of build() for a caller that works out the spans itself: plan(), then count() every
    // span in its chunk (chunks: consecutive pieces of the items, chunkBegin()), then layOut(), then
    // fill() every chunk. layOut() answers false when the lists would outgrow their budget; the
    // caller then calls build(), which makes the strips taller.
    void plan(size_t count, int H, int threads, int pieces, int origin = 0)
    {
        count_ = count;
        H_ = H;
        origin_ = origin;
        chunks = std::max(1, pieces);
        stripHeight = std::max(4, std::min(64, H / std::max(1, 8 * threads)));
        resize();
    }

    void count(int c, const RowSpan& s)
    {
        if (s.row0 > s.row1)
            return;
        uint32_t* n = counts_.data() + static_cast<size_t>(c) * static_cast<size_t>(strips);
        for (int k = (s.row0 - origin_) / stripHeight; k <= (s.row1 - origin_) / stripHeight; ++k)
            ++n[k];
    }

    bool layOut()
    {
        const size_t budget = std::max<size_t>(count_ * 4, static_cast<size_t>(H_) * 4096);
        size_t total = 0;
        for (uint32_t n : counts_)
            total += n;
        if (total > budget && stripHeight < H_)
            return false;
        // Strip k's list: chunk 0's entries, then chunk 1's, ...; counts become write cursors.
        start.assign(static_cast<size_t>(strips) + 1, 0);
        uint32_t running = 0;
        for (int k = 0; k < strips; ++k) {
            start[static_cast<size_t>(k)] = running;
            for (int c = 0; c < chunks; ++c) {
                uint32_t& n = counts_[static_cast<size_t>(c) * static_cast<size_t>(strips) + static_cast<size_t>(k)];
                const uint32_t entries = n;
                n = running;
                running += entries;
            }
        }
        start[static_cast<size_t>(strips)] = running;
        items.allocate(running);
        return true;
    }

    void fill(int c, const RowSpan* spans)
    {
        uint32_t* cursor = counts_.data() + static_cast<size_t>(c) * static_cast<size_t>(strips);
        for (size_t i = chunkBegin(count_, c, chunks), e = chunkBegin(count_, c + 1, chunks); i < e; ++i) {
            const RowSpan& s = spans[i];
            if (s.row0 > s.row1)
                continue;
            for (int k = (s.row0 - origin_) / stripHeight; k <= (s.row1 - origin_) / stripHeight; ++k)
                items[cursor[k]++] = static_cast<uint32_t>(i);
        }
    }

    // The first row of strip k, and the row past its last.
    int stripBegin(int k) const { return origin_ + k * stripHeight; }
    int stripEnd(int k) const { return origin_ + std::min((k + 1) * stripHeight, H_); }
    // The strip holding row y (a row of the strips' range).
    int stripOf(int y) const { return (y - origin_) / stripHeight; }

    // The first item of chunk c of `chunks` consecutive pieces of `count` items.
    static size_t chunkBegin(size_t count, int c, int chunks)
    {
        return count / static_cast<size_t>(chunks) * static_cast<size_t>(c) +
               std::min(count % static_cast<size_t>(chunks), static_cast<size_t>(c));
    }

private:
    size_t count_ = 0;
    int H_ = 0;
    int origin_ = 0;
    std::vector<uint32_t> counts_;  // chunk c's entries in strip k at c * strips + k

    void resize()
    {
        strips = (H_ + stripHeight - 1) / stripHeight;
        counts_.assign(static_cast<size_t>(chunks) * static_cast<size_t>(strips), 0);
    }
};

}  // namespace uv_detail
