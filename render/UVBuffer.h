// Per-call working buffers of the UV passes. Large ones are placed on 2 MB boundaries and offered
// to the kernel as huge-page candidates: a whole-frame buffer is touched once per render, and
// faulting it in 4 KB pages costs more than the pass's own arithmetic on some systems.
// The element type must be trivial; elements start uninitialised.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

constexpr std::size_t kUVHugePage = std::size_t(2) << 20;

struct UVBufferDeleter {
    bool aligned = false;
    void operator()(void* p) const
    {
        if (aligned)
            ::operator delete(p, std::align_val_t(kUVHugePage));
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

    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }
    T* get() const { return data; }
    explicit operator bool() const { return data != nullptr; }

    void allocate(std::size_t count)
    {
        block.reset();
        data = nullptr;
        size = 0;
        const std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 1);
        void* p = nullptr;
        if (bytes >= kUVHugePage) {
            const std::size_t rounded = (bytes + kUVHugePage - 1) / kUVHugePage * kUVHugePage;
            p = ::operator new(rounded, std::align_val_t(kUVHugePage));
            block = std::unique_ptr<void, UVBufferDeleter>(p, UVBufferDeleter{true});
#ifdef __linux__
            madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
        } else {
            p = ::operator new(bytes);
            block = std::unique_ptr<void, UVBufferDeleter>(p, UVBufferDeleter{false});
        }
        data = static_cast<T*>(p);
        size = count;
    }
    void reset()
    {
        block.reset();
        data = nullptr;
        size = 0;
    }
};
