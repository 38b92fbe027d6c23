// Renders of HDF5 scenes through bundles whose reader program fails: a stand-in reader that crashes
// or stalls on cue (tests/alembic/Hdf5ReaderStandIn.cpp), or no reader at all. The render ends with
// the no-camera message, within the reader's timeout, and the host goes on.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "EffectTestSupport.h"

namespace efx {
namespace {

constexpr int W = 320, H = 120;

class Hdf5ReaderBundle : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/trelvix-hdf5-bundle-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        scene_ = readFile(dataDir() + "/../abc/scene_full.hdf5.abc");
        ASSERT_FALSE(scene_.empty());
        load();
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
        EffectTest::TearDown();
    }

    // The HDF5 scene under a name of the test's choosing (the stand-in reads its cue from it).
    std::string scene(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << scene_;
        files_.push_back(path);
        return path;
    }

    // Renders the wireframe of a scene file on the CPU; true when the no-camera message was drawn.
    bool rendersMessage(const std::string& path, double* seconds = nullptr) {
        auto inst = instance();
        inst->setImage("Source", makeImage({0, 0, W, H}));
        inst->setImage("Output", makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA, {0, 0, 0, 0}));
        inst->param("gpuEnable").setValue(0);
        inst->param("alembicFile").setString(path);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(inst->render({}), kOfxStatOK) << path;
        if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const ImageBuffer& out = *inst->clip("Output").image();
        int dark = 0, total = 0;
        for (int y = H / 2 - 8; y < H / 2 + 8; ++y)
            for (int x = 0; x < W; ++x, ++total) dark += std::fabs(out.get(x, y, 0) - 0.15f) < 0.01f;
        return dark > total * 3 / 10;
    }

    static void expectNoChildren(const std::string& what) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        EXPECT_TRUE(pid < 0 && errno == ECHILD) << what << ": a child process is left (pid " << pid << ")";
    }

    std::string dir_, scene_;
    std::vector<std::string> files_;
};

#if TRELVIX_BUNDLE_HAS_READER
// The reader's default timeout, which the plug-in uses: a stalled reader is given up after it.
constexpr double kTimeoutSeconds = 5.0;

TEST_F(Hdf5ReaderBundle, ReaderThatFailsGivesTheNoCameraMessage) {
    struct Case {
        const char* name;
        bool message;
    };
    // The render reads the mesh and then the camera from one open of the archive, through one reader: a
    // reader lost during the mesh load (its 29 requests come first) loses the camera too.
    const Case cases[] = {
        {"scene.hdf5.abc", false},       // served in full: the stand-in reads as the reader does
        {"abort-after-0.abc", true},     {"abort-after-3.abc", true},  {"segv-after-6.abc", true},
        {"exit-after-1.abc", true},      {"short-after-4.abc", true},  {"huge-after-2.abc", true},
        {"segv-after-20.abc", true},     {"segv-after-35.abc", true},  // during the camera's requests
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rendersMessage(scene(c.name)), c.message) << c.name;
        expectNoChildren(c.name);
    }
}

TEST_F(Hdf5ReaderBundle, StalledReaderIsGivenUpAfterTheTimeout) {
    // The render's one reader is waited for once.
    double seconds = 0;
    EXPECT_TRUE(rendersMessage(scene("hang-after-3.abc"), &seconds));
    EXPECT_GE(seconds, kTimeoutSeconds - 0.5);
    EXPECT_LT(seconds, kTimeoutSeconds + 5.0);
    expectNoChildren("hang");
}
#else
TEST_F(Hdf5ReaderBundle, BundleWithoutTheReaderGivesTheNoCameraMessage) {
    EXPECT_TRUE(rendersMessage(scene("scene.hdf5.abc")));
    EXPECT_FALSE(rendersMessage(dataDir() + "/scene_full.ogawa.abc")); // Ogawa needs no reader
    expectNoChildren("no reader");
}
#endif

}  // namespace
}  // namespace efx
