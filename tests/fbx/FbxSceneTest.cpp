// The FBX scene layer's own values: node matrices against an independent matrix chain, camera
// values, faces and UV sets, evaluation of the default animation, triangulation, and documents
// whose connections loop or nest deeply.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FbxScene.h"
#include "FbxSceneAnim.h"

namespace {

// Checks the fbx loader, camera math, animation evaluator and triangulator by recomputing the
// expected results independently. A small row-major 4x4 matrix type rebuilds each node's transform
// chain, closed-form formulas rebuild camera angles, and shoelace areas check triangulations. Data
// files come from the TRELVIX_FBX_TEST_DATA directory through load(), while inline documents go
// through loadText(); both hand back the scene pointer and leave the fatal check to the caller.
// Most tests walk a table of Case records, so each failure message names its case. Triangulation
// tests build one-face meshes with polygon(), in which corner i is point i.
const std::string kData = TRELVIX_FBX_TEST_DATA;

// Builds the path under the data directory. A failed load is recorded as a non-fatal failure with
// the loader's error text, and the null pointer is still returned, so each caller follows with
// ASSERT_TRUE before using it.
std::unique_ptr<fbx::Scene> load(const std::string& name)
{
    std::string error;
    auto scene = fbx::loadFile(kData + "/" + name, &error);
    EXPECT_TRUE(scene) << name << ": " << error;
    return scene;
}

// Parses an in-memory document of text.size() bytes; error may stay null when the caller does not
// want the message.
std::unique_ptr<fbx::Scene> loadText(const std::string& text, std::string* error = nullptr)
{
    return fbx::loadMemory(text.data(), text.size(), error);
}

// Returns the first node whose name matches, scanning in node order. A missing name adds a
// non-fatal failure and returns null, so callers must check the pointer before use.
const fbx::SceneNode* findNode(const fbx::Scene& scene, const std::string& name)
{
    for (const fbx::SceneNode& n : scene.nodes)
        if (n.name == name)
            return &n;
    ADD_FAILURE() << "no node " << name;
    return nullptr;
}

// --- An independent formulation of the transform chain with plain 4x4 matrices -----------------

struct M4 {
    // Row-major, a[row][col], acting on column vectors; a default-constructed M4 is the identity,
    // and the builders below rely on that to set only the entries they change.
    double a[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// Plain row-by-column product x * y, so in mul(a, b) the transform b acts on a point first.
M4 mul(const M4& x, const M4& y)
{
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // r starts as the identity, so each entry is reset before the sum; without this the
            // diagonal would come out one too large.
            r.a[i][j] = 0;
            for (int k = 0; k < 4; ++k)
                r.a[i][j] += x.a[i][k] * y.a[k][j];
        }
    return r;
}

// A sign of -1 gives the inverse translation, which chain() uses to move back from a pivot.
M4 translation(const fbx::Vec3d& v, double sign = 1.0)
{
    M4 m;
    m.a[0][3] = sign * v.x;
    m.a[1][3] = sign * v.y;
    m.a[2][3] = sign * v.z;
    return m;
}

M4 scaling(const fbx::Vec3d& v)
{
    M4 m;
    m.a[0][0] = v.x;
    m.a[1][1] = v.y;
    m.a[2][2] = v.z;
    return m;
}

// Counter-clockwise rotation about axis 0 (x), 1 (y) or 2 (z). i and j are the other two axes in
// cyclic order, so axis 1 gives i = 2, j = 0 and puts +s at a[0][2] and -s at a[2][0], the usual y
// rotation.
M4 axisRotation(int axis, double degrees)
{
    const double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    M4 m;
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    m.a[i][i] = c;
    m.a[i][j] = -s;
    m.a[j][i] = s;
    m.a[j][j] = c;
    return m;
}

// Order names the axis applied first: "XYZ" is Rz * Ry * Rx.
M4 euler(const fbx::Vec3d& e, const char* order)
{
    // Angles are picked by axis, not by position in the order string: for "ZXY" the z angle is
    // still e.z.
    const double angles[3] = {e.x, e.y, e.z};
    M4 r;
    for (int k = 0; k < 3; ++k) {
        const int axis = order[k] - 'X';
        // Each new rotation is multiplied on the left, so the first letter ends rightmost and acts
        // first: "ZXY" builds Ry * Rx * Rz. The string must hold three of 'X', 'Y', 'Z', since the
        // letter minus 'X' indexes angles.
        r = mul(axisRotation(axis, angles[axis]), r);
    }
    return r;
}

// For the pure rotations built by euler() the transpose is the inverse, which chain() uses for
// Rpost^-1.
M4 transpose(const M4& m)
{
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.a[i][j] = m.a[j][i];
    return r;
}

// fbx::Matrix holds four column vectors and no bottom row; the bottom row stays (0, 0, 0, 1) from
// the identity default, and cols[3] lands in the last column as the translation.
M4 fromMatrix(const fbx::Matrix& m)
{
    M4 r;
    for (int c = 0; c < 4; ++c) {
        r.a[0][c] = m.cols[c].x;
        r.a[1][c] = m.cols[c].y;
        r.a[2][c] = m.cols[c].z;
    }
    return r;
}

// Indexed by NodeTransformInputs::rotationOrder, so only orders 0 to 5 can go through chain();
// order 6 is tested without it.
const char* kOrders[6] = {"XYZ", "XZY", "YZX", "YXZ", "ZXY", "ZYX"};

// T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1
M4 chain(const fbx::NodeTransformInputs& in)
{
    // Each factor is appended on the right, so the last one, Sp^-1, acts first on a point.
    // Wrapping the rotations between Rp and Rp^-1 turns them about the rotation pivot, and
    // wrapping S between Sp and Sp^-1 scales about the scaling pivot.
    M4 m = translation(in.translation);
    m = mul(m, translation(in.rotationOffset));
    m = mul(m, translation(in.rotationPivot));
    m = mul(m, euler(in.preRotation, "XYZ"));
    m = mul(m, euler(in.rotation, kOrders[in.rotationOrder]));
    m = mul(m, transpose(euler(in.postRotation, "XYZ")));
    m = mul(m, translation(in.rotationPivot, -1.0));
    m = mul(m, translation(in.scalingOffset));
    m = mul(m, translation(in.scalingPivot));
    m = mul(m, scaling(in.scaling));
    m = mul(m, translation(in.scalingPivot, -1.0));
    return m;
}

// Only rows 0 to 2 are compared, twelve entries, since fromMatrix always yields the bottom row (0,
// 0, 0, 1). A tolerance of 0.0 demands exact equality.
void expectNear(const M4& expected, const M4& actual, double tol, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(expected.a[i][j], actual.a[i][j], tol) << what << " element (" << i << ", " << j << ")";
}

TEST(FbxTransform, LocalTransformEqualsTheMatrixChain)
{
    struct Case {
        const char* what;
        fbx::NodeTransformInputs in;
    };
    std::vector<Case> cases;
    // Default-constructed inputs.
    cases.push_back({"identity", {}});
    // The six order cases share non-zero angles on all three axes, so any mismatch between an
    // order index and its axis sequence changes the matrix.
    for (int order = 0; order < 6; ++order) {
        fbx::NodeTransformInputs in;
        in.translation = {1, -2, 3};
        in.rotation = {15, 25, 35};
        in.rotationOrder = order;
        in.scaling = {1.5, 0.5, 2};
        cases.push_back({kOrders[order], in});
    }
    {
        // Every pivot, offset, pre- and post-rotation gets a distinct value under order 5, ZYX, so
        // swapping or dropping any factor of the chain shows up.
        fbx::NodeTransformInputs in;
        in.translation = {0.5, 0, 0};
        in.rotation = {15, 25, 35};
        in.rotationOrder = 5;
        in.scaling = {1.5, 1, 1};
        in.scalingPivot = {0.2, 0.1, 0};
        in.rotationOffset = {0, 0.3, 0};
        in.scalingOffset = {0.1, 0, 0};
        in.rotationPivot = {0.4, -0.2, 0.7};
        in.preRotation = {10, -20, 5};
        in.postRotation = {0, 0, 5};
        cases.push_back({"pivots, offsets, pre- and post-rotation", in});
    }
    {
        fbx::NodeTransformInputs in;
        in.rotation = {-90, 0, 0};
        in.scaling = {100, 100, 100};
        cases.push_back({"exporter root: axis change and scale 100", in});
    }
    for (const Case& c : cases) {
        // Runs the whole path, localTransform then transformToMatrix, and reads it back with
        // fromMatrix before comparing with chain() to 1e-12.
        const M4 actual = fromMatrix(fbx::transformToMatrix(fbx::localTransform(c.in)));
        expectNear(chain(c.in), actual, 1e-12, c.what);
    }
}

TEST(FbxTransform, SphericalRotationOrderGivesNoRotation)
{
    fbx::NodeTransformInputs in;
    in.rotation = {30, 40, 50};
    // Order 6 is outside kOrders; the expected matrix is the bare translation compared exactly, so
    // the rotation of 30, 40, 50 degrees must be dropped entirely rather than approximated, and
    // the default scaling must be unit.
    in.rotationOrder = 6;
    in.translation = {1, 2, 3};
    const fbx::Matrix m = fbx::transformToMatrix(fbx::localTransform(in));
    expectNear(translation(in.translation), fromMatrix(m), 0.0, "spheric order");
}

TEST(FbxTransform, HandTransformsInheritModes)
{
    const auto scene = load("hand_transforms.fbx");
    ASSERT_TRUE(scene);
    const fbx::SceneNode* rig = findNode(*scene, "Rig");
    const fbx::SceneNode* pivoted = findNode(*scene, "Pivoted");
    const fbx::SceneNode* noParentScale = findNode(*scene, "NoParentScale");
    const fbx::SceneNode* component = findNode(*scene, "ComponentScale");
    const fbx::SceneNode* grand = findNode(*scene, "GrandChild");
    // findNode only records a non-fatal failure, so this stops the test before a null node is
    // used.
    ASSERT_TRUE(rig && pivoted && noParentScale && component && grand);

    // The top-level node is its own chain.
    expectNear(chain(rig->inputs), fromMatrix(rig->nodeToWorld), 1e-12, "Rig");

    // Normal inheritance: the parent's world times the local chain; the geometric transform
    // applies below the node only.
    const M4 pivotedWorld = mul(fromMatrix(rig->nodeToWorld), chain(pivoted->inputs));
    // nodeToWorld must not include the geometric transform; only geometryToWorld appends it on the
    // right.
    expectNear(pivotedWorld, fromMatrix(pivoted->nodeToWorld), 1e-12, "Pivoted node_to_world");
    const fbx::NodeTransformInputs& in = pivoted->inputs;
    // The geometric rotation is rebuilt with order XYZ whatever rotationOrder says, as translation
    // times rotation times scaling.
    const M4 geometric = mul(mul(translation(in.geometricTranslation), euler(in.geometricRotation, "XYZ")),
                             scaling(in.geometricScaling));
    expectNear(mul(pivotedWorld, geometric), fromMatrix(pivoted->geometryToWorld), 1e-12, "Pivoted geometry_to_world");

    // Parent scale ignored: unit axes, origin where the scaled parent puts the translation.
    for (int c = 0; c < 3; ++c) {
        // Unit column lengths mean neither the parent's scale nor any scale of its own reaches
        // this node's axes.
        const fbx::Vec3d& col = noParentScale->nodeToWorld.cols[c];
        EXPECT_NEAR(std::sqrt(col.x * col.x + col.y * col.y + col.z * col.z), 1.0, 1e-12) << "column " << c;
    }
    // The origin, however, is the local translation carried through the full parent world, scale
    // included.
    const fbx::Vec3d origin = fbx::transformPosition(rig->nodeToWorld, noParentScale->inputs.translation);
    EXPECT_NEAR(noParentScale->nodeToWorld.cols[3].x, origin.x, 1e-12);
    EXPECT_NEAR(noParentScale->nodeToWorld.cols[3].y, origin.y, 1e-12);
    EXPECT_NEAR(noParentScale->nodeToWorld.cols[3].z, origin.z, 1e-12);

    // Component-wise scale: the child's own rotation is not sheared by the parent's scale, so its
    // axes keep the lengths of the parent's scale (2, 1, 3) and stay orthogonal.
    const fbx::Vec3d* cs = component->nodeToWorld.cols;
    const double lengths[3] = {2, 1, 3};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(std::sqrt(cs[c].x * cs[c].x + cs[c].y * cs[c].y + cs[c].z * cs[c].z), lengths[c], 1e-12);
    // Only the pairs of columns 0-1 and 1-2 are checked for orthogonality.
    EXPECT_NEAR(cs[0].x * cs[1].x + cs[0].y * cs[1].y + cs[0].z * cs[1].z, 0.0, 1e-12);
    EXPECT_NEAR(cs[1].x * cs[2].x + cs[1].y * cs[2].y + cs[1].z * cs[2].z, 0.0, 1e-12);
    // The grandchild (normal mode) sits under it.
    expectNear(mul(fromMatrix(component->nodeToWorld), chain(grand->inputs)), fromMatrix(grand->nodeToWorld), 1e-12,
               "GrandChild");
}

// --- Cameras ------------------------------------------------------------------------------------

TEST(FbxCamera, ValuesByApertureMode)
{
    // Focal length in mm, film size in inches, fovX in degrees, and instances counts the nodes
    // that use the camera.
    struct Case {
        const char* file;
        double focal, filmX, filmY, fovX;
        size_t instances;
    };
    // Film sizes are millimetres over 25.4. For cam_two, 2 atan(18 / 85) is half the 36 mm film
    // over the focal length, both in mm: about 0.4174 rad, 23.91 degrees.
    const Case cases[] = {
        // mode 1 with FieldOfView 0: no angle; the loader falls back to the film back.
        {"hand_cam_nonode.fbx", 50, 36 / 25.4, 24 / 25.4, 0.0, 0},
        // mode 1, everything 0.
        {"hand_cam_defaults.fbx", 0, 0, 0, 0.0, 1},
        // mode 0: FieldOfViewX, whatever the focal length says.
        {"hand_cam_fov.fbx", 20, 36 / 25.4, 24 / 25.4, 70.0, 1},
        // mode 3 (focal length): 2 atan(film / 2f); first camera of two (85 mm).
        {"cam_two.fbx", 85, 36 / 25.4, 24 / 25.4, 2.0 * std::atan(18.0 / 85.0) * 180.0 / M_PI, 1},
        // mode 3 in a hand-written file without templates.
        {"hand_anim_modes.fbx", 35, 36 / 25.4, 24 / 25.4, 2.0 * std::atan(18.0 / 35.0) * 180.0 / M_PI, 1},
    };
    for (const Case& c : cases) {
        const auto scene = load(c.file);
        ASSERT_TRUE(scene) << c.file;
        ASSERT_FALSE(scene->cameras.empty()) << c.file;
        // Only the first camera of each file is checked.
        const fbx::Camera& cam = scene->cameras.front();
        EXPECT_NEAR(cam.focalLengthMm, c.focal, 1e-9) << c.file;
        EXPECT_NEAR(cam.filmSizeInch.x, c.filmX, 1e-6) << c.file;
        EXPECT_NEAR(cam.filmSizeInch.y, c.filmY, 1e-6) << c.file;
        EXPECT_NEAR(cam.fieldOfViewDeg.x, c.fovX, 1e-4) << c.file;
        EXPECT_EQ(cam.instances.size(), c.instances) << c.file;
    }
}

TEST(FbxCamera, DerivedValuesFromInputs)
{
    struct Case {
        const char* what;
        fbx::CameraInputs in;
        double fovX;
    };
    // Every case shares focal 35 mm, film 0.493 x 0.292 inch, aspectRatioMode 2 and angle 40; aw /
    // ah is the image aspect, 400 / 200 = 2.
    auto inputs = [](int mode, int gateFit, double aw, double ah) {
        fbx::CameraInputs in;
        in.focalLength = 35;
        in.filmWidth = 0.493;
        in.filmHeight = 0.292;
        in.apertureMode = mode;
        in.gateFit = gateFit;
        in.aspectRatioMode = 2;
        in.aspectWidth = aw;
        in.aspectHeight = ah;
        in.fieldOfView = 40;
        return in;
    };
    // r2d converts radians to degrees, so 20 / r2d is half of the 40 degree angle in radians.
    const double r2d = 180.0 / M_PI;
    // Focal length in inches, 35 * 0.03937 = 1.378, so it shares units with the film size.
    const double focalInch = 35 * 0.0393700787;
    // The no-fit focal case is 2 atan(0.493 / 1.378 / 2) = 2 atan(0.1789), about 20.28 degrees;
    // the vertical angle 40 at aspect 2 becomes 2 atan(tan 20 * 2) = 2 atan(0.728), about 72.1
    // degrees. Vertical fits stretch the film height by the image aspect, 0.292 * 2 = 0.584. Fill
    // fits horizontally because the image aspect 2 exceeds the film's 0.493 / 0.292 = 1.69.
    const Case cases[] = {
        {"vertical angle 40 at aspect 2", inputs(2, 0, 400, 200), 2 * std::atan(std::tan(20 / r2d) * 2.0) * r2d},
        {"horizontal angle 40", inputs(1, 0, 400, 200), 40.0},
        {"focal length, no gate fit", inputs(3, 0, 400, 200), 2 * std::atan(0.493 / focalInch * 0.5) * r2d},
        {"focal length, vertical fit", inputs(3, 1, 400, 200), 2 * std::atan(0.292 * 2.0 / focalInch * 0.5) * r2d},
        {"focal length, fill (image wider than the film: horizontal)", inputs(3, 3, 400, 200),
         2 * std::atan(0.493 / focalInch * 0.5) * r2d},
        {"focal length, overscan (vertical)", inputs(3, 4, 400, 200), 2 * std::atan(0.292 * 2.0 / focalInch * 0.5) * r2d},
        {"out-of-range mode counts as vertical", inputs(9, 0, 400, 200), 2 * std::atan(std::tan(20 / r2d) * 2.0) * r2d},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh Camera with only inputs set, so computeCameraValues
        // derives everything from them.
        fbx::Camera cam;
        cam.inputs = c.in;
        fbx::computeCameraValues(cam);
        EXPECT_NEAR(cam.fieldOfViewDeg.x, c.fovX, 1e-9) << c.what;
    }
    // Focal length 0 in focal-length mode: 180 degrees.
    fbx::Camera zero;
    zero.inputs = inputs(3, 0, 0, 0);
    zero.inputs.focalLength = 0;
    fbx::computeCameraValues(zero);
    EXPECT_EQ(zero.fieldOfViewDeg.x, 180.0);
    // Aperture format defaults and the anamorphic squeeze.
    EXPECT_NEAR(fbx::defaultFilmSizeInch(3).x, 0.864, 1e-15);
    // Format 42 has no entry and falls back to a width of 1 inch.
    EXPECT_NEAR(fbx::defaultFilmSizeInch(42).x, 1.0, 1e-15);
    EXPECT_EQ(fbx::defaultFilmSqueeze(7), 2.0);
}

TEST(FbxCamera, UnitsOfTheScene)
{
    struct Case {
        const char* file;
        double unitMeters;
    };
    const Case cases[] = {
        {"hand_cam_defaults.fbx", 0.025400000000000002},  // inch
        {"hand_cam_fov.fbx", 1.0},                        // metre (snapped)
        {"mesh_scaled_cm.fbx", 0.01},                     // centimetre
    };
    for (const Case& c : cases) {
        const auto scene = load(c.file);
        ASSERT_TRUE(scene) << c.file;
        // Exact comparison: unitMeters must match the listed double bit for bit.
        EXPECT_EQ(scene->settings.unitMeters, c.unitMeters) << c.file;
    }
}

// --- Meshes -------------------------------------------------------------------------------------

TEST(FbxMesh, FacesAndUvSets)
{
    const auto scene = load("hand_mesh_mapping.fbx");
    ASSERT_TRUE(scene);
    // The four meshes are expected in file order, matching the cases below.
    ASSERT_EQ(scene->meshes.size(), 4u);
    struct Case {
        const char* name;
        size_t faces, maxFaceTriangles;
        bool hasUv;
    };
    const Case cases[] = {
        {"ByVertice", 2, 2, true},
        {"Indexed", 2, 4, true},
        {"TwoSets", 1, 1, true},
        {"Degenerate", 4, 5, false},
    };
    // Every listed face and triangle count is non-zero, so both checks run for all four meshes.
    // maxFaceTriangles is n - 2 of the largest face: 4 for a hexagon, 5 for the 7-corner star.
    for (size_t i = 0; i < 4; ++i) {
        const fbx::MeshData& m = *scene->meshes[i].data;
        EXPECT_EQ(m.name, cases[i].name);
        if (cases[i].faces) {
            EXPECT_EQ(m.faces.size(), cases[i].faces) << m.name;
        }
        if (cases[i].maxFaceTriangles) {
            EXPECT_EQ(m.maxFaceTriangles, cases[i].maxFaceTriangles) << m.name;
        }
        EXPECT_EQ(m.vertexUv.exists, cases[i].hasUv) << m.name;
        // Each mesh is used by exactly one node.
        EXPECT_EQ(scene->meshes[i].instances.size(), 1u) << m.name;
    }
    // Degenerate: a point, a line, a triangle and a 7-corner star whose last index is not closed.
    const fbx::MeshData& degenerate = *scene->meshes[3].data;
    // Faces keep their corner counts even when they cannot form a triangle; the point and the line
    // still count as faces.
    const uint32_t counts[4] = {1, 2, 3, 7};
    for (size_t f = 0; f < 4; ++f)
        EXPECT_EQ(degenerate.faces[f].numIndices, counts[f]) << "face " << f;
    // By control point: corner 5 is point 4, whose UV is (1, 0).
    EXPECT_EQ(scene->meshes[0].data->vertexUv[5].x, 1.0);
    EXPECT_EQ(scene->meshes[0].data->vertexUv[5].y, 0.0);
    // Indexed: a UV index of -1 reads the last value.
    const fbx::MeshData& indexed = *scene->meshes[1].data;
    // The check passes if any corner reads (0.25, 0.75).
    bool sawLast = false;
    for (size_t i = 0; i < indexed.numIndices; ++i) {
        const fbx::Vec2d uv = indexed.vertexUv[i];
        sawLast = sawLast || (uv.x == 0.25 && uv.y == 0.75);
    }
    EXPECT_TRUE(sawLast);
    // TwoSets: set 0 ("first", u in 0.1..0.5) is the default although set 1 comes first.
    const fbx::MeshData& twoSets = *scene->meshes[2].data;
    // Every corner must read within set 0's range, so no value from set 1 may leak in.
    for (size_t i = 0; i < twoSets.numIndices; ++i) {
        EXPECT_GE(twoSets.vertexUv[i].x, 0.1 - 1e-12);
        EXPECT_LE(twoSets.vertexUv[i].x, 0.5 + 1e-12);
    }
}

TEST(FbxMesh, BadMeshDataFailsTheLoad)
{
    // A minimal 7.4 ASCII document with one mesh geometry, id 5, and no connections, so only the
    // geometry's own arrays decide whether the load succeeds.
    auto file = [](const std::string& geometry) {
        return "; FBX 7.4.0 project file\nObjects: {\n Geometry: 5, \"Geometry::G\", \"Mesh\" {\n" + geometry +
               "\n }\n}\nConnections: {\n}\n";
    };
    struct Case {
        const char* what;
        std::string geometry;
        bool loads;
    };
    // The last index of each face is stored bit-inverted: -3 is ~2, closing the triangle 0, 1, 2,
    // while -4 is ~3, past control points 0 to 2. UV values pair as (u, v), so a count of 5 cannot
    // form whole pairs.
    const Case cases[] = {
        {"valid triangle", "Vertices: *9 { a: 0,0,0,1,0,0,0,1,0 }\nPolygonVertexIndex: *3 { a: 0,1,-3 }", true},
        {"corner past the control points", "Vertices: *9 { a: 0,0,0,1,0,0,0,1,0 }\nPolygonVertexIndex: *3 { a: 0,1,-4 }",
         false},
        {"odd UV count",
         "Vertices: *9 { a: 0,0,0,1,0,0,0,1,0 }\nPolygonVertexIndex: *3 { a: 0,1,-3 }\nLayerElementUV: 0 {\n"
         "MappingInformationType: \"ByPolygonVertex\"\nUV: *5 { a: 0,0,1,0,0 }\n}",
         false},
        {"no control points", "PolygonVertexIndex: *3 { a: 0,1,-3 }", true},
        {"unknown UV mapping drops the set",
         "Vertices: *9 { a: 0,0,0,1,0,0,0,1,0 }\nPolygonVertexIndex: *3 { a: 0,1,-3 }\nLayerElementUV: 0 {\n"
         "MappingInformationType: \"ByEdge\"\nUV: *6 { a: 0,0,1,0,0,1 }\n}",
         true},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto scene = loadText(file(c.geometry), &error);
        EXPECT_EQ(static_cast<bool>(scene), c.loads) << c.what << ": " << error;
        // A failed load must also leave a message in error.
        if (!c.loads) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

// --- Animation ----------------------------------------------------------------------------------

TEST(FbxAnimation, EvaluatedTransformsAtListedTimes)
{
    const auto scene = load("hand_anim_modes.fbx");
    ASSERT_TRUE(scene);
    ASSERT_TRUE(scene->anim);
    struct Case {
        double frame;  // at 24 fps
        double x, y, z, focal;
    };
    // Base layer: X constant keys 1, 2, 3; Y linear 0..10; Z cubic with a steep start; the
    // additive layer adds 50 % of 10 to X. Before the first key the first values hold.
    const Case cases[] = {
        {1, 6, 0, 0, 35},
        {2.5, 6, 0, 0, 35},
        {6, 6, 0, 0, 35},
        {12, 7, 5, 4.4999976, 60},
        {18, 8, 10, 4, 85},
        {24, 8, 10, 4, 85},
        {30, 8, 10, 4, 85},
    };
    for (const Case& c : cases) {
        // Frames become seconds at 24 fps, so frame 12 is t = 0.5.
        const double t = c.frame / 24.0;
        // The evaluated scene is separate from the loaded one; the check after the loop confirms
        // the loaded scene keeps its static values.
        const auto evaluated = fbx::evaluateScene(*scene, t);
        ASSERT_TRUE(evaluated);
        const fbx::SceneNode* mover = findNode(*evaluated, "Mover");
        ASSERT_TRUE(mover);
        const fbx::Vec3d& p = mover->nodeToWorld.cols[3];
        EXPECT_NEAR(p.x, c.x, 1e-6) << "frame " << c.frame;
        EXPECT_NEAR(p.y, c.y, 1e-6) << "frame " << c.frame;
        // The looser tolerance matches the cubic value at frame 12, listed only to seven digits.
        EXPECT_NEAR(p.z, c.z, 1e-5) << "frame " << c.frame;
        EXPECT_NEAR(evaluated->cameras.front().focalLengthMm, c.focal, 1e-6) << "frame " << c.frame;
    }
    // The loaded scene keeps the static values.
    const fbx::SceneNode* mover = findNode(*scene, "Mover");
    ASSERT_TRUE(mover);
    EXPECT_EQ(mover->nodeToWorld.cols[3].x, 100.0);
}

TEST(FbxAnimation, CurveInterpolationAndExtrapolation)
{
    using namespace fbx;
    // buildKeyframes turns the raw keys into the curve's keys; every other curve field keeps its
    // default.
    auto curveOf = [](std::vector<RawKey> raw) {
        AnimCurve c;
        buildKeyframes(raw, c.keys);
        return c;
    };
    // Keys (1, 10), (2, 20) and (4, 0); fields not set here keep RawKey's defaults.
    RawKey k0, k1, k2;
    k0.time = 1.0;
    k0.value = 10.0;
    k1.time = 2.0;
    k1.value = 20.0;
    k2.time = 4.0;
    k2.value = 0.0;
    struct Case {
        const char* what;
        uint32_t flags;
        double time, expected;
    };
    // Linear at t = 3 lies halfway between (2, 20) and (4, 0), giving 10. Outside the keys the
    // nearest key's value holds. Constant keeps the previous key's value until the next key, and
    // adding kConstantNext takes the next key's value instead, 20 at t = 1.1.
    const Case cases[] = {
        {"linear between keys", keyflag::kLinear, 1.5, 15.0},
        {"flags 0 are linear", 0, 3.0, 10.0},
        {"on a key", keyflag::kLinear, 2.0, 20.0},
        {"before the first key", keyflag::kLinear, 0.0, 10.0},
        {"after the last key", keyflag::kLinear, 9.0, 0.0},
        {"constant previous", keyflag::kConstant, 1.9, 10.0},
        {"constant next", keyflag::kConstant | keyflag::kConstantNext, 1.1, 20.0},
    };
    for (const Case& c : cases) {
        std::vector<RawKey> raw{k0, k1, k2};
        for (RawKey& r : raw)
            r.flags = c.flags;
        // The default -1 must never come back while the curve has keys.
        EXPECT_NEAR(evaluateCurve(curveOf(raw), c.time, -1.0), c.expected, 1e-12) << c.what;
    }
    // Cubic user tangents: flat at both ends gives a symmetric ease with the midpoint halfway.
    std::vector<RawKey> cubic{k0, k1};
    cubic[0].flags = keyflag::kCubic | keyflag::kUser;
    cubic[1].flags = keyflag::kCubic | keyflag::kUser;
    const AnimCurve ease = curveOf(cubic);
    // With flat tangents the curve is symmetric, so the midpoint is 15, while at t = 1.1 it stays
    // below the linear 11.
    EXPECT_NEAR(evaluateCurve(ease, 1.5, 0.0), 15.0, 1e-9);
    EXPECT_LT(evaluateCurve(ease, 1.1, 0.0), 11.0);  // slow start
    // No keys: the default; one key: its value.
    EXPECT_EQ(evaluateCurve(AnimCurve{}, 3.0, 7.0), 7.0);
    // A single key holds its value even before its own time.
    EXPECT_EQ(evaluateCurve(curveOf({k1}), 0.0, 7.0), 20.0);
}

TEST(FbxAnimation, LegacyLayoutWithTakes)
{
    // 6.x: models carry their camera and mesh data, connections use names, and the first take
    // is the animation (channels of camera properties go to the model's camera).
    const std::string text = R"(; FBX 6.1.0 project file
FBXHeaderExtension:  {
    FBXHeaderVersion: 1003
    FBXVersion: 6100
}
Objects:  {
    Model: "Model::Cam", "Camera" {
        Properties60:  {
            Property: "Lcl Translation", "Lcl Translation", "A+",1,2,3
            Property: "FocalLength", "double", "",50
            Property: "ApertureMode", "enum", "",3
            Property: "FilmWidth", "double", "",1.5
        }
    }
    Model: "Model::Box", "Mesh" {
        Vertices: 0,0,0,1,0,0,1,1,0,0,1,0
        PolygonVertexIndex: 0,1,2,-4
        LayerElementUV: 0 {
            MappingInformationType: "ByPolygonVertex"
            ReferenceInformationType: "Direct"
            UV: 0,0,1,0,1,1,0,1
        }
    }
    GlobalSettings:  {
        Properties60:  {
            Property: "UnitScaleFactor", "double", "",100
        }
    }
}
Connections:  {
    Connect: "OO", "Model::Cam", "Model::Scene"
    Connect: "OO", "Model::Box", "Model::Cam"
}
Takes:  {
    Take: "Default Take" {
        Model: "Model::Cam" {
            Channel: "Transform" {
                Channel: "T" {
                    Channel: "X" {
                        Default: 1
                        KeyCount: 2
                        Key: 0,0,L,46186158000,10,L
                    }
                }
            }
            Channel: "FocalLength" {
                Default: 50
                KeyCount: 2
                Key: 0,20,L,46186158000,40,L
            }
        }
    }
}
)";
    std::string error;
    const auto scene = loadText(text, &error);
    ASSERT_TRUE(scene) << error;
    // UnitScaleFactor counts centimetres per unit, so 100 gives unitMeters 100 * 0.01 = 1.0.
    EXPECT_EQ(scene->settings.unitMeters, 1.0);
    // The two models become nodes 0 and 1 in document order; "Model::Scene" names the root, so Cam
    // is top-level and Box is its child.
    ASSERT_EQ(scene->nodes.size(), 2u);
    ASSERT_EQ(scene->cameras.size(), 1u);
    ASSERT_EQ(scene->meshes.size(), 1u);
    // Node 0 instances the camera and node 1 the mesh, each taken from the model's own type.
    EXPECT_EQ(scene->cameras[0].instances, std::vector<uint32_t>{0});
    EXPECT_EQ(scene->meshes[0].instances, std::vector<uint32_t>{1});
    EXPECT_EQ(scene->nodes[1].parent, 0u);
    // Static values from Properties60: focal length 50 and film width 1.5.
    EXPECT_EQ(scene->cameras[0].focalLengthMm, 50.0);
    EXPECT_EQ(scene->cameras[0].filmSizeInch.x, 1.5);
    const fbx::MeshData& box = *scene->meshes[0].data;
    ASSERT_EQ(box.faces.size(), 1u);
    EXPECT_EQ(box.faces[0].numIndices, 4u);
    EXPECT_TRUE(box.vertexUv.exists);
    // Corner 2 of the quad has UV (1, 1).
    EXPECT_EQ(box.vertexUv[2].x, 1.0);

    // At t = 0.5 both curves are halfway between their keys, which puts the second key at one
    // second: X goes 0 to 10 giving 5, focal length 20 to 40 giving 30.
    const auto evaluated = fbx::evaluateScene(*scene, 0.5);
    ASSERT_TRUE(evaluated);
    EXPECT_NEAR(evaluated->nodes[0].nodeToWorld.cols[3].x, 5.0, 1e-12);
    // Box has no translation of its own, so it sits at its parent's origin.
    EXPECT_NEAR(evaluated->nodes[1].nodeToWorld.cols[3].x, 5.0, 1e-12);  // the child follows
    EXPECT_NEAR(evaluated->nodes[0].nodeToWorld.cols[3].y, 2.0, 1e-12);  // not animated
    EXPECT_NEAR(evaluated->cameras[0].focalLengthMm, 30.0, 1e-12);
}

// --- Triangulation ------------------------------------------------------------------------------

fbx::MeshData polygon(const std::vector<fbx::Vec3d>& points)
{
    // Builds a mesh with one face over all points; positions are indexed directly, so corner i is
    // point i and triangle indices can index the points vector. The face is {first index, corner
    // count}, and maxFaceTriangles is n - 2 for n of at least 3, otherwise 0.
    fbx::MeshData m;
    m.vertexPosition.exists = true;
    std::vector<double> values;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < points.size(); ++i) {
        values.insert(values.end(), {points[i].x, points[i].y, points[i].z});
        indices.push_back(i);
    }
    m.vertexPosition.setValues(std::move(values));
    m.vertexPosition.setIndices(std::move(indices));
    m.faces.push_back({0, static_cast<uint32_t>(points.size())});
    m.numIndices = points.size();
    m.maxFaceTriangles = points.size() >= 3 ? points.size() - 2 : 0;
    return m;
}

// Half the z component of (b - a) x (c - a): positive when a, b, c run counter-clockwise in the xy
// plane; z itself is ignored.
double signedArea(const fbx::Vec3d& a, const fbx::Vec3d& b, const fbx::Vec3d& c)
{
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

TEST(FbxTriangulate, QuadsSplitAlongTheRightDiagonal)
{
    struct Case {
        const char* what;
        std::vector<fbx::Vec3d> points;
        std::vector<uint32_t> expected;
    };
    // Square: both diagonals are sqrt 2 long and the tie goes to 0-2. Long case: 0-2 is sqrt 18,
    // about 4.24, against sqrt 2 for 1-3, so 1-3 is cut. Dart with reflex corner 3 at (2, 0.5):
    // 0-2 has length 1 but runs outside the face, so the longer 1-3 is used.
    const Case cases[] = {
        {"square: 0-2 diagonal", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 2, 3, 0}},
        {"long 0-2 diagonal: split along 1-3", {{0, 0, 0}, {1, 0, 0}, {3, 3, 0}, {0, 1, 0}}, {1, 2, 3, 3, 0, 1}},
        // Darts: the shorter diagonal lies outside, so the cut goes through the reflex corner.
        {"dart, reflex corner 3", {{0, 0, 0}, {4, 0.5, 0}, {0, 1, 0}, {2, 0.5, 0}}, {1, 2, 3, 3, 0, 1}},
        {"dart, reflex corner 0", {{2, 0.5, 0}, {0, 0, 0}, {4, 0.5, 0}, {0, 1, 0}}, {0, 1, 2, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        const fbx::MeshData m = polygon(c.points);
        uint32_t out[6] = {};
        // Exactly two triangles, six indices.
        ASSERT_EQ(fbx::triangulateFace(out, 6, m, m.faces[0]), 2u) << c.what;
        EXPECT_EQ(std::vector<uint32_t>(out, out + 6), c.expected) << c.what;
    }
}

TEST(FbxTriangulate, PolygonsCoverTheirAreaWithoutFlips)
{
    struct Case {
        const char* what;
        std::vector<fbx::Vec3d> points;
    };
    const Case cases[] = {
        {"convex pentagon", {{0, 0, 0}, {2, 0, 0}, {3, 1.5, 0}, {1, 3, 0}, {-1, 1.5, 0}}},
        {"L-shaped hexagon", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}},
        {"notched pentagon", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.5, 0}, {0, 2, 0}}},
        {"star of 10", {}},
        {"comb of 12", {{0, 0, 0}, {5, 0, 0}, {5, 3, 0}, {4, 3, 0}, {4, 1, 0}, {3, 1, 0}, {3, 3, 0}, {2, 3, 0},
                        {2, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}},
    };
    // Case is copied by value so the empty star entry can be filled in place.
    for (Case c : cases) {
        if (c.points.empty()) {
            for (int i = 0; i < 10; ++i) {
                // Ten corners alternating on radii 2.5 and 1, counter-clockwise.
                const double r = i % 2 ? 1.0 : 2.5, a = i * 2.0 * M_PI / 10.0;
                c.points.push_back({r * std::cos(a), r * std::sin(a), 0});
            }
        }
        const fbx::MeshData m = polygon(c.points);
        const size_t n = c.points.size();
        // Summing fan triangles from the origin gives the polygon's signed area; every listed
        // shape runs counter-clockwise, so it is positive.
        double polygonArea = 0.0;
        for (size_t i = 0; i < n; ++i)
            polygonArea += signedArea({0, 0, 0}, c.points[i], c.points[(i + 1) % n]);
        std::vector<uint32_t> out(3 * (n - 2));
        ASSERT_EQ(fbx::triangulateFace(out.data(), out.size(), m, m.faces[0]), n - 2) << c.what;
        double sum = 0.0;
        for (size_t t = 0; t < n - 2; ++t) {
            const double a = signedArea(c.points[out[3 * t]], c.points[out[3 * t + 1]], c.points[out[3 * t + 2]]);
            // Each triangle must keep counter-clockwise order and a positive area, and the sum
            // must equal the polygon's, so no triangle may overlap another or stick out.
            EXPECT_GT(a, 0.0) << c.what << ": triangle " << t << " is flipped or empty";
            sum += a;
        }
        EXPECT_NEAR(sum, polygonArea, 1e-12) << c.what;
    }
    // A hostile face of 20 000 corners, half of them reflex, still ends quickly in n - 2
    // triangles over valid corners.
    {
        std::vector<fbx::Vec3d> star;
        for (int i = 0; i < 20000; ++i) {
            const double r = i % 2 ? 1.0 : 2.0, a = i * 2.0 * M_PI / 20000.0;
            star.push_back({r * std::cos(a), r * std::sin(a), 0});
        }
        const fbx::MeshData m = polygon(star);
        std::vector<uint32_t> out(3 * (star.size() - 2));
        ASSERT_EQ(fbx::triangulateFace(out.data(), out.size(), m, m.faces[0]), star.size() - 2);
        // Only the triangle count and index range are checked here, not the areas.
        for (uint32_t v : out)
            ASSERT_LT(v, star.size());
    }
    // Too small a buffer or too few corners: nothing.
    const fbx::MeshData quad = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    uint32_t out[6];
    // Five slots cannot hold the six indices of a quad's two triangles, so the call yields 0
    // triangles.
    EXPECT_EQ(fbx::triangulateFace(out, 5, quad, quad.faces[0]), 0u);
    // A face of two corners has no triangle.
    EXPECT_EQ(fbx::triangulateFace(out, 6, quad, fbx::Face{0, 2}), 0u);
}

// Large concave faces (a comb, a star, the comb turned out of the xy plane) are cut into n - 2
// triangles that all keep the face's orientation and add up to its area: no sliver outside the
// face. The areas are worked out from the shapes: a comb of T teeth of width 1 and height H,
// spaced by gaps of width 1 on a spine of height 1, covers (2T - 1) + T H.
TEST(FbxTriangulate, LargeConcaveFacesAreCutExactly)
{
    // Corner count is 2 + 2T + 2(T - 1) = 4T, so 2000 teeth give 8000. The walk runs right along
    // the base, then back leftward over tooth tops and gap bottoms, keeping the face
    // counter-clockwise. For T = 2000, H = 10 the area is 3999 + 20000 = 23999.
    auto comb = [](int teeth, double height) {
        std::vector<fbx::Vec3d> p{{0, 0, 0}, {2.0 * teeth - 1, 0, 0}};
        for (int k = teeth - 1; k >= 0; --k) {
            p.push_back({2.0 * k + 1, 1 + height, 0});
            p.push_back({2.0 * k, 1 + height, 0});
            if (k > 0) {
                p.push_back({2.0 * k, 1, 0});
                p.push_back({2.0 * k - 1, 1, 0});
            }
        }
        return p;
    };
    auto star = [](int corners) {
        std::vector<fbx::Vec3d> p;
        for (int i = 0; i < corners; ++i) {
            const double r = i % 2 ? 1.0 : 2.0, a = i * 2.0 * M_PI / corners;
            p.push_back({r * std::cos(a), r * std::sin(a), 0});
        }
        return p;
    };
    // The star's area: corners alternate on radii 2 and 1, each pair of neighbours spans the angle
    // 2 pi / n, so every one of the n fan triangles from the centre has area 1/2 * 2 * 1 * sin(2 pi / n).
    const double starArea = 20000 * 0.5 * 2.0 * std::sin(2.0 * M_PI / 20000);
    struct Case {
        const char* what;
        std::vector<fbx::Vec3d> points;
        double area;
        bool tilted;  // the face is turned about the x axis by 60 degrees (area unchanged)
    };
    const Case cases[] = {
        {"comb of 2000 teeth (8000 corners)", comb(2000, 10), 2 * 2000 - 1 + 2000 * 10.0, false},
        {"comb of 5000 teeth, tilted", comb(5000, 3), 2 * 5000 - 1 + 5000 * 3.0, true},
        {"star of 20 000 corners", star(20000), starArea, false},
    };
    for (const Case& c : cases) {
        // The tilted copy goes to the triangulator, while c.points keeps the flat shape for
        // measuring.
        std::vector<fbx::Vec3d> points = c.points;
        // Turning by 60 degrees about x maps y to (y cos 60, y sin 60), a rotation, so lengths and
        // areas keep their values.
        const double cs = std::cos(M_PI / 3), sn = std::sin(M_PI / 3);
        if (c.tilted)
            for (fbx::Vec3d& p : points)
                p = {p.x, p.y * cs, p.y * sn};
        const fbx::MeshData m = polygon(points);
        const size_t n = points.size();
        std::vector<uint32_t> out(3 * (n - 2));
        ASSERT_EQ(fbx::triangulateFace(out.data(), out.size(), m, m.faces[0]), n - 2) << c.what;
        double sum = 0.0;
        size_t flipped = 0;
        for (size_t t = 0; t < n - 2; ++t) {
            // Areas in the face's own plane (the untilted shape).
            const fbx::Vec3d& a = c.points[out[3 * t]];
            const fbx::Vec3d& b = c.points[out[3 * t + 1]];
            const fbx::Vec3d& d = c.points[out[3 * t + 2]];
            const double area = signedArea(a, b, d);
            // flipped counts reversed and zero-area triangles alike; the sum uses magnitudes so a
            // flip cannot cancel out.
            flipped += area <= 0.0;
            sum += std::fabs(area);
        }
        EXPECT_EQ(flipped, 0u) << c.what;
        // Relative tolerance: 1e-9 of the expected area.
        EXPECT_NEAR(sum, c.area, 1e-9 * c.area) << c.what;
    }
}

// A face that is not a simple polygon (corners scattered at random, edges crossing) still ends,
// in a bounded time, in n - 2 triangles over its own corners.
TEST(FbxTriangulate, SelfCrossingFaceEndsInTheFallback)
{
    std::vector<fbx::Vec3d> points;
    // Fixed seed, so the 20 000 points are the same on every run.
    uint64_t state = 12345;
    auto next = [&] {
        // A 64-bit linear congruential step; the top 53 bits over 2^53 give a double in [0, 1).
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
    };
    for (int i = 0; i < 20000; ++i)
        points.push_back({next(), next(), 0});
    const fbx::MeshData m = polygon(points);
    std::vector<uint32_t> out(3 * (points.size() - 2));
    ASSERT_EQ(fbx::triangulateFace(out.data(), out.size(), m, m.faces[0]), points.size() - 2);
    for (uint32_t v : out)
        ASSERT_LT(v, points.size());
}

// The loaders keep one triangulation scratch for all faces of a file: what a larger face leaves
// in it must not change the triangles of a smaller one after it.
TEST(FbxTriangulate, ReusedScratchGivesTheSameTriangles)
{
    // The 12-corner comb comes first, so its leftovers are in the scratch before the smaller faces
    // run.
    const std::vector<std::vector<fbx::Vec3d>> faces = {
        {{0, 0, 0}, {5, 0, 0}, {5, 3, 0}, {4, 3, 0}, {4, 1, 0}, {3, 1, 0}, {3, 3, 0}, {2, 3, 0}, {2, 1, 0},
         {1, 1, 0}, {1, 3, 0}, {0, 3, 0}},
        {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.5, 0}, {0, 2, 0}},
        {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
        {{0, 0, 0}, {2, 0, 0}, {3, 1.5, 0}, {1, 3, 0}, {-1, 1.5, 0}},
    };
    fbx::TriangulationScratch scratch;
    for (size_t f = 0; f < faces.size(); ++f) {
        const fbx::MeshData m = polygon(faces[f]);
        std::vector<uint32_t> fresh(3 * (faces[f].size() - 2)), reused(fresh.size());
        // Reference result from a call without the shared scratch.
        const uint32_t n = fbx::triangulateFace(fresh.data(), fresh.size(), m, m.faces[0]);
        // The same face again through the shared scratch; the count and the index order must both
        // match.
        EXPECT_EQ(fbx::triangulateFace(reused.data(), reused.size(), m, m.faces[0], scratch), n) << "face " << f;
        EXPECT_EQ(reused, fresh) << "face " << f;
    }
}

// --- Hostile documents --------------------------------------------------------------------------

std::string modelsFile(size_t count, bool cycle)
{
    // count Null models with ids 100 + i, each translated by (1, 0, 0).
    std::string s = "; FBX 7.4.0 project file\nObjects: {\n";
    for (size_t i = 0; i < count; ++i)
        s += " Model: " + std::to_string(100 + i) + ", \"Model::N" + std::to_string(i) +
             "\", \"Null\" {\n  Properties70: {\n   P: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1,0,0\n  }\n }\n";
    s += "}\nConnections: {\n";
    // Each connection lists child then parent, putting node i under node i - 1, so N0 is the root.
    for (size_t i = 1; i < count; ++i)
        s += " C: \"OO\"," + std::to_string(100 + i) + "," + std::to_string(100 + i - 1) + "\n";
    // The ring link puts N0 under the last node as well.
    if (cycle)
        s += " C: \"OO\"," + std::to_string(100) + "," + std::to_string(100 + count - 1) + "\n";
    s += "}\n";
    return s;
}

TEST(FbxHostile, ConnectionCyclesAndDeepNesting)
{
    struct Case {
        const char* what;
        size_t count;
        bool cycle;
    };
    const Case cases[] = {
        {"two nodes parented to each other", 2, true},
        {"ring of 50", 50, true},
        {"chain of 10000", 10000, false},
        {"ring of 10000", 10000, true},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto scene = loadText(modelsFile(c.count, c.cycle), &error);
        ASSERT_TRUE(scene) << c.what << ": " << error;
        // Every model becomes a node, also inside a ring.
        ASSERT_EQ(scene->nodes.size(), c.count) << c.what;
        // Every node has a finite world transform and the chain adds one unit per level.
        size_t topLevel = 0;
        for (const fbx::SceneNode& n : scene->nodes) {
            EXPECT_TRUE(std::isfinite(n.nodeToWorld.cols[3].x)) << c.what;
            topLevel += n.parent == fbx::kNoNode ? 1 : 0;
        }
        // Exactly one node ends top-level, rings included, so the loader must break each ring at
        // one link.
        EXPECT_EQ(topLevel, 1u) << c.what;
        if (!c.cycle) {
            // Node k sits k + 1 levels deep, so the last of 10 000 lies at x = 10000 exactly.
            EXPECT_EQ(scene->nodes.back().nodeToWorld.cols[3].x, static_cast<double>(c.count)) << c.what;
        }
    }
}

}  // namespace
