// The test host's own pieces, without a plug-in: property sets, the thread pool, parameter curves, images.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "HostSuites.h"
#include "OfxTestHost.h"
#include "PngIO.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

using namespace ofxtest;

namespace {

// Fetches the property suite straight from the suite table, with no Host object, and the test then
// uses it on PropertySet handles made locally.
const OfxPropertySuiteV1* propSuite() {
    return static_cast<const OfxPropertySuiteV1*>(suites::suite(kOfxPropertySuite, 1));
}

// Each case pairs the status the property suite returned with the status a host answers in that
// situation; the false-constructed set refuses names it lacks, while the true-constructed one
// creates them on a set.
TEST(TestHostProperties, StatusesLikeAHost) {
    const OfxPropertySuiteV1* ps = propSuite();
    ASSERT_NE(ps, nullptr);
    PropertySet closed(false), open(true);
    closed.setInts("dims", {1, 2});
    closed.setString("name", "x");

    int i = 0;
    char* s = nullptr;
    double d = 0;
    struct Case {
        const char* what;
        OfxStatus got, want;
    };
    // The calls run in array order as the table is built, so "grow by one" has already appended a
    // third element to dims before the checks below; writing index 2 of a two-element property
    // extends it, but index 9 on the closed set is a bad index.
    const Case cases[] = {
        {"get unknown", ps->propGetInt(closed.handle(), "nope", 0, &i), kOfxStatErrUnknown},
        {"set unknown on closed set", ps->propSetInt(closed.handle(), "nope", 0, 1), kOfxStatErrUnknown},
        {"set unknown on open set", ps->propSetInt(open.handle(), "new", 0, 7), kOfxStatOK},
        {"get past dimension", ps->propGetInt(closed.handle(), "dims", 2, &i), kOfxStatErrBadIndex},
        {"negative index", ps->propGetInt(closed.handle(), "dims", -1, &i), kOfxStatErrBadIndex},
        {"wrong type get", ps->propGetDouble(closed.handle(), "dims", 0, &d), kOfxStatErrValue},
        {"wrong type set", ps->propSetString(closed.handle(), "dims", 0, "a"), kOfxStatErrValue},
        {"null handle", ps->propGetString(nullptr, "name", 0, &s), kOfxStatErrBadHandle},
        {"foreign handle", ps->propGetInt(reinterpret_cast<OfxPropertySetHandle>(&i), "dims", 0, &i),
         kOfxStatErrBadHandle},
        {"null name", ps->propGetInt(closed.handle(), nullptr, 0, &i), kOfxStatErrUnknown},
        {"null out", ps->propGetInt(closed.handle(), "dims", 0, nullptr), kOfxStatErrValue},
        {"grow by one", ps->propSetInt(closed.handle(), "dims", 2, 3), kOfxStatOK},
        {"grow past end on closed set", ps->propSetInt(closed.handle(), "dims", 9, 3), kOfxStatErrBadIndex},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(open.getInt("new"), 7);
    EXPECT_TRUE(open.wasWritten("new"));
    EXPECT_EQ(closed.getInts("dims"), (std::vector<int>{1, 2, 3}));
    int dim = 0;
    EXPECT_EQ(ps->propGetDimension(closed.handle(), "dims", &dim), kOfxStatOK);
    EXPECT_EQ(dim, 3);
    // propReset brings dims back to the {1, 2} it held before the suite grew it to three elements.
    EXPECT_EQ(ps->propReset(closed.handle(), "dims"), kOfxStatOK);
    EXPECT_EQ(closed.getInts("dims"), (std::vector<int>{1, 2}));
    const char* names[] = {"a", "b"};
    EXPECT_EQ(ps->propSetStringN(open.handle(), "list", 2, names), kOfxStatOK);
    char* back[2] = {};
    EXPECT_EQ(ps->propGetStringN(open.handle(), "list", 2, back), kOfxStatOK);
    EXPECT_STREQ(back[1], "b");
    // Asking propGetStringN for three strings of the two-element list answers a bad index.
    EXPECT_EQ(ps->propGetStringN(open.handle(), "list", 3, back), kOfxStatErrBadIndex);
}

// What one multiThread run saw across its calls: indices whose thread index matched, ids of the
// threads used, how many nested multiThread calls were refused, and the thread count last passed
// in. The mutex guards the sets and max; nested is atomic because it is bumped before the lock is
// taken.
struct PoolRun {
    std::mutex m;
    std::set<unsigned> indices;
    std::set<std::thread::id> threads;
    std::atomic<int> nested{0};
    unsigned max = 0;
};

// Records an index only when multiThreadIndex reports the same index the pool passed in; idx
// starts at 99, which none of the tested indices reaches, so an unwritten idx never matches.
void poolFunc(unsigned i, unsigned n, void* arg) {
    auto* r = static_cast<PoolRun*>(arg);
    const auto* mt = static_cast<const OfxMultiThreadSuiteV1*>(suites::suite(kOfxMultiThreadSuite, 1));
    unsigned idx = 99;
    mt->multiThreadIndex(&idx);
    // Only a call on a spawned thread tries to nest, and the test expects every call to count
    // here, so every index must run on a spawned thread and every nested call must be refused with
    // kOfxStatErrExists.
    if (mt->multiThreadIsSpawnedThread() && mt->multiThread(poolFunc, 2, arg) == kOfxStatErrExists) ++r->nested;
    // The short pause keeps each call busy for a while, so other pool threads can take the
    // remaining indices.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(r->m);
    if (idx == i) r->indices.insert(i);
    r->threads.insert(std::this_thread::get_id());
    r->max = n;
}

// Cases cover a pool of one, a request equal to the pool, and eight indices on three threads,
// where threads must take several indices each. The checks: NumCPUs reports the pool size, the
// test thread is not a spawned one, every index ran with a matching thread index, at most poolSize
// threads took part, and none of them is the caller.
TEST(TestHostThreads, PoolRunsEveryIndexOnItsThreads) {
    struct Case {
        unsigned poolSize, requested;
    };
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{3, 8}, Case{8, 8}}) {
        HostOptions o;
        o.threads = c.poolSize;
        Host host(o);
        const auto* mt = static_cast<const OfxMultiThreadSuiteV1*>(host.fetchSuite(kOfxMultiThreadSuite, 1));
        ASSERT_NE(mt, nullptr);
        unsigned cpus = 0;
        mt->multiThreadNumCPUs(&cpus);
        EXPECT_EQ(cpus, c.poolSize);
        EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 0);
        PoolRun run;
        EXPECT_EQ(mt->multiThread(poolFunc, c.requested, &run), kOfxStatOK);
        // indices is a set, so its size reaches requested only when each index from 0 to requested
        // - 1 ran with a matching thread index; running one index twice would not raise the count.
        EXPECT_EQ(run.indices.size(), c.requested) << "pool " << c.poolSize << " requested " << c.requested;
        EXPECT_EQ(run.max, c.requested);
        EXPECT_EQ(run.nested.load(), static_cast<int>(c.requested));
        EXPECT_LE(run.threads.size(), c.poolSize);
        EXPECT_EQ(run.threads.count(std::this_thread::get_id()), 0u);
    }
}

