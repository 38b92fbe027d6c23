// Writes small Alembic archives in the Ogawa layout for tests that need a hierarchy or a damage
// no shared fixture has: deep or cyclic object trees, objects of a schema without its properties,
// samples whose sizes point past the end of the file. It stores every block inline (no sharing,
// no metadata table) and a zero sample key; the reader does not check keys.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ogawa_builder {

constexpr uint64_t kDataBit = 0x8000000000000000ull;

class Builder {
public:
    Builder() { bytes_.resize(16, 0); }

    uint64_t data(const std::vector<uint8_t>& payload)
    {
        if (payload.empty())
            return kDataBit;
        const uint64_t at = bytes_.size();
        putU64(payload.size());
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        return at | kDataBit;
    }
    uint64_t group(const std::vector<uint64_t>& children)
    {
        if (children.empty())
            return 0;
        const uint64_t at = bytes_.size();
        putU64(children.size());
        for (uint64_t c : children)
            putU64(c);
        return at;
    }
    // Finishes the file with the root group at `root`.
    std::vector<uint8_t> finish(uint64_t root)
    {
        std::memcpy(bytes_.data(), "Ogawa", 5);
        bytes_[5] = 0xFF;
        bytes_[6] = 0;
        bytes_[7] = 1;
        for (int i = 0; i < 8; ++i)
            bytes_[8 + i] = static_cast<uint8_t>(root >> (8 * i));
        return bytes_;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    void putU64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

inline void putU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putString(std::vector<uint8_t>& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
template <typename T>
std::vector<uint8_t> keyed(const std::vector<T>& values)
{
    std::vector<uint8_t> b(16, 0);
    const auto* p = reinterpret_cast<const uint8_t*>(values.data());
    b.insert(b.end(), p, p + values.size() * sizeof(T));
    return b;
}

// One property of an object's schema compound, in the 4-byte-field header form.
struct Property {
    enum Kind { Compound = 0, Scalar = 1, Array = 2 } kind = Scalar;
    std::string name;
    std::string meta;
    uint8_t pod = 0;
    uint32_t extent = 1;
    std::vector<std::vector<uint8_t>> samples; // one stored (keyed) payload per sample; all stored
    std::vector<Property> children;           // compounds
};

struct Object {
    std::string name;
    std::string meta;
    std::vector<Property> schema; // the schema compound's sub-properties
    std::string schemaName;       // ".xform" / ".geom"; empty for a plain object
    std::string schemaMeta;
    std::vector<Object> children;
};

inline std::string xformMeta() { return "schema=AbcGeom_Xform_v3;schemaObjTitle=AbcGeom_Xform_v3:.xform"; }
inline std::string cameraMeta() { return "schema=AbcGeom_Camera_v1;schemaObjTitle=AbcGeom_Camera_v1:.geom"; }
inline std::string meshMeta()
{
    return "schema=AbcGeom_PolyMesh_v1;schemaBaseType=AbcGeom_GeomBase_v1;schemaObjTitle=AbcGeom_PolyMesh_v1:.geom";
}

class ArchiveWriter {
public:
    // Property group and the header bytes that describe it.
    uint64_t writeCompound(const std::vector<Property>& props)
    {
        if (props.empty())
            return 0;
        std::vector<uint64_t> children;
        std::vector<uint8_t> headers;
        for (const Property& p : props) {
            uint32_t info = static_cast<uint32_t>(p.kind) | (2u << 2) | (255u << 20);
            if (p.kind == Property::Compound) {
                children.push_back(writeCompound(p.children));
            } else {
                info |= uint32_t(p.pod) << 4 | (p.extent & 0xFFu) << 12 | 0x200u;
                std::vector<uint64_t> slots;
                for (const auto& s : p.samples) {
                    slots.push_back(b.data(s));
                    if (p.kind == Property::Array)
                        slots.push_back(kDataBit); // rank-1 dims from the data size
                }
                children.push_back(b.group(slots));
            }
            putU32(headers, info);
            if (p.kind != Property::Compound) {
                const uint32_t n = static_cast<uint32_t>(p.samples.size());
                putU32(headers, n);
                putU32(headers, n > 1 ? 1 : 0); // first changed
                putU32(headers, n > 1 ? n - 1 : 0); // last changed
            }
            putU32(headers, static_cast<uint32_t>(p.name.size()));
            putString(headers, p.name);
            putU32(headers, static_cast<uint32_t>(p.meta.size()));
            putString(headers, p.meta);
        }
        children.push_back(b.data(headers));
        return b.group(children);
    }

    uint64_t writeObject(const Object& o)
    {
        std::vector<uint64_t> childGroups;
        for (const Object& c : o.children)
            childGroups.push_back(writeObject(c));
        return writeObjectOver(o, o.children, childGroups);
    }

    // An object whose children (`children`, their own children ignored) are already written at
    // `childGroups`.
    uint64_t writeObjectOver(const Object& o, const std::vector<Object>& children,
                             const std::vector<uint64_t>& childGroups)
    {
        std::vector<Property> top;
        if (!o.schemaName.empty()) {
            Property schema;
            schema.kind = Property::Compound;
            schema.name = o.schemaName;
            schema.meta = o.schemaMeta;
            schema.children = o.schema;
            top.push_back(schema);
        }
        std::vector<uint64_t> groups{writeCompound(top)};
        groups.insert(groups.end(), childGroups.begin(), childGroups.end());
        std::vector<uint8_t> headers;
        for (const Object& c : children) {
            putU32(headers, static_cast<uint32_t>(c.name.size()));
            putString(headers, c.name);
            headers.push_back(255);
            putU32(headers, static_cast<uint32_t>(c.meta.size()));
            putString(headers, c.meta);
        }
        headers.resize(headers.size() + 32, 0); // hashes
        groups.push_back(b.data(headers));
        return b.group(groups);
    }

    // A chain levels[0] / levels[1] / ... / levels[n-1] / leaf (the levels' own children ignored),
    // written without recursion so that it may be as deep as a test needs. Returns the group of
    // levels[0] (of the leaf when there are no levels).
    uint64_t writeChain(const std::vector<Object>& levels, const Object& leaf)
    {
        uint64_t below = writeObject(leaf);
        const Object* belowObject = &leaf;
        for (size_t i = levels.size(); i-- > 0;) {
            below = writeObjectOver(levels[i], {*belowObject}, {below});
            belowObject = &levels[i];
        }
        return below;
    }

    // The archive around top-object children that are already written.
    std::vector<uint8_t> writeOver(const std::vector<Object>& topChildren, const std::vector<uint64_t>& childGroups)
    {
        Object top;
        top.name = "ABC";
        return finishArchive(writeObjectOver(top, topChildren, childGroups));
    }

    // The archive: the top object's children and time sampling 0 only (1 s per sample from 0).
    std::vector<uint8_t> write(const std::vector<Object>& topChildren)
    {
        Object top;
        top.name = "ABC";
        top.children = topChildren;
        return finishArchive(writeObject(top));
    }

    std::vector<uint8_t> finishArchive(uint64_t topGroup)
    {
        std::vector<uint8_t> v0, v1, ts;
        putU32(v0, 0);
        putU32(v1, 10812);
        putU32(ts, 1);
        const double one = 1.0, zero = 0.0;
        ts.insert(ts.end(), reinterpret_cast<const uint8_t*>(&one), reinterpret_cast<const uint8_t*>(&one) + 8);
        putU32(ts, 1);
        ts.insert(ts.end(), reinterpret_cast<const uint8_t*>(&zero), reinterpret_cast<const uint8_t*>(&zero) + 8);
        const uint64_t root = b.group({b.data(v0), b.data(v1), topGroup, kDataBit, b.data(ts), kDataBit});
        return b.finish(root);
    }

    Builder b;
};

// Schema helpers.
inline Property translateXformOps()
{
    Property ops{Property::Scalar, ".ops", "", 1, 1, {keyed(std::vector<uint8_t>{0x10})}, {}};
    ops.extent = 1;
    return ops;
}
inline Property translateXformVals(double x, double y, double z)
{
    return Property{Property::Scalar, ".vals", "", 11, 3, {keyed(std::vector<double>{x, y, z})}, {}};
}
inline Object translateXform(const std::string& name, double x, double y, double z)
{
    Object o;
    o.name = name;
    o.meta = xformMeta();
    o.schemaName = ".xform";
    o.schemaMeta = "schema=AbcGeom_Xform_v3";
    o.schema = {translateXformOps(), translateXformVals(x, y, z)};
    return o;
}
inline Object camera(const std::string& name, double focal)
{
    Object o;
    o.name = name;
    o.meta = cameraMeta();
    o.schemaName = ".geom";
    o.schemaMeta = "schema=AbcGeom_Camera_v1";
    std::vector<double> core{focal, 3.6, 0, 2.4, 0, 1, 0, 0, 0, 0, 5.6, 5, 0, 0.0208333, 0.1, 100000};
    o.schema = {Property{Property::Scalar, ".core", "", 11, 16, {keyed(core)}, {}}};
    return o;
}
// A triangle mesh without UVs: P (0,0,0) (1,0,0) (0,1,0) moved by dx, one face 0 1 2.
inline Object triangleMesh(const std::string& name, float dx)
{
    Object o;
    o.name = name;
    o.meta = meshMeta();
    o.schemaName = ".geom";
    o.schemaMeta = "schema=AbcGeom_PolyMesh_v1;schemaBaseType=AbcGeom_GeomBase_v1";
    o.schema = {
        Property{Property::Array, "P", "geoScope=vtx;interpretation=point", 10, 3,
                 {keyed(std::vector<float>{dx, 0, 0, dx + 1, 0, 0, dx, 1, 0})}, {}},
        Property{Property::Array, ".faceIndices", "", 6, 1, {keyed(std::vector<int32_t>{0, 1, 2})}, {}},
        Property{Property::Array, ".faceCounts", "", 6, 1, {keyed(std::vector<int32_t>{3})}, {}},
    };
    return o;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A path in a folder of this process for files a test writes; the folder is removed when the
// tests end.
inline std::filesystem::path scratch(const std::string& name)
{
    struct ScratchDir {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("trelvix_abc_test_" + std::to_string(::getpid()));
        ~ScratchDir()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    static ScratchDir scratchDir;
    std::filesystem::create_directories(scratchDir.dir);
    return scratchDir.dir / name;
}

} // namespace ogawa_builder
