// Bad input to the FBX document layer: every case is a failed load whose message says what went
// wrong and where, without a crash, a hang or a large allocation (run under ASan+UBSan).
#include "FbxTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using fbxtest::BinaryBuilder;
using fbxtest::put;

// Both folders come from build-time macros.
const std::string kFixtures = TRELVIX_FIXTURES;
const std::string kTestData = TRELVIX_TEST_DATA;

struct BadCase {
    const char* name;
    std::string bytes;
    const char* message;   // expected part of the error
};

// Makes gtest print only the case name instead of the raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// One top-level node `N` holding the given values; `patch` may corrupt the result.
std::string oneNode(uint32_t version, uint64_t numValues, const std::string& values,
                    const std::function<void(BinaryBuilder&, size_t)>& patch = {}) {
    // begin returns the record's offset. The patch runs after the record is closed, so it
    // overwrites fields the builder has already filled in.
    BinaryBuilder b(version);
    const size_t at = b.begin("N", numValues, values);
    b.end(at, false);
    if (patch) patch(b, at);
    return b.finish();
}

// Nests depth records, each inside the previous one. They are closed innermost first, and true is
// passed for every record but the innermost, which has no child.
std::string deepBinary(int depth) {
    BinaryBuilder b;
    std::vector<size_t> open;
    for (int i = 0; i < depth; ++i) open.push_back(b.begin("D", 0, ""));
    while (!open.empty()) {
        b.end(open.back(), open.size() < static_cast<size_t>(depth));
        open.pop_back();
    }
    return b.finish();
}

std::string deepAscii(int depth) {
    std::string s = "; FBX 7.4.0 project file\n";
    for (int i = 0; i < depth; ++i) s += "D: {\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return s;
}

std::vector<BadCase> binaryCases() {
    // The stream holds 4000 bytes. Declaring 1000 doubles (8000 bytes) makes it too short, and
    // declaring 100 (800 bytes) makes it too long.
    const std::string zeros(4000, '\0');
    const std::string z = fbxtest::zlibCompress(zeros.data(), zeros.size());   // 4000 bytes inflated
    std::vector<BadCase> c;
    // Header bytes alone, without finish(), so no record follows.
    c.push_back({"header_only", BinaryBuilder().out, "end of file"});
    c.push_back({"short_header", BinaryBuilder().out.substr(0, 25), "truncated binary FBX header"});
    // Sets byte 22 of the header to 1, which the loader must reject with a big-endian message.
    c.push_back({"big_endian", [] { auto s = BinaryBuilder().finish(); s[22] = 1; return s; }(), "big-endian"});
    // Returns out without finish(), so the one record is followed by nothing.
    c.push_back({"no_end_marker", [] {
                     BinaryBuilder b;
                     b.end(b.begin("N", 1, fbxtest::valI(1)), false);
                     return b.out;
                 }(),
                 "no end-of-records marker"});
    c.push_back({"end_offset_past_file", oneNode(7400, 1, fbxtest::valI(1), [](BinaryBuilder& b, size_t at) {
                     b.setEnd(at, 1u << 30);
                 }),
                 "outside its parent"});
    c.push_back({"end_offset_backwards", oneNode(7400, 1, fbxtest::valI(1), [](BinaryBuilder& b, size_t at) {
                     // The end offset 5 lies before the record itself.
                     b.setEnd(at, 5);
                 }),
                 "outside its parent"});
    // Version 7500 writes 64-bit offsets, so 1 << 62 exercises the wide field.
    c.push_back({"end_offset_64bit_huge", oneNode(7500, 1, fbxtest::valI(1), [](BinaryBuilder& b, size_t at) {
                     b.setEnd(at, 1ull << 62);
                 }),
                 "outside its parent"});
    // Writes 1000 into the 32-bit field at offset 8 of the record, which makes the values claim
    // more bytes than the node holds.
    c.push_back({"values_longer_than_node", oneNode(7400, 1, fbxtest::valI(1), [](BinaryBuilder& b, size_t at) {
                     const uint32_t len = 1000;
                     std::memcpy(&b.out[at + 8], &len, 4);
                 }),
                 "overrun the node"});
    // Declares 50 values where the bytes hold one.
    c.push_back({"more_values_than_bytes", oneNode(7400, 50, fbxtest::valI(1)), "exceeds the value bytes"});
    // The second value's type byte 'I' has no payload after it.
    c.push_back({"value_list_overrun", oneNode(7400, 3, fbxtest::valI(1) + "I"), "truncated value"});
    c.push_back({"unknown_type", oneNode(7400, 1, "X1234"), "unknown value type"});
    // A length of 0xFFFFFFF0 followed by three bytes: it must fail without allocating that much.
    c.push_back({"string_past_end", oneNode(7400, 1, [] {
                     std::string s(1, 'S');
                     put<uint32_t>(s, 0xFFFFFFF0u);
                     return s + "abc";
                 }()),
                 "overruns its node"});
    // 1000 doubles declared, 8 bytes stored.
    c.push_back({"array_count_past_end", oneNode(7400, 1, fbxtest::valArray('d', 1000, 0, std::string(8, '\0'))),
                 "stored in"});
    c.push_back({"array_bytes_past_end", oneNode(7400, 1, [] {
                     std::string s = fbxtest::valArray('d', 1, 0, std::string(8, '\0'));
                     const uint32_t stored = 1u << 30;
                     // Replaces the array's stored byte length with 1 << 30.
                     std::memcpy(&s[9], &stored, 4);
                     return s;
                 }()),
                 "overruns its node"});
    c.push_back({"array_unknown_encoding", oneNode(7400, 1, fbxtest::valArray('i', 1, 7, std::string(4, '\0'))),
                 "unknown array encoding"});
    // 0x7FFFFFFF doubles, about 17 GB, from a small stream. The claim must be rejected before
    // inflating.
    c.push_back({"zlib_bomb_ratio", oneNode(7400, 1, fbxtest::valArray('d', 0x7FFFFFFFu, 1, z)), "claims"});
    // Within DEFLATE's best ratio but more than a file of this size may inflate to.
    c.push_back({"zlib_bomb_budget", oneNode(7400, 1, fbxtest::valArray('d', 10000000, 1, std::string(80000, 'x'))),
                 "exceeds the limit"});
    c.push_back({"zlib_shorter_than_declared", oneNode(7400, 1, fbxtest::valArray('d', 1000, 1, z)),
                 "shorter than declared"});
    c.push_back({"zlib_longer_than_declared", oneNode(7400, 1, fbxtest::valArray('d', 100, 1, z)),
                 "longer than declared"});
    // Twenty 0x55 bytes do not start a valid zlib stream.
    c.push_back({"zlib_garbage", oneNode(7400, 1, fbxtest::valArray('i', 16, 1, std::string(20, '\x55'))),
                 "bad zlib data"});
    // 200 levels exceed the nesting limit in both encodings.
    c.push_back({"deep_nesting", deepBinary(200), "nested deeper"});
    return c;
}

