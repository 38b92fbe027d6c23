// ASCII FBX rules (tokens, numbers, strings, arrays, versions) and the document API's conversions.
#include "FbxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Loads text from memory and adds a test failure that shows the loader's error and the whole input
// if the load fails. The document is returned either way, so callers still check for null nodes.
fbx::Document parse(const std::string& text) {
    fbx::Document d;
    EXPECT_TRUE(d.loadMemory(text.data(), text.size())) << d.error() << "\n" << text;
    return d;
}

// `; FBX 7.4.0` file with one node `N` under Objects, written as `N: <values>`.
const fbx::Node* node(const fbx::Document& d) {
    // Returns null when the text has no top-level Objects node, so a caller's ASSERT_NE on the
    // result also catches a missing Objects.
    const fbx::Node* objects = d.find("Objects");
    return objects ? objects->findChild("N") : nullptr;
}

// Wraps values in the smallest file node() can read. For example, withValues("1") gives "; FBX
// 7.4.0 project file\nObjects: {\n\tN: 1\n}\n". The version argument is there for rules that
// depend on the file's version.
std::string withValues(const std::string& values, const char* version = "7.4.0") {
    return std::string("; FBX ") + version + " project file\nObjects: {\n\tN: " + values + "\n}\n";
}

struct ScalarCase {
    const char* text;
    // The type code the token must parse to, as the cases use them: 'L' for integers, 'D' for
    // reals, 'C' for bare words.
    char type;
    double value;   // NaN: expect NaN
};

TEST(FbxAscii, ScalarTokens) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 46186158000 is above the 32-bit range but stays 'L'. An integer beyond int64 becomes 'D'
    // rather than failing, and an exponent past the double range gives infinity, not an error.
    const ScalarCase cases[] = {
        {"1", 'L', 1},
        {"-42", 'L', -42},
        {"+7", 'L', 7},
        {"1.0", 'D', 1},
        {"1e3", 'D', 1000},
        {"2E-1", 'D', 0.2},
        {".5", 'D', 0.5},
        {"0.1", 'D', 0.1},   // correctly rounded
        {"46186158000", 'L', 46186158000.0},
        {"99999999999999999999", 'D', 1e20},   // beyond int64
        {"1e400", 'D', inf},
        {"inf", 'D', inf},
        {"-inf", 'D', -inf},
        {"nan", 'D', nan},
        {"1.#INF", 'D', inf},
        {"-1.#INF", 'D', -inf},
        {"-1.#IND", 'D', nan},
        {"T", 'C', 'T'},   // bare words stand for their first letter
        {"Y", 'C', 'Y'},
        {"Lambert", 'C', 'L'},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Each token is parsed in a file of its own, so a mistake in one case cannot shift the
        // values of another.
        const fbx::Document d = parse(withValues(c.text));
        const fbx::Node* n = node(d);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->valueCount(), 1u);
        EXPECT_EQ(n->value(0).type(), c.type);
        // NaN never equals itself, so NaN cases are checked with isnan. Every other case uses an
        // exact EXPECT_EQ, so "0.1" must give the same double as the literal 0.1.
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(n->value(0).asDouble()));
        else EXPECT_EQ(n->value(0).asDouble(), c.value);
    }
}

struct StringCase {
    const char* text;
    std::string value;
};

TEST(FbxAscii, Strings) {
    // Quoted text keeps semicolons, commas and braces as content; they do not start a comment or
    // end the value.
    const StringCase cases[] = {
        {"\"Model::Cube\"", "Model::Cube"},
        {"\"\"", ""},
        {"\"say &quot;hi&quot;\"", "say \"hi\""},
        {"\"a&cr;&lf;b\"", "a\r\nb"},
        {"\"R&D &amp; more\"", "R&D &amp; more"},   // other '&' sequences stay literal
        {"\"semi;colon, comma { brace\"", "semi;colon, comma { brace"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.text);
        const fbx::Document d = parse(withValues(c.text));
        ASSERT_NE(node(d), nullptr);
        // Every quoted value, the empty one included, has type 'S'.
        EXPECT_EQ(node(d)->value(0).type(), 'S');
        EXPECT_EQ(node(d)->value(0).asString(), c.value);
    }
}

