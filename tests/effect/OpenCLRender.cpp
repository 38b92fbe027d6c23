// The effect rendered through the test host in OpenCL mode (images as buffers of the host's context,
// its in-order queue, the output read back after clFinish), compared with the CPU pass of the same
// scene and frame (gpuEnable on, no GPU path: the CPU bands).
//
// Where the two paths are meant to agree the comparison is exact: the pass-through, pixels no triangle
// covers, pixels away from lines. Elsewhere each tolerance names the rule it comes from:
// - line stepping: the CPU draws an edge by integer stepping between its truncated ends, the kernel by
//   stepping a float point one pixel along the major axis; the two lines lie within a pixel of each other;
// - float evaluation: the program is built with relaxed maths (contracted multiply-adds), so positions
//   and colours may differ in the last bits;
// - coverage: a pixel centre on a triangle's edge may fall either way under the two evaluations, so
//   the outline of a covered area may differ by a pixel;
// - tie-breaking: where two triangles reach the same depth (a shared edge) the kernel keeps any of
//   them and the CPU the first, so such a pixel may take its neighbour triangle's colour.
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EffectTestSupport.h"

namespace {

using namespace efx;

std::string fixture(const std::string& name) { return std::string(TRELVIX_FIXTURES) + "/" + name; }
bool exists(const std::string& path) { return std::ifstream(path).good(); }

constexpr int W = 320, H = 180;
// The dense mesh is compared at a size where its edges span pixels: the kernel draws nothing for an
// edge shorter than a pixel (line stepping), the CPU at least its end pixel.
constexpr int kDenseScale = 3;

// A smooth source with a soft pattern and a soft, never empty alpha: bicubic overshoot stays small,
// and the unwrap shows that it carries the source's alpha.
std::shared_ptr<ImageBuffer> makeSource(OfxRectI bounds = {0, 0, W, H})
{
    auto img = std::make_shared<ImageBuffer>(bounds, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            img->set(x, y, 0, 0.5f + 0.4f * std::sin(x * 0.05f));
            img->set(x, y, 1, 0.5f + 0.4f * std::cos(y * 0.07f));
            img->set(x, y, 2, float(x + y) / float(bounds.x2 + bounds.y2));
            img->set(x, y, 3, 0.6f + 0.3f * std::sin(y * 0.04f));
        }
    return img;
}

// A UV texture of smooth colour and alpha (a paint patch, partly transparent).
std::shared_ptr<ImageBuffer> makeTexture(int size = 128, const std::string& comps = kOfxImageComponentRGBA)
{
    auto img = std::make_shared<ImageBuffer>(OfxRectI{0, 0, size, size}, kOfxBitDepthFloat, comps);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            img->set(x, y, 0, float(x) / size);
            img->set(x, y, 1, float(y) / size);
            img->set(x, y, 2, 0.5f + 0.5f * std::sin((x + y) * 0.1f));
            img->set(x, y, 3, 0.6f + 0.3f * std::cos(x * 0.05f));
        }
    return img;
}

class OpenCLRender : public EffectTest {
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        if (IsSkipped())
            return;
        HostOptions opts;
        opts.openCL = true;
        opts.threads = 2;
        load(opts);
        if (!host_->openCL())
            GTEST_SKIP() << "no OpenCL: " << host_->openCLError();
        inst = instance(kOfxImageEffectContextGeneral);
    }

    // Renders the frame; the output stays in `out`.
    OfxStatus render(bool openCL, std::shared_ptr<ImageBuffer> out, void* queue = nullptr)
    {
        inst->setImage("Output", out);
        RenderRequest req;
        req.openCLEnabled = openCL;
        req.openCLQueue = openCL ? (queue ? queue : host_->openCL()->queue()) : nullptr;
        return inst->render(req);
    }

    std::shared_ptr<ImageBuffer> blank(float v = 0.25f, OfxRectI b = {0, 0, W, H})
    {
        return makeImage(b, kOfxBitDepthFloat, kOfxImageComponentRGBA, {v, v, v, v});
    }

    // CPU and OpenCL renders of the current set-up.
    void renderBoth(std::shared_ptr<ImageBuffer>& cpu, std::shared_ptr<ImageBuffer>& gpu, OfxRectI b)
    {
        cpu = blank(0.25f, b);
        gpu = blank(0.25f, b);
        ASSERT_EQ(render(false, cpu), kOfxStatOK);
        ASSERT_EQ(render(true, gpu), kOfxStatOK);
    }

    void useScene(const std::string& path, int mode, OfxRectI b = {0, 0, W, H})
    {
        inst->param("alembicFile").setString(path);
        inst->param("uvMode").setValue(mode);
        inst->setImage("Source", makeSource(b));
        if (mode == 2)
            inst->setImage("UVTexture", makeTexture());
    }

    std::unique_ptr<Effect> inst;
};

