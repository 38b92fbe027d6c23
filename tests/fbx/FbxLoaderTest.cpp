// FBX camera and mesh loaders on small files: camera choice, fields of view, axis swap and unit
// factor, evaluation only above time 0, mesh selection, degenerate faces, UV presence, and files
// that do not load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FbxDocument.h"
#include "FbxLoader.h"
#include "SceneLoaders.h"

namespace {

const std::string kData = TRELVIX_FBX_TEST_DATA;

std::string path(const char* name) { return kData + "/" + name; }

float columnLength(const Matrix4& m, int c)
{
    return std::sqrt(m.m[4 * c] * m.m[4 * c] + m.m[4 * c + 1] * m.m[4 * c + 1] + m.m[4 * c + 2] * m.m[4 * c + 2]);
}

TEST(FbxCameraLoader, CameraCases)
{
    struct Case {
        const char* what;
        const char* file;
        double time;
        float focal, filmWidth, fov;
        Vec3 position;
        bool identity;  // basis is the identity
    };
    const Case cases[] = {
        {"two cameras: the first in the file", "cam_two.fbx", 0.0, 85.0f, 36.0f, -23.913168f, {3, 1.5f, 9}, false},
        {"camera without a node: default pose", "hand_cam_nonode.fbx", 0.0, 50.0f, 36.0f, -39.5977554f, {0, 0, 100},
         true},
        {"no angle, no film, no focal length: -45; scale exactly 10 keeps the axes", "hand_cam_defaults.fbx", 0.0,
         0.0f, 0.0f, -45.0f, {30, 40, 50}, true},
        {"angle from FieldOfViewX; scale 50 in a metre file swaps axes", "hand_cam_fov.fbx", 0.0, 20.0f, 36.0f, -70.0f,
         {5.33012724f, 4.5f, 0.5f}, false},
        {"time 0 never evaluates: the file's static pose", "cam_animated.fbx", 0.0, 60.8695679f, 36.0f, -32.9473991f,
         {4.43478251f, 2.47826099f, 7.56521749f}, false},
        {"time 1/24: frame 1", "cam_animated.fbx", 1.0 / 24.0, 35.0f, 36.0f, -54.4322243f, {0, 1, 12}, false},
    };
    for (const Case& c : cases) {
        SceneCamera cam;
        ASSERT_TRUE(loadFbxCamera(path(c.file), cam, c.time)) << c.what;
        EXPECT_NEAR(cam.focalLength, c.focal, 1e-4) << c.what;
        EXPECT_NEAR(cam.filmWidth, c.filmWidth, 1e-4) << c.what;
        EXPECT_NEAR(cam.fovDegrees, c.fov, 1e-4) << c.what;
        EXPECT_NEAR(cam.position.x, c.position.x, 2e-3) << c.what;
        EXPECT_NEAR(cam.position.y, c.position.y, 2e-3) << c.what;
        EXPECT_NEAR(cam.position.z, c.position.z, 2e-3) << c.what;
        EXPECT_EQ(cam.position.x, cam.worldMatrix.m[12]) << c.what;
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(columnLength(cam.worldMatrix, col), 1.0f, 1e-5) << c.what << ": column " << col;
        if (c.identity) {
            const Matrix4 id;
            for (int i = 0; i < 12; ++i) {
                EXPECT_EQ(cam.worldMatrix.m[i], id.m[i]) << c.what << ": element " << i;
            }
        }
        EXPECT_EQ(cam.filmOffsetX, 0.0f);
        EXPECT_FALSE(cam.isQuillonCamera);
    }
}

TEST(FbxCameraLoader, CentimetreSceneScaledBy100SwapsAxesAndConvertsUnits)
{
    // Blender's camera (node scale 100 in a centimetre file, looking along its local +X):
    // after the swap the camera looks down its -Z, and the translation is in metres.
    SceneCamera cam;
    ASSERT_TRUE(loadFbxCamera(path("mesh_scaled_cm.fbx"), cam, 0.0));
    EXPECT_NEAR(cam.position.x, 0.0f, 1e-4);
    EXPECT_NEAR(cam.position.y, 2.0f, 1e-4);
    EXPECT_NEAR(cam.position.z, 10.0f, 1e-4);
    // Basis close to the identity: the camera at (0, -10, 2) in Blender looks along +Y there,
    // which is -Z in the file's Y-up axes.
    EXPECT_NEAR(cam.worldMatrix.m[0], 1.0f, 1e-5);
    EXPECT_NEAR(cam.worldMatrix.m[5], 1.0f, 1e-5);
    EXPECT_NEAR(cam.worldMatrix.m[10], 1.0f, 1e-5);
}

TEST(FbxCameraLoader, FilesThatGiveNoCameraLeaveTheRecordAlone)
{
    const char* files[] = {"not_fbx.fbx", "truncated_binary.fbx", "mesh_three.fbx", "hand_empty_mesh.fbx",
                           "does_not_exist.fbx"};
    for (const char* f : files) {
        SceneCamera cam;
        cam.focalLength = 12.0f;
        cam.fovDegrees = 7.0f;
        EXPECT_FALSE(loadFbxCamera(path(f), cam, 1.0)) << f;
        EXPECT_EQ(cam.focalLength, 12.0f) << f;
        EXPECT_EQ(cam.fovDegrees, 7.0f) << f;
        EXPECT_EQ(cam.position.z, 100.0f) << f;
    }
}

TEST(FbxCameraLoader, RemoveScaleNormalisesColumnsOnly)
{
    struct Case {
        const char* what;
        fbx::Matrix in;
        fbx::Matrix out;
    };
    fbx::Matrix scaled;
    scaled.cols[0] = {3, 4, 0};
    scaled.cols[1] = {0, 0, 2};
    scaled.cols[2] = {1e-7, 0, 0};  // too short: left alone
    scaled.cols[3] = {5, 6, 7};
    fbx::Matrix normalised = scaled;
    normalised.cols[0] = {0.6, 0.8, 0};
    normalised.cols[1] = {0, 0, 1};
    fbx::Matrix skew;  // not made orthogonal
    skew.cols[0] = {2, 0, 0};
    skew.cols[1] = {1, 1, 0};
    fbx::Matrix skewOut = skew;
    skewOut.cols[0] = {1, 0, 0};
    skewOut.cols[1] = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0};
    const Case cases[] = {{"scaled", scaled, normalised}, {"skewed", skew, skewOut}, {"identity", {}, {}}};
    for (const Case& c : cases) {
        fbx::Matrix m = c.in;
        ufbxRemoveScale(m);
        for (int col = 0; col < 4; ++col) {
            EXPECT_NEAR(m.cols[col].x, c.out.cols[col].x, 1e-15) << c.what << " column " << col;
            EXPECT_NEAR(m.cols[col].y, c.out.cols[col].y, 1e-15) << c.what << " column " << col;
            EXPECT_NEAR(m.cols[col].z, c.out.cols[col].z, 1e-15) << c.what << " column " << col;
        }
    }
}

