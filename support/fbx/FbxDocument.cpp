/*
 * Loads an FBX file or memory block into one Storage, chooses binary or ASCII parsing from the
 * 20-byte header, and exposes the result as Value and Node views. The Parser records nodes as Rec
 * entries that refer to each other by index and pushes Values into Storage::values. finish() then
 * turns the Recs into Nodes with real pointers, once no vector will grow again. Array data comes
 * from Storage::allocate: first from the mmap reservation after the file, then from heap blocks,
 * all capped by a budget tied to file size. On failure the document is cleared and keeps only
 * error_.
 */
#include "FbxDocumentParser.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <limits>

#include "RegularFile.h"

namespace fbx {

namespace {

// Shared empty value returned by Node::value for out-of-range indices; its type is 0, so every
// conversion of it gives 0.
const Value kNullValue{};

template <typename I>
I truncateTo(double d) {
    // Saturating truncation: NaN gives 0, out-of-range values clamp.
    if (!(d == d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    // The bounds are compared as doubles: int64 max rounds up to 2^63, so any d at or above 2^63
    // clamps here before the cast could go out of range; for int32, 3e9 gives 2147483647.
    if (d >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(d);
}

// Saturates a 64-bit integer into I; e.g. clampInt<int32_t>(5000000000) gives 2147483647.
template <typename I>
I clampInt(int64_t v) {
    if (v < static_cast<int64_t>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (v > static_cast<int64_t>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Element conversions used by getArray: reals truncate (saturating) into integers.
template <typename Out>
Out convertElem(double d) {
    if constexpr (std::is_floating_point_v<Out>) return static_cast<Out>(d);
    else return truncateTo<Out>(d);
}
template <typename Out>
Out convertElem(int64_t v) {
    if constexpr (std::is_floating_point_v<Out>) return static_cast<Out>(v);
    else return clampInt<Out>(v);
}

// Grows out once and writes in place, so successive calls append one value's elements after
// another's; equal types copy directly, reals convert through double and integers through int64_t.
template <typename Out, typename In>
void appendConverted(const In* in, size_t n, std::vector<Out>& out) {
    const size_t base = out.size();
    out.resize(base + n);
    Out* o = out.data() + base;
    for (size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<In, Out>) o[i] = in[i];
        else if constexpr (std::is_floating_point_v<In>) o[i] = convertElem<Out>(static_cast<double>(in[i]));
        else o[i] = convertElem<Out>(static_cast<int64_t>(in[i]));
    }
}

template <typename Out>
bool appendArray(const Value& v, std::vector<Out>& out) {
    // An unread array has no data, so it is refused rather than read as empty.
    if (v.isUnread()) return false;
    switch (v.type()) {
    case 'b': { auto s = v.boolArray(); appendConverted(s.data(), s.size(), out); return true; }
    case 'i': { auto s = v.int32Array(); appendConverted(s.data(), s.size(), out); return true; }
    case 'l': { auto s = v.int64Array(); appendConverted(s.data(), s.size(), out); return true; }
    case 'f': { auto s = v.floatArray(); appendConverted(s.data(), s.size(), out); return true; }
    case 'd': { auto s = v.doubleArray(); appendConverted(s.data(), s.size(), out); return true; }
    default: break;
    }
    // A scalar number becomes one element: 'F'/'D' go through double, so 2.9 into int32 gives 2;
    // integer types go through int64, so an 'L' of 3000000000 into int32 saturates. Strings and
    // raw data return false here.
    if (!v.isNumber()) return false;
    if (v.type() == 'F' || v.type() == 'D') out.push_back(convertElem<Out>(v.asDouble()));
    else out.push_back(convertElem<Out>(v.asInt64()));
    return true;
}

template <typename Out>
bool getArrayOf(const Node& node, std::vector<Out>& out) {
    out.clear();
    const Value* array = nullptr;
    // The first pass finds the node's array value; a second array makes the node ambiguous and
    // fails, while scalars beside a single array are ignored.
    for (const Value& v : node.values()) {
        if (!v.isArray()) continue;
        if (array) return false;
        array = &v;
    }
    if (array) return appendArray(*array, out);
    // Without an array every value must be a scalar number (6.x lists), each giving one element;
    // one non-number aborts and leaves out empty.
    out.reserve(node.valueCount());
    for (const Value& v : node.values()) {
        if (!appendArray(v, out)) {
            out.clear();
            return false;
        }
    }
    return true;
}

template <typename Out>
bool getArrayOf(const Value& value, std::vector<Out>& out) {
    out.clear();
    return appendArray(value, out);
}

}  // namespace

// ---- Value ----

bool Value::isNumber() const {
    switch (type_) {
    case 'C': case 'Y': case 'I': case 'L': case 'F': case 'D': return true;
    default: return false;
    }
}

bool Value::isArray() const {
    switch (type_) {
    case 'b': case 'i': case 'l': case 'f': case 'd': return true;
    default: return false;
    }
}

// The type code selects the union member: integer types were stored in i_, reals in d_.
int64_t Value::asInt64() const {
    switch (type_) {
    case 'C': case 'Y': case 'I': case 'L': return i_;
    case 'F': case 'D': return truncateTo<int64_t>(d_);
    default: return 0;
    }
}

int32_t Value::asInt() const {
    switch (type_) {
    case 'C': case 'Y': case 'I': case 'L': return clampInt<int32_t>(i_);
    case 'F': case 'D': return truncateTo<int32_t>(d_);
    default: return 0;
    }
}

double Value::asDouble() const {
    switch (type_) {
    case 'C': case 'Y': case 'I': case 'L': return static_cast<double>(i_);
    case 'F': case 'D': return d_;
    default: return 0.0;
    }
}

// ptr_ and size_ give the bytes, which may contain zeros, so the view is built from the stored
// length.
std::string_view Value::asString() const {
    if (type_ != 'S' && type_ != 'R') return {};
    return {static_cast<const char*>(ptr_), static_cast<size_t>(size_)};
}

// ---- Node ----

const Value& Node::value(size_t i) const { return i < valueCount_ ? values_[i] : kNullValue; }

// Linear walk along the next_ chain, so each lookup costs up to the child count.
const Node* Node::findChild(std::string_view name) const {
    for (const Node* c = firstChild_; c; c = c->next_)
        if (c->name() == name) return c;
    return nullptr;
}

// Starts after this node, so repeated calls visit each same-named sibling once.
const Node* Node::findNextSibling(std::string_view name) const {
    for (const Node* c = next_; c; c = c->next_)
        if (c->name() == name) return c;
    return nullptr;
}

bool getArray(const Node& node, std::vector<double>& out) { return getArrayOf(node, out); }
bool getArray(const Node& node, std::vector<float>& out) { return getArrayOf(node, out); }
bool getArray(const Node& node, std::vector<int32_t>& out) { return getArrayOf(node, out); }
bool getArray(const Node& node, std::vector<int64_t>& out) { return getArrayOf(node, out); }
bool getArray(const Value& value, std::vector<double>& out) { return getArrayOf(value, out); }
bool getArray(const Value& value, std::vector<float>& out) { return getArrayOf(value, out); }
bool getArray(const Value& value, std::vector<int32_t>& out) { return getArrayOf(value, out); }
bool getArray(const Value& value, std::vector<int64_t>& out) { return getArrayOf(value, out); }

// ---- Document ----

namespace {

// Zero bytes after the file so the ASCII scanner can look one character ahead without a bounds test.
constexpr size_t kPadding = 16;
// parse compares only these 20 bytes; the two bytes that follow are not checked.
constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";   // 20 characters, then 0x00 0x1A

// Larger inputs are refused before anything is allocated for them.
constexpr uint64_t kMaxFileSize = uint64_t(1) << 40;

// Array data allowed per document: generous for real files (whose arrays inflate a few times
// their compressed size), but a small file can never make the reader allocate gigabytes.
uint64_t arrayBudgetFor(size_t fileSize) {
    // E.g. a 1 MiB file allows 64 MiB + 64 MiB = 128 MiB of array data; an empty input still gets
    // 64 MiB.
    return static_cast<uint64_t>(fileSize) * 64u + (64ull << 20);
}

}  // namespace

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// Resetting storage_ frees the file buffer, values, nodes and arrays, so every Node, Value or view
// handed out earlier dangles.
void Document::clear() {
    ok_ = false;
    ascii_ = false;
    version_ = 0;
    error_.clear();
    root_ = Node();
    storage_.reset();
}

// nodes[0] is the root, which the count excludes.
size_t Document::nodeCount() const { return storage_ && !storage_->nodes.empty() ? storage_->nodes.size() - 1 : 0; }
size_t Document::valueCount() const { return storage_ ? storage_->values.size() : 0; }

bool Document::loadFile(const std::string& path, const ReadOptions& options) {
    clear();
    files::RegularFile file(path.c_str());
    if (!file.ok()) {
        error_ = "cannot open '" + path + "': " + file.reason();
        return false;
    }
    // The size is taken from the status at open time; a file that shrinks afterwards reads short
    // and fails below.
    const uint64_t size = static_cast<uint64_t>(file.status().st_size);
    std::FILE* f = ::fdopen(file.fd(), "rb");
    if (!f) {
        error_ = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    // From here the stream closes the descriptor, so every exit path below calls fclose itself.
    file.release();  // the stream owns the descriptor now
    if (size > kMaxFileSize) {
        std::fclose(f);
        error_ = "cannot read '" + path + "': " + std::to_string(size) + " bytes is too large";
        return false;
    }
    storage_ = std::make_unique<Storage>();
    const size_t n = static_cast<size_t>(size);
    if (!storage_->reserve(n, arrayBudgetFor(n))) {
        std::fclose(f);
        clear();
        error_ = "cannot read '" + path + "': out of memory for " + std::to_string(size) + " bytes";
        return false;
    }
    // An empty file skips fread and then parses as ASCII, since it is shorter than the binary
    // header.
    const size_t got = n ? std::fread(storage_->file, 1, n, f) : 0;
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (got != n || readError) {
        clear();
        error_ = "cannot read '" + path + "': read " + std::to_string(got) + " of " + std::to_string(size) + " bytes";
        return false;
    }
    if (!parse(options)) {
        // parse has already cleared the document; only the path is prefixed to its message.
        error_ = "'" + path + "': " + error_;
        return false;
    }
    return true;
}

bool Document::loadMemory(const void* data, size_t size, const ReadOptions& options) {
    clear();
    if (size > kMaxFileSize) {
        error_ = std::to_string(size) + " bytes is too large";
        return false;
    }
    storage_ = std::make_unique<Storage>();
    if (!storage_->reserve(size, arrayBudgetFor(size))) {
        clear();
        error_ = "out of memory for " + std::to_string(size) + " bytes";
        return false;
    }
    // The input is copied, so the document never refers to the caller's buffer; a zero size skips
    // memcpy, where data may be null.
    if (size) std::memcpy(storage_->file, data, size);
    return parse(options);
}

bool Document::parse(const ReadOptions& options) {
    Parser parser(*this, options);
    const Storage& st = *storage_;
    const bool binary = st.fileSize >= 20 && std::memcmp(st.file, kBinaryMagic, 20) == 0;
    if (!(binary ? parser.parseBinary() : parser.parseAscii())) {
        // The message is copied out before clear(), which frees the storage the parser works in.
        const std::string msg = parser.error();
        clear();
        error_ = msg;
        return false;
    }
    // finish() runs only after a successful parse, since it builds pointers from the complete
    // recs_ and values.
    parser.finish();
    ok_ = true;
    return true;
}

// ---- Storage ----

Document::Storage::~Storage() {
    // Heap blocks free themselves through their unique_ptrs; only the mapped region needs explicit
    // release.
    if (region_) munmap(region_, regionSize_);
}

bool Document::Storage::reserve(size_t fileBytes, uint64_t arrayBytes) {
    fileSize = fileBytes;
    // File plus padding rounded up to 64, e.g. 1000 + 16 = 1016 becomes 1024, so array data after
    // it starts 64-aligned.
    const size_t fileRoom = (fileBytes + kPadding + 63) & ~size_t(63);
    const uint64_t want = static_cast<uint64_t>(fileRoom) + arrayBytes;
    constexpr size_t kLargePage = size_t(2) << 20;
    // Small files are faster on the heap, whose memory is usually already mapped.
    if (fileBytes >= kLargePage / 2 && want < std::numeric_limits<size_t>::max() / 2) {
        // Rounds up to whole 2 MiB large pages, e.g. 5 MiB becomes 6 MiB.
        const size_t size = (static_cast<size_t>(want) + kLargePage - 1) & ~(kLargePage - 1);
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            madvise(p, size, MADV_HUGEPAGE);
#endif
            region_ = static_cast<char*>(p);
            regionSize_ = size;
            regionUsed_ = fileRoom;
            file = region_;   // fresh anonymous pages are zero: the padding is already there
            return true;
        }
    }
    // The heap path holds only the file and padding; array data then comes from chunk blocks in
    // allocate.
    heapFile_.reset(new (std::nothrow) char[fileBytes + kPadding]);
    if (!heapFile_) return false;
    file = heapFile_.get();
    // Heap memory from new[] is not zeroed, so the padding is cleared by hand.
    std::memset(file + fileBytes, 0, kPadding);
    return true;
}

void* Document::Storage::allocate(size_t bytes) {
    // Sizes round up to 8, e.g. 13 becomes 16, keeping every array 8-aligned.
    bytes = (bytes + 7) & ~size_t(7);
    // Every empty array gets the same aligned, non-null address.
    if (bytes == 0) return &empty_;
    // A request too large for what is left of the region goes to the heap, while later smaller
    // ones may still fit the region.
    if (region_ && bytes <= regionSize_ - regionUsed_) {
        void* p = region_ + regionUsed_;
        regionUsed_ += bytes;
        return p;
    }
    if (bytes > chunkLeft_) {
        // Big arrays get a block of their own; small ones share 1 MiB blocks.
        constexpr size_t kChunkSize = size_t(1) << 20;
        // Requests over 256 KiB get an exact-size block and leave the shared chunk untouched; a
        // smaller request that does not fit starts a new 1 MiB chunk and abandons the old
        // remainder.
        const size_t size = bytes > kChunkSize / 4 ? bytes : kChunkSize;
        uint8_t* block = new (std::nothrow) uint8_t[size];
        if (!block) return nullptr;
        chunks_.emplace_back(block);
        if (size == bytes) return block;
        chunk_ = block;
        chunkLeft_ = size;
    }
    void* p = chunk_;
    chunk_ += bytes;
    chunkLeft_ -= bytes;
    return p;
}

// ---- Parser: shared parts ----

namespace {

}  // namespace

Parser::Parser(Document& doc, const ReadOptions& options) : doc_(doc), st_(*doc.storage_), options_(options) {
    // Recomputed exactly as reserve() was sized, so the budget matches the reservation.
    arrayBudget_ = arrayBudgetFor(st_.fileSize);
    recs_.reserve(64);
    // recs_[0] is the unnamed root; because the root is never a child, index 0 can mean "none" in
    // firstChild, lastChild and next.
    recs_.push_back(Rec{"", 0, 0, 0, 0, 0, 0, 0});
}

Parser::~Parser() {
    if (inflater_) libdeflate_free_decompressor(inflater_);
}

bool Parser::fail(const std::string& what) {
    // Only the first error is kept, so outer levels unwinding with their own messages do not hide
    // the innermost cause.
    if (error_.empty()) error_ = what;
    return false;
}

bool Parser::failAt(const std::string& what, size_t offset) {
    return fail(what + " at byte " + std::to_string(offset));
}

bool Parser::failLine(const std::string& what, const char* at) {
    const char* begin = st_.file;
    size_t line = 1;
    for (const char* p = begin; p < at; ++p) line += (*p == '\n');
    line -= std::min(line - 1, decodedLineFeeds_);   // strings decoded before `at`
    return fail(what + " at line " + std::to_string(line));
}

bool Parser::addNode(uint32_t parent, const char* name, size_t nameLen, uint32_t& index) {
    if (recs_.size() >= std::numeric_limits<uint32_t>::max()) return fail("too many nodes");
    index = static_cast<uint32_t>(recs_.size());
    // firstValue is the current end of values, valid only because a node's values are pushed
    // before any child's.
    recs_.push_back(Rec{name, static_cast<uint32_t>(nameLen), static_cast<uint32_t>(st_.values.size()), 0, 0, 0, 0, 0});
    // The parent reference is taken after push_back, which may reallocate recs_.
    Rec& p = recs_[parent];
    if (p.lastChild) recs_[p.lastChild].next = index;
    else p.firstChild = index;
    p.lastChild = index;
    ++p.childCount;
    return true;
}

bool Parser::pushValue(uint32_t node, const Value& v) {
    Rec& r = recs_[node];
    // The value only belongs to this node if no other node's values were pushed in between.
    if (r.valueCount == std::numeric_limits<uint32_t>::max()) return fail("too many values in one node");
    st_.values.push_back(v);
    ++r.valueCount;
    return true;
}

void* Parser::allocArray(size_t bytes, size_t where) {
    if (bytes > arrayBudget_) {
        failAt("array data of " + std::to_string(bytes) + " bytes exceeds the limit for a file of " +
                   std::to_string(st_.fileSize) + " bytes",
               where);
        return nullptr;
    }
    // The budget is charged before the allocation, even when the allocation then fails.
    arrayBudget_ -= bytes;
    void* p = st_.allocate(bytes);
    if (!p) failAt("out of memory for " + std::to_string(bytes) + " bytes of array data", where);
    return p;
}

Value Parser::makeInt(char type, int64_t v) {
    Value r;
    r.type_ = type;
    r.i_ = v;
    return r;
}

Value Parser::makeReal(char type, double v) {
    Value r;
    r.type_ = type;
    r.d_ = v;
    return r;
}

// Keeps type and element count in size_ with no data, so the typed views return empty and getArray
// refuses it.
Value Parser::makeUnread(char type, uint64_t count) {
    Value r;
    r.type_ = type;
    r.unread_ = true;
    r.ptr_ = nullptr;
    r.size_ = count;
    return r;
}

bool Parser::readsArraysOf(std::string_view name) const {
    // An empty list reads every array; otherwise names are compared one by one.
    if (options_.arrayNodes.empty()) return true;
    for (const std::string& n : options_.arrayNodes)
        if (n == name) return true;
    return false;
}

Value Parser::makeData(char type, const void* p, uint64_t size) {
    Value r;
    r.type_ = type;
    r.ptr_ = p;
    r.size_ = size;
    return r;
}

void Parser::finish() {
    std::vector<Node>& nodes = st_.nodes;
    // nodes is sized once, so the addresses taken below stay valid; values is complete, so its
    // data pointer is stable.
    nodes.resize(recs_.size());
    const Value* values = st_.values.data();
    for (size_t i = 0; i < recs_.size(); ++i) {
        const Rec& r = recs_[i];
        Node& n = nodes[i];
        n.name_ = r.name;
        n.nameLen_ = r.nameLen;
        n.valueCount_ = r.valueCount;
        n.childCount_ = r.childCount;
        n.values_ = r.valueCount ? values + r.firstValue : nullptr;
        n.firstChild_ = r.firstChild ? &nodes[r.firstChild] : nullptr;
        n.next_ = r.next ? &nodes[r.next] : nullptr;
    }
    // root_ is a copy whose child pointers point into nodes, so it stays valid only while storage_
    // lives.
    doc_.root_ = nodes[0];
    // The Recs are released since all their data now lives in the Nodes.
    recs_.clear();
    recs_.shrink_to_fit();
}

}  // namespace fbx
