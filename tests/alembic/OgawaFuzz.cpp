// libFuzzer target for the Ogawa path: the bytes become an archive file, which the reader walks
// completely and the two loaders read at a few times. Built only with TRELVIX_FUZZ (clang).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AlembicReader.h"
#include "SceneLoaders.h"

namespace {

// Builds the path once, on the first call, from the process id. Every input then reuses the same
// file, which is why the open below truncates it.
const std::string& scratchPath()
{
    static const std::string path = [] {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/tmp/trelvix_ogawa_fuzz_%d.abc", static_cast<int>(getpid()));
        return std::string(buf);
    }();
    return path;
}

// Looks for the 8-byte HDF5 signature at offset 0 and then at 512, 1024, 2048 and so on, doubling
// while the signature still fits. For a 1030-byte input it checks 0 and 512; 1024 is skipped
// because 1024 + 8 > 1030.
bool looksLikeHdf5(const uint8_t* data, size_t size)
{
    static const unsigned char sig[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    for (size_t at = 0; at + 8 <= size; at = at == 0 ? 512 : at * 2)
        if (std::memcmp(data + at, sig, 8) == 0)
            return true;
    return false;
}

// The budget is one counter shared by the whole recursion and is spent once per visited object. A
// deep, wide or cyclic tree therefore stops after 10000 visits, and the recursion depth is capped
// as well.
void walk(const abc::IObject& object, int budget[1])
{
    if (--budget[0] < 0)
        return;
    (void)object.getFullName();
    const abc::MetaData& md = object.getMetaData();
    // Each matching schema is read at a time of zero, a time between samples and a time far past
    // any sample.
    for (double t : {0.0, 0.1, 1e300}) {
        const abc::SampleSelector sel{t};
        // The three schema checks are independent, so an object whose metadata matches more than
        // one schema is read as each of them.
        if (abc::ICamera::matches(md)) {
            abc::ICamera cam(object);
            if (cam.valid())
                (void)cam.get(sel);
        }
        if (abc::IXform::matches(md)) {
            abc::IXform xf(object);
            if (xf.valid())
                (void)xf.get(sel);
        }
        if (abc::IPolyMesh::matches(md)) {
            abc::IPolyMesh mesh(object);
            if (mesh.valid()) {
                abc::PolyMeshSample s;
                mesh.get(sel, s);
                if (mesh.hasUVs()) {
                    abc::UVSample uv;
                    mesh.getUVs(sel, uv);
                }
            }
        }
    }
    for (size_t i = 0; i < object.getNumChildren(); ++i)
        walk(object.getChild(i), budget);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (looksLikeHdf5(data, size))
        return 0; // libhdf5's own parser is not what this target exercises
    const std::string& path = scratchPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    // An empty input skips the write and leaves an empty file after the truncation. A short write
    // aborts because the file would not hold the input.
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);

    // Only the reader walk is inside the try. The two loaders run afterwards whether or not the
    // archive opened.
    try {
        const abc::IArchive archive = abc::IArchive::open(path);
        if (archive.valid()) {
            int budget[1] = {10000};
            walk(archive.getTop(), budget);
        }
    } catch (const std::exception&) {
    }
    for (double t : {0.0, 0.1}) {
        SceneCamera camera;
        (void)loadAlembicCamera(path, camera, t);
        SceneMesh mesh;
        loadAlembicMesh(path, mesh, t, 0);
        // libFuzzer reports the abort as a crash, so a loader that emits a triangle with an index
        // outside its vertex list is caught here.
        for (const SceneTriangle& tri : mesh.triangles)
            if (tri.v0 < 0 || tri.v1 < 0 || tri.v2 < 0 || size_t(tri.v0) >= mesh.vertices.size() ||
                size_t(tri.v1) >= mesh.vertices.size() || size_t(tri.v2) >= mesh.vertices.size())
                std::abort(); // a triangle index outside the vertex list
    }
    return 0;
}
