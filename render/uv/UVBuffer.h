// Per-call working buffers of the UV passes. Large ones come from the process-wide scratch pool
// (UVScratchPool.h): placed on 2 MB boundaries, offered to the kernel as huge-page candidates, and
// handed back to the pool when the buffer goes, so a whole-frame buffer is not faulted in afresh
// on every render. The element type must be trivial; elements start uninitialised (a pooled block
// holds what its last user left). `fresh` tells whether the block's pages are new to the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "UVScratchPool.h"

struct UVBufferDeleter {
    std::size_t pooled = 0;  // capacity of a pool block; 0: a plain heap block
    void operator()(void* p) const
    {
        if (pooled != 0)
            UVScratchPool::instance().give(p, pooled);
        else
            ::operator delete(p);
    }
};

template <typename T>
struct UVBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>, "plain element types only");
    std::unique_ptr<void, UVBufferDeleter> block;
    T* data = nullptr;
    std::size_t size = 0;
    bool fresh = true;

    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }
    T* get() const { return data; }
    explicit operator bool() const { return data != nullptr; }

    void allocate(std::size_t count)
    {
        reset();
        const std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 1);
        void* p = nullptr;
        // From a quarter of a huge page up, a block from the pool: a heap block of that size is
        // handed back to the kernel when freed and faulted in afresh on every render.
        if (bytes >= kUVHugePage / 4) {
            std::size_t capacity = 0;
            bool reused = false;
            p = UVScratchPool::instance().take(bytes, capacity, reused);
            block = std::unique_ptr<void, UVBufferDeleter>(p, UVBufferDeleter{capacity});
            fresh = !reused;
        } else {
            p = ::operator new(bytes);
            block = std::unique_ptr<void, UVBufferDeleter>(p, UVBufferDeleter{0});
            fresh = true;
        }
        data = static_cast<T*>(p);
        size = count;
    }
    void reset()
    {
        block.reset();
        data = nullptr;
        size = 0;
        fresh = true;
    }
};
