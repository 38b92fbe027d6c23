// Scenes built like real shots, each mode rendered on the CPU pass and on a GPU path through the test host
// (the host's CUDA stream in-process, on a stand-in runtime that runs the kernel bodies on the CPU; see
// GpuHardScenesCuda), and the two pictures compared by the one comparison of GpuCpuCompare.h:
// - a ground grid that runs from behind the camera to the horizon, a back wall, and a pillar exported
//   without UVs (tests/data/gpu_scenes/ground_grid.fbx), also with film offsets, and the ground alone;
// - a wall whose near edge is a hand's width in front of the lens, and a floor (wall_near_lens.fbx);
// - a camera in the Quillon rig looking over a ground and a wall (an Alembic archive written here);
// - a slanted card of 16 x 16 quads whose UVs fill the layout (grid_card.fbx), unwrapped into a frame where the
//   quads' shared edges run through pixel centres (232 x 136: u W and v H land on .5 at every odd grid line);
// - a triangle from 0.04 in front of the lens down to the ground 20 away, over a wall (near_lens_triangle.fbx),
//   and a sliver from 1e-4 in front of the lens (sliver_at_lens.fbx), whose rewrap depth, carried past its
//   near edge by the coverage reach, comes out at or behind the camera plane;
// - two cards facing the camera, every corner at one depth and each diagonal through pixel centres, one with
//   trapezoid UVs, the other with its triangles on two UV islands, partly over a wall (facing_card.fbx).
// The source has a smooth pattern and alpha below 1 in places (the unwrap carries it); the UV texture is a
// paint patch with transparent holes (the rewrap carries its alpha).
//
// Besides the shared comparison's tolerances, the UV pictures are counted pixel for pixel (coverageDiffers,
// valueDiffers): every path decides coverage by the CPU pass's rule, so none may differ there, and the values
// agree too wherever the path reads through the CPU's filter (see valuesExact).
//
// Ordinary frames of these shots are rendered on the GPU path, not handed back: an OpenCL render answers OK,
// and the Vulkan hand-off takes the frame (VULKAN_TEST_MODE=1 fills a frame offered to the device green,
// and the device's picture is not bit for bit the CPU's). Frames the
// path may hand back instead (a matte, no UV texture) must then be the host's to render again (OpenCL:
// kOfxStatGPURenderFailed) or the CPU's (Vulkan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "CudaCpuRuntime.h"
#include "EffectTestSupport.h"
#include "GpuCpuCompare.h"
#include "GpuDispatch.h"
#include "GpuSceneSupport.h"
#include "OgawaBuilder.h"
#include "PngIO.h"
#include "SceneLoaders.h"
#include "ofxGPURender.h"

