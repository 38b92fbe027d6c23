// The entry functions' shared pre-pass step: the mesh checks that keep bad arguments from the kernels, and
// the arrays it sizes for each mode.
#include <gtest/gtest.h>

#include <vector>

#include "VertexPrepass.h"

namespace {

// Each case runs through all three modes, because the checks must hold whichever kernel would
// follow the pre-pass.
TEST(EntryPrepass, RefusesMeshesTheKernelsCannotIndexSafely)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Three equal vertices at view z -5, in front of the camera, so every accepted case marks each
    // of them visible.
    const std::vector<GpuVertex> verts(3, GpuVertex{0, 0, -5, 0, 0.5f, 0.5f, 0, 0});
    // The bad lists differ from the good one in one corner: -1 lies below 0, and 3 is one past the
    // last of three vertices.
    const std::vector<int> good = {0, 1, 2}, negative = {0, -1, 2}, past = {0, 1, 3};
    // Zero counts with null pointers are accepted; a null pointer is refused only where a nonzero
    // count would read through it.
    struct Case {
        const char* name;
        const GpuVertex* vertices;
        int numVertices;
        const int* indices;
        int numTriangles;
        const float* matrix;
        bool ok;
    } cases[] = {
        {"a valid triangle", verts.data(), 3, good.data(), 1, identity, true},
        {"vertices, no triangles", verts.data(), 3, nullptr, 0, identity, true},
        {"nothing at all", nullptr, 0, nullptr, 0, nullptr, true},
        {"negative vertex count", verts.data(), -1, good.data(), 1, identity, false},
        {"negative triangle count", verts.data(), 3, good.data(), -1, identity, false},
        {"no vertex records", nullptr, 3, good.data(), 1, identity, false},
        {"no indices for a triangle", verts.data(), 3, nullptr, 1, identity, false},
        {"no matrices", verts.data(), 3, good.data(), 1, nullptr, false},
        {"index below 0", verts.data(), 3, negative.data(), 1, identity, false},
        {"index past the last vertex", verts.data(), 3, past.data(), 1, identity, false},
    };
    for (const Case& c : cases) {
        for (PrepassMode mode : {PrepassMode::UVUnwrap, PrepassMode::UVRewrap, PrepassMode::Wireframe}) {
            PrepassArrays a;
            // The one matrix serves as both view and projection.
            const PrepassInput in =
                prepassInput(c.vertices, c.numVertices, c.matrix, c.matrix, 1, 1, 1, 0, 0, 0, 64, 32, false);
            EXPECT_EQ(runEntryPrepass(mode, in, c.indices, c.numTriangles, a), c.ok) << c.name;
            if (!c.ok) {
                // A refusal must leave every array unsized, showing nothing was run.
                EXPECT_TRUE(a.coords.empty() && a.visible.empty() && a.viewZ.empty()) << c.name << ": nothing run";
                continue;
            }
            // Coordinates take two floats per vertex: three vertices give six.
            const std::size_t n = static_cast<std::size_t>(c.numVertices);
            EXPECT_EQ(a.coords.size(), 2 * n) << c.name;
            EXPECT_EQ(a.visible.size(), n) << c.name;
            // Only the rewrap keeps view depths; the other modes leave that array empty.
            EXPECT_EQ(a.viewZ.size(), mode == PrepassMode::UVRewrap ? n : 0u) << c.name;
            for (int32_t v : a.visible)
                EXPECT_EQ(v, 1) << c.name << ": the vertices lie in front of the camera";
        }
    }
}

}  // namespace
