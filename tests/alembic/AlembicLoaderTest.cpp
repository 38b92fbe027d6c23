// The loaders' failure tables and the edge cases no shared fixture holds. Archives marked "built"
// are written by OgawaBuilder.h in the test itself.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "OgawaBuilder.h"
#include "SceneDump.h"
#include "SceneLoaders.h"

namespace fs = std::filesystem;
using namespace ogawa_builder;

namespace {

fs::path dataDir() { return fs::path(TRELVIX_TEST_DATA) / "abc"; }

// A camera whose every field differs from the defaults and from anything a loader writes.
SceneCamera sentinelCamera()
{
    SceneCamera c;
    c.position = {-7, -8, -9};
    c.focalLength = -1;
    c.filmWidth = -2;
    c.filmHeight = -3;
    c.filmOffsetX = -4;
    c.filmOffsetY = -5;
    c.fovDegrees = -6;
    for (int i = 0; i < 16; ++i)
        c.worldMatrix.m[i] = float(100 + i);
    c.isQuillonCamera = true;
    return c;
}

SceneMesh sentinelMesh()
{
    SceneMesh m;
    m.vertices.resize(5);
    m.triangles.push_back({0, 1, 2});
    m.loaded = true;
    return m;
}

fs::path builtTextFile()
{
    const fs::path p = scratch("text.abc");
    const std::string text = "plain text in a file named .abc\n";
    writeFile(p.string(), std::vector<uint8_t>(text.begin(), text.end()));
    return p;
}

struct FailureCase {
    const char* what;
    fs::path path;
};

TEST(AlembicCameraLoader, FailuresLeaveTheRecordUntouched)
{
    const FailureCase cases[] = {
        {"missing path", "/nonexistent/scene.abc"},
        {"text file", builtTextFile()},
        {"archive without a camera", dataDir() / "mesh_three.ogawa.abc"},
        {"HDF5 archive without a camera", dataDir() / "mesh_three.hdf5.abc"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.path.string());
        SceneCamera camera = sentinelCamera();
        EXPECT_FALSE(loadAlembicCamera(c.path.string(), camera, 0.0));
        EXPECT_EQ(scenedump::formatCamera(true, camera), scenedump::formatCamera(true, sentinelCamera()));
    }
}

TEST(AlembicMeshLoader, FailuresLeaveAnEmptyRecordNotLoaded)
{
    struct Case {
        const char* what;
        fs::path path;
        int geometryIndex;
    };
    const Case cases[] = {
        {"missing path", "/nonexistent/scene.abc", 0},
        {"text file", builtTextFile(), 0},
        {"archive without a mesh", dataDir() / "cam_animated.ogawa.abc", 0},
        {"HDF5 archive without a mesh", dataDir() / "cam_animated.hdf5.abc", -1},
        {"index past the last mesh", dataDir() / "mesh_three.ogawa.abc", 4},
        {"index far past the last mesh", dataDir() / "mesh_three.hdf5.abc", 1 << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.path.string() + " g" + std::to_string(c.geometryIndex));
        SceneMesh mesh = sentinelMesh();
        loadAlembicMesh(c.path.string(), mesh, 0.0, c.geometryIndex);
        EXPECT_FALSE(mesh.loaded);
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(mesh.triangles.empty());
    }
}

// Built: /good (a triangle at x 0) and /bad (a triangle whose positions block holds 32 bytes of
// values instead of 36). The read error of the second mesh stops the loader: what the first mesh
// appended stays, and the record is not loaded.
TEST(AlembicMeshLoader, ReadErrorKeepsWhatWasAppendedAndIsNotLoaded)
{
    Object bad = triangleMesh("bad", 5);
    bad.schema[0].samples[0].resize(16 + 32);
    ArchiveWriter w;
    const fs::path p = scratch("read_error.abc");
    writeFile(p.string(), w.write({triangleMesh("good", 0), bad}));

    SceneMesh mesh = sentinelMesh();
    loadAlembicMesh(p.string(), mesh, 0.0, 0);
    EXPECT_FALSE(mesh.loaded);
    ASSERT_EQ(mesh.vertices.size(), 3u);
    ASSERT_EQ(mesh.triangles.size(), 1u);
    EXPECT_EQ(mesh.vertices[1].position.x, 1.0f);

    loadAlembicMesh(p.string(), mesh, 0.0, 1); // the good mesh alone
    EXPECT_TRUE(mesh.loaded);
    EXPECT_EQ(mesh.vertices.size(), 3u);
}

// Built: /noCounts (a triangle without ".faceCounts"), /noIndices (one without ".faceIndices")
// and /tri at x 4. The two incomplete meshes add nothing, not even their positions; the third is
// built and the record is loaded.
TEST(AlembicMeshLoader, MeshWithoutFaceCountsOrIndicesAddsNothing)
{
    Object noCounts = triangleMesh("noCounts", 0);
    noCounts.schema.erase(noCounts.schema.begin() + 2);
    Object noIndices = triangleMesh("noIndices", 2);
    noIndices.schema.erase(noIndices.schema.begin() + 1);
    ArchiveWriter w;
    const fs::path p = scratch("no_faces.abc");
    writeFile(p.string(), w.write({noCounts, noIndices, triangleMesh("tri", 4)}));

    SceneMesh mesh = sentinelMesh();
    loadAlembicMesh(p.string(), mesh, 0.0, 0);
    EXPECT_TRUE(mesh.loaded);
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[0].position.x, 4.0f);
    ASSERT_EQ(mesh.triangles.size(), 1u);
    EXPECT_EQ(mesh.triangles[0].v0, 0);

