// Placeholder until the Alembic loaders land.
#include "SceneLoaders.h"

bool loadAlembicCamera(const std::string&, SceneCamera&, double) { return false; }
void loadAlembicMesh(const std::string&, SceneMesh& mesh, double, int) { mesh.loaded = false; }
