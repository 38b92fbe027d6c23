// One comparison of a GPU picture with the CPU pass's picture of the same frame, for every GPU path.
//
// The CPU pass is the reference. A GPU path samples differently (another filter, texel centres, sub-samples,
// lines stepped along a float point), so its picture may differ from the CPU's in these ways only, each
// tolerance named by the rule it comes from:
// - shift (`shiftPx`): a sample position, a coverage edge or a line may move by up to two pixels;
// - filter (`filter`): inside the coverage a GPU value lies within the range of the CPU values around the
//   same place (the CPU pixels filled within `shiftPx`), widened by at most this much for a different
//   reconstruction filter and relaxed float evaluation.
// Coverage is where a UV pass wrote anything: a pixel that is not (0, 0, 0, 0). No pixel may be filled more
// than `shiftPx` from the CPU's coverage, and none may be missing farther than `shiftPx` inside it. Wireframe
// lines are the pixels that differ from the source; they lie within `shiftPx` of each other both ways, and
// every other pixel is the source's.
//
// The UV comparison also counts, with no shift, what a one-pixel seam would hide from the tolerances above:
// pixels filled in one picture and empty in the other (`coverageDiffers`), and pixels filled in both with a
// component differing by more than kValueStep (`valueDiffers`). Where two paths decide coverage by one rule
// and read through one filter these are 0; they do not take part in `same`.
#pragma once

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>


namespace gpucmp {

// What the comparison reads of a picture: its pixel box (x1 <= x < x2, y1 <= y < y2), its component count and
// one component of a pixel. Each test's image type gives one (the test host's images, the Vulkan tests' frames).
struct PictureView {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, components = 4;
    const void* owner = nullptr;
    float (*read)(const void* owner, int x, int y, int c) = nullptr;
    float get(int x, int y, int c) const { return read(owner, x, y, c); }
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    int componentCount() const { return components; }
};

struct SamplingTolerance {
    int shiftPx = 2;
    float filter = 0.03f;
};

// Components further apart than this make a pixel differ in value (the direct count of the UV comparison).
constexpr float kValueStep = 0.02f;

struct PictureComparison {
    bool same = true;
    std::string report;  // what differs, with the first few pixels
    long cpuMarked = 0;  // pixels the CPU pass covered (UV modes) or drew a line on (wireframe)
    long bothMarked = 0; // of those, the pixels the GPU path covered or drew on too
    // UV modes, pixel for pixel: filled in one picture and empty in the other; filled in both, with a
    // component more than kValueStep apart. `differences` lists the first few of each, both values.
    long coverageDiffers = 0;
    long valueDiffers = 0;
    std::string differences;
};

namespace compare_detail {

// A per-pixel flag plane over an image's bounds, with a neighbourhood query.
class Mask {
public:
    explicit Mask(const PictureView& img)
        : x1_(img.x1), y1_(img.y1), x2_(img.x2), y2_(img.y2), w_(img.width()), bits_(size_t(w_) * img.height(), 0)
    {
    }
    void set(int x, int y) { bits_[index(x, y)] = 1; }
    bool at(int x, int y) const
    {
        return x >= x1_ && x < x2_ && y >= y1_ && y < y2_ && bits_[index(x, y)];
    }
    // Whether any pixel within r (both axes) has the flag `want`; pixels outside the image count as unset.
    bool near(int x, int y, int r, bool want) const
    {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (at(x + dx, y + dy) == want)
                    return true;
        return false;
    }

private:
    size_t index(int x, int y) const { return size_t(y - y1_) * w_ + size_t(x - x1_); }
    int x1_, y1_, x2_, y2_, w_;
    std::vector<uint8_t> bits_;
};

inline bool sameBounds(const PictureView& a, const PictureView& b)
{
    return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2 && a.components == b.components;
}

inline PictureComparison differentBounds()
{
    PictureComparison r;
    r.same = false;
    r.report = "\n  the pictures differ in bounds or components";
    return r;
}

inline std::string pixelText(const PictureView& img, int x, int y)
{
    std::ostringstream s;
    s << "(";
    for (int c = 0; c < img.componentCount(); ++c)
        s << (c ? ", " : "") << img.get(x, y, c);
    s << ")";
    return s.str();
}

// Counts and lists the first few faults of one kind.
class Faults {
public:
    explicit Faults(std::string what) : what_(std::move(what)) {}
    void add(int x, int y, const std::string& detail)
    {
        if (count_++ < 5)
            examples_ << "\n    at (" << x << ", " << y << "): " << detail;
    }
    long count() const { return count_; }
    std::string text(long total) const
    {
        return count_ ? "\n  " + std::to_string(count_) + " of " + std::to_string(total) + " pixels " + what_ +
                            examples_.str()
                      : std::string();
    }
    void into(PictureComparison& r, long total) const
    {
        if (!count_)
            return;
        r.same = false;
        r.report += text(total);
    }

private:
    std::string what_;
    long count_ = 0;
    std::ostringstream examples_;
};

} // namespace compare_detail

// UV Unwrap and UV Rewrap: coverage, then colour inside it.
inline PictureComparison compareCoverage(const PictureView& cpu, const PictureView& gpu, SamplingTolerance tol = {})
{
    using namespace compare_detail;
    PictureComparison r;
    if (!sameBounds(cpu, gpu))
        return differentBounds();
    const PictureView& b = cpu;
    const int nc = cpu.componentCount();
    auto filled = [nc](const PictureView& img, int x, int y) {
        for (int c = 0; c < nc; ++c)
            if (img.get(x, y, c) != 0.0f)
                return true;
        return false;
    };
    Mask cpuFilled(cpu), gpuFilled(gpu);
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            const bool c = filled(cpu, x, y), g = filled(gpu, x, y);
            if (c)
                cpuFilled.set(x, y);
            if (g)
                gpuFilled.set(x, y);
            r.cpuMarked += c;
            r.bothMarked += c && g;
        }
    Faults coverage("filled in one picture and empty in the other");
    std::ostringstream valueWhat;
    valueWhat << "filled in both with a component more than " << kValueStep << " apart";
    Faults value(valueWhat.str());
    const auto both = [&](int x, int y) { return "CPU " + pixelText(cpu, x, y) + ", GPU " + pixelText(gpu, x, y); };
    Faults extra("filled farther than the shift from the CPU's coverage");
    Faults missing("empty farther than the shift inside the CPU's coverage");
    Faults colour("outside the CPU's neighbourhood widened by the filter tolerance");
    const int r0 = tol.shiftPx;
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            const bool c = cpuFilled.at(x, y), g = gpuFilled.at(x, y);
            if (c != g)
                coverage.add(x, y, both(x, y));
            if (g && !c) {
                if (!cpuFilled.near(x, y, r0, true))
                    extra.add(x, y, "GPU " + pixelText(gpu, x, y));
                continue;
            }
            if (c && !g) {
                if (!cpuFilled.near(x, y, r0, false))
                    missing.add(x, y, "CPU " + pixelText(cpu, x, y));
                continue;
            }
            if (!c)
                continue;
            for (int k = 0; k < nc; ++k)
                if (!(std::fabs(cpu.get(x, y, k) - gpu.get(x, y, k)) <= kValueStep)) {
                    value.add(x, y, both(x, y));
                    break;
                }
            for (int k = 0; k < nc; ++k) {
                float lo = INFINITY, hi = -INFINITY;
                for (int dy = -r0; dy <= r0; ++dy)
                    for (int dx = -r0; dx <= r0; ++dx)
                        if (cpuFilled.at(x + dx, y + dy)) {
                            const float v = cpu.get(x + dx, y + dy, k);
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                const float v = gpu.get(x, y, k);
                if (!(v >= lo - tol.filter && v <= hi + tol.filter)) {
                    std::ostringstream d;
                    d << "component " << k << ": GPU " << v << ", CPU around it " << lo << " to " << hi << ", CPU "
                      << pixelText(cpu, x, y) << ", GPU " << pixelText(gpu, x, y);
                    colour.add(x, y, d.str());
                    break;
                }
            }
        }
    const long total = long(cpu.width()) * cpu.height();
    r.coverageDiffers = coverage.count();
    r.valueDiffers = value.count();
    r.differences = coverage.text(total) + value.text(total);
    extra.into(r, total);
    missing.into(r, total);
    colour.into(r, total);
    return r;
}

