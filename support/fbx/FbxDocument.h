// FBX document: the bytes of a binary or ASCII FBX file turned into a tree of nodes.
//
// This layer only decodes the file. It knows nothing about objects, connections or properties;
// the scene layer reads those from the nodes. A Document owns everything it hands out: node
// names, strings and arrays point into its own buffers and stay valid while it lives.
//
// Both encodings give the same tree:
//   - binary arrays ('f','d','l','i','b') and ASCII 7.x `Name: *N { a: ... }` arrays both become
//     one array value on the node `Name` (the `a:` child is folded away);
//   - 6.x files (binary or ASCII) store a list such as `Vertices` as many scalar values on one
//     node; getArray() reads those the same way as a single array value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fbx {

// Read-only view of contiguous elements.
template <typename T>
struct Span {
    const T* ptr = nullptr;
    size_t count = 0;

    const T* begin() const { return ptr; }
    const T* end() const { return ptr + count; }
    const T* data() const { return ptr; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T& operator[](size_t i) const { return ptr[i]; }
};

// One value of a node. type() is the FBX type code:
//   'C' bool/byte, 'Y' int16, 'I' int32, 'L' int64, 'F' float, 'D' double,
//   'S' string, 'R' raw bytes,
//   'b' bool array (bytes), 'i' int32 array, 'l' int64 array, 'f' float array, 'd' double array,
//   0 for the empty value returned by out-of-range lookups.
// ASCII numbers come out as 'L' (integer text) or 'D' (text with '.', 'e' or 'E'); an ASCII bare
// word (`Shading: T`) comes out as 'C' holding the character code of its first letter.
// ASCII arrays come out as 'i' (all integers in int32 range), 'l' (all integers) or 'd';
// `KeyAttrDataFloat` arrays come out as 'f' with the float32 values the file means.
class Value {
public:
    char type() const { return type_; }
    bool isNull() const { return type_ == 0; }
    bool isNumber() const;   // scalar bool/integer/real
    bool isString() const { return type_ == 'S'; }
    bool isArray() const;

    // Scalar conversions: numbers convert freely (reals to integers by truncation, saturated);
    // strings, raw data and arrays give 0.
    bool asBool() const { return asInt64() != 0; }
    int32_t asInt() const;
    int64_t asInt64() const;
    float asFloat() const { return static_cast<float>(asDouble()); }
    double asDouble() const;

    // 'S' and 'R' bytes (may contain 0x00); empty for anything else.
    std::string_view asString() const;
    std::string_view asRaw() const { return asString(); }

    // Arrays: element count and typed views. A view is empty unless the type matches exactly;
    // use getArray() for converting access. An array the document was told not to read
    // (ReadOptions) keeps its type and element count, but its views are empty and getArray()
    // refuses it.
    bool isUnread() const { return unread_; }
    size_t arraySize() const { return isArray() ? static_cast<size_t>(size_) : 0; }
    Span<uint8_t> boolArray() const { return view<uint8_t>('b'); }
    Span<int32_t> int32Array() const { return view<int32_t>('i'); }
    Span<int64_t> int64Array() const { return view<int64_t>('l'); }
    Span<float> floatArray() const { return view<float>('f'); }
    Span<double> doubleArray() const { return view<double>('d'); }

private:
    friend class Parser;
    template <typename T>
    Span<T> view(char code) const {
        if (type_ != code || unread_) return {};
        return {static_cast<const T*>(ptr_), static_cast<size_t>(size_)};
    }

    char type_ = 0;
    bool unread_ = false;
    uint64_t size_ = 0;   // string/raw bytes or array elements
    union {
        int64_t i_ = 0;
        double d_;
        const void* ptr_;   // string/raw/array data
    };
};

// One node: a name, its values in order and its children in order.
class Node {
public:
    std::string_view name() const { return {name_, nameLen_}; }

    Span<Value> values() const { return {values_, valueCount_}; }
    size_t valueCount() const { return valueCount_; }
    // The i-th value, or an empty value (type 0) when there is none.
    const Value& value(size_t i) const;