TEST(FbxMeshLoader, SelectionAndCounts)
{
    struct Case {
        const char* file;
        int geometryIndex;
        size_t triangles;
        int hasUV;  // -1: mixed
    };
    const Case cases[] = {
        {"mesh_three.fbx", 1, 4, 1},
        {"mesh_three.fbx", 2, 13, 1},   // hexagon 4, four quads 2 each, pentagon 3
        {"mesh_three.fbx", 3, 12, 0},   // no UV layer
        {"mesh_three.fbx", 0, 29, -1},  // all meshes
        {"mesh_three.fbx", -1, 29, -1},
        {"mesh_three.fbx", 4, 29, -1},  // past the last mesh: all
        {"hand_mesh_mapping.fbx", 4, 6, 0},  // point and line faces give nothing; triangle 1, star 5
        {"hand_empty_mesh.fbx", 0, 0, 0},    // loaded without faces
    };
    for (const Case& c : cases) {
        SceneMesh mesh;
        loadFbxMesh(path(c.file), mesh, 0.0, c.geometryIndex);
        const std::string what = std::string(c.file) + " g" + std::to_string(c.geometryIndex);
        EXPECT_TRUE(mesh.loaded) << what;
        EXPECT_EQ(mesh.triangles.size(), c.triangles) << what;
        EXPECT_EQ(mesh.vertices.size(), 3 * c.triangles) << what;
        // One vertex per corner, in order.
        for (size_t t = 0; t < mesh.triangles.size(); ++t) {
            EXPECT_EQ(mesh.triangles[t].v0, static_cast<int32_t>(3 * t)) << what;
            EXPECT_EQ(mesh.triangles[t].v2, static_cast<int32_t>(3 * t + 2)) << what;
        }
        if (c.hasUV >= 0) {
            for (const SceneVertex& v : mesh.vertices) {
                EXPECT_EQ(v.hasUV, c.hasUV == 1) << what;
                if (!v.hasUV) {
                    EXPECT_EQ(v.uv.x, 0.0f) << what;
                    EXPECT_EQ(v.uv.y, 0.0f) << what;
                }
            }
        }
    }
    // All three: the UV-less box comes last, after the 17 triangles with UVs.
    SceneMesh all;
    loadFbxMesh(path("mesh_three.fbx"), all, 0.0, 0);
    ASSERT_EQ(all.vertices.size(), 87u);
    EXPECT_TRUE(all.vertices[17 * 3 - 1].hasUV);
    EXPECT_FALSE(all.vertices[17 * 3].hasUV);
}