namespace efx {
namespace {

constexpr int W = 320, H = 180;  // the frame of most shots
constexpr int kTexSize = 128;

// The Quillon rig (Scale / Rotation / Translation / Camera1 / camera) over a ground grid with UVs from
// behind the camera to the distance, and a wall with UVs; written once per process.
std::string quillonScene()
{
    namespace ob = ogawa_builder;
    using ob::Object;
    static const std::string path = [] {
        auto grid = [](const std::string& name, int nx, int nz, float x0, float x1, float z0, float z1,
                       float yAt, bool wall) {
            std::vector<float> p, uv;
            std::vector<int32_t> idx, counts;
            for (int j = 0; j <= nz; ++j)
                for (int i = 0; i <= nx; ++i) {
                    const float s = float(i) / nx, t = float(j) / nz;
                    const float x = x0 + (x1 - x0) * s, a = z0 + (z1 - z0) * t;
                    p.insert(p.end(), {x, wall ? a : yAt, wall ? yAt : a});
                    uv.insert(uv.end(), {wall ? 0.5f + 0.5f * s : 0.5f * s, t});
                }
            for (int j = 0; j < nz; ++j)
                for (int i = 0; i < nx; ++i) {
                    const int a = j * (nx + 1) + i;
                    idx.insert(idx.end(), {a, a + 1, a + nx + 2, a + nx + 1});
                    counts.push_back(4);
                }
            Object o;
            o.name = name;
            o.meta = ob::meshMeta();
            o.schemaName = ".geom";
            o.schemaMeta = "schema=AbcGeom_PolyMesh_v1;schemaBaseType=AbcGeom_GeomBase_v1";
            o.schema = {
                ob::Property{ob::Property::Array, "P", "geoScope=vtx;interpretation=point", 10, 3, {ob::keyed(p)}, {}},
                ob::Property{ob::Property::Array, ".faceIndices", "", 6, 1, {ob::keyed(idx)}, {}},
                ob::Property{ob::Property::Array, ".faceCounts", "", 6, 1, {ob::keyed(counts)}, {}},
                ob::Property{ob::Property::Array, "uv", "geoScope=vtx;interpretation=vector", 10, 2, {ob::keyed(uv)}, {}},
            };
            return o;
        };
        const std::vector<Object> rig = {ob::translateXform("Scale", 0, 0, 0), ob::translateXform("Rotation", 0, 0, 0),
                                         ob::translateXform("Translation", 0.5, 1.6, 4),
                                         ob::translateXform("Camera1", 0, 0, 0)};
        ob::ArchiveWriter w;
        const uint64_t cam = w.writeChain(rig, ob::camera("cameraShape", 30));
        const Object ground = grid("ground", 10, 16, -40, 40, 60, -200, 0, false);
        const Object wall = grid("wall", 6, 3, -20, 20, 0, 10, -30, true);
        const uint64_t g = w.writeObject(ground), wl = w.writeObject(wall);
        const std::string out = ob::scratch("quillon_shot.abc").string();
        ob::writeFile(out, w.writeOver({rig[0], ground, wall}, {cam, g, wl}));
        return out;
    }();
    return path;
}

std::string sceneFile(const std::string& name) { return std::string(TRELVIX_TEST_DATA) + "/gpu_scenes/" + name; }

// A smooth w x h source whose alpha dips below 1 in a band, never to 0 (the unwrap carries the source's alpha).
std::shared_ptr<ImageBuffer> makeSource(int w, int h)
{
    auto img = std::make_shared<ImageBuffer>(OfxRectI{0, 0, w, h}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            img->set(x, y, 0, 0.5f + 0.4f * std::sin(x * 0.05f));
            img->set(x, y, 1, 0.5f + 0.4f * std::cos(y * 0.07f));
            img->set(x, y, 2, float(x + y) / float(w + h));
            img->set(x, y, 3, 0.7f + 0.3f * std::cos(x * 0.03f));
        }
    return img;
}

// A paint patch in UV space: smooth colour, premultiplied by an alpha with transparent round holes and
// soft edges.
std::shared_ptr<ImageBuffer> makePaintPatch()
{
    auto img = std::make_shared<ImageBuffer>(OfxRectI{0, 0, kTexSize, kTexSize}, kOfxBitDepthFloat,
                                             kOfxImageComponentRGBA);
    const float holes[][3] = {{30, 40, 14}, {90, 70, 20}, {60, 110, 10}, {110, 20, 12}};
    for (int y = 0; y < kTexSize; ++y)
        for (int x = 0; x < kTexSize; ++x) {
            float a = 1.0f;
            for (const auto& h : holes) {
                const float d = std::hypot(x - h[0], y - h[1]);
                a = std::min(a, std::clamp((d - h[2]) / 4.0f, 0.0f, 1.0f));
            }
            img->set(x, y, 0, a * (0.2f + 0.7f * float(x) / kTexSize));
            img->set(x, y, 1, a * (0.2f + 0.7f * float(y) / kTexSize));
            img->set(x, y, 2, a * (0.5f + 0.3f * std::sin((x + y) * 0.1f)));
            img->set(x, y, 3, a);
        }
    return img;
}

// A matte in UV space: a soft diagonal ramp.
std::shared_ptr<ImageBuffer> makeMatte()
{
    auto img = std::make_shared<ImageBuffer>(OfxRectI{0, 0, kTexSize, kTexSize}, kOfxBitDepthFloat,
                                             kOfxImageComponentAlpha);
    for (int y = 0; y < kTexSize; ++y)
        for (int x = 0; x < kTexSize; ++x)
            img->set(x, y, 0, std::clamp(float(x + y) / (2.0f * kTexSize), 0.0f, 1.0f));
    return img;
}

struct Shot {
    std::string name;
    std::string (*scene)();
    double filmOffsetH = 0, filmOffsetV = 0;
    int geometryIndex = 0;  // 0: every mesh
    int width = W, height = H;
    bool fillsLayout = false;  // the meshes' UVs cover the whole unit square, every corner in view
};

std::string groundGrid() { return sceneFile("ground_grid.fbx"); }
std::string wallNearLens() { return sceneFile("wall_near_lens.fbx"); }
std::string gridCard() { return sceneFile("grid_card.fbx"); }
std::string nearLensTriangle() { return sceneFile("near_lens_triangle.fbx"); }
std::string facingCard() { return sceneFile("facing_card.fbx"); }
std::string sliverAtLens() { return sceneFile("sliver_at_lens.fbx"); }

const std::vector<Shot>& shots()
{
    static const std::vector<Shot> s = {
        {"ground grid", groundGrid},
        {"ground alone", groundGrid, 0, 0, 1},
        {"ground grid, film offsets", groundGrid, 6.0, -4.0},
        {"wall near the lens", wallNearLens},
        {"Quillon camera", quillonScene},
        // 232 / 16 = 14.5 and 136 / 16 = 8.5: the grid lines of odd index run through pixel centres. The
        // card's quads are split into (a b c) and (c d a), so an edge shared by two quads is on both sides the
        // edge whose weight (1 - w0 - w1) is rounded.
        {"grid card", gridCard, 0, 0, 0, 232, 136, true},
        {"triangle from the lens over a wall", nearLensTriangle},
        // 360 x 200: the cards' corners land on pixel centres (see the file).
        {"cards facing the camera", facingCard, 0, 0, 0, 360, 200},
        // 181 rows: the sliver's near edge runs 0.005 px beside the centres of the middle row, so those
        // pixels take it through the coverage reach, at view z >= 0 (the nearest there).
        {"sliver from a ten-thousandth in front of the lens", sliverAtLens, 0, 0, 0, 320, 181},
    };
    return s;
}

// Pixels of a UV Unwrap whose centre lies inside a layout that fills the unit square (so every pixel) and
// which are transparent: the layout's triangles left them to each other.
long holesInLayout(const ImageBuffer& img)
{
    long holes = 0;
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
        for (int x = img.bounds().x1; x < img.bounds().x2; ++x)
            holes += !(img.get(x, y, 3) > 0.0f);
    return holes;
}

// What the rewrap reads besides the geometry.
enum class Inputs { Texture, TextureAndMatte, NoTexture };
const char* inputsName(Inputs i)
{
    return i == Inputs::Texture ? "paint patch" : i == Inputs::TextureAndMatte ? "paint patch and matte" : "no UV texture";
}

struct Case {
    const Shot* shot;
    int mode;
    Inputs inputs;
    std::string name() const
    {
        static const char* const modes[] = {"Wireframe", "UV Unwrap", "UV Rewrap"};
        return shot->name + ", " + modes[mode] + (mode == 2 ? std::string(", ") + inputsName(inputs) : "");
    }
    // Frames a path may hand back instead of rendering them.
    bool mayHandBack() const { return mode == 2 && inputs != Inputs::Texture; }
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    for (const Shot& s : shots())
        for (int mode : {0, 1, 2})
            for (Inputs in : {Inputs::Texture, Inputs::TextureAndMatte, Inputs::NoTexture})
                if (mode == 2 || in == Inputs::Texture)
                    out.push_back({&s, mode, in});
    return out;
}

class GpuHardScenes : public EffectTest {
protected:
    // The plug-in in a host without GPU queues, rendering on four threads.
    void loadHost()
    {
        HostOptions opts;
        opts.threads = 4;
        load(opts);
    }

