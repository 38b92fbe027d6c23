// The CUDA launchers' host logic against a recording stand-in for the CUDA runtime. The stand-in hands out
// device addresses that are never dereferenced and runs nothing: these tests check what the launchers ask
// of the runtime (allocations, copies, the fill, launch shapes and arguments, the wait, the frees) and how
// they answer when a call fails. No kernel runs here.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CudaLaunch.h"

namespace {

// What the launchers asked of the runtime, in order.
struct Event {
    explicit Event(std::string k, std::string w = {}) : kind(std::move(k)), what(std::move(w)) {}
    std::string kind;   // malloc, free, copy, fill, launch, sync, lastError
    std::string what;   // device array "#k", kernel name
    std::size_t bytes = 0;
    CudaLaunchShape shape;
    std::vector<std::string> args;
    void* stream = nullptr;
};

// Kernel argument kinds in order: i an int, p a pointer.
const std::map<CudaKernelId, std::string>& signatures()
{
    static const std::map<CudaKernelId, std::string> s = {
        {CudaKernelId::Passthrough, "iipp"},
        {CudaKernelId::Clear, "iip"},
        {CudaKernelId::UVRewrapDepthPass, "iiiipppppp"},
        {CudaKernelId::UVRewrapTiePass, "iiiippppppp"},
        {CudaKernelId::UVRewrapColorPass, "iiiiiipppppppppp"},
        {CudaKernelId::UVUnwrapOrderPass, "iiiipppppp"},
        {CudaKernelId::UVUnwrap, "iiiiiipppppppp"},
        {CudaKernelId::Wireframe, "iiiipppp"},
    };
    return s;
}

struct FakeRuntime {
    std::vector<Event> events;
    std::map<std::uintptr_t, std::string> names;  // address -> "#k" or a test's name for it
    std::map<std::uintptr_t, bool> live;
    int allocations = 0;
    std::string failKind;  // the kind of call that fails ...
    int failNth = -1;      // ... the how-manieth of its kind (0 first)
    std::map<std::string, int> seen;
    int pendingError = 0;  // what cudaGetLastError will answer

    // The runtime notes a failed call in its last error, as CUDA's does.
    int answer(const std::string& kind)
    {
        const int nth = seen[kind]++;
        if (kind == failKind && nth == failNth) {
            pendingError = 2;
            return 2;
        }
        return 0;
    }
    std::string name(const void* p) const
    {
        if (p == nullptr)
            return "null";
        auto it = names.find(reinterpret_cast<std::uintptr_t>(p));
        return it == names.end() ? "?" : it->second;
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> k;
        for (const Event& e : events)
            k.push_back(e.kind == "launch" || e.kind == "malloc" || e.kind == "free" || e.kind == "copy" || e.kind == "fill"
                            ? e.kind + " " + e.what
                            : e.kind);
        return k;
    }
    int count(const std::string& kind) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.kind == kind;
        return n;
    }
    std::vector<const Event*> of(const std::string& kind) const
    {
        std::vector<const Event*> v;
        for (const Event& e : events)
            if (e.kind == kind)
                v.push_back(&e);
        return v;
    }
    int liveCount() const
    {
        int n = 0;
        for (const auto& [p, alive] : live)
            n += alive;
        return n;
    }
};

FakeRuntime* g_fake = nullptr;

// Device addresses: far apart, never touched.
std::uintptr_t deviceAddress(int k) { return 0x7e5700000000ull + static_cast<std::uintptr_t>(k) * 0x100000000ull; }