TEST(FbxMeshLoader, UnitFactorByNodeScale)
{
    // Centimetre file: node scale 100 passes the threshold (positions times 0.01, a cube of
    // half-size 1), scale exactly 10 does not (positions stay in centimetres, half-size 10).
    struct Case {
        int geometryIndex;
        float halfSize;
        float centreX;
    };
    const Case cases[] = {{1, 1.0f, -2.0f}, {2, 10.0f, 200.0f}};
    for (const Case& c : cases) {
        SceneMesh mesh;
        loadFbxMesh(path("mesh_scaled_cm.fbx"), mesh, 0.0, c.geometryIndex);
        ASSERT_TRUE(mesh.loaded);
        ASSERT_FALSE(mesh.vertices.empty());
        float minX = mesh.vertices[0].position.x, maxX = minX;
        for (const SceneVertex& v : mesh.vertices) {
            minX = std::min(minX, v.position.x);
            maxX = std::max(maxX, v.position.x);
        }
        EXPECT_NEAR((maxX - minX) * 0.5f, c.halfSize, 1e-4) << "g" << c.geometryIndex;
        EXPECT_NEAR((maxX + minX) * 0.5f, c.centreX, 1e-3) << "g" << c.geometryIndex;
    }
}

TEST(FbxMeshLoader, FailedLoadLeavesTheMeshAlone)
{
    // Not FBX, cut off, missing, no mesh in the file, and a text file named .fbx.
    const std::string textFile = ::testing::TempDir() + "fbx_loader_test_text.fbx";
    {
        std::ofstream out(textFile);
        out << "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\n";
    }
    const std::string files[] = {path("not_fbx.fbx"), path("truncated_binary.fbx"), path("missing.fbx"),
                                 path("hand_cam_defaults.fbx"), textFile};
    for (const std::string& f : files) {
        SceneMesh mesh;
        mesh.vertices.resize(2);
        mesh.triangles.resize(1);
        EXPECT_NO_THROW(loadFbxMesh(f, mesh, 0.5, 0)) << f;
        EXPECT_FALSE(mesh.loaded) << f;
        EXPECT_EQ(mesh.vertices.size(), 2u) << f;
        EXPECT_EQ(mesh.triangles.size(), 1u) << f;
    }
}

TEST(FbxMeshLoader, TimeZeroUsesTheStaticPose)
{
    // hand_anim_modes: the static translation is (100, 100, 100); from time 1/24 on the
    // animation moves the node to (6, 0, 0).
    SceneMesh still, moved;
    loadFbxMesh(path("hand_anim_modes.fbx"), still, 0.0, 1);
    loadFbxMesh(path("hand_anim_modes.fbx"), moved, 1.0 / 24.0, 1);
    ASSERT_EQ(still.vertices.size(), 3u);
    ASSERT_EQ(moved.vertices.size(), 3u);
    EXPECT_EQ(still.vertices[0].position.x, 100.0f);
    EXPECT_EQ(moved.vertices[0].position.x, 6.0f);
}

