// HDF5 archives through the reader program: damaged files that crash libhdf5, and a reader that
// crashes, stalls or answers out of form, all end in a load that fails as an unreadable file fails,
// within the reader's timeout, with the reader reaped; the host's process carries on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AlembicInternal.h"
#include "AlembicReader.h"
#include "SceneLoaders.h"

namespace fs = std::filesystem;

namespace {

fs::path fixturesDir() { return fs::path(TRELVIX_FIXTURES) / "abc"; }

std::vector<uint8_t> readBytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "trelvix-hdf5-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// No child of this process is left, not even one waiting to be reaped.
void expectNoChildren(const std::string& what)
{
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    EXPECT_TRUE(pid < 0 && errno == ECHILD) << what << ": a child process is left (pid " << pid << ")";
}

// What the loaders make of a file; the mesh must be whole whatever the file held.
struct Loaded {
    bool camera = false;
    bool mesh = false;
};

Loaded loadBoth(const std::string& path)
{
    Loaded r;
    SceneMesh mesh;
    loadAlembicMesh(path, mesh, 0.0, 0);
    r.mesh = mesh.loaded;
    for (const SceneTriangle& t : mesh.triangles)
        for (int32_t v : {t.v0, t.v1, t.v2})
            EXPECT_TRUE(v >= 0 && static_cast<size_t>(v) < mesh.vertices.size()) << path << ": index " << v;
    SceneCamera camera;
    r.camera = loadAlembicCamera(path, camera, 0.0);
    return r;
}

class ReaderSettings : public ::testing::Test {
protected:
    void TearDown() override
    {
        abc::detail::setHdf5ReaderProgram(TRELVIX_HDF5_READER);
        abc::detail::setHdf5ReaderTimeout(0);
    }
};

using Hdf5DamagedArchives = ReaderSettings;
using Hdf5ReaderFailures = ReaderSettings;

// Damaged copies of every HDF5 fixture: the two reported to crash libhdf5, then seeded single bytes
// set at random, zeroed blocks and planted integers. Each loads or fails cleanly.
TEST_F(Hdf5DamagedArchives, LoadOrFailCleanly)
{
    struct Damage {
        std::string fixture;
        std::string what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    auto u64 = [](uint64_t v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    std::vector<Damage> damages = {
        {"mesh_badindex.hdf5.abc", "byte set to 0x80 (H5A__close from H5Fclose)", 13705, {0x80}},
        {"cam_two.hdf5.abc", "u64 1 planted (H5F__accum_read from the link test)", 2520, u64(1)},
    };
    std::vector<std::string> fixtures;
    for (const auto& e : fs::directory_iterator(fixturesDir()))
        if (e.path().filename().string().find(".hdf5.abc") != std::string::npos)
            fixtures.push_back(e.path().filename().string());
    std::sort(fixtures.begin(), fixtures.end());
    ASSERT_GE(fixtures.size(), 10u);
    std::mt19937_64 random(20261217);
    const uint64_t planted[] = {0, 1, 0xFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
    for (const std::string& name : fixtures) {
        const size_t size = fs::file_size(fixturesDir() / name);
        ASSERT_GT(size, 64u) << name;
        for (int k = 0; k < 8; ++k) {
            const size_t at = random() % size;
            damages.push_back({name, "byte set at random", at, {static_cast<uint8_t>(random())}});
        }
        for (int k = 0; k < 3; ++k) {
            const size_t at = random() % (size - 64);
            damages.push_back({name, "64 bytes zeroed", at, std::vector<uint8_t>(64, 0)});
        }
        for (int k = 0; k < 3; ++k) {
            const size_t at = (random() % (size - 8)) & ~size_t(7);
            const uint64_t v = planted[random() % std::size(planted)];
            damages.push_back({name, "u64 " + std::to_string(v) + " planted", at, u64(v)});
        }
    }
    ScratchDir dir;
    int loaded = 0;
    for (const Damage& d : damages) {
        std::vector<uint8_t> bytes = readBytes(fixturesDir() / d.fixture);
        ASSERT_LE(d.at + d.bytes.size(), bytes.size()) << d.fixture;
        std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<long>(d.at));
        const fs::path p = dir / d.fixture;
        writeBytes(p, bytes);
        SCOPED_TRACE(d.fixture + ": " + d.what + " at " + std::to_string(d.at));
        const Loaded r = loadBoth(p.string());
        loaded += r.camera || r.mesh;
        if (HasFailure())
            return;
    }
    expectNoChildren("after the damaged archives");
    // Most single changes land in data that nothing reads: the copies must not all be refused.
    EXPECT_GT(loaded, static_cast<int>(damages.size()) / 4);
    // The second one cannot have been read: libhdf5 crashed opening it.
    const fs::path p = dir / "cam_two.hdf5.abc";
    std::vector<uint8_t> bytes = readBytes(fixturesDir() / "cam_two.hdf5.abc");
    std::copy_n(u64(1).begin(), 8, bytes.begin() + 2520);
    writeBytes(p, bytes);
    SceneCamera camera;
    EXPECT_FALSE(loadAlembicCamera(p.string(), camera, 0.0));
}

// The stand-in reader misbehaves at a chosen answer (Hdf5ReaderStandIn.cpp): at the open, at the
// first requests, and late in the load. Every load fails as an unreadable file does, within the
// timeout, and the reader is gone afterwards.
TEST_F(Hdf5ReaderFailures, EveryFailureOfTheReaderFailsTheLoad)
{
    abc::detail::setHdf5ReaderProgram(TRELVIX_HDF5_STAND_IN);
    // Long enough for a reader built with sanitizers to start on a busy machine; short enough that
    // the cases that stall stay quick.
    constexpr int kTimeoutMs = 1000;
    abc::detail::setHdf5ReaderTimeout(kTimeoutMs);
    const std::vector<uint8_t> scene = readBytes(fs::path(TRELVIX_TEST_DATA) / "abc" / "scene_full.hdf5.abc");
    ASSERT_FALSE(scene.empty());
    ScratchDir dir;
    {
        // Served in full, the stand-in reads as the reader does.
        const fs::path p = dir / "scene.hdf5.abc";
        writeBytes(p, scene);
        const Loaded r = loadBoth(p.string());
        ASSERT_TRUE(r.camera && r.mesh);
    }
    // The camera load of this scene asks the open and 10 requests, the mesh load the open and 29.
    struct When {
        int after;
        bool cameraReached;
    };
    const When whens[] = {{0, true}, {1, true}, {3, true}, {6, true}, {10, true}, {20, false}, {29, false}};
    for (const char* mode : {"abort", "segv", "hang", "exit", "huge", "badtag", "short", "lie", "range"}) {
        for (const When& when : whens) {
            const std::string name = std::string(mode) + "-after-" + std::to_string(when.after) + ".abc";
            const fs::path p = dir / name;
            writeBytes(p, scene);
            SCOPED_TRACE(name);
            const auto t0 = std::chrono::steady_clock::now();
            const Loaded r = loadBoth(p.string());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            EXPECT_FALSE(r.mesh);
            EXPECT_EQ(r.camera, !when.cameraReached);
            // Two loads, each waiting at most one timeout for the answer that does not come.
            EXPECT_LT(seconds, 2 * kTimeoutMs / 1000.0 + 2.0);
            expectNoChildren(name);
        }
    }
}

// A bundle without the reader program: the load fails cleanly and the error says what is missing.
TEST_F(Hdf5ReaderFailures, MissingReaderProgram)
{
    const std::string scene = (fs::path(TRELVIX_TEST_DATA) / "abc" / "scene_full.hdf5.abc").string();
    abc::detail::setHdf5ReaderProgram("/nonexistent/bundle/trelvix_hdf5_reader");
    const Loaded r = loadBoth(scene);
    EXPECT_FALSE(r.camera);
    EXPECT_FALSE(r.mesh);
    try {
        abc::detail::openHdf5ThroughReader(scene);
        ADD_FAILURE() << "opened without a reader program";
    } catch (const abc::ReadError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/bundle/trelvix_hdf5_reader is missing"), std::string::npos)
            << e.what();
    }
    // Ogawa archives do not need it.
    EXPECT_TRUE(loadBoth((fs::path(TRELVIX_TEST_DATA) / "abc" / "scene_full.ogawa.abc").string()).camera);
    expectNoChildren("without a reader");
}

// The reader holds its socket and /dev/null as 0 to 2, nothing else of this process, even a
// descriptor opened without close-on-exec.
TEST_F(Hdf5ReaderFailures, ReaderHoldsOnlyItsSocket)
{
    abc::detail::setHdf5ReaderProgram(TRELVIX_HDF5_STAND_IN);
    ScratchDir dir;
    const fs::path p = dir / "fds-after-0.abc";
    writeBytes(p, readBytes(fs::path(TRELVIX_TEST_DATA) / "abc" / "scene_full.hdf5.abc"));
    const int inherited = ::open(p.c_str(), O_RDONLY); // no O_CLOEXEC
    ASSERT_GE(inherited, 0);
    std::string answer;
    try {
        abc::detail::openHdf5ThroughReader(p.string());
    } catch (const abc::ReadError& e) {
        answer = e.what();
    }
    ::close(inherited);
    EXPECT_EQ(answer, "descriptors 0 1 2 3");
    expectNoChildren("descriptors");
}

// The in-process path and the reader program give the same hierarchy, headers and samples.
TEST(Hdf5Reader, SameReadingAsInProcess)
{
    for (const char* name : {"scene_full.hdf5.abc", "mesh_three.hdf5.abc", "cam_animated.hdf5.abc",
                             "mesh_uv_edge.hdf5.abc"}) {
        SCOPED_TRACE(name);
        const std::string path = (fs::path(TRELVIX_TEST_DATA) / "abc" / name).string();
        const auto remote = abc::detail::openHdf5ThroughReader(path);
        const auto local = abc::detail::openHdf5InProcess(path);
        ASSERT_TRUE(remote && local);
        ASSERT_EQ(remote->timeSamplings.size(), local->timeSamplings.size());
        for (size_t i = 0; i < local->timeSamplings.size(); ++i)
            EXPECT_EQ(remote->timeSamplings[i].storedTimes(), local->timeSamplings[i].storedTimes());
        // Walks both trees side by side, comparing every property and its first sample.
        std::vector<std::pair<abc::detail::ObjectNode*, abc::detail::ObjectNode*>> pending{
            {remote->top.get(), local->top.get()}};
        while (!pending.empty()) {
            auto [r, l] = pending.back();
            pending.pop_back();
            EXPECT_EQ(r->name, l->name);
            EXPECT_EQ(r->metaData.serialize(), l->metaData.serialize());
            std::vector<std::pair<std::shared_ptr<abc::detail::CompoundReader>,
                                  std::shared_ptr<abc::detail::CompoundReader>>>
                compounds{{remote->objectProperties(*r), local->objectProperties(*l)}};
            while (!compounds.empty()) {
                auto [rc, lc] = compounds.back();
                compounds.pop_back();
                ASSERT_EQ(rc->headers().size(), lc->headers().size());
                for (size_t i = 0; i < lc->headers().size(); ++i) {
                    const auto& rh = rc->headers()[i];
                    const auto& lh = lc->headers()[i];
                    ASSERT_EQ(rh.name, lh.name);
                    EXPECT_EQ(rh.metaData.serialize(), lh.metaData.serialize()) << rh.name;
                    EXPECT_EQ(std::tie(rh.kind, rh.pod, rh.extent, rh.timeSampling, rh.numSamples, rh.firstChanged,
                                       rh.lastChanged),
                              std::tie(lh.kind, lh.pod, lh.extent, lh.timeSampling, lh.numSamples, lh.firstChanged,
                                       lh.lastChanged))
                        << rh.name;
                    if (lh.kind == abc::detail::PropertyKind::Compound) {
                        compounds.emplace_back(rc->compound(rh), lc->compound(lh));
                        continue;
                    }
                    if (lh.numSamples == 0 || abc::detail::podBytes(lh.pod) == 0)
                        continue;
                    const uint32_t last = lh.numSamples - 1;
                    if (lh.kind == abc::detail::PropertyKind::Scalar) {
                        std::vector<uint8_t> a(abc::detail::podBytes(lh.pod) * lh.extent), b(a.size());
                        rc->readScalar(rh, last, a.data());
                        lc->readScalar(lh, last, b.data());
                        EXPECT_EQ(a, b) << rh.name;
                    } else {
                        struct Sink final : abc::detail::CompoundReader::ArraySink {
                            explicit Sink(size_t e) : elementBytes(e) {}
                            void* allocate(size_t n) override
                            {
                                bytes.resize(n * elementBytes);
                                return bytes.data();
                            }
                            size_t elementBytes;
                            std::vector<uint8_t> bytes;
                        };
                        Sink a(abc::detail::podBytes(lh.pod) * lh.extent), b(a.elementBytes);
                        rc->readArray(rh, last, a);
                        lc->readArray(lh, last, b);
                        EXPECT_EQ(a.bytes, b.bytes) << rh.name;
                    }
                }
            }
            remote->listChildren(*r);
            local->listChildren(*l);
            ASSERT_EQ(r->children.size(), l->children.size()) << r->name;
            for (size_t i = 0; i < l->children.size(); ++i)
                pending.emplace_back(r->children[i].get(), l->children[i].get());
        }
    }
}

} // namespace
