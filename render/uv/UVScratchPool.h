// A small process-wide pool of large scratch blocks for the UV passes' whole-frame buffers.
//
// A render takes its blocks from the pool and gives them back when its buffers go (the end of
// process()), so the next render finds its pages already mapped instead of faulting in and zeroing
// fresh memory. Blocks come back with whatever the last render left in them: users clear what they
// need cleared. A taken block belongs to one render only; renders running at once each take their
// own. The pool keeps at most kMaxBlocks blocks and kMaxBytes bytes (dropping the least recently
// returned first) and lets everything go on purge() (the host's purge-caches action) and at exit.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

constexpr std::size_t kUVHugePage = std::size_t(2) << 20;

class UVScratchPool {
public:
    static constexpr std::size_t kMaxBlocks = 16;
    static constexpr std::size_t kMaxBytes = std::size_t(512) << 20;

    static UVScratchPool& instance()
    {
        static UVScratchPool pool;
        return pool;
    }

    UVScratchPool() { blocks_.reserve(kMaxBlocks); }
    UVScratchPool(const UVScratchPool&) = delete;
    UVScratchPool& operator=(const UVScratchPool&) = delete;
    ~UVScratchPool() { purge(); }

    // A block of at least `bytes` bytes on a 2 MB boundary; `capacity` receives its size and
    // `reused` whether it came from the pool (its pages already in memory, its content stale).
    void* take(std::size_t bytes, std::size_t& capacity, bool& reused)
    {
        const std::size_t want = roundUp(bytes);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The smallest held block that fits, and not one much larger than asked for.
            std::size_t best = blocks_.size();
            for (std::size_t i = 0; i < blocks_.size(); ++i) {
                const std::size_t c = blocks_[i].capacity;
                if (c >= want && c <= 2 * want && (best == blocks_.size() || c < blocks_[best].capacity))
                    best = i;
            }
            if (best != blocks_.size()) {
                const Block b = blocks_[best];
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
                held_ -= b.capacity;
                capacity = b.capacity;
                reused = true;
                return b.data;
            }
        }
        void* p = ::operator new(want, std::align_val_t(kUVHugePage));
#ifdef __linux__
        madvise(p, want, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
        capacity = want;
        reused = false;
        return p;
    }

    // Takes a block back (or frees it when it cannot be kept).
    void give(void* p, std::size_t capacity) noexcept
    {
        if (p == nullptr)
            return;
        std::vector<Block> drop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (capacity > kMaxBytes) {
                drop.push_back(Block{p, capacity});
            } else {
                while (!blocks_.empty() && (blocks_.size() >= kMaxBlocks || held_ + capacity > kMaxBytes)) {
                    drop.push_back(blocks_.front());
                    held_ -= blocks_.front().capacity;
                    blocks_.erase(blocks_.begin());
                }
                try {
                    blocks_.push_back(Block{p, capacity});
                    held_ += capacity;
                } catch (...) {
                    drop.push_back(Block{p, capacity});
                }
            }
        }
        for (const Block& b : drop)
            release(b);
    }

    // Frees every held block; blocks out in renders come back later as usual.
    void purge() noexcept
    {
        std::vector<Block> drop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            drop.swap(blocks_);
            held_ = 0;
        }
        for (const Block& b : drop)
            release(b);
    }

    std::size_t heldBytes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    std::size_t heldBlocks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }

    static std::size_t roundUp(std::size_t bytes) { return (bytes + kUVHugePage - 1) / kUVHugePage * kUVHugePage; }

private:
    struct Block {
        void* data;
        std::size_t capacity;
    };
    static void release(const Block& b) noexcept { ::operator delete(b.data, std::align_val_t(kUVHugePage)); }

    mutable std::mutex mutex_;
    std::vector<Block> blocks_;  // oldest return first
    std::size_t held_ = 0;
};
