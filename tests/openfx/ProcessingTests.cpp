// Image addressing, the band split of ImageProcessor and its GPU dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "FakeHost.h"
#include "TestPlugin.h"
#include "ofxsProcessing.h"

namespace {

// Formats a rectangle as (x1,y1)-(x2,y2) for failure messages.
std::string str(const OfxRectI& r)
{
    return "(" + std::to_string(r.x1) + "," + std::to_string(r.y1) + ")-(" + std::to_string(r.x2) + "," +
           std::to_string(r.y2) + ")";
}

// Marks a case expecting a null address. It lies far outside the 4096-byte buffer, so it cannot be
// mistaken for a real offset.
constexpr long kNull = -1000000;

struct AddressCase {
    OfxRectI bounds;
    int rowBytes;
    int x, y;
    long expectedOffset;  // kNull: no pixel
};

TEST(Image, PixelAddressFollowsBoundsAndRowBytes)
{
    std::vector<unsigned char> mem(4096);
    // With base in the middle, negative row bytes address memory below base and stay inside the
    // buffer. For example, row 2 at -64 bytes per row lands 128 bytes below base.
    unsigned char* base = mem.data() + 2048;  // room for negative row bytes
    // Float RGBA pixels take 16 bytes, and the expected offset is (y - y1) * rowBytes + (x - x1) *
    // 16. For example, (13,23) in bounds (10,20)-(14,24) with 80-byte rows gives 3*80 + 3*16 =
    // 288. x2 and y2 are excluded, and bounds with x1 == x2 give null everywhere.
    const AddressCase cases[] = {
        {{0, 0, 4, 4}, 64, 0, 0, 0},
        {{0, 0, 4, 4}, 64, 3, 3, 3 * 64 + 3 * 16},
        {{0, 0, 4, 4}, 64, 4, 0, kNull},
        {{0, 0, 4, 4}, 64, 0, 4, kNull},
        {{0, 0, 4, 4}, 64, -1, 0, kNull},
        {{10, 20, 14, 24}, 80, 10, 20, 0},   // bounds away from the origin, padded rows
        {{10, 20, 14, 24}, 80, 13, 23, 3 * 80 + 3 * 16},
        {{10, 20, 14, 24}, 80, 9, 21, kNull},
        {{10, 20, 14, 24}, 80, 12, 19, kNull},
        {{0, 0, 4, 4}, -64, 1, 2, -2 * 64 + 16},  // top-down host memory
        {{5, 5, 5, 9}, 64, 5, 5, kNull},        // no columns
    };
    for (const AddressCase& c : cases) {
        // The image wraps the buffer without owning it, so only the address arithmetic is under
        // test.
        OFX::Image img(base, c.bounds, c.rowBytes, OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
        void* a = img.getPixelAddress(c.x, c.y);
        if (c.expectedOffset == kNull) {
            EXPECT_EQ(a, nullptr) << str(c.bounds) << " at " << c.x << "," << c.y;
        } else {
            EXPECT_EQ(static_cast<unsigned char*>(a) - base, c.expectedOffset)
                << str(c.bounds) << " rowBytes " << c.rowBytes << " at " << c.x << "," << c.y;
        }
    }
}

// One pixel's size is the component count times the bytes per component, so the address of pixel
// (1,0) minus the base gives that size directly. For example, float RGB is 3 * 4 = 12 bytes.
TEST(Image, DepthAndComponentsGiveThePixelSize)
{
    struct Case {
        OFX::BitDepthEnum d;
        OFX::PixelComponentEnum c;
        int n, bytes;
    } cases[] = {
        {OFX::eBitDepthUByte, OFX::ePixelComponentRGBA, 4, 4},   {OFX::eBitDepthUByte, OFX::ePixelComponentAlpha, 1, 1},
        {OFX::eBitDepthUShort, OFX::ePixelComponentRGBA, 4, 8},  {OFX::eBitDepthUShort, OFX::ePixelComponentAlpha, 1, 2},
        {OFX::eBitDepthFloat, OFX::ePixelComponentRGBA, 4, 16},  {OFX::eBitDepthFloat, OFX::ePixelComponentAlpha, 1, 4},
        {OFX::eBitDepthFloat, OFX::ePixelComponentRGB, 3, 12},
    };
    unsigned char mem[64];
    for (const Case& c : cases) {
        OFX::Image img(mem, OfxRectI{0, 0, 2, 2}, 32, c.d, c.c);
        EXPECT_EQ(img.getPixelComponentCount(), c.n) << c.d << "/" << c.c;
        EXPECT_EQ(static_cast<unsigned char*>(img.getPixelAddress(1, 0)) - mem, c.bytes) << c.d << "/" << c.c;
    }
}

// Records the bands it is handed and the path process() took.
class Recorder : public OFX::ImageProcessor {
public:
    explicit Recorder(OFX::ImageEffect& fx) : OFX::ImageProcessor(fx) {}
    // Bands may arrive on several host threads at once, hence the lock. When throwInBand is set,
    // the second band to arrive throws after being recorded.
    void multiThreadProcessImages(OfxRectI w) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        bands.push_back(w);
        threads.insert(std::this_thread::get_id());
        if (throwInBand && bands.size() == 2)
            throw std::runtime_error("band failed");
    }
    // The GPU overrides only note which path process() took, so a test can tell the dispatch apart
    // from the CPU bands.
    void processImagesOpenCL() override { path += "opencl"; }
    void processImagesCUDA() override { path += "cuda"; }
    std::mutex mutex;
    std::vector<OfxRectI> bands;
    std::set<std::thread::id> threads;
    std::string path;
    bool throwInBand = false;
    // Expose the protected GPU pointers, so a test can see what setGPURenderArgs kept.
    void* clQueue() const { return _pOpenCLCmdQ; }
    void* cudaStream() const { return _pCudaStream; }
};

struct BandCase {
    OfxRectI window;
    unsigned cpus;
    unsigned expectedBands;
};

TEST(ImageProcessor, BandCountFollowsWindowAndCPUs)
{
    // The expected counts show the rules under test. There are never more bands than rows (10000x5
    // at 8 CPUs gives 5), and never fewer than one, even with zero CPUs or zero width. Small
    // windows such as 64x64 or 100x100 get fewer bands than CPUs.
    const BandCase cases[] = {
        {{0, 0, 4096, 1}, 8, 1},     {{0, 0, 100, 100}, 8, 2},   {{0, 0, 1920, 1080}, 8, 8},
        {{0, 0, 1920, 1080}, 1, 1},  {{0, 0, 10000, 5}, 8, 5},   {{0, 0, 64, 64}, 8, 1},
        {{0, 0, 0, 100}, 8, 1},      {{5, 7, 4101, 10}, 16, 3},  {{0, 0, 1920, 1080}, 0, 1},
    };
    for (const BandCase& c : cases)
        EXPECT_EQ(OFX::bandCountForWindow(c.window, c.cpus), c.expectedBands) << str(c.window) << " cpus " << c.cpus;
}

// Runs the whole split with the host's threads (or without a multithread suite) and checks that the
// bands are disjoint, cover the window and match the formula.
TEST(ImageProcessor, BandsCoverTheWindowOnce)
{
    struct Case {
        OfxRectI window;
        OfxRectI bounds;
        unsigned hostThreads;
        bool withSuite;
    } cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 8, true},   {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 3, true},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, true},   {{100, 37, 900, 1000}, {0, 0, 1920, 1080}, 8, true},
        {{0, 0, 8192, 7}, {0, 0, 8192, 7}, 8, true},        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 8, false},
        {{-50, -20, 4050, 13}, {-100, -100, 5000, 100}, 6, true},
    };
    for (const Case& c : cases) {
        // A fresh host per case. setHost and the load action must follow its construction, so the
        // support layer fetches this host's suites and thread count.
        fakehost::Host host(c.withSuite, true, c.hostThreads);
        OfxGetPlugin(0)->setHost(host.host());
        ASSERT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatOK);
        // An effect with a null handle, enough for a processor that never asks the host about the
        // effect.
        OFX::ImageEffect detached(nullptr);
        OFX::Image dst(nullptr, c.bounds, 0, OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
        // getPixelAddress is not used by the recorder; a null data pointer is fine here.
        Recorder r(detached);
        r.setDstImg(&dst);
        r.setRenderWindow(c.window);
        r.process();
        const int height = c.window.y2 - c.window.y1;
        // Without the multithread suite the split is expected to use one CPU, which gives a single
        // band.
        const unsigned n = OFX::bandCountForWindow(c.window, c.withSuite ? c.hostThreads : 1);
        // Bands are expected to be ceil(height / n) rows tall, with at least one row. For example,
        // 1080 rows in 8 bands gives 135, so bands start at 0, 135, ..., 945 and the last ends at
        // 1080.
        const int h = std::max(1, static_cast<int>((height + n - 1) / n));
        // Host threads record bands in no fixed order, so they are sorted by their first row
        // before the walk.
        std::sort(r.bands.begin(), r.bands.end(), [](const OfxRectI& a, const OfxRectI& b) { return a.y1 < b.y1; });
        // Each band must start where the previous one ended and span the full width. This rules
        // out gaps and overlaps, and the check after the loop ensures the last band reaches y2.
        int y = c.window.y1;
        for (size_t i = 0; i < r.bands.size(); ++i) {
            const OfxRectI& b = r.bands[i];
            EXPECT_EQ(b.x1, c.window.x1) << str(c.window);
            EXPECT_EQ(b.x2, c.window.x2) << str(c.window);
            EXPECT_EQ(b.y1, y) << str(c.window) << " band " << i;
            EXPECT_LT(b.y1, b.y2) << str(c.window) << " band " << i;
            EXPECT_EQ(b.y1, c.window.y1 + static_cast<int>(i) * h) << str(c.window) << " band " << i;
            y = b.y2;
        }
        EXPECT_EQ(y, c.window.y2) << str(c.window);
        EXPECT_EQ(r.bands.size(), n) << str(c.window) << " threads " << c.hostThreads;
        if (!c.withSuite) {
            // Without the suite, every band must have run on the single calling thread.
            EXPECT_EQ(r.threads.size(), 1u) << "runs on the calling thread without the suite";
        }
        // Unloading between cases lets the next load start again against the next host.
        callAction(kOfxActionUnload, nullptr);
    }
}

