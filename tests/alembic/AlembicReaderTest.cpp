// The reader on its own: both layouts agree, time-to-sample mapping, and bad input of every kind
// failing cleanly (an invalid archive or a ReadError, never a crash, hang or huge allocation).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "AlembicInternal.h"
#include "AlembicReader.h"
#include "OgawaBuilder.h"
#include "SceneLoaders.h"

namespace fs = std::filesystem;
using namespace ogawa_builder;

namespace {

// Fixture archives are looked up in the abc folder under the test data directory that the build
// passes in as TRELVIX_TEST_DATA.
fs::path dataDir() { return fs::path(TRELVIX_TEST_DATA) / "abc"; }

std::vector<uint8_t> readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty vector rather than an error, because the stream
    // iterator starts at end; callers assert the bytes are non-empty so that a missing fixture
    // fails loudly.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Time to sample index

struct TimeCase {
    // Label shown through SCOPED_TRACE, so a failing row names itself.
    const char* what;
    abc::detail::TimeSampling::Type type;
    double timePerCycle;
    // Stored sample times: the start for uniform, one per sample for acyclic, one per cycle slot
    // for cyclic.
    std::vector<double> times;
    // Sample count of the property, passed to nearIndex separately from the stored times.
    uint64_t numSamples;
    double time;
    uint64_t expected;
};

TEST(AlembicTimeSampling, NearestIndex)
{
    using T = abc::detail::TimeSampling::Type;
    const double acyclic = std::numeric_limits<double>::max() / 32;
    // Worked rows: uniform from 1/24 at 24 fps puts sample k at (k+1)/24, so 0.0625 is 0.5 samples
    // in and rounds to 1, and 2.4/24 is 1.4 in and gives 1. Out-of-range times clamp to 0 or
    // numSamples-1 = 4. Cyclic {0, 0.25} with cycle 1.0 places sample 2k at k and 2k+1 at k+0.25,
    // so 1.24 is nearest 1.25, index 3. Acyclic ties at a midpoint (0.625, 1.375) go to the
    // earlier sample, unlike uniform.
    const TimeCase cases[] = {
        {"uniform 24 fps from 1/24: at the first sample", T::Uniform, 1.0 / 24, {1.0 / 24}, 5, 1.0 / 24, 0},
        {"uniform: midway rounds to the later sample", T::Uniform, 1.0 / 24, {1.0 / 24}, 5, 0.0625, 1},
        {"uniform: f2p5 tie goes to the later by rounding", T::Uniform, 1.0 / 24, {1.0 / 24}, 5, 2.5 / 24, 2},
        {"uniform: f2p4", T::Uniform, 1.0 / 24, {1.0 / 24}, 5, 2.4 / 24, 1},
        {"uniform: before the start", T::Uniform, 1.0 / 24, {1.0 / 24}, 5, -3, 0},
        {"uniform: far past the end", T::Uniform, 1.0 / 24, {1.0 / 24}, 5, 1e300, 4},
        {"uniform: NaN time", T::Uniform, 1.0 / 24, {1.0 / 24}, 5, std::nan(""), 0},
        {"uniform: within epsilon snaps up", T::Uniform, 0.1, {0.0}, 5, 0.299999, 3},
        {"acyclic: exact tie goes to the earlier", T::Acyclic, acyclic, {0.5, 0.75, 2.0}, 3, 0.625, 0},
        {"acyclic: just past the middle", T::Acyclic, acyclic, {0.5, 0.75, 2.0}, 3, 0.626, 1},
        {"acyclic: tie in the second gap", T::Acyclic, acyclic, {0.5, 0.75, 2.0}, 3, 1.375, 1},
        {"acyclic: past the second middle", T::Acyclic, acyclic, {0.5, 0.75, 2.0}, 3, 1.4, 2},
        {"acyclic: more samples than times", T::Acyclic, acyclic, {0.5, 0.75, 2.0}, 9, 50, 2},
        {"cyclic: first half", T::Cyclic, 1.0, {0.0, 0.25}, 6, 0.125, 0},
        {"cyclic: nearer the second", T::Cyclic, 1.0, {0.0, 0.25}, 6, 0.2, 1},
        {"cyclic: second cycle", T::Cyclic, 1.0, {0.0, 0.25}, 6, 1.24, 3},
        {"no samples", T::Uniform, 1.0, {0.0}, 0, 5, 0},
    };
    // A single loop over all rows keeps going after a mismatch, so one run reports every wrong row
    // with its label and time.
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor throws ReadError on unusable input (next test), so every row here must
        // describe a valid sampling.
        const abc::detail::TimeSampling ts(c.type, c.timePerCycle, c.times);
        EXPECT_EQ(ts.nearIndex(c.time, c.numSamples), c.expected) << "time " << c.time;
    }
}

