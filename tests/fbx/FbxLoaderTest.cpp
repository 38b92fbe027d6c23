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