TEST(ImageProcessor, MoreThreadsThanRowsSkipsEmptyBands)
{
    fakehost::Host host(true, true, 8);
    OfxGetPlugin(0)->setHost(host.host());
    ASSERT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatOK);
    OFX::ImageEffect detached(nullptr);
    Recorder r(detached);
    // Only 3 rows against 8 requested threads. Calling multiThread directly skips process(), so no
    // destination image is needed.
    r.setRenderWindow(OfxRectI{0, 10, 5, 13});
    r.multiThread(8);
    // Empty bands are not handed out, so exactly one band per row is expected.
    ASSERT_EQ(r.bands.size(), 3u);
    std::set<int> rows;
    for (const OfxRectI& b : r.bands) {
        EXPECT_EQ(b.y2 - b.y1, 1);
        rows.insert(b.y1);
    }
    EXPECT_EQ(rows, (std::set<int>{10, 11, 12}));
    callAction(kOfxActionUnload, nullptr);
}

TEST(ImageProcessor, DispatchByGPUFlags)
{
    fakehost::Host host(true, true, 4);
    OfxGetPlugin(0)->setHost(host.host());
    ASSERT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatOK);
    OFX::ImageEffect detached(nullptr);
    OFX::Image dst(nullptr, OfxRectI{0, 0, 64, 64}, 0, OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
    // Only the addresses matter. They are compared against what setGPURenderArgs keeps.
    int q = 0, s = 0;
    struct Case {
        const char* name;
        bool cl, cuda, metal;
        OfxRectI window;
        std::string expectedPath;
        size_t expectedBands;
        OfxStatus expectedThrow;  // 0: none
    } cases[] = {
        {"cpu", false, false, false, {0, 0, 64, 64}, "", 1, 0},
        {"opencl first", true, true, true, {0, 0, 64, 64}, "opencl", 0, 0},
        {"cuda", false, true, true, {0, 0, 64, 64}, "cuda", 0, 0},
        {"metal unsupported", false, false, true, {0, 0, 64, 64}, "", 0, kOfxStatErrUnsupported},
        {"empty window", true, false, false, {10, 10, 10, 20}, "", 0, 0},
        {"window outside the destination", false, false, false, {0, 0, 65, 64}, "", 0, 0},
        {"window below the destination", false, false, false, {0, -1, 64, 64}, "", 0, 0},
    };
    for (const Case& c : cases) {
        Recorder r(detached);
        OFX::RenderArguments args;
        args.isEnabledOpenCLRender = c.cl;
        args.isEnabledCudaRender = c.cuda;
        args.isEnabledMetalRender = c.metal;
        args.pOpenCLCmdQ = &q;
        args.pCudaStream = &s;
        r.setGPURenderArgs(args);
        // A queue or stream is expected to be kept only when its render path is enabled, and null
        // otherwise.
        EXPECT_EQ(r.clQueue(), c.cl ? &q : nullptr) << c.name;
        EXPECT_EQ(r.cudaStream(), c.cuda ? &s : nullptr) << c.name;
        r.setDstImg(&dst);
        r.setRenderWindow(c.window);
        OfxStatus thrown = 0;
        try {
            r.process();
        } catch (const OFX::Exception::Suite& e) {
            thrown = e.status();
        }
        EXPECT_EQ(thrown, c.expectedThrow) << c.name;
        EXPECT_EQ(r.path, c.expectedPath) << c.name;
        EXPECT_EQ(r.bands.size(), c.expectedBands) << c.name;
    }
    // A processor with no destination image is expected to run no band at all.
    Recorder noDst(detached);
    noDst.setRenderWindow(OfxRectI{0, 0, 4, 4});
    noDst.process();
    EXPECT_TRUE(noDst.bands.empty()) << "no destination: nothing runs";
    callAction(kOfxActionUnload, nullptr);
}

