// Test helpers for the FBX document layer: writers that turn a parsed document back into binary
// or ASCII FBX (for round trips), an independent zlib-based walker over the arrays of a binary
// file, a builder for hand-made binary files, and a structural comparison of two documents.
#pragma once

#include "FbxDocument.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fbxtest {

// Reads the whole file as raw bytes, with no newline translation, so binary FBX data comes back
// byte for byte.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends the in-memory bytes of v, in host byte order. T must be a plain value type such as an
// integer or a float.
template <typename T>
void put(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

inline std::string zlibCompress(const void* data, size_t n) {
    // compressBound gives the worst-case output size. The buffer is sized to it, compress2 at
    // level 6 overwrites len with the real compressed length, and resize trims the rest.
    uLongf len = compressBound(static_cast<uLong>(n));
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &len, static_cast<const Bytef*>(data), static_cast<uLong>(n), 6);
    out.resize(len);
    return out;
}

// Bytes per array element: 'd' and 'l' take 8, 'f' and 'i' take 4, and every other code ('b' here,
// 'c' in rawArrays) takes 1. For example, 10 floats come to 40 bytes.
inline size_t elementSize(char code) {
    return (code == 'd' || code == 'l') ? 8 : (code == 'f' || code == 'i') ? 4 : 1;
}

// ---- Hand-made binary files ----

// Lays out binary records one after another; begin() returns the record's offset so a test can
// corrupt its fields afterwards, end() patches EndOffset.
struct BinaryBuilder {
    // The header is the 20-byte magic, then 0, 0x1A, 0, then the uint32 version at offset 23, so
    // the first record starts at offset 27. Versions 7500 and up use 64-bit record header fields.
    explicit BinaryBuilder(uint32_t version = 7400) : version(version), wide(version >= 7500) {
        out.append("Kaydara FBX Binary  ", 20);
        out.push_back('\0');
        out.push_back('\x1A');
        out.push_back('\0');
        put<uint32_t>(out, version);
    }
    // The record header holds three length fields plus one name-length byte: 3*4+1 = 13 bytes in
    // narrow files and 3*8+1 = 25 bytes in wide ones.
    size_t headerSize() const { return wide ? 25 : 13; }
    // Writes EndOffset as a 0 placeholder, then the value count and the byte length of the already
    // serialized values. The caller must write any children and then call end() with the returned
    // offset.
    size_t begin(const std::string& name, uint64_t numValues, const std::string& values) {
        const size_t at = out.size();
        if (wide) {
            put<uint64_t>(out, 0);
            put<uint64_t>(out, numValues);
            put<uint64_t>(out, values.size());
        } else {
            put<uint32_t>(out, 0);
            put<uint32_t>(out, static_cast<uint32_t>(numValues));
            put<uint32_t>(out, static_cast<uint32_t>(values.size()));
        }
        // The name length is a single byte, and rawArrays reads it back from the last byte of the
        // header.
        out.push_back(static_cast<char>(name.size()));
        out += name;
        out += values;
        return at;
    }
    void end(size_t at, bool hadChildren) {
        // Only a record with children gets an all-zero terminator. It is appended before the
        // offset is taken, so EndOffset points past it.
        if (hadChildren) nullRecord();
        setEnd(at, out.size());
    }
    void setEnd(size_t at, uint64_t endOffset) {
        // Narrow files keep only the low 32 bits of endOffset.
        if (wide) std::memcpy(&out[at], &endOffset, 8);
        else {
            const uint32_t e = static_cast<uint32_t>(endOffset);
            std::memcpy(&out[at], &e, 4);
        }
    }
    void nullRecord() { out.append(headerSize(), '\0'); }
    // Top-level end marker and a footer.
    std::string finish() {
        // The null record ends the top-level list, which is where rawArrays' walk stops.
        nullRecord();
        out.append(160, '\0');
        return out;
    }

    uint32_t version;
    bool wide;
    std::string out;
};

