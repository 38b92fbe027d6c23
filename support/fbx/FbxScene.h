// The meaning layer of our FBX reader: from the parsed document to nodes with world transforms,
// cameras with their derived angles and film sizes, polygon meshes with their default UV set,
// and the scene's default animation, which can be evaluated at a time.
//
// Values carry the meaning the scene loaders expect: no unit or axis conversion is applied, so
// positions, translations and matrices stay in file units and file axes. Field names follow the
// loaders' vocabulary (node_to_world, geometry_to_world, focal_length_mm, ...) in camel case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fbx {

struct Vec2d {
    double x = 0.0;
    double y = 0.0;
};

struct Vec3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct Quat {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

// Affine 3x4 matrix: three basis columns and a translation column; maps p to
// cols[0]*p.x + cols[1]*p.y + cols[2]*p.z + cols[3].
struct Matrix {
    Vec3d cols[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
};

extern const Matrix kIdentityMatrix;

// The position p mapped by m as a point (each row summed left to right).
Vec3d transformPosition(const Matrix& m, const Vec3d& p);
// a * b: b is applied first.
Matrix matrixMul(const Matrix& a, const Matrix& b);

// Translation, rotation and scale; M = T * R * S.
struct Transform {
    Vec3d translation;
    Quat rotation;
    Vec3d scale{1.0, 1.0, 1.0};
};
Matrix transformToMatrix(const Transform& t);

// Euler angles (degrees) to a quaternion; order 0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY, 5 ZYX.
Quat eulerToQuat(const Vec3d& degrees, int order);
// Euler angles (degrees) of a unit quaternion in the given order; eulerToQuat gives it back.
Vec3d quatToEuler(const Quat& q, int order);
// The rotation of a unit quaternion scaled by w (w = 0 identity, 1 the rotation itself).
Quat quatPow(const Quat& q, double w);
Quat quatMul(const Quat& a, const Quat& b);
Vec3d quatRotate(const Quat& q, const Vec3d& v);

enum class InheritMode { Normal, ComponentScale, IgnoreParentScale };

// The transform inputs of a node, as read from its properties (or animated).
struct NodeTransformInputs {
    Vec3d translation;
    Vec3d rotation;
    Vec3d scaling{1.0, 1.0, 1.0};
    int rotationOrder = 0;  // 6 (spheric) gives no rotation
    Vec3d preRotation;
    Vec3d postRotation;
    Vec3d rotationOffset;
    Vec3d rotationPivot;
    Vec3d scalingOffset;
    Vec3d scalingPivot;
    Vec3d geometricTranslation;
    Vec3d geometricRotation;
    Vec3d geometricScaling{1.0, 1.0, 1.0};
    InheritMode inherit = InheritMode::Normal;
};

// The local transform built from the inputs (pivots, offsets, pre/post rotation, scale).
Transform localTransform(const NodeTransformInputs& in);
// The geometric (geometry-only) transform of the inputs.
Transform geometricTransform(const NodeTransformInputs& in);

constexpr uint32_t kNoNode = 0xffffffffu;

struct SceneNode {
    std::string name;
    uint32_t parent = kNoNode;  // kNoNode: directly under the scene root
    uint32_t depth = 0;         // 1 for nodes directly under the root
    NodeTransformInputs inputs;
    Matrix nodeToWorld;
    Matrix geometryToWorld;
    Matrix unscaledToWorld;  // node_to_world without the node's own scale (for inheritance)
    Vec3d inheritScale{1.0, 1.0, 1.0};
    uint32_t scaleSource = kNoNode;  // node whose inherited scale applies under non-normal modes
};

// The camera property inputs, as read from its properties (or animated).
// Film width, height and squeeze are resolved at load (aperture format defaults applied).
struct CameraInputs {
    double focalLength = 0.0;
    double filmWidth = 0.0;
    double filmHeight = 0.0;
    double filmSqueezeRatio = 1.0;
    int apertureFormat = 0;
    int apertureMode = 2;
    int gateFit = 0;
    int aspectRatioMode = 0;
    double aspectWidth = 0.0;
    double aspectHeight = 0.0;
    double fieldOfView = 0.0;
    double fieldOfViewX = 0.0;
    double fieldOfViewY = 0.0;
};

struct Camera {
    std::string name;
    std::vector<uint32_t> instances;  // node indices, in file order of the nodes
    CameraInputs inputs;
    double focalLengthMm = 0.0;
    Vec2d filmSizeInch;
    Vec2d fieldOfViewDeg;
    double aspectRatio = 1.0;
};

// Film size (inch) and squeeze ratio of an aperture format, for cameras that do not give them.
Vec2d defaultFilmSizeInch(int apertureFormat);
double defaultFilmSqueeze(int apertureFormat);

// Derives focal length, film size, aspect and angles from the inputs.
void computeCameraValues(Camera& camera);

struct Face {
    uint32_t indexBegin = 0;
    uint32_t numIndices = 0;
};

// Per-index values: the value of mesh index i is value(indices[i]). Values (doubles, one Vec2d
// or Vec3d per value) and indices either point into the document the mesh was read from (kept
// alive by MeshData::document) or into the attribute's own storage. Not copyable, so the
// pointers cannot outlive what they point into; moving keeps them valid.
template <typename T>
struct VertexAttrib {
    static constexpr size_t kComponents = sizeof(T) / sizeof(double);