// A short ASCII FBX file written into the test's scratch folder.
std::string writeScratch(const std::string& name, const std::string& text)
{
    const std::string file = ::testing::TempDir() + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return file;
}

const char* const kHeader = R"(; FBX 7.4.0 project file
FBXHeaderExtension:  {
	FBXHeaderVersion: 1003
	FBXVersion: 7400
}
)";

// One linear curve with a key of `v0` at 1 s and one of `v1` at 2 s (ticks: 46186158000 a second),
// with the given extrapolation children.
std::string linearCurve(int64_t id, double v0, double v1, const std::string& extrapolation)
{
    return "\tAnimationCurve: " + std::to_string(id) + R"(, "AnimCurve::", "" {
		KeyTime: *2 {
			a: 46186158000,92372316000
		}
		KeyValueFloat: *2 {
			a: )" + std::to_string(v0) + "," + std::to_string(v1) + R"(
		}
		KeyAttrFlags: *1 {
			a: 4
		}
		KeyAttrDataFloat: *4 {
			a: 0,0,0,0
		}
		KeyAttrRefCount: *1 {
			a: 2
		}
)" + extrapolation + "\t}\n";
}

// A stack (id 3) with its base layer (id 4), and a curve node of three channel defaults.
const char* const kStackAndBaseLayer = R"(	AnimationStack: 3, "AnimStack::Take", "" {
	}
	AnimationLayer: 4, "AnimLayer::Base", "" {
	}
)";

std::string curveNode(int64_t id, const char* name, double x, double y, double z)
{
    return "\tAnimationCurveNode: " + std::to_string(id) + ", \"AnimCurveNode::" + name +
           "\", \"\" {\n\t\tProperties70:  {\n\t\t\tP: \"d|X\", \"Number\", \"\", \"A\"," + std::to_string(x) +
           "\n\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\"," + std::to_string(y) +
           "\n\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\"," + std::to_string(z) + "\n\t\t}\n\t}\n";
}

// A camera at (x, 0, 0) whose x follows a curve from 0 (at 1 s) to 10 (at 2 s), with the given
// extrapolation on both sides. Before the first and after the last key the camera loops.
std::string loopingCameraFile(char type, int repetition)
{
    std::string ext;
    for (const char* side : {"Pre-Extrapolation", "Post-Extrapolation"}) {
        ext += std::string("\t\t") + side + ":  {\n\t\t\tType: " + type + "\n";
        if (repetition >= 0)
            ext += "\t\t\tRepetition: " + std::to_string(repetition) + "\n";
        ext += "\t\t}\n";
    }
    return std::string(kHeader) + R"(Objects:  {
	Model: 1, "Model::Cam", "Camera" {
	}
	NodeAttribute: 2, "NodeAttribute::Cam", "Camera" {
		Properties70:  {
			P: "FocalLength", "Number", "", "A",35
		}
		TypeFlags: "Camera"
	}
)" + kStackAndBaseLayer + curveNode(5, "T", 0, 0, 0) + linearCurve(6, 0, 10, ext) + R"(}
Connections:  {
	C: "OO",1,0
	C: "OO",2,1
	C: "OO",4,3
	C: "OO",5,4
	C: "OP",5,1, "Lcl Translation"
	C: "OP",6,5, "d|X"
}
)";
}