TEST(ImageProcessor, ABandExceptionComesBackToTheCaller)
{
    // The exception must reach the caller both when bands run on host threads and when they run on
    // the calling thread.
    for (bool withSuite : {true, false}) {
        fakehost::Host host(withSuite, true, 4);
        OfxGetPlugin(0)->setHost(host.host());
        ASSERT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatOK);
        OFX::ImageEffect detached(nullptr);
        Recorder r(detached);
        r.throwInBand = true;
        r.setRenderWindow(OfxRectI{0, 0, 10, 40});
        EXPECT_THROW(r.multiThread(4), std::runtime_error) << (withSuite ? "host threads" : "calling thread");
        callAction(kOfxActionUnload, nullptr);
    }
}

// Counts the calls of every index and notes whether each ran on the thread that made the processor.
class IndexCounter : public OFX::MultiThread::Processor {
public:
    // throwAt -1 means no call throws. The vectors are sized for indices 0..n-1.
    explicit IndexCounter(unsigned n, int throwAt = -1) : calls(n, 0), onCaller(n, false), throwAt_(throwAt) {}
    void multiThreadFunction(unsigned int i, unsigned int n) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            counts.push_back(n);
            // Calls with an index out of range still record their count, so a wrong index shows up
            // as a missing call rather than a crash.
            if (i < calls.size()) {
                ++calls[i];
                // The caller is the thread that constructed the counter, not necessarily the one
                // that calls multiThread.
                onCaller[i] = std::this_thread::get_id() == caller_;
            }
        }
        // Throwing after recording means the failing call is counted too.
        if (static_cast<int>(i) == throwAt_)
            throw std::runtime_error("call failed");
    }
    std::mutex mutex;
    std::vector<int> calls;
    std::vector<bool> onCaller;
    std::vector<unsigned> counts;  // the n of every call