struct Px {
    float c[4];
};
Px at(const ImageBuffer& img, int x, int y)
{
    return Px{{img.get(x, y, 0), img.get(x, y, 1), img.get(x, y, 2), img.get(x, y, 3)}};
}
bool same(const Px& a, const Px& b)
{
    for (int c = 0; c < 4; ++c)
        if (a.c[c] != b.c[c])
            return false;
    return true;
}
bool isGreen(const Px& p) { return p.c[0] == 0.0f && p.c[1] == 1.0f && p.c[2] == 0.0f && p.c[3] == 1.0f; }
bool written(const Px& p) { return p.c[3] != 0.0f; }  // both unwrap and rewrap start from a cleared frame
float colourDiff(const Px& a, const Px& b)
{
    float d = 0;
    for (int c = 0; c < 4; ++c)
        d = std::max(d, std::fabs(a.c[c] - b.c[c]));
    return d;
}
std::string where(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

template <class Pred>
bool anyNear(const ImageBuffer& img, int x, int y, int r, Pred pred)
{
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && nx < img.width() && ny >= 0 && ny < img.height() && pred(at(img, nx, ny)))
                return true;
        }
    return false;
}

void expectWireframeMatches(const ImageBuffer& cpu, const ImageBuffer& gpu, const ImageBuffer& src, const std::string& what)
{
    int green = 0, bad = 0;
    for (int y = 0; y < gpu.height(); ++y)
        for (int x = 0; x < gpu.width(); ++x) {
            const Px g = at(gpu, x, y), c = at(cpu, x, y);
            if (isGreen(g)) {
                ++green;
                // line stepping: every kernel pixel lies within a pixel of a CPU line pixel; on row and
                // column 0 within two, as the kernel truncates points in (-1, 0) to 0 too.
                const int r = x == 0 || y == 0 ? 2 : 1;
                if (!anyNear(cpu, x, y, r, isGreen) && bad++ < 5)
                    ADD_FAILURE() << what << ": kernel line pixel far from the CPU lines at " << where(x, y);
            } else {
                // Off the lines: the copied source, exactly.
                if (!same(g, at(src, x, y)) && bad++ < 5)
                    ADD_FAILURE() << what << ": not the source at " << where(x, y);
                if (isGreen(c) && !anyNear(gpu, x, y, x == 0 || y == 0 ? 2 : 1, isGreen) && bad++ < 5)
                    ADD_FAILURE() << what << ": CPU line pixel far from the kernel lines at " << where(x, y);
            }
        }
    EXPECT_GT(green, 100) << what << ": the scene draws lines";
    EXPECT_EQ(bad, 0) << what;
}

