// The spare lists that keep a render's grown lists for the next one: the object given back is the
// one taken next, the lists stay within their bounds (oldest dropped first), purging empties every
// list, and renders running at once never share an object. Renders through a processor whose spare
// wireframe geometry comes from another mesh and another window draw the same pixels as with none.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "RenderTestSupport.h"
#include "SpareList.h"
#include "ofxsImageEffect.h"

namespace {

struct Probe {
    std::size_t bytes = 0;
    int id = 0;
};
std::size_t spareBytes(const Probe& p) { return p.bytes; }

struct OtherProbe {
    std::vector<int> list;
};
std::size_t spareBytes(const OtherProbe& p) { return capacityBytes(p.list); }

std::unique_ptr<Probe> probe(std::size_t bytes, int id)
{
    auto p = std::make_unique<Probe>();
    p->bytes = bytes;
    p->id = id;
    return p;
}

TEST(SpareList, GivenBackIsTakenNextWithItsContent)
{
    SpareList<OtherProbe>& list = SpareList<OtherProbe>::instance();
    // Start from an empty list, because instance() returns the one list shared by every test that
    // uses this type.
    list.purge();
    std::unique_ptr<OtherProbe> a = list.take();
    a->list.resize(1000, 7);
    // Keep the address only to check identity, since a is moved into the list on the next line.
    const OtherProbe* raw = a.get();
    list.give(std::move(a));
    EXPECT_EQ(list.heldCount(), 1u);
    EXPECT_EQ(list.heldBytes(), 1000 * sizeof(int));
    std::unique_ptr<OtherProbe> b = list.take();
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b->list.size(), 1000u);
    EXPECT_EQ(list.heldCount(), 0u);
    EXPECT_EQ(list.heldBytes(), 0u);
    // The list is empty now, so take() has to build a new object, and its vector starts empty.
    std::unique_ptr<OtherProbe> fresh = list.take();
    EXPECT_NE(fresh.get(), raw);
    EXPECT_TRUE(fresh->list.empty());
    // Give both back and purge, so later tests find this shared list empty.
    list.give(std::move(b));
    list.give(std::move(fresh));
    list.purge();
}

TEST(SpareList, BoundsDropTheOldestFirst)
{
    using L = SpareList<Probe>;
    // The count case expects only the count bound to drop objects, so kMaxSpares of these sizes
    // together must stay within the byte bound.
    const std::size_t small = 1 << 20;
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // given back in order, ids 0, 1, ...
        std::vector<int> kept;           // ids held afterwards, oldest first
    };
    // kMaxSpares + 3 objects, so the three oldest (ids 0, 1 and 2) are dropped and ids 3 upward
    // stay.
    std::vector<std::size_t> many(L::kMaxSpares + 3, small);
    std::vector<int> newest;
    for (int i = 3; i < static_cast<int>(many.size()); ++i)
        newest.push_back(i);
    // Byte cases: half, then quarter, then half comes to 1.25 of the bound, and dropping id 0
    // leaves 0.75. A lone object over the bound is not kept while its neighbours stay. Two halves
    // make exactly the bound and both stay, so the bound is inclusive.
    const Case cases[] = {
        {"within both bounds", {small, small, small}, {0, 1, 2}},
        {"more objects than kept", many, newest},
        {"one larger than the byte bound", {small, L::kMaxBytes + 1, small}, {0, 2}},
        {"bytes over the bound drop the oldest", {L::kMaxBytes / 2, L::kMaxBytes / 4, L::kMaxBytes / 2}, {1, 2}},
        {"exactly the byte bound", {L::kMaxBytes / 2, L::kMaxBytes / 2}, {0, 1}},
    };
    for (const Case& c : cases) {
        L& list = L::instance();
        list.purge();
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            list.give(probe(c.sizes[i], static_cast<int>(i)));
        ASSERT_EQ(list.heldCount(), c.kept.size()) << c.what;
        std::size_t bytes = 0;
        // The expected bytes sum only the survivors' sizes, looked up by id, which is the give
        // order.
        for (int id : c.kept)
            bytes += c.sizes[static_cast<std::size_t>(id)];
        EXPECT_EQ(list.heldBytes(), bytes) << c.what;
        // take() hands out the most recently returned first.
        for (auto it = c.kept.rbegin(); it != c.kept.rend(); ++it)
            EXPECT_EQ(list.take()->id, *it) << c.what;
        list.purge();
    }
}

