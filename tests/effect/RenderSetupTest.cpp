// The render set-up through the host: variant choice and depth refusal, source mismatch, which images are
// fetched (and that every one goes back), loader choice by extension, scene time from the frame-rate table, the
// fallback eye, and the no-camera message.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "EffectTestSupport.h"
#include "ofxMultiThread.h"

namespace efx {
namespace {

constexpr int W = 320, H = 120;

// A scratch folder for scene files under names of a test's choosing.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/trelvix-effect-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) throw std::runtime_error("mkdtemp failed");
        dir_ = d;
    }
    ~ScratchDir() {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) std::remove(it->c_str());
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) ::rmdir(it->c_str());
        ::rmdir(dir_.c_str());
    }
    // Writes `bytes` to dir/relative (one sub-folder level allowed) and returns the full path.
    std::string put(const std::string& relative, const std::string& bytes) {
        const size_t slash = relative.find('/');
        if (slash != std::string::npos) {
            const std::string sub = dir_ + "/" + relative.substr(0, slash);
            if (::mkdir(sub.c_str(), 0700) == 0) dirs_.push_back(sub);
        }
        const std::string path = dir_ + "/" + relative;
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_, dirs_;
};

class RenderSetupTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        if (IsSkipped()) return;
        load();
    }

    // A filter instance on a grey source with an output of the same format, CPU only.
    std::unique_ptr<Effect> renderInstance(const std::string& depth = kOfxBitDepthFloat,
                                           const std::string& comps = kOfxImageComponentRGBA) {
        auto inst = instance();
        inst->setImage("Source", makeImage({0, 0, W, H}, depth, comps));
        inst->setImage("Output", makeImage({0, 0, W, H}, depth, comps, {0, 0, 0, 0}));
        inst->param("gpuEnable").setValue(0);
        return inst;
    }

    static std::shared_ptr<ImageBuffer> output(Effect& e) { return e.clip("Output").image(); }

    // The message darkens a box across the middle of the window: over a 0.5 grey source most pixels of the
    // middle rows read 0.15 (0.3 x 0.5), which neither the source nor the wireframe gives.
    static bool messageDrawn(const ImageBuffer& out) {
        int dark = 0, total = 0;
        for (int y = H / 2 - 8; y < H / 2 + 8; ++y)
            for (int x = 0; x < W; ++x, ++total) dark += std::fabs(out.get(x, y, 0) - 0.15f) < 0.01f;
        return dark > total * 3 / 10;
    }

    static void expectAllReleased(Effect& e, const std::string& what) {
        EXPECT_EQ(e.imagesOutstanding(), 0) << what;
        EXPECT_EQ(e.imagesFetched(), e.imagesReleased()) << what;
    }

    // Renders a scene file at a time; returns the output.
    std::shared_ptr<ImageBuffer> renderScene(const std::string& path, double t, OfxStatus* status = nullptr,
                                             const std::function<void(Effect&)>& setup = nullptr) {
        auto inst = renderInstance();
        inst->param("alembicFile").setString(path);
        if (setup) setup(*inst);
        RenderRequest req;
        req.time = t;
        const OfxStatus st = inst->render(req);
        if (status) {
            *status = st;
        } else {
            EXPECT_EQ(st, kOfxStatOK) << path;
        }
        expectAllReleased(*inst, path);
        return output(*inst);
    }
};

// ---------------------------------------------------------------- variants and refusals

