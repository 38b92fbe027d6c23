// Which rewrap frame a band belongs to. The bands of one render share one frame; the processor
// that owns the render is built anew on the render thread's stack every time, so the frames are
// kept here, keyed by that processor and by what the frame is computed from, and let go by the
// band that finishes the render window's last row (on every way out of the band, an exception
// included).
//
// A band whose rows another band of the same key already took, or a key whose processor address
// matches but whose inputs differ, can only mean an earlier render that did not run all of its
// bands: that frame is dropped and a new one begins.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "SceneTypes.h"
#include "UVImageView.h"

struct UVRewrapFrameKey {
    const void* processor = nullptr;
    const void* dst = nullptr;
    const void* src = nullptr;
    const void* texture = nullptr;
    const void* matte = nullptr;
    const void* vertices = nullptr;
    std::size_t vertexCount = 0;
    std::size_t triangleCount = 0;
    UVRect window;
    int width = 0;
    int height = 0;
    int pixelKind = 0;  // component size and count of the variant
    bool isQuillon = false;
    int faceCulling = 0;
    Matrix4 view;
    Matrix4 projection;

    bool operator==(const UVRewrapFrameKey& o) const;
};

// Joins the band [band.y1, band.y2) to its render's frame, creating the shared state with make()
// when the band is the first. Pair every successful call with uvRewrapLeaveFrame.
std::shared_ptr<void> uvRewrapJoinFrame(const UVRewrapFrameKey& key, const UVRect& band,
                                        const std::function<std::shared_ptr<void>()>& make);
// The band is done (or failed); the last band of the window lets the frame go.
void uvRewrapLeaveFrame(const UVRewrapFrameKey& key, const UVRect& band);
// Frames currently kept (for tests).
std::size_t uvRewrapFramesHeld();