private:
    int throwAt_;
    std::thread::id caller_ = std::this_thread::get_id();
};

// A host whose multiThread call gives up, having run some of the indices, all or none: the others run
// on the calling thread, every index exactly once and with the count the host was asked for.
TEST(MultiThread, IndicesTheHostDidNotRunRunOnTheCallingThread)
{
    // A host that runs no index before giving up.
    const auto none = [](unsigned, unsigned) { return false; };
    struct Case {
        const char* what;
        unsigned n;
        OfxStatus status;
        std::function<bool(unsigned, unsigned)> runs;  // empty: every index
    } cases[] = {
        {"refused, as from a host thread", 4, kOfxStatErrExists, none},
        {"refused, 8 indices", 8, kOfxStatErrExists, none},
        {"failure after the even indices", 5, kOfxStatFailed, [](unsigned i, unsigned) { return i % 2 == 0; }},
        {"failure after every index", 8, kOfxStatErrFatal, {}},
        {"failure after the last index", 3, kOfxStatErrMemory, [](unsigned i, unsigned n) { return i == n - 1; }},
        {"failure after index 64 of 65", 65, kOfxStatFailed, [](unsigned i, unsigned) { return i == 64; }},
        {"failure after every third of 300", 300, kOfxStatFailed, [](unsigned i, unsigned) { return i % 3 == 0; }},
        {"failure after all but the last of 257", 257, kOfxStatFailed,
         [](unsigned i, unsigned n) { return i + 1 < n; }},
    };
    for (const Case& c : cases) {
        // The host's thread count equals the requested count, so the host is asked for exactly c.n
        // indices.
        fakehost::Host host(true, true, c.n);
        host.multiThreadStatus = c.status;
        host.runsIndex = c.runs;
        OfxGetPlugin(0)->setHost(host.host());
        ASSERT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatOK);
        IndexCounter counter(c.n);
        // Even though the host reports failure, the support layer is expected to run the remaining
        // indices itself and not throw.
        EXPECT_NO_THROW(counter.multiThread(c.n)) << c.what;
        for (unsigned i = 0; i < c.n; ++i) {
            EXPECT_EQ(counter.calls[i], 1) << c.what << ": index " << i;
            // Mirrors the fake host's own choice: an empty filter means the host ran every index.
            const bool byHost = !c.runs || c.runs(i, c.n);
            EXPECT_EQ(counter.onCaller[i], !byHost) << c.what << ": index " << i;
        }
        // Every call, whichever thread ran it, must see the count that was requested.
        EXPECT_EQ(counter.counts, std::vector<unsigned>(c.n, c.n)) << c.what;
        callAction(kOfxActionUnload, nullptr);
    }
}