// Repeat, mirror and repeat-relative extrapolation with and without a repetition count. The
// curve runs from 0 at 1 s to 10 at 2 s; the expected x are worked out by hand: repeat at 2.25 s
// is the curve at 1.25 s (2.5), mirror plays the first copy backwards (1.75 s: 7.5), repeat-
// relative adds the change of 10 per copy; before the first key the copies run the other way.
TEST(FbxCameraLoader, LoopingCurvesRepeatBeyondTheirKeys)
{
    struct Case {
        const char* what;
        char type;
        int repetition;  // -1: no Repetition child
        double time;
        float x;
    };
    const Case cases[] = {
        {"repeat, first copy after", 'R', -1, 2.25, 2.5f},
        {"repeat, second copy after", 'R', -1, 3.5, 5.0f},
        {"repeat, first copy before (0.25 s is 1.25 s)", 'R', -1, 0.25, 2.5f},
        {"repeat, end of a copy is the last key", 'R', -1, 3.0, 10.0f},
        {"mirror, first copy after runs backwards", 'M', -1, 2.25, 7.5f},
        {"mirror, second copy after runs forwards", 'M', -1, 3.5, 5.0f},
        {"mirror, first copy before runs backwards (0.25 s is 1.75 s)", 'M', -1, 0.25, 7.5f},
        {"repeat-relative, first copy after", 'A', -1, 2.25, 12.5f},
        {"repeat-relative, second copy after", 'A', -1, 3.5, 25.0f},
        {"repeat-relative, first copy before", 'A', -1, 0.25, -7.5f},
        {"repeat, one repetition: holds at the end of the copy", 'R', 1, 3.5, 10.0f},
        {"mirror, one repetition: holds at the start", 'M', 1, 3.5, 0.0f},
        {"repeat-relative, one repetition: holds at 20", 'A', 1, 3.5, 20.0f},
        {"repeat, two repetitions: second copy still plays", 'R', 2, 3.5, 5.0f},
        {"repeat, repetition 0: constant", 'R', 0, 2.25, 10.0f},
        {"constant", 'C', -1, 2.25, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.time) + " s");
        const std::string file = writeScratch("fbx_loop.fbx", loopingCameraFile(c.type, c.repetition));
        SceneCamera cam;
        ASSERT_TRUE(loadFbxCamera(file, cam, c.time));
        EXPECT_NEAR(cam.position.x, c.x, 1e-5);
        EXPECT_EQ(cam.position.y, 0.0f);
        std::remove(file.c_str());
    }
}

// A triangle node turned by 90 degrees about X on the base layer and by 90 degrees about Y on a
// second layer. The layers combine as one turn, the second layer's in the node's frame: corner
// (1, 0, 0) goes through Ry(90) to (0, 0, -1), then through Rx(90) to (0, 1, 0) (adding the angles
// per channel would give (0, 0, -1)). At 50 % the second turn is 45 degrees: (c, c, 0) with
// c = sqrt(1/2). Override-passthrough at 50 % lies halfway between the two turns: quaternions
// (s, 0, 0, s) and (0, s, 0, s) meet at 60 degrees, so the midway turn is (1, 1, 0, 2) / sqrt(6),
// which takes (1, 0, 0) to (2/3, 1/3, -2/3).
TEST(FbxMeshLoader, RotationLayersComposeAsOneTurn)
{
    struct Case {
        const char* what;
        int weight, blendMode, rotationAccumulation;
        Vec3 corner;
    };
    const float c = std::sqrt(0.5f);
    const Case cases[] = {
        {"additive, full weight", 100, 0, 0, {0, 1, 0}},
        {"additive, half weight", 50, 0, 0, {c, c, 0}},
        {"override-passthrough, half weight", 50, 2, 0, {2.0f / 3, 1.0f / 3, -2.0f / 3}},
        {"additive by channel", 100, 0, 1, {0, 0, -1}},
        {"override", 100, 1, 0, {0, 0, -1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string text = std::string(kHeader) + R"(Objects:  {
	Model: 1, "Model::Tri", "Mesh" {
	}
	Geometry: 2, "Geometry::Tri", "Mesh" {
		Vertices: *9 {
			a: 0,0,0,1,0,0,0,1,0
		}
		PolygonVertexIndex: *3 {
			a: 0,1,-3
		}
	}
)" + kStackAndBaseLayer + curveNode(5, "R", 90, 0, 0) + linearCurve(6, 90, 90, "") + R"(	AnimationLayer: 7, "AnimLayer::Second", "" {
		Properties70:  {
			P: "Weight", "Number", "", "A",)" + std::to_string(k.weight) + R"(
			P: "BlendMode", "enum", "", "",)" + std::to_string(k.blendMode) + R"(
			P: "RotationAccumulationMode", "enum", "", "",)" + std::to_string(k.rotationAccumulation) + R"(
		}
	}
)" + curveNode(8, "R", 0, 90, 0) + linearCurve(9, 90, 90, "") + R"(}
Connections:  {
	C: "OO",1,0
	C: "OO",2,1
	C: "OO",4,3
	C: "OO",5,4
	C: "OP",5,1, "Lcl Rotation"
	C: "OP",6,5, "d|X"
	C: "OO",7,3
	C: "OO",8,7
	C: "OP",8,1, "Lcl Rotation"
	C: "OP",9,8, "d|Y"
}
)";
        const std::string file = writeScratch("fbx_layers.fbx", text);
        SceneMesh mesh;
        loadFbxMesh(file, mesh, 1.5, 0);
        ASSERT_TRUE(mesh.loaded);
        ASSERT_EQ(mesh.vertices.size(), 3u);
        const Vec3& p = mesh.vertices[1].position;
        EXPECT_NEAR(p.x, k.corner.x, 1e-6);
        EXPECT_NEAR(p.y, k.corner.y, 1e-6);
        EXPECT_NEAR(p.z, k.corner.z, 1e-6);
        std::remove(file.c_str());
    }
}

