// From the parsed document to the scene: objects, connections, property lookup with templates,
// node hierarchy, cameras, meshes with their default UV set, and the default animation.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "FbxDocument.h"
#include "FbxScene.h"
#include "FbxSceneAnim.h"

namespace fbx {

namespace {

// Turns a parsed FBX document into a Scene. Builder::build reads the header for the version, tick
// rate and root ids, then the Definitions templates, then the Objects into per-kind vectors keyed
// by id (7.x) or by full name (6.x). It then resolves Connections into parent links, instance
// lists and animation wiring. After that it fills scene nodes, cameras, meshes when the options
// ask for them, and one Animation, in that order, because the 6.x take reader reads the already
// computed nodes and cameras for its defaults. Property lookup searches an object's own properties
// block first and then its class template; any failure stops the build, writes the message into
// the caller's error string and returns null.
constexpr double kTicksPerSecondDefault = 46186158000.0;
// Replaces the default only when readHeader finds both a FBXHeaderVersion of at least 1004 and a
// TCDefinition other than 127.
constexpr double kTicksPerSecondLegacy = 141120000.0;

// ---------------------------------------------------------------------------------------------
// Property lookup

struct PropBlock {
    // The object's properties block, or null when it has none; every lookup on a null block finds
    // nothing.
    const Node* node = nullptr;
    std::string_view record;  // "P" (7.x) or "Property" (6.x)
    size_t valueBase = 4;     // index of the first value field
};

// Prefers Properties70 over Properties60 when an object has both; a null object, or one with
// neither, gives an empty block.
PropBlock propBlockOf(const Node* object)
{
    if (!object)
        return {};
    if (const Node* p70 = object->findChild("Properties70"))
        return {p70, "P", 4};
    if (const Node* p60 = object->findChild("Properties60"))
        return {p60, "Property", 3};
    return {};
}

// Refers to one property record; values are read from base onward, so real(i) is component i of a
// vector value. Callers must test it before reading, because the accessors dereference record.
struct PropRef {
    const Node* record = nullptr;
    size_t base = 0;
    explicit operator bool() const { return record != nullptr; }
    double real(size_t i) const { return record->value(base + i).asDouble(); }
    int64_t integer() const { return record->value(base).asInt64(); }
};

// Scans every record instead of stopping at the first match, so when two records share a name the
// last one is returned. Records whose tag differs from the block's kind, such as a Property inside
// Properties70, are ignored.
PropRef findIn(const PropBlock& block, std::string_view name)
{
    PropRef found;
    if (!block.node)
        return found;
    for (const Node& p : block.node->children()) {
        if (p.name() == block.record && p.value(0).asString() == name)
            found = {&p, block.valueBase};  // a later duplicate wins
    }
    return found;
}

// An object's properties with its class template behind them.
struct Props {
    PropBlock own;
    PropBlock tmpl;

    // A record in the object's own block shadows the template's whole record; components are never
    // merged, so a vector found in own is taken entirely from own.
    PropRef find(std::string_view name) const
    {
        if (PropRef r = findIn(own, name))
            return r;
        return findIn(tmpl, name);
    }
    // True if either the object or its template has the name; buildCameras uses it to choose
    // between two spellings of one property.
    bool has(std::string_view name) const { return static_cast<bool>(find(name)); }
    // def is returned only when neither the own block nor the template has the name.
    double real(std::string_view name, double def) const
    {
        PropRef r = find(name);
        return r ? r.real(0) : def;
    }
    int64_t integer(std::string_view name, int64_t def) const
    {
        PropRef r = find(name);
        return r ? r.integer() : def;
    }
    // Reads three consecutive values from base, e.g. values 4, 5 and 6 of a 7.x P record or 3, 4
    // and 5 of a 6.x Property record.
    Vec3d vec3(std::string_view name, const Vec3d& def) const
    {
        PropRef r = find(name);
        return r ? Vec3d{r.real(0), r.real(1), r.real(2)} : def;
    }
};

// "FbxCamera" becomes "Camera"; strings without the prefix pass unchanged, so template names and
// subclasses compare in the same form.
std::string_view stripFbx(std::string_view s) { return s.substr(0, 3) == "Fbx" ? s.substr(3) : s; }

// "Name\0\1Class" (binary) or "Class::Name" (ASCII) to the name part.
std::string_view objectName(std::string_view full)
{
    // The two-byte separator needs an explicit length, because a plain literal would end at the
    // NUL. The binary form is tried first, so "Cube\0\1Model" gives "Cube" even if the name
    // contains "::", and "Model::Cube" gives "Cube".
    const size_t sep = full.find(std::string_view("\0\1", 2));
    if (sep != std::string_view::npos)
        return full.substr(0, sep);
    const size_t colons = full.find("::");
    if (colons != std::string_view::npos)
        return full.substr(colons + 2);
    return full;
}

// ---------------------------------------------------------------------------------------------
// Objects and connections

enum class Kind : uint8_t { Model, CameraAttr, MeshGeom, Stack, Layer, CurveNode, Curve, Root };

// Typed index into one of Builder's per-kind vectors; Root stands for the scene root, and its
// index is never read.
struct ObjRef {
    Kind kind;
    uint32_t index;
};

struct ModelObj {
    const Node* node;
    std::string_view name;
    // Stays kNoNode until an OO connection to another model sets it; a connection to the root also
    // leaves it kNoNode.
    uint32_t parent = kNoNode;
    // Only the first parent connection of a model counts; later ones are ignored.
    bool parentSet = false;
    int32_t camera = -1;  // 6.x: the camera this model is (index into cameras)
};

struct CameraObj {
    const Node* node;
    std::string_view name;
    // Chooses the template in propsOf; in 6.x it holds the model's type string.
    std::string_view subClass;
    // Indices of the models using this camera; may hold duplicates until buildCameras sorts and
    // deduplicates them.
    std::vector<uint32_t> instances;
};

struct MeshObj {
    const Node* node;
    std::string_view name;
    std::vector<uint32_t> instances;
};

struct CurveNodeObj {
    const Node* node;
    // Set by an OP connection to a model or camera property that the name tables know; curve nodes
    // without a target are dropped when the animation is built.
    bool hasTarget = false;
    AnimTargetKind kind = AnimTargetKind::Node;
    uint32_t target = 0;
    AnimProp prop = AnimProp::Translation;
    // Index into curves_ for each X/Y/Z channel, or -1 when no curve is connected to that channel.
    int32_t curves[3] = {-1, -1, -1};
};

struct LayerObj {
    const Node* node;
    // Indices into curveNodes_ in connection order.
    std::vector<uint32_t> curveNodes;
};

struct StackObj {
    const Node* node;
    std::vector<uint32_t> layers;
};

// Linear search over a fixed table of the model property names that can be animated; an unknown
// name returns false and leaves out untouched.
bool parseNodeProp(std::string_view name, AnimProp& out)
{
    static const std::pair<std::string_view, AnimProp> kNames[] = {
        {"Lcl Translation", AnimProp::Translation},
        {"Lcl Rotation", AnimProp::Rotation},
        {"Lcl Scaling", AnimProp::Scaling},
        {"PreRotation", AnimProp::PreRotation},
        {"PostRotation", AnimProp::PostRotation},
        {"RotationOffset", AnimProp::RotationOffset},
        {"RotationPivot", AnimProp::RotationPivot},
        {"ScalingOffset", AnimProp::ScalingOffset},
        {"ScalingPivot", AnimProp::ScalingPivot},
        {"GeometricTranslation", AnimProp::GeometricTranslation},
        {"GeometricRotation", AnimProp::GeometricRotation},
        {"GeometricScaling", AnimProp::GeometricScaling},
    };
    for (const auto& [n, p] : kNames)
        if (n == name) {
            out = p;
            return true;
        }
    return false;
}

// Both the long and the short aspect names map to the same AnimProp, so either spelling in a
// connection targets the same input.
bool parseCameraProp(std::string_view name, AnimProp& out)
{
    static const std::pair<std::string_view, AnimProp> kNames[] = {
        {"FocalLength", AnimProp::FocalLength},
        {"FilmWidth", AnimProp::FilmWidth},
        {"FilmHeight", AnimProp::FilmHeight},
        {"FilmSqueezeRatio", AnimProp::FilmSqueezeRatio},
        {"FieldOfView", AnimProp::FieldOfView},
        {"FieldOfViewX", AnimProp::FieldOfViewX},
        {"FieldOfViewY", AnimProp::FieldOfViewY},
        {"AspectWidth", AnimProp::AspectWidth},
        {"AspectHeight", AnimProp::AspectHeight},
        {"AspectW", AnimProp::AspectWidth},
        {"AspectH", AnimProp::AspectHeight},
    };
    for (const auto& [n, p] : kNames)
        if (n == name) {
            out = p;
            return true;
        }
    return false;
}

// Maps a channel name to 0, 1 or 2. Any other "d|" name counts as channel 0 and everything else
// gives -1, e.g. "d|FocalLength" gives 0 and "W" gives -1.
int channelOf(std::string_view name)
{
    if (name == "d|X" || name == "X")
        return 0;
    if (name == "d|Y" || name == "Y")
        return 1;
    if (name == "d|Z" || name == "Z")
        return 2;
    // Single-value curve nodes name their channel after the property ("d|FocalLength").
    if (name.substr(0, 2) == "d|")
        return 0;
    return -1;
}

// The default of channel c of a curve node: "d|X"/"X" (and Y, Z); a single-value node's
// "d|<property>" stands for X.
double curveNodeDefault(const PropBlock& block, int c)
{
    // Indexed by channel, so c must be 0, 1 or 2.
    static const char* kLong[3] = {"d|X", "d|Y", "d|Z"};
    static const char* kShort[3] = {"X", "Y", "Z"};
    if (PropRef r = findIn(block, kLong[c]))
        return r.real(0);
    if (PropRef r = findIn(block, kShort[c]))
        return r.real(0);
    // Fallback for single-value nodes: the first record whose name channelOf maps to 0, such as
    // "d|FocalLength".
    if (c == 0 && block.node) {
        for (const Node& p : block.node->children()) {
            const std::string_view n = p.value(0).asString();
            if (p.name() == block.record && channelOf(n) == 0)
                return p.value(block.valueBase).asDouble();
        }
    }
    // When no record matches, the default is 0 rather than the target's own value.
    return 0.0;
}

// Replaces a value within a small relative tolerance of a power of ten from 1e-8 to 1e9 by that
// exact power, e.g. 0.01000000001 becomes 0.01; any other value passes unchanged.
double snapUnit(double v)
{
    static const double kPowers[] = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,
                                     1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9};
    constexpr double kRel = 9.5367431640625e-7;
    for (double p : kPowers)
        if (std::fabs(v - p) <= p * kRel)
            return p;
    return v;
}

// Holds the state of one build; build runs the read and build steps in a fixed order, each filling
// the members that the next one reads.
class Builder {
public:
    // doc_ has to stay declared before document_: members initialise in declaration order, so *doc
    // is read before doc is moved from.
    Builder(std::shared_ptr<const Document> doc, const LoadOptions& options, std::string* error)
        : doc_(*doc), document_(std::move(doc)), options_(options), error_(error)
    {
    }

