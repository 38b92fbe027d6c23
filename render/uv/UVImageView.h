// A plain, non-owning view of an image's pixels as the UV passes read and write them.
// Pixel (x, y) is addressed in the host's pixel system (rows upward with y, measured from (0, 0));
// a position outside the bounds gives no pixel, exactly like OFX::Image::getPixelAddress.
// The passes build one view per image per call, so the per-pixel lookup stays inline.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

struct UVRect {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
};

// A rectangle's rows, and the rectangle over some of them (for the bands' shared row lists).
inline void uvRowsOf(const UVRect& r, int& y1, int& y2)
{
    y1 = r.y1;
    y2 = r.y2;
}
inline UVRect uvWithRows(const UVRect& r, int y1, int y2) { return UVRect{r.x1, y1, r.x2, y2}; }

struct UVImageView {
    unsigned char* data = nullptr;  // address of pixel (bounds.x1, bounds.y1)
    UVRect bounds;
    std::ptrdiff_t rowBytes = 0;    // may be negative (bottom-up storage)
    int components = 0;             // values a pixel

    bool valid() const { return data != nullptr && components > 0; }
    int width() const { return bounds.x2 - bounds.x1; }
    int height() const { return bounds.y2 - bounds.y1; }
    bool holds(int x, int y) const
    {
        return x >= bounds.x1 && x < bounds.x2 && y >= bounds.y1 && y < bounds.y2;
    }

    // Start of row y (the address pixel bounds.x1 of that row would have), or null when the view
    // holds no row y.
    template <typename T>
    T* row(int y) const
    {
        if (data == nullptr || y < bounds.y1 || y >= bounds.y2)
            return nullptr;
        return reinterpret_cast<T*>(data + static_cast<std::ptrdiff_t>(y - bounds.y1) * rowBytes);
    }

    template <typename T>
    T* pixel(int x, int y) const
    {
        if (data == nullptr || !holds(x, y))
            return nullptr;
        return row<T>(y) + static_cast<std::ptrdiff_t>(x - bounds.x1) * components;
    }
};

// Float to component type: floats pass unchanged; integers take the nearest whole number, clamped
// to the type's range, so a filtered flat colour (200 arriving as 199.99998) stays 200 and full
// scale stays full scale. A NaN (a NaN texture coordinate from a broken file) gives 0.
template <typename T>
inline T uvToComponent(float v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
        if (!(v >= 0.5f))
            return T(0);
        if (v >= hi - 0.5f)
            return std::numeric_limits<T>::max();
        return static_cast<T>(v + 0.5f);
    }
}

// Float to int for pixel positions: truncation toward zero, with values beyond +-2^30 (and NaN,
// read as 0) pinned so the conversion is always defined; every caller clamps the result into a
// frame far smaller than that.
inline int uvTruncToInt(float v)
{
    constexpr float lim = 1073741824.0f;
    if (!(v == v))
        return 0;
    if (v > lim)
        return 1 << 30;
    if (v < -lim)
        return -(1 << 30);
    return static_cast<int>(v);
}

inline int uvFloorToInt(float v)
{
    return uvTruncToInt(std::floor(v));
}

inline int uvCeilToInt(float v)
{
    return uvTruncToInt(std::ceil(v));
}
