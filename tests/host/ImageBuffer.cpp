/*
 * Stores pixels of any OFX depth and components in one byte vector, with optional padding after
 * each row, and translates each sample between a float and its stored form. The constructor lays
 * out the rows bottom first or top-down and fills the padding with a guard byte. pixel() turns
 * image coordinates into an address from origin_ and the signed rowBytes_, and get, set, fill and
 * samePixels all address through it, so out-of-bounds reads give 0 and out-of-bounds writes are
 * dropped. Half samples go through halfToFloat and floatToHalf, and convertPixels moves pixels
 * between formats through an RGBA float staging value.
 */
#include "ImageBuffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ofxImageEffect.h"

namespace ofxtest {

namespace {
// Written into every padding byte, so that paddingIntact can tell when a write ran past a row's
// pixels.
constexpr uint8_t kGuard = 0xA5;

// Unsupported strings throw, so the constructor fails in its initialiser list before any storage
// is made.
int componentsOf(const std::string& c) {
    if (c == kOfxImageComponentRGBA) return 4;
    if (c == kOfxImageComponentRGB) return 3;
    if (c == kOfxImageComponentAlpha) return 1;
    throw std::invalid_argument("unsupported components " + c);
}
int bytesOf(const std::string& d) {
    if (d == kOfxBitDepthByte) return 1;
    if (d == kOfxBitDepthShort || d == kOfxBitDepthHalf) return 2;
    if (d == kOfxBitDepthFloat) return 4;
    throw std::invalid_argument("unsupported depth " + d);
}
// Atomic, so images built on different threads still get distinct ids.
std::atomic<unsigned> s_nextId{1};
}  // namespace

// Every pixel of to's bounds is staged through RGBA, starting as opaque black; a point outside
// from reads 0 in each component. Alpha to RGBA puts the alpha in slot 3 and leaves colour at 0,
// while RGB to Alpha reads slot 3, which stays 1.0.
void convertPixels(const ImageBuffer& from, ImageBuffer& to) {
    // Channel c of an image of n components: RGBA 0-3, RGB 0-2, Alpha the alpha channel (3).
    auto channel = [](int n, int c) { return n == 1 ? 3 : c; };
    const OfxRectI b = to.bounds();
    const int nFrom = from.componentCount(), nTo = to.componentCount();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            for (int c = 0; c < nFrom; ++c) rgba[channel(nFrom, c)] = from.get(x, y, c);
            for (int c = 0; c < nTo; ++c) to.set(x, y, c, rgba[channel(nTo, c)]);
        }
}

// exp 0 is subnormal, man * 2^-24; exp 31 is infinity or NaN; any other exponent gives (1024 +
// man) * 2^(exp - 25). For example, 0x3C00 has exp 15 and man 0, so 1024 * 2^-10 = 1.0.
float halfToFloat(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1f, man = h & 0x3ff;
    float v;
    if (exp == 0) v = std::ldexp(static_cast<float>(man), -24);
    else if (exp == 31) v = man ? NAN : INFINITY;
    else v = std::ldexp(static_cast<float>(man | 0x400), static_cast<int>(exp) - 25);
    return sign ? -v : v;
}

// Magnitudes of 65520 or more become infinity, NaN keeps its sign as a quiet NaN, and magnitudes
// below 2^-24 become a signed zero.
uint16_t floatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000);
    const float a = std::fabs(f);
    if (std::isnan(f)) return sign | 0x7e00;
    if (a >= 65520.0f) return sign | 0x7c00;
    if (a < std::ldexp(1.0f, -24)) return sign;
    int e;
    std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    // e < -13 means a < 2^-14, the smallest normal half, so the value is stored as a rounded count
    // of 2^-24 steps.
    if (e < -13) {      // subnormal
        return sign | static_cast<uint16_t>(std::lround(std::ldexp(a, 24)));
    }
    // For 1.0, frexp gives e = 1 and m = 1024, so exp is 15 and man & 0x3ff is 0, giving 0x3C00.
    const long m = std::lround(std::ldexp(a, 11 - e));  // 11 significant bits
    uint32_t exp = static_cast<uint32_t>(e - 1 + 15), man = static_cast<uint32_t>(m);
    // Rounding a value just below a power of two can reach 2048, so the significand is halved and
    // the exponent raised.
    if (man >= 2048) { man >>= 1; ++exp; }
    return sign | static_cast<uint16_t>((exp << 10) | (man & 0x3ff));
}

