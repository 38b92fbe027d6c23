// Declarations and helpers shared by the three compute shaders (compiled in after VulkanShared.h's
// numbers).

layout(local_size_x = TRELVIX_VK_LOCAL_SIZE, local_size_y = 1, local_size_z = 1) in;

struct Vertex {
    float pos_x, pos_y, pos_z;
    float uv_x, uv_y;
    float normal_x, normal_y, normal_z;
    float padding;
};

struct Triangle {
    uint v0, v1, v2, padding;
};

layout(std430, set = 0, binding = 2) readonly buffer VertexBuffer { Vertex vertices[]; };
layout(std430, set = 0, binding = 3) readonly buffer TriangleBuffer { Triangle triangles[]; };

layout(std140, set = 0, binding = 4) uniform UniformBuffer {
    mat4 viewMatrix;
    mat4 projMatrix;
    int outputWidth;
    int outputHeight;
    int uvTextureWidth;
    int uvTextureHeight;
    float maxRenderDistance;
    float extremeCoordThreshold;
    float farGeometryThreshold;
    int numTriangles;
    float uvScaleX;
    float uvScaleY;
    float uvOffsetX;
    float uvOffsetY;
    int compWidth;
    int compHeight;
    int squareMode;
    int supersampling;
    int isQuillon;
    int numVertices;
    int outputOriginX;
    int outputOriginY;
    float modelScaleX, modelScaleY, modelScaleZ;
    float modelOffsetX, modelOffsetY, modelOffsetZ;
    int faceCulling;
    int pixelSlices;
};

// Unwrap and rewrap run their passes as dispatches of growing z extent: pass p has (p + 1) x
// pixelSlices work groups along z, of which the first p x pixelSlices return at once. The pass of
// this group, and its slice among those that share a triangle's pixels (-1: nothing to do).
int passIndex() { return int(gl_NumWorkGroups.z) / pixelSlices - 1; }
int pixelSlice()
{
    int z = int(gl_WorkGroupID.z) - passIndex() * pixelSlices;
    return z < 0 ? -1 : z;
}

// The work group's index among all groups: the host spreads large dispatches over x and y.
uint flatGroupIndex() { return gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x; }

// Unwrap and rewrap: the triangle this invocation works on and its lane among the invocations that
// share the triangle's pixels.
uint groupTriangle() { return flatGroupIndex() * uint(TRELVIX_VK_TRIANGLES_PER_GROUP) + gl_LocalInvocationID.x / uint(TRELVIX_VK_TRIANGLE_LANES); }
int triangleLane() { return int(gl_LocalInvocationID.x % uint(TRELVIX_VK_TRIANGLE_LANES)); }

vec3 vertexPosition(Vertex v) { return vec3(v.pos_x, v.pos_y, v.pos_z); }

// The CPU pass's point-times-matrix, operation for operation: each coordinate summed in the same
// order with no fused steps, divided by w only when w is not 1 and |w| > 1e-7.
vec3 pointTimesMatrix(mat4 m, vec3 p)
{
    precise float x = m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z + m[3][0];
    precise float y = m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z + m[3][1];
    precise float z = m[0][2] * p.x + m[1][2] * p.y + m[2][2] * p.z + m[3][2];
    precise float w = m[0][3] * p.x + m[1][3] * p.y + m[2][3] * p.z + m[3][3];
    if (w != 1.0 && abs(w) > TRELVIX_VK_DIVIDE_GUARD) {
        precise vec3 r = vec3(x / w, y / w, z / w);
        return r;
    }
    return vec3(x, y, z);
}

bool isFinite2(vec2 p) { return !isnan(p.x) && !isnan(p.y) && !isinf(p.x) && !isinf(p.y); }

// False for NaN as well as for magnitudes beyond the bound.
bool withinBound(vec2 p, float bound) { return abs(p.x) <= bound && abs(p.y) <= bound; }

// The coverage rule of the UV passes, the CPU pass's: a pixel centre is covered when it lies inside the
// triangle or within TRELVIX_VK_COVER_REACH pixels of it. Weight k is the centre's distance from the edge
// opposite corner k times that edge's length over |denom|, so the reach is, per weight, the threshold
// -TRELVIX_VK_COVER_REACH * length_k / |denom|. Edge k runs along (a, b) = (y of its first end minus y of
// its second, x of its second minus x of its first), for edges 1 -> 2, 2 -> 0 and 0 -> 1.
float coverThreshold(float a, float b, float absDenom)
{
    precise float t = -(TRELVIX_VK_COVER_REACH * sqrt(a * a + b * b)) / absDenom;
    return t;
}

vec3 coverThresholds(vec2 p0, vec2 p1, vec2 p2, float denom)
{
    float ad = abs(denom);
    return vec3(coverThreshold(p1.y - p2.y, p2.x - p1.x, ad), coverThreshold(p2.y - p0.y, p0.x - p2.x, ad),
                coverThreshold(p0.y - p1.y, p1.x - p0.x, ad));
}

// Ordering key of a depth: keys compare as signed integers in the order of the floats.
int depthKey(float d)
{
    int b = floatBitsToInt(d);
    return b < 0 ? (b ^ 0x7FFFFFFF) : b;
}
