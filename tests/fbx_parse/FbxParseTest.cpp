// The FBX document layer on real files: every fixture parses, with the version and encoding its
// name states, node counts and arrays that agree with independent readings of the bytes, and
// documents that survive a round trip through the other encoding unchanged.
#include "FbxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = TRELVIX_FIXTURES;

struct Fixture {
    std::string path;   // relative to the fixtures folder
    uint32_t version;
    bool ascii;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.path; }

// `name_7400_binary.fbx` / `name_6100_ascii.fbx`
bool versionSuffix(const std::string& n, uint32_t& version, bool& ascii) {
    for (const char* enc : {"ascii", "binary"}) {
        const std::string tail = std::string("_") + enc + ".fbx";
        if (n.size() < tail.size() + 5 || n.compare(n.size() - tail.size(), tail.size(), tail) != 0) continue;
        const std::string digits = n.substr(n.size() - tail.size() - 4, 4);
        if (n[n.size() - tail.size() - 5] != '_' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        version = static_cast<uint32_t>(std::stoul(digits));
        ascii = enc[0] == 'a';
        return true;
    }
    return false;
}

// Every loadable .fbx fixture, with the version and encoding it is known to have: the external
// files carry them in their names, the own files are Blender 7400 binary except the Assimp
// (`ascii_*`, 7500) and hand-written (`hand_*`, 7400) ASCII files.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    for (const char* dir : {"fbx", "fbx-external"}) {
        std::error_code ec;
        if (!fs::is_directory(kFixtures + "/" + dir, ec)) continue;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(kFixtures + "/" + dir, ec))
            if (e.path().extension() == ".fbx") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (n == "not_fbx.fbx" || n == "truncated_binary.fbx") continue;
            Fixture f{std::string(dir) + "/" + n, 7400, false};
            uint32_t version = 0;
            bool ascii = false;
            if (std::string(dir) == "fbx-external" && versionSuffix(n, version, ascii)) {
                f.version = version;
                f.ascii = ascii;
            } else if (n.rfind("ascii_", 0) == 0) {
                f.version = 7500;
                f.ascii = true;
            } else if (n.rfind("hand_", 0) == 0) {
                f.ascii = true;
            }
            out.push_back(f);
        }
    }
    return out;
}

std::string testName(const testing::TestParamInfo<Fixture>& info) {
    std::string s = info.param.path;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// Counts the nodes of an ASCII file from its lines: every node starts a line with `Name:`,
// except the `a:` element lists of arrays, which the document folds into their parent.
size_t countAsciiNodeLines(const std::string& text) {
    auto wordStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto wordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '(' || c == ')';
    };
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || !wordStart(line[i])) continue;
        const size_t begin = i;
        while (i < line.size() && wordChar(line[i])) ++i;
        const std::string word = line.substr(begin, i - begin);
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < line.size() && line[i] == ':' && word != "a") ++n;
    }
    return n;
}

void collectArrays(const fbx::Node& n, std::vector<std::pair<const fbx::Node*, const fbx::Value*>>& out) {
    for (const fbx::Value& v : n.values())
        if (v.isArray()) out.emplace_back(&n, &v);
    for (const fbx::Node& c : n.children()) collectArrays(c, out);
}

const void* arrayData(const fbx::Value& v) {
    switch (v.type()) {
    case 'b': return v.boolArray().data();
    case 'i': return v.int32Array().data();
    case 'l': return v.int64Array().data();
    case 'f': return v.floatArray().data();
    default: return v.doubleArray().data();
    }
}

class FixtureTest : public testing::TestWithParam<Fixture> {
protected:
    void SetUp() override {
        const Fixture& f = GetParam();
        bytes = fbxtest::readFile(kFixtures + "/" + f.path);
        ASSERT_TRUE(doc.loadFile(kFixtures + "/" + f.path)) << doc.error();
    }
    fbx::Document doc;
    std::string bytes;
};

