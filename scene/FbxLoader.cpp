// FBX camera and mesh loaders: the first camera of the file and the selected polygon meshes,
// at the scene time, through our FBX reader.
#include <cmath>
#include <memory>
#include <exception>
#include <vector>

#include "FbxLoader.h"
#include "SceneLoaders.h"

namespace {

using ScenePtr = std::unique_ptr<fbx::Scene>;

// Loads the file and, for a time above 0 with an animation, swaps in the evaluated scene
// (keeping the loaded one when the evaluation gives nothing).
ScenePtr loadSceneAt(const std::string& path, double sceneTime)
{
    // The reader reports failures by a null scene; running out of memory while reading counts
    // as a file that does not load, and as a failed evaluation when evaluating.
    ScenePtr scene;
    try {
        scene = fbx::loadFile(path);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (scene && sceneTime > 0.0 && scene->anim) {
        try {
            if (ScenePtr evaluated = fbx::evaluateScene(*scene, sceneTime))
                scene = std::move(evaluated);
        } catch (const std::exception&) {
        }
    }
    return scene;
}

double columnLength(const fbx::Vec3d& c) { return std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z); }

}  // namespace

void ufbxRemoveScale(fbx::Matrix& matrix)
{
    double lengths[3];
    for (int i = 0; i < 3; ++i)
        lengths[i] = columnLength(matrix.cols[i]);
    for (int i = 0; i < 3; ++i) {
        if (lengths[i] > 1e-6) {
            matrix.cols[i].x /= lengths[i];
            matrix.cols[i].y /= lengths[i];
            matrix.cols[i].z /= lengths[i];
        }
    }
}

