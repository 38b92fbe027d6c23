// Compressed arrays of a binary file are inflated side by side after the node tree is read: the
// values must not depend on the thread count, a corrupt array must be reported the same way
// whatever the threads (the first one in file order), and arrays a reader does not ask for stay
// unread.
#include <gtest/gtest.h>

#include "FbxTestSupport.h"

#include <algorithm>

namespace {

using fbxtest::BinaryBuilder;

constexpr int kArrays = 24;
constexpr uint32_t kElements = 24000;   // 24 x 192 KB: enough for eight threads to get work

double element(int array, uint32_t i) { return array * 1000.0 + i * 0.5; }

struct Built {
    std::string bytes;
    std::vector<size_t> valueAt;   // byte offset of each array value
};

// Top-level nodes A0..A23 with one compressed double array each; `corrupt` lists arrays whose zlib
// stream gets a broken block header; `trailer` is appended before the end marker; with
// `smallCorrupt` a node S with a small corrupt array (inflated as it is read) follows.
Built manyArrays(const std::vector<int>& corrupt = {}, const std::string& trailer = {}, bool smallCorrupt = false) {
    BinaryBuilder b;
    Built out;
    static const std::vector<std::string> streams = [] {
        std::vector<std::string> s;
        for (int k = 0; k < kArrays; ++k) {
            std::vector<double> v(kElements);
            for (uint32_t i = 0; i < kElements; ++i) v[i] = element(k, i);
            s.push_back(fbxtest::zlibCompress(v.data(), v.size() * sizeof(double)));
        }
        return s;
    }();
    for (int k = 0; k < kArrays; ++k) {
        std::string z = streams[k];
        if (std::find(corrupt.begin(), corrupt.end(), k) != corrupt.end()) z[2] = static_cast<char>(0xff);
        const std::string name = "A" + std::to_string(k);
        const size_t at = b.begin(name, 1, fbxtest::valArray('d', kElements, 1, z));
        out.valueAt.push_back(at + b.headerSize() + name.size());
        b.end(at, false);
    }
    if (smallCorrupt) {
        const std::vector<double> v(100, 1.0);
        std::string z = fbxtest::zlibCompress(v.data(), v.size() * sizeof(double));
        z[2] = static_cast<char>(0xff);
        const size_t at = b.begin("S", 1, fbxtest::valArray('d', 100, 1, z));
        out.valueAt.push_back(at + b.headerSize() + 1);
        b.end(at, false);
    }
    b.out += trailer;
    out.bytes = b.finish();
    return out;
}

struct ThreadsGuard {
    ~ThreadsGuard() { fbx::setInflateThreads(0); }
};

TEST(FbxInflate, ValuesDoNotDependOnTheThreadCount) {
    ThreadsGuard guard;
    const Built file = manyArrays();
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        fbx::setInflateThreads(threads);
        fbx::Document doc;
        ASSERT_TRUE(doc.loadMemory(file.bytes.data(), file.bytes.size())) << doc.error();
        int k = 0;
        for (const fbx::Node& n : doc.root().children()) {
            const fbx::Span<double> a = n.value(0).doubleArray();
            ASSERT_EQ(a.size(), kElements) << "array " << k;
            for (uint32_t i = 0; i < kElements; i += 997) ASSERT_EQ(a[i], element(k, i)) << "array " << k << " i " << i;
            EXPECT_EQ(a[kElements - 1], element(k, kElements - 1)) << "array " << k;
            ++k;
        }
        EXPECT_EQ(k, kArrays);
    }
}

TEST(FbxInflate, FirstCorruptArrayInFileOrderIsReported) {
    ThreadsGuard guard;
    struct Case {
        const char* what;
        std::vector<int> corrupt;
        std::string trailer;
        int reported;   // array whose offset the message names (kArrays: the small one)
        bool smallCorrupt = false;
    };
    // A record whose EndOffset points before itself: a tree error after every array.
    std::string badRecord(13, '\0');
    badRecord[0] = 1;
    badRecord[4] = 0;
    badRecord[12] = 0;
    const Case cases[] = {
        {"one corrupt array in the middle", {11}, "", 11},
        {"two corrupt arrays", {17, 5}, "", 5},
        {"corrupt array before a broken record", {20}, badRecord, 20},
        {"large corrupt array before a small corrupt one", {9}, "", 9, true},
        {"small corrupt array alone", {}, "", kArrays, true},
    };
    for (const Case& c : cases) {
        const Built file = manyArrays(c.corrupt, c.trailer, c.smallCorrupt);
        const std::string where = "at byte " + std::to_string(file.valueAt[c.reported]);
        for (unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            fbx::setInflateThreads(threads);
            fbx::Document doc;
            EXPECT_FALSE(doc.loadMemory(file.bytes.data(), file.bytes.size()));
            EXPECT_NE(doc.error().find("corrupt compressed array"), std::string::npos) << doc.error();
            EXPECT_NE(doc.error().find(where), std::string::npos) << doc.error() << " (expected " << where << ")";
        }
    }
}

TEST(FbxInflate, ArraysNotAskedForStayUnread) {
    // A3 is corrupt but not asked for: the file loads, A3 keeps its type and size without data.
    const Built file = manyArrays({3});
    fbx::Document doc;
    ASSERT_TRUE(doc.loadMemory(file.bytes.data(), file.bytes.size(), fbx::ReadOptions{{"A1", "A7"}})) << doc.error();
    const fbx::Value& unread = doc.find("A3")->value(0);
    EXPECT_TRUE(unread.isUnread());
    EXPECT_EQ(unread.type(), 'd');
    EXPECT_EQ(unread.arraySize(), kElements);
    EXPECT_TRUE(unread.doubleArray().empty());
    std::vector<double> values{1.0};
    EXPECT_FALSE(fbx::getArray(*doc.find("A3"), values));
    EXPECT_TRUE(values.empty());

    const fbx::Value& read = doc.find("A7")->value(0);
    EXPECT_FALSE(read.isUnread());
    ASSERT_EQ(read.doubleArray().size(), kElements);
    EXPECT_EQ(read.doubleArray()[kElements - 1], element(7, kElements - 1));
    ASSERT_TRUE(fbx::getArray(*doc.find("A1"), values));
    EXPECT_EQ(values[123], element(1, 123));

    // Without options every array is read, and the corrupt one fails the load.
    EXPECT_FALSE(doc.loadMemory(file.bytes.data(), file.bytes.size()));
}

}  // namespace