inline std::string valI(int32_t v) { std::string s(1, 'I'); put(s, v); return s; }
inline std::string valD(double v) { std::string s(1, 'D'); put(s, v); return s; }
// Layout: 'S', a uint32 length, then the bytes with no terminator. For example, valS("ab") gives
// 1+4+2 = 7 bytes.
inline std::string valS(const std::string& v) {
    std::string s(1, 'S');
    put<uint32_t>(s, static_cast<uint32_t>(v.size()));
    return s + v;
}
// Layout: the code, the element count, the encoding (0 raw, 1 zlib) and the stored byte length,
// then the data. This 13-byte header matches the offsets v+1, v+5, v+9 and v+13 that rawArrays
// reads.
inline std::string valArray(char code, uint32_t count, uint32_t encoding, const std::string& data) {
    std::string s(1, code);
    put<uint32_t>(s, count);
    put<uint32_t>(s, encoding);
    put<uint32_t>(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

// ---- Writers ----

inline void writeBinaryNode(BinaryBuilder& b, const fbx::Node& node) {
    // The values are serialized into a separate string first, because begin() must know their
    // total byte length before it writes the name and values.
    std::string values;
    for (const fbx::Value& v : node.values()) {
        const char t = v.type();
        switch (t) {
        // 'C' keeps only the low byte of the value, and 'Y' keeps a 16-bit integer.
        case 'C': values.push_back('C'); values.push_back(static_cast<char>(v.asInt64())); break;
        case 'Y': values.push_back('Y'); put<int16_t>(values, static_cast<int16_t>(v.asInt64())); break;
        case 'I': values.push_back('I'); put<int32_t>(values, v.asInt()); break;
        case 'L': values.push_back('L'); put<int64_t>(values, v.asInt64()); break;
        case 'F': values.push_back('F'); put<float>(values, v.asFloat()); break;
        case 'D': values.push_back('D'); put<double>(values, v.asDouble()); break;
        case 'S': case 'R': {
            const std::string_view s = v.asString();
            values.push_back(t);
            put<uint32_t>(values, static_cast<uint32_t>(s.size()));
            values.append(s.data(), s.size());
            break;
        }
        default: {   // arrays: compressed above 128 bytes, as exporters do
            // Any type that is not 'b', 'i', 'l' or 'f' falls through to the double array.
            const void* data = t == 'b' ? static_cast<const void*>(v.boolArray().data())
                             : t == 'i' ? static_cast<const void*>(v.int32Array().data())
                             : t == 'l' ? static_cast<const void*>(v.int64Array().data())
                             : t == 'f' ? static_cast<const void*>(v.floatArray().data())
                                        : static_cast<const void*>(v.doubleArray().data());
            const size_t bytes = v.arraySize() * elementSize(t);
            // For example, 20 doubles are 160 bytes, which is over 128, so they are written with
            // encoding 1. 16 doubles are exactly 128 bytes and stay raw with encoding 0.
            if (bytes > 128)
                values += valArray(t, static_cast<uint32_t>(v.arraySize()), 1, zlibCompress(data, bytes));
            else
                values += valArray(t, static_cast<uint32_t>(v.arraySize()), 0,
                                   std::string(static_cast<const char*>(data), bytes));
        }
        }
    }
    // The children are written between begin() and end(), so they lie inside this record's span,
    // before its EndOffset.
    const size_t at = b.begin(std::string(node.name()), node.valueCount(), values);
    for (const fbx::Node& c : node.children()) writeBinaryNode(b, c);
    b.end(at, node.childCount() > 0);
}

inline std::string writeBinary(const fbx::Document& doc, uint32_t version) {
    BinaryBuilder b(version);
    // The document root is not written itself. Its children become the top-level records.
    for (const fbx::Node& n : doc.root().children()) writeBinaryNode(b, n);
    return b.finish();
}

inline std::string asciiReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[40];
    // %.17g keeps enough digits for a double to parse back to the same value.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    std::string s = buf;
    // Output that looks like an integer gets ".0" so that it still reads as a real. For example,
    // 3.0 prints "3" and becomes "3.0", while "1e+20" already has an 'e' and is left alone.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

inline std::string asciiString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Quote, LF and CR become entities so that a string stays on one line inside its quotes.
        // Every other byte is copied unchanged.
        if (c == '"') out += "&quot;";
        else if (c == '\n') out += "&lf;";
        else if (c == '\r') out += "&cr;";
        else out.push_back(c);
    }
    return out + "\"";
}