const CudaRuntime kFake{
    [](void** p, std::size_t bytes) {
        Event e("malloc");
        e.bytes = bytes;
        const int status = g_fake->answer("malloc");
        if (status == 0) {
            const int k = ++g_fake->allocations;
            *p = reinterpret_cast<void*>(deviceAddress(k));
            g_fake->names[deviceAddress(k)] = "#" + std::to_string(k);
            g_fake->live[deviceAddress(k)] = true;
            e.what = "#" + std::to_string(k);
        } else {
            *p = nullptr;
            e.what = "refused";
        }
        g_fake->events.push_back(e);
        return status;
    },
    [](void* p) {
        Event e("free", g_fake->name(p));
        g_fake->live[reinterpret_cast<std::uintptr_t>(p)] = false;
        g_fake->events.push_back(e);
        return 0;
    },
    [](void* dst, const void* src, std::size_t bytes, void* stream) {
        Event e("copy", g_fake->name(dst));
        e.bytes = bytes;
        e.stream = stream;
        e.args = {g_fake->name(src)};
        g_fake->events.push_back(e);
        return g_fake->answer("copy");
    },
    [](void* dst, int value, std::size_t bytes, void* stream) {
        Event e("fill", g_fake->name(dst));
        e.bytes = bytes;
        e.stream = stream;
        e.args = {std::to_string(value)};
        g_fake->events.push_back(e);
        return g_fake->answer("fill");
    },
    [](CudaKernelId kernel, const CudaLaunchShape& shape, void** args, void* stream) {
        Event e("launch", cudaKernelName(kernel));
        e.shape = shape;
        e.stream = stream;
        const std::string& sig = signatures().at(kernel);
        for (std::size_t i = 0; i < sig.size(); ++i)
            e.args.push_back(sig[i] == 'i' ? std::to_string(*static_cast<int*>(args[i]))
                                           : g_fake->name(*static_cast<void**>(args[i])));
        g_fake->events.push_back(e);
        return g_fake->answer("launch");
    },
    [](void* stream) {
        Event e("sync");
        e.stream = stream;
        g_fake->events.push_back(e);
        return g_fake->answer("sync");
    },
    []() {
        g_fake->events.push_back(Event("lastError"));
        const int e = g_fake->pendingError;
        g_fake->pendingError = 0;
        return e;
    },
};

// Host-side stand-ins: named addresses the launchers hand on and never read (the fake does not copy).
struct Names {
    void* stream = reinterpret_cast<void*>(0x5ea0);
    void* src = reinterpret_cast<void*>(0x5c00);
    void* dst = reinterpret_cast<void*>(0xd500);
    void* uv = reinterpret_cast<void*>(0x0a00);
    CudaMeshArrays mesh;
    Names(int numVertices, int numTriangles)
    {
        mesh.vertices = reinterpret_cast<const void*>(0x1000);
        mesh.triangleIndices = reinterpret_cast<const int*>(0x2000);
        mesh.screenVerts = reinterpret_cast<const float*>(0x3000);
        mesh.viewZVerts = reinterpret_cast<const float*>(0x4000);
        mesh.srcCoords = reinterpret_cast<const float*>(0x5000);
        mesh.vertexVisible = reinterpret_cast<const int*>(0x6000);
        mesh.triangleRank = reinterpret_cast<const unsigned*>(0x7000);
        mesh.numVertices = numVertices;
        mesh.numTriangles = numTriangles;
    }
    void nameAll(FakeRuntime& f) const
    {
        f.names[0x5c00] = "src";
        f.names[0xd500] = "dst";
        f.names[0x0a00] = "uv";
        f.names[0x1000] = "vertices";
        f.names[0x2000] = "triangles";
        f.names[0x3000] = "screenVerts";
        f.names[0x4000] = "viewZVerts";
        f.names[0x5000] = "srcCoords";
        f.names[0x6000] = "vertexVisible";
        f.names[0x7000] = "triangleRank";
    }
};

enum class Mode { Passthrough, Rewrap, Unwrap, Wireframe };
const char* modeName(Mode m)
{
    switch (m) {
    case Mode::Passthrough: return "passthrough";
    case Mode::Rewrap: return "rewrap";
    case Mode::Unwrap: return "unwrap";
    case Mode::Wireframe: return "wireframe";
    }
    return "?";
}

// One launcher call of a mode on the fake runtime: W x H destination, a source (or UV texture) of 64 x 32.
bool run(FakeRuntime& f, Mode mode, int W, int H, int numVertices, int numTriangles, int faceCulling = 1)
{
    Names n(numVertices, numTriangles);
    n.nameAll(f);
    g_fake = &f;
    switch (mode) {
    case Mode::Passthrough: return launchCudaPassthrough(kFake, n.stream, W, H, n.src, n.dst);
    case Mode::Rewrap: return launchCudaUVRewrap(kFake, n.stream, W, H, 64, 32, n.mesh, n.uv, n.dst, faceCulling);
    case Mode::Unwrap: return launchCudaUVUnwrap(kFake, n.stream, W, H, 64, 32, n.mesh, n.src, n.dst, faceCulling);
    case Mode::Wireframe: return launchCudaWireframe(kFake, n.stream, W, H, n.mesh, n.src, n.dst, faceCulling);
    }
    return false;
}

