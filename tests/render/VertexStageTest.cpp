// The vertex stage over a whole mesh gives, bit for bit, what the one-vertex form gives, including
// points whose w is at or below the divide guard, NaN or infinite, and vertices behind the camera.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "VertexStage.h"

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct StageCase {
    const char* name;
    bool requireInFront;
    bool generalMatrices;  // random matrices with a live w row, so the guard is exercised
};

class VertexStageBits : public ::testing::TestWithParam<StageCase> {};

TEST_P(VertexStageBits, MeshFormEqualsOneVertexForm)
{
    const StageCase& c = GetParam();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    Matrix4 view = createViewMatrix(Vec3{0.5f, -1.0f, 8.0f});
    Matrix4 projection = createPerspectiveMatrix(50.0f, 1.5f, kNearPlane, kFarPlane);
    applyFilmOffsets(projection, 1.0f, -2.0f, 35.0f, 36.0f, 24.0f);
    if (c.generalMatrices) {
        for (float& e : view.m)
            e = u(rng);
        for (float& e : projection.m)
            e = u(rng);
        projection.m[15] = 0.0f;
    }
    SceneMesh mesh;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3 special[] = {{0, 0, 0},       {0, 0, 8},         {0, 0, 7.9f},     {inf, 0, 0},  {0, -inf, 1},
                            {nan, 1, 1},     {1e30f, 1e30f, 0}, {0, 0, 1e-30f},   {-0.0f, 0, 0}, {1e-7f, 0, 0},
                            {0, 0, 8.0000001f}};
    for (const Vec3& p : special)
        mesh.vertices.push_back(SceneVertex{p, Vec2{}, false});
    for (int i = 0; i < 2000; ++i)
        mesh.vertices.push_back(SceneVertex{Vec3{u(rng), u(rng), u(rng) * 4.0f}, Vec2{}, false});
    const Vec3 scale{1.0f, 1.0f, 1.0f}, offset{0.0f, 0.0f, 0.0f};
    VertexTable table;
    projectMeshVertices(mesh, scale, offset, view, projection, c.requireInFront,
                        [](const Vec3& d) { return Vec2{d.x, d.y}; }, table);
    std::size_t visible = 0;
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        Vec3 d;
        const bool want = projectVertex(mesh.vertices[i].position, scale, offset, view, projection, c.requireInFront, d);
        ASSERT_EQ(table.visible(i), want) << "vertex " << i;
        if (!want)
            continue;
        ++visible;
        ASSERT_TRUE(sameBits(table.points[i].x, d.x) && sameBits(table.points[i].y, d.y))
            << "vertex " << i << ": " << table.points[i].x << " vs " << d.x;
    }
    EXPECT_GT(visible, 100u);
}

INSTANTIATE_TEST_SUITE_P(Table, VertexStageBits,
                         ::testing::Values(StageCase{"camera, in front required", true, false},
                                           StageCase{"camera, behind allowed", false, false},
                                           StageCase{"general matrices", false, true},
                                           StageCase{"general matrices, in front required", true, true}));

// The guard itself: a projection whose w row makes w exactly 1e-7, 0, NaN or 1 for chosen points.
TEST(VertexStageBits, DivideGuardLanes)
{
    Matrix4 view;  // identity
    Matrix4 projection;  // identity rotation; w = z
    projection.m[11] = 1.0f;
    projection.m[15] = 0.0f;
    SceneMesh mesh;
    const float zs[] = {1e-7f, -1e-7f, 0.0f, 1.0f, 2.0f, -2.0f, std::nextafter(1e-7f, 1.0f), 5e-8f};
    for (float z : zs)
        mesh.vertices.push_back(SceneVertex{Vec3{3.0f, -5.0f, z}, Vec2{}, false});
    mesh.vertices.push_back(SceneVertex{Vec3{3.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}, Vec2{}, false});
    VertexTable table;
    projectMeshVertices(mesh, Vec3{1, 1, 1}, Vec3{0, 0, 0}, view, projection, false,
                        [](const Vec3& d) { return Vec2{d.x, d.y}; }, table);
    for (std::size_t i = 0; i + 1 < mesh.vertices.size(); ++i) {
        const float z = zs[i];
        const bool divides = std::fabs(z) > 1e-7f;
        ASSERT_TRUE(table.visible(i)) << "z " << z;
        EXPECT_TRUE(sameBits(table.points[i].x, divides ? 3.0f / z : 3.0f)) << "z " << z;
        EXPECT_TRUE(sameBits(table.points[i].y, divides ? -5.0f / z : -5.0f)) << "z " << z;
    }
    // A NaN w: 0 * NaN makes x' and y' NaN too, so the vertex is not visible.
    EXPECT_FALSE(table.visible(mesh.vertices.size() - 1));
}

}  // namespace