// Negative padding and negative width or height are taken as zero; the storage is sized for at
// least one row of stride bytes.
ImageBuffer::ImageBuffer(const OfxRectI& bounds, std::string depth, std::string components, int padBytes,
                         bool topDown)
    : bounds_(bounds), rod_(bounds), depth_(std::move(depth)), components_(std::move(components)),
      ncomp_(componentsOf(components_)), bpc_(bytesOf(depth_)), pad_(std::max(0, padBytes)) {
    const int w = std::max(0, width()), h = std::max(0, height());
    const int stride = w * bytesPerPixel() + pad_;
    storage_.assign(static_cast<size_t>(stride) * std::max(1, h), 0);
    for (int r = 0; r < h; ++r)
        std::memset(storage_.data() + static_cast<size_t>(r) * stride + w * bytesPerPixel(), kGuard, pad_);
    // Top-down rows put origin_ at the last stored row, which holds y1. With h = 3 and stride 10,
    // origin_ sits at byte 20 and row y1 + 2 at byte 0.
    if (topDown && h > 0) {
        rowBytes_ = -stride;
        origin_ = storage_.data() + static_cast<size_t>(stride) * (h - 1);
    } else {
        rowBytes_ = stride;
        origin_ = storage_.data();
    }
    uid_ = "img" + std::to_string(s_nextId++);
}

void* ImageBuffer::pixel(int x, int y) {
    if (!contains(x, y)) return nullptr;
    // The ptrdiff_t cast keeps the product signed, so a negative rowBytes_ steps backwards through
    // storage.
    return origin_ + static_cast<ptrdiff_t>(y - bounds_.y1) * rowBytes_ + (x - bounds_.x1) * bytesPerPixel();
}
const void* ImageBuffer::pixel(int x, int y) const { return const_cast<ImageBuffer*>(this)->pixel(x, y); }

float ImageBuffer::get(int x, int y, int c) const {
    const uint8_t* p = static_cast<const uint8_t*>(pixel(x, y));
    // A pixel outside the bounds or a component index outside 0..ncomp_ - 1 reads 0.
    if (!p || c < 0 || c >= ncomp_) return 0.0f;
    p += c * bpc_;
    // Byte and short samples are scaled into 0..1, half samples are decoded, and any other depth
    // is read as a raw float.
    if (depth_ == kOfxBitDepthByte) return *p / 255.0f;
    if (depth_ == kOfxBitDepthShort) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v / 65535.0f;
    }
    if (depth_ == kOfxBitDepthHalf) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return halfToFloat(v);
    }
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void ImageBuffer::set(int x, int y, int c, float v) {
    uint8_t* p = static_cast<uint8_t*>(pixel(x, y));
    if (!p || c < 0 || c >= ncomp_) return;
    p += c * bpc_;
    if (depth_ == kOfxBitDepthByte) {
        *p = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    } else if (depth_ == kOfxBitDepthShort) {
        const uint16_t s = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
        std::memcpy(p, &s, 2);
    } else if (depth_ == kOfxBitDepthHalf) {
        const uint16_t s = floatToHalf(v);
        std::memcpy(p, &s, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Components missing from value are filled with 0; extra entries are ignored.
void ImageBuffer::fill(const std::vector<float>& value) {
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        for (int x = bounds_.x1; x < bounds_.x2; ++x)
            for (int c = 0; c < ncomp_; ++c) set(x, y, c, c < static_cast<int>(value.size()) ? value[c] : 0.0f);
}

// Rows are walked in storage order, which works for both row orders because each stored row's
// padding follows its pixel bytes.
bool ImageBuffer::paddingIntact() const {
    const int w = std::max(0, width()), h = std::max(0, height());
    const int stride = std::abs(rowBytes_);
    for (int r = 0; r < h; ++r) {
        const uint8_t* pad = storage_.data() + static_cast<size_t>(r) * stride + w * bytesPerPixel();
        for (int i = 0; i < pad_; ++i)
            if (pad[i] != kGuard) return false;
    }
    return true;
}

// Compares only the pixel bytes of each row, so padding, region of definition and unique id do not
// count, and half samples are compared bit for bit.
bool ImageBuffer::samePixels(const ImageBuffer& o) const {
    if (bounds_.x1 != o.bounds_.x1 || bounds_.y1 != o.bounds_.y1 || bounds_.x2 != o.bounds_.x2 ||
        bounds_.y2 != o.bounds_.y2 || depth_ != o.depth_ || components_ != o.components_)
        return false;
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        if (std::memcmp(pixel(bounds_.x1, y), o.pixel(bounds_.x1, y), static_cast<size_t>(width()) * bytesPerPixel()))
            return false;
    return true;
}

}  // namespace ofxtest
