// The plain records in which a scene file reaches the renderers.
// Value types only: no virtuals, no base classes, no host or file-library types.
#pragma once

#include <cstdint>
#include <vector>

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Column-major: element of row r and column c is m[4c + r]; translation in m[12..14].
struct Matrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4 identity() { return Matrix4{}; }

    // From a row-vector 4x4 (p' = p * M, translation in row 3), element for element:
    // row i of M becomes column i, each double converted to float on its own.
    template <typename RowMajor4x4>
    static Matrix4 fromRowVector(const RowMajor4x4& M)
    {
        Matrix4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r.m[4 * i + j] = static_cast<float>(M[i][j]);
        return r;
    }
};

struct SceneCamera {
    Vec3 position{0.0f, 0.0f, 100.0f};  // scene units, translation of worldMatrix
    float focalLength = 35.0f;          // mm
    float filmWidth = 36.0f;            // mm
    float filmHeight = 24.0f;           // mm
    float filmOffsetX = 0.0f;           // mm
    float filmOffsetY = 0.0f;           // mm
    float fovDegrees = 45.0f;           // negative: negated horizontal field of view; else vertical
    Matrix4 worldMatrix;                // camera to world
    bool isQuillonCamera = false;
};

struct SceneVertex {
    Vec3 position;      // world space, scene units
    Vec2 uv;            // as stored in the file; (0, 0) where the file gives none
    bool hasUV = false; // the vertex comes from a mesh read with a UV set
};

struct SceneTriangle {
    int32_t v0 = 0;
    int32_t v1 = 0;
    int32_t v2 = 0;
};

struct SceneMesh {
    std::vector<SceneVertex> vertices;
    std::vector<SceneTriangle> triangles;
    bool loaded = false;
};