TEST_F(RenderSetupTest, EveryDepthAndComponentSetRendersOrIsRefused) {
    struct Case {
        const char* depth;
        const char* comps;
        OfxStatus want;
    };
    const Case cases[] = {
        {kOfxBitDepthByte, kOfxImageComponentRGBA, kOfxStatOK},
        {kOfxBitDepthByte, kOfxImageComponentAlpha, kOfxStatOK},
        {kOfxBitDepthShort, kOfxImageComponentRGBA, kOfxStatOK},
        {kOfxBitDepthShort, kOfxImageComponentAlpha, kOfxStatOK},
        {kOfxBitDepthFloat, kOfxImageComponentRGBA, kOfxStatOK},
        {kOfxBitDepthFloat, kOfxImageComponentAlpha, kOfxStatOK},
        {kOfxBitDepthHalf, kOfxImageComponentRGBA, kOfxStatErrUnsupported},
        {kOfxBitDepthHalf, kOfxImageComponentAlpha, kOfxStatErrUnsupported},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.depth) + " " + c.comps;
        auto inst = renderInstance(c.depth, c.comps);
        auto src = inst->clip("Source").image();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < src->componentCount(); ++k) src->set(x, y, k, ((x * 7 + y * 3 + k) % 97) / 96.0f);
        EXPECT_EQ(inst->render({}), c.want) << what;
        if (c.want == kOfxStatOK) {
            // No scene named: the source comes through unchanged, in the output's own format.
            EXPECT_TRUE(output(*inst)->samePixels(*src)) << what;
        } else {
            EXPECT_EQ(inst->imageFetchAttempts(), 0) << what << ": refused before any image is fetched";
        }
        expectAllReleased(*inst, what);
    }
}

TEST_F(RenderSetupTest, ImagesAnywhereWithAnyRowLayout) {
    struct Case {
        OfxRectI bounds;
        int pad;
        bool topDown;
        const char* depth;
        const char* comps;
    };
    const Case cases[] = {
        {{0, 0, 48, 20}, 0, false, kOfxBitDepthFloat, kOfxImageComponentRGBA},
        {{-30, 17, 18, 37}, 12, false, kOfxBitDepthFloat, kOfxImageComponentRGBA},
        {{100, -50, 133, -31}, 3, false, kOfxBitDepthByte, kOfxImageComponentRGBA},
        {{-7, -9, 40, 11}, 6, false, kOfxBitDepthShort, kOfxImageComponentAlpha},
        {{5, 6, 50, 30}, 8, true, kOfxBitDepthFloat, kOfxImageComponentRGBA},
        {{5, 6, 50, 30}, 0, true, kOfxBitDepthByte, kOfxImageComponentAlpha},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.depth) + " " + c.comps + " bounds " + std::to_string(c.bounds.x1) +
                                 "," + std::to_string(c.bounds.y1) + " pad " + std::to_string(c.pad) +
                                 (c.topDown ? " top-down" : "");
        auto inst = instance();
        inst->param("gpuEnable").setValue(0);
        auto src = std::make_shared<ImageBuffer>(c.bounds, c.depth, c.comps, c.pad, c.topDown);
        auto out = std::make_shared<ImageBuffer>(c.bounds, c.depth, c.comps, c.pad, c.topDown);
        for (int y = c.bounds.y1; y < c.bounds.y2; ++y)
            for (int x = c.bounds.x1; x < c.bounds.x2; ++x)
                for (int k = 0; k < src->componentCount(); ++k) {
                    src->set(x, y, k, (((x - c.bounds.x1) * 5 + (y - c.bounds.y1) * 11 + k) % 31) / 30.0f);
                    out->set(x, y, k, 0.25f);
                }
        inst->setImage("Source", src);
        inst->setImage("Output", out);
        RenderRequest req;
        req.window = {c.bounds.x1 + 5, c.bounds.y1 + 3, c.bounds.x2 - 7, c.bounds.y2 - 2};
        ASSERT_EQ(inst->render(req), kOfxStatOK) << what;
        int wrong = 0;
        for (int y = c.bounds.y1; y < c.bounds.y2; ++y)
            for (int x = c.bounds.x1; x < c.bounds.x2; ++x) {
                const bool inWindow = x >= req.window.x1 && x < req.window.x2 && y >= req.window.y1 && y < req.window.y2;
                for (int k = 0; k < src->componentCount(); ++k) {
                    const float want = inWindow ? src->get(x, y, k) : out->get(c.bounds.x1, c.bounds.y1, 0);
                    if (out->get(x, y, k) != want && wrong++ < 3)
                        ADD_FAILURE() << what << ": pixel " << x << "," << y << " component " << k << " is "
                                      << out->get(x, y, k) << ", want " << want;
                }
            }
        EXPECT_EQ(wrong, 0) << what;
        EXPECT_TRUE(out->paddingIntact()) << what << ": the effect wrote into row padding";
        expectAllReleased(*inst, what);
    }
}