    std::unique_ptr<Scene> build();

private:
    // Always returns false, so callers can write "return fail(...)"; the message is dropped when
    // no error string was given.
    bool fail(std::string what)
    {
        if (error_)
            *error_ = std::move(what);
        return false;
    }

    void readHeader();
    void readTemplates();
    bool readObjects();
    void readConnections();
    void connect(std::string_view type, const ObjRef* src, const ObjRef* dst, std::string_view prop);
    bool buildNodes(Scene& scene);
    void buildCameras(Scene& scene);
    bool buildMeshes(Scene& scene);
    bool buildMesh(const Node& geom, std::string_view name, MeshData& mesh);
    bool buildAnimation(Scene& scene);
    bool readCurve(const Node& node, AnimCurve& curve);
    bool readTakes(Scene& scene, Animation& anim);
    bool readTakeChannel(const Node& channel, double defaults[3], int32_t curves[3], Animation& anim);
    bool readTakeKeys(const Node& channel, AnimCurve& curve);

    Props propsOf(const Node* object, std::string_view cls, std::string_view subClass) const;
    // Uses the rate readHeader chose, so readHeader must run before any curve is read; e.g.
    // 46186158000 ticks is 1.0 s at the default rate.
    double seconds(int64_t ticks) const { return static_cast<double>(ticks) / ticksPerSecond_; }

    const Document& doc_;
    std::shared_ptr<const Document> document_;
    LoadOptions options_;
    std::string* error_;
    bool legacy_ = false;  // 6.x layout
    double ticksPerSecond_ = kTicksPerSecondDefault;
    // Starts with id 0, so a 7.x connection to object 0 always reaches the root; readHeader
    // appends each RootNode id from Documents.
    std::vector<int64_t> rootIds_{0};

    struct Template {
        std::string_view name;  // "Fbx" stripped
        PropBlock block;
    };
    // Class name paired with its template, searched linearly; only the first definition of a class
    // is stored.
    std::vector<std::pair<std::string_view, Template>> templates_;