namespace {

// The first camera of a loaded scene; false when it has none.
bool cameraFromScene(const fbx::Scene& scene, SceneCamera& camera)
{
    if (scene.cameras.empty())
        return false;

    const fbx::Camera& cam = scene.cameras.front();
    camera.focalLength = static_cast<float>(cam.focalLengthMm);
    camera.filmWidth = static_cast<float>(cam.filmSizeInch.x * 25.4);
    camera.filmHeight = static_cast<float>(cam.filmSizeInch.y * 25.4);
    camera.filmOffsetX = 0.0f;
    camera.filmOffsetY = 0.0f;

    if (cam.fieldOfViewDeg.x > 0.0) {
        camera.fovDegrees = -static_cast<float>(cam.fieldOfViewDeg.x);
    } else if (camera.filmWidth > 0.0f && camera.focalLength > 0.0f) {
        camera.fovDegrees = -(180.0f * 2.0f * std::atan(camera.filmWidth * 0.5f / camera.focalLength) / 3.1415927f);
    } else {
        camera.fovDegrees = -45.0f;
    }

    if (!cam.instances.empty()) {
        fbx::Matrix m = scene.nodes[cam.instances.front()].nodeToWorld;
        if (columnLength(m.cols[0]) > 10.0) {
            // Axis swap: the camera's first axis was its view axis; the translation goes to metres.
            const fbx::Vec3d c0 = m.cols[0];
            m.cols[0] = m.cols[2];
            m.cols[2] = {-c0.x, -c0.y, -c0.z};
            const double unit = scene.settings.unitMeters;
            m.cols[3] = {m.cols[3].x * unit, m.cols[3].y * unit, m.cols[3].z * unit};
        }
        ufbxRemoveScale(m);
        float* w = camera.worldMatrix.m;
        for (int c = 0; c < 4; ++c) {
            w[4 * c + 0] = static_cast<float>(m.cols[c].x);
            w[4 * c + 1] = static_cast<float>(m.cols[c].y);
            w[4 * c + 2] = static_cast<float>(m.cols[c].z);
            w[4 * c + 3] = c == 3 ? 1.0f : 0.0f;
        }
        camera.position = {w[12], w[13], w[14]};
    }
    camera.isQuillonCamera = false;
    return true;
}

// The selected meshes of a loaded scene; a scene without meshes leaves the mesh untouched.
void meshFromScene(const fbx::Scene& scene, SceneMesh& mesh, int geometryIndex)
{
    if (scene.meshes.empty())
        return;

    mesh.vertices.clear();
    mesh.triangles.clear();

    const size_t meshCount = scene.meshes.size();
    const bool single = geometryIndex >= 1 && static_cast<size_t>(geometryIndex) <= meshCount;
    const size_t first = single ? static_cast<size_t>(geometryIndex - 1) : 0;
    const size_t last = single ? first + 1 : meshCount;

    // Every face of three or more corners gives corners - 2 triangles: size the lists once.
    size_t triangleCount = 0;
    for (size_t mi = first; mi < last; ++mi)
        for (const fbx::Face& face : scene.meshes[mi].data->faces)
            triangleCount += face.numIndices >= 3 ? face.numIndices - 2 : 0;
    mesh.vertices.reserve(mesh.vertices.size() + 3 * triangleCount);
    mesh.triangles.reserve(mesh.triangles.size() + triangleCount);

    std::vector<uint32_t> triangleIndices;
    fbx::TriangulationScratch scratch;
    for (size_t mi = first; mi < last; ++mi) {
        const fbx::Mesh& source = scene.meshes[mi];
        const fbx::MeshData& data = *source.data;
        const fbx::Matrix& world =
            source.instances.empty() ? fbx::kIdentityMatrix : scene.nodes[source.instances.front()].geometryToWorld;

        const fbx::Vec3d& c0 = world.cols[0];
        const float length = std::sqrt(static_cast<float>(c0.x * c0.x + c0.y * c0.y + c0.z * c0.z));
        const double unit = length > 10.0f ? scene.settings.unitMeters : 1.0;

        triangleIndices.assign(data.maxFaceTriangles * 3, 0u);
        const bool hasUV = data.vertexUv.exists;
        for (const fbx::Face& face : data.faces) {
            if (face.numIndices < 3)
                continue;
            const uint32_t count =
                fbx::triangulateFace(triangleIndices.data(), triangleIndices.size(), data, face, scratch);
            for (uint32_t t = 0; t < count; ++t) {
                int32_t corner[3];
                for (int k = 0; k < 3; ++k) {
                    const uint32_t index = triangleIndices[3 * t + k];
                    const fbx::Vec3d p = fbx::transformPosition(world, data.vertexPosition[index]);
                    SceneVertex v;
                    v.position = {static_cast<float>(p.x * unit), static_cast<float>(p.y * unit),
                                  static_cast<float>(p.z * unit)};
                    if (hasUV) {
                        const fbx::Vec2d uv = data.vertexUv[index];
                        v.uv = {static_cast<float>(uv.x), static_cast<float>(uv.y)};
                    }
                    v.hasUV = hasUV;
                    mesh.vertices.push_back(v);
                    corner[k] = static_cast<int32_t>(mesh.vertices.size() - 1);
                }
                mesh.triangles.push_back({corner[0], corner[1], corner[2]});
            }
        }
    }
    mesh.loaded = true;
}

}  // namespace

bool loadFbxCamera(const std::string& path, SceneCamera& camera, double sceneTime)
{
    const ScenePtr scene = loadSceneAt(path, sceneTime);
    return scene && cameraFromScene(*scene, camera);
}

void loadFbxMesh(const std::string& path, SceneMesh& mesh, double sceneTime, int geometryIndex)
{
    if (const ScenePtr scene = loadSceneAt(path, sceneTime))
        meshFromScene(*scene, mesh, geometryIndex);
}

bool loadFbxMeshAndCamera(const std::string& path, SceneMesh& mesh, SceneCamera& camera, double sceneTime,
                          int geometryIndex)
{
    const ScenePtr scene = loadSceneAt(path, sceneTime);
    if (!scene)
        return false;
    meshFromScene(*scene, mesh, geometryIndex);
    return cameraFromScene(*scene, camera);
}
