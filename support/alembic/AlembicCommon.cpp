// What both layouts share: metadata, time sampling and sample selection, the object tree, opening.
#include <algorithm>
#include <cmath>
#include <exception>

#include "AlembicInternal.h"

namespace abc {

// Splits "key=value" segments separated by ';'. Each value runs from the segment's first '=' to
// the next ';', so it may itself hold '='. For example, "a=1;b=x=y" gives a → "1" and b → "x=y".
// An empty segment such as the one in "a=1;;b=2" stops parsing, so b is never read.
MetaData MetaData::parse(const std::string& s)
{
    MetaData md;
    std::string::size_type pos = 0;
    while (pos < s.size()) {
        std::string::size_type end = s.find(';', pos);
        if (end == std::string::npos)
            end = s.size();
        const std::string::size_type eq = s.find('=', pos);
        if (eq == std::string::npos || eq >= end)
            break; // a segment without '=' (or an empty one) ends the metadata
        std::string key = s.substr(pos, eq - pos);
        // A linear scan keeps the entries in file order for serialize, and it drops a key repeated
        // later in the string.
        const bool known = std::any_of(md.entries_.begin(), md.entries_.end(),
                                       [&](const auto& e) { return e.first == key; });
        if (!known) // the first occurrence of a key wins
            md.entries_.emplace_back(std::move(key), s.substr(eq + 1, end - eq - 1));
        pos = end + 1;
    }
    return md;
}

// Rejoins the entries with ';' in their parsed order; an empty MetaData gives an empty string.
std::string MetaData::serialize() const
{
    std::string s;
    for (const auto& e : entries_) {
        if (!s.empty())
            s += ';';
        s += e.first;
        s += '=';
        s += e.second;
    }
    return s;
}

const std::string& MetaData::get(const std::string& key) const
{
    // A static string lets a missing key be returned by reference; callers cannot tell a missing
    // key from an empty value.
    static const std::string empty;
    for (const auto& e : entries_)
        if (e.first == key)
            return e.second;
    return empty;
}

GeometryScope geometryScopeOf(const MetaData& md)
{
    const std::string& s = md.get("geoScope");
    // A missing geoScope counts as constant, the same as "con"; any code not listed gives Unknown.
    if (s.empty() || s == "con")
        return GeometryScope::Constant;
    if (s == "uni")
        return GeometryScope::Uniform;
    if (s == "var")
        return GeometryScope::Varying;
    if (s == "vtx")
        return GeometryScope::Vertex;
    if (s == "fvr")
        return GeometryScope::FaceVarying;
    return GeometryScope::Unknown;
}

namespace detail {

// Byte size of one value of the POD. Strings, wide strings and unrecognised codes give 0.
size_t podBytes(uint8_t pod)
{
    switch (pod) {
    case PodBool: case PodUint8: case PodInt8: return 1;
    case PodUint16: case PodInt16: case PodFloat16: return 2;
    case PodUint32: case PodInt32: case PodFloat32: return 4;
    case PodUint64: case PodInt64: case PodFloat64: return 8;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Time sampling

namespace {
// Tolerance within which two sample times count as equal; it absorbs rounding in stored and
// computed times.
constexpr double kTimeEpsilon = 1e-5;
bool close(double a, double b) { return std::fabs(a - b) <= kTimeEpsilon; }
} // namespace

// The checks let sampleTime and floorIndex rely on a non-empty list of finite times. For
// non-acyclic sampling, they also rely on a positive, finite step to divide by.
TimeSampling::TimeSampling(Type type, double timePerCycle, std::vector<double> storedTimes)
    : type_(type), timePerCycle_(timePerCycle), times_(std::move(storedTimes))
{
    if (times_.empty())
        throw ReadError("time sampling without stored times");
    for (double t : times_)
        if (!std::isfinite(t))
            throw ReadError("time sampling with a stored time that is not finite");
    if (type_ != Type::Acyclic && !(std::isfinite(timePerCycle_) && timePerCycle_ > 0.0))
        throw ReadError("time sampling with a time per cycle that is not a positive number");
}

double TimeSampling::sampleTime(uint64_t i) const
{
    switch (type_) {
    case Type::Uniform:
        // Uniform: for example, start 1.0, step 0.5 and index 4 give 3.0.
        return times_[0] + timePerCycle_ * static_cast<double>(i);
    case Type::Cyclic: {
        const uint64_t n = times_.size();
        // Cyclic: the stored times repeat each cycle, shifted by the cycle length. With times {0,
        // 0.25}, cycle 1.0 and index 5, the result is times_[1] + 2 × 1.0 = 2.25.
        return times_[i % n] + timePerCycle_ * static_cast<double>(i / n);
    }
    case Type::Acyclic:
        break;
    }
    // Acyclic: an index past the stored list clamps to the last stored time.
    return times_[std::min<uint64_t>(i, times_.size() - 1)];
}

// Index of the last of n samples at or before t, where a sample within tolerance of t counts as
// reached. A time before the first sample gives 0; a time at or past the last sample gives n - 1.
uint64_t TimeSampling::floorIndex(double t, uint64_t n) const
{
    if (n < 1)
        return 0;
    // Acyclic sampling cannot name more samples than it stores.
    if (type_ == Type::Acyclic)
        n = std::min<uint64_t>(n, times_.size());
    const double minT = sampleTime(0);
    if (!(t > minT)) // also catches a NaN time
        return 0;
    if (t >= sampleTime(n - 1))
        return n - 1;

    switch (type_) {
    case Type::Acyclic: {
        // minT < t < maxT, so the bracket exists inside [0, n - 1].
        const auto end = times_.begin() + static_cast<std::ptrdiff_t>(n);
        // upper_bound finds the first stored time above t, and the sample before it is the floor.
        // The next sample is taken instead when it lies within tolerance. For example, with times
        // {0, 1, 2} and t = 0.999995, the result is 1.
        const auto it = std::upper_bound(times_.begin(), end, t);
        const uint64_t hi = static_cast<uint64_t>(it - times_.begin());
        const uint64_t lo = hi - 1;
        if (times_[lo] == t)
            return lo;
        return (hi < n && close(times_[hi], t)) ? hi : lo;
    }
    case Type::Uniform: {
        const double steps = (t - minT) / timePerCycle_;
        // Truncates the step count, then corrects it by one for rounding. With start 0, step 0.1
        // and t = 0.3, steps is 2.9999999999999996 → 2; the time of index 3 lies within tolerance
        // of t, so the result is 3.
        uint64_t i = steps >= static_cast<double>(n - 1) ? n - 1 : static_cast<uint64_t>(steps);
        const double ti = minT + timePerCycle_ * static_cast<double>(i);
        if (ti > t && i > 0 && !close(ti, t))
            --i;
        else if (i < n - 1 && close(minT + timePerCycle_ * static_cast<double>(i + 1), t))
            ++i;
        return i;
    }
    case Type::Cyclic: {
        const uint64_t perCycle = times_.size();
        const double c = (t - minT) / timePerCycle_;
        // Counts whole cycles from the first time; a fraction within tolerance of a full cycle
        // rounds up to the next one.
        double q = std::floor(c);
        if (close(c - q, 1.0))
            q += 1.0;
        const double maxCycles = static_cast<double>(n / perCycle + 1);
        q = std::min(q, maxCycles);
        const double base = q * timePerCycle_;
        const double r = t - base;
        // j is the first stored time at or after the remainder, or the last one if none is. It
        // steps back when that time lies beyond t by more than tolerance. For example, with times
        // {0, 0.25}, cycle 1 and t = 2.3, we get q = 2 and j = 1, so the index is 5.
        uint64_t j = perCycle - 1;
        for (uint64_t k = 0; k < perCycle; ++k)
            if (times_[k] >= r) {
                j = k;
                break;
            }
        if (!close(base + times_[j], t) && j > 0 && t < base + times_[j])
            --j;
        return std::min<uint64_t>(perCycle * static_cast<uint64_t>(q) + j, n - 1);
    }
    }
    return 0;
}

uint64_t TimeSampling::nearIndex(double t, uint64_t n) const
{
    if (n < 1)
        return 0;
    if (type_ == Type::Acyclic)
        n = std::min<uint64_t>(n, times_.size());
    const uint64_t f = floorIndex(t, n);
    if (f >= n - 1)
        return f;
    const double tf = sampleTime(f);
    const double tc = sampleTime(f + 1);
    return std::fabs(tc - t) < std::fabs(t - tf) ? f + 1 : f; // ties (and NaN) keep the earlier
}

// ---------------------------------------------------------------------------------------------
// Sample slots

uint32_t ogawaSlot(const PropertyHeader& h, uint32_t i)
{
    // Slot 0 holds the value before firstChanged, and slots 1 onward hold firstChanged through
    // lastChanged. With first 3 and last 6, index 1 → 0, 4 → 2 and 9 → 4.
    if (i < h.firstChanged)
        return 0;
    // First and last both 0 mark a property that never changes, so every index reads slot 0.
    if (h.firstChanged == 0 && h.lastChanged == 0)
        return 0;
    if (i >= h.lastChanged)
        return h.lastChanged - h.firstChanged + 1;
    return i - h.firstChanged + 1;
}

uint32_t hdf5StoredIndex(const PropertyHeader& h, uint32_t i)
{
    // HDF5 keeps logical indices and only clamps the ends. Past lastChanged reads lastChanged, and
    // before firstChanged reads entry 0.
    if (i > h.lastChanged)
        return h.lastChanged;
    if (i < h.firstChanged)
        return 0;
    return i;
}

// ---------------------------------------------------------------------------------------------
// Compounds and archives

const PropertyHeader* CompoundReader::find(const std::string& name) const
{
    for (const PropertyHeader& h : headers_)
        if (h.name == name)
            return &h;
    return nullptr;
}

const TimeSampling& ArchiveImpl::timeSampling(uint32_t index) const
{
    // The index comes from a property header, so an index past the archive's list throws ReadError
    // instead of reading out of range.
    if (index >= timeSamplings.size())
        throw ReadError("time sampling index " + std::to_string(index) + " is not among the archive's " +
                        std::to_string(timeSamplings.size()) + " time samplings");
    return timeSamplings[index];
}

uint32_t ArchiveImpl::sampleIndex(const PropertyHeader& h, const SampleSelector& sel) const
{
    // A property with no samples throws; otherwise the result is the sample nearest the selector's
    // time under the property's own time sampling.
    if (h.numSamples == 0)
        throw ReadError("property " + h.name + " has no samples");
    const uint64_t i = timeSampling(h.timeSampling).nearIndex(sel.time, h.numSamples);
    return static_cast<uint32_t>(std::min<uint64_t>(i, h.numSamples - 1));
}

ObjectNode::~ObjectNode()
{
    // Moves every descendant's children into one list and frees them there, so that no destructor
    // below this one has children left to free.
    std::vector<std::unique_ptr<ObjectNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<ObjectNode> node = std::move(pending.back());
        pending.pop_back();
        // Each popped node hands its children to the list before it is freed. Its own destructor
        // then finds no children, so the stack stays one frame deep.
        for (std::unique_ptr<ObjectNode>& child : node->children)
            pending.push_back(std::move(child));
        node->children.clear();
    }
}

void ArchiveImpl::checkNewChild(const ObjectNode& parent, uint64_t identity)
{
    // The identity is recorded on its first insertion; the error names the parent, not the
    // repeated child.
    if (!seenObjects_.insert(identity).second)
        throw ReadError("object group of a child of " + parent.name + " is already part of the hierarchy");
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Public objects

const std::string& IObject::getName() const
{
    static const std::string empty;
    // A null IObject reads as an empty name.
    return node_ ? node_->name : empty;
}

std::string IObject::getFullName() const
{
    if (!node_)
        return {};
    if (!node_->parent)
        return "/";
    // Built from the end so that a deep object costs its name's length, not that squared.
    size_t length = 0;
    // The first pass sizes the path as one '/' plus the name per level below the top. The second
    // pass writes the names right to left into a string filled with '/', leaving the separators in
    // place. For b under a under the top, "////" becomes "///b" and then "/a/b".
    for (const detail::ObjectNode* n = node_; n->parent; n = n->parent)
        length += 1 + n->name.size();
    std::string path(length, '/');
    for (const detail::ObjectNode* n = node_; n->parent; n = n->parent) {
        length -= n->name.size();
        path.replace(length, n->name.size(), n->name);
        --length;
    }
    return path;
}

const MetaData& IObject::getMetaData() const
{
    static const MetaData empty;
    return node_ ? node_->metaData : empty;
}

size_t IObject::getNumChildren() const
{
    if (!node_)
        return 0;
    // Children are listed on first request and remembered through the flag, so the layout reads
    // each child list once.
    if (!node_->childrenListed) {
        archive_->listChildren(*node_);
        node_->childrenListed = true;
    }
    return node_->children.size();
}

IObject IObject::getChild(size_t index) const
{
    // An index out of range gives a null IObject instead of throwing; getNumChildren first lists
    // the children if needed.
    if (index >= getNumChildren())
        return {};
    return IObject(archive_, node_->children[index].get());
}

IObject IObject::getParent() const
{
    if (!node_ || !node_->parent)
        return {};
    return IObject(archive_, node_->parent);
}

IArchive IArchive::open(const std::string& path)
{
    IArchive archive;
    // Each layout opens the file as a regular file only (RegularFile.h): a FIFO or a device is refused
    // at once by both.
    try {
        // Ogawa is tried first, then HDF5 through the reader program. An exception from either
        // counts as "not this layout". A file that both reject leaves impl_ null, and layout()
        // then reports None.
        archive.impl_ = detail::openOgawa(path);
    } catch (const std::exception&) {
        archive.impl_.reset();
    }
    if (!archive.impl_) {
        try {
            archive.impl_ = detail::openHdf5ThroughReader(path);
        } catch (const std::exception&) {
            archive.impl_.reset();
        }
    }
    return archive;
}

IArchive detail::archiveOf(std::shared_ptr<detail::ArchiveImpl> impl)
{
    IArchive archive;
    archive.impl_ = std::move(impl);
    return archive;
}

IArchive::Layout IArchive::layout() const
{
    return impl_ ? impl_->layout() : Layout::None;
}

IObject IArchive::getTop() const
{
    // A null archive gives a null IObject.
    if (!impl_)
        return {};
    return IObject(impl_, impl_->top.get());
}

} // namespace abc