// Damaged copies of small files (cut at every sixteenth, bytes overwritten with digits, signs or
// high bytes) go through both loaders: nothing throws, a mesh that loads keeps every triangle
// index inside its vertex list, and a failed load leaves both records as they were.
TEST(FbxLoaders, DamagedFilesFailCleanly)
{
    const std::string scratch = ::testing::TempDir() + "fbx_loader_test_damaged.fbx";
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    for (const char* name : {"mesh_three.fbx", "hand_mesh_mapping.fbx", "hand_anim_modes.fbx", "hand_cam_fov.fbx"}) {
        std::ifstream in(path(name), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << name;
        std::vector<std::string> damaged;
        for (size_t k = 1; k < 16; ++k)
            damaged.push_back(bytes.substr(0, bytes.size() * k / 16));
        for (int i = 0; i < 64; ++i) {
            std::string copy = bytes;
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const char replacement[] = {'9', '-', '0', '\xff', ',', '7'};
            copy[(seed >> 17) % copy.size()] = replacement[(seed >> 7) % sizeof replacement];
            damaged.push_back(std::move(copy));
        }
        for (size_t d = 0; d < damaged.size(); ++d) {
            {
                std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
                out.write(damaged[d].data(), static_cast<std::streamsize>(damaged[d].size()));
            }
            SCOPED_TRACE(std::string(name) + (d < 15 ? ", cut " : ", edit ") + std::to_string(d));
            for (double time : {0.0, 0.5}) {
                SceneMesh mesh;
                ASSERT_NO_THROW(loadFbxMesh(scratch, mesh, time, 0));
                if (!mesh.loaded) {
                    EXPECT_TRUE(mesh.vertices.empty() && mesh.triangles.empty());
                    continue;
                }
                for (const SceneTriangle& t : mesh.triangles)
                    for (int32_t v : {t.v0, t.v1, t.v2})
                        ASSERT_TRUE(v >= 0 && static_cast<size_t>(v) < mesh.vertices.size()) << "index " << v;
            }
            SceneCamera camera;
            camera.focalLength = -1.0f;
            bool found = false;
            ASSERT_NO_THROW(found = loadFbxCamera(scratch, camera, 0.5));
            if (!found) {
                EXPECT_EQ(camera.focalLength, -1.0f);
            }
        }
    }
    std::remove(scratch.c_str());
}

}  // namespace

