// Host-owned image memory: any OFX depth and components, bounds anywhere, padded or top-down rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ofxCore.h"

namespace ofxtest {

class ImageBuffer {
public:
    // depth: an OFX bit-depth string (Byte, Short, Half, Float); components: an OFX component string.
    // padBytes are added to every row; topDown stores the rows top row first (negative row bytes).
    ImageBuffer(const OfxRectI& bounds, std::string depth, std::string components, int padBytes = 0,
                bool topDown = false);

    const OfxRectI& bounds() const { return bounds_; }
    int width() const { return bounds_.x2 - bounds_.x1; }
    int height() const { return bounds_.y2 - bounds_.y1; }
    const std::string& depth() const { return depth_; }
    const std::string& components() const { return components_; }
    int componentCount() const { return ncomp_; }
    int bytesPerComponent() const { return bpc_; }
    int bytesPerPixel() const { return ncomp_ * bpc_; }
    int rowBytes() const { return rowBytes_; }  // negative for top-down rows
    void* data() { return origin_; }            // address of pixel (bounds.x1, bounds.y1)
    const void* data() const { return origin_; }
    // Region of definition reported on the image (pixels); defaults to the bounds.
    OfxRectI regionOfDefinition() const { return rod_; }
    void setRegionOfDefinition(const OfxRectI& r) { rod_ = r; }
    std::string uniqueId() const { return uid_; }

    bool contains(int x, int y) const { return x >= bounds_.x1 && x < bounds_.x2 && y >= bounds_.y1 && y < bounds_.y2; }
    void* pixel(int x, int y);
    const void* pixel(int x, int y) const;
    // Component c of pixel (x, y) as a value in 0..1 (float images: as stored). Out of bounds reads 0.
    float get(int x, int y, int c) const;
    void set(int x, int y, int c, float v);  // clamps for integer depths; ignores out-of-bounds
    void fill(const std::vector<float>& value);
    // The padding bytes of every row still hold their guard pattern.
    bool paddingIntact() const;
    // Same bounds, depth, components and pixel values.
    bool samePixels(const ImageBuffer& o) const;

private:
    OfxRectI bounds_;
    OfxRectI rod_;
    std::string depth_, components_;
    int ncomp_, bpc_, pad_, rowBytes_;
    std::vector<uint8_t> storage_;
    uint8_t* origin_ = nullptr;
    std::string uid_;
};

// Writes from's pixels into `to` (the same bounds) in to's depth and components, as a host converts an
// image: colour channels from's image lacks read 0, a missing alpha reads 1 (opaque); values are
// clamped and rounded into integer depths.
void convertPixels(const ImageBuffer& from, ImageBuffer& to);

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);

}  // namespace ofxtest