// A processor run from one of the host's own threads: the host refuses the nested call and every
// index runs on that thread.
TEST(MultiThread, ANestedCallRunsOnTheHostThread)
{
    fakehost::Host host(true, true, 4);
    OfxGetPlugin(0)->setHost(host.host());
    ASSERT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatOK);
    struct Outer : OFX::MultiThread::Processor {
        void multiThreadFunction(unsigned int i, unsigned int) override
        {
            // This runs on a host thread, so the fake host refuses the nested multiThread with
            // kOfxStatErrExists. All four inner indices are then expected on this thread.
            IndexCounter inner(4);  // made on this host thread, its caller
            inner.multiThread(4);
            std::lock_guard<std::mutex> lock(mutex);
            calls[i] = inner.calls;
            onCaller[i] = inner.onCaller;
        }
        std::mutex mutex;
        // One slot per outer index, filled under the lock.
        std::vector<int> calls[2];
        std::vector<bool> onCaller[2];
    } outer;
    outer.multiThread(2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(outer.calls[i], std::vector<int>(4, 1)) << "outer index " << i;
        EXPECT_EQ(outer.onCaller[i], std::vector<bool>(4, true)) << "outer index " << i;
    }
    callAction(kOfxActionUnload, nullptr);
}

// An exception inside a call still ends the whole call, whether the call ran on the host's threads
// before the host gave up or on the calling thread after; once a host's call threw, no index the
// host left runs.
TEST(MultiThread, AnExceptionInACallStillFailsWhenTheHostGivesUp)
{
    struct Case {
        const char* what;
        OfxStatus status;
        int throwAt;
        std::vector<int> expectedCalls;  // for the indices 0..3
    } cases[] = {
        {"thrown on a host thread", kOfxStatFailed, 0, {1, 0, 1, 0}},
        {"thrown on the calling thread", kOfxStatFailed, 1, {1, 1, 1, 0}},
        {"thrown on the calling thread after a refusal", kOfxStatErrExists, 2, {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        fakehost::Host host(true, true, 4);
        host.multiThreadStatus = c.status;
        // A refusing host runs nothing, and a failing one runs the even indices. The filter
        // captures the case by reference, which is valid for the iteration's lifetime.
        host.runsIndex = [&c](unsigned i, unsigned) { return c.status != kOfxStatErrExists && i % 2 == 0; };
        OfxGetPlugin(0)->setHost(host.host());
        ASSERT_EQ(callAction(kOfxActionLoad, nullptr), kOfxStatOK);
        IndexCounter counter(4, c.throwAt);
        EXPECT_THROW(counter.multiThread(4), std::runtime_error) << c.what;
        EXPECT_EQ(counter.calls, c.expectedCalls) << c.what;
        callAction(kOfxActionUnload, nullptr);
    }
}

// An effect without a host handle is expected to give neutral answers to queries, throw a suite
// exception when asked for a clip or parameter, and ignore a redraw request.
TEST(DetachedEffect, HasNoHostBehindIt)
{
    OFX::ImageEffect detached(nullptr);
    EXPECT_FALSE(detached.abort());
    EXPECT_EQ(detached.getFrameRate(), 0.0);
    EXPECT_EQ(detached.getContext(), OFX::eContextNone);
    EXPECT_FALSE(detached.paramExists("x"));
    EXPECT_THROW(detached.fetchClip("Source"), OFX::Exception::Suite);
    EXPECT_THROW(detached.fetchDoubleParam("x"), OFX::Exception::Suite);
    detached.redrawOverlays();
}

} // namespace