TEST(AlembicTimeSampling, RejectsUnusableSamplings)
{
    using T = abc::detail::TimeSampling::Type;
    // A zero or negative time per cycle, a NaN stored time and an empty time list are each refused
    // at construction, not when an index is later asked for.
    EXPECT_THROW(abc::detail::TimeSampling(T::Uniform, 0.0, {0.0}), abc::ReadError);
    EXPECT_THROW(abc::detail::TimeSampling(T::Cyclic, -1.0, {0.0, 0.5}), abc::ReadError);
    EXPECT_THROW(abc::detail::TimeSampling(T::Uniform, 1.0, {std::nan("")}), abc::ReadError);
    EXPECT_THROW(abc::detail::TimeSampling(T::Uniform, 1.0, {}), abc::ReadError);
}

TEST(AlembicMetaData, ParsesLikeTheWriterWrites)
{
    const abc::MetaData md = abc::MetaData::parse("a=1;b=x=y;a=2;c=;noequals;d=4");
    EXPECT_EQ(md.get("a"), "1");   // the first occurrence wins
    EXPECT_EQ(md.get("b"), "x=y"); // the value runs to the ';'
    EXPECT_EQ(md.get("c"), "");
    EXPECT_EQ(md.get("d"), "");    // a segment without '=' ends parsing
    EXPECT_EQ(md.get("missing"), "");
    // An empty metadata string parses to no entries at all.
    EXPECT_TRUE(abc::MetaData::parse("").empty());
}

// ---------------------------------------------------------------------------------------------
// Both layouts read the same content

std::string describeTree(const abc::IObject& o, double time)
{
    // Collects one line per object; the whole string is what the layouts are compared on.
    std::ostringstream s;
    // std::function is needed because the lambda calls itself; it captures visit by reference, so
    // the recursion sees the finished object.
    std::function<void(const abc::IObject&)> visit = [&](const abc::IObject& obj) {
        const abc::MetaData& md = obj.getMetaData();
        // Printing the schema keys makes two objects that differ only in schema give different
        // lines.
        s << obj.getFullName() << " [" << md.get("schemaObjTitle") << ' ' << md.get("schema") << ' '
          << md.get("schemaBaseType") << "]";
        const abc::SampleSelector sel{time};
        if (abc::IXform::matches(md)) {
            const abc::XformSample x = abc::IXform(obj).get(sel);
            // All 16 entries go out row by row through the stream's default 6-digit precision, so
            // differences smaller than that are not seen.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    s << ' ' << x.matrix[i][j];
            s << " inherits " << x.inherits;
        }
        if (abc::ICamera::matches(md)) {
            const abc::CameraSample c = abc::ICamera(obj).get(sel);
            s << " cam " << c.focalLength << ' ' << c.horizontalAperture << ' ' << c.verticalAperture << ' '
              << c.horizontalFilmOffset << ' ' << c.verticalFilmOffset;
        }
        if (abc::IPolyMesh::matches(md)) {
            const abc::IPolyMesh mesh(obj);
            abc::PolyMeshSample m;
            mesh.get(sel, m);
            s << " P";
            for (const auto& p : m.positions)
                s << ' ' << p.x << ',' << p.y << ',' << p.z;
            s << " I";
            for (int i : m.faceIndices)
                s << ' ' << i;
            s << " C";
            for (int c : m.faceCounts)
                s << ' ' << c;
            // UVs are read only when the mesh reports them, so a mesh without UVs writes no UV
            // section in either layout.
            if (mesh.hasUVs()) {
                abc::UVSample uv;
                mesh.getUVs(sel, uv);
                s << " UV scope " << int(uv.scope) << " indexed " << uv.isIndexed;
                for (const auto& v : uv.values)
                    s << ' ' << v.x << ',' << v.y;
                s << " idx";
                for (uint32_t i : uv.indices)
                    s << ' ' << i;
            }
        }
        s << '\n';
        for (size_t i = 0; i < obj.getNumChildren(); ++i) {
            // Each child's parent must resolve back to this object, which tests the parent links
            // of both layouts on every node.
            EXPECT_EQ(obj.getChild(i).getParent().getFullName(), obj.getFullName());
            visit(obj.getChild(i));
        }
    };
    visit(o);
    return s.str();
}