void expectAreaModeMatches(const ImageBuffer& cpu, const ImageBuffer& gpu, bool rewrap, const std::string& what)
{
    int both = 0, oneOnly = 0, ties = 0, bad = 0;
    for (int y = 0; y < gpu.height(); ++y)
        for (int x = 0; x < gpu.width(); ++x) {
            const Px g = at(gpu, x, y), c = at(cpu, x, y);
            const bool wg = written(g), wc = written(c);
            if (!wg && !wc) {
                // Uncovered: cleared on both paths, exactly.
                if (!same(g, Px{{0, 0, 0, 0}}) && bad++ < 5)
                    ADD_FAILURE() << what << ": uncovered pixel not cleared at " << where(x, y);
                continue;
            }
            if (wg != wc) {
                // coverage: only on the outline of a covered area.
                ++oneOnly;
                if (!anyNear(cpu, x, y, 1, [](const Px& p) { return !written(p); }) && bad++ < 5)
                    ADD_FAILURE() << what << ": covered by one path only, inside an area, at " << where(x, y);
                continue;
            }
            ++both;
            // Colour and alpha alike: the unwrap carries the source's alpha, the rewrap the texture's.
            const float d = colourDiff(g, c);
            // float evaluation (relaxed maths) moves sample points by a tiny fraction of a pixel.
            constexpr float kEval = 2e-3f;
            if (d <= kEval)
                continue;
            if (!rewrap) {
                if (bad++ < 5)
                    ADD_FAILURE() << what << ": colour differs by " << d << " at " << where(x, y);
                continue;
            }
            // tie-breaking: on an edge shared by two triangles both cover the pixel at (nearly) the same
            // depth, and relaxed maths may let the other one win. Its colour is its own mapping's, which
            // across a seam (the two triangles of a quad map uv affinely, each its own way) jumps by
            // about the seam's contrast: it lies within the CPU's colours around the pixel, widened by
            // their spread, two pixels around (the division of the CPU's weights is a multiplication by
            // the reciprocal in the kernels, enough to flip such a near tie).
            ++ties;
            bool within = true;
            for (int k = 0; k < 4; ++k) {
                float lo = 1e30f, hi = -1e30f;
                anyNear(cpu, x, y, 2, [&](const Px& p) {
                    if (written(p)) {
                        lo = std::min(lo, p.c[k]);
                        hi = std::max(hi, p.c[k]);
                    }
                    return false;
                });
                const float spread = std::max(0.01f, hi - lo);
                within = within && g.c[k] >= lo - spread && g.c[k] <= hi + spread;
            }
            if (!within && bad++ < 5)
                ADD_FAILURE() << what << ": colour differs by " << d << " at " << where(x, y);
        }
    EXPECT_GT(both, 500) << what << ": the scene covers pixels";
    EXPECT_LE(oneOnly, both / 50 + 4) << what << ": coverage differs beyond the outline";
    EXPECT_LE(ties, both / 30 + 4) << what << ": too many tie-broken pixels";
    EXPECT_EQ(bad, 0) << what;
}

struct SceneCase {
    const char* name;
    std::string path;
    int scale;
};

std::vector<SceneCase> scenes()
{
    return {{"scene_full ogawa", dataDir() + "/scene_full.ogawa.abc", 1},
            {"scene_full fbx", dataDir() + "/scene_full.fbx", 1},
            {"dense mesh", fixture("abc/bench_dense.ogawa.abc"), kDenseScale}};
}

TEST_F(OpenCLRender, EveryModeMatchesTheCpuPass)
{
    for (const SceneCase& s : scenes()) {
        if (!exists(s.path)) {
            ADD_FAILURE() << "missing fixture " << s.path;
            continue;
        }
        for (int mode : {0, 1, 2}) {
            const std::string what = std::string(s.name) + " mode " + std::to_string(mode);
            const OfxRectI bounds{0, 0, W * s.scale, H * s.scale};
            useScene(s.path, mode, bounds);
            std::shared_ptr<ImageBuffer> cpu, gpu;
            renderBoth(cpu, gpu, bounds);
            if (mode == 0)
                expectWireframeMatches(*cpu, *gpu, *inst->clip("Source").image(), what);
            else
                expectAreaModeMatches(*cpu, *gpu, mode == 2, what);
        }
    }
}

TEST_F(OpenCLRender, FallbacksGiveThePassThrough)
{
    const auto src = makeSource();
    struct Case {
        const char* name;
        std::string scene;
        int mode;
        std::shared_ptr<ImageBuffer> texture;
    } cases[] = {
        {"no scene file, wireframe", "", 0, nullptr},
        {"no scene file, unwrap", "", 1, nullptr},
        {"no scene file, rewrap", "", 2, makeTexture()},
        {"a file that loads no mesh", dataDir() + "/does_not_exist.abc", 1, nullptr},
    };
    for (const Case& c : cases) {
        inst->param("alembicFile").setString(c.scene);
        inst->param("uvMode").setValue(c.mode);
        inst->setImage("Source", src);
        if (c.texture)
            inst->setImage("UVTexture", c.texture);
        else
            inst->setConnected("UVTexture", false);
        auto out = blank();
        ASSERT_EQ(render(true, out), kOfxStatOK) << c.name;
        EXPECT_TRUE(out->samePixels(*src)) << c.name;
    }
}

