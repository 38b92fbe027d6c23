// libFuzzer target for the FBX scene layer: any bytes are parsed, built into a scene, evaluated at
// a few times and every face triangulated and transformed, as the loaders do.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FbxScene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto scene = fbx::loadMemory(data, size);
    if (!scene)
        return 0;
    const double times[] = {0.0, 0.5, 1e9};
    for (double t : times) {
        const auto evaluated = t > 0.0 ? fbx::evaluateScene(*scene, t) : nullptr;
        const fbx::Scene& s = evaluated ? *evaluated : *scene;
        std::vector<uint32_t> indices;
        for (const fbx::Mesh& mesh : s.meshes) {
            const fbx::Matrix& m = mesh.instances.empty() ? fbx::kIdentityMatrix : s.nodes[mesh.instances[0]].geometryToWorld;
            indices.assign(mesh.data->maxFaceTriangles * 3, 0);
            double sink = 0.0;
            for (const fbx::Face& face : mesh.data->faces) {
                const uint32_t n = fbx::triangulateFace(indices.data(), indices.size(), *mesh.data, face);
                for (uint32_t k = 0; k < 3 * n; ++k) {
                    sink += fbx::transformPosition(m, mesh.data->vertexPosition[indices[k]]).x;
                    if (mesh.data->vertexUv.exists)
                        sink += mesh.data->vertexUv[indices[k]].x;
                }
            }
            (void)sink;
        }
        for (const fbx::Camera& c : s.cameras)
            for (uint32_t node : c.instances)
                (void)s.nodes[node].nodeToWorld;
    }
    return 0;
}