    void setUpCase(Effect& inst, const Case& c)
    {
        inst.param("alembicFile").setString(c.shot->scene());
        inst.param("uvMode").setValue(c.mode);
        inst.param("filmOffsetH").setValue(c.shot->filmOffsetH);
        inst.param("filmOffsetV").setValue(c.shot->filmOffsetV);
        inst.param("geometryIndex").setValue(c.shot->geometryIndex);
        inst.setImage("Source", source(*c.shot));
        connect(inst, "UVTexture", c.mode == 2 && c.inputs != Inputs::NoTexture ? texture_ : nullptr);
        connect(inst, "Matte", c.mode == 2 && c.inputs == Inputs::TextureAndMatte ? matte_ : nullptr);
    }
    static void connect(Effect& inst, const std::string& clip, std::shared_ptr<ImageBuffer> img)
    {
        inst.setConnected(clip, img != nullptr);
        inst.setImage(clip, std::move(img));
    }

    // The source of a shot's frame size, made once.
    std::shared_ptr<ImageBuffer> source(const Shot& s)
    {
        std::shared_ptr<ImageBuffer>& img = sources_[{s.width, s.height}];
        if (!img)
            img = makeSource(s.width, s.height);
        return img;
    }

    // Output buffers start with a value no pass writes, so a pixel the GPU leaves alone shows.
    static std::shared_ptr<ImageBuffer> blank(const Shot& s)
    {
        return makeImage({0, 0, s.width, s.height}, kOfxBitDepthFloat, kOfxImageComponentRGBA,
                         {0.25f, 0.25f, 0.25f, 0.25f});
    }