    loadAlembicMesh(p.string(), mesh, 0.0, 2); // the mesh without face indices alone
    EXPECT_TRUE(mesh.loaded);
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.triangles.empty());
}

// Built: a unit quad whose "uv" compound has face-varying values (".vals") but no index list. A UV
// set without its index list is read as no UV set: one vertex per position, uv (0, 0), hasUV false.
TEST(AlembicMeshLoader, IndexedUVSetWithoutIndexListIsNoUVSet)
{
    Object quad = triangleMesh("quad", 0);
    quad.schema[0].samples[0] = keyed(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    quad.schema[1].samples[0] = keyed(std::vector<int32_t>{0, 1, 2, 3});
    quad.schema[2].samples[0] = keyed(std::vector<int32_t>{4});
    Property uv{Property::Compound, "uv", "geoScope=fvr;isGeomParam=true;podExtent=2;podName=float32_t", 0, 1, {}, {}};
    uv.children.push_back(Property{Property::Array, ".vals", "geoScope=fvr;interpretation=vector", 10, 2,
                                   {keyed(std::vector<float>{0.5f, 0.25f, 1, 0.25f, 1, 1, 0.5f, 1})}, {}});
    quad.schema.push_back(uv);
    ArchiveWriter w;
    const fs::path p = scratch("uv_without_indices.abc");
    writeFile(p.string(), w.write({quad}));

    SceneMesh mesh;
    loadAlembicMesh(p.string(), mesh, 0.0, 0);
    EXPECT_TRUE(mesh.loaded);
    ASSERT_EQ(mesh.vertices.size(), 4u);
    for (const SceneVertex& v : mesh.vertices) {
        EXPECT_FALSE(v.hasUV);
        EXPECT_EQ(v.uv.x, 0.0f);
        EXPECT_EQ(v.uv.y, 0.0f);
    }
    EXPECT_EQ(mesh.triangles.size(), 2u);
}

// Built: /hider is of the camera schema without its ".core" values, with a valid camera below it;
// /rig (translate 0,0,4) holds a valid camera of focal 85. The invalid camera hides its child, so
// the loader takes /rig/far.
TEST(AlembicCameraLoader, InvalidCameraHidesWhatLiesBelowIt)
{
    Object hider = camera("hider", 10);
    hider.schema.clear();
    hider.children.push_back(camera("hidden", 50));
    Object rig = translateXform("rig", 0, 0, 4);
    rig.children.push_back(camera("far", 85));
    ArchiveWriter w;
    const fs::path p = scratch("hider.abc");
    writeFile(p.string(), w.write({hider, rig}));

    SceneCamera cam;
    ASSERT_TRUE(loadAlembicCamera(p.string(), cam, 0.0));
    EXPECT_EQ(cam.focalLength, 85.0f);
    EXPECT_EQ(cam.position.z, 4.0f);
    EXPECT_EQ(cam.worldMatrix.m[14], 4.0f);
}

// Built: a mesh whose parent transform has an op code the reader does not know. The error is
// caught in the loaders: no camera, a mesh record not loaded.
TEST(AlembicLoaders, UnknownTransformOpIsAReadFailure)
{
    Object xf = translateXform("xf", 1, 0, 0);
    xf.schema[0].samples[0] = keyed(std::vector<uint8_t>{0x90});
    xf.children.push_back(triangleMesh("mesh", 0));
    xf.children.push_back(camera("cam", 35));
    ArchiveWriter w;
    const fs::path p = scratch("bad_op.abc");
    writeFile(p.string(), w.write({xf}));

    SceneMesh mesh;
    loadAlembicMesh(p.string(), mesh, 0.0, 0);
    EXPECT_FALSE(mesh.loaded);
    SceneCamera cam;
    EXPECT_FALSE(loadAlembicCamera(p.string(), cam, 0.0));
}

// Built: hierarchies deeper than any fixed limit. A long joint chain (transforms only) beside the
// camera and the mesh must not hide them; a camera and a mesh at the bottom of a deep chain are
// found and moved by every transform above them; plain objects nested tens of thousands deep are
// walked without recursion. Expected positions are the sums of the chain's translations.
TEST(AlembicLoaders, DeepHierarchiesLoad)
{
    struct Case {
        const char* what;
        int levels;            // objects in the chain above the leaf
        bool transforms;       // chain of translations (0.5, 1, -0.25), else plain objects
        bool shapesAtTheLeaf;  // camera and mesh under the leaf, else beside the chain
        Vec3 expectedCamera;   // camera position = translation of the mesh's triangle
    };
    const Case cases[] = {
        {"joint chain of 300 transforms beside the shapes", 300, true, false, {1, 2, 3}},
        {"shapes below 1000 transforms", 1000, true, true, {500 + 1, 1000 + 2, -250 + 3}},
        {"shapes below 50 000 plain objects", 50000, false, true, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Object> levels;
        levels.reserve(static_cast<size_t>(c.levels));
        for (int i = 0; i < c.levels; ++i) {
            if (c.transforms) {
                levels.push_back(translateXform("joint" + std::to_string(i), 0.5, 1, -0.25));
            } else {
                Object plain;
                plain.name = "level" + std::to_string(i);
                levels.push_back(plain);
            }
        }
        // The shapes sit under a transform by (1, 2, 3).
        Object shapes = translateXform("shapes", 1, 2, 3);
        shapes.children.push_back(camera("cam", 50));
        shapes.children.push_back(triangleMesh("tri", 0));
        Object jointEnd;
        jointEnd.name = "jointEnd";

        ArchiveWriter w;
        std::vector<uint8_t> bytes;
        if (c.shapesAtTheLeaf) {
            const uint64_t chain = w.writeChain(levels, shapes);
            bytes = w.writeOver({levels.empty() ? shapes : levels[0]}, {chain});
        } else {
            const uint64_t chain = w.writeChain(levels, jointEnd);
            const uint64_t shapesGroup = w.writeObject(shapes);
            bytes = w.writeOver({levels[0], shapes}, {chain, shapesGroup});
        }
        const fs::path p = scratch("deep.abc");
        writeFile(p.string(), bytes);

        SceneCamera cam;
        ASSERT_TRUE(loadAlembicCamera(p.string(), cam, 0.0));
        EXPECT_EQ(cam.focalLength, 50.0f);
        EXPECT_EQ(cam.position.x, c.expectedCamera.x);
        EXPECT_EQ(cam.position.y, c.expectedCamera.y);
        EXPECT_EQ(cam.position.z, c.expectedCamera.z);

        SceneMesh mesh;
        loadAlembicMesh(p.string(), mesh, 0.0, 0);
        EXPECT_TRUE(mesh.loaded);
        ASSERT_EQ(mesh.vertices.size(), 3u);
        ASSERT_EQ(mesh.triangles.size(), 1u);
        // The triangle (0,0,0) (1,0,0) (0,1,0), moved like the camera.
        const Vec3 corner[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(mesh.vertices[k].position.x, c.expectedCamera.x + corner[k].x) << "corner " << k;
            EXPECT_EQ(mesh.vertices[k].position.y, c.expectedCamera.y + corner[k].y) << "corner " << k;
            EXPECT_EQ(mesh.vertices[k].position.z, c.expectedCamera.z + corner[k].z) << "corner " << k;
        }
    }
}

// The dump command routes by extension like the render set-up: ".FBX" in any case goes to the
// FBX loaders, everything else to the Alembic loaders.
TEST(SceneDump, PicksTheLoaderByExtension)
{
    const fs::path abcCopy = scratch("scene.FBX");
    fs::copy_file(dataDir() / "scene_full.ogawa.abc", abcCopy, fs::copy_options::overwrite_existing);
    const fs::path noExt = scratch("scene_full_ogawa");
    fs::copy_file(dataDir() / "scene_full.ogawa.abc", noExt, fs::copy_options::overwrite_existing);
    EXPECT_EQ(scenedump::dumpCamera(noExt.string(), 0.0),
              scenedump::dumpCamera((dataDir() / "scene_full.ogawa.abc").string(), 0.0));
    // An Alembic archive behind ".FBX" reaches the FBX loader, which cannot read it.
    EXPECT_EQ(scenedump::dumpCamera(abcCopy.string(), 0.0), "found 0\n");
}

} // namespace

// The render set-up reads mesh and camera from one open of the archive: the same as the two loaders
// called one after the other, for every archive of the repository (both layouts), damaged ones included.
TEST(AlembicLoaders, MeshAndCameraFromOneOpenAreTheTwoLoadersResults)
{
    std::vector<fs::path> archives;
    for (const fs::path& dir : {dataDir(), fs::path(TRELVIX_TEST_DATA) / "fixtures" / "abc"})
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".abc" && e.path().filename().string().rfind("bench_", 0) != 0)
                archives.push_back(e.path());
    archives.push_back(dataDir() / "no_such_file.abc");
    ASSERT_GT(archives.size(), 20u);
    // Two times and mesh selections an archive (an HDF5 one starts a reader program for each open).
    const std::pair<double, int> reads[] = {{0.0, 0}, {1.0, 2}};
    for (const fs::path& path : archives)
        for (const auto& [time, geometry] : reads) {
                SCOPED_TRACE(path.filename().string() + " at " + std::to_string(time) + ", geometry " +
                             std::to_string(geometry));
                SceneMesh apartMesh = sentinelMesh(), togetherMesh = sentinelMesh();
                SceneCamera apartCamera = sentinelCamera(), togetherCamera = sentinelCamera();
                loadAlembicMesh(path.string(), apartMesh, time, geometry);
                const bool apartFound = loadAlembicCamera(path.string(), apartCamera, time);
                const bool togetherFound =
                    loadAlembicMeshAndCamera(path.string(), togetherMesh, togetherCamera, time, geometry);
                EXPECT_EQ(togetherFound, apartFound);
                const SceneCamera &a = apartCamera, &b = togetherCamera;
                EXPECT_TRUE(std::memcmp(&a.position, &b.position, sizeof a.position) == 0 &&
                            a.focalLength == b.focalLength && a.filmWidth == b.filmWidth &&
                            a.filmHeight == b.filmHeight && a.filmOffsetX == b.filmOffsetX &&
                            a.filmOffsetY == b.filmOffsetY && a.fovDegrees == b.fovDegrees &&
                            std::memcmp(a.worldMatrix.m, b.worldMatrix.m, sizeof a.worldMatrix.m) == 0 &&
                            a.isQuillonCamera == b.isQuillonCamera);
                EXPECT_EQ(togetherMesh.loaded, apartMesh.loaded);
                ASSERT_EQ(togetherMesh.vertices.size(), apartMesh.vertices.size());
                ASSERT_EQ(togetherMesh.triangles.size(), apartMesh.triangles.size());
                for (size_t i = 0; i < apartMesh.vertices.size(); ++i) {
                    const SceneVertex &a = apartMesh.vertices[i], &b = togetherMesh.vertices[i];
                    ASSERT_TRUE(std::memcmp(&a.position, &b.position, sizeof a.position) == 0 &&
                                std::memcmp(&a.uv, &b.uv, sizeof a.uv) == 0 && a.hasUV == b.hasUV)
                        << "vertex " << i;
                }
                for (size_t i = 0; i < apartMesh.triangles.size(); ++i)
                    ASSERT_TRUE(apartMesh.triangles[i].v0 == togetherMesh.triangles[i].v0 &&
                                apartMesh.triangles[i].v1 == togetherMesh.triangles[i].v1 &&
                                apartMesh.triangles[i].v2 == togetherMesh.triangles[i].v2)
                        << "triangle " << i;
            }
}
