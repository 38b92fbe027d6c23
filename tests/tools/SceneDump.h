// Canonical text form of the loaded scene records, shared by the scene_dump tool and the loader tests.
//
// Camera:  "found 0"  or  "found 1", position, focalLength, film back and offsets, fovDegrees,
//          worldMatrix (16 floats of Matrix4::m in array order), isQuillonCamera.
// Mesh:    loaded, vertices N, triangles M, then N lines "x y z u v hasUV" and M lines "a b c".
// Every float is printed with %.9g so the text reads back as exactly that float.
#pragma once

#include <optional>
#include <string>

#include "SceneTypes.h"

namespace scenedump {

std::string formatCamera(bool found, const SceneCamera& camera);
std::string formatMesh(const SceneMesh& mesh);

// The summary form used where a full mesh dump would be too large: counts, the sums of x, y, z and
// of u, v over all vertices (double, vertex order), the exact sums of the triangle indices, and
// every `step`-th vertex as "vertex I x y z u v hasUV".
std::string formatMeshSummary(const SceneMesh& mesh, size_t step = 1009);

// Runs the loader the render set-up would pick for the path (".fbx" in any case: FBX, else Alembic)
// on a default camera / an empty mesh record and returns the canonical text.
std::string dumpCamera(const std::string& path, double sceneTime);
std::string dumpMesh(const std::string& path, double sceneTime, int geometryIndex);

// How far a real number may stray from the expected one: relative * max(1, |expected|), and,
// when angleAbsolute >= 0, that absolute bound for fovDegrees instead.
struct Tolerance {
    double relative = 1e-5;
    double angleAbsolute = -1.0;
};

// Compares two canonical texts (full dumps or summaries): keywords, counts, indices and flags
// exactly, reals within the tolerance (-0 equals 0), position and uv sums within
// 10 * relative * (number of vertices). Returns an empty string when they agree, else where they
// first differ.
std::string compareDumps(const std::string& expected, const std::string& actual, const Tolerance& tolerance);

// An expected-output file name, read from the right: "<scene stem>.camera.<TIME>.txt" or
// "<scene stem>.mesh.<TIME>.g<K>.txt"; TIME is "f" + frame at 24 fps with 'p' for the decimal point.
struct ExpectedName {
    std::string sceneStem;   // file name of the scene without its extension
    bool isCamera = false;
    std::string timeTag;     // e.g. "f2p5"
    double sceneTime = 0.0;  // seconds
    int geometryIndex = 0;   // meshes only
};
std::optional<ExpectedName> parseExpectedName(const std::string& fileName);

// "f2p5" -> 2.5 / 24 seconds; nullopt for anything else.
std::optional<double> sceneTimeFromTag(const std::string& tag);

} // namespace scenedump