TEST_F(RenderSetupTest, DepthNoneIsRefusedBeforeAnyFetch) {
    auto inst = renderInstance();
    inst->clip("Output").props().setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthNone);
    EXPECT_EQ(inst->render({}), kOfxStatErrUnsupported);
    EXPECT_EQ(inst->imageFetchAttempts(), 0);
}

TEST_F(RenderSetupTest, SourceOfAnotherFormatFailsTheRenderWithAMessage) {
    // A host that ignores the clip preferences and hands the source over as it holds it.
    HostOptions o;
    o.clipPreferences = false;
    load(o);
    struct Case {
        const char* srcDepth;
        const char* srcComps;
        const char* outDepth;
        const char* outComps;
        OfxStatus want;
    };
    const Case cases[] = {
        {kOfxBitDepthShort, kOfxImageComponentRGBA, kOfxBitDepthFloat, kOfxImageComponentRGBA, kOfxStatFailed},
        {kOfxBitDepthFloat, kOfxImageComponentRGBA, kOfxBitDepthByte, kOfxImageComponentRGBA, kOfxStatFailed},
        {kOfxBitDepthFloat, kOfxImageComponentAlpha, kOfxBitDepthFloat, kOfxImageComponentRGBA, kOfxStatFailed},
        {kOfxBitDepthByte, kOfxImageComponentRGBA, kOfxBitDepthByte, kOfxImageComponentAlpha, kOfxStatFailed},
        {kOfxBitDepthShort, kOfxImageComponentAlpha, kOfxBitDepthShort, kOfxImageComponentAlpha, kOfxStatOK},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.srcDepth) + "/" + c.srcComps + " into " + c.outDepth + "/" + c.outComps;
        auto inst = instance();
        inst->param("gpuEnable").setValue(0);
        inst->setImage("Source", makeImage({0, 0, W, H}, c.srcDepth, c.srcComps));
        inst->setImage("Output", makeImage({0, 0, W, H}, c.outDepth, c.outComps));
        host_->clearMessages();
        EXPECT_EQ(inst->render({}), c.want) << what;
        EXPECT_EQ(inst->clip("Source").fetches(), 1) << what;
        expectAllReleased(*inst, what);
        const auto messages = host_->messages();
        if (c.want == kOfxStatOK) {
            EXPECT_TRUE(messages.empty()) << what;
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << what;
        EXPECT_EQ(messages[0].type, kOfxMessageError) << what;
        EXPECT_NE(messages[0].text.find("Source image"), std::string::npos) << what << ": " << messages[0].text;
    }
}