std::vector<BadCase> textCases() {
    std::vector<BadCase> c;
    c.push_back({"empty", "", "empty file"});
    c.push_back({"whitespace", "  \n\t\n", "Not an FBX file"});
    c.push_back({"comment_only", "; just a comment\n", "Not an FBX file"});
    c.push_back({"plain_text", "This is not an FBX file.\nIt is two lines of text.\n", "Not an FBX file"});
    c.push_back({"obj", "# cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl x\n", "Not an FBX file"});
    c.push_back({"json", "{\"Objects\": {}}\n", "Not an FBX file"});
    // Nodes without Objects and without the magic comment are not accepted as FBX.
    c.push_back({"nodes_without_objects", "FBXHeaderExtension: {\n FBXVersion: 7400\n}\n", "Not an FBX file"});
    c.push_back({"alembic_magic", std::string("Ogawa\xff\x00\x01", 8) + std::string(64, '\0'), "Not an FBX file"});
    c.push_back({"unclosed_brace", "; FBX 7.4.0 project file\nObjects: {\n Model: 1, \"x\" {\n", "end of file inside"});
    c.push_back({"unmatched_close", "; FBX 7.4.0 project file\nObjects: {\n}\n}\n", "expected a node name"});
    c.push_back({"unterminated_string", "; FBX 7.4.0 project file\nObjects: {\n N: \"abc\n}\n", "unterminated string"});
    c.push_back({"bad_number", "; FBX 7.4.0 project file\nObjects: {\n N: 12x4\n}\n", "bad number"});
    // Appending the char '\0' keeps the NUL inside the std::string.
    c.push_back({"nul_byte", std::string("; FBX 7.4.0 project file\nObjects: {\n N: 1") + '\0' + "\n}\n",
                 "unexpected character"});
    c.push_back({"array_without_brace", "; FBX 7.4.0 project file\nObjects: {\n V: *3 a: 1,2,3\n}\n", "expected '{'"});
    c.push_back({"array_unclosed", "; FBX 7.4.0 project file\nObjects: {\n V: *3 {\n a: 1,2,3\n", "end of file"});
    // A string inside an array ends the element list, so the parser then wants the closing brace.
    c.push_back({"array_with_string", "; FBX 7.4.0 project file\nObjects: {\n V: *2 {\n a: 1,\"x\"\n}\n}\n",
                 "expected '}'"});
    c.push_back({"deep_nesting", deepAscii(200), "nested deeper"});
    return c;
}

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadInput, FailsWithMessage) {
    const BadCase& c = GetParam();
    fbx::Document d;
    EXPECT_FALSE(d.loadMemory(c.bytes.data(), c.bytes.size()));
    // Only part of the message is matched, so wording around it may change.
    EXPECT_NE(d.error().find(c.message), std::string::npos) << "error: " << d.error();
    EXPECT_FALSE(d.ok());
    // Every failure must leave nothing behind: no nodes and an empty root.
    EXPECT_EQ(d.nodeCount(), 0u);
    EXPECT_EQ(d.root().childCount(), 0u);
}