    // The Vulkan device draws its lines white (its own line colour), the other paths the CPU's green.
    gpucmp::PictureComparison compare(const std::string& path, const Case& c, const ImageBuffer& cpu,
                                      const ImageBuffer& gpu)
    {
        if (c.mode != 0)
            return gpucmp::compareCoverage(view(cpu), view(gpu));
        const ImageBuffer& src = *source(*c.shot);
        return path == "Vulkan" ? gpucmp::compareLines(view(cpu), view(gpu), view(src), {}, {1.0f, 1.0f, 1.0f, 1.0f})
                                : gpucmp::compareLines(view(cpu), view(gpu), view(src));
    }

    // Which direct counts of a UV picture must be 0: coverage on every path (one rule everywhere); values
    // where the path reads through the CPU pass's filters, the OpenCL and CUDA kernels (the same bodies, up to
    // float rounding) and the Vulkan rewrap (the same bilinear read). The Vulkan unwrap reads bilinearly at
    // texel centres where the CPU pass reads bicubically: its values are held to the filter rule only.
    static bool valuesExact(const std::string& path, const Case& c) { return path != "Vulkan" || c.mode == 2; }

    // With TRELVIX_GPU_SCENES_PNG set to a folder, both pictures of every case are written there to look at.
    void judge(const std::string& path, const Case& c, const ImageBuffer& cpu, const ImageBuffer& gpu)
    {
        if (const char* dir = std::getenv("TRELVIX_GPU_SCENES_PNG")) {
            std::string stem = path + " " + c.name();
            for (char& ch : stem)
                if (!std::isalnum(static_cast<unsigned char>(ch)))
                    ch = '_';
            std::string err;
            writePng(std::string(dir) + "/" + stem + ".cpu.png", cpu, &err);
            writePng(std::string(dir) + "/" + stem + ".gpu.png", gpu, &err);
        }
        const gpucmp::PictureComparison r = compare(path, c, cpu, gpu);
        EXPECT_TRUE(r.same) << path << ", " << c.name() << ": the GPU picture differs from the CPU's" << r.report;
        if (c.mode == 0)
            return;
        EXPECT_EQ(r.coverageDiffers, 0) << path << ", " << c.name() << ": coverage differs" << r.differences;
        if (valuesExact(path, c)) {
            EXPECT_EQ(r.valueDiffers, 0) << path << ", " << c.name() << ": values differ" << r.differences;
        }
        if (c.mode == 1 && c.shot->fillsLayout) {
            EXPECT_EQ(holesInLayout(cpu), 0) << path << ", " << c.name() << ": holes in the CPU's layout";
            EXPECT_EQ(holesInLayout(gpu), 0) << path << ", " << c.name() << ": holes in the GPU's layout";
        }
    }