std::string shapeText(const CudaLaunchShape& s)
{
    return std::to_string(s.gridX) + "x" + std::to_string(s.gridY) + "x" + std::to_string(s.gridZ) + " of " +
           std::to_string(s.blockX) + "x" + std::to_string(s.blockY) + "x" + std::to_string(s.blockZ);
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

// The argument lists the launchers hand, as the kernels take them (the CUDA build checks the same table
// against the kernels' declarations).
TEST(CudaLaunchArguments, EveryKernelsListMatchesItsDeclaration)
{
    for (const auto& [kernel, kinds] : signatures())
        EXPECT_STREQ(cudaKernelArgKinds(kernel), kinds.c_str()) << cudaKernelName(kernel);
}

TEST(CudaLaunchShapes, MatchTheTable)
{
    struct Case {
        const char* name;
        CudaLaunchShape shape;
        const char* expected;
    } cases[] = {
        {"image 1920 x 1080", cudaImageLaunch(1920, 1080), "120x68x1 of 16x16x1"},
        {"image 16 x 16", cudaImageLaunch(16, 16), "1x1x1 of 16x16x1"},
        {"image 17 x 1", cudaImageLaunch(17, 1), "2x1x1 of 16x16x1"},
        {"image 0 x 5", cudaImageLaunch(0, 5), "0x1x1 of 16x16x1"},
        {"triangles 300", cudaTriangleLaunch(300), "2x1x1 of 256x1x1"},
        {"triangles 100", cudaTriangleLaunch(100), "1x1x1 of 100x1x1"},
        {"triangles 256", cudaTriangleLaunch(256), "1x1x1 of 256x1x1"},
        {"triangles 257", cudaTriangleLaunch(257), "2x1x1 of 256x1x1"},
        {"triangles 1", cudaTriangleLaunch(1), "1x1x1 of 1x1x1"},
        {"triangles 0", cudaTriangleLaunch(0), "0x1x1 of 1x1x1"},
        {"triangles 2^31-1", cudaTriangleLaunch(2147483647), "8388608x1x1 of 256x1x1"},
        {"triangles 300, rows in 16 tiles", cudaTriangleLaunch(300, 16), "2x16x1 of 256x1x1"},
        {"rewrap 300", cudaRewrapLaunch(300), "300x1x1 of 256x1x1"},
        {"rewrap 0", cudaRewrapLaunch(0), "0x1x1 of 256x1x1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shapeText(c.shape), c.expected) << c.name;
}

// The whole sequence of each mode, with the Part's sizes, orders and arguments.
TEST(CudaLaunchSequence, RewrapAllocatesCopiesFillsLaunchesWaitsAndFrees)
{
    FakeRuntime f;
    ASSERT_TRUE(run(f, Mode::Rewrap, 1920, 1080, 5, 300, 2));
    // #6 depth buffer, #7 each triangle's place in the depth order, #8 the tie buffer.
    const std::vector<std::string> expected = {
        "malloc #1", "malloc #2", "malloc #3", "malloc #4", "malloc #5", "malloc #6", "malloc #7", "malloc #8",
        "copy #1", "copy #2", "copy #3", "copy #4", "copy #5", "copy #7", "fill #6", "fill #8",
        "launch ClearKernel", "launch UVRewrapDepthPass", "launch UVRewrapTiePass", "launch UVRewrapColorPass",
        "sync", "free #1", "free #2", "free #3", "free #4", "free #5", "free #6", "free #7", "free #8", "lastError"};
    EXPECT_EQ(f.kinds(), expected);
    const std::vector<std::size_t> sizes = {32 * 5,          12 * 300, 8 * 5, 4 * 5, 4 * 5, 4u * 1920 * 1080,
                                            4 * 300, 4u * 1920 * 1080};
    const auto mallocs = f.of("malloc");
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(mallocs[i]->bytes, sizes[i]) << "allocation " << i + 1;
    const auto copies = f.of("copy");
    const char* sources[] = {"vertices", "triangles", "screenVerts", "viewZVerts", "vertexVisible", "triangleRank"};
    const std::size_t copied[] = {0, 1, 2, 3, 4, 6};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(copies[i]->bytes, sizes[copied[i]]) << "copy " << i + 1;
        EXPECT_EQ(copies[i]->args[0], sources[i]) << "copy " << i + 1;
    }
    for (const Event* fill : f.of("fill")) {
        EXPECT_EQ(fill->bytes, sizes[5]);
        EXPECT_EQ(fill->args[0], "0");
    }
    const auto launches = f.of("launch");
    EXPECT_EQ(shapeText(launches[0]->shape), "120x68x1 of 16x16x1");
    EXPECT_EQ(joined(launches[0]->args), "1920, 1080, dst");
    EXPECT_EQ(shapeText(launches[1]->shape), "300x1x1 of 256x1x1");
    EXPECT_EQ(joined(launches[1]->args), "1920, 1080, 300, 2, #2, #3, #4, #5, #6, #8");
    EXPECT_EQ(shapeText(launches[2]->shape), "300x1x1 of 256x1x1");
    EXPECT_EQ(joined(launches[2]->args), "1920, 1080, 300, 2, #2, #7, #3, #4, #5, #6, #8");
    EXPECT_EQ(shapeText(launches[3]->shape), "300x1x1 of 256x1x1");
    EXPECT_EQ(joined(launches[3]->args), "1920, 1080, 64, 32, 300, 2, #1, #2, uv, dst, #3, #4, #5, #6, #7, #8");
    for (const Event& e : f.events) {
        if (e.kind == "copy" || e.kind == "fill" || e.kind == "launch" || e.kind == "sync") {
            EXPECT_EQ(e.stream, reinterpret_cast<void*>(0x5ea0)) << e.kind << " " << e.what << " not on the stream";
        }
    }
    EXPECT_EQ(f.liveCount(), 0);
}

// The unwrap's order pass marks, per pixel, the latest triangle of the mesh's list that covers it (the
// order buffer, #5, zeroed first); the colour pass then writes each pixel once. One launch in mesh order
// hands no order list (null): a triangle's place is its index.
TEST(CudaLaunchSequence, UnwrapAllocatesCopiesFillsLaunchesWaitsAndFrees)
{
    FakeRuntime f;
    ASSERT_TRUE(run(f, Mode::Unwrap, 1920, 1080, 7, 300, 1));
    const std::vector<std::string> expected = {
        "malloc #1", "malloc #2", "malloc #3", "malloc #4", "malloc #5", "copy #1", "copy #2", "copy #3", "copy #4",
        "fill #5", "launch ClearKernel", "launch UVUnwrapOrderPass", "launch UVUnwrapKernel", "sync", "free #1",
        "free #2", "free #3", "free #4", "free #5", "lastError"};
    EXPECT_EQ(f.kinds(), expected);
    const std::vector<std::size_t> sizes = {32 * 7, 12 * 300, 8 * 7, 4 * 7, 4u * 1920 * 1080};
    const char* sources[] = {"vertices", "triangles", "srcCoords", "vertexVisible"};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(f.of("malloc")[i]->bytes, sizes[i]) << "allocation " << i + 1;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.of("copy")[i]->bytes, sizes[i]) << "copy " << i + 1;
        EXPECT_EQ(f.of("copy")[i]->args[0], sources[i]) << "copy " << i + 1;
    }
    EXPECT_EQ(f.of("fill")[0]->bytes, sizes[4]);
    EXPECT_EQ(f.of("fill")[0]->args[0], "0");
    const auto launches = f.of("launch");
    EXPECT_EQ(shapeText(launches[0]->shape), "120x68x1 of 16x16x1");
    EXPECT_EQ(joined(launches[0]->args), "1920, 1080, dst");
    EXPECT_EQ(shapeText(launches[1]->shape), "2x1x1 of 256x1x1");
    EXPECT_EQ(joined(launches[1]->args), "1920, 1080, 300, 1, #1, #2, null, #3, #4, #5");
    EXPECT_EQ(shapeText(launches[2]->shape), "2x1x1 of 256x1x1");
    EXPECT_EQ(joined(launches[2]->args), "1920, 1080, 64, 32, 300, 1, #1, #2, src, dst, #3, #4, null, #5");
    EXPECT_EQ(f.liveCount(), 0);
}