namespace {

bool sameMesh(const SceneMesh& a, const SceneMesh& b)
{
    if (a.loaded != b.loaded || a.vertices.size() != b.vertices.size() || a.triangles.size() != b.triangles.size())
        return false;
    for (size_t i = 0; i < a.vertices.size(); ++i) {
        const SceneVertex &p = a.vertices[i], &q = b.vertices[i];
        if (std::memcmp(&p.position, &q.position, sizeof(Vec3)) != 0 || std::memcmp(&p.uv, &q.uv, sizeof(Vec2)) != 0 ||
            p.hasUV != q.hasUV)
            return false;
    }
    for (size_t i = 0; i < a.triangles.size(); ++i)
        if (a.triangles[i].v0 != b.triangles[i].v0 || a.triangles[i].v1 != b.triangles[i].v1 ||
            a.triangles[i].v2 != b.triangles[i].v2)
            return false;
    return true;
}

bool sameCamera(const SceneCamera& a, const SceneCamera& b)
{
    return std::memcmp(&a.position, &b.position, sizeof(Vec3)) == 0 && a.focalLength == b.focalLength &&
           a.filmWidth == b.filmWidth && a.filmHeight == b.filmHeight && a.filmOffsetX == b.filmOffsetX &&
           a.filmOffsetY == b.filmOffsetY && a.fovDegrees == b.fovDegrees &&
           std::memcmp(a.worldMatrix.m, b.worldMatrix.m, sizeof(a.worldMatrix.m)) == 0 &&
           a.isQuillonCamera == b.isQuillonCamera;
}

}  // namespace

// The render set-up reads an FBX file once for both records: that must give exactly what the mesh
// loader followed by the camera loader give, including for files that do not load (the mesh then
// keeps what it held) and files without a camera or without meshes.
TEST(FbxLoaders, OneReadingGivesWhatBothLoadersGive)
{
    const char* files[] = {"mesh_three.fbx",       "cam_animated.fbx",  "cam_two.fbx",         "hand_anim_modes.fbx",
                           "hand_cam_nonode.fbx",  "hand_empty_mesh.fbx", "hand_transforms.fbx", "mesh_scaled_cm.fbx",
                           "not_fbx.fbx",          "truncated_binary.fbx", "no_such_file.fbx"};
    const double times[] = {0.0, 0.5, 1.0};
    const int indices[] = {0, 2};
    for (const char* file : files)
        for (double t : times)
            for (int g : indices) {
                const std::string what = std::string(file) + " t" + std::to_string(t) + " g" + std::to_string(g);
                // Both meshes start with the same leftover content, as a reused list would.
                SceneMesh leftover;
                leftover.vertices.resize(5);
                leftover.vertices[2].position = Vec3{1.0f, 2.0f, 3.0f};
                leftover.triangles.push_back(SceneTriangle{0, 1, 2});
                leftover.loaded = false;
                SceneMesh twoMesh = leftover, oneMesh = leftover;
                SceneCamera twoCamera, oneCamera;
                loadFbxMesh(path(file), twoMesh, t, g);
                const bool twoFound = loadFbxCamera(path(file), twoCamera, t);
                const bool oneFound = loadFbxMeshAndCamera(path(file), oneMesh, oneCamera, t, g);
                EXPECT_EQ(oneFound, twoFound) << what;
                EXPECT_TRUE(sameMesh(oneMesh, twoMesh)) << what;
                EXPECT_TRUE(sameCamera(oneCamera, twoCamera)) << what;
            }
}

