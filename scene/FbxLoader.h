// Helpers of the FBX loaders that tests reach directly.
#pragma once

#include "FbxScene.h"

// Normalises the three basis columns of the matrix in place (columns of length 1e-6 or less and
// the translation are left as they are; the columns are not made orthogonal).
void ufbxRemoveScale(fbx::Matrix& matrix);