    // The top-level GlobalSettings; in 6.x, when there is none, the first one found inside
    // Objects.
    const Node* globalSettings_ = nullptr;
    std::vector<ModelObj> models_;
    std::vector<CameraObj> cameras_;
    std::vector<MeshObj> meshes_;
    std::vector<StackObj> stacks_;
    std::vector<LayerObj> layers_;
    std::vector<CurveNodeObj> curveNodes_;
    std::vector<const Node*> curves_;
    // 7.x object id to its typed index; the first object with an id keeps it.
    std::unordered_map<int64_t, ObjRef> ids_;
    // Keys view strings inside the document, which doc_ keeps alive.
    std::unordered_map<std::string_view, ObjRef> names_;  // 6.x identities
};

void Builder::readHeader()
{
    // A version below 7000 selects the 6.x layout for every later step.
    legacy_ = doc_.version() < 7000;
    if (const Node* header = doc_.find("FBXHeaderExtension")) {
        const Node* hv = header->findChild("FBXHeaderVersion");
        const Node* flags = header->findChild("OtherFlags");
        const Node* tc = flags ? flags->findChild("TCDefinition") : nullptr;
        // Both header fields must be present; otherwise the default tick rate stays.
        if (hv && tc && hv->value(0).asInt64() >= 1004 && tc->value(0).asInt64() != 127)
            ticksPerSecond_ = kTicksPerSecondLegacy;
    }
    if (const Node* docs = doc_.find("Documents")) {
        for (const Node& d : docs->children()) {
            if (d.name() != "Document")
                continue;
            // Every Document with a RootNode adds its id, so connections to any of these ids are
            // treated as the root.
            if (const Node* root = d.findChild("RootNode"))
                rootIds_.push_back(root->value(0).asInt64());
        }
    }
}

void Builder::readTemplates()
{
    const Node* defs = doc_.find("Definitions");
    if (!defs)
        return;
    for (const Node& type : defs->children()) {
        if (type.name() != "ObjectType")
            continue;
        const std::string_view cls = type.value(0).asString();
        const Node* t = type.findChild("PropertyTemplate");
        if (!t)
            continue;
        // A class defined twice keeps its first template.
        bool seen = false;
        for (const auto& entry : templates_)
            seen = seen || entry.first == cls;
        if (!seen)
            templates_.push_back({cls, {stripFbx(t->value(0).asString()), propBlockOf(t)}});
    }
}

Props Builder::propsOf(const Node* object, std::string_view cls, std::string_view subClass) const
{
    Props props;
    props.own = propBlockOf(object);
    // Only the first template entry for cls is checked; the break ends the search whether or not
    // that entry applied.
    for (const auto& [c, t] : templates_) {
        if (c != cls)
            continue;
        // For these classes a template applies to any subclass. For the others, e.g.
        // NodeAttribute, it applies only when its name equals the object's subclass, such as
        // "Camera".
        const bool anySub = cls == "Model" || cls == "Material" || cls == "AnimationStack" || cls == "AnimationLayer";
        if (anySub || t.name == subClass)
            props.tmpl = t.block;
        break;
    }
    return props;
}

bool Builder::readObjects()
{
    // Null when the document has no top-level GlobalSettings; the 6.x branch below may fill it.
    globalSettings_ = doc_.find("GlobalSettings");
    const Node* objects = doc_.find("Objects");
    if (!objects)
        return true;
    for (const Node& obj : objects->children()) {
        const std::string_view cls = obj.name();
        if (legacy_) {
            if (cls == "GlobalSettings") {
                if (!globalSettings_)
                    globalSettings_ = &obj;
                continue;
            }
            // 6.x keeps only Model objects named by a string; cameras and meshes are models too,
            // and their second value gives the type.
            if (cls != "Model" || !obj.value(0).isString())
                continue;
            const std::string_view full = obj.value(0).asString();
            const std::string_view type = obj.value(1).asString();
            // The scene root model is not stored; readConnections maps its name to Kind::Root.
            if (full == "Model::Scene" || full == std::string_view("Scene\0\1Model", 12))
                continue;
            const uint32_t index = static_cast<uint32_t>(models_.size());
            models_.push_back({&obj, objectName(full)});
            // The full name, class prefix included, is the key that connections and takes use; a
            // repeated name overwrites the earlier map entry, while models_ keeps both models.
            names_[full] = {Kind::Model, index};
            if (type == "Camera") {
                models_.back().camera = static_cast<int32_t>(cameras_.size());
                // A 6.x camera or mesh refers to the same Model node and lists that model as its
                // only instance, so it needs no connection.
                cameras_.push_back({&obj, objectName(full), type, {index}});
            } else if (type == "Mesh") {
                meshes_.push_back({&obj, objectName(full), {index}});
            }
            continue;
        }
        // 7.x objects need an id, a name and a subclass; shorter ones are skipped.
        if (obj.valueCount() < 3)
            continue;
        const int64_t id = obj.value(0).asInt64();
        const std::string_view full = obj.value(1).asString();
        const std::string_view sub = stripFbx(obj.value(2).asString());
        ObjRef ref;
        if (cls == "Model") {
            ref = {Kind::Model, static_cast<uint32_t>(models_.size())};
            models_.push_back({&obj, objectName(full)});
        } else if (cls == "NodeAttribute" && sub == "Camera") {
            ref = {Kind::CameraAttr, static_cast<uint32_t>(cameras_.size())};
            cameras_.push_back({&obj, objectName(full), sub, {}});
        } else if (cls == "Geometry" && sub == "Mesh") {
            ref = {Kind::MeshGeom, static_cast<uint32_t>(meshes_.size())};
            meshes_.push_back({&obj, objectName(full), {}});
        } else if (cls == "AnimationStack") {
            ref = {Kind::Stack, static_cast<uint32_t>(stacks_.size())};
            stacks_.push_back({&obj, {}});
        } else if (cls == "AnimationLayer") {
            ref = {Kind::Layer, static_cast<uint32_t>(layers_.size())};
            layers_.push_back({&obj, {}});
        } else if (cls == "AnimationCurveNode") {
            ref = {Kind::CurveNode, static_cast<uint32_t>(curveNodes_.size())};
            curveNodes_.push_back({&obj});
        } else if (cls == "AnimationCurve") {
            ref = {Kind::Curve, static_cast<uint32_t>(curves_.size())};
            curves_.push_back(&obj);
        } else {
            // Other classes are not tracked, so connections to them find no reference and are
            // dropped.
            continue;
        }
        ids_.emplace(id, ref);  // the first object with an id keeps it
    }
    return true;
}

void Builder::connect(std::string_view type, const ObjRef* src, const ObjRef* dst, std::string_view prop)
{
    // A null end, from an id or name that lookup did not find, drops the connection.
    if (!src || !dst)
        return;
    if (type == "OO") {
        // OO links run from child to parent: a link to a model sets the parent, and a link to the
        // root makes the model top-level.
        if (src->kind == Kind::Model && (dst->kind == Kind::Model || dst->kind == Kind::Root)) {
            ModelObj& m = models_[src->index];
            if (!m.parentSet) {
                m.parentSet = true;
                m.parent = dst->kind == Kind::Model ? dst->index : kNoNode;
            }
        } else if (dst->kind == Kind::Model && src->kind == Kind::CameraAttr) {
            cameras_[src->index].instances.push_back(dst->index);
        } else if (dst->kind == Kind::Model && src->kind == Kind::MeshGeom) {
            meshes_[src->index].instances.push_back(dst->index);
        } else if (src->kind == Kind::Layer && dst->kind == Kind::Stack) {
            stacks_[dst->index].layers.push_back(src->index);
        } else if (src->kind == Kind::CurveNode && dst->kind == Kind::Layer) {
            layers_[dst->index].curveNodes.push_back(src->index);
        }
    } else if (type == "OP") {
        if (src->kind == Kind::CurveNode) {
            CurveNodeObj& cn = curveNodes_[src->index];
            AnimProp p;
            // OP links a curve node to a named property of its target; a name missing from the
            // model or camera table leaves the curve node without a target.
            if (dst->kind == Kind::Model && parseNodeProp(prop, p)) {
                // Keeps curve indices that are already connected, so OP links and curve links may
                // come in either order; a second OP link retargets the curve node.
                cn = {cn.node, true, AnimTargetKind::Node, dst->index, p, {cn.curves[0], cn.curves[1], cn.curves[2]}};
            } else if (dst->kind == Kind::CameraAttr && parseCameraProp(prop, p)) {
                cn = {cn.node, true, AnimTargetKind::Camera, dst->index, p, {cn.curves[0], cn.curves[1], cn.curves[2]}};
            }
        } else if (src->kind == Kind::Curve && dst->kind == Kind::CurveNode) {
            // The link's property names the slot, e.g. "d|Y" puts the curve in slot 1. Unknown
            // names are dropped, and a later curve for the same slot replaces the earlier one.
            const int c = channelOf(prop);
            if (c >= 0)
                curveNodes_[dst->index].curves[c] = static_cast<int32_t>(src->index);
        }
    }
}

void Builder::readConnections()
{
    const Node* conns = doc_.find("Connections");
    if (!conns)
        return;
    // Static so the pointer that lookup returns stays valid after the lambda returns.
    static const ObjRef kRoot{Kind::Root, 0};
    for (const Node& c : conns->children()) {
        const std::string_view type = c.value(0).asString();
        // Read for every record; connect uses it only for OP links.
        const std::string_view prop = c.value(3).asString();
        if (legacy_) {
            if (c.name() != "Connect")
                continue;
            // 6.x connections name objects by full name; the scene root's name maps to Root.
            auto lookup = [&](std::string_view n) -> const ObjRef* {
                if (n == "Model::Scene" || n == std::string_view("Scene\0\1Model", 12))
                    return &kRoot;
                auto it = names_.find(n);
                return it == names_.end() ? nullptr : &it->second;
            };
            connect(type, lookup(c.value(1).asString()), lookup(c.value(2).asString()), prop);
            continue;
        }
        if (c.name() != "C")
            continue;
        // Root ids are checked before ids_, so a root id hides any object that has the same id.
        auto lookup = [&](int64_t id) -> const ObjRef* {
            if (std::find(rootIds_.begin(), rootIds_.end(), id) != rootIds_.end())
                return &kRoot;
            auto it = ids_.find(id);
            return it == ids_.end() ? nullptr : &it->second;
        };
        connect(type, lookup(c.value(1).asInt64()), lookup(c.value(2).asInt64()), prop);
    }
}

bool Builder::buildNodes(Scene& scene)
{
    const size_t n = models_.size();
    scene.nodes.resize(n);
    // Depths, breaking parent cycles where a walk meets its own path.
    std::vector<uint8_t> state(n, 0);  // 0 new, 1 on the current path, 2 done
    std::vector<uint32_t> path;
    // Walks up from each unfinished model until it reaches the root, a finished model, or a model
    // already on this walk's path; a top-level model gets depth 1.
    for (uint32_t i = 0; i < n; ++i) {
        if (state[i] == 2)
            continue;
        path.clear();
        uint32_t cur = i;
        while (cur != kNoNode && state[cur] == 0) {
            state[cur] = 1;
            path.push_back(cur);
            cur = models_[cur].parent;
        }
        // E.g. A's parent is B and B's parent is A: from A the path is [A, B] and the walk returns
        // to A, so B's parent is cut and B gets depth 1, A depth 2.
        if (cur != kNoNode && state[cur] == 1) {
            // Cycle: the last node of the path points back into it; make it top-level.
            models_[path.back()].parent = kNoNode;
            cur = kNoNode;
        }
        // Depth continues from a finished ancestor, so every parent has a smaller depth than its
        // children.
        uint32_t depth = cur == kNoNode ? 0 : scene.nodes[cur].depth;
        // Assigns from the top of the path downward, marking each model finished.
        for (size_t k = path.size(); k-- > 0;) {
            scene.nodes[path[k]].depth = ++depth;
            state[path[k]] = 2;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const ModelObj& m = models_[i];
        SceneNode& node = scene.nodes[i];
        node.name = std::string(m.name);
        node.parent = m.parent;
        // Model is one of the any-subclass classes, so the subclass passed here never changes
        // which template applies.
        const Props p = propsOf(m.node, "Model", legacy_ ? std::string_view() : stripFbx(m.node->value(2).asString()));
        NodeTransformInputs& in = node.inputs;
        in.translation = p.vec3("Lcl Translation", {0, 0, 0});
        in.rotation = p.vec3("Lcl Rotation", {0, 0, 0});
        in.scaling = p.vec3("Lcl Scaling", {1, 1, 1});
        const int64_t order = p.integer("RotationOrder", 0);
        // Orders outside 0 to 6 fall back to 0.
        in.rotationOrder = order >= 0 && order <= 6 ? static_cast<int>(order) : 0;
        in.preRotation = p.vec3("PreRotation", {0, 0, 0});
        in.postRotation = p.vec3("PostRotation", {0, 0, 0});
        in.rotationOffset = p.vec3("RotationOffset", {0, 0, 0});
        in.rotationPivot = p.vec3("RotationPivot", {0, 0, 0});
        in.scalingOffset = p.vec3("ScalingOffset", {0, 0, 0});
        in.scalingPivot = p.vec3("ScalingPivot", {0, 0, 0});
        in.geometricTranslation = p.vec3("GeometricTranslation", {0, 0, 0});
        in.geometricRotation = p.vec3("GeometricRotation", {0, 0, 0});
        in.geometricScaling = p.vec3("GeometricScaling", {1, 1, 1});
        // InheritType 0 and 2 pick the two special modes; 1 and any other value mean normal
        // inheritance.
        const int64_t inherit = p.integer("InheritType", 1);
        in.inherit = inherit == 0 ? InheritMode::ComponentScale
                                  : (inherit == 2 ? InheritMode::IgnoreParentScale : InheritMode::Normal);
    }
    // Runs only after every node's inputs and parent are filled.
    computeNodeTransforms(scene.nodes);
    return true;
}

void Builder::buildCameras(Scene& scene)
{
    scene.cameras.resize(cameras_.size());
    for (size_t i = 0; i < cameras_.size(); ++i) {
        const CameraObj& c = cameras_[i];
        Camera& cam = scene.cameras[i];
        cam.name = std::string(c.name);
        // Sorted and deduplicated, because the same model can be connected to a camera more than
        // once.
        cam.instances = c.instances;
        std::sort(cam.instances.begin(), cam.instances.end());
        cam.instances.erase(std::unique(cam.instances.begin(), cam.instances.end()), cam.instances.end());
        // A 6.x camera is a Model object, so the Model template applies.
        const Props p = propsOf(c.node, legacy_ ? "Model" : "NodeAttribute", c.subClass);
        CameraInputs& in = cam.inputs;
        in.focalLength = p.real("FocalLength", 0.0);
        in.apertureFormat = static_cast<int>(p.integer("ApertureFormat", 0));
        // Film size and squeeze defaults depend on the aperture format read just before.
        const Vec2d film = defaultFilmSizeInch(in.apertureFormat);
        in.filmWidth = p.real("FilmWidth", film.x);
        in.filmHeight = p.real("FilmHeight", film.y);
        in.filmSqueezeRatio = p.real("FilmSqueezeRatio", defaultFilmSqueeze(in.apertureFormat));
        in.apertureMode = static_cast<int>(p.integer("ApertureMode", 2));
        in.gateFit = static_cast<int>(p.integer("GateFit", 0));
        in.aspectRatioMode = static_cast<int>(p.integer("AspectRatioMode", 0));
        // The long name wins whenever the object or its template has it; the short name is the
        // fallback.
        in.aspectWidth = p.has("AspectWidth") ? p.real("AspectWidth", 0.0) : p.real("AspectW", 0.0);
        in.aspectHeight = p.has("AspectHeight") ? p.real("AspectHeight", 0.0) : p.real("AspectH", 0.0);
        in.fieldOfView = p.real("FieldOfView", 0.0);
        in.fieldOfViewX = p.real("FieldOfViewX", 0.0);
        in.fieldOfViewY = p.real("FieldOfViewY", 0.0);
        computeCameraValues(cam);
    }
}

// Reads an array child as int32 without a copy when the stored type already matches.
struct IntArray {
    Span<int32_t> span;
    std::vector<int32_t> storage;
    // False only when the node exists but getArray fails to read it; a missing node stays ok with
    // an empty span.
    bool ok = true;
};
// An int32 array points into the document; any other storage is converted into out.storage, so the
// span is valid only while out lives.
void readInts(const Node* node, IntArray& out)
{
    // Reset first, so a missing node gives an empty span.
    out.span = {};
    if (!node)
        return;
    if (node->valueCount() == 1 && node->value(0).type() == 'i') {
        out.span = node->value(0).int32Array();
        return;
    }
    out.ok = getArray(*node, out.storage);
    out.span = {out.storage.data(), out.storage.size()};
}

enum class UvMapping { PolygonVertex, Vertex, Polygon, AllSame, Unsupported };

// "ByVertice" is accepted as another spelling of ByVertex; any other string, the empty one
// included, is Unsupported.
UvMapping parseMapping(std::string_view m)
{
    if (m == "ByPolygonVertex")
        return UvMapping::PolygonVertex;
    if (m == "ByVertex" || m == "ByVertice")
        return UvMapping::Vertex;
    if (m == "ByPolygon")
        return UvMapping::Polygon;
    if (m == "AllSame")
        return UvMapping::AllSame;
    return UvMapping::Unsupported;
}

// Points an attribute's values at a number array child: in place when the document stores doubles,
// else converted into the attribute's storage.
template <typename T>
bool bindValues(const Node* node, VertexAttrib<T>& attrib)
{
    // Zero-copy only for a single double array; numValues counts whole tuples, e.g. 7 doubles give
    // 2 Vec3d.
    if (node && node->valueCount() == 1 && node->value(0).type() == 'd') {
        const Span<double> span = node->value(0).doubleArray();
        attrib.valueData = span.data();
        attrib.numValues = span.size() / VertexAttrib<T>::kComponents;
        return true;
    }
    std::vector<double> values;
    // A missing node gives an empty value list and succeeds.
    if (node && !getArray(*node, values))
        return false;
    // Drops a trailing partial tuple, e.g. 7 numbers become 6 for Vec3d.
    values.resize(values.size() - values.size() % VertexAttrib<T>::kComponents);
    attrib.setValues(std::move(values));
    return true;
}

bool Builder::buildMesh(const Node& geom, std::string_view name, MeshData& mesh)
{
    mesh.name = std::string(name);
    // Keeps the document alive while attributes point into its arrays.
    mesh.document = document_;
    VertexAttrib<Vec3d>& positions = mesh.vertexPosition;
    // A missing Vertices child gives zero points and succeeds through the early return below.
    if (!bindValues(geom.findChild("Vertices"), positions))
        return fail("mesh '" + mesh.name + "': Vertices is not a number array");
    positions.exists = true;
    const size_t numPoints = positions.numValues;
    if (numPoints == 0)
        return true;  // no control points: a mesh without faces

    IntArray pvi;
    readInts(geom.findChild("PolygonVertexIndex"), pvi);
    if (!pvi.ok)
        return fail("mesh '" + mesh.name + "': PolygonVertexIndex is not a number array");
    const size_t numIndices = pvi.span.size();
    // Corner positions and face offsets are stored as 32-bit values, so the count has to stay
    // below this bound.
    if (numIndices >= 0x7fffffffu)
        return fail("mesh '" + mesh.name + "': too many polygon corners");
    mesh.numIndices = numIndices;
    std::vector<uint32_t> pointOf(numIndices);
    uint32_t faceBegin = 0;
    size_t maxCorners = 0;
    const int32_t* src = pvi.span.data();
    // A negative entry ends a polygon and holds the bitwise complement of the point index, e.g. 0,
    // 1, ~2 is one triangle on points 0, 1 and 2; the final corner also ends a polygon when it is
    // not negative.
    for (size_t i = 0; i < numIndices; ++i) {
        int32_t v = src[i];
        const bool last = v < 0 || i + 1 == numIndices;
        if (v < 0)
            v = ~v;
        if (static_cast<size_t>(v) >= numPoints)
            return fail("mesh '" + mesh.name + "': corner " + std::to_string(i) + " refers to control point " +
                        std::to_string(v) + " of " + std::to_string(numPoints));
        pointOf[i] = static_cast<uint32_t>(v);
        if (last) {
            const uint32_t count = static_cast<uint32_t>(i + 1) - faceBegin;
            mesh.faces.push_back({faceBegin, count});
            maxCorners = std::max<size_t>(maxCorners, count);
            faceBegin = static_cast<uint32_t>(i + 1);
        }
    }
    // An n-corner polygon fans into n-2 triangles, e.g. 2 when the largest polygon is a quad.
    mesh.maxFaceTriangles = maxCorners >= 3 ? maxCorners - 2 : 0;
    positions.setIndices(std::move(pointOf));

    // UV sets: sorted by set index (stable); the first usable one is the default.
    struct UvSet {
        int64_t setIndex;
        const Node* node;
    };
    std::vector<UvSet> sets;
    // Keeps UV layers whose array is non-empty and of even size and whose mapping is supported. An
    // odd size fails the whole mesh; an empty or unsupported layer is only skipped.
    for (const Node& c : geom.children()) {
        if (c.name() != "LayerElementUV")
            continue;
        const Node* uv = c.findChild("UV");
        if (!uv)
            continue;
        size_t count = 0;
        // Counts the values of a single array without copying; any other form is converted just to
        // count it.
        if (uv->valueCount() == 1 && uv->value(0).isArray()) {
            count = uv->value(0).arraySize();
        } else {
            std::vector<double> values;
            if (!getArray(*uv, values))
                return fail("mesh '" + mesh.name + "': UV is not a number array");
            count = values.size();
        }
        if (count % 2 != 0)
            return fail("mesh '" + mesh.name + "': UV array has an odd number of values (" + std::to_string(count) + ")");
        if (count == 0)
            continue;
        const Node* mapNode = c.findChild("MappingInformationType");
        if (parseMapping(mapNode ? mapNode->value(0).asString() : std::string_view()) == UvMapping::Unsupported)
            continue;
        // The set index is the layer's first value.
        sets.push_back({c.value(0).asInt64(), &c});
    }
    // A stable sort keeps file order among equal set indices, so the first of two set-0 layers is
    // chosen.
    std::stable_sort(sets.begin(), sets.end(), [](const UvSet& a, const UvSet& b) { return a.setIndex < b.setIndex; });
    if (sets.empty())
        return true;

    const Node& layer = *sets.front().node;
    VertexAttrib<Vec2d>& uvs = mesh.vertexUv;
    if (!bindValues(layer.findChild("UV"), uvs))
        return fail("mesh '" + mesh.name + "': UV is not a number array");
    IntArray uvIndex;
    const Node* uvIndexNode = layer.findChild("UVIndex");
    readInts(uvIndexNode, uvIndex);
    if (!uvIndex.ok)
        return fail("mesh '" + mesh.name + "': UVIndex is not a number array");
    const bool indexed = uvIndexNode != nullptr;
    const size_t numValues = uvs.numValues;
    // The mapping child exists here, because layers without one parse as Unsupported and never
    // enter sets.
    UvMapping mapping = parseMapping(layer.findChild("MappingInformationType")->value(0).asString());
    // ByPolygon with one value or index per corner is read as ByPolygonVertex, e.g. 4 corners with
    // 4 UV indices.
    if (mapping == UvMapping::Polygon && (indexed ? uvIndex.span.size() : numValues) == numIndices)
        mapping = UvMapping::PolygonVertex;
    uvs.exists = true;

    // numValues is at least 1, because sets only keeps layers with a non-zero, even UV count;
    // missing or out-of-range indices fall back to this last value.
    const uint32_t lastValue = static_cast<uint32_t>(numValues - 1);
    const int32_t* idx = uvIndex.span.data();
    const size_t idxCount = uvIndex.span.size();

    // The common case reads the file's index array in place: one index per corner, all in range.
    if (mapping == UvMapping::PolygonVertex && indexed && idxCount >= numIndices && uvIndex.storage.empty() &&
        reinterpret_cast<uintptr_t>(idx) % alignof(uint32_t) == 0) {
        bool inRange = true;
        for (size_t i = 0; i < numIndices; ++i)
            inRange &= static_cast<uint32_t>(idx[i]) < numValues;
        if (inRange) {
            uvs.indexData = reinterpret_cast<const uint32_t*>(idx);
            uvs.numIndices = numIndices;
            return true;
        }
    }

    // Maps a position in the index space, which is a corner, control point or face, to a UV value;
    // an unindexed layer uses the position itself. E.g. with 3 values, index 5 or -1 gives 2.
    auto resolve = [&](size_t k) -> uint32_t {
        int64_t v;
        if (indexed) {
            if (k >= idxCount)
                return lastValue;
            v = idx[k];
        } else {
            v = static_cast<int64_t>(k);
        }
        return (v < 0 || static_cast<uint64_t>(v) >= numValues) ? lastValue : static_cast<uint32_t>(v);
    };
    // Zero-initialised, which is the result the AllSame mapping leaves in place.
    std::vector<uint32_t> indices(numIndices);
    uint32_t* out = indices.data();
    switch (mapping) {
    case UvMapping::PolygonVertex:
        for (size_t i = 0; i < numIndices; ++i)
            out[i] = resolve(i);
        break;
    case UvMapping::Vertex:
        // Looks up each corner's control point, so the position indices set above must come first.
        for (size_t i = 0; i < numIndices; ++i)
            out[i] = resolve(positions.indexData[i]);
        break;
    case UvMapping::Polygon:
        // Every corner of face f takes the one value resolved for f.
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            const uint32_t v = resolve(f);
            for (uint32_t k = 0; k < mesh.faces[f].numIndices; ++k)
                out[mesh.faces[f].indexBegin + k] = v;
        }
        break;
    default:  // all the same: value 0
        break;
    }
    uvs.setIndices(std::move(indices));
    return true;
}

bool Builder::buildMeshes(Scene& scene)
{
    scene.meshes.resize(meshes_.size());
    for (size_t i = 0; i < meshes_.size(); ++i) {
        const MeshObj& m = meshes_[i];
        Mesh& mesh = scene.meshes[i];
        mesh.instances = m.instances;
        std::sort(mesh.instances.begin(), mesh.instances.end());
        mesh.instances.erase(std::unique(mesh.instances.begin(), mesh.instances.end()), mesh.instances.end());
        // Shared, so copies of the Scene, such as the one evaluateScene makes, use the same mesh
        // data.
        auto data = std::make_shared<MeshData>();
        // The first mesh that fails aborts the whole build.
        if (!buildMesh(*m.node, m.name, *data))
            return false;
        mesh.data = std::move(data);
    }
    return true;
}

// `Pre-Extrapolation` / `Post-Extrapolation { Type: c  Repetition: n }`; a repetition count of 0
// makes the repeating kinds constant.
Extrapolation parseExtrapolation(const Node* node, int64_t& repetition)
{
    // Stays -1 unless a non-negative Repetition is read.
    repetition = -1;
    if (!node)
        return Extrapolation::Constant;
    const Node* type = node->findChild("Type");
    const Node* rep = node->findChild("Repetition");
    if (!type)
        return Extrapolation::Constant;
    const Value& v = type->value(0);
    // Type may be a string or a number; either way it is compared as a letter code, and an empty
    // string gives 0.
    const int code = v.isString() ? (v.asString().empty() ? 0 : v.asString()[0]) : v.asInt();
    // A Repetition of 0 turns R, M, A and unknown codes into Constant; C and K keep their kind.
    if (rep && rep->value(0).asInt64() == 0 && code != 'C' && code != 'K')
        return Extrapolation::Constant;
    if (rep)
        repetition = rep->value(0).asInt64() < 0 ? -1 : rep->value(0).asInt64();
    switch (code) {
    case 'K': return Extrapolation::Slope;
    case 'R': return Extrapolation::Repeat;
    case 'M': return Extrapolation::Mirror;
    case 'A': return Extrapolation::RepeatRelative;
    // Unknown codes, C included, become Constant.
    default: return Extrapolation::Constant;
    }
}

bool Builder::readCurve(const Node& node, AnimCurve& curve)
{
    const Node* timeNode = node.findChild("KeyTime");
    const Node* valueNode = node.findChild("KeyValueFloat");
    const Node* flagNode = node.findChild("KeyAttrFlags");
    const Node* dataNode = node.findChild("KeyAttrDataFloat");
    const Node* refNode = node.findChild("KeyAttrRefCount");
    // All five key arrays are required; a curve that lacks any of them fails the build.
    if (!timeNode || !valueNode || !flagNode || !dataNode || !refNode)
        return fail("animation curve " + std::to_string(node.value(0).asInt64()) + " lacks a key array");
    std::vector<int64_t> times;
    std::vector<double> values;
    std::vector<int32_t> flags, refs;
    std::vector<float> data;
    if (!getArray(*timeNode, times) || !getArray(*valueNode, values) || !getArray(*flagNode, flags) ||
        !getArray(*dataNode, data) || !getArray(*refNode, refs))
        return fail("animation curve " + std::to_string(node.value(0).asInt64()) + ": bad key array");
    if (times.size() != values.size())
        return fail("animation curve " + std::to_string(node.value(0).asInt64()) + ": " +
                    std::to_string(times.size()) + " key times but " + std::to_string(values.size()) + " values");
    // Flags and data are stored per run of keys: refs[r] keys share flags[r] and data[4r] to
    // data[4r+3]. E.g. refs {2, 1}: keys 0 and 1 use run 0, and key 2 uses run 1.
    std::vector<RawKey> raw(times.size());
    size_t run = 0;
    int64_t leftInRun = refs.empty() ? 0 : refs[0];
    for (size_t k = 0; k < raw.size(); ++k) {
        // Runs with a count of zero are skipped; once refs is used up, the last run covers every
        // remaining key.
        while (leftInRun <= 0 && run + 1 < refs.size())
            leftInRun = refs[++run];
        RawKey& r = raw[k];
        r.time = seconds(times[k]);
        r.value = values[k];
        // Missing flags keep RawKey's default, and missing data entries become 0.
        if (run < flags.size())
            r.flags = static_cast<uint32_t>(flags[run]);
        for (int w = 0; w < 4; ++w)
            r.data[w] = 4 * run + w < data.size() ? data[4 * run + w] : 0.0f;
        --leftInRun;
    }
    buildKeyframes(raw, curve.keys);
    curve.pre = parseExtrapolation(node.findChild("Pre-Extrapolation"), curve.preRepetition);
    curve.post = parseExtrapolation(node.findChild("Post-Extrapolation"), curve.postRepetition);
    // The curve keeps the rate that its key times were converted with.
    curve.ticksPerSecond = ticksPerSecond_;
    return true;
}

bool Builder::buildAnimation(Scene& scene)
{
    auto anim = std::make_shared<Animation>();
    // 6.x has no curve objects, so the takes are parsed instead; nodes and cameras are already
    // built, and the take reader reads defaults from them.
    if (legacy_) {
        if (!readTakes(scene, *anim))
            return false;
        scene.anim = std::move(anim);
        return true;
    }
    // Indexed like curves_, which is the indexing that curve nodes store.
    anim->curves.resize(curves_.size());
    for (size_t i = 0; i < curves_.size(); ++i)
        if (!readCurve(*curves_[i], anim->curves[i]))
            return false;
    // Only the first animation stack in object order is used; any others are ignored.
    if (!stacks_.empty()) {
        std::vector<uint32_t> layerIds = stacks_[0].layers;
        // Layers follow their order in layers_, which is object order rather than connection
        // order, with duplicates removed.
        std::sort(layerIds.begin(), layerIds.end());
        layerIds.erase(std::unique(layerIds.begin(), layerIds.end()), layerIds.end());
        for (uint32_t li : layerIds) {
            const LayerObj& lo = layers_[li];
            const Props p = propsOf(lo.node, "AnimationLayer", {});
            AnimLayer layer;
            // A weight of 100 is used when neither the layer nor its template sets one.
            layer.weight = p.real("Weight", 100.0);
            layer.blendMode = static_cast<int>(p.integer("BlendMode", 0));
            layer.rotationAccumulation = static_cast<int>(p.integer("RotationAccumulationMode", 0));
            layer.scaleAccumulation = static_cast<int>(p.integer("ScaleAccumulationMode", 0));
            for (uint32_t ci : lo.curveNodes) {
                const CurveNodeObj& co = curveNodes_[ci];
                if (!co.hasTarget)
                    continue;
                AnimCurveNode cn;
                cn.kind = co.kind;
                cn.target = co.target;
                cn.prop = co.prop;
                // Channel defaults come only from the curve node's own block, not from a template.
                const PropBlock block = propBlockOf(co.node);
                for (int c = 0; c < 3; ++c) {
                    cn.defaults[c] = curveNodeDefault(block, c);
                    cn.curves[c] = co.curves[c];
                }
                layer.curveNodes.push_back(cn);
            }
            anim->layers.push_back(std::move(layer));
        }
    }
    scene.anim = std::move(anim);
    return true;
}

// 6.x keys: time, value, mode and its extra entries, as a flat list.
bool Builder::readTakeKeys(const Node& channel, AnimCurve& curve)
{
    // A channel without keys succeeds with no keys.
    const Node* keyNode = channel.findChild("Key");
    if (!keyNode)
        return true;
    const Span<Value> v = keyNode->values();
    const bool v5000 = doc_.version() == 5000;
    std::vector<RawKey> raw;
    std::vector<char> autoSlope;
    size_t i = 0;
    // Reads an entry as a letter code: the first character of a string or the integer value; past
    // the end, or for an empty string, it gives 0.
    auto code = [&](size_t k) -> int {
        if (k >= v.size())
            return 0;
        if (v[k].isString())
            return v[k].asString().empty() ? 0 : v[k].asString()[0];
        return v[k].asInt();
    };
    const Node* countNode = channel.findChild("KeyCount");
    // Without KeyCount the loop runs until the values are used up.
    const int64_t keyCount = countNode ? countNode->value(0).asInt64() : INT64_MAX;
    // Each key is a time, a value and a mode, followed by entries that depend on the mode; at
    // least three entries must remain.
    while (i + 2 < v.size() && static_cast<int64_t>(raw.size()) < keyCount) {
        RawKey r;
        r.time = seconds(v[i].asInt64());
        r.value = v[i + 1].asDouble();
        const int mode = code(i + 2);
        i += 3;
        bool isAuto = false;
        // Constant keys take one more entry, where "n" selects the next-key variant.
        if (mode == 'C') {
            r.flags = keyflag::kConstant | (code(i) == 'n' ? keyflag::kConstantNext : 0);
            i += 1;
        } else if (mode == 'U') {
            r.flags = keyflag::kCubic | keyflag::kUser;
            const int slope = code(i);
            i += 1;
            int weightEntries = 1;
            // "s" and "b" carry two explicit slopes into data[0] and data[1].
            if (slope == 's' || slope == 'b') {
                r.data[0] = i < v.size() ? v[i].asFloat() : 0.0f;
                r.data[1] = i + 1 < v.size() ? v[i + 1].asFloat() : 0.0f;
                i += 2;
            } else if (slope == 'a') {
                isAuto = true;
                if (v5000)
                    weightEntries = 0;
            } else if (slope == 'p') {
                i += 2;
                weightEntries = 2;
            } else if (slope == 't') {
                i += 3;
                weightEntries = 0;
            }
            // Each weight entry is a code: "a" carries right and next-left weights, "l" and "r"
            // carry one, and any other code uses only its own entry.
            for (int w = 0; w < weightEntries; ++w) {
                const int wm = code(i);
                i += 1;
                if (wm == 'a') {
                    r.rightWeight = i < v.size() ? v[i].asFloat() : 0.333333f;
                    r.nextLeftWeight = i + 1 < v.size() ? v[i + 1].asFloat() : 0.333333f;
                    i += 2;
                } else if (wm == 'l') {
                    r.nextLeftWeight = i < v.size() ? v[i].asFloat() : 0.333333f;
                    i += 1;
                } else if (wm == 'r') {
                    r.rightWeight = i < v.size() ? v[i].asFloat() : 0.333333f;
                    i += 1;
                }
            }
        } else {
            // Any other mode, a missing code included, is linear and uses no further entries.
            r.flags = keyflag::kLinear;
        }
        raw.push_back(r);
        autoSlope.push_back(isAuto ? 1 : 0);
    }
    // Automatic 6.x slopes from the neighbouring keys (time independent, clamped progressively).
    auto slopeAt = [&](size_t k) -> float {
        // The first and last keys, and keys not strictly between their neighbours in time, get
        // slope 0.
        if (k == 0 || k + 1 >= raw.size())
            return 0.0f;
        const double tPrev = raw[k - 1].time, t = raw[k].time, tNext = raw[k + 1].time;
        if (!(tPrev < t && t < tNext))
            return 0.0f;
        const double vPrev = raw[k - 1].value, val = raw[k].value, vNext = raw[k + 1].value;
        // Starts from the chord through both neighbours and caps its size so a third of each
        // interval never passes a neighbour's value. E.g. values 0, 10, 10 at times 0, 1, 2: chord
        // 5, right cap 0, slope 0.
        double slope = (vNext - vPrev) / (tNext - tPrev);
        const double sign = slope < 0.0 ? -1.0 : (slope > 0.0 ? 1.0 : 0.0);
        double maxLeft = sign * (val - vPrev) / (0.333333f * (t - tPrev));
        double maxRight = sign * (vNext - val) / (0.333333f * (tNext - t));
        // A negative cap, at an extremum, or a NaN cap becomes 0, which flattens the tangent.
        if (!(maxLeft >= 0.0))
            maxLeft = 0.0;
        if (!(maxRight >= 0.0))
            maxRight = 0.0;
        const double mag = std::min(std::min(std::fabs(slope), maxLeft), maxRight);
        return static_cast<float>(sign < 0.0 ? -mag : mag);
    };
    for (size_t k = 0; k < raw.size(); ++k) {
        if (!autoSlope[k])
            continue;
        raw[k].data[0] = slopeAt(k);
        // data[1] gets the automatic slope computed at the next key, or 0 for the last key.
        raw[k].data[1] = k + 1 < raw.size() ? slopeAt(k + 1) : 0.0f;
    }
    buildKeyframes(raw, curve.keys);
    return true;
}

bool Builder::readTakeChannel(const Node& channel, double defaults[3], int32_t curves[3], Animation& anim)
{
    bool any = false;
    // A Default child sets the channel's rest value. A curve is added only when it has keys, but
    // the channel counts as read either way.
    auto addCurve = [&](const Node& ch, int c) {
        if (const Node* d = ch.findChild("Default"))
            defaults[c] = d->value(0).asDouble();
        AnimCurve curve;
        curve.ticksPerSecond = ticksPerSecond_;
        if (!readTakeKeys(ch, curve))
            return false;
        if (!curve.keys.empty()) {
            curves[c] = static_cast<int32_t>(anim.curves.size());
            anim.curves.push_back(std::move(curve));
        }
        any = true;
        return true;
    };
    bool hasSub = false;
    for (const Node& sub : channel.children()) {
        if (sub.name() != "Channel")
            continue;
        // Sub-channels are X, Y and Z or "d|" names; others are skipped.
        const int c = channelOf(sub.value(0).asString());
        if (c < 0)
            continue;
        hasSub = true;
        if (!addCurve(sub, c))
            return false;
    }
    // A channel with no sub-channels is a single-value property, read into channel 0.
    if (!hasSub && (channel.findChild("Key") || channel.findChild("Default"))) {
        if (!addCurve(channel, 0))
            return false;
    }
    // False when nothing was read, so the caller adds no curve node.
    return any;
}

bool Builder::readTakes(Scene& scene, Animation& anim)
{
    const Node* takes = doc_.find("Takes");
    // Only the first Take is read.
    const Node* take = takes ? takes->findChild("Take") : nullptr;
    if (!take)
        return true;
    AnimLayer layer;
    for (const Node& m : take->children()) {
        if (m.name() != "Model")
            continue;
        // Takes name models by the same full name that names_ is keyed by.
        auto it = names_.find(m.value(0).asString());
        if (it == names_.end() || it->second.kind != Kind::Model)
            continue;
        const uint32_t model = it->second.index;
        auto addProp = [&](const Node& channel, std::string_view propName) {
            AnimCurveNode cn;
            AnimProp p;
            if (parseNodeProp(propName, p)) {
                cn.kind = AnimTargetKind::Node;
                cn.target = model;
            } else if (parseCameraProp(propName, p) && models_[model].camera >= 0) {
                cn.kind = AnimTargetKind::Camera;
                cn.target = static_cast<uint32_t>(models_[model].camera);
            } else {
                // Unknown properties are skipped without error.
                return true;
            }
            cn.prop = p;
            // A channel the take leaves out keeps the object's own value.
            targetValue(scene.nodes, scene.cameras, cn, cn.defaults);
            // A channel that yields nothing adds no curve node.
            if (!readTakeChannel(channel, cn.defaults, cn.curves, anim))
                return true;
            layer.curveNodes.push_back(cn);
            return true;
        };
        for (const Node& ch : m.children()) {
            if (ch.name() != "Channel")
                continue;
            const std::string_view chName = ch.value(0).asString();
            // Transform groups the T, R and S sub-channels, mapped to the local translation,
            // rotation and scaling.
            if (chName == "Transform") {
                for (const Node& trs : ch.children()) {
                    if (trs.name() != "Channel")
                        continue;
                    const std::string_view t = trs.value(0).asString();
                    if (t == "T")
                        addProp(trs, "Lcl Translation");
                    else if (t == "R")
                        addProp(trs, "Lcl Rotation");
                    else if (t == "S")
                        addProp(trs, "Lcl Scaling");
                }
            } else {
                addProp(ch, chName);
            }
        }
    }
    // The take becomes one layer, added even when empty.
    anim.layers.push_back(std::move(layer));
    return true;
}

std::unique_ptr<Scene> Builder::build()
{
    readHeader();
    readTemplates();
    if (!readObjects())
        return nullptr;
    // Must follow readObjects, which fills the ids and names that connections resolve against.
    readConnections();

    auto scene = std::make_unique<Scene>();
    {
        // No template applies, so only GlobalSettings' own block is searched.
        const Props gs{propBlockOf(globalSettings_), {}};
        // The factor is multiplied by 0.01 to get metres, e.g. 1.0 gives 0.01 and 100 gives 1, and
        // the result is then snapped to an exact power of ten.
        scene->settings.unitMeters = snapUnit(gs.real("UnitScaleFactor", 1.0) * 0.01);
    }
    if (!buildNodes(*scene))
        return nullptr;
    buildCameras(*scene);
    // With meshes turned off the step is skipped and scene.meshes stays empty.
    if (options_.meshes && !buildMeshes(*scene))
        return nullptr;
    if (!buildAnimation(*scene))
        return nullptr;
    return scene;
}

}  // namespace