    std::map<std::pair<int, int>, std::shared_ptr<ImageBuffer>> sources_;
    std::shared_ptr<ImageBuffer> texture_ = makePaintPatch();
    std::shared_ptr<ImageBuffer> matte_ = makeMatte();
};

// ---- The CPU pass on any number of the host's threads ----

class GpuHardScenesCpu : public GpuHardScenes {};

// The grid card's layout is whole, and the same picture, whether the host renders on one thread or on
// several that take the layout's strips as they come free.
TEST_F(GpuHardScenesCpu, GridCardLayoutIsWholeOnAnyThreadCount)
{
    const Shot& shot = *std::find_if(shots().begin(), shots().end(), [](const Shot& s) { return s.fillsLayout; });
    const Case c{&shot, 1, Inputs::Texture};
    std::shared_ptr<ImageBuffer> oneThread;
    for (int threads : {1, 3, 8}) {
        HostOptions opts;
        opts.threads = threads;
        load(opts);
        auto inst = instance(kOfxImageEffectContextGeneral);
        setUpCase(*inst, c);
        inst->param("gpuEnable").setValue(0);
        auto out = blank(shot);
        inst->setImage("Output", out);
        ASSERT_EQ(inst->render(RenderRequest{}), kOfxStatOK) << threads << " threads";
        EXPECT_EQ(holesInLayout(*out), 0) << threads << " threads";
        if (!oneThread)
            oneThread = out;
        else
            EXPECT_TRUE(out->samePixels(*oneThread)) << threads << " threads against one";
    }
}

// ---- The host's OpenCL queue (PoCL) ----

class GpuHardScenesOpenCL : public GpuHardScenes {
protected:
    void SetUp() override
    {
        GpuHardScenes::SetUp();
        if (IsSkipped())
            return;
        HostOptions opts;
        opts.openCL = true;
        opts.threads = 4;
        load(opts);
        if (!host_->openCL())
            GTEST_SKIP() << "no OpenCL: " << host_->openCLError();
    }
};

TEST_F(GpuHardScenesOpenCL, EveryModeGivesTheCpuPicture)
{
    auto inst = instance(kOfxImageEffectContextGeneral);
    for (const Case& c : cases()) {
        setUpCase(*inst, c);
        auto cpu = blank(*c.shot), gpu = blank(*c.shot);
        RenderRequest cpuReq;
        inst->param("gpuEnable").setValue(0);
        inst->setImage("Output", cpu);
        ASSERT_EQ(inst->render(cpuReq), kOfxStatOK) << c.name();
        RenderRequest gpuReq;
        gpuReq.openCLEnabled = true;
        gpuReq.openCLQueue = host_->openCL()->queue();
        inst->param("gpuEnable").setValue(1);
        inst->setImage("Output", gpu);
        const OfxStatus st = inst->render(gpuReq);
        if (st == kOfxStatGPURenderFailed && c.mayHandBack())
            continue;  // the host renders it again on the CPU
        if (st != kOfxStatOK) {
            ADD_FAILURE() << "OpenCL, " << c.name() << ": an ordinary frame was not rendered (status " << st << ")";
            continue;
        }
        judge("OpenCL", c, *cpu, *gpu);
    }
}

// ---- The effect's own Vulkan device, through the hand-off of the CPU pass (lavapipe under ctest) ----

class GpuHardScenesVulkan : public GpuHardScenes {
protected:
    void SetUp() override
    {
        GpuHardScenes::SetUp();
        if (!IsSkipped())
            loadHost();
    }
    OfxStatus renderCpuPass(Effect& inst, std::shared_ptr<ImageBuffer> out, bool gpuEnable)
    {
        inst.param("gpuEnable").setValue(gpuEnable ? 1 : 0);
        inst.setImage("Output", out);
        return inst.render(RenderRequest{});
    }
    ScopedEnv allowCpuDevice_{"TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1")};
};

bool allGreen(const ImageBuffer& img)
{
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
        for (int x = img.bounds().x1; x < img.bounds().x2; ++x)
            if (img.get(x, y, 0) != 0.0f || img.get(x, y, 1) != 1.0f || img.get(x, y, 2) != 0.0f)
                return false;
    return true;
}

TEST_F(GpuHardScenesVulkan, EveryModeGivesTheCpuPicture)
{
    auto inst = instance(kOfxImageEffectContextGeneral);
    for (const Case& c : cases()) {
        setUpCase(*inst, c);
        auto cpu = blank(*c.shot), gpu = blank(*c.shot), probe = blank(*c.shot);
        ASSERT_EQ(renderCpuPass(*inst, cpu, false), kOfxStatOK) << c.name();
        bool taken = false;
        {
            ScopedEnv fill("VULKAN_TEST_MODE", std::string("1"));
            ASSERT_EQ(renderCpuPass(*inst, probe, true), kOfxStatOK) << c.name();
            taken = allGreen(*probe);
        }
        {
            ScopedEnv normal("VULKAN_TEST_MODE", std::nullopt);
            ASSERT_EQ(renderCpuPass(*inst, gpu, true), kOfxStatOK) << c.name();
        }
        // The device samples differently from the CPU (filter, sample positions, line stepping), so a frame
        // it rendered is never bit for bit the CPU's on these scenes; a frame it handed back is.
        taken = taken && !gpu->samePixels(*cpu);
        if (!taken && !c.mayHandBack()) {
            ADD_FAILURE() << "Vulkan, " << c.name() << ": an ordinary frame stayed on the CPU";
            continue;
        }
        judge("Vulkan", c, *cpu, *gpu);
    }
}

// ---- The host's CUDA stream, through the CUDA launchers driving the kernel bodies on the CPU ----
//
// No CUDA device is needed: the processor is filled here as the render set-up fills it for the same
// parameters and scene, and its CUDA dispatch runs the whole CUDA host logic (pre-pass, arrays, launch
// shapes and order) on a stand-in runtime that runs each launch's kernel bodies as plain C++ over host
// memory. The CPU picture is the plug-in's, through the test host, as for the other paths.

// A float RGBA image with packed rows, as the host hands one to the CUDA path.
struct PackedImage {
    OfxRectI bounds;
    std::vector<float> pixels;
    std::unique_ptr<OFX::Image> image;
    explicit PackedImage(const ImageBuffer& from) : bounds(from.bounds())
    {
        const int w = from.width(), h = from.height(), n = from.componentCount();
        pixels.resize(size_t(w) * h * n);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < n; ++c)
                    pixels[(size_t(y) * w + x) * n + c] = from.get(bounds.x1 + x, bounds.y1 + y, c);
        image = std::make_unique<OFX::Image>(pixels.data(), bounds, w * n * int(sizeof(float)), OFX::eBitDepthFloat,
                                             n == 4 ? OFX::ePixelComponentRGBA : OFX::ePixelComponentAlpha);
    }
    void copyTo(ImageBuffer& to) const
    {
        const int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    to.set(bounds.x1 + x, bounds.y1 + y, c, pixels[(size_t(y) * w + x) * 4 + c]);
    }
};