TEST_P(FixtureTest, ParsesWithItsVersionAndEncoding) {
    const Fixture& f = GetParam();
    EXPECT_EQ(doc.version(), f.version);
    EXPECT_EQ(doc.isAscii(), f.ascii);
    EXPECT_NE(doc.find("Objects"), nullptr);
    EXPECT_TRUE(doc.error().empty());
    // The same bytes from memory give the same document.
    fbx::Document mem;
    ASSERT_TRUE(mem.loadMemory(bytes.data(), bytes.size())) << mem.error();
    EXPECT_EQ(fbxtest::compareNodes(doc.root(), mem.root(), ""), "");
}

TEST_P(FixtureTest, NodeCountMatchesTheText) {
    if (!GetParam().ascii) GTEST_SKIP() << "binary";
    EXPECT_EQ(doc.nodeCount(), countAsciiNodeLines(bytes));
}

TEST_P(FixtureTest, ArraysMatchAnIndependentZlibReading) {
    if (GetParam().ascii) GTEST_SKIP() << "ASCII";
    std::vector<fbxtest::RawArray> raw;
    ASSERT_TRUE(fbxtest::rawArrays(bytes, raw));
    std::vector<std::pair<const fbx::Node*, const fbx::Value*>> arrays;
    collectArrays(doc.root(), arrays);
    ASSERT_EQ(arrays.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const fbx::Node& n = *arrays[i].first;
        const fbx::Value& v = *arrays[i].second;
        SCOPED_TRACE("array " + std::to_string(i) + " of node " + raw[i].node);
        EXPECT_EQ(n.name(), raw[i].node);
        EXPECT_EQ(v.type(), raw[i].type);
        ASSERT_EQ(v.arraySize(), raw[i].count);
        EXPECT_EQ(std::memcmp(arrayData(v), raw[i].bytes.data(), raw[i].bytes.size()), 0);
    }
}

// A document written back in the other encoding (and in binary with 32- and 64-bit record
// headers) parses to the same tree: names, values, strings and every array element.
TEST_P(FixtureTest, SurvivesRoundTripsThroughBothEncodings) {
    if (bytes.size() > (1u << 20)) GTEST_SKIP() << "large file";
    const uint32_t v = doc.version();
    for (uint32_t binaryVersion : {v < 7500 ? v : 7400u, v >= 7500 ? v : 7500u}) {
        SCOPED_TRACE("binary " + std::to_string(binaryVersion));
        const std::string bin = fbxtest::writeBinary(doc, binaryVersion);
        fbx::Document back;
        ASSERT_TRUE(back.loadMemory(bin.data(), bin.size())) << back.error();
        EXPECT_EQ(back.version(), binaryVersion);
        EXPECT_EQ(fbxtest::compareNodes(doc.root(), back.root(), ""), "");
    }
    const std::string text = fbxtest::writeAscii(doc, v);
    fbx::Document back;
    ASSERT_TRUE(back.loadMemory(text.data(), text.size())) << back.error();
    EXPECT_TRUE(back.isAscii());
    EXPECT_EQ(back.version(), v);
    EXPECT_EQ(fbxtest::compareNodes(doc.root(), back.root(), ""), "");
}

// A cut file fails, unless the cut left a complete document: a binary file cut in its footer
// (after the end-of-records marker) still holds every node, and an ASCII file cut between two
// top-level nodes is a shorter valid file, whose nodes (but for a last one cut inside its values)
// are those of the whole file.
TEST_P(FixtureTest, TruncatedAtEverySixteenthFailsOrKeepsWholeNodes) {
    for (int k = 0; k < 16; ++k) {
        const size_t n = bytes.size() * k / 16;
        SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(bytes.size()));
        fbx::Document cut;
        if (!cut.loadMemory(bytes.data(), n)) {
            EXPECT_FALSE(cut.error().empty());
            EXPECT_EQ(cut.nodeCount(), 0u);
            continue;
        }
        if (!GetParam().ascii) {
            EXPECT_EQ(fbxtest::compareNodes(doc.root(), cut.root(), ""), "");
            continue;
        }
        ASSERT_LE(cut.root().childCount(), doc.root().childCount());
        const fbx::Node* whole = doc.root().firstChild();
        for (const fbx::Node& top : cut.root().children()) {
            if (top.nextSibling()) EXPECT_EQ(fbxtest::compareNodes(*whole, top, ""), "");
            else EXPECT_EQ(top.name(), whole->name());
            whole = whole->nextSibling();
        }
    }
}