TEST(AlembicReader, BothLayoutsGiveTheSameObjectsAndSamples)
{
    // Pairs are searched for in both the test data and fixture folders.
    const std::vector<fs::path> dirs{dataDir(), fs::path(TRELVIX_FIXTURES) / "abc"};
    int pairs = 0;
    for (const fs::path& dir : dirs)
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            const std::string suffix = ".ogawa.abc";
            // Keeps only names that end in .ogawa.abc and have a stem, and drops those starting
            // with bench or truncated; a pair also needs the matching .hdf5.abc file.
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
                name.rfind("bench", 0) == 0 || name.rfind("truncated", 0) == 0)
                continue;
            const std::string stem = name.substr(0, name.size() - suffix.size());
            const fs::path hdf5 = dir / (stem + ".hdf5.abc");
            if (!fs::exists(hdf5))
                continue;
            SCOPED_TRACE(e.path().string());
            const abc::IArchive a = abc::IArchive::open(e.path().string());
            const abc::IArchive b = abc::IArchive::open(hdf5.string());
            ASSERT_TRUE(a.valid());
            ASSERT_TRUE(b.valid());
            EXPECT_EQ(a.layout(), abc::IArchive::Layout::Ogawa);
            EXPECT_EQ(b.layout(), abc::IArchive::Layout::Hdf5);
            // Times before, between, exactly on and far after the samples, so clamping and
            // rounding must agree between layouts too.
            for (double t : {0.0, 1.0 / 24, 0.1, 2.5 / 24, 0.25, 10.0})
                EXPECT_EQ(describeTree(a.getTop(), t), describeTree(b.getTop(), t)) << "time " << t;
            ++pairs;
        }
    // Fails if the folders yield fewer than three pairs, so a missing fixture folder cannot pass
    // by comparing nothing.
    EXPECT_GE(pairs, 3);
}

TEST(AlembicReader, TopObjectAndLaziness)
{
    const abc::IArchive a = abc::IArchive::open((dataDir() / "scene_full.ogawa.abc").string());
    ASSERT_TRUE(a.valid());
    const abc::IObject top = a.getTop();
    EXPECT_EQ(top.getName(), "ABC");
    EXPECT_EQ(top.getFullName(), "/");
    EXPECT_FALSE(top.getParent().valid());
    ASSERT_EQ(top.getNumChildren(), 3u);
    EXPECT_EQ(top.getChild(0).getFullName(), "/shotCam");
    EXPECT_EQ(top.getChild(0).getChild(0).getFullName(), "/shotCam/shotCamShape");
    // An index past the children gives an invalid object rather than throwing.
    EXPECT_FALSE(top.getChild(7).valid());
}