// A host that follows the clip preferences converts the source into the output's components and gives every
// clip one depth, so a one-channel source beside an RGBA UV texture (which makes the output RGBA), or a source
// of another depth, renders in every mode, with a scene file or without one; the picture is the one an RGBA
// source holding the converted pixels gives.
TEST_F(RenderSetupTest, HostFollowingTheClipPreferencesRendersAMixedSource) {
    struct Case {
        const char* what;
        const char* srcDepth;
        const char* srcComps;
        bool texture;
        const char* outDepth;
        const char* outComps;
    };
    const Case cases[] = {
        {"one-channel source, RGBA UV texture", kOfxBitDepthFloat, kOfxImageComponentAlpha, true, kOfxBitDepthFloat,
         kOfxImageComponentRGBA},
        {"8-bit one-channel source, RGBA UV texture", kOfxBitDepthByte, kOfxImageComponentAlpha, true,
         kOfxBitDepthByte, kOfxImageComponentRGBA},
        {"16-bit source, float output", kOfxBitDepthShort, kOfxImageComponentRGBA, false, kOfxBitDepthFloat,
         kOfxImageComponentRGBA},
        {"one-channel 16-bit source, RGBA UV texture, float output", kOfxBitDepthShort, kOfxImageComponentAlpha, true,
         kOfxBitDepthFloat, kOfxImageComponentRGBA},
    };
    const std::string scenes[] = {"", dataDir() + "/scene_full.ogawa.abc"};
    auto render = [&](const Case& c, std::shared_ptr<ImageBuffer> source, int uvMode, const std::string& scene,
                      const std::string& what) {
        auto inst = instance();
        inst->param("gpuEnable").setValue(0);
        inst->param("uvMode").setValue(uvMode);
        inst->param("alembicFile").setString(scene);
        inst->setImage("Source", std::move(source));
        if (c.texture) inst->setImage("UVTexture", pattern({0, 0, 64, 64}, kOfxBitDepthFloat, 3));
        auto out = makeImage({0, 0, W, H}, c.outDepth, c.outComps, {0.1f, 0.2f, 0.3f, 0.4f});
        inst->setImage("Output", out);
        host_->clearMessages();
        EXPECT_EQ(inst->render({}), kOfxStatOK) << what;
        EXPECT_TRUE(host_->messages().empty()) << what;
        EXPECT_EQ(inst->clip("Source").props().getString(kOfxImageEffectPropComponents), c.outComps) << what;
        expectAllReleased(*inst, what);
        return out;
    };
    for (const Case& c : cases) {
        auto source = pattern({0, 0, W, H}, c.srcDepth, 5);
        auto oneChannel = std::make_shared<ImageBuffer>(source->bounds(), c.srcDepth, c.srcComps);
        convertPixels(*source, *oneChannel);
        // What the host hands over: the source in the output's depth and components.
        auto converted = std::make_shared<ImageBuffer>(source->bounds(), c.outDepth, c.outComps);
        convertPixels(*oneChannel, *converted);
        for (const std::string& scene : scenes)
            for (int uvMode = 0; uvMode <= 2; ++uvMode) {
                const std::string what = std::string(c.what) + ", uvMode " + std::to_string(uvMode) + ", scene \"" +
                                         scene + "\"";
                const auto out = render(c, oneChannel, uvMode, scene, what);
                const auto expected = render(c, converted, uvMode, scene, what + ", source converted beforehand");
                EXPECT_TRUE(out->samePixels(*expected)) << what;
            }
    }
}

TEST_F(RenderSetupTest, MissingSourceOrOutput) {
    {
        auto inst = renderInstance();
        inst->setImage("Source", nullptr);
        inst->setConnected("Source", false);
        EXPECT_EQ(inst->render({}), kOfxStatOK) << "a missing source does not fail the render";
        expectAllReleased(*inst, "no source");
    }
    {
        auto inst = renderInstance();
        inst->clip("Source").setRefuseImages(true);
        EXPECT_EQ(inst->render({}), kOfxStatOK) << "a source the host cannot give does not fail the render";
        expectAllReleased(*inst, "source refused");
    }
    {
        auto inst = renderInstance();
        inst->clip("Output").setRefuseImages(true);
        const OfxStatus st = inst->render({});
        EXPECT_FALSE(ok(st)) << "no output image: the render fails (" << st << ")";
        expectAllReleased(*inst, "no output");
    }
}