    bool exists = false;
    const double* valueData = nullptr;
    size_t numValues = 0;
    const uint32_t* indexData = nullptr;
    size_t numIndices = 0;
    std::vector<double> valueStorage;
    std::vector<uint32_t> indexStorage;

    VertexAttrib() = default;
    VertexAttrib(const VertexAttrib&) = delete;
    VertexAttrib& operator=(const VertexAttrib&) = delete;
    VertexAttrib(VertexAttrib&&) = default;
    VertexAttrib& operator=(VertexAttrib&&) = default;

    T value(size_t v) const
    {
        T t;
        std::memcpy(static_cast<void*>(&t), valueData + v * kComponents, sizeof(T));
        return t;
    }
    T operator[](size_t i) const { return value(indexData[i]); }

    void setValues(std::vector<double> values)
    {
        valueStorage = std::move(values);
        valueData = valueStorage.data();
        numValues = valueStorage.size() / kComponents;
    }
    void setIndices(std::vector<uint32_t> indices)
    {
        indexStorage = std::move(indices);
        indexData = indexStorage.data();
        numIndices = indexStorage.size();
    }
};

class Document;

struct MeshData {
    std::string name;
    std::vector<Face> faces;
    size_t numIndices = 0;
    size_t maxFaceTriangles = 0;
    VertexAttrib<Vec3d> vertexPosition;
    VertexAttrib<Vec2d> vertexUv;  // the default UV set
    std::shared_ptr<const Document> document;  // owner of arrays the attributes point into
};

struct Mesh {
    std::vector<uint32_t> instances;  // node indices, in file order of the nodes
    std::shared_ptr<const MeshData> data;  // shared between a scene and its evaluated copies
};

struct Settings {
    double unitMeters = 0.01;
};

struct Animation;

class Scene {
public:
    Settings settings;
    std::vector<SceneNode> nodes;  // file order
    std::vector<Camera> cameras;   // file order of the camera attributes
    std::vector<Mesh> meshes;      // file order of the mesh geometries
    // The default animation (first stack); null only when the scene was built without one.
    std::shared_ptr<const Animation> anim;

    Scene();
    ~Scene();
    Scene(const Scene&);
    Scene& operator=(const Scene&);
};

// What a load builds. A reader that needs only nodes, cameras and the animation leaves the meshes
// out: their arrays are then neither inflated nor checked, and the scene's mesh list is empty.
struct LoadOptions {
    bool meshes = true;
};

// Builds the scene of a parsed document. Null on failure; *error (when given) then tells why.
// The scene may keep the document alive to read mesh arrays in place.
std::unique_ptr<Scene> buildScene(std::shared_ptr<const Document> doc, std::string* error = nullptr);
std::unique_ptr<Scene> buildScene(std::shared_ptr<const Document> doc, const LoadOptions& options,
                                  std::string* error = nullptr);

// Loads a file. Null on failure; *error (when given) then tells why.
std::unique_ptr<Scene> loadFile(const std::string& path, std::string* error = nullptr);
std::unique_ptr<Scene> loadFile(const std::string& path, const LoadOptions& options, std::string* error = nullptr);
// Loads from memory (the bytes of a file; the name decides nothing about the format).
std::unique_ptr<Scene> loadMemory(const void* data, size_t size, std::string* error = nullptr);
std::unique_ptr<Scene> loadMemory(const void* data, size_t size, const LoadOptions& options,
                                  std::string* error = nullptr);

// A copy of the scene with the default animation applied at `time` seconds and every derived
// value (node matrices, camera values) recomputed. Null when the scene has no animation.
std::unique_ptr<Scene> evaluateScene(const Scene& scene, double time);

// Working storage of the polygon triangulation: a caller that triangulates many faces keeps one
// so that only a face larger than any before allocates.
struct TriangulationScratch {
    struct Point {
        double x, y;
    };
    std::vector<Point> points;
    std::vector<uint32_t> prev, next;
    std::vector<uint8_t> reflex;
    std::vector<uint32_t> reflexList;
    struct Box {  // a node of the k-d tree over the reflex corners
        double minX, minY, maxX, maxY;
        uint32_t lo, hi;  // its corners: treeItems[lo .. hi)
        bool split;
    };
    std::vector<uint32_t> treeItems;
    std::vector<Box> treeBoxes;
    std::vector<uint32_t> tri;  // 3 per corner
    std::vector<uint8_t> hasTri;
};

// Writes the triangles of a face as triples of mesh index positions into `indices` and returns
// the number of triangles; 0 when the face has fewer than three corners or `capacity` (in
// indices) cannot hold them.
uint32_t triangulateFace(uint32_t* indices, size_t capacity, const MeshData& mesh, Face face);
uint32_t triangulateFace(uint32_t* indices, size_t capacity, const MeshData& mesh, Face face,
                         TriangulationScratch& scratch);

// Recomputes node_to_world / geometry_to_world of every node from the inputs.
void computeNodeTransforms(std::vector<SceneNode>& nodes);

}  // namespace fbx
