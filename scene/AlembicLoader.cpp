// Alembic camera and mesh loaders: one camera and the merged, triangulated meshes of an archive at
// a scene time, through our own Alembic reader (support/alembic).
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "AlembicReader.h"
#include "RegularFile.h"
#include "SceneLoaders.h"
#include "SpareList.h"

namespace {

using Imath::M44d;

Matrix4 toMatrix4(const M44d& m)
{
    return Matrix4::fromRowVector(m);
}

// Takes the scale out of a transform: each of the rows 0..2 whose first three elements have a
// length above 0.001 is divided by that length. The fourth column and the translation stay.
void removeScale(M44d& m)
{
    for (int i = 0; i < 3; ++i) {
        const double len = std::sqrt(m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2]);
        if (len > 0.001) {
            m[i][0] /= len;
            m[i][1] /= len;
            m[i][2] /= len;
        }
    }
}

// The object and its ancestors, the top object first. Built from the parent links of objects
// already read, so it needs no recursion however deep the object sits.
std::vector<abc::IObject> ancestryOf(const abc::IObject& object)
{
    std::vector<abc::IObject> chain;
    for (abc::IObject o = object; o.valid(); o = o.getParent())
        chain.push_back(o);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Visits the hierarchy below `top` (itself included) in pre-order, children in index order, with
// an explicit stack: the depth of a hierarchy is whatever the file holds, and the reader refuses
// an object group that is already part of the tree, so the walk ends after at most as many
// objects as the archive holds. `visit` returns whether to descend into the object's children
// and may stop the walk by setting `stop`.
template <typename Visit>
void walkPreOrder(const abc::IObject& top, Visit&& visit)
{
    std::vector<abc::IObject> pending{top};
    bool stop = false;
    while (!pending.empty() && !stop) {
        const abc::IObject object = std::move(pending.back());
        pending.pop_back();
        if (!visit(object, stop) || stop)
            continue;
        for (size_t i = object.getNumChildren(); i-- > 0;)
            pending.push_back(object.getChild(i));
    }
}

struct MeshEntry {
    abc::IPolyMesh mesh;
    abc::IObject object;
};

// The mesh loader's sample buffers, kept for the next load (SpareList.h) so that a dense mesh's
// arrays are not faulted in afresh on every frame. Each load overwrites what it reads.
struct MeshReadBuffers {
    abc::PolyMeshSample sample;
    abc::UVSample uvs;
};

std::size_t spareBytes(const MeshReadBuffers& b)
{
    return capacityBytes(b.sample.positions) + capacityBytes(b.sample.faceIndices) +
           capacityBytes(b.sample.faceCounts) + capacityBytes(b.uvs.values) + capacityBytes(b.uvs.indices);
}

// Face walk of the cases with one vertex per stored position: faces of 3 or 4 corners whose corner
// positions and indices all lie inside the lists give their triangles, every other face none.
void appendIndexedTriangles(const std::vector<int32_t>& indices, const std::vector<int32_t>& counts,
                            size_t numPositions, int32_t base, std::vector<SceneTriangle>& out)
{
    const int64_t numIndices = static_cast<int64_t>(indices.size());
    const int64_t numPos = static_cast<int64_t>(numPositions);
    int64_t c = 0; // signed corner cursor: negative counts move it back
    for (const int32_t n : counts) {
        if ((n == 3 || n == 4) && c >= 0 && c + n <= numIndices) {
            const int32_t* I = indices.data() + c;
            bool inside = true;
            for (int k = 0; k < n; ++k)
                inside = inside && I[k] >= 0 && I[k] < numPos;
            if (inside) {
                out.push_back({base + I[0], base + I[1], base + I[2]});
                if (n == 4)
                    out.push_back({base + I[0], base + I[2], base + I[3]});
            }
        }
        c += n;
    }
}

} // namespace