TEST_F(OpenCLRender, RefusalsAndSilentReturns)
{
    useScene(dataDir() + "/scene_full.ogawa.abc", 0);
    {
        inst->param("gpuEnable").setValue(0);
        auto out = blank();
        EXPECT_EQ(render(true, out), kOfxStatGPURenderFailed) << "GPU rendering switched off";
        EXPECT_TRUE(out->samePixels(*blank())) << "the destination is not touched";
        inst->param("gpuEnable").setValue(1);
        // The host then renders on the CPU, as the status asks.
        auto cpu = blank();
        EXPECT_EQ(render(false, cpu), kOfxStatOK);
    }
    {
        auto out = makeImage({0, 0, W, H}, kOfxBitDepthByte, kOfxImageComponentRGBA, {0.25f, 0.25f, 0.25f, 0.25f});
        inst->setImage("Source", makeImage({0, 0, W, H}, kOfxBitDepthByte, kOfxImageComponentRGBA));
        EXPECT_EQ(render(true, out), kOfxStatGPURenderFailed) << "an 8-bit frame";
        inst->setImage("Source", makeSource());
    }
    {
        auto out = makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentAlpha, {0.25f});
        inst->setImage("Source", makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentAlpha));
        EXPECT_EQ(render(true, out), kOfxStatGPURenderFailed) << "a one-channel float frame";
        EXPECT_TRUE(out->samePixels(*makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentAlpha, {0.25f})));
        inst->setImage("Source", makeSource());
    }
    {
        inst->setImage("Source", nullptr);
        auto out = blank();
        EXPECT_EQ(render(true, out), kOfxStatOK) << "no source";
        EXPECT_TRUE(out->samePixels(*blank()));
        inst->setImage("Source", makeSource());
    }
    {
        auto out = blank();
        inst->setImage("Output", out);
        RenderRequest req;
        req.openCLEnabled = true;  // and no queue: handed back like every other refusal
        EXPECT_EQ(inst->render(req), kOfxStatGPURenderFailed) << "no queue";
        EXPECT_TRUE(out->samePixels(*blank()));
    }
}

// A UV Rewrap the kernels cannot draw as the CPU pass does goes back to the host untouched; the host's
// CPU render of it then succeeds.
TEST_F(OpenCLRender, RewrapsTheKernelsCannotDrawAreHandedBack)
{
    const std::string scene = dataDir() + "/scene_full.ogawa.abc";
    struct Case {
        const char* name;
        std::shared_ptr<ImageBuffer> texture;
        std::shared_ptr<ImageBuffer> matte;
    } cases[] = {
        {"no UV texture (the CPU pass bakes the source)", nullptr, nullptr},
        {"an RGB texture", makeTexture(64, kOfxImageComponentRGB), nullptr},
        {"a connected matte", makeTexture(), makeImage({0, 0, 64, 64}, kOfxBitDepthFloat, kOfxImageComponentAlpha, {0.5f})},
    };
    for (const Case& c : cases) {
        useScene(scene, 2);
        if (c.texture)
            inst->setImage("UVTexture", c.texture);
        else
            inst->setConnected("UVTexture", false);
        if (c.matte)
            inst->setImage("Matte", c.matte);
        else
            inst->setConnected("Matte", false);
        auto out = blank();
        EXPECT_EQ(render(true, out), kOfxStatGPURenderFailed) << c.name;
        EXPECT_TRUE(out->samePixels(*blank())) << c.name;
        auto cpu = blank();
        EXPECT_EQ(render(false, cpu), kOfxStatOK) << c.name;
        inst->setConnected("UVTexture", true);
        inst->setConnected("Matte", false);
    }
}

TEST_F(OpenCLRender, AFailingEntryFunctionFailsTheRenderWithTheGpuStatus)
{
    // An out-of-order queue of the host's context: the back-end refuses it before enqueuing anything.
    cl_command_queue queue = static_cast<cl_command_queue>(host_->openCL()->queue());
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof device, &device, nullptr), CL_SUCCESS);
    cl_int err = CL_SUCCESS;
    cl_command_queue ooo = clCreateCommandQueue(static_cast<cl_context>(host_->openCL()->context()), device,
                                                CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &err);
    if (err != CL_SUCCESS)
        GTEST_SKIP() << "the device has no out-of-order queues";
    for (int mode : {0, 1, 2}) {
        useScene(dataDir() + "/scene_full.ogawa.abc", mode);
        auto out = blank();
        EXPECT_EQ(render(true, out, ooo), kOfxStatGPURenderFailed) << "mode " << mode;
        EXPECT_TRUE(out->samePixels(*blank())) << "mode " << mode;
    }
    clReleaseCommandQueue(ooo);
}

}  // namespace