TEST_F(RenderSetupTest, WhichImagesAreFetched) {
    struct Case {
        int uvMode;
        bool matte, uv;
        int matteFetches, uvFetches;
    };
    const Case cases[] = {
        {0, true, true, 1, 0}, {1, true, true, 1, 0}, {2, true, true, 1, 1},
        {2, false, true, 0, 1}, {2, true, false, 1, 0}, {0, false, false, 0, 0},
    };
    for (const std::string& ctx : allContexts())
        for (const Case& c : cases) {
            const std::string what = ctx + " uvMode " + std::to_string(c.uvMode) + " matte " +
                                     std::to_string(c.matte) + " uv " + std::to_string(c.uv);
            auto inst = instance(ctx);
            inst->param("gpuEnable").setValue(0);
            inst->param("uvMode").setValue(c.uvMode);
            inst->setImage("Source", makeImage({0, 0, 64, 32}));
            inst->setImage("Output", makeImage({0, 0, 64, 32}));
            inst->setImage("UVTexture", makeImage({0, 0, 64, 32}));
            inst->setImage(matteClipName(ctx), makeImage({0, 0, 64, 32}, kOfxBitDepthFloat, kOfxImageComponentAlpha));
            inst->setConnected("UVTexture", c.uv);
            inst->setConnected(matteClipName(ctx), c.matte);
            EXPECT_EQ(inst->render({}), kOfxStatOK) << what;
            EXPECT_EQ(inst->clip("UVTexture").fetchAttempts(), c.uvFetches) << what;
            EXPECT_EQ(inst->clip(matteClipName(ctx)).fetchAttempts(), c.matteFetches) << what;
            EXPECT_EQ(inst->clip("Source").fetches(), 1) << what;
            EXPECT_EQ(inst->clip("Output").fetches(), 1) << what;
            for (const auto& t : inst->clip("Source").fetchTimes()) EXPECT_EQ(t, 0.0) << what;
            expectAllReleased(*inst, what);
        }
}

TEST_F(RenderSetupTest, ImagesFetchedAtTheRenderTime) {
    auto inst = renderInstance();
    RenderRequest req;
    req.time = 17.5;
    ASSERT_EQ(inst->render(req), kOfxStatOK);
    EXPECT_EQ(inst->clip("Source").fetchTimes(), std::vector<OfxTime>{17.5});
    EXPECT_EQ(inst->clip("Output").fetchTimes(), std::vector<OfxTime>{17.5});
}

// ---------------------------------------------------------------- hosts

TEST_F(RenderSetupTest, SamePixelsOnHostsWithAndWithoutThreadsOrGpuEnable) {
    const std::string scene = dataDir() + "/scene_full.ogawa.abc";
    auto renderOn = [&](HostOptions o) {
        load(std::move(o));
        auto inst = instance();
        inst->setImage("Source", makeImage({0, 0, W, H}));
        inst->setImage("Output", makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA, {0, 0, 0, 0}));
        if (inst->findParam("gpuEnable")) inst->param("gpuEnable").setValue(0);
        inst->param("alembicFile").setString(scene);
        RenderRequest req;
        req.time = 3;
        EXPECT_EQ(inst->render(req), kOfxStatOK);
        expectAllReleased(*inst, "host variant");
        return output(*inst);
    };
    HostOptions pool8;
    pool8.threads = 8;
    HostOptions noThreads;
    noThreads.withheldSuites = {kOfxMultiThreadSuite};
    HostOptions one;
    one.threads = 1;
    auto ref = renderOn(pool8);
    EXPECT_TRUE(renderOn(noThreads)->samePixels(*ref)) << "without the multithread suite";
    EXPECT_TRUE(renderOn(one)->samePixels(*ref)) << "one host thread";
}

TEST_F(RenderSetupTest, HostWithoutGpuEnableRenders) {
    HostOptions o;
    o.refusedParams = {"gpuEnable"};
    load(o);
    auto inst = instance();
    inst->setImage("Source", makeImage({0, 0, 32, 16}, kOfxBitDepthByte));
    inst->setImage("Output", makeImage({0, 0, 32, 16}, kOfxBitDepthByte));
    EXPECT_EQ(inst->render({}), kOfxStatOK);
    EXPECT_TRUE(output(*inst)->samePixels(*inst->clip("Source").image()));
    expectAllReleased(*inst, "no gpuEnable");
}

// ---------------------------------------------------------------- loaders and the message