// gtest uses the case names as parameter names, so each must be unique and contain only letters,
// digits and underscores.
std::string caseName(const testing::TestParamInfo<BadCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Binary, BadInput, testing::ValuesIn(binaryCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Text, BadInput, testing::ValuesIn(textCases()), caseName);

TEST(FbxBadInput, MessagesSayWhere) {
    fbx::Document d;
    const std::string bin = oneNode(7400, 1, "X1234");
    EXPECT_FALSE(d.loadMemory(bin.data(), bin.size()));
    // The offset names where the unknown type byte X sits in the built file.
    EXPECT_NE(d.error().find("at byte 41"), std::string::npos) << d.error();
    // Line feeds decoded inside strings do not count as lines.
    const std::string text = "; FBX 7.4.0 project file\nObjects: {\n S: \"a&lf;b&lf;\"\n N: 12x4\n}\n";
    EXPECT_FALSE(d.loadMemory(text.data(), text.size()));
    EXPECT_NE(d.error().find("at line 4"), std::string::npos) << d.error();
}

TEST(FbxBadInput, FilesThatCannotBeRead) {
    fbx::Document d;
    EXPECT_FALSE(d.loadFile(kFixtures + "/fbx/does_not_exist.fbx"));
    EXPECT_NE(d.error().find("cannot open"), std::string::npos) << d.error();
    EXPECT_NE(d.error().find("does_not_exist.fbx"), std::string::npos) << d.error();
    // A directory can be opened on some systems, so only a non-empty error is required.
    EXPECT_FALSE(d.loadFile(kTestData));   // a directory
    EXPECT_FALSE(d.error().empty());
}

TEST(FbxBadInput, FixturesThatMustNotLoad) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"fbx_parse/not_fbx.fbx", "Not an FBX file"},
        {"fbx_parse/truncated_binary.fbx", "outside its parent"},
    };
    for (const Case& c : cases) {
        fbx::Document d;
        EXPECT_FALSE(d.loadFile(kTestData + "/" + c.file)) << c.file;
        EXPECT_NE(d.error().find(c.message), std::string::npos) << c.file << ": " << d.error();
        // The path is part of the message.
        EXPECT_NE(d.error().find(c.file), std::string::npos) << d.error();
    }
}

// Inputs found by fuzzing: each must load or fail cleanly.
TEST(FbxBadInput, FuzzRegressions) {
    const std::string dir = kTestData + "/fbx_parse/fuzz";
    std::error_code ec;
    // Without the folder the test is skipped. With it, each file may load, but a failed load must
    // give a non-empty error.
    if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "no fuzz findings";
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string bytes = fbxtest::readFile(e.path().string());
        fbx::Document d;
        if (!d.loadMemory(bytes.data(), bytes.size())) {
            EXPECT_FALSE(d.error().empty()) << e.path();
        }
    }
}

// A failed load leaves nothing behind, and a later load into the same document works.
TEST(FbxBadInput, DocumentIsReusableAfterAFailure) {
    fbx::Document d;
    const std::string good = "; FBX 7.4.0 project file\nObjects: {\n N: 1\n}\n";
    ASSERT_TRUE(d.loadMemory(good.data(), good.size())) << d.error();
    // The two nodes are Objects and N.
    EXPECT_EQ(d.nodeCount(), 2u);
    EXPECT_FALSE(d.loadMemory("x", 1));
    // The failed load must also drop the nodes of the earlier successful one.
    EXPECT_EQ(d.nodeCount(), 0u);
    EXPECT_EQ(d.find("Objects"), nullptr);
    ASSERT_TRUE(d.loadMemory(good.data(), good.size())) << d.error();
    // A successful load clears the error left by the failure.
    EXPECT_TRUE(d.error().empty());
    EXPECT_NE(d.find("Objects"), nullptr);
}

}  // namespace