    // Children in file order: `for (const fbx::Node& c : node.children())`.
    class ChildIterator {
    public:
        explicit ChildIterator(const Node* n) : n_(n) {}
        const Node& operator*() const { return *n_; }
        const Node* operator->() const { return n_; }
        ChildIterator& operator++() { n_ = n_->next_; return *this; }
        bool operator!=(const ChildIterator& o) const { return n_ != o.n_; }
        bool operator==(const ChildIterator& o) const { return n_ == o.n_; }
    private:
        const Node* n_;
    };
    struct ChildRange {
        const Node* first;
        ChildIterator begin() const { return ChildIterator(first); }
        ChildIterator end() const { return ChildIterator(nullptr); }
        bool empty() const { return first == nullptr; }
    };
    ChildRange children() const { return {firstChild_}; }
    size_t childCount() const { return childCount_; }
    const Node* firstChild() const { return firstChild_; }
    const Node* nextSibling() const { return next_; }

    // First child with this name, or nullptr.
    const Node* findChild(std::string_view name) const;
    // Next sibling after this one with this name, or nullptr (walks repeated children).
    const Node* findNextSibling(std::string_view name) const;

private:
    friend class Parser;
    friend class Document;
    const char* name_ = "";
    uint32_t nameLen_ = 0;
    uint32_t valueCount_ = 0;
    uint32_t childCount_ = 0;
    const Value* values_ = nullptr;
    const Node* firstChild_ = nullptr;
    const Node* next_ = nullptr;
};

// Converting array access. The source is the node's single array value, or, when the node has
// no array value, all its scalar values in order (6.x lists). Reals convert to integers by
// truncation. Returns false (and clears `out`) when a value is a string, raw data, or when the
// node holds more than one array. A node without values gives an empty array and true.
bool getArray(const Node& node, std::vector<double>& out);
bool getArray(const Node& node, std::vector<float>& out);
bool getArray(const Node& node, std::vector<int32_t>& out);
bool getArray(const Node& node, std::vector<int64_t>& out);
// The same for one value (an array, or a scalar read as a one-element array).
bool getArray(const Value& value, std::vector<double>& out);
bool getArray(const Value& value, std::vector<float>& out);
bool getArray(const Value& value, std::vector<int32_t>& out);
bool getArray(const Value& value, std::vector<int64_t>& out);

// What a Document reads. By default every array. A reader that needs only some arrays names the
// nodes that hold them; the compressed arrays of a binary file on other nodes are then neither
// stored nor inflated (nor checked), which is most of the work of a large file.
struct ReadOptions {
    std::vector<std::string> arrayNodes;  // empty: every array
};

// Threads that inflate the compressed arrays of one binary file, the calling thread included.
// Process-wide; 0 (the default) means the machine's cores, at most 8. Arrays are independent
// streams, so they are inflated side by side once the node tree is read. The mesh loader fills
// the corners of a large mesh on as many threads.
void setInflateThreads(unsigned threads);
unsigned inflateThreads();

// A parsed file. Load with loadFile() or loadMemory(); on failure both return false, the
// document is empty and error() says what failed and where (byte offset or line).
class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    bool loadFile(const std::string& path, const ReadOptions& options = {});
    bool loadMemory(const void* data, size_t size, const ReadOptions& options = {});

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Format version, e.g. 7400 (binary header; ASCII: first comment, `FBXVersion`, else 7400).
    uint32_t version() const { return version_; }
    bool isAscii() const { return ascii_; }

    // The top-level nodes are the children of root() (which has no name and no values).
    const Node& root() const { return root_; }
    const Node* find(std::string_view name) const { return root_.findChild(name); }

    // Totals over the whole tree (excluding root), for tests and statistics.
    size_t nodeCount() const;
    size_t valueCount() const;

private:
    friend class Parser;
    struct Storage;
    void clear();
    bool parse(const ReadOptions& options);

    bool ok_ = false;
    bool ascii_ = false;
    uint32_t version_ = 0;
    std::string error_;
    Node root_;
    std::unique_ptr<Storage> storage_;
};

}  // namespace fbx