// Records only the index and thread, with no nested call, for tests that check which indices ran
// and where.
void recordIndex(unsigned i, unsigned, void* arg) {
    auto* r = static_cast<PoolRun*>(arg);
    std::lock_guard<std::mutex> lock(r->m);
    r->indices.insert(i);
    r->threads.insert(std::this_thread::get_id());
}

// The suite of a host that gives up: it runs the indices the option picks, on the pool, and then answers
// the status it was given.
TEST(TestHostThreads, SuiteThatGivesUpRunsThePickedIndices) {
    // An empty runs function stands for every index, as the first case shows. In the kOfxStatOK
    // case runs would pick nothing, yet all five indices run, so the picker only matters for a
    // failing status.
    struct Case {
        const char* what;
        OfxStatus status;
        std::function<bool(unsigned, unsigned)> runs;
        std::set<unsigned> expected;
    } cases[] = {
        {"every index, then a failure", kOfxStatFailed, {}, {0, 1, 2, 3, 4}},
        {"odd indices", kOfxStatErrFatal, [](unsigned i, unsigned) { return i % 2 == 1; }, {1, 3}},
        {"none", kOfxStatErrExists, [](unsigned, unsigned) { return false; }, {}},
        {"a plain suite", kOfxStatOK, [](unsigned, unsigned) { return false; }, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        HostOptions o;
        o.threads = 3;
        o.multiThreadFailure = c.status;
        o.multiThreadRuns = c.runs;
        Host host(o);
        const auto* mt = static_cast<const OfxMultiThreadSuiteV1*>(host.fetchSuite(kOfxMultiThreadSuite, 1));
        PoolRun run;
        // The status handed back is exactly the configured one, even when every index ran.
        EXPECT_EQ(mt->multiThread(recordIndex, 5, &run), c.status) << c.what;
        EXPECT_EQ(run.indices, c.expected) << c.what;
        EXPECT_EQ(run.threads.count(std::this_thread::get_id()), 0u) << c.what;
    }
}

// A job on the pool runs on one of its threads, where a multiThread call is refused as nested; from a
// pool thread a job runs on that thread.
TEST(TestHostThreads, JobRunsOnAPoolThread) {
    // Two threads, so the outer job occupies one of them while its nested calls are made.
    HostOptions o;
    o.threads = 2;
    Host host(o);
    const auto* mt = static_cast<const OfxMultiThreadSuiteV1*>(host.fetchSuite(kOfxMultiThreadSuite, 1));
    std::thread::id outer, inner;
    OfxStatus nested = kOfxStatOK;
    PoolRun run;
    // The checks read outer, inner and nested right after runJob returns, so the test relies on
    // runJob waiting for the job to finish.
    host.pool().runJob([&] {
        outer = std::this_thread::get_id();
        nested = mt->multiThread(recordIndex, 2, &run);
        // A job started from a pool thread runs on that same thread, which the test checks with
        // inner == outer.
        host.pool().runJob([&] { inner = std::this_thread::get_id(); });
    });
    EXPECT_NE(outer, std::this_thread::get_id());
    EXPECT_EQ(nested, kOfxStatErrExists);
    EXPECT_TRUE(run.indices.empty());
    EXPECT_EQ(inner, outer);
}

// A withheld name, a known suite at an unknown version, and a null name all answer null. The last
// check goes through the OfxHost struct a plug-in receives and fetches message suite version 2,
// which stays available because it is not withheld.
TEST(TestHostSuites, WithheldSuitesAreNull) {
    HostOptions o;
    o.withheldSuites = {kOfxMultiThreadSuite, kOfxInteractSuite};
    Host host(o);
    EXPECT_EQ(host.fetchSuite(kOfxMultiThreadSuite, 1), nullptr);
    EXPECT_EQ(host.fetchSuite(kOfxInteractSuite, 1), nullptr);
    EXPECT_NE(host.fetchSuite(kOfxPropertySuite, 1), nullptr);
    EXPECT_EQ(host.fetchSuite(kOfxPropertySuite, 2), nullptr);
    EXPECT_EQ(host.fetchSuite(nullptr, 1), nullptr);
    EXPECT_EQ(host.ofxHost()->fetchSuite(host.ofxHost()->host, "OfxMessageSuite", 2) != nullptr, true);
}

// Before any key, setValue(5) holds at every time, even at -100. Once keys exist, the doubles
// interpolate linearly: t=15 lies halfway between 1 at t=10 and 3 at t=20, giving 2. Choice and
// string values step to the key at or before the time, so t=15 gives the t=10 value. Times before
// the first key or after the last hold the end key's value.
TEST(TestHostParams, ValuesPerTime) {
    Param dbl("d", kOfxParamTypeDouble, false);
    dbl.setValue(5);
    EXPECT_EQ(dbl.valueAt(-100)[0], 5);
    dbl.setValueAtTime(10, 1.0);
    dbl.setValueAtTime(20, 3.0);
    Param choice("c", kOfxParamTypeChoice, false);
    choice.setValueAtTime(10, 1.0);
    choice.setValueAtTime(20, 3.0);
    Param str("s", kOfxParamTypeString, false);
    str.setStringAtTime(10, "a");
    str.setStringAtTime(20, "b");
    struct Case {
        double t, dbl, choice;
        const char* str;
    };
    for (const Case c : {Case{0, 1, 1, "a"}, Case{10, 1, 1, "a"}, Case{15, 2, 1, "a"}, Case{20, 3, 3, "b"},
                         Case{99, 3, 3, "b"}}) {
        EXPECT_DOUBLE_EQ(dbl.valueAt(c.t)[0], c.dbl) << "t=" << c.t;
        EXPECT_DOUBLE_EQ(choice.valueAt(c.t)[0], c.choice) << "t=" << c.t;
        EXPECT_EQ(str.stringAt(c.t), c.str) << "t=" << c.t;
    }
}

// Cases cover bounds at the origin, negative and offset corners, padding from 0 to 12 bytes and
// one top-down image. Row bytes in magnitude are width * bytesPerPixel + pad: the second case is 8
// wide with 2-byte Short Alpha pixels, so 8 * 2 + 6 = 22.
TEST(TestHostImages, BoundsPaddingAndRowOrder) {
    struct Case {
        OfxRectI bounds;
        const char* depth;
        const char* comps;
        int pad;
        bool topDown;
    };
    const Case cases[] = {
        {{0, 0, 4, 3}, kOfxBitDepthByte, kOfxImageComponentRGBA, 0, false},
        {{-5, 7, 3, 12}, kOfxBitDepthShort, kOfxImageComponentAlpha, 6, false},
        {{10, 20, 13, 22}, kOfxBitDepthFloat, kOfxImageComponentRGBA, 12, true},
        {{1, 1, 4, 4}, kOfxBitDepthHalf, kOfxImageComponentRGBA, 2, false},
    };
    for (const Case& c : cases) {
        ImageBuffer img(c.bounds, c.depth, c.comps, c.pad, c.topDown);
        SCOPED_TRACE(std::string(c.depth) + " " + c.comps + " pad " + std::to_string(c.pad));
        EXPECT_EQ(img.rowBytes() < 0, c.topDown);
        EXPECT_EQ(std::abs(img.rowBytes()), img.width() * img.bytesPerPixel() + c.pad);
        // Component 0 of each pixel is set to (column + 1) / 16, so column x1+1 holds 0.125. The
        // 3e-3 tolerance covers byte rounding, where 0.125 * 255 = 31.875 rounds to 32, which
        // reads back as about 0.1255.
        for (int y = c.bounds.y1; y < c.bounds.y2; ++y)
            for (int x = c.bounds.x1; x < c.bounds.x2; ++x) img.set(x, y, 0, (x - c.bounds.x1 + 1) * 0.0625f);
        // Writing every pixel must leave the guard bytes in each row's padding untouched.
        EXPECT_TRUE(img.paddingIntact());
        // Bounds are half-open, so column x1 - 1 and row y2 both lie outside, and pixel() answers
        // null for them.
        EXPECT_EQ(img.pixel(c.bounds.x1 - 1, c.bounds.y1), nullptr);
        EXPECT_EQ(img.pixel(c.bounds.x1, c.bounds.y2), nullptr);
        EXPECT_NEAR(img.get(c.bounds.x1 + 1, c.bounds.y2 - 1, 0), 0.125f, 3e-3);
        // The documented address rule: data + (y - y1) * rowBytes + (x - x1) * bytesPerPixel.
        auto* base = static_cast<unsigned char*>(img.data());
        // With top-down rows rowBytes is negative, so base + rowBytes is the stored row just
        // before y1's, which holds y1 + 1; the same rule therefore holds for both row orders.
        EXPECT_EQ(img.pixel(c.bounds.x1 + 2, c.bounds.y1 + 1),
                  base + img.rowBytes() + 2 * img.bytesPerPixel());
    }
}

}  // namespace

