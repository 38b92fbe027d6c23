// Camera, transform and poly-mesh schemas on top of the layout-independent property access.
#include <cmath>
#include <cstring>

#include "AlembicInternal.h"

namespace abc {

using detail::CompoundReader;
using detail::PropertyHeader;
using detail::PropertyKind;

// Friend of IObject that gives the schema classes below the object's archive and node, which
// IObject keeps private.
class SchemaAccess {
public:
    static detail::ArchiveImpl& archive(const IObject& o) { return *o.archive_; }
    // The schema compound of an object (".xform" or ".geom"), or null when the object has none.
    static std::shared_ptr<CompoundReader> schemaCompound(const IObject& o, const char* name)
    {
        if (!o.valid())
            return nullptr;
        // The object's own properties are listed, and the schema compound is looked up by name. A
        // property of that name that is not a compound counts as absent, so the caller gets null
        // rather than an error.
        std::shared_ptr<CompoundReader> top = o.archive_->objectProperties(*o.node_);
        const PropertyHeader* h = top->find(name);
        if (!h || h->kind != PropertyKind::Compound)
            return nullptr;
        return top->compound(*h);
    }
};

namespace {

// True when either the schemaObjTitle key or the schema key equals the title exactly. A missing
// key reads as an empty string, so it can never match a non-empty title.
bool strictMatch(const MetaData& md, const char* objTitle)
{
    return md.get("schemaObjTitle") == objTitle || md.get("schema") == objTitle;
}

// Checks kind, POD code and, unless extent is 0, the exact extent. A null header never matches, so
// the result of find() can be passed in directly without a separate null test.
bool isType(const PropertyHeader* h, PropertyKind kind, uint8_t pod, uint32_t extent)
{
    return h && h->kind == kind && h->pod == pod && (extent == 0 || h->extent == extent);
}

// Array sink that resizes the caller's vector to elementCount times the number of T values per
// element, then hands back the vector's storage for the reader to fill.
template <typename T>
class VectorSink final : public CompoundReader::ArraySink {
public:
    VectorSink(std::vector<T>& out, size_t scalarsPerElement) : out_(out), perElement_(scalarsPerElement) {}
    void* allocate(size_t elementCount) override
    {
        out_.resize(elementCount * perElement_);
        return out_.data();
    }

private:
    std::vector<T>& out_;
    size_t perElement_;
};

// Reads a numeric array property's sample into a vector of T, where one T holds `extent` PODs (or
// one POD for scalar-per-element types).
template <typename T>
void readArray(detail::ArchiveImpl& archive, CompoundReader& compound, const PropertyHeader& h,
               const SampleSelector& sel, std::vector<T>& out)
{
    // This is how many T values one stored element fills. A three-float32 element read into V3f
    // gives 4*3/12 = 1, and a sixteen-double element read into double gives 8*16/8 = 16. A result
    // of 0 is raised to 1.
    const size_t perElement = detail::podBytes(h.pod) * h.extent / sizeof(T);
    VectorSink<T> sink(out, perElement == 0 ? 1 : perElement);
    compound.readArray(h, archive.sampleIndex(h, sel), sink);
}

// Axis-angle rotation for row vectors: the axis is normalized, and the matrix is the transpose of
// the usual column-vector form. For axis (0,0,1) and 90 degrees, c = 0 and s = 1, so m[0][1] = 1
// and m[1][0] = -1, which sends (1,0,0) to (0,1,0).
Imath::M44d rotation(double ax, double ay, double az, double degrees)
{
    const double len = std::sqrt(ax * ax + ay * ay + az * az);
    const double ux = len > 0 ? ax / len : 0.0;
    const double uy = len > 0 ? ay / len : 0.0;
    const double uz = len > 0 ? az / len : 0.0;
    const double theta = degrees * M_PI / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double t = 1.0 - c;
    Imath::M44d m;
    m[0][0] = ux * ux * t + c;
    m[0][1] = ux * uy * t + uz * s;
    m[0][2] = ux * uz * t - uy * s;
    m[1][0] = ux * uy * t - uz * s;
    m[1][1] = uy * uy * t + c;
    m[1][2] = uy * uz * t + ux * s;
    m[2][0] = ux * uz * t + uy * s;
    m[2][1] = uy * uz * t - ux * s;
    m[2][2] = uz * uz * t + c;
    return m;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Camera

bool ICamera::matches(const MetaData& md)
{
    return strictMatch(md, "AbcGeom_Camera_v1:.geom");
}

ICamera::ICamera(const IObject& object) : object_(object)
{
    // Any exception other than ReaderStopped while finding the schema leaves this object invalid
    // instead of propagating. ReaderStopped is rethrown unchanged. The transform and mesh
    // constructors below follow the same rule.
    try {
        geom_ = SchemaAccess::schemaCompound(object, ".geom");
        if (geom_) {
            const PropertyHeader* core = geom_->find(".core");
            // The core property must be a scalar of exactly 16 doubles; otherwise core_ stays null
            // and valid() is false.
            if (isType(core, PropertyKind::Scalar, detail::PodFloat64, 16))
                core_ = core;
        }
    } catch (const detail::ReaderStopped&) {
        throw;
    } catch (const std::exception&) {
        geom_.reset();
        core_ = nullptr;
    }
}

CameraSample ICamera::get(const SampleSelector& sel) const
{
    if (!core_)
        throw ReadError("camera " + object_.getFullName() + " is not valid");
    // The whole 16-double scalar has to be read, because a scalar read fills extent values. Only
    // the first five are used, in the order of the CameraSample fields.
    double core[16];
    geom_->readScalar(*core_, SchemaAccess::archive(object_).sampleIndex(*core_, sel), core);
    CameraSample s;
    s.focalLength = core[0];
    s.horizontalAperture = core[1];
    s.horizontalFilmOffset = core[2];
    s.verticalAperture = core[3];
    s.verticalFilmOffset = core[4];
    return s;
}

// ---------------------------------------------------------------------------------------------
// Transform

bool IXform::matches(const MetaData& md)
{
    return strictMatch(md, "AbcGeom_Xform_v3:.xform");
}

IXform::IXform(const IObject& object) : object_(object)
{
    try {
        // Only the presence of the .xform compound is checked here; its member properties are
        // type-checked on each get().
        xform_ = SchemaAccess::schemaCompound(object, ".xform");
    } catch (const detail::ReaderStopped&) {
        throw;
    } catch (const std::exception&) {
        xform_.reset();
    }
}

XformSample IXform::get(const SampleSelector& sel) const
{
    if (!xform_)
        throw ReadError("transform " + object_.getFullName() + " is not valid");
    detail::ArchiveImpl& archive = SchemaAccess::archive(object_);
    const std::string where = object_.getFullName();
    XformSample sample;

    // Op codes: sample 0 of ".ops" (one byte per op).
    std::vector<uint8_t> ops;
    // The op codes always come from sample 0, whatever the selector. A missing .ops, or one with
    // no samples, gives no ops and so an identity matrix.
    if (const PropertyHeader* h = xform_->find(".ops"); h && h->numSamples > 0) {
        if (!isType(h, PropertyKind::Scalar, detail::PodUint8, 0))
            throw ReadError("transform ops of " + where + " are not bytes");
        ops.resize(h->extent);
        xform_->readScalar(*h, 0, ops.data());
    }

    // A missing inherits flag leaves inherits true; any nonzero byte reads as true.
    if (const PropertyHeader* h = xform_->find(".inherits"); h && h->numSamples > 0) {
        if (!isType(h, PropertyKind::Scalar, detail::PodBool, 1))
            throw ReadError("inherits flag of " + where + " is not a boolean");
        uint8_t flag = 1;
        xform_->readScalar(*h, archive.sampleIndex(*h, sel), &flag);
        sample.inherits = flag != 0;
    }

    std::vector<double> values;
    // The channel values may be stored as a scalar holding extent doubles or as a double array.
    // Either way they end up as one flat list for the selected sample.
    if (const PropertyHeader* h = xform_->find(".vals"); h && h->numSamples > 0) {
        if (h->pod != detail::PodFloat64)
            throw ReadError("transform values of " + where + " are not doubles");
        if (h->kind == PropertyKind::Scalar) {
            values.resize(h->extent);
            xform_->readScalar(*h, archive.sampleIndex(*h, sel), values.data());
        } else if (h->kind == PropertyKind::Array) {
            readArray(archive, *xform_, *h, sel, values);
        } else {
            throw ReadError("transform values of " + where + " are a compound");
        }
    }

    // Channels are handed to the ops in order; channels without a value read 0.
    size_t next = 0;
    // Past the end of the list, next still advances, so the count of consumed channels stays in
    // step with the ops.
    auto channel = [&]() { return next < values.size() ? values[next++] : (++next, 0.0); };
    Imath::M44d m; // identity
    for (uint8_t code : ops) {
        Imath::M44d op;
        // The high four bits of each code select the op; the low four bits are not used here.
        switch (code >> 4) {
        case 0: { // scale
            const double x = channel(), y = channel(), z = channel();
            op[0][0] = x;
            op[1][1] = y;
            op[2][2] = z;
            break;
        }
        case 1: { // translate
            const double x = channel(), y = channel(), z = channel();
            op[3][0] = x;
            op[3][1] = y;
            op[3][2] = z;
            break;
        }
        case 2: { // rotate about an axis, degrees
            const double x = channel(), y = channel(), z = channel(), a = channel();
            op = rotation(x, y, z, a);
            break;
        }
        case 3: // 4x4 matrix, row-major, row-vector convention
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    op[r][c] = channel();
            break;
        case 4:
            op = rotation(1, 0, 0, channel());
            break;
        case 5:
            op = rotation(0, 1, 0, channel());
            break;
        case 6:
            op = rotation(0, 0, 1, channel());
            break;
        default:
            throw ReadError("transform " + where + " has an unknown op code " + std::to_string(code));
        }
        // Each op is multiplied on the left, so with p' = p * m the last op in the list acts on
        // the point first. For the ops translate then scale, m = scale * translate: the point is
        // scaled, then translated.
        m = op * m;
    }
    sample.matrix = m;
    return sample;
}

// ---------------------------------------------------------------------------------------------
// Poly mesh

bool IPolyMesh::matches(const MetaData& md)
{
    return strictMatch(md, "AbcGeom_PolyMesh_v1:.geom");
}

IPolyMesh::IPolyMesh(const IObject& object) : object_(object)
{
    try {
        geom_ = SchemaAccess::schemaCompound(object, ".geom");
        if (!geom_)
            return;
        // A mesh without a P array of three float32 values per element is invalid as a whole, even
        // if it has a UV set.
        if (!isType(geom_->find("P"), PropertyKind::Array, detail::PodFloat32, 3)) {
            geom_.reset();
            return;
        }
        // The UV set: a plain array of two-float values, or a compound of values and indices.
        const PropertyHeader* uv = geom_->find("uv");
        // In the compound form the values must be arrays of two float32 values. An index list that
        // is not a uint32 array is ignored, which leaves the set indexed but without indices. A
        // compound with unusable values drops the UV set entirely.
        if (uv && uv->kind == PropertyKind::Compound) {
            uvCompound_ = geom_->compound(*uv);
            const PropertyHeader* vals = uvCompound_->find(".vals");
            const PropertyHeader* idx = uvCompound_->find(".indices");
            if (isType(vals, PropertyKind::Array, detail::PodFloat32, 2)) {
                uvValues_ = vals;
                if (isType(idx, PropertyKind::Array, detail::PodUint32, 0))
                    uvIndices_ = idx;
            } else {
                uvCompound_.reset();
            }
        } else if (isType(uv, PropertyKind::Array, detail::PodFloat32, 2)) {
            uvValues_ = uv;
        }
    } catch (const detail::ReaderStopped&) {
        throw;
    } catch (const std::exception&) {
        // On any other failure every member is reset, so valid() and hasUVs() both read false.
        geom_.reset();
        uvCompound_.reset();
        uvValues_ = uvIndices_ = nullptr;
    }
}

void IPolyMesh::get(const SampleSelector& sel, PolyMeshSample& out) const
{
    if (!geom_)
        throw ReadError("poly mesh " + object_.getFullName() + " is not valid");
    detail::ArchiveImpl& archive = SchemaAccess::archive(object_);
    // The output is reset first, so a property that is missing or has no samples leaves its vector
    // empty and its flag false. P needs no type check here because the constructor already
    // required it.
    out.hasPositions = out.hasFaceIndices = out.hasFaceCounts = false;
    out.positions.clear();
    out.faceIndices.clear();
    out.faceCounts.clear();

    const PropertyHeader* p = geom_->find("P");
    if (p->numSamples > 0) {
        readArray(archive, *geom_, *p, sel, out.positions);
        out.hasPositions = true;
    }
    const PropertyHeader* fi = geom_->find(".faceIndices");
    // Face indices and counts are used only when they are int32 arrays, with any extent accepted;
    // anything else is skipped silently.
    if (isType(fi, PropertyKind::Array, detail::PodInt32, 0) && fi->numSamples > 0) {
        readArray(archive, *geom_, *fi, sel, out.faceIndices);
        out.hasFaceIndices = true;
    }
    const PropertyHeader* fc = geom_->find(".faceCounts");
    if (isType(fc, PropertyKind::Array, detail::PodInt32, 0) && fc->numSamples > 0) {
        readArray(archive, *geom_, *fc, sel, out.faceCounts);
        out.hasFaceCounts = true;
    }
}

void IPolyMesh::getUVs(const SampleSelector& sel, UVSample& out) const
{
    if (!uvValues_)
        throw ReadError("poly mesh " + object_.getFullName() + " has no UV set");
    detail::ArchiveImpl& archive = SchemaAccess::archive(object_);
    // An indexed set's values live in uvCompound_, and a plain set's values sit directly in the
    // geometry compound.
    CompoundReader& valuesOwner = uvCompound_ ? *uvCompound_ : *geom_;
    out.scope = geometryScopeOf(uvValues_->metaData);
    out.isIndexed = uvCompound_ != nullptr;
    out.values.clear();
    out.indices.clear();
    if (uvValues_->numSamples > 0)
        readArray(archive, valuesOwner, *uvValues_, sel, out.values);
    // A plain set gets the identity index list: three values give the indices 0, 1, 2.
    if (!out.isIndexed) {
        out.indices.resize(out.values.size());
        for (size_t i = 0; i < out.indices.size(); ++i)
            out.indices[i] = static_cast<uint32_t>(i);
        out.hasIndices = true;
    } else if (uvIndices_ && uvIndices_->numSamples > 0) {
        readArray(archive, *uvCompound_, *uvIndices_, sel, out.indices);
        out.hasIndices = true;
    } else {
        out.hasIndices = false;
    }
}

} // namespace abc