// Bit flips anywhere must give a document or an error, never a crash (checked under ASan).
TEST_P(FixtureTest, BitFlipsFailCleanly) {
    if (bytes.size() > (1u << 20)) GTEST_SKIP() << "large file";
    uint64_t seed = 0x9E3779B97F4A7C15ull ^ bytes.size();
    std::vector<double> scratch;
    for (int i = 0; i < 64; ++i) {
        std::string copy = bytes;
        for (int b = 0; b < 1 + i % 4; ++b) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const size_t pos = (seed >> 20) % copy.size();
            copy[pos] = static_cast<char>(copy[pos] ^ (1u << ((seed >> 8) & 7)));
        }
        fbx::Document d;
        if (!d.loadMemory(copy.data(), copy.size())) {
            EXPECT_FALSE(d.error().empty());
            continue;
        }
        std::function<void(const fbx::Node&)> walk = [&](const fbx::Node& n) {
            fbx::getArray(n, scratch);
            for (const fbx::Node& c : n.children()) walk(c);
        };
        walk(d.root());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, testing::ValuesIn(fixtures()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FixtureTest);

// ---- Known content ----

const fbx::Node* firstGeometry(const fbx::Document& d) {
    const fbx::Node* objects = d.find("Objects");
    if (!objects) return nullptr;
    for (const fbx::Node& o : objects->children()) {
        if (o.name() == "Geometry") return &o;
        // 6.x: meshes are Model objects that hold the geometry themselves
        if (o.name() == "Model" && o.findChild("Vertices")) return &o;
    }
    return nullptr;
}

struct CubeCase {
    const char* file;
    double half;   // half the cube's edge
};

TEST(FbxParseContent, CubeVerticesAndFacesInEveryEncoding) {
    // cam_basic: Blender's 7.4 binary arrays; blender_279: 6.1 ASCII value lists.
    const CubeCase cases[] = {
        {"fbx/cam_basic.fbx", 1.0},
        {"fbx-external/blender_279_default_6100_ascii.fbx", 1.0},
    };
    for (const CubeCase& c : cases) {
        SCOPED_TRACE(c.file);
        if (!fs::exists(kFixtures + "/" + c.file)) continue;
        fbx::Document d;
        ASSERT_TRUE(d.loadFile(kFixtures + "/" + c.file)) << d.error();
        const fbx::Node* g = firstGeometry(d);
        ASSERT_NE(g, nullptr);
        std::vector<double> v;
        std::vector<int32_t> idx;
        ASSERT_TRUE(fbx::getArray(*g->findChild("Vertices"), v));
        ASSERT_TRUE(fbx::getArray(*g->findChild("PolygonVertexIndex"), idx));
        ASSERT_EQ(v.size(), 24u);
        for (double x : v) EXPECT_NEAR(std::fabs(x), c.half, 1e-5);
        ASSERT_EQ(idx.size(), 24u);
        int faces = 0;
        for (int32_t i : idx) faces += i < 0;
        EXPECT_EQ(faces, 6);
    }
}

TEST(FbxParseContent, SixOneBinaryListsReadAsArrays) {
    const std::string path = kFixtures + "/fbx-external/max2009_cube_anim_6100_binary.fbx";
    if (!fs::exists(path)) GTEST_SKIP() << "external fixtures absent";
    fbx::Document d;
    ASSERT_TRUE(d.loadFile(path)) << d.error();
    const fbx::Node* g = firstGeometry(d);
    ASSERT_NE(g, nullptr);
    std::vector<double> v;
    std::vector<int64_t> idx;
    ASSERT_TRUE(fbx::getArray(*g->findChild("Vertices"), v));
    ASSERT_TRUE(fbx::getArray(*g->findChild("PolygonVertexIndex"), idx));
    // A 20 x 20 x 20 box standing on the ground: 8 corners of 12 triangles.
    ASSERT_EQ(v.size(), 24u);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i % 3 == 2) EXPECT_NEAR(std::fabs(v[i] - 10.0), 10.0, 1e-4) << i;
        else EXPECT_NEAR(std::fabs(v[i]), 10.0, 1e-4) << i;
    }
    EXPECT_EQ(idx.size(), 36u);
    EXPECT_EQ(std::count_if(idx.begin(), idx.end(), [](int64_t i) { return i < 0; }), 12);
}