// ---------------------------------------------------------------------------------------------
// Bad input

// Opens the file and reads everything it offers through the reader and both loaders; only
// ReadError may come out of the reader, and the loaders keep their records consistent.
void readEverything(const std::string& path)
{
    // Opening must report a bad file as an invalid archive; any exception out of open counts as a
    // failure.
    try {
        const abc::IArchive a = abc::IArchive::open(path);
        if (a.valid()) {
            try {
                describeTree(a.getTop(), 0.1);
            } catch (const abc::ReadError& e) {
                // A ReadError while walking is allowed, but it must carry a message.
                EXPECT_NE(std::string(e.what()), "");
            }
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "open threw " << e.what();
    }
    // The camera result is ignored: only that loading returns at all is checked.
    SceneCamera camera;
    (void)loadAlembicCamera(path, camera, 0.1);
    for (int g : {0}) {
        SceneMesh mesh;
        loadAlembicMesh(path, mesh, 0.1, g);
        // ASSERT here returns from readEverything only, which is why callers check HasFatalFailure
        // after each file.
        for (const SceneTriangle& t : mesh.triangles)
            for (int32_t v : {t.v0, t.v1, t.v2})
                ASSERT_TRUE(v >= 0 && size_t(v) < mesh.vertices.size()) << "triangle index " << v;
    }
}

TEST(AlembicReaderBadInput, MissingEmptyAndTextFilesAreInvalid)
{
    const fs::path empty = scratch("empty.abc");
    writeFile(empty.string(), {});
    const fs::path text = scratch("text.abc");
    const std::string line = "This is not an Alembic archive, only a line of text.\n";
    writeFile(text.string(), std::vector<uint8_t>(line.begin(), line.end()));
    // The temporary directory itself is in the list: a directory path must open as invalid too.
    for (const fs::path& p : {fs::path("/nonexistent/dir/missing.abc"), empty, text, fs::temp_directory_path()}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(abc::IArchive::open(p.string()).valid());
        readEverything(p.string());
    }
}

TEST(AlembicReaderBadInput, TruncatedAtEverySixteenth)
{
    for (const char* name : {"scene_full.ogawa.abc", "scene_full.hdf5.abc", "mesh_three.ogawa.abc",
                             "mesh_three.hdf5.abc", "cam_animated.ogawa.abc"}) {
        const std::vector<uint8_t> bytes = readBytes(dataDir() / name);
        ASSERT_FALSE(bytes.empty()) << name;
        for (size_t k = 0; k < 16; ++k) {
            // Cuts run from 0 up to 15/16 of the file and never reach the whole file; a 1600-byte
            // file is cut to 0, 100, …, 1500 bytes.
            const size_t cut = bytes.size() * k / 16;
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(cut) + " bytes");
            // Each cut overwrites the same scratch file before it is read.
            const fs::path p = scratch("truncated.abc");
            writeFile(p.string(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
            readEverything(p.string());
        }
    }
}

// Bytes spread over small Ogawa files (the fuzzer flips every byte; this keeps a fixed sample of
// it in the tests). Damaged HDF5 files, which can crash libhdf5 itself, are read through the reader
// program in Hdf5ReaderTest.cpp.
TEST(AlembicReaderBadInput, FlippedBytes)
{
    for (const char* name : {"scene_full.ogawa.abc", "mesh_three.ogawa.abc", "mesh_uv_edge.ogawa.abc"}) {
        const std::vector<uint8_t> bytes = readBytes(dataDir() / name);
        ASSERT_FALSE(bytes.empty()) << name;
        // Every byte of the first 64 is flipped, then every 29th: for 200 bytes that is 0 to 64,
        // then 93, 122, 151 and 180.
        for (size_t at = 0; at < bytes.size(); at += at < 64 ? 1 : 29) {
            std::vector<uint8_t> damaged = bytes;
            // XOR with 0xFF inverts all eight bits of the chosen byte.
            damaged[at] ^= 0xFF;
            SCOPED_TRACE(std::string(name) + " byte " + std::to_string(at) + " flipped");
            const fs::path p = scratch("flipped.abc");
            writeFile(p.string(), damaged);
            readEverything(p.string());
            // Stops at the first fatal failure, so one broken check is not repeated for every
            // later byte.
            if (HasFatalFailure())
                return;
        }
    }
}

// Sizes and offsets that point past the end of the file, and absurd counts.
TEST(AlembicReaderBadInput, SizesAndOffsetsPastTheEnd)
{
    ArchiveWriter w;
    const std::vector<uint8_t> good = w.write({translateXform("xf", 1, 2, 3), triangleMesh("mesh", 0)});
    const fs::path p = scratch("sizes.abc");
    writeFile(p.string(), good);
    {
        SceneMesh mesh;
        loadAlembicMesh(p.string(), mesh, 0, 0);
        // The unpatched archive loads its 3 vertices, so any later difference comes from the
        // patched word.
        ASSERT_TRUE(mesh.loaded);
        ASSERT_EQ(mesh.vertices.size(), 3u);
    }
    // Overwrite every aligned 8-byte word in turn with values that point far away.
    for (uint64_t value : std::vector<uint64_t>{0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000001000ull,
                                                uint64_t(good.size() - 4)}) {
        // Starts at offset 8 and steps by 8 so that only aligned words are overwritten.
        for (size_t at = 8; at + 8 <= good.size(); at += 8) {
            std::vector<uint8_t> damaged = good;
            for (int i = 0; i < 8; ++i)
                damaged[at + size_t(i)] = static_cast<uint8_t>(value >> (8 * i));
            SCOPED_TRACE("word at " + std::to_string(at) + " set to " + std::to_string(value));
            writeFile(p.string(), damaged);
            readEverything(p.string());
            if (HasFatalFailure())
                return;
        }
    }
}

// A child object group that is an ancestor of its parent: the hierarchy would never end.
TEST(AlembicReaderBadInput, CyclicHierarchyIsRefused)
{
    ArchiveWriter w;
    Object a = translateXform("a", 0, 0, 0);
    a.children.push_back(translateXform("b", 0, 0, 0));
    std::vector<uint8_t> bytes = w.write({a});
    const abc::IArchive archive = [&] {
        writeFile(scratch("cyclic_ok.abc").string(), bytes);
        return abc::IArchive::open(scratch("cyclic_ok.abc").string());
    }();
    // The unpatched file reads with a as the top's only child and b under it, so failures below
    // come from the patch.
    ASSERT_TRUE(archive.valid());
    ASSERT_EQ(archive.getTop().getChild(0).getNumChildren(), 1u);
    // Group references are u64 words; patch each word that names a group so that it names the
    // root object group instead, and check that every resulting file is refused or read cleanly.
    uint64_t topGroup = 0;
    std::memcpy(&topGroup, bytes.data() + 8, 8); // root group offset
    uint64_t rootChild2 = 0;
    std::memcpy(&rootChild2, bytes.data() + topGroup + 8 + 2 * 8, 8); // the top object's group
    int refused = 0;
    // Words are scanned aligned from 16 on; words that are zero, carry kDataBit, lie past the file
    // or already name the target are not group references to patch.
    for (size_t at = 16; at + 8 <= bytes.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        if (word == 0 || (word & kDataBit) || word >= bytes.size() || word == rootChild2)
            continue;
        std::vector<uint8_t> cyclic = bytes;
        std::memcpy(cyclic.data() + at, &rootChild2, 8);
        const fs::path p = scratch("cyclic.abc");
        writeFile(p.string(), cyclic);
        SCOPED_TRACE("group reference at " + std::to_string(at) + " pointed at the top object");
        readEverything(p.string());
        // Opened again here because readEverything absorbs ReadErrors, and refusals must be
        // counted.
        const abc::IArchive c = abc::IArchive::open(p.string());
        if (!c.valid())
            continue;
        try {
            describeTree(c.getTop(), 0);
        } catch (const abc::ReadError& e) {
            ++refused;
        }
    }
    // At least one patch must end the walk with ReadError instead of every file opening invalid or
    // reading through.
    EXPECT_GT(refused, 0);
}

// A deep hierarchy is read in full: the full name of an object 400 levels down, and its parent
// links back to the top.
TEST(AlembicReader, DeepHierarchyIsRead)
{
    std::vector<Object> levels;
    std::string expectedName;
    for (int i = 0; i < 400; ++i) {
        levels.push_back(translateXform("level" + std::to_string(i), 0, 0, 0));
        expectedName += "/level" + std::to_string(i);
    }
    ArchiveWriter w;
    // The 400 transforms are nested one inside the next, with the mesh under the last.
    const uint64_t chain = w.writeChain(levels, triangleMesh("leaf", 0));
    const fs::path p = scratch("deep.abc");
    writeFile(p.string(), w.writeOver({levels[0]}, {chain}));
    const abc::IArchive a = abc::IArchive::open(p.string());
    ASSERT_TRUE(a.valid());
    abc::IObject o = a.getTop();
    int depth = 0;
    // Walks down while each level has exactly one child.
    while (o.getNumChildren() > 0) {
        ASSERT_EQ(o.getNumChildren(), 1u) << "at depth " << depth;
        o = o.getChild(0);
        ++depth;
    }
    // 400 transform levels plus the leaf mesh make 401 steps down from the top.
    EXPECT_EQ(depth, 401);
    EXPECT_EQ(o.getFullName(), expectedName + "/leaf");
    EXPECT_TRUE(abc::IPolyMesh::matches(o.getMetaData()));
    int up = 0;
    for (abc::IObject q = o; q.getParent().valid(); q = q.getParent())
        ++up;
    // Climbing parent links from the leaf takes the same 401 steps back to the top.
    EXPECT_EQ(up, 401);
}

TEST(AlembicReaderBadInput, ErrorsNameWhatIsWrong)
{
    ArchiveWriter w;
    Object mesh = triangleMesh("mesh", 0);
    std::vector<uint8_t> bytes = w.write({mesh});
    const fs::path p = scratch("short_positions.abc");
    // Drop the last 4 bytes of the positions payload by shrinking its size field: 16 key + 36.
    const uint64_t expected = 16 + 36;
    bool patched = false;
    // Every byte offset is tried, not only aligned ones, until a word equal to 52 with room for
    // key and payload after it is found.
    for (size_t at = 16; at + 8 <= bytes.size() && !patched; ++at) {
        uint64_t v = 0;
        std::memcpy(&v, bytes.data() + at, 8);
        if (v == expected && at + 8 + 16 + 36 <= bytes.size()) {
            float x0 = 1;
            std::memcpy(&x0, bytes.data() + at + 8 + 16, 4);
            // The first float after the key must be 0, which tells the positions size field apart
            // from other words equal to 52.
            if (x0 == 0.0f) {
                // 48 leaves 32 payload bytes, not a whole number of 12-byte positions, so the read
                // must fail.
                const uint64_t shorter = expected - 4;
                std::memcpy(bytes.data() + at, &shorter, 8);
                patched = true;
            }
        }
    }
    ASSERT_TRUE(patched);
    writeFile(p.string(), bytes);
    const abc::IArchive a = abc::IArchive::open(p.string());
    ASSERT_TRUE(a.valid());
    abc::PolyMeshSample s;
    try {
        abc::IPolyMesh(a.getTop().getChild(0)).get(abc::SampleSelector{0}, s);
        ADD_FAILURE() << "no error";
    } catch (const abc::ReadError& e) {
        // The message must name property P and its element size, not only report failure.
        EXPECT_NE(std::string(e.what()).find("P"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("12-byte elements"), std::string::npos) << e.what();
    }
}

} // namespace