TEST(FbxAscii, ValueListsSpanLinesAndSkipComments) {
    // The comma after 3.5 carries the list onto the next line, and the `;` comment before that
    // line break is skipped. Three lines therefore give five values.
    const fbx::Document d = parse(withValues("1, \"two\", 3.5, ; comment\n\t\t4,\n\t\tT"));
    const fbx::Node* n = node(d);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->valueCount(), 5u);
    EXPECT_EQ(n->value(0).asInt(), 1);
    EXPECT_EQ(n->value(1).asString(), "two");
    EXPECT_EQ(n->value(2).asDouble(), 3.5);
    EXPECT_EQ(n->value(3).asInt(), 4);
    // asInt of a bare word is its character code, so T compares equal to 'T'.
    EXPECT_EQ(n->value(4).asInt(), 'T');
    // A leading comma (`Content: ,` then data on the next line) is no value.
    const fbx::Document e = parse(withValues(",\n\t\t\"abc\""));
    ASSERT_EQ(node(e)->valueCount(), 1u);
    EXPECT_EQ(node(e)->value(0).asString(), "abc");
}

struct ArrayCase {
    const char* text;
    char type;
    // Expected elements as doubles, so one vector type can compare arrays of every element type.
    std::vector<double> values;
};

// The element type comes from the elements read. All of them fitting 32 bits gives 'i'. One value
// above 2147483647, such as 46186158000, gives 'l'. One real gives 'd'. Empty arrays are 'i'.
TEST(FbxAscii, Arrays) {
    const ArrayCase cases[] = {
        {"*4 {\n a: 0,1,-2,3\n}", 'i', {0, 1, -2, 3}},
        {"*3 {\n a: 1,2.5,3\n}", 'd', {1, 2.5, 3}},   // one real makes all real
        {"*2 {\n a: 1,\n 46186158000\n}", 'l', {1, 46186158000.0}},
        {"*0 {\n a: \n}", 'i', {}},
        {"*0 {\n}", 'i', {}},
        // The count is only announced: the elements are counted as read.
        {"*999999999999 {\n a: 1,2\n}", 'i', {1, 2}},
        {"*5 {\n a: 7\n}", 'i', {7}},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.text);
        const fbx::Document d = parse(withValues(c.text));
        const fbx::Node* n = node(d);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->childCount(), 0u);   // `a:` is folded into the node
        ASSERT_EQ(n->valueCount(), 1u);
        EXPECT_EQ(n->value(0).type(), c.type);
        std::vector<double> got;
        // getArray converts any element type to double here.
        ASSERT_TRUE(fbx::getArray(*n, got));
        EXPECT_EQ(got, c.values);
    }
}

// Key attribute words: bit patterns in 7.2 and later, float text rounded straight to float32
// before (no double rounding through double).
TEST(FbxAscii, KeyAttrDataFloat) {
    struct Case {
        const char* version;
        const char* elements;
        std::vector<float> values;
    } cases[] = {
        {"7.4.0", "1109393408,0,218434821,0", {40.0f, 0.0f, 0, 0}},
        {"7.1.0", "40,0.1,1.000000059604644775390625000001", {40.0f, 0.1f, 1.00000012f}},
    };
    {
        // The expected third element is defined by its bit pattern, copied into the float, so the
        // comparison is against exactly that word.
        int32_t bits = 218434821;
        std::memcpy(&cases[0].values[2], &bits, 4);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The announced `*N` count is taken from the number of expected values.
        const std::string text = std::string("; FBX ") + c.version +
                                 " project file\nObjects: {\n\tKeyAttrDataFloat: *" +
                                 std::to_string(c.values.size()) + " {\n\t\ta: " + c.elements + "\n\t}\n}\n";
        const fbx::Document d = parse(text);
        const fbx::Node* n = d.find("Objects")->findChild("KeyAttrDataFloat");
        ASSERT_NE(n, nullptr);
        // In both versions the array is 'f'. In 7.4.0 each integer is used as the float's bits. In
        // 7.1.0 the text is read as a decimal. Take 1.000000059604644775390625000001: it is just
        // above the midpoint of 1.0f and 1.00000012f, so rounding straight to float gives
        // 1.00000012f. Rounding first gives the double exactly at that midpoint, and the tie would
        // then round to even, giving 1.0f.
        ASSERT_EQ(n->value(0).type(), 'f');
        const fbx::Span<float> f = n->value(0).floatArray();
        ASSERT_EQ(f.size(), c.values.size());
        for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], c.values[i]) << "element " << i;
    }
    // Other real arrays keep the double value of the text.
    const fbx::Document d = parse(withValues("*1 {\n a: 0.1\n}"));
    // The same "0.1" in an ordinary array must stay the double 0.1, not a float-rounded value.
    EXPECT_EQ(node(d)->value(0).doubleArray()[0], 0.1);
}

