// FBX camera and mesh loaders on small files: camera choice, fields of view, axis swap and unit
// factor, evaluation only above time 0, mesh selection, degenerate faces, UV presence, and files
// that do not load.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