Scene::Scene() = default;
Scene::~Scene() = default;
// A copy shares members held by shared pointer, such as mesh data and the animation, and
// duplicates the node and camera lists.
Scene::Scene(const Scene&) = default;
Scene& Scene::operator=(const Scene&) = default;

// The only nodes whose arrays the scene reads: mesh positions, polygons and UV sets, and the
// animation curves. Normals, tangents, colours, edges and the like, often most of a file, are
// left unread, and without meshes the mesh arrays too.
namespace {
// Returns one of two function-local statics, so the reference stays valid for every caller.
const ReadOptions& sceneReadOptions(const LoadOptions& options)
{
    static const ReadOptions withMeshes{{"Vertices", "PolygonVertexIndex", "UV", "UVIndex", "KeyTime",
                                         "KeyValueFloat", "KeyAttrFlags", "KeyAttrDataFloat", "KeyAttrRefCount"}};
    static const ReadOptions withoutMeshes{
        {"KeyTime", "KeyValueFloat", "KeyAttrFlags", "KeyAttrDataFloat", "KeyAttrRefCount"}};
    return options.meshes ? withMeshes : withoutMeshes;
}
}  // namespace

std::unique_ptr<Scene> buildScene(std::shared_ptr<const Document> doc, std::string* error)
{
    return buildScene(std::move(doc), LoadOptions{}, error);
}