// Wireframe: the lines (pixels that differ from the source) within the shift of each other, both ways.
// `lineColour` empty: the GPU's line pixels must have the colour of the CPU's; else that colour.
inline PictureComparison compareLines(const PictureView& cpu, const PictureView& gpu, const PictureView& source,
                                      SamplingTolerance tol = {}, std::vector<float> lineColour = {})
{
    using namespace compare_detail;
    PictureComparison r;
    if (!sameBounds(cpu, gpu) || !sameBounds(cpu, source))
        return differentBounds();
    const PictureView& b = cpu;
    const int nc = cpu.componentCount();
    auto differs = [nc, &source](const PictureView& img, int x, int y) {
        for (int c = 0; c < nc; ++c)
            if (img.get(x, y, c) != source.get(x, y, c))
                return true;
        return false;
    };
    Mask cpuLine(cpu), gpuLine(gpu);
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            const bool c = differs(cpu, x, y), g = differs(gpu, x, y);
            r.cpuMarked += c;
            r.bothMarked += c && g;
            if (c) {
                cpuLine.set(x, y);
                if (lineColour.empty())
                    for (int c = 0; c < nc; ++c)
                        lineColour.push_back(cpu.get(x, y, c));
            }
            if (g)
                gpuLine.set(x, y);
        }
    Faults stray("on a GPU line farther than the shift from every CPU line");
    Faults missing("on a CPU line farther than the shift from every GPU line");
    Faults colour("on a GPU line in another colour than the line colour");
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            if (gpuLine.at(x, y)) {
                if (!cpuLine.near(x, y, tol.shiftPx, true))
                    stray.add(x, y, "GPU " + pixelText(gpu, x, y));
                for (int c = 0; c < nc && c < int(lineColour.size()); ++c)
                    if (gpu.get(x, y, c) != lineColour[size_t(c)]) {
                        colour.add(x, y, "GPU " + pixelText(gpu, x, y));
                        break;
                    }
            }
            if (cpuLine.at(x, y) && !gpuLine.near(x, y, tol.shiftPx, true))
                missing.add(x, y, "CPU " + pixelText(cpu, x, y));
        }
    const long total = long(cpu.width()) * cpu.height();
    stray.into(r, total);
    missing.into(r, total);
    colour.into(r, total);
    return r;
}

} // namespace gpucmp
