// Placeholder until the FBX loaders land.
#include "SceneLoaders.h"

bool loadFbxCamera(const std::string&, SceneCamera&, double) { return false; }
void loadFbxMesh(const std::string&, SceneMesh& mesh, double, int) { mesh.loaded = false; }