TEST(CudaLaunchSequence, WireframeCopiesTheSourceThenDrawsWithoutVertexRecords)
{
    FakeRuntime f;
    ASSERT_TRUE(run(f, Mode::Wireframe, 640, 360, 9, 100, 0));
    const std::vector<std::string> expected = {
        "malloc #1", "malloc #2", "malloc #3", "copy #1", "copy #2", "copy #3",
        "launch PassthroughKernel", "launch WireframeKernel", "sync", "free #1", "free #2", "free #3", "lastError"};
    EXPECT_EQ(f.kinds(), expected);
    const std::vector<std::size_t> sizes = {12 * 100, 8 * 9, 4 * 9};
    const char* sources[] = {"triangles", "screenVerts", "vertexVisible"};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(f.of("malloc")[i]->bytes, sizes[i]) << "allocation " << i + 1;
        EXPECT_EQ(f.of("copy")[i]->args[0], sources[i]) << "copy " << i + 1;
    }
    const auto launches = f.of("launch");
    EXPECT_EQ(shapeText(launches[0]->shape), "40x23x1 of 16x16x1");
    EXPECT_EQ(joined(launches[0]->args), "640, 360, src, dst");
    EXPECT_EQ(shapeText(launches[1]->shape), "1x1x1 of 100x1x1");
    EXPECT_EQ(joined(launches[1]->args), "640, 360, 100, 0, #1, #2, #3, dst");
}