TEST(SpareList, PurgeEmptiesEveryList)
{
    // Fill lists of two different types, so purgeSpareLists() has to empty each of them.
    SpareList<Probe>::instance().give(probe(64, 1));
    auto other = std::make_unique<OtherProbe>();
    other->list.resize(10);
    SpareList<OtherProbe>::instance().give(std::move(other));
    purgeSpareLists();
    EXPECT_EQ(SpareList<Probe>::instance().heldCount(), 0u);
    EXPECT_EQ(SpareList<Probe>::instance().heldBytes(), 0u);
    EXPECT_EQ(SpareList<OtherProbe>::instance().heldCount(), 0u);
    // A lease out during the purge comes back afterwards as usual.
    {
        // The lease holds an object through the purge and gives it back when the scope closes,
        // which leaves a count of 1.
        SpareLease<Probe> lease;
        lease->bytes = 32;
        purgeSpareLists();
    }
    EXPECT_EQ(SpareList<Probe>::instance().heldCount(), 1u);
    purgeSpareLists();
}

TEST(SpareListThreads, LeasesHeldAtOnceAreDistinct)
{
    purgeSpareLists();
    constexpr int kThreads = 8, kRounds = 200;
    std::mutex m;
    bool shared = false;
    std::set<const Probe*> out;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                SpareLease<Probe> lease;
                lease->bytes = 1024;
                {
                    std::lock_guard<std::mutex> lock(m);
                    shared = shared || !out.insert(&*lease).second;
                }
                // Yielding widens the time in which several threads hold leases at once.
                std::this_thread::yield();
                // The lock is destroyed before the lease, so the address is erased while still
                // leased. A later reuse of the same object by another thread is then not counted
                // as sharing.
                std::lock_guard<std::mutex> lock(m);
                out.erase(&*lease);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(shared);
    // The count bound still holds after many threads give objects back concurrently.
    EXPECT_LE(SpareList<Probe>::instance().heldCount(), SpareList<Probe>::kMaxSpares);
    purgeSpareLists();
}

// A wireframe render through a fresh processor on the host's threads.
std::vector<float> renderWireframe(const SceneMesh& mesh, const SceneCamera& camera, const OfxRectI& window)
{
    OFX::ImageEffect effect(nullptr);
    constexpr int W = 640, H = 360;
    rt::TestImage<float> src(OfxRectI{0, 0, W, H}, 4, 3, 0.25f);
    rt::TestImage<float> dst(OfxRectI{0, 0, W, H}, 4, 3, 0.5f);
    CameraProjectionProcessor<float, 4, 1> proc(effect);
    proc.srcImage = &src.image();
    proc.setDstImg(&dst.image());
    proc.setRenderWindow(window);
    proc.uvMode = 0;
    // Keeps the render on the CPU path across the host's threads.
    proc.gpuEnable = false;
    proc.mesh = mesh;
    rt::applyCamera(proc, camera);
    proc.process();
    return dst.raw();
}

TEST(SpareListThreads, WireframeWithAnotherRendersSpareGeometryDrawsTheSame)
{
    const rt::ExpectedScene scene = rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
    SceneMesh half = scene.mesh;
    // Half the triangles gives geometry of a different size from the whole mesh.
    half.triangles.resize(half.triangles.size() / 2);
    const rt::ScopedThreadSuite threads(4);
    struct Case {
        const char* what;
        const SceneMesh* before;
        OfxRectI beforeWindow;
        const SceneMesh* mesh;
        OfxRectI window;
    };
    const Case cases[] = {
        {"half the mesh after the whole", &scene.mesh, {0, 0, 640, 360}, &half, {0, 0, 640, 360}},
        {"the whole after half", &half, {0, 0, 640, 360}, &scene.mesh, {0, 0, 640, 360}},
        {"a window after the frame", &scene.mesh, {0, 0, 640, 360}, &scene.mesh, {100, 40, 500, 300}},
        {"the frame after a window", &scene.mesh, {100, 40, 500, 300}, &scene.mesh, {0, 0, 640, 360}},
    };
    for (const Case& c : cases) {
        // Purging first means the reference render runs with no spare geometry.
        purgeSpareLists();
        const std::vector<float> nothingKept = renderWireframe(*c.mesh, scene.camera, c.window);
        // The output is discarded. This render only has to leave a WireframeFrame in the spare
        // list, which the next check confirms.
        renderWireframe(*c.before, scene.camera, c.beforeWindow);
        EXPECT_GE(SpareList<WireframeFrame>::instance().heldCount(), 1u) << c.what;
        const std::vector<float> afterOther = renderWireframe(*c.mesh, scene.camera, c.window);
        // Exact float equality shows that geometry kept from another mesh or window leaves no
        // trace in the picture.
        EXPECT_TRUE(afterOther == nothingKept) << c.what;
    }
    purgeSpareLists();
}

}  // namespace