inline void writeAsciiNode(std::string& out, const fbx::Node& node, uint32_t version, int depth) {
    // Each level of depth adds one tab. A node's line is its name, a colon, then its values
    // separated by ", ".
    const std::string indent(static_cast<size_t>(depth), '\t');
    out += indent;
    out.append(node.name().data(), node.name().size());
    out += ":";
    bool first = true;
    for (const fbx::Value& v : node.values()) {
        out += first ? " " : ", ";
        first = false;
        const char t = v.type();
        if (t == 'C' || t == 'Y' || t == 'I' || t == 'L') out += std::to_string(v.asInt64());
        else if (t == 'F' || t == 'D') out += asciiReal(v.asDouble());
        else if (t == 'S' || t == 'R') out += asciiString(v.asString());
        else {
            // Arrays are written as "*N {", an indented "a: " line with comma-separated elements,
            // and a closing brace at the node's own indent.
            out += "*" + std::to_string(v.arraySize()) + " {\n" + indent + "\ta: ";
            std::vector<double> reals;
            std::vector<int64_t> ints;
            if (t == 'f' && node.name() == "KeyAttrDataFloat") {
                // 7.2 and later write the float words' bit patterns; older files float text.
                for (size_t i = 0; i < v.arraySize(); ++i) {
                    const float f = v.floatArray()[i];
                    // For example, 1.0f is written as 1065353216. In the older form, %.9g gives
                    // enough digits for a float to round trip.
                    if (version >= 7200) {
                        int32_t bits;
                        std::memcpy(&bits, &f, 4);
                        out += std::to_string(bits);
                    } else {
                        char buf[32];
                        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
                        out += buf;
                    }
                    if (i + 1 < v.arraySize()) out += ",";
                }
            } else if (t == 'f' || t == 'd') {
                // Real arrays are read into doubles through getArray and then printed with
                // asciiReal.
                fbx::getArray(v, reals);
                for (size_t i = 0; i < reals.size(); ++i) out += (i ? "," : "") + asciiReal(reals[i]);
            } else {
                // Every remaining array type ('b', 'i', 'l', and 'f' only under KeyAttrDataFloat)
                // prints as integers.
                fbx::getArray(v, ints);
                for (size_t i = 0; i < ints.size(); ++i) out += (i ? "," : "") + std::to_string(ints[i]);
            }
            out += "\n" + indent + "}";
        }
    }
    if (node.childCount()) {
        out += " {\n";
        for (const fbx::Node& c : node.children()) writeAsciiNode(out, c, version, depth + 1);
        out += indent + "}";
    }
    out += "\n";
}

inline std::string writeAscii(const fbx::Document& doc, uint32_t version) {
    // The version's digits become the header. For example, 7400 gives 7400/1000 = 7, 7400/100%10 =
    // 4 and 7400/10%10 = 0, that is "7.4.0".
    std::string out = "; FBX " + std::to_string(version / 1000) + "." + std::to_string(version / 100 % 10) + "." +
                      std::to_string(version / 10 % 10) + " project file\n";
    for (const fbx::Node& n : doc.root().children()) writeAsciiNode(out, n, version, 0);
    return out;
}

// ---- Independent array walker ----

struct RawArray {
    // This is the name of the record that holds the array.
    std::string node;
    // This is the type code, with 'c' already turned into 'b'.
    char type;
    uint32_t count;
    std::string bytes;   // inflated with zlib
};

// Collects every array of a well-formed binary file in file order, inflating with zlib.
inline bool rawArrays(const std::string& f, std::vector<RawArray>& out) {
    // 27 bytes is the header that comes before the first record, and the version sits at offset 23
    // within it.
    if (f.size() < 27) return false;
    uint32_t version;
    std::memcpy(&version, &f[23], 4);
    const bool wide = version >= 7500;
    const size_t hs = wide ? 25 : 13;
    // memcpy reads fields at unaligned offsets. Widening to 64 bits lets the narrow and wide
    // layouts share the code that follows.
    auto u32 = [&](size_t p) { uint32_t v; std::memcpy(&v, &f[p], 4); return uint64_t(v); };
    auto u64 = [&](size_t p) { uint64_t v; std::memcpy(&v, &f[p], 8); return v; };
    // walk scans the records in [pos, end) and recurses into their children. It is a std::function
    // so that the lambda can call itself.
    std::function<bool(size_t, size_t)> walk = [&](size_t pos, size_t end) {
        while (pos + hs <= end) {
            const uint64_t recEnd = wide ? u64(pos) : u32(pos);
            // A zero EndOffset is the null record that ends the current list.
            if (recEnd == 0) return true;
            const uint64_t count = wide ? u64(pos + 8) : u32(pos + 4);
            const uint64_t len = wide ? u64(pos + 16) : u32(pos + 8);
            const uint8_t nameLen = static_cast<uint8_t>(f[pos + hs - 1]);
            const std::string name = f.substr(pos + hs, nameLen);
            size_t v = pos + hs + nameLen;
            // vend is where the values end. Any bytes between vend and recEnd are nested records.
            const size_t vend = v + len;
            for (uint64_t i = 0; i < count; ++i) {
                const char c = f[v];
                // A string takes its 1-byte code, a 4-byte length and then the data.
                if (c == 'S' || c == 'R') v += 5 + u32(v + 1);
                else if (std::strchr("fdlibc", c)) {
                    RawArray a{name, c == 'c' ? 'b' : c, static_cast<uint32_t>(u32(v + 1)), {}};
                    const size_t stored = u32(v + 9);
                    // The expected size is count times the element size, so 'c' counts 1 byte per
                    // element.
                    a.bytes.resize(a.count * elementSize(c));
                    // A zlib array must inflate to exactly the expected size. An error or a short
                    // result makes the whole walk return false.
                    if (u32(v + 5) == 1) {
                        uLongf n = a.bytes.size();
                        if (uncompress(reinterpret_cast<Bytef*>(&a.bytes[0]), &n,
                                       reinterpret_cast<const Bytef*>(&f[v + 13]), stored) != Z_OK ||
                            n != a.bytes.size())
                            return false;
                    } else {
                        // A raw array is copied as stored, so its length follows the stored length
                        // field rather than the count.
                        a.bytes = f.substr(v + 13, stored);
                    }
                    out.push_back(std::move(a));
                    v += 13 + stored;
                } else
                    v += 1 + (c == 'Y' ? 2 : (c == 'C' || c == 'B' || c == 'Z') ? 1 : (c == 'I' || c == 'F') ? 4 : 8);
            }
            // A failure inside the children is passed up.
            if (vend < recEnd && !walk(vend, recEnd)) return false;
            pos = recEnd;
        }
        return true;
    };
    return walk(27, f.size());
}

