// Internal to the FBX document: the storage a Document owns and the parser that fills it.
#pragma once

#include "FbxDocument.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

struct libdeflate_decompressor;

namespace fbx {

struct Document::Storage {
    Storage() = default;
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Reserves memory for the file and up to `arrayBytes` of array data. The file goes at the start
    // of one address-space reservation that array data then fills from the front; pages are only
    // committed when written, and large pages are asked for, so a big file costs few page faults.
    // Small files, and any file when the reservation cannot be made, use the heap instead.
    bool reserve(size_t fileBytes, uint64_t arrayBytes);
    // 8-aligned array memory from the reservation or, when that is full, from heap blocks.
    void* allocate(size_t bytes);

    char* file = nullptr;           // the whole file, then zero padding; ASCII strings are decoded in place
    size_t fileSize = 0;
    std::vector<Node> nodes;        // nodes[0] is the root (copied into Document::root_)
    std::vector<Value> values;

private:
    char* region_ = nullptr;        // mmap reservation
    size_t regionSize_ = 0;
    size_t regionUsed_ = 0;
    std::unique_ptr<char[]> heapFile_;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;   // heap blocks for array data
    uint8_t* chunk_ = nullptr;
    size_t chunkLeft_ = 0;
    double empty_ = 0.0;            // where arrays without elements point
};

// Builds the flat node and value arrays of one Document. Nodes are created in file order; the
// values of a node are pushed before any of its children, so each node's values are contiguous.
class Parser {
public:
    // Deepest node nesting accepted; real files stay below ten levels.
    static constexpr int kMaxDepth = 64;

    Parser(Document& doc, const ReadOptions& options);
    ~Parser();

    // Both take the file already in storage.file. On failure they return false with error() set.
    bool parseBinary();
    bool parseAscii();
    void finish();

    const std::string& error() const { return error_; }

private:
    struct Rec {
        const char* name;
        uint32_t nameLen;
        uint32_t firstValue;
        uint32_t valueCount;
        uint32_t childCount;
        uint32_t firstChild;   // index into recs_, 0 = none
        uint32_t lastChild;
        uint32_t next;
    };

    bool fail(const std::string& what);
    bool failAt(const std::string& what, size_t offset);   // binary: byte offset
    bool failLine(const std::string& what, const char* at); // ASCII: line number
    bool addNode(uint32_t parent, const char* name, size_t nameLen, uint32_t& index);
    bool pushValue(uint32_t node, const Value& v);
    // 8-aligned arena memory for array data; fails when the document's array budget is spent.
    void* allocArray(size_t bytes, size_t where);

    static Value makeInt(char type, int64_t v);
    static Value makeReal(char type, double v);
    static Value makeData(char type, const void* p, uint64_t size);
    static Value makeUnread(char type, uint64_t count);
    // Whether the arrays of a node of this name are read (ReadOptions).
    bool readsArraysOf(std::string_view name) const;

    // Binary
    bool binaryRecords(size_t& pos, size_t end, uint32_t parent, int depth, bool topLevel);
    bool binaryValue(size_t& pos, size_t end, uint32_t node);
    bool binaryArray(size_t& pos, size_t end, uint32_t node, char code);
    // Inflates the large compressed arrays queued while the node tree was read, on
    // inflateThreads() threads; the first corrupt one in file order fails the parse.
    bool inflateQueued();
    // After a failed tree: the queued arrays lie before the failure; a corrupt one among them is
    // reported instead, as a reader going front to back would have.
    void inflateQueuedBeforeFailure();

    // ASCII (FbxAscii.cpp)
    struct AsciiState;
    bool asciiNode(AsciiState& s, const char* name, size_t nameLen, uint32_t parent, int depth);
    bool asciiArray(AsciiState& s, uint32_t node);

    // A compressed array whose storage is allocated and whose inflation waits for the tree.
    struct InflateJob {
        const char* src;
        uint32_t stored;
        void* out;
        size_t bytes;
        size_t at;   // byte offset of the value, for errors
    };

    Document& doc_;
    Document::Storage& st_;
    const ReadOptions& options_;
    std::vector<InflateJob> inflateJobs_;
    std::vector<Rec> recs_;
    std::string error_;
    uint64_t arrayBudget_ = 0;   // bytes of array data still allowed
    ::libdeflate_decompressor* inflater_ = nullptr;

    size_t decodedLineFeeds_ = 0;   // `&lf;` turned into '\n' in the buffer so far

    // Scratch for ASCII arrays, reused by every array of the file.
    std::vector<int64_t> scratchInt_;
    std::vector<double> scratchReal_;
};

}  // namespace fbx