TEST(CudaLaunchSequence, PassthroughLaunchesOnceAndWaits)
{
    FakeRuntime f;
    ASSERT_TRUE(run(f, Mode::Passthrough, 1920, 1080, 0, 0));
    EXPECT_EQ(f.kinds(), (std::vector<std::string>{"launch PassthroughKernel", "sync", "lastError"}));
    EXPECT_EQ(joined(f.of("launch")[0]->args), "1920, 1080, src, dst");
    EXPECT_EQ(shapeText(f.of("launch")[0]->shape), "120x68x1 of 16x16x1");
}

// How many calls of each kind a mode makes on its full path.
struct ModeCalls {
    Mode mode;
    int mallocs, copies, fills, launches;
};
const ModeCalls kModeCalls[] = {
    {Mode::Passthrough, 0, 0, 0, 1},
    {Mode::Rewrap, 8, 6, 2, 4},
    {Mode::Unwrap, 5, 4, 1, 3},
    {Mode::Wireframe, 3, 3, 0, 2},
};

// An allocation failing at each position: what was allocated is freed, the last error is read, nothing is
// copied or launched, nothing waited for, and the call answers false.
TEST(CudaLaunchFailures, AllocationFailingAtEachPositionFreesWhatWasAllocated)
{
    for (const ModeCalls& m : kModeCalls) {
        for (int k = 0; k < m.mallocs; ++k) {
            FakeRuntime f;
            f.failKind = "malloc";
            f.failNth = k;
            EXPECT_FALSE(run(f, m.mode, 320, 200, 6, 40)) << modeName(m.mode) << " allocation " << k + 1;
            std::vector<std::string> expected;
            for (int i = 1; i <= k; ++i)
                expected.push_back("malloc #" + std::to_string(i));
            expected.push_back("malloc refused");
            for (int i = 1; i <= k; ++i)
                expected.push_back("free #" + std::to_string(i));
            expected.push_back("lastError");
            EXPECT_EQ(f.kinds(), expected) << modeName(m.mode) << " allocation " << k + 1;
            EXPECT_EQ(f.pendingError, 0) << "the last error is read and cleared";
            EXPECT_EQ(f.liveCount(), 0);
        }
    }
}