TEST_F(RenderSetupTest, LoaderChosenByExtension) {
    const std::string fbx = readFile(dataDir() + "/scene_full.fbx");
    const std::string abc = readFile(dataDir() + "/scene_full.ogawa.abc");
    ASSERT_FALSE(fbx.empty());
    ASSERT_FALSE(abc.empty());
    // Both files hold a camera: whichever loader reads its own format finds it; the other finds nothing and the
    // no-camera message tells.
    struct Case {
        const char* name;
        bool fbxBytes;
        bool camera;
    };
    const Case cases[] = {
        {"scene.fbx", true, true},      {"scene.FBX", true, true},       {"scene.Fbx", true, true},
        {"scene.fbx", false, false},    {"scene.fbx.abc", false, true},  {"scene.fbx.abc", true, false},
        {"scene.obj", true, false},     {"scene.obj", false, true},      {"scene", false, true},
        {"scene", true, false},         {"d.fbx/scene", false, true},    {"d.fbx/scene", true, false},
        {"scene.abc", false, true},     {"scene.FbX", true, true},       {"scene.fbx2", true, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string path = dir.put(c.name, c.fbxBytes ? fbx : abc);
        const std::string what = std::string(c.name) + (c.fbxBytes ? " holding FBX" : " holding Alembic");
        auto out = renderScene(path, 3);
        EXPECT_EQ(messageDrawn(*out), !c.camera) << what;
    }
}

TEST_F(RenderSetupTest, NoCameraMessageOnlyForANamedFileWithoutCamera) {
    struct Case {
        const char* what;
        std::string path;
        bool message;
    };
    const Case cases[] = {
        {"empty path", "", false},
        {"scene with a camera", dataDir() + "/scene_full.ogawa.abc", false},
        {"meshes without a camera", dataDir() + "/mesh_three.ogawa.abc", true},
        {"file that does not exist", dataDir() + "/no_such_scene.abc", true},
        {"file that is not a scene", dataDir() + "/../effect", true},
    };
    for (const Case& c : cases) {
        auto out = renderScene(c.path, 0);
        EXPECT_EQ(messageDrawn(*out), c.message) << c.what;
    }
    // With a GPU path enabled by the host the message is never drawn (Metal is refused, leaving the output).
    auto inst = renderInstance();
    inst->param("alembicFile").setString(dataDir() + "/mesh_three.ogawa.abc");
    RenderRequest req;
    req.metalEnabled = true;
    EXPECT_EQ(inst->render(req), kOfxStatErrUnsupported);
    EXPECT_FALSE(messageDrawn(*output(*inst)));
    expectAllReleased(*inst, "Metal");
}

// Renders keep their grown lists for the next render and hand them back on purge-caches: a render
// that follows others (another file, another mode, a file that does not load, no file at all) gives
// exactly what the same render gives with nothing kept.
TEST_F(RenderSetupTest, RenderAfterOtherScenesMatchesOneWithNothingKept) {
    struct Case {
        const char* what;
        std::string path;
        int mode;
    };
    const Case cases[] = {
        {"FBX wireframe", dataDir() + "/scene_full.fbx", 0},
        {"FBX that does not exist", dataDir() + "/no_such_scene.fbx", 0},
        {"Alembic unwrap", dataDir() + "/scene_full.ogawa.abc", 1},
        {"one of three meshes, wireframe", dataDir() + "/mesh_three.ogawa.abc", 0},
        {"Alembic rewrap", dataDir() + "/scene_full.ogawa.abc", 2},
        {"Alembic that does not exist", dataDir() + "/no_such_scene.abc", 1},
        {"no file", "", 0},
        {"FBX rewrap", dataDir() + "/scene_full.fbx", 2},
        {"Alembic wireframe", dataDir() + "/scene_full.ogawa.abc", 0},
    };
    auto inst = renderInstance();
    auto renderNow = [&](const Case& c) {
        output(*inst)->fill({0, 0, 0, 0});
        inst->param("alembicFile").setString(c.path);
        inst->param("uvMode").setValue(c.mode);
        inst->param("geometryIndex").setValue(c.path.find("mesh_three") != std::string::npos ? 2 : 0);
        RenderRequest req;
        req.time = 2;
        EXPECT_EQ(inst->render(req), kOfxStatOK) << c.what;
        const ImageBuffer& out = *output(*inst);
        std::vector<float> pixels;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < 4; ++k) pixels.push_back(out.get(x, y, k));
        return pixels;
    };
    for (const Case& c : cases) {
        auto afterOthers = renderNow(c);
        EXPECT_EQ(inst->purgeCaches(), kOfxStatOK);
        auto nothingKept = renderNow(c);
        EXPECT_TRUE(afterOthers == nothingKept) << c.what;
    }
    expectAllReleased(*inst, "renders after others");
}

