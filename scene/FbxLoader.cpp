// FBX camera and mesh loaders: the first camera of the file and the selected polygon meshes,
// at the scene time, through our FBX reader.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "FbxDocument.h"
#include "FbxLoader.h"
#include "SceneLoaders.h"

namespace {

using ScenePtr = std::unique_ptr<fbx::Scene>;

// Loads the file and, for a time above 0 with an animation, swaps in the evaluated scene
// (keeping the loaded one when the evaluation gives nothing).
ScenePtr loadSceneAt(const std::string& path, double sceneTime, const fbx::LoadOptions& options = {})
{
    // The reader reports failures by a null scene; running out of memory while reading counts
    // as a file that does not load, and as a failed evaluation when evaluating.
    ScenePtr scene;
    try {
        scene = fbx::loadFile(path, options);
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

// How one mesh's corners go to the output: its placement and the unit its positions scale by.
struct MeshPlacement {
    const fbx::MeshData* data;
    const fbx::Matrix* world;
    double unit;
    bool hasUV;
};

MeshPlacement placementOf(const fbx::Scene& scene, const fbx::Mesh& source)
{
    const fbx::Matrix& world =
        source.instances.empty() ? fbx::kIdentityMatrix : scene.nodes[source.instances.front()].geometryToWorld;
    const fbx::Vec3d& c0 = world.cols[0];
    const float length = std::sqrt(static_cast<float>(c0.x * c0.x + c0.y * c0.y + c0.z * c0.z));
    const double unit = length > 10.0f ? scene.settings.unitMeters : 1.0;
    return {source.data.get(), &world, unit, source.data->vertexUv.exists};
}

__attribute__((always_inline)) inline SceneVertex cornerVertex(const MeshPlacement& m, uint32_t index)
{
    const fbx::Vec3d p = fbx::transformPosition(*m.world, m.data->vertexPosition[index]);
    SceneVertex v;
    v.position = {static_cast<float>(p.x * m.unit), static_cast<float>(p.y * m.unit), static_cast<float>(p.z * m.unit)};
    if (m.hasUV) {
        const fbx::Vec2d uv = m.data->vertexUv[index];
        v.uv = {static_cast<float>(uv.x), static_cast<float>(uv.y)};
    }
    v.hasUV = m.hasUV;
    return v;
}

uint32_t trianglesOf(const fbx::Face& face) { return face.numIndices >= 3 ? face.numIndices - 2 : 0; }

// A run of faces of one mesh and where its triangles start in the output.
struct FaceChunk {
    size_t mesh;
    size_t faceBegin, faceEnd;
    size_t firstTriangle;
};

// Below this many triangles the output is filled on the calling thread alone.
constexpr size_t kParallelTriangles = 32768;

// Fills the already sized lists chunk by chunk on up to `threads` threads, each chunk at the
// place the one-thread fill would put it. False when a face gives other than corners - 2
// triangles or a thread fails: the lists are then to be filled again on one thread.
bool fillInParallel(const std::vector<MeshPlacement>& placements, const std::vector<FaceChunk>& chunks,
                    unsigned threads, SceneVertex* vertices, SceneTriangle* triangles)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            std::vector<uint32_t> triangleIndices;
            fbx::TriangulationScratch scratch;
            for (size_t c; !failed.load(std::memory_order_relaxed) &&
                           (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
                const FaceChunk& chunk = chunks[c];
                const MeshPlacement& m = placements[chunk.mesh];
                triangleIndices.assign(m.data->maxFaceTriangles * 3, 0u);
                size_t t = chunk.firstTriangle;
                for (size_t f = chunk.faceBegin; f < chunk.faceEnd; ++f) {
                    const fbx::Face& face = m.data->faces[f];
                    if (face.numIndices < 3)
                        continue;
                    const uint32_t count =
                        fbx::triangulateFace(triangleIndices.data(), triangleIndices.size(), *m.data, face, scratch);
                    if (count != face.numIndices - 2) {
                        failed.store(true, std::memory_order_relaxed);
                        return;
                    }
                    for (uint32_t k = 0; k < count; ++k, ++t) {
                        const int32_t v0 = static_cast<int32_t>(3 * t);
                        for (int j = 0; j < 3; ++j)
                            vertices[3 * t + j] = cornerVertex(m, triangleIndices[3 * k + j]);
                        triangles[t] = {v0, v0 + 1, v0 + 2};
                    }
                }
            }
        } catch (const std::exception&) {
            failed.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 1; i < threads; ++i)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // fewer threads: the others share the work
    }
    work();
    for (std::thread& h : helpers)
        h.join();
    return !failed.load();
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
            triangleCount += trianglesOf(face);

    std::vector<MeshPlacement> placements;
    placements.reserve(last - first);
    for (size_t mi = first; mi < last; ++mi)
        placements.push_back(placementOf(scene, scene.meshes[mi]));

    // A large output is filled in chunks of faces side by side, each at its own place in the lists.
    const unsigned threads = std::min(fbx::inflateThreads(), 8u);
    if (threads > 1 && triangleCount >= kParallelTriangles && 3 * triangleCount <= INT32_MAX) {
        const size_t perChunk = std::max<size_t>(4096, triangleCount / (4 * threads));
        std::vector<FaceChunk> chunks;
        size_t done = 0;
        for (size_t p = 0; p < placements.size(); ++p) {
            const std::vector<fbx::Face>& faces = placements[p].data->faces;
            FaceChunk chunk{p, 0, 0, done};
            for (size_t f = 0; f < faces.size(); ++f) {
                done += trianglesOf(faces[f]);
                if (done - chunk.firstTriangle >= perChunk) {
                    chunk.faceEnd = f + 1;
                    chunks.push_back(chunk);
                    chunk = {p, f + 1, f + 1, done};
                }
            }
            chunk.faceEnd = faces.size();
            if (chunk.faceEnd > chunk.faceBegin)
                chunks.push_back(chunk);
        }
        mesh.vertices.resize(3 * triangleCount);
        mesh.triangles.resize(triangleCount);
        if (fillInParallel(placements, chunks, threads, mesh.vertices.data(), mesh.triangles.data())) {
            mesh.loaded = true;
            return;
        }
        mesh.vertices.clear();
        mesh.triangles.clear();
    }

    mesh.vertices.reserve(3 * triangleCount);
    mesh.triangles.reserve(triangleCount);
    std::vector<uint32_t> triangleIndices;
    fbx::TriangulationScratch scratch;
    for (const MeshPlacement& m : placements) {
        const fbx::MeshData& data = *m.data;
        triangleIndices.assign(data.maxFaceTriangles * 3, 0u);
        for (const fbx::Face& face : data.faces) {
            if (face.numIndices < 3)
                continue;
            const uint32_t count =
                fbx::triangulateFace(triangleIndices.data(), triangleIndices.size(), data, face, scratch);
            for (uint32_t t = 0; t < count; ++t) {
                int32_t corner[3];
                for (int k = 0; k < 3; ++k) {
                    mesh.vertices.push_back(cornerVertex(m, triangleIndices[3 * t + k]));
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
    // The camera needs no mesh: the reader then leaves the mesh arrays, most of a file, unread.
    const ScenePtr scene = loadSceneAt(path, sceneTime, fbx::LoadOptions{false});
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