// A copy, the fill or a launch failing at each position: nothing is launched after it, the work already on
// the stream is waited for before anything is freed, everything is freed, and the call answers false.
TEST(CudaLaunchFailures, CopyFillOrLaunchFailingStopsTheCall)
{
    for (const ModeCalls& m : kModeCalls) {
        struct Step {
            const char* kind;
            int count;
        } steps[] = {{"copy", m.copies}, {"fill", m.fills}, {"launch", m.launches}, {"sync", 1}};
        for (const Step& s : steps) {
            for (int k = 0; k < s.count; ++k) {
                FakeRuntime f;
                f.failKind = s.kind;
                f.failNth = k;
                const std::string label = std::string(modeName(m.mode)) + " " + s.kind + " " + std::to_string(k + 1);
                EXPECT_FALSE(run(f, m.mode, 320, 200, 6, 40)) << label;
                // The call that failed is the last of its kind, and no launch follows a failure.
                int failedAt = -1, seenOfKind = 0;
                for (std::size_t i = 0; i < f.events.size(); ++i)
                    if (f.events[i].kind == s.kind && seenOfKind++ == k)
                        failedAt = static_cast<int>(i);
                ASSERT_GE(failedAt, 0) << label;
                for (std::size_t i = failedAt + 1; i < f.events.size(); ++i) {
                    EXPECT_NE(f.events[i].kind, "launch") << label << ": launch after the failure";
                    EXPECT_NE(f.events[i].kind, "copy") << label << ": copy after the failure";
                    EXPECT_NE(f.events[i].kind, "fill") << label << ": fill after the failure";
                }
                EXPECT_EQ(f.count("malloc"), m.mallocs) << label;
                EXPECT_EQ(f.count("free"), m.mallocs) << label;
                EXPECT_EQ(f.liveCount(), 0) << label;
                // The stream is waited for before the first free.
                int firstFree = static_cast<int>(f.events.size()), lastSync = -1;
                for (std::size_t i = 0; i < f.events.size(); ++i) {
                    if (f.events[i].kind == "free" && static_cast<int>(i) < firstFree)
                        firstFree = static_cast<int>(i);
                    if (f.events[i].kind == "sync")
                        lastSync = static_cast<int>(i);
                }
                if (m.mallocs > 0) {
                    EXPECT_LT(lastSync, firstFree) << label;
                }
                EXPECT_EQ(f.events.back().kind, "lastError") << label;
                EXPECT_EQ(f.pendingError, 0) << label;
            }
        }
    }
}

// A mesh with vertices and no triangles: no triangle array, the clear (or the copy) runs, the launches
// with no blocks are skipped, and the call succeeds.
TEST(CudaLaunchEmpty, NoTrianglesSkipsTheTriangleLaunches)
{
    struct Case {
        Mode mode;
        std::vector<std::string> launches;
        int mallocs;
    } cases[] = {
        {Mode::Rewrap, {"launch ClearKernel"}, 6},
        {Mode::Unwrap, {"launch ClearKernel"}, 4},
        {Mode::Wireframe, {"launch PassthroughKernel"}, 2},
    };
    for (const Case& c : cases) {
        FakeRuntime f;
        EXPECT_TRUE(run(f, c.mode, 64, 48, 4, 0)) << modeName(c.mode);
        std::vector<std::string> launches;
        for (const std::string& k : f.kinds())
            if (k.rfind("launch", 0) == 0)
                launches.push_back(k);
        EXPECT_EQ(launches, c.launches) << modeName(c.mode);
        EXPECT_EQ(f.count("malloc"), c.mallocs) << modeName(c.mode);
        for (const Event* e : f.of("malloc"))
            EXPECT_NE(e->bytes, 0u) << modeName(c.mode) << ": no array of no bytes";
        for (const Event* e : f.of("launch")) {
            for (const std::string& a : e->args)
                EXPECT_NE(a, "?") << modeName(c.mode);
        }
        EXPECT_EQ(f.liveCount(), 0);
    }
}

// An empty destination: refused before any runtime call, as the OpenCL entry functions refuse it.
TEST(CudaLaunchEmpty, EmptyDestinationIsRefusedBeforeAnyCall)
{
    for (const ModeCalls& m : kModeCalls) {
        FakeRuntime f;
        EXPECT_FALSE(run(f, m.mode, 0, 0, 0, 0)) << modeName(m.mode);
        EXPECT_TRUE(f.events.empty()) << modeName(m.mode);
    }
}

// An error an earlier runtime call of this thread left unread: the call renders, then answers false.
TEST(CudaLaunchFailures, ErrorLeftByAnEarlierCallMakesTheCallFalse)
{
    for (const ModeCalls& m : kModeCalls) {
        FakeRuntime f;
        f.pendingError = 700;
        EXPECT_FALSE(run(f, m.mode, 32, 32, 3, 1)) << modeName(m.mode);
        EXPECT_EQ(f.count("launch"), m.launches) << modeName(m.mode);
        EXPECT_EQ(f.pendingError, 0) << modeName(m.mode);
    }
}