namespace {

// Two meshes large enough for the loader to fill its lists on several threads: the first with
// UVs and a repeating run of quads, triangles, concave pentagons, point and line faces and
// hexagons; the second without UVs, moved, of quads.
std::string largeMeshesFile()
{
    struct Shape {
        std::vector<std::pair<double, double>> corners;
    };
    const Shape shapes[] = {
        {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {{{0, 0}, {2, 0}, {1, 2}}},
        {{{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}}},  // concave at the fourth corner
        {{{1, 1}}},
        {{{0, 0}, {2, 2}}},
        {{{1, 0}, {2, 0.5}, {2, 1.5}, {1, 2}, {0, 1.5}, {0, 0.5}}},
    };
    auto geometry = [&](int64_t id, size_t faces, size_t shapeCount, bool withUV) {
        std::string vertices, indices, uv;
        size_t corner = 0;
        for (size_t f = 0; f < faces; ++f) {
            const Shape& shape = shapes[f % shapeCount];
            const double x0 = 3.0 * static_cast<double>(f % 200), y0 = 3.0 * static_cast<double>(f / 200);
            for (size_t k = 0; k < shape.corners.size(); ++k, ++corner) {
                const auto [x, y] = shape.corners[k];
                // A little height, different per corner, so that quads are not flat.
                vertices += (corner ? "," : "") + std::to_string(x0 + x) + "," + std::to_string(y0 + y) + "," +
                            std::to_string(0.01 * static_cast<double>(corner % 7));
                uv += (corner ? "," : "") + std::to_string(x / 2.0) + "," + std::to_string(y / 2.0 + 0.001 * (f % 11));
                const long long index = static_cast<long long>(corner);
                indices += (corner ? "," : "") + std::to_string(k + 1 == shape.corners.size() ? -index - 1 : index);
            }
        }
        std::string text = "\tGeometry: " + std::to_string(id) + ", \"Geometry::G\", \"Mesh\" {\n\t\tVertices: *" +
                           std::to_string(3 * corner) + " {\n\t\t\ta: " + vertices + "\n\t\t}\n\t\tPolygonVertexIndex: *" +
                           std::to_string(corner) + " {\n\t\t\ta: " + indices + "\n\t\t}\n\t\tGeometryVersion: 124\n";
        if (withUV)
            text += "\t\tLayerElementUV: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"uv\"\n\t\t\tMappingInformationType: "
                    "\"ByVertice\"\n\t\t\tReferenceInformationType: \"Direct\"\n\t\t\tUV: *" +
                    std::to_string(2 * corner) + " {\n\t\t\t\ta: " + uv +
                    "\n\t\t\t}\n\t\t}\n\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n\t\t\t\tType: "
                    "\"LayerElementUV\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n";
        return text + "\t}\n";
    };
    return std::string(kHeader) +
           "Objects:  {\n"
           "\tModel: 1001, \"Model::A\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n" +
           geometry(1002, 24000, 6, true) +
           "\tModel: 1003, \"Model::B\", \"Mesh\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n"
           "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0.5,-7,3\n\t\t}\n\t}\n" +
           geometry(1004, 5000, 1, false) +
           "}\nConnections:  {\n\tC: \"OO\",1001,0\n\tC: \"OO\",1002,1001\n\tC: \"OO\",1003,0\n\tC: \"OO\",1004,1003\n}\n";
}

struct ThreadsGuard {
    ~ThreadsGuard() { fbx::setInflateThreads(0); }
};

}  // namespace

// A large mesh is filled on the reader's threads in chunks of faces: whatever the thread count,
// the lists hold the same vertices and triangles in the same order as one thread gives.
TEST(FbxMeshLoader, AnyThreadCountGivesWhatOneThreadGives)
{
    const std::string file = writeScratch("large_meshes.fbx", largeMeshesFile());
    ThreadsGuard guard;
    // 4000 runs of six faces: 2 + 1 + 3 + 0 + 0 + 4 triangles; then 5000 quads.
    const size_t expected[] = {4000 * 10 + 5000 * 2, 4000 * 10, 5000 * 2};
    for (int g = 0; g <= 2; ++g) {
        fbx::setInflateThreads(1);
        SceneMesh one;
        loadFbxMesh(file, one, 0.0, g);
        ASSERT_TRUE(one.loaded) << "g" << g;
        EXPECT_EQ(one.triangles.size(), expected[g]) << "g" << g;
        for (size_t t = 0; t < one.triangles.size(); ++t)
            ASSERT_EQ(one.triangles[t].v1, static_cast<int32_t>(3 * t + 1)) << "g" << g << " triangle " << t;
        for (unsigned threads : {2u, 3u, 8u}) {
            fbx::setInflateThreads(threads);
            SceneMesh many;
            many.vertices.resize(3);  // leftover content is replaced
            many.triangles.push_back(SceneTriangle{0, 1, 2});
            loadFbxMesh(file, many, 0.0, g);
            EXPECT_TRUE(sameMesh(many, one)) << "g" << g << ", " << threads << " threads";
        }
    }
    std::remove(file.c_str());
}