// Version rules shown by the cases. The `; FBX x.y.z` comment gives the number (7.5.0 is 7500) and
// wins over FBXVersion. FBXVersion is used when there is no comment. Out of range, or with no
// version at all, the result is 7400.
TEST(FbxAscii, Versions) {
    struct Case {
        std::string text;
        uint32_t version;
    } cases[] = {
        {"; FBX 7.5.0 project file\nObjects: {\n}\n", 7500},
        {";FBX 6.1.0 project file\nObjects: {\n}\n", 6100},
        {"; some tool\n; FBX 7.7.0 project file\n", 7700},   // magic comment: no Objects needed
        {"\xEF\xBB\xBF; FBX 7.3.0 project file\n", 7300},    // byte order mark
        {"FBXHeaderExtension: {\n FBXVersion: 6100\n}\nObjects: {\n}\n", 6100},
        {"FBXHeaderExtension: {\n FBXVersion: 12000\n}\nObjects: {\n}\n", 7400},   // out of range
        {"Objects: {\n}\nConnections: {\n}\n", 7400},
        {"; FBX 7.2.0 project file\nFBXHeaderExtension: {\n FBXVersion: 6100\n}\n", 7200},   // comment wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fbx::Document d = parse(c.text);
        EXPECT_EQ(d.version(), c.version);
        // Every case here is text, so every load must report ASCII.
        EXPECT_TRUE(d.isAscii());
    }
}

TEST(FbxAscii, NodesWithAndWithoutChildren) {
    const fbx::Document d = parse(
        "; FBX 7.4.0 project file\n"
        "Objects:  {\n"
        "\tModel: 1, \"Model::A\", \"Mesh\" {\n"
        "\t\tVersion: 232\n"
        "\t\tProperties70:  {\n"
        "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1,2,3\n"
        "\t\t}\n"
        "\t\tShading: T\n"
        "\t\tEmpty: \n"
        "\t}\n"
        "\tModel: 2, \"Model::B\", \"Null\" {\n"
        "\t}\n"
        "}\n");
    const fbx::Node* objects = d.find("Objects");
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->childCount(), 2u);
    const fbx::Node* a = objects->findChild("Model");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value(1).asString(), "Model::A");
    // The four children are Version, Properties70, Shading and Empty. A child with no values still
    // counts.
    EXPECT_EQ(a->childCount(), 4u);
    const fbx::Node* p = a->findChild("Properties70")->findChild("P");
    ASSERT_NE(p, nullptr);
    // Four strings then 1, 2, 3. The empty string "" is a value too.
    ASSERT_EQ(p->valueCount(), 7u);
    EXPECT_EQ(p->value(4).asDouble(), 1.0);
    EXPECT_EQ(p->value(6).asInt(), 3);
    EXPECT_EQ(a->findChild("Shading")->value(0).asInt(), 'T');
    // `Empty:` with nothing before the line break is a node with zero values, not an error.
    EXPECT_EQ(a->findChild("Empty")->valueCount(), 0u);
    // Searches only the siblings after a, so it finds B and then nothing more.
    const fbx::Node* b = a->findNextSibling("Model");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->value(0).asInt64(), 2);
    EXPECT_EQ(b->childCount(), 0u);
    EXPECT_EQ(b->findNextSibling("Model"), nullptr);
    // The count is Objects, A, Version, Properties70, P, Shading, Empty and B. The root is not
    // counted.
    EXPECT_EQ(d.nodeCount(), 8u);
}

// ---- API conversions ----

