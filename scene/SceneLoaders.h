// Scene loaders: a scene file and a scene time (seconds) in, one camera and one merged mesh out.
// Cameras report success through the returned flag, meshes through mesh.loaded.
// No exception of a file library escapes; only an allocation failure may leave a mesh loader.
#pragma once

#include <string>

#include "SceneTypes.h"

bool loadAlembicCamera(const std::string& path, SceneCamera& camera, double sceneTime);
void loadAlembicMesh(const std::string& path, SceneMesh& mesh, double sceneTime, int geometryIndex);
// Both from one open of the archive (the mesh first, then the camera), as the render set-up reads them:
// the same results as the two calls.
bool loadAlembicMeshAndCamera(const std::string& path, SceneMesh& mesh, SceneCamera& camera, double sceneTime,
                              int geometryIndex);

bool loadFbxCamera(const std::string& path, SceneCamera& camera, double sceneTime);
void loadFbxMesh(const std::string& path, SceneMesh& mesh, double sceneTime, int geometryIndex);
// loadFbxMesh then loadFbxCamera, with the same results, from one reading of the file.
bool loadFbxMeshAndCamera(const std::string& path, SceneMesh& mesh, SceneCamera& camera, double sceneTime,
                          int geometryIndex);

// The extension rule of the render set-up: from the last '.' of the path to its end, lower-cased;
// empty when the path has no '.'. True when that equals ".fbx".
bool isFbxScenePath(const std::string& path);