// ---- Comparison ----

// Kinds under which the two encodings agree: integer scalar, real scalar, string, integer
// array, real array.
inline char kindOf(char type) {
    // Types are grouped so that widths do not matter. For example, an 'I' value and an 'L' value
    // with the same number compare equal.
    switch (type) {
    case 'C': case 'Y': case 'I': case 'L': return 'n';
    case 'F': case 'D': return 'r';
    case 'S': case 'R': return 's';
    case 'b': case 'i': case 'l': return 'N';
    case 'f': case 'd': return 'R';
    default: return '?';
    }
}

// Empty string when equal, else where and how the documents differ.
inline std::string compareNodes(const fbx::Node& a, const fbx::Node& b, const std::string& path) {
    // The path grows one name per level, for example "/Objects/Geometry".
    const std::string here = path + "/" + std::string(a.name());
    if (a.name() != b.name()) return here + ": name vs " + std::string(b.name());
    if (a.valueCount() != b.valueCount())
        return here + ": " + std::to_string(a.valueCount()) + " vs " + std::to_string(b.valueCount()) + " values";
    for (size_t i = 0; i < a.valueCount(); ++i) {
        const fbx::Value& x = a.value(i);
        const fbx::Value& y = b.value(i);
        const std::string at = here + " value " + std::to_string(i);
        const char k = kindOf(x.type());
        // Two empty arrays match whatever their element types are.
        const bool emptyArrays = x.isArray() && y.isArray() && x.arraySize() == 0 && y.arraySize() == 0;
        if (k != kindOf(y.type()) && !emptyArrays)
            return at + ": type " + x.type() + " vs " + y.type();
        if (k == 'n' && x.asInt64() != y.asInt64())
            return at + ": " + std::to_string(x.asInt64()) + " vs " + std::to_string(y.asInt64());
        // Reals must match exactly, except that two NaNs count as equal.
        if (k == 'r' && !(x.asDouble() == y.asDouble() || (std::isnan(x.asDouble()) && std::isnan(y.asDouble()))))
            return at + ": " + asciiReal(x.asDouble()) + " vs " + asciiReal(y.asDouble());
        if (k == 's' && x.asString() != y.asString()) return at + ": strings differ";
        if (k == 'N' || k == 'R') {
            if (x.arraySize() != y.arraySize())
                return at + ": " + std::to_string(x.arraySize()) + " vs " + std::to_string(y.arraySize()) + " elements";
            // Integer and real arrays are both compared element by element as doubles.
            std::vector<double> p, q;
            fbx::getArray(x, p);
            fbx::getArray(y, q);
            for (size_t e = 0; e < p.size(); ++e)
                if (!(p[e] == q[e] || (std::isnan(p[e]) && std::isnan(q[e]))))
                    return at + " element " + std::to_string(e) + ": " + asciiReal(p[e]) + " vs " + asciiReal(q[e]);
        }
    }
    if (a.childCount() != b.childCount())
        return here + ": " + std::to_string(a.childCount()) + " vs " + std::to_string(b.childCount()) + " children";
    // b's children are walked in step with a's. The count check above means cb never runs out
    // before a's children do.
    const fbx::Node* cb = b.firstChild();
    for (const fbx::Node& ca : a.children()) {
        std::string d = compareNodes(ca, *cb, here);
        // The first difference found, depth first, is returned.
        if (!d.empty()) return d;
        cb = cb->nextSibling();
    }
    return {};
}

}  // namespace fbxtest
