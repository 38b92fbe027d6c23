// Objects that a render keeps warm for the next one: grown lists and tables (a mesh's vertex and
// triangle lists, a frame's vertex table, a loader's sample buffers) that every frame would
// otherwise allocate, fault in page by page and free again.
//
// The same scheme as the UV passes' scratch pool (render/uv/UVScratchPool.h), for objects rather than
// raw blocks: a render takes an object (a spare one, or a new one when none is left), uses it and
// gives it back; objects come back with whatever the last render left in them, so users empty or
// overwrite what they read. A taken object belongs to one render only; renders running at once
// each take their own. Each list keeps at most kMaxSpares objects and kMaxBytes bytes of their
// capacity (dropping the least recently returned first); purgeSpareLists() lets every kept object
// of every list go (the host's purge-caches action and unload), and so does exit.
//
// The size of a kept object is what spareBytes(const T&) reports (found by argument lookup).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace spare_detail {

class Registry {
public:
    using Purge = void (*)(void*);
    static Registry& instance()
    {
        static Registry r;
        return r;
    }
    void add(void* list, Purge purge)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lists_.push_back(Entry{list, purge});
    }
    void remove(void* list)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lists_.erase(std::remove_if(lists_.begin(), lists_.end(), [list](const Entry& e) { return e.list == list; }),
                     lists_.end());
    }
    void purgeAll()
    {
        std::vector<Entry> lists;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lists = lists_;
        }
        for (const Entry& e : lists)
            e.purge(e.list);
    }

private:
    struct Entry {
        void* list;
        Purge purge;
    };
    std::mutex mutex_;
    std::vector<Entry> lists_;
};

}  // namespace spare_detail

// Lets every object held by every spare list of the process go.
inline void purgeSpareLists() { spare_detail::Registry::instance().purgeAll(); }

template <typename T>
class SpareList {
public:
    static constexpr std::size_t kMaxSpares = 8;
    static constexpr std::size_t kMaxBytes = std::size_t(256) << 20;

    static SpareList& instance()
    {
        static SpareList list;
        return list;
    }

    SpareList(const SpareList&) = delete;
    SpareList& operator=(const SpareList&) = delete;
    ~SpareList()
    {
        spare_detail::Registry::instance().remove(this);
        purge();
    }

    // The most recently returned spare, else a new object.
    std::unique_ptr<T> take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spares_.empty()) {
                Spare s = std::move(spares_.back());
                spares_.pop_back();
                held_ -= s.bytes;
                return std::move(s.object);
            }
        }
        return std::make_unique<T>();
    }

    // Keeps the object for the next render (or lets it go when it cannot be kept).
    void give(std::unique_ptr<T> object) noexcept
    {
        if (!object)
            return;
        const std::size_t bytes = spareBytes(static_cast<const T&>(*object));
        std::vector<Spare> drop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (bytes > kMaxBytes)
                return;  // too large to keep: freed on the way out
            std::size_t n = 0;  // how many of the oldest must go
            std::size_t held = held_;
            while (n < spares_.size() && (spares_.size() - n >= kMaxSpares || held + bytes > kMaxBytes))
                held -= spares_[n++].bytes;
            try {
                drop.reserve(n);
                spares_.reserve(kMaxSpares);
            } catch (...) {
                return;  // no room for the bookkeeping: the object just goes
            }
            for (std::size_t i = 0; i < n; ++i)
                drop.push_back(std::move(spares_[i]));
            spares_.erase(spares_.begin(), spares_.begin() + static_cast<std::ptrdiff_t>(n));
            spares_.push_back(Spare{std::move(object), bytes});
            held_ = held + bytes;
        }
        // drop (and an object not kept) is freed here, outside the lock.
    }

    // Lets every held object go; objects out in renders come back later as usual.
    void purge() noexcept
    {
        std::vector<Spare> drop;
        std::lock_guard<std::mutex> lock(mutex_);
        drop.swap(spares_);
        held_ = 0;
    }

    std::size_t heldCount() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return spares_.size();
    }
    std::size_t heldBytes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    SpareList()
    {
        spare_detail::Registry::instance().add(this, [](void* list) { static_cast<SpareList*>(list)->purge(); });
    }

    struct Spare {
        std::unique_ptr<T> object;
        std::size_t bytes;
    };
    mutable std::mutex mutex_;
    std::vector<Spare> spares_;  // oldest return first
    std::size_t held_ = 0;
};

// One object taken from T's spare list for a scope, given back when the scope ends.
template <typename T>
class SpareLease {
public:
    SpareLease() : object_(SpareList<T>::instance().take()) {}
    ~SpareLease() { SpareList<T>::instance().give(std::move(object_)); }
    SpareLease(const SpareLease&) = delete;
    SpareLease& operator=(const SpareLease&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

private:
    std::unique_ptr<T> object_;
};

// Bytes held by a vector's capacity.
template <typename V>
std::size_t capacityBytes(const V& v)
{
    return v.capacity() * sizeof(typename V::value_type);
}