TEST(FbxDocumentApi, GetArrayConversions) {
    const fbx::Document d = parse(
        "; FBX 7.4.0 project file\n"
        "Objects: {\n"
        "\tReals: *4 {\n a: 1.9,-1.9,3e12,nan\n}\n"
        "\tList: 1, 2.5, T\n"
        "\tMixed: 1, \"x\"\n"
        "\tTwo: *1 {\n a: 1\n}, *1 {\n a: 2\n}\n"
        "\tNone: \n"
        "}\n");
    const fbx::Node* o = d.find("Objects");
    std::vector<int32_t> i32;
    std::vector<int64_t> i64;
    std::vector<float> f;
    std::vector<double> r;
    // Reals truncate into integers, saturating; NaN gives 0.
    ASSERT_TRUE(fbx::getArray(*o->findChild("Reals"), i32));
    // The cast truncates toward zero: 1.9 becomes 1 and -1.9 becomes -1. 3e12 is above the int32
    // maximum and saturates to 2147483647.
    EXPECT_EQ(i32, (std::vector<int32_t>{1, -1, std::numeric_limits<int32_t>::max(), 0}));
    ASSERT_TRUE(fbx::getArray(*o->findChild("Reals"), i64));
    // In int64, 3e12 fits and stays exact. NaN still gives 0.
    EXPECT_EQ(i64, (std::vector<int64_t>{1, -1, 3000000000000, 0}));
    // 6.x style value lists.
    ASSERT_TRUE(fbx::getArray(*o->findChild("List"), f));
    // Each value of the list is converted on its own, and T becomes 84.0f, its character code.
    EXPECT_EQ(f, (std::vector<float>{1.0f, 2.5f, 84.0f}));
    // One string value makes the list non-numeric. The call fails and leaves the output empty.
    EXPECT_FALSE(fbx::getArray(*o->findChild("Mixed"), r));
    EXPECT_TRUE(r.empty());
    // A node holding two array values is not read as one array.
    EXPECT_FALSE(fbx::getArray(*o->findChild("Two"), r));
    // A node with no values is a successful, empty array.
    ASSERT_TRUE(fbx::getArray(*o->findChild("None"), r));
    EXPECT_TRUE(r.empty());
}

TEST(FbxDocumentApi, ValueAccessors) {
    const fbx::Document d = parse(withValues("\"s\", 3000000000, -2.75, *2 {\n a: 1,2\n}"));
    const fbx::Node* n = node(d);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->value(0).isString());
    // A string has no number, so asInt gives 0.
    EXPECT_EQ(n->value(0).asInt(), 0);
    EXPECT_EQ(n->value(0).asRaw(), "s");
    // 3000000000 exceeds the int32 range. asInt saturates, while asInt64 below keeps it exactly.
    EXPECT_EQ(n->value(1).asInt(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(n->value(1).asInt64(), 3000000000);
    // A real truncates toward zero: -2.75 becomes -2.
    EXPECT_EQ(n->value(2).asInt(), -2);
    EXPECT_EQ(n->value(2).asFloat(), -2.75f);
    EXPECT_TRUE(n->value(2).asBool());
    EXPECT_TRUE(n->value(3).isArray());
    EXPECT_EQ(n->value(3).arraySize(), 2u);
    // The elements 1 and 2 make an 'i' array, so only int32Array sees them. arraySize reports the
    // count whatever the type.
    EXPECT_TRUE(n->value(3).doubleArray().empty());   // typed views need the exact type
    EXPECT_EQ(n->value(3).int32Array().size(), 2u);
    // An index past the values gives a null value that reads as 0 and "", not an error.
    EXPECT_TRUE(n->value(99).isNull());
    EXPECT_EQ(n->value(99).asDouble(), 0.0);
    EXPECT_EQ(n->value(3).asString(), "");
}

TEST(FbxDocumentApi, MovedDocumentKeepsItsNodes) {
    fbx::Document a = parse(withValues("\"kept\", *3 {\n a: 1,2,3\n}"));
    const fbx::Node* before = node(a);
    fbx::Document b = std::move(a);
    // The move must hand over the node storage, so pointers taken from a before the move stay
    // valid in b.
    EXPECT_EQ(node(b), before);
    EXPECT_EQ(node(b)->value(0).asString(), "kept");
    EXPECT_EQ(node(b)->value(1).int32Array()[2], 3);
}

}  // namespace
