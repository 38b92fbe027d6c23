/*
 * Checks the scene-dump helpers against fixed inputs. It covers which expected-output file names
 * parse and into what stem, time and index, and how compareDumps treats exact fields, relative and
 * absolute bounds, and summary sums, case by case. It also checks that formatMesh floats read back
 * bit for bit and that formatMeshSummary gives an exact text for a small mesh.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "SceneDump.h"

using scenedump::compareDumps;
using scenedump::parseExpectedName;
using scenedump::Tolerance;

namespace {

struct NameCase {
    const char* file;
    bool ok;
    const char* stem;
    bool camera;
    double time;
    int geometryIndex;
};

TEST(SceneDumpNames, ReadFromTheRight)
{
    // Each accepted name gives its stem, kind, time in seconds (frame / 24, so f240 is 10 s) and
    // geometry index. The rejected ones fail for three different reasons: an extra part after the
    // index, a time tag not starting with 'f', and an index that is not a number.
    const NameCase cases[] = {
        {"cam_basic.ogawa.camera.f0.txt", true, "cam_basic.ogawa", true, 0.0, 0},
        {"mesh_three.hdf5.mesh.f2p5.g-1.txt", true, "mesh_three.hdf5", false, 2.5 / 24.0, -1},
        {"not_alembic.mesh.f0.g1.txt", true, "not_alembic", false, 0.0, 1},
        {"scene_full.mesh.f240.g12.txt", true, "scene_full", false, 10.0, 12},
        {"bench_dense.mesh.f0.g0.summary.txt", false, "", false, 0, 0},
        {"README.md", false, "", false, 0, 0},
        {"x.camera.t0.txt", false, "", false, 0, 0},
        {"x.mesh.f0.gx.txt", false, "", false, 0, 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto n = parseExpectedName(c.file);
        ASSERT_EQ(n.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(n->sceneStem, c.stem);
        EXPECT_EQ(n->isCamera, c.camera);
        EXPECT_EQ(n->sceneTime, c.time);
        EXPECT_EQ(n->geometryIndex, c.geometryIndex);
    }
}

struct CompareCase {
    const char* expected;
    const char* actual;
    double angle;
    bool equal;
};

TEST(SceneDumpCompare, ExactCountsToleratedReals)
{
    // With the default relative 1e-5, the fovDegrees difference of about 2.8e-4 is under 1e-5 *
    // 54.43 = 5.4e-4 and passes. An absolute angle bound of 1e-4 replaces that and fails it. The
    // last field of a six-word vertex line is the exact hasUV flag, so changing it from 1 to 0
    // fails even though it is numeric.
    const CompareCase cases[] = {
        {"loaded 1\nvertices 1\ntriangles 0\n0 0 0 0 0 1\n", "loaded 1\nvertices 1\ntriangles 0\n-0 1e-7 0 0 0 1\n", -1, true},
        {"loaded 1\nvertices 1\ntriangles 0\n0 0 0 0 0 1\n", "loaded 1\nvertices 1\ntriangles 0\n0 0 0 0 0 0\n", -1, false},
        {"loaded 1\nvertices 1\ntriangles 0\n100 0 0 0 0 1\n", "loaded 1\nvertices 1\ntriangles 0\n100.0009 0 0 0 0 1\n", -1, true},
        {"loaded 1\nvertices 1\ntriangles 0\n100 0 0 0 0 1\n", "loaded 1\nvertices 1\ntriangles 0\n100.002 0 0 0 0 1\n", -1, false},
        {"loaded 0\n", "loaded 1\n", -1, false},
        {"loaded 1\nvertices 0\ntriangles 1\n0 1 2\n", "loaded 1\nvertices 0\ntriangles 1\n0 2 1\n", -1, false},
        {"found 0\n", "found 0\n", -1, true},
        {"found 0\n", "found 1\nposition 0 0 0\n", -1, false},
        {"fovDegrees -54.4322243\n", "fovDegrees -54.4325\n", -1, true},
        {"fovDegrees -54.4322243\n", "fovDegrees -54.4325\n", 1e-4, false},
        {"isQuillonCamera 1\n", "isQuillonCamera 0\n", -1, false},
        // summaries: sums within 1e-4 per vertex, sampled vertex lines like a full dump
        {"vertices 1000\npositionSum 5 6 7\n", "vertices 1000\npositionSum 5.09 6 7\n", -1, true},
        {"vertices 1000\npositionSum 5 6 7\n", "vertices 1000\npositionSum 5.2 6 7\n", -1, false},
        {"triangleSum 72245024973 1 2\n", "triangleSum 72245024974 1 2\n", -1, false},
        {"vertex 1009 0.5 1 2 0 0 1\n", "vertex 1009 0.500001 1 2 0 0 1\n", -1, true},
        {"vertex 1009 0.5 1 2 0 0 1\n", "vertex 1010 0.5 1 2 0 0 1\n", -1, false},
        {"vertex 1009 0.5 1 2 0 0 1\n", "vertex 1009 0.5 1 2 0 0 0\n", -1, false},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + "--- vs ---\n" + c.actual);
        Tolerance tol;
        tol.angleAbsolute = c.angle;
        EXPECT_EQ(compareDumps(c.expected, c.actual, tol).empty(), c.equal);
    }
}

TEST(SceneDumpFormat, FloatsReadBackExactly)
{
    SceneMesh mesh;
    mesh.loaded = true;
    SceneVertex v;
    v.position = {0.1f, -1.0f / 3.0f, 1e-20f};
    v.uv = {0.7f, 123456.789f};
    v.hasUV = true;
    mesh.vertices.push_back(v);
    mesh.triangles.push_back({0, 0, 0});
    const std::string text = scenedump::formatMesh(mesh);
    float x = 0, y = 0, z = 0, u = 0, w = 0;
    int has = 0;
    // sscanf's %g reads into float here, so exact equality shows the printed text round-trips to
    // the same float, including the tiny 1e-20 and the large 123456.789.
    ASSERT_EQ(std::sscanf(text.c_str(), "loaded 1\nvertices 1\ntriangles 1\n%g %g %g %g %g %d", &x, &y, &z, &u, &w, &has), 6);
    EXPECT_EQ(x, v.position.x);
    EXPECT_EQ(y, v.position.y);
    EXPECT_EQ(z, v.position.z);
    EXPECT_EQ(u, v.uv.x);
    EXPECT_EQ(w, v.uv.y);
    EXPECT_EQ(has, 1);
}

TEST(SceneDumpFormat, SummaryOfAMesh)
{
    SceneMesh mesh;
    mesh.loaded = true;
    for (int i = 0; i < 5; ++i) {
        SceneVertex v;
        v.position = {float(i), 1.0f, -0.5f};
        v.uv = {0.25f, float(i)};
        v.hasUV = true;
        mesh.vertices.push_back(v);
    }
    mesh.triangles.push_back({0, 1, 2});
    mesh.triangles.push_back({2, 3, 4});
    // Sums follow from the five vertices: x is 0+1+2+3+4 = 10, y is 5 * 1, z is 5 * -0.5 = -2.5,
    // and the index sums are 0+2, 1+3 and 2+4. Step 2 samples vertices 0, 2 and 4.
    EXPECT_EQ(scenedump::formatMeshSummary(mesh, 2),
              "loaded 1\nvertices 5\ntriangles 2\npositionSum 10 5 -2.5\nuvSum 1.25 10\ntriangleSum 2 4 6\n"
              "sampleStep 2\nvertex 0 0 1 -0.5 0.25 0 1\nvertex 2 2 1 -0.5 0.25 2 1\nvertex 4 4 1 -0.5 0.25 4 1\n");
}

} // namespace