// Assimp rewrote scene_full.fbx as ASCII with one control point per polygon corner: the two
// files must give the same corner positions, face ends and normals, mesh by mesh.
TEST(FbxParseContent, AsciiAndBinaryScenesAgree) {
    fbx::Document bin, txt;
    ASSERT_TRUE(bin.loadFile(kFixtures + "/fbx/scene_full.fbx")) << bin.error();
    ASSERT_TRUE(txt.loadFile(kFixtures + "/fbx/ascii_scene_full.fbx")) << txt.error();
    std::vector<const fbx::Node*> a, b;
    for (const fbx::Node& o : bin.find("Objects")->children())
        if (o.name() == "Geometry") a.push_back(&o);
    for (const fbx::Node& o : txt.find("Objects")->children())
        if (o.name() == "Geometry") b.push_back(&o);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t m = 0; m < a.size(); ++m) {
        SCOPED_TRACE("mesh " + std::to_string(m));
        std::vector<double> va, vb, na, nb;
        std::vector<int32_t> ia, ib;
        ASSERT_TRUE(fbx::getArray(*a[m]->findChild("Vertices"), va));
        ASSERT_TRUE(fbx::getArray(*b[m]->findChild("Vertices"), vb));
        ASSERT_TRUE(fbx::getArray(*a[m]->findChild("PolygonVertexIndex"), ia));
        ASSERT_TRUE(fbx::getArray(*b[m]->findChild("PolygonVertexIndex"), ib));
        ASSERT_EQ(ia.size(), ib.size());
        for (size_t k = 0; k < ia.size(); ++k) {
            EXPECT_EQ(ia[k] < 0, ib[k] < 0) << "corner " << k;
            const size_t pa = static_cast<size_t>(ia[k] < 0 ? ~ia[k] : ia[k]);
            const size_t pb = static_cast<size_t>(ib[k] < 0 ? ~ib[k] : ib[k]);
            ASSERT_LT(pa * 3 + 2, va.size());
            ASSERT_LT(pb * 3 + 2, vb.size());
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(va[pa * 3 + c], vb[pb * 3 + c], 1e-5) << "corner " << k;
        }
        ASSERT_TRUE(fbx::getArray(*a[m]->findChild("LayerElementNormal")->findChild("Normals"), na));
        ASSERT_TRUE(fbx::getArray(*b[m]->findChild("LayerElementNormal")->findChild("Normals"), nb));
        ASSERT_EQ(na.size(), nb.size());
        for (size_t k = 0; k < na.size(); ++k) EXPECT_NEAR(na[k], nb[k], 1e-5) << "normal " << k;
    }
}

TEST(FbxParseContent, DenseBenchFileHasItsCompressedArrays) {
    const std::string path = kFixtures + "/fbx/bench_dense.fbx";
    fbx::Document d;
    ASSERT_TRUE(d.loadFile(path)) << d.error();
    std::vector<fbxtest::RawArray> raw;
    ASSERT_TRUE(fbxtest::rawArrays(fbxtest::readFile(path), raw));
    size_t bytes = 0;
    for (const auto& r : raw) bytes += r.bytes.size();
    // 12 compressed arrays inflate to about 19 MB.
    EXPECT_GT(bytes, 18u << 20);
    const fbx::Node* g = firstGeometry(d);
    ASSERT_NE(g, nullptr);
    std::vector<int32_t> idx;
    ASSERT_TRUE(fbx::getArray(*g->findChild("PolygonVertexIndex"), idx));
    EXPECT_GT(idx.size(), 200000u);
}

}  // namespace