// A host that wants the render stopped: the copies of the source stop (the output keeps what the host handed
// over), the wireframe is still drawn over it.
TEST_F(RenderSetupTest, AbortStopsTheSourceCopiesOnly) {
    auto count = [](const ImageBuffer& out) {
        int source = 0, line = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                source += out.get(x, y, 3) != 0.0f && out.get(x, y, 0) != 0.0f;
                line += out.get(x, y, 0) == 0.0f && out.get(x, y, 1) == 1.0f && out.get(x, y, 3) == 1.0f;
            }
        return std::make_pair(source, line);
    };
    for (const bool projection : {false, true}) {
        for (const bool abort : {false, true}) {
            auto inst = renderInstance();
            inst->param("alembicFile").setString(dataDir() + "/scene_full.ogawa.abc");
            inst->param("enableProjection").setValue(projection ? 1 : 0);
            inst->setAbort(abort);
            EXPECT_EQ(inst->render(RenderRequest{}), kOfxStatOK);
            const auto [source, line] = count(*output(*inst));
            const std::string what = std::string("projection ") + (projection ? "on" : "off") + ", abort " +
                                     (abort ? "on" : "off");
            EXPECT_EQ(source == 0, abort) << what;
            EXPECT_EQ(line > 0, projection) << what;
            expectAllReleased(*inst, what);
        }
    }
}

// A rewrap stopped part-way, on one host thread: the band is first the source copy, then cleared, each asking
// the host before every row, then the covered pixels are drawn whatever was stopped. Rows the copy reached and
// the clear did not show the source, rows neither reached keep what the host handed over.
TEST_F(RenderSetupTest, RewrapStoppedPartWayKeepsTheCopiedRowsItDidNotClear) {
    HostOptions one;
    one.threads = 1;
    load(std::move(one));
    const std::vector<float> source = {0.5f, 0.5f, 0.5f, 1.0f}, handed = {0.25f, 0.125f, 0.0625f, 0.75f};
    struct Case {
        int questions;    // answered no before the first yes
        int sourceRows;   // rows [clearedRows, sourceRows) show the source where nothing is drawn
        int clearedRows;  // rows [0, clearedRows) are zero where nothing is drawn
    };
    const Case cases[] = {
        {-1, H, H},          // never stopped
        {0, 0, 0},           // stopped before the copy
        {40, 40, 0},         // during the copy
        {H + 70, H, 70},     // during the clear
    };
    for (const Case& c : cases) {
        auto inst = instance();
        inst->setImage("Source", makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA, source));
        inst->setImage("Output", makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA, handed));
        inst->param("gpuEnable").setValue(0);
        inst->param("alembicFile").setString(dataDir() + "/scene_full.ogawa.abc");
        inst->param("uvMode").setValue(2);
        inst->setAbortAfter(c.questions);
        ASSERT_EQ(inst->render(RenderRequest{}), kOfxStatOK) << c.questions;
        const ImageBuffer& out = *output(*inst);
        int drawn = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::vector<float>& expected = y < c.clearedRows   ? std::vector<float>{0, 0, 0, 0}
                                                     : y < c.sourceRows ? source
                                                                        : handed;
                bool same = true;
                for (int ch = 0; ch < 4; ++ch) same = same && out.get(x, y, ch) == expected[static_cast<size_t>(ch)];
                // A drawn pixel is the baked source, opaque: tell it by its alpha where the row's own value differs.
                if (!same) {
                    ++drawn;
                    ASSERT_EQ(out.get(x, y, 3), 1.0f) << "questions " << c.questions << " pixel (" << x << ", " << y
                                                      << ")";
                }
            }
        EXPECT_GT(drawn, W * H / 20) << "questions " << c.questions << ": covered pixels are drawn";
        EXPECT_LT(drawn, W * H * 9 / 10) << "questions " << c.questions;
        expectAllReleased(*inst, "questions " + std::to_string(c.questions));
    }
}