namespace {

// The first camera of an open archive at the scene time (see loadAlembicCamera).
bool cameraOfArchive(const abc::IArchive& archive, SceneCamera& camera, double sceneTime)
{
    try {
        if (!archive.valid())
            return false;
        const abc::SampleSelector selector{sceneTime};

        // First valid camera in pre-order; an object of the camera schema hides what lies below it.
        const auto findFirstCamera = [](const abc::IObject& top) {
            abc::ICamera found;
            walkPreOrder(top, [&](const abc::IObject& object, bool& stop) {
                if (!abc::ICamera::matches(object.getMetaData()))
                    return true;
                found = abc::ICamera(object);
                stop = found.valid();
                return false;
            });
            return found;
        };

        // Every transform ancestor contributes its full local matrix, scale included; the nearest
        // one ends up on the left.
        const auto computeCameraWorldMatrix = [&](const abc::IObject& object) {
            M44d world; // identity
            for (const abc::IObject& o : ancestryOf(object)) {
                if (!abc::IXform::matches(o.getMetaData()))
                    continue;
                const abc::IXform xform(o);
                if (xform.valid())
                    world = xform.get(selector).getMatrix() * world;
            }
            return world;
        };

        const abc::ICamera cam = findFirstCamera(archive.getTop());
        if (!cam.valid())
            return false;
        const abc::CameraSample sample = cam.get(selector);

        camera.focalLength = static_cast<float>(sample.focalLength);
        camera.filmWidth = static_cast<float>(sample.horizontalAperture) * 10.0f; // cm to mm
        camera.filmHeight = static_cast<float>(sample.verticalAperture) * 10.0f;
        camera.filmOffsetX = static_cast<float>(sample.horizontalFilmOffset) * 10.0f;
        camera.filmOffsetY = static_cast<float>(sample.verticalFilmOffset) * 10.0f;
        const double horizontalFov =
            2.0 * std::atan(static_cast<double>(camera.filmWidth) * 0.5 / static_cast<double>(camera.focalLength)) *
            180.0 / M_PI;
        camera.fovDegrees = -static_cast<float>(horizontalFov); // negative: horizontal field of view
        camera.position = {0.0f, 0.0f, 0.0f};

        // The Quillon rig: Scale / Rotation / Translation / Camera1 / <camera>.
        static const char* const rig[] = {"Camera1", "Translation", "Rotation", "Scale"};
        bool quillon = true;
        abc::IObject level = cam.getObject();
        for (const char* name : rig) {
            level = level.getParent();
            if (!level.valid() || level.getName() != name) {
                quillon = false;
                break;
            }
        }
        camera.isQuillonCamera = quillon;

        const M44d world = computeCameraWorldMatrix(cam.getObject());
        camera.worldMatrix = toMatrix4(world);
        camera.position = {static_cast<float>(world[3][0]), static_cast<float>(world[3][1]),
                           static_cast<float>(world[3][2])};
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The meshes of an open archive at the scene time into `mesh`, which the caller has emptied (see
// loadAlembicMesh).
void meshOfArchive(const abc::IArchive& archive, SceneMesh& mesh, double sceneTime, int geometryIndex)
{
    try {
        if (!archive.valid())
            return;
        const abc::SampleSelector selector{sceneTime};

        std::vector<MeshEntry> meshes;
        // Pre-order walk; meshes below meshes are collected too.
        const auto collectPolyMeshes = [&](const abc::IObject& top) {
            walkPreOrder(top, [&](const abc::IObject& object, bool&) {
                if (abc::IPolyMesh::matches(object.getMetaData())) {
                    abc::IPolyMesh polyMesh(object);
                    if (polyMesh.valid())
                        meshes.push_back({std::move(polyMesh), object});
                }
                return true;
            });
        };

        // Rotation and translation of every transform ancestor reach the mesh, scale does not.
        const auto computeMeshWorldMatrix = [&](const abc::IObject& object) {
            M44d world; // identity
            for (const abc::IObject& o : ancestryOf(object)) {
                if (!abc::IXform::matches(o.getMetaData()))
                    continue;
                const abc::IXform xform(o);
                if (xform.valid()) {
                    M44d local = xform.get(selector).getMatrix();
                    removeScale(local);
                    world = local * world;
                }
            }
            return world;
        };

        collectPolyMeshes(archive.getTop());
        if (meshes.empty())
            return;

        size_t first = 0;
        size_t last = meshes.size();
        if (geometryIndex > 0) {
            if (static_cast<size_t>(geometryIndex) > meshes.size())
                return;
            first = static_cast<size_t>(geometryIndex) - 1;
            last = first + 1;
        }

        const SpareLease<MeshReadBuffers> buffers;
        abc::PolyMeshSample& sample = buffers->sample;
        abc::UVSample& uvs = buffers->uvs;
        for (size_t m = first; m < last; ++m) {
            const MeshEntry& entry = meshes[m];
            const abc::IObject parent = entry.object.getParent();
            const M44d W = parent.valid() ? computeMeshWorldMatrix(parent) : M44d();

            entry.mesh.get(selector, sample);
            if (!sample.hasPositions || sample.positions.empty())
                continue;
            if (!sample.hasFaceCounts || !sample.hasFaceIndices)
                continue;

            enum class UVCase { None, PerPosition, FaceVarying } uvCase = UVCase::None;
            if (entry.mesh.hasUVs()) {
                entry.mesh.getUVs(selector, uvs);
                if (!uvs.values.empty() && uvs.hasIndices)
                    uvCase = uvs.scope == abc::GeometryScope::FaceVarying ? UVCase::FaceVarying : UVCase::PerPosition;
            }

            // World positions, in double precision with the division by w; computed once per
            // stored position, in place.
            const size_t numPositions = sample.positions.size();
            std::vector<Imath::V3f>& world = sample.positions;
            for (size_t j = 0; j < numPositions; ++j) {
                const double x = sample.positions[j].x;
                const double y = sample.positions[j].y;
                const double z = sample.positions[j].z;
                const double wx = x * W[0][0] + y * W[1][0] + z * W[2][0] + W[3][0];
                const double wy = x * W[0][1] + y * W[1][1] + z * W[2][1] + W[3][1];
                const double wz = x * W[0][2] + y * W[1][2] + z * W[2][2] + W[3][2];
                const double w = x * W[0][3] + y * W[1][3] + z * W[2][3] + W[3][3];
                world[j] = Imath::V3f(static_cast<float>(wx / w), static_cast<float>(wy / w), static_cast<float>(wz / w));
            }

            const size_t base = mesh.vertices.size();
            const int32_t base32 = static_cast<int32_t>(base);
            const std::vector<int32_t>& I = sample.faceIndices;
            const std::vector<int32_t>& counts = sample.faceCounts;
            size_t triangleCount = 0;
            size_t cornerCount = 0;
            for (const int32_t n : counts)
                if (n == 3 || n == 4) {
                    triangleCount += static_cast<size_t>(n - 2);
                    cornerCount += static_cast<size_t>(n);
                }
            mesh.triangles.reserve(mesh.triangles.size() + triangleCount);

            if (uvCase != UVCase::FaceVarying) {
                mesh.vertices.reserve(base + numPositions);
                const bool hasUV = uvCase == UVCase::PerPosition;
                for (size_t j = 0; j < numPositions; ++j) {
                    SceneVertex& v = mesh.vertices.emplace_back();
                    v.position = {world[j].x, world[j].y, world[j].z};
                    if (hasUV && j < uvs.indices.size() && uvs.indices[j] < uvs.values.size()) {
                        const Imath::V2f& uv = uvs.values[uvs.indices[j]];
                        v.uv.x = uv.x;
                        v.uv.y = uv.y;
                    }
                    v.hasUV = hasUV;
                }
                appendIndexedTriangles(I, counts, numPositions, base32, mesh.triangles);
                continue;
            }

            // Face-varying: one vertex per surviving corner of every face of 3 or 4 corners.
            mesh.vertices.reserve(base + cornerCount);
            const int64_t numIndices = static_cast<int64_t>(I.size());
            const int64_t numPos = static_cast<int64_t>(numPositions);
            const size_t numUVIndices = uvs.indices.size();
            const size_t numUVValues = uvs.values.size();
            int64_t c = 0;
            for (const int32_t n : counts) {
                if (n != 3 && n != 4) {
                    c += n;
                    continue;
                }
                int32_t s[4];
                int survivors = 0;
                for (int k = 0; k < n; ++k, ++c) {
                    if (c < 0 || c >= numIndices || I[static_cast<size_t>(c)] < 0 || I[static_cast<size_t>(c)] >= numPos)
                        continue;
                    s[survivors++] = static_cast<int32_t>(mesh.vertices.size());
                    SceneVertex& v = mesh.vertices.emplace_back();
                    const Imath::V3f& p = world[static_cast<size_t>(I[static_cast<size_t>(c)])];
                    v.position = {p.x, p.y, p.z};
                    const size_t cu = static_cast<size_t>(c);
                    if (cu < numUVIndices && uvs.indices[cu] < numUVValues) {
                        const Imath::V2f& uv = uvs.values[uvs.indices[cu]];
                        v.uv.x = uv.x;
                        v.uv.y = uv.y;
                    }
                    v.hasUV = true;
                }
                if (survivors >= 3)
                    mesh.triangles.push_back({s[0], s[1], s[2]});
                if (survivors == 4)
                    mesh.triangles.push_back({s[0], s[2], s[3]});
            }
        }
        mesh.loaded = true;
    } catch (const std::exception&) {
        // loaded stays false; what was appended before the failure stays.
    }
}

} // namespace

bool loadAlembicCamera(const std::string& path, SceneCamera& camera, double sceneTime)
{
    // Existence probe before the archive is touched (a regular file only, never a FIFO or a device).
    if (!files::RegularFile(path.c_str()).ok())
        return false;
    try {
        return cameraOfArchive(abc::IArchive::open(path), camera, sceneTime);
    } catch (const std::exception&) {
        return false;
    }
}

void loadAlembicMesh(const std::string& path, SceneMesh& mesh, double sceneTime, int geometryIndex)
{
    mesh.vertices.clear();
    mesh.triangles.clear();
    mesh.loaded = false;
    try {
        meshOfArchive(abc::IArchive::open(path), mesh, sceneTime, geometryIndex);
    } catch (const std::exception&) {
        mesh.loaded = false;
    }
}

bool loadAlembicMeshAndCamera(const std::string& path, SceneMesh& mesh, SceneCamera& camera, double sceneTime,
                              int geometryIndex)
{
    mesh.vertices.clear();
    mesh.triangles.clear();
    mesh.loaded = false;
    try {
        // One open for both (which refuses anything but a regular file): the file is read once (an HDF5 archive starts one reader program).
        const abc::IArchive archive = abc::IArchive::open(path);
        meshOfArchive(archive, mesh, sceneTime, geometryIndex);
        return cameraOfArchive(archive, camera, sceneTime);
    } catch (const std::exception&) {
        return false;
    }
}
