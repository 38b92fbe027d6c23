// The processor's GPU dispatch against a recording back-end: the refusals (text and status), the silent
// returns, the choice between a mode and the pass-through, what each entry function is handed, and a
// failing entry function reported as a failed GPU render.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GpuDispatch.h"
#include "RenderTestSupport.h"

namespace {

// What one fake entry function was handed. Fields an entry does not take keep their defaults:
// srcWidth and srcHeight stay 0 for the wireframe and the pass-through, faceCulling stays -1 and
// the matrices stay zero for the pass-through.
struct Call {
    std::string entry;
    int dstWidth = 0, dstHeight = 0, srcWidth = 0, srcHeight = 0;
    float offset[3] = {0, 0, 0};
    int numVertices = 0;
    std::vector<int> indices;
    std::vector<GpuVertex> vertices;
    void* src = nullptr;
    void* dst = nullptr;
    bool isQuillon = false;
    int faceCulling = -1;
    float view[16] = {};
    float proj[16] = {};
};

// Every entry call since the last dispatch(); dispatch() clears it first, so a test reads exactly
// the calls of one dispatch, and an empty vector means nothing reached the back-end.
std::vector<Call> g_calls;
// The value every fake returns; set to false only around one dispatch in
// AFailingEntryFunctionFailsTheRender.
bool g_result = true;

// Copies the arrays the entry was handed into the Call, so the test can still read them after
// dispatch returns; a null pointer leaves the zeroed matrix or the empty vector. Indices are three
// per triangle: nt = 2 copies 6 ints.
void record(Call c, const float* view, const float* proj, const GpuVertex* v, int nv, const int* tri, int nt)
{
    if (view)
        std::copy(view, view + 16, c.view);
    if (proj)
        std::copy(proj, proj + 16, c.proj);
    if (v)
        c.vertices.assign(v, v + nv);
    // Kept even when v is null, so a count handed without vertices still shows.
    c.numVertices = nv;
    if (tri)
        c.indices.assign(tri, tri + 3 * nt);
    g_calls.push_back(std::move(c));
}

// The pass-through records only sizes and buffers; it is handed no mesh and no camera.
bool fakePassthrough(void*, int w, int h, void* src, void* dst)
{
    Call c;
    c.entry = "passthrough";
    c.dstWidth = w;
    c.dstHeight = h;
    c.src = src;
    c.dst = dst;
    g_calls.push_back(c);
    return g_result;
}

// The three unnamed floats are not recorded. The unwrap takes quillon before culling, the rewrap
// culling before quillon; each fake's parameters must match its GpuBackend member's function type,
// or kFake does not compile.
bool fakeUnwrap(void*, int dw, int dh, int sw, int sh, const float* view, const float* proj, float, float, float,
                float ox, float oy, float oz, const GpuVertex* v, int nv, const int* tri, int nt, void* src, void* dst,
                bool quillon, int culling)
{
    Call c;
    c.entry = "unwrap";
    c.dstWidth = dw;
    c.dstHeight = dh;
    c.srcWidth = sw;
    c.srcHeight = sh;
    c.offset[0] = ox;
    c.offset[1] = oy;
    c.offset[2] = oz;
    c.src = src;
    c.dst = dst;
    c.isQuillon = quillon;
    c.faceCulling = culling;
    record(c, view, proj, v, nv, tri, nt);
    return g_result;
}

// The UV texture goes into src and its size into srcWidth and srcHeight, so tests compare them
// with the texture as for the unwrap's source.
bool fakeRewrap(void*, int dw, int dh, int uw, int uh, const float* view, const float* proj, float, float, float,
                float ox, float oy, float oz, const GpuVertex* v, int nv, const int* tri, int nt, void* uv, void* dst,
                int culling, bool quillon)
{
    Call c;
    c.entry = "rewrap";
    c.dstWidth = dw;
    c.dstHeight = dh;
    c.srcWidth = uw;
    c.srcHeight = uh;
    c.offset[0] = ox;
    c.offset[1] = oy;
    c.offset[2] = oz;
    c.src = uv;
    c.dst = dst;
    c.isQuillon = quillon;
    c.faceCulling = culling;
    record(c, view, proj, v, nv, tri, nt);
    return g_result;
}

// The wireframe is handed no source size and no Quillon flag; those fields keep their defaults.
bool fakeWireframe(void*, int dw, int dh, const float* view, const float* proj, float, float, float, float ox,
                   float oy, float oz, const GpuVertex* v, int nv, const int* tri, int nt, void* src, void* dst,
                   int culling)
{
    Call c;
    c.entry = "wireframe";
    c.dstWidth = dw;
    c.dstHeight = dh;
    c.offset[0] = ox;
    c.offset[1] = oy;
    c.offset[2] = oz;
    c.src = src;
    c.dst = dst;
    c.faceCulling = culling;
    record(c, view, proj, v, nv, tri, nt);
    return g_result;
}

// One back-end holding the four fakes, used by every dispatch() unless a test passes another.
const GpuBackend kFake{"fake", &fakePassthrough, &fakeUnwrap, &fakeRewrap, &fakeWireframe};
int g_queue = 0;  // any non-null handle

using Float4 = CameraProjectionProcessor<float, 4, 1>;

// Images as the host's GPU buffers hold them: rows packed (no padding).
struct Frame {
    // Members are built in declaration order, so the effect and the images exist before p, which
    // is built from the effect and pointed at the images.
    OFX::ImageEffect effect{nullptr};
    // Destination and source share bounds 8 by 6, which the tests of a pass-through with a source
    // of other bounds rely on; the texture is 4 by 4, the size the rewrap test expects.
    rt::TestImage<float> dst{{0, 0, 8, 6}, 4, 0};
    rt::TestImage<float> src{{0, 0, 8, 6}, 4, 0};
    rt::TestImage<float> uv{{0, 0, 4, 4}, 4, 0};
    Float4 p{effect};
    Frame()
    {
        p.setDstImg(&dst.image());
        p.srcImage = &src.image();
        // The render window covers the whole destination; a window starting at row 2 is one of the
        // handed-back cases.
        p.setRenderWindow({0, 0, 8, 6});
        p.mesh.loaded = true;
        p.mesh.vertices.resize(4);
        // Vertex i sits at (i, 2i, -i) with UV (0.25i, 0.5): vertex 2 is (2, 4, -2) with UV (0.5,
        // 0.5), the values checked in WhatTheEntryFunctionsAreHanded.
        for (int i = 0; i < 4; ++i) {
            p.mesh.vertices[i].position = Vec3{float(i), float(2 * i), -float(i)};
            p.mesh.vertices[i].uv = Vec2{0.25f * i, 0.5f};
            p.mesh.vertices[i].hasUV = true;
        }
        // Two triangles over vertices 0 to 3, every corner with a UV, so by default each mode has
        // something to draw.
        p.mesh.triangles = {{0, 1, 2}, {1, 2, 3}};
    }
};

// Runs the dispatch; the status and text of a refusal, or OK.
std::pair<OfxStatus, std::string> dispatch(Frame& f, int components = 4, const GpuBackend* backend = &kFake,
                                           void* queue = &g_queue)
{
    // Cleared here, not after, so the test can read the calls once this returns.
    g_calls.clear();
    try {
        // A refusal arrives as an OFX::Exception::Suite. A silent return and a successful call
        // both give OK with empty text, so tests tell them apart by g_calls.
        runGpuDispatch(f.p, components, queue, backend);
    } catch (const OFX::Exception::Suite& e) {
        return {e.status(), e.what()};
    }
    return {kOfxStatOK, ""};
}

TEST(GpuDispatch, RefusalsCarryTheirTextAndTheGpuStatus)
{
    {
        Frame f;
        f.p.gpuEnable = false;
        f.p.setDstImg(nullptr);  // refused before the destination is looked at
        // Both the status and the exact text are checked.
        EXPECT_EQ(dispatch(f), std::make_pair(OfxStatus(kOfxStatGPURenderFailed), std::string("GPU rendering disabled")));
        EXPECT_TRUE(g_calls.empty());
    }
    {
        // A separate 8-bit processor, since Frame's is float; runGpuDispatch is called directly,
        // so g_calls is not cleared here.
        OFX::ImageEffect effect(nullptr);
        rt::TestImage<unsigned char> dst({0, 0, 8, 6}, 4);
        CameraProjectionProcessor<unsigned char, 4, 255> p(effect);
        p.setDstImg(&dst.image());
        p.srcImage = &dst.image();
        try {
            runGpuDispatch(p, 4, &g_queue, &kFake);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << "an 8-bit destination was not refused";
        } catch (const OFX::Exception::Suite& e) {
            EXPECT_EQ(e.status(), kOfxStatGPURenderFailed);
            EXPECT_STREQ(e.what(), "GPU rendering requires float bit depth");
        }
    }
    {
        Frame f;  // the one-channel float variant never reaches a four-channel kernel
        // A one-channel request is refused like the others, with no call made.
        EXPECT_EQ(dispatch(f, 1).first, kOfxStatGPURenderFailed);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST(GpuDispatch, SilentReturnsLeaveEverythingAlone)
{
    struct Case {
        const char* name;
        bool noDestination, noSource;
    } cases[] = {{"no destination", true, false}, {"no source", false, true}};
    for (const Case& c : cases) {
        Frame f;
        if (c.noDestination)
            f.p.setDstImg(nullptr);
        if (c.noSource)
            f.p.srcImage = nullptr;
        // A silent return: OK, unlike a refusal, yet nothing is handed to the back-end.
        EXPECT_EQ(dispatch(f).first, kOfxStatOK) << c.name;
        EXPECT_TRUE(g_calls.empty()) << c.name;
    }
}

TEST(GpuDispatch, ModeOrPassThrough)
{
    struct Case {
        const char* name;
        int mode;
        bool loaded, vertices, texture, projection;
        const char* entry;
    } cases[] = {
        {"wireframe", 0, true, true, false, true, "wireframe"},
        {"unwrap", 1, true, true, false, true, "unwrap"},
        {"rewrap with a texture", 2, true, true, true, true, "rewrap"},
        {"mesh not loaded", 0, false, true, false, true, "passthrough"},
        {"no vertices", 1, true, false, false, true, "passthrough"},
        {"no vertices, rewrap", 2, true, false, true, true, "passthrough"},
        {"no vertices, rewrap without a texture", 2, true, false, false, true, "passthrough"},
        {"unknown mode", 3, true, true, true, true, "passthrough"},
        {"negative mode", -1, true, true, true, true, "passthrough"},
        {"projection off, wireframe", 0, true, true, false, false, "passthrough"},
        {"projection off, unwrap", 1, true, true, false, false, "passthrough"},
        {"projection off, rewrap without a texture", 2, true, true, false, false, "passthrough"},
    };
    for (const Case& c : cases) {
        Frame f;
        f.p.uvMode = c.mode;
        f.p.mesh.loaded = c.loaded;
        f.p.enableProjection = c.projection;
        if (!c.vertices)
            f.p.mesh.vertices.clear();
        if (c.texture)
            f.p.uvTextureImage = &f.uv.image();
        // Whatever the entry, exactly one call, writing the destination's own buffer at 8 by 6.
        ASSERT_EQ(dispatch(f).first, kOfxStatOK) << c.name;
        ASSERT_EQ(g_calls.size(), 1u) << c.name;
        EXPECT_EQ(g_calls[0].entry, c.entry) << c.name;
        EXPECT_EQ(g_calls[0].dst, f.dst.image().getPixelData()) << c.name;
        EXPECT_EQ(g_calls[0].dstWidth, 8) << c.name;
        EXPECT_EQ(g_calls[0].dstHeight, 6) << c.name;
    }
}

// Frames the kernels would draw otherwise than the CPU pass go back to the host, which renders them on
// the CPU; nothing is handed to the back-end.
TEST(GpuDispatch, FramesTheKernelsCannotDrawAsTheCpuPassAreHandedBack)
{
    rt::TestImage<float> oneChannel({0, 0, 4, 4}, 1, 0);
    // Width 0; noRows below has height 0, as y1 = y2 = 3.
    rt::TestImage<float> emptyTexture({0, 0, 0, 4}, 4, 0);
    rt::TestImage<float> noRows({2, 3, 6, 3}, 4, 0);
    rt::TestImage<unsigned char> bytes({0, 0, 4, 4}, 4, 0);
    rt::TestImage<float> paddedTexture({0, 0, 4, 4}, 4, 2);
    rt::TestImage<float> shiftedTexture({1, 0, 5, 4}, 4, 0);
    rt::TestImage<float> paddedOutput({0, 0, 8, 6}, 4, 1);
    rt::TestImage<float> paddedSource({0, 0, 8, 6}, 4, 1);
    rt::TestImage<float> shiftedOutput({2, 1, 10, 7}, 4, 0);
    rt::TestImage<float> shiftedSource({2, 1, 10, 7}, 4, 0);
    rt::TestImage<float> matte({0, 0, 4, 4}, 1, 0);
    // Each case makes one change to an otherwise drawable frame.
    enum Change { None, NoQueue, NoTexture, Texture, Output, Source, Matte, Window, NoUVs };
    struct Case {
        const char* name;
        int mode;
        Change change;
        OFX::Image* image;
        const char* text;
    } cases[] = {
        {"no queue or stream", 0, NoQueue, nullptr, kGpuNoQueueText},
        {"no queue, pass-through", 5, NoQueue, nullptr, kGpuNoQueueText},
        {"rewrap without a texture", 2, NoTexture, nullptr, kGpuNeedsTextureText},
        {"one-channel texture", 2, Texture, &oneChannel.image(), kGpuNeedsTextureText},
        {"texture of no pixels", 2, Texture, &emptyTexture.image(), kGpuNeedsTextureText},
        {"texture of no rows", 2, Texture, &noRows.image(), kGpuNeedsTextureText},
        {"8-bit texture", 2, Texture, &bytes.image(), kGpuNeedsTextureText},
        {"texture rows not packed", 2, Texture, &paddedTexture.image(), kGpuLayoutText},
        {"texture not starting at (0, 0)", 2, Texture, &shiftedTexture.image(), kGpuLayoutText},
        {"rewrap with a connected matte", 2, Matte, &matte.image(), kGpuMatteText},
        {"output rows not packed", 0, Output, &paddedOutput.image(), kGpuLayoutText},
        {"output rows not packed, pass-through", 5, Output, &paddedOutput.image(), kGpuLayoutText},
        {"source rows not packed", 1, Source, &paddedSource.image(), kGpuLayoutText},
        {"source rows not packed, pass-through", 5, Source, &paddedSource.image(), kGpuLayoutText},
        {"unwrap of a source not starting at (0, 0)", 1, Source, &shiftedSource.image(), kGpuLayoutText},
        {"output not starting at (0, 0)", 1, Output, &shiftedOutput.image(), kGpuLayoutText},
        {"render window above row 0", 2, Window, nullptr, kGpuLayoutText},
        {"unwrap of a mesh without any UVs", 1, NoUVs, nullptr, kGpuNoUVText},
    };
    for (const Case& c : cases) {
        Frame f;
        f.p.uvMode = c.mode;
        // Every case starts with the valid texture, so only the named change can cause the
        // refusal; NoTexture takes it away.
        f.p.uvTextureImage = &f.uv.image();
        void* queue = &g_queue;
        switch (c.change) {
        case None: break;
        // The queue is checked even for a pass-through (mode 5), and so is the output's layout.
        case NoQueue: queue = nullptr; break;
        case NoTexture: f.p.uvTextureImage = nullptr; break;
        case Texture: f.p.uvTextureImage = c.image; break;
        case Output: f.p.setDstImg(c.image); break;
        case Source: f.p.srcImage = c.image; break;
        case Matte:
            f.p.matteImage = c.image;
            f.p.matteConnected = true;
            break;
        // Full width but starting at row 2.
        case Window: f.p.setRenderWindow({0, 2, 8, 6}); break;
        case NoUVs:
            for (SceneVertex& v : f.p.mesh.vertices)
                v.hasUV = false;
            break;
        }
        const auto r = dispatch(f, 4, &kFake, queue);
        EXPECT_EQ(r.first, kOfxStatGPURenderFailed) << c.name;
        EXPECT_EQ(r.second, c.text) << c.name;
        // A refusal never lets a call through, whatever the reason.
        EXPECT_TRUE(g_calls.empty()) << c.name;
    }
}

// What the CPU pass draws on ordinary shots the GPU path draws too: none of these is handed back.
TEST(GpuDispatch, OrdinaryFramesReachTheBackEnd)
{
    // Set as the matte image but with matteConnected left false, so, unlike the Matte case above,
    // the rewrap goes ahead.
    rt::TestImage<float> unconnected({0, 0, 4, 4}, 1, 0);
    struct Case {
        const char* name;
        int mode;
        bool quillon, filmOffset, matteNotConnected, someWithoutUV, partialColumns;
        const char* entry;
    } cases[] = {
        {"Quillon unwrap", 1, true, false, false, false, false, "unwrap"},
        {"Quillon rewrap", 2, true, false, false, false, false, "rewrap"},
        {"film offsets", 2, false, true, false, false, false, "rewrap"},
        {"a matte clip that is not connected", 2, false, false, true, false, false, "rewrap"},
        {"some corners without UVs, unwrap", 1, false, false, false, true, false, "unwrap"},
        {"some corners without UVs, rewrap", 2, false, false, false, true, false, "rewrap"},
        {"render window narrower than the output", 1, false, false, false, false, true, "unwrap"},
    };
    for (const Case& c : cases) {
        Frame f;
        f.p.uvMode = c.mode;
        f.p.uvTextureImage = &f.uv.image();
        f.p.isQuillon = c.quillon;
        if (c.filmOffset) {
            f.p.filmOffsetX = 3.0f;
            f.p.filmOffsetV = -2.0f;
        }
        if (c.matteNotConnected)
            f.p.matteImage = &unconnected.image();
        if (c.someWithoutUV)
            f.p.mesh.vertices[0].hasUV = false;
        if (c.partialColumns)
            f.p.setRenderWindow({2, 0, 6, 6});
        ASSERT_EQ(dispatch(f).first, kOfxStatOK) << c.name;
        ASSERT_EQ(g_calls.size(), 1u) << c.name;
        EXPECT_EQ(g_calls[0].entry, c.entry) << c.name;
        EXPECT_EQ(g_calls[0].isQuillon, c.quillon) << c.name;
    }
}

// The UV modes skip triangles with a corner that has no UV, as the CPU passes do; the wireframe draws
// every triangle.
TEST(GpuDispatch, TrianglesWithCornersWithoutUVsAreLeftOutOfTheUVModes)
{
    struct Case {
        int mode;
        std::vector<int> indices;
    } cases[] = {{0, {0, 1, 2, 1, 2, 3, 2, 3, 0}}, {1, {1, 2, 3}}, {2, {1, 2, 3}}};
    for (const Case& c : cases) {
        Frame f;
        f.p.uvMode = c.mode;
        f.p.uvTextureImage = &f.uv.image();
        f.p.mesh.triangles = {{0, 1, 2}, {1, 2, 3}, {2, 3, 0}};
        f.p.mesh.vertices[0].hasUV = false;
        ASSERT_EQ(dispatch(f).first, kOfxStatOK) << c.mode;
        ASSERT_EQ(g_calls.size(), 1u) << c.mode;
        EXPECT_EQ(g_calls[0].indices, c.indices) << "mode " << c.mode;
        // Vertices are not compacted: all 4 are still handed over, even the one no kept triangle
        // uses.
        EXPECT_EQ(g_calls[0].numVertices, 4) << "mode " << c.mode;
    }
}

TEST(GpuDispatch, WhatTheEntryFunctionsAreHanded)
{
    Frame f;
    // The triangles naming 4 and -1 are dropped in every mode; the rest keep their order and
    // winding, so {3, 2, 1} arrives as 3, 2, 1.
    f.p.mesh.triangles = {{0, 1, 2}, {0, 4, 1}, {-1, 1, 2}, {3, 2, 1}};  // two name vertices that do not exist
    // Handed on unchanged to every entry.
    f.p.faceCulling = 2;
    f.p.isQuillon = false;
    f.p.hasCameraTransform = true;
    // A camera turned 90 degrees about z: x -> y.
    f.p.cameraTransform = Matrix4{};
    f.p.cameraTransform.m[0] = 0;
    f.p.cameraTransform.m[1] = 1;
    f.p.cameraTransform.m[4] = -1;
    f.p.cameraTransform.m[5] = 0;
    f.p.modelOffset = Vec3{10, 0, 0};
    // One Frame for all three modes; dispatch() clears g_calls each time, and the texture is set
    // again before each dispatch.
    for (int mode : {0, 1, 2}) {
        f.p.uvMode = mode;
        f.p.uvTextureImage = &f.uv.image();
        ASSERT_EQ(dispatch(f).first, kOfxStatOK);
        ASSERT_EQ(g_calls.size(), 1u);
        const Call& c = g_calls[0];
        EXPECT_EQ(c.indices, (std::vector<int>{0, 1, 2, 3, 2, 1})) << mode;
        ASSERT_EQ(c.numVertices, 4);
        // Vertex 2 arrives with its stored position and UV, and its padding set to 0.
        EXPECT_EQ(c.vertices[2].px, 2.0f);
        EXPECT_EQ(c.vertices[2].py, 4.0f);
        EXPECT_EQ(c.vertices[2].pz, -2.0f);
        EXPECT_EQ(c.vertices[2].u, 0.5f);
        EXPECT_EQ(c.vertices[2].v, 0.5f);  // v as stored, not flipped
        EXPECT_EQ(c.vertices[2]._pad0, 0.0f);
        EXPECT_EQ(c.faceCulling, 2);
        // The same camera as the CPU pass, from the destination's size.
        Matrix4 view, proj;
        // The matrices must equal, exactly, what buildRenderCamera gives for the destination's 8
        // by 6.
        buildRenderCamera(f.p, 8, 6, view, proj);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(c.view[i], view.m[i]) << mode << " view " << i;
            EXPECT_EQ(c.proj[i], proj.m[i]) << mode << " projection " << i;
        }
        if (mode == 1) {
            // The unwrap takes the offset as stored and reads the source with its own size.
            EXPECT_EQ(c.offset[0], 10.0f);
            EXPECT_EQ(c.offset[1], 0.0f);
            EXPECT_EQ(c.src, f.src.image().getPixelData());
            // 8 is the source's own width.
            EXPECT_EQ(c.srcWidth, 8);
        } else {
            // A tenth of it, turned into the camera's axes.
            EXPECT_FLOAT_EQ(c.offset[0], 0.0f);
            // A tenth of (10, 0, 0) is (1, 0, 0); the camera's x to y turn makes it (0, 1).
            EXPECT_FLOAT_EQ(c.offset[1], 1.0f);
        }
        if (mode == 2) {
            // The rewrap's src is the 4 by 4 UV texture, not the source.
            EXPECT_EQ(c.src, f.uv.image().getPixelData());
            EXPECT_EQ(c.srcWidth, 4);
            EXPECT_EQ(c.srcHeight, 4);
        }
    }
}

TEST(GpuDispatch, AFailingEntryFunctionFailsTheRender)
{
    // Mode 7 is a pass-through; each mode, kernel or pass-through, makes its one call, and the
    // false it returns becomes a failed GPU render.
    for (int mode : {0, 1, 2, 7}) {
        Frame f;
        f.p.uvMode = mode;
        f.p.uvTextureImage = &f.uv.image();
        g_result = false;
        const auto r = dispatch(f);
        // Restored at once, so later dispatches see a succeeding back-end.
        g_result = true;
        EXPECT_EQ(r.first, kOfxStatGPURenderFailed) << mode;
        EXPECT_EQ(g_calls.size(), 1u) << mode;
    }
    Frame f;  // a build without the back-end
    // No back-end is a refusal, not a silent return.
    EXPECT_EQ(dispatch(f, 4, nullptr).first, kOfxStatGPURenderFailed);
}

TEST(GpuDispatch, AnEmptyDestinationIsNotRendered)
{
    Frame f;
    // Width 0: OK with no call, where an empty texture is refused.
    rt::TestImage<float> empty({0, 0, 0, 6}, 4, 0);
    f.p.setDstImg(&empty.image());
    EXPECT_EQ(dispatch(f).first, kOfxStatOK);
    EXPECT_TRUE(g_calls.empty());
}

TEST(GpuDispatch, APassThroughNeverReadsASourceOfOtherBounds)
{
    struct Case {
        const char* name;
        OfxRectI bounds;
        int mode;
        bool refused;
    } cases[] = {
        {"smaller source, pass-through", {0, 0, 4, 6}, 5, true},
        {"shifted source, wireframe", {1, 0, 9, 6}, 0, true},
        {"empty source, unwrap", {0, 0, 0, 0}, 1, true},
        {"smaller source, unwrap reads it at its own size", {0, 0, 4, 3}, 1, false},
    };
    for (const Case& c : cases) {
        Frame f;
        // Declared in the loop body, so it outlives the dispatch that reads it.
        rt::TestImage<float> src(c.bounds, 4, 0);
        f.p.srcImage = &src.image();
        f.p.uvMode = c.mode;
        const auto r = dispatch(f);
        EXPECT_EQ(r.first, c.refused ? kOfxStatGPURenderFailed : kOfxStatOK) << c.name;
        EXPECT_EQ(g_calls.empty(), c.refused) << c.name;
    }
}

}  // namespace