TEST_F(RenderSetupTest, PosZTakesNoPart) {
    const std::string scene = dataDir() + "/mesh_three.ogawa.abc";
    auto at = [&](double posZ, double posX) {
        return renderScene(scene, 0, nullptr, [&](Effect& e) {
            e.param("posZ").setValue(posZ);
            e.param("posX").setValue(posX);
        });
    };
    const auto ref = at(100, 0);
    for (double z : {-1000.0, -1.0, 0.0, 250.0, 1000.0}) EXPECT_TRUE(at(z, 0)->samePixels(*ref)) << "posZ " << z;
    // The fallback eye sits at z = -1000 whatever posZ says: the mesh around the origin lies behind it
    // (it looks down -z), so no line is drawn; from posZ's 100 the mesh would be in view.
    auto linePixels = [](const ImageBuffer& out) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) n += out.get(x, y, 0) == 0.0f && out.get(x, y, 1) == 1.0f;
        return n;
    };
    EXPECT_EQ(linePixels(*ref), 0);
}

// Scene time = (t + frameOffset) / rate, rate from the host or the table, 24 for anything else.
TEST_F(RenderSetupTest, SceneTimeFromTheFrameRateTable) {
    const std::string scene = dataDir() + "/scene_full.ogawa.abc";
    // The camera of scene_full has one sample per 1/24 s from 1/24 to 10/24 and is read at the nearest one.
    auto renderAt = [&](double t, double hostRate, bool override, int index, double offset) {
        return renderScene(scene, t, nullptr, [&](Effect& e) {
            e.setFrameRate(hostRate);
            e.param("frameRateOverride").setValue(override ? 1 : 0);
            e.param("frameRate").setValue(index);
            e.param("frameOffset").setValue(offset);
        });
    };
    auto sample = [&](int frame) { return renderAt(frame, 24, false, 1, 0); };
    const auto s4 = sample(4), s5 = sample(5), s6 = sample(6);
    ASSERT_FALSE(s5->samePixels(*s4)) << "neighbouring samples must look different for this test to tell";
    ASSERT_FALSE(s5->samePixels(*s6)) << "neighbouring samples must look different for this test to tell";
    EXPECT_TRUE(renderAt(0, 24, false, 1, 1)->samePixels(*sample(1))) << "t 0 with offset 1 reads 1/24 s";

    struct Case {
        bool override;
        int index;
        double hostRate;
        double offset;
        double rate;  // the rate the effect must use
    };
    const Case cases[] = {
        {true, 0, 24, 0, 23.976}, {true, 1, 30, 0, 24},     {true, 2, 24, 0, 25},     {true, 3, 24, 0, 29.97},
        {true, 4, 24, 0, 29.97},  {true, 5, 24, 0, 30},     {true, 6, 24, 0, 50},     {true, 7, 24, 0, 59.94},
        {true, 8, 24, 0, 59.94},  {true, 9, 24, 0, 60},     {true, 10, 30, 0, 24},    {true, -1, 30, 0, 24},
        {true, 57, 60, 0, 24},    {false, 3, 30, 0, 30},    {false, 1, 23.976, 0, 23.976},
        {false, 1, 0, 0, 24},     {false, 1, -12, 0, 24},   {false, 9, 25, 3.5, 25},  {true, 6, 24, -2, 50},
    };
    // Two probes per row, just either side of the sample at 5/24 s: a rate off by 0.1 % in either direction
    // moves one of them to a neighbouring sample.
    const double delta = 5e-5;
    for (const Case& c : cases) {
        for (const double sceneTime : {4.5 / 24 + delta, 5.5 / 24 - delta}) {
            const double t = sceneTime * c.rate - c.offset;
            const std::string what = "override " + std::to_string(c.override) + " index " + std::to_string(c.index) +
                                     " host " + std::to_string(c.hostRate) + " offset " + std::to_string(c.offset) +
                                     " t " + std::to_string(t);
            EXPECT_TRUE(renderAt(t, c.hostRate, c.override, c.index, c.offset)->samePixels(*s5)) << what;
        }
    }
}

}  // namespace
}  // namespace efx