namespace {

// Each sample is one of 50 evenly spaced levels in 0..1, and it must come back within just over
// half a step of the file's precision: 1/255 for byte images, 1/65535 for short images and for
// float ones.
TEST(TestHostPng, WriteThenReadKeepsSamples) {
    struct Case {
        const char* depth;
        const char* comps;
        float step;  // the precision the file keeps
    };
    const Case cases[] = {{kOfxBitDepthByte, kOfxImageComponentRGBA, 1 / 255.0f},
                          {kOfxBitDepthShort, kOfxImageComponentRGBA, 1 / 65535.0f},
                          {kOfxBitDepthFloat, kOfxImageComponentRGBA, 1 / 65535.0f},
                          {kOfxBitDepthByte, kOfxImageComponentAlpha, 1 / 255.0f}};
    for (const Case& c : cases) {
        // The bounds start at (3, -2), giving 17 by 11 pixels with 4 bytes of row padding; readPng
        // is handed the same corner so the read image lines up pixel for pixel.
        ImageBuffer img({3, -2, 20, 9}, c.depth, c.comps, 4);
        for (int y = -2; y < 9; ++y)
            for (int x = 3; x < 20; ++x)
                for (int k = 0; k < img.componentCount(); ++k) img.set(x, y, k, ((x * 13 + y * 7 + k * 3) % 50) / 49.0f);
        // One temporary file name serves every case, and each case removes it after reading it
        // back.
        const std::string path = ::testing::TempDir() + "/host_png_roundtrip.png";
        std::string err;
        ASSERT_TRUE(writePng(path, img, &err)) << err;
        auto back = readPng(path, c.depth, c.comps, {3, -2}, &err);
        ASSERT_NE(back, nullptr) << err;
        EXPECT_EQ(back->width(), img.width());
        EXPECT_EQ(back->height(), img.height());
        for (int y = -2; y < 9; ++y)
            for (int x = 3; x < 20; ++x)
                for (int k = 0; k < img.componentCount(); ++k)
                    ASSERT_NEAR(back->get(x, y, k), img.get(x, y, k), c.step * 0.51f)
                        << c.depth << " " << c.comps << " at " << x << "," << y << " component " << k;
        std::remove(path.c_str());
    }
    std::string err;
    // A file that cannot be opened answers null and leaves a non-empty error message.
    EXPECT_EQ(readPng("/nonexistent/x.png", kOfxBitDepthByte, kOfxImageComponentRGBA, {0, 0}, &err), nullptr);
    EXPECT_FALSE(err.empty());
}

}  // namespace