std::unique_ptr<Scene> buildScene(std::shared_ptr<const Document> doc, const LoadOptions& options, std::string* error)
{
    // A null document returns null without setting the error string.
    if (!doc)
        return nullptr;
    Builder builder(std::move(doc), options, error);
    return builder.build();
}

std::unique_ptr<Scene> loadFile(const std::string& path, std::string* error)
{
    return loadFile(path, LoadOptions{}, error);
}

std::unique_ptr<Scene> loadFile(const std::string& path, const LoadOptions& options, std::string* error)
{
    // Shared, so meshes can keep the document alive after loading.
    auto doc = std::make_shared<Document>();
    // Read errors come from the document; build errors come from the builder.
    if (!doc->loadFile(path, sceneReadOptions(options))) {
        if (error)
            *error = doc->error();
        return nullptr;
    }
    return buildScene(std::move(doc), options, error);
}

std::unique_ptr<Scene> loadMemory(const void* data, size_t size, std::string* error)
{
    return loadMemory(data, size, LoadOptions{}, error);
}

std::unique_ptr<Scene> loadMemory(const void* data, size_t size, const LoadOptions& options, std::string* error)
{
    auto doc = std::make_shared<Document>();
    if (!doc->loadMemory(data, size, sceneReadOptions(options))) {
        if (error)
            *error = doc->error();
        return nullptr;
    }
    return buildScene(std::move(doc), options, error);
}

// Null when the scene has no animation. Otherwise it returns a copy with the animation applied at
// the given time, and transforms and camera values recomputed from the animated inputs in the
// order build uses.
std::unique_ptr<Scene> evaluateScene(const Scene& scene, double time)
{
    if (!scene.anim)
        return nullptr;
    auto out = std::make_unique<Scene>(scene);
    applyAnimation(*scene.anim, time, out->nodes, out->cameras);
    computeNodeTransforms(out->nodes);
    for (Camera& c : out->cameras)
        computeCameraValues(c);
    return out;
}

}  // namespace fbx