class GpuHardScenesCuda : public GpuHardScenes {
protected:
    void SetUp() override
    {
        GpuHardScenes::SetUp();
        if (!IsSkipped())
            loadHost();
    }

    // The CUDA render of a case into `out`: the status the render would answer.
    OfxStatus renderCuda(const Case& c, ImageBuffer& out)
    {
        OFX::ImageEffect effect(nullptr);
        CameraProjectionProcessor<float, 4, 1> p(effect);
        PackedImage src(*source(*c.shot)), dst(out), tex(*texture_);
        PackedImage matte(*matte_);
        p.setDstImg(dst.image.get());
        p.srcImage = src.image.get();
        if (c.mode == 2 && c.inputs != Inputs::NoTexture)
            p.uvTextureImage = tex.image.get();
        if (c.mode == 2 && c.inputs == Inputs::TextureAndMatte) {
            p.matteImage = matte.image.get();
            p.matteConnected = true;
        }
        p.setRenderWindow({0, 0, c.shot->width, c.shot->height});
        p.uvMode = c.mode;
        p.geometryIndex = c.shot->geometryIndex;
        p.filmOffsetH = float(c.shot->filmOffsetH);
        p.filmOffsetV = float(c.shot->filmOffsetV);
        // The render set-up's scene time for frame 0 of a 24 fps host with no frame offset.
        const std::string path = c.shot->scene();
        const double sceneTime = 0.0;
        SceneCamera camera;
        const bool found = isFbxScenePath(path)
                               ? loadFbxMeshAndCamera(path, p.mesh, camera, sceneTime, p.geometryIndex)
                               : (loadAlembicMesh(path, p.mesh, sceneTime, p.geometryIndex),
                                  loadAlembicCamera(path, camera, sceneTime));
        if (!found)
            return kOfxStatFailed;
        p.useSceneCamera(camera);
        int stream = 0;  // any handle: the stand-in runs on the calling thread
        try {
            runGpuDispatch(p, 4, &stream, cudaGpuBackend());
        } catch (const OFX::Exception::Suite& e) {
            return e.status();
        }
        dst.copyTo(out);
        return kOfxStatOK;
    }
    cudacpu::Installed runtime_;
};

TEST_F(GpuHardScenesCuda, EveryModeGivesTheCpuPicture)
{
    auto inst = instance(kOfxImageEffectContextGeneral);
    for (const Case& c : cases()) {
        setUpCase(*inst, c);
        auto cpu = blank(*c.shot), gpu = blank(*c.shot);
        inst->param("gpuEnable").setValue(0);
        inst->setImage("Output", cpu);
        ASSERT_EQ(inst->render(RenderRequest{}), kOfxStatOK) << c.name();
        const OfxStatus st = renderCuda(c, *gpu);
        if (st == kOfxStatGPURenderFailed && c.mayHandBack())
            continue;  // the host renders it again on the CPU
        if (st != kOfxStatOK) {
            ADD_FAILURE() << "CUDA, " << c.name() << ": an ordinary frame was not rendered (status " << st << ")";
            continue;
        }
        judge("CUDA", c, *cpu, *gpu);
    }
}

} // namespace
} // namespace efx
