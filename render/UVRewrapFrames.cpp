/*
 * Keeps a process-wide list of rewrap frames under one mutex, so that the bands of one render
 * share a single state built by make(). Joining looks only at entries with the same processor. It
 * drops any whose key differs or whose joined bands overlap the new band's rows, then reuses the
 * surviving entry or creates one whose row count is the window height. Leaving subtracts the
 * band's height and erases the entry once that count reaches zero, so each join needs a leave with
 * the same key and band.
 */
#include "UVRewrapFrames.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Entry {
    UVRewrapFrameKey key;
    std::shared_ptr<void> shared;
    std::vector<UVRect> bands;  // bands that joined
    long rowsLeft = 0;
};

std::mutex s_framesMutex;
std::vector<Entry> s_frames;

bool sameMatrix(const Matrix4& a, const Matrix4& b)
{
    // The comparison is bytewise, so +0 and -0 differ, and a NaN entry equals itself when its bits
    // match.
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

bool rowsMeet(const UVRect& a, const UVRect& b)
{
    // Half-open row ranges: [0,4) and [4,8) do not meet, while [0,5) and [4,8) do.
    return a.y1 < b.y2 && b.y1 < a.y2;
}

}  // namespace

bool UVRewrapFrameKey::operator==(const UVRewrapFrameKey& o) const
{
    return processor == o.processor && dst == o.dst && src == o.src && texture == o.texture && matte == o.matte &&
           vertices == o.vertices && vertexCount == o.vertexCount && triangleCount == o.triangleCount &&
           window.x1 == o.window.x1 && window.y1 == o.window.y1 && window.x2 == o.window.x2 &&
           window.y2 == o.window.y2 && width == o.width && height == o.height && pixelKind == o.pixelKind &&
           isQuillon == o.isQuillon && faceCulling == o.faceCulling && sameMatrix(view, o.view) &&
           sameMatrix(projection, o.projection);
}

std::shared_ptr<void> uvRewrapJoinFrame(const UVRewrapFrameKey& key, const UVRect& band,
                                        const std::function<std::shared_ptr<void>()>& make)
{
    std::lock_guard<std::mutex> lock(s_framesMutex);
    Entry* found = nullptr;
    for (auto it = s_frames.begin(); it != s_frames.end();) {
        if (it->key.processor != key.processor) {
            ++it;
            continue;
        }
        const bool stale = !(it->key == key) || std::any_of(it->bands.begin(), it->bands.end(),
                                                            [&](const UVRect& b) { return rowsMeet(b, band); });
        if (stale) {
            it = s_frames.erase(it);
            continue;
        }
        found = &*it;
        ++it;
    }
    if (found == nullptr) {
        Entry e;
        e.key = key;
        e.shared = make();
        // For example, a window with y1 = 0 and y2 = 1080 needs 1080 rows of leaves before the
        // frame is let go.
        e.rowsLeft = static_cast<long>(key.window.y2) - key.window.y1;
        s_frames.push_back(std::move(e));
        found = &s_frames.back();
    }
    found->bands.push_back(band);
    return found->shared;
}

void uvRewrapLeaveFrame(const UVRewrapFrameKey& key, const UVRect& band)
{
    std::lock_guard<std::mutex> lock(s_framesMutex);
    for (auto it = s_frames.begin(); it != s_frames.end(); ++it) {
        if (!(it->key == key))
            continue;
        it->rowsLeft -= static_cast<long>(band.y2) - band.y1;
        if (it->rowsLeft <= 0)
            s_frames.erase(it);
        return;
    }
}

std::size_t uvRewrapFramesHeld()
{
    std::lock_guard<std::mutex> lock(s_framesMutex);
    return s_frames.size();
}