// Sizes in size_t: a 40000 x 40000 depth buffer and 100 million vertex records do not wrap.
TEST(CudaLaunchSizes, LargeArraysAreSizedWithoutWrapping)
{
    FakeRuntime f;
    f.failKind = "malloc";
    f.failNth = 5;  // the depth buffer: the fake refuses it, as a device would
    EXPECT_FALSE(run(f, Mode::Rewrap, 40000, 40000, 100000000, 1));
    const auto mallocs = f.of("malloc");
    ASSERT_EQ(mallocs.size(), 6u);
    EXPECT_EQ(mallocs[0]->bytes, 3200000000ull);
    EXPECT_EQ(mallocs[2]->bytes, 800000000ull);
    EXPECT_EQ(mallocs[5]->bytes, 6400000000ull);
    EXPECT_EQ(f.liveCount(), 0);
}

// Counts that no caller may hand over, and arrays missing for counts that need them: refused before any call.
TEST(CudaLaunchFailures, InvalidArgumentsAreRefusedBeforeAnyCall)
{
    struct Case {
        const char* name;
        Mode mode;
        int W, H, n, t;
        bool dropTriangles;
        int texW = 8, texH = 8;  // the unwrap's source, the rewrap's texture
        bool noSource = false, noDestination = false;
        unsigned rowTiles = 1;
    } cases[] = {
        {"negative width", Mode::Passthrough, -1, 4, 0, 0, false},
        {"negative height", Mode::Rewrap, 4, -4, 3, 1, false},
        {"negative vertices", Mode::Unwrap, 4, 4, -3, 1, false},
        {"negative triangles", Mode::Wireframe, 4, 4, 3, -1, false},
        {"triangles without indices", Mode::Wireframe, 4, 4, 3, 1, true},
        {"zero-width destination", Mode::Passthrough, 0, 4, 0, 0, false},
        {"zero-height destination", Mode::Wireframe, 4, 0, 3, 1, false},
        {"texture of zero width", Mode::Rewrap, 4, 4, 3, 1, false, 0, 8},
        {"texture of zero height", Mode::Rewrap, 4, 4, 3, 1, false, 8, 0},
        {"source of zero width", Mode::Unwrap, 4, 4, 3, 1, false, 0, 8},
        {"destination past INT_MAX pixels", Mode::Unwrap, 65536, 32768, 3, 1, false},
        {"texture past INT_MAX pixels", Mode::Rewrap, 4, 4, 3, 1, false, 46341, 46341},
        {"source past INT_MAX pixels", Mode::Unwrap, 4, 4, 3, 1, false, 2147483647, 2},
        {"no source", Mode::Passthrough, 4, 4, 0, 0, false, 8, 8, true},
        {"no source, wireframe", Mode::Wireframe, 4, 4, 3, 1, false, 8, 8, true},
        {"no texture", Mode::Rewrap, 4, 4, 3, 1, false, 8, 8, true},
        {"no destination", Mode::Unwrap, 4, 4, 3, 1, false, 8, 8, false, true},
        {"unwrap grid of no height", Mode::Unwrap, 4, 4, 3, 1, false, 8, 8, false, false, 0},
        {"unwrap grid higher than CUDA's limit", Mode::Unwrap, 4, 4, 3, 1, false, 8, 8, false, false, 65536},
    };
    for (const Case& c : cases) {
        FakeRuntime f;
        g_fake = &f;
        Names n(c.n, c.t);
        if (c.dropTriangles)
            n.mesh.triangleIndices = nullptr;
        if (c.noSource)
            n.src = n.uv = nullptr;
        if (c.noDestination)
            n.dst = nullptr;
        n.mesh.rowTiles = c.rowTiles;
        bool ok = true;
        switch (c.mode) {
        case Mode::Passthrough: ok = launchCudaPassthrough(kFake, n.stream, c.W, c.H, n.src, n.dst); break;
        case Mode::Rewrap:
            ok = launchCudaUVRewrap(kFake, n.stream, c.W, c.H, c.texW, c.texH, n.mesh, n.uv, n.dst, 0);
            break;
        case Mode::Unwrap:
            ok = launchCudaUVUnwrap(kFake, n.stream, c.W, c.H, c.texW, c.texH, n.mesh, n.src, n.dst, 0);
            break;
        case Mode::Wireframe: ok = launchCudaWireframe(kFake, n.stream, c.W, c.H, n.mesh, n.src, n.dst, 0); break;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(f.events.empty()) << c.name;
    }
}

}  // namespace
