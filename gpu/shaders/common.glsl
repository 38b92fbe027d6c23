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

// The coverage rule of the UV passes, the CPU pass's and the kernels' (gpu/kernels/CoverRule.h, step for
// step, every step one rounded operation): a pixel centre is covered when it lies inside the triangle or
// within TRELVIX_VK_COVER_REACH pixels of the triangle itself. Edge k (opposite corner k) is a unit normal
// and an offset, d_k(c) = nx[k] * cx + (ny[k] * cy + o[k]), positive inside; the offset is the edge's
// distance from the origin, its cross product carried to twice the float precision, so a corner far out
// of the frame moves none of the line near it.
struct CoverTri {
    vec3 nx, ny, o;  // edge k: unit normal (inward) and offset
    vec3 ih;         // 1 / the height of corner k above edge k: weight k is d_k * ih[k]
    vec3 px, py;     // the corners
    float sigma;     // the orientation: edge k runs along sigma * (ny[k], -nx[k])
    bool thin;       // every point of the triangle lies within reach of its edges
};

// a * b = p + e exactly (Veltkamp's split, Dekker's product).
void coverTwoProduct(float a, float b, out float p, out float e)
{
    precise float pp = a * b;
    precise float ca = 4097.0 * a;
    precise float ab = ca - a;
    precise float ah = ca - ab;
    precise float al = a - ah;
    precise float cb = 4097.0 * b;
    precise float bb = cb - b;
    precise float bh = cb - bb;
    precise float bl = b - bh;
    precise float ee = ((ah * bh - pp) + ah * bl + al * bh) + al * bl;
    p = pp;
    e = ee;
}

// Whether corner a comes before corner b in the order the set-up anchors at: nearest the origin, then by x,
// then by y.
bool coverBefore(float ax, float ay, float bx, float by)
{
    float ma = abs(ax) > abs(ay) ? abs(ax) : abs(ay);
    float mb = abs(bx) > abs(by) ? abs(bx) : abs(by);
    if (ma != mb)
        return ma < mb;
    if (ax != bx)
        return ax < bx;
    return ay < by;
}

// Edge from (xi, yi) to (xj, yj): its left unit normal and offset; false when the ends coincide or are not
// finite; its length too. The offset is measured from an end within TRELVIX_VK_COVER_NEAR of the origin,
// else it is the cross product of the ends, carried to twice the float precision, over the length.
bool coverEdge(float xi, float yi, float xj, float yj, out float nx, out float ny, out float o, out float length)
{
    nx = 0.0;
    ny = 0.0;
    o = 0.0;
    length = 0.0;
    float mi = abs(xi) > abs(yi) ? abs(xi) : abs(yi);
    float mj = abs(xj) > abs(yj) ? abs(xj) : abs(yj);
    float m = mi > mj ? mi : mj;
    if (!(m <= 3.40282347e38))
        return false;
    // Scaled by 2^-68 beyond 2^60: exact, and every product below stays far inside the float range.
    float sc = m > 1.152921504606846976e18 ? 3.3881317890172014e-21 : 1.0;
    precise float ax = xi * sc, ay = yi * sc, bx = xj * sc, by = yj * sc;
    precise float ex = bx - ax, ey = by - ay;
    precise float len2 = ex * ex + ey * ey;
    if (!(len2 >= 1e-30))
        return false;
    precise float len = sqrt(len2);
    precise float inv = 1.0 / len;
    precise float tx = ex * inv, ty = ey * inv;
    float off;
    if (sc == 1.0 && (mi < mj ? mi : mj) <= TRELVIX_VK_COVER_NEAR) {
        bool first = coverBefore(xi, yi, xj, yj);
        float qx = first ? xi : xj, qy = first ? yi : yj;
        precise float anchored = ty * qx - tx * qy;
        off = anchored;
    } else {
        float h1, l1, h2, l2;
        coverTwoProduct(ax, by, h1, l1);
        coverTwoProduct(ay, bx, h2, l2);
        precise float cr = (h1 - h2) + (l1 - l2);
        precise float q = cr / len;
        precise float unscaled = q * 2.95147905179352825856e20;
        off = sc == 1.0 ? q : unscaled;
    }
    precise float unscaledLength = len * 2.95147905179352825856e20;
    nx = -ty;
    ny = tx;
    o = off;
    length = sc == 1.0 ? len : unscaledLength;
    return true;
}

float coverDistance(CoverTri t, int k, float cx, float cy)
{
    precise float d = t.nx[k] * cx + (t.ny[k] * cy + t.o[k]);
    return d;
}

// Twice the triangle's signed area from corner n, the products carried to twice the float precision where
// they are not huge (nor their factors).
float coverTwiceArea(vec3 px, vec3 py, int n)
{
    int i = n == 2 ? 0 : n + 1;
    int j = n == 0 ? 2 : n - 1;
    precise float bx = px[i] - px[n], by = py[i] - py[n];
    precise float cx = px[j] - px[n], cy = py[j] - py[n];
    precise float h1 = bx * cy, h2 = by * cx;
    precise float plain = h1 - h2;
    float m = max(max(abs(bx), abs(by)), max(abs(cx), abs(cy)));
    precise float quarter = 0.25 * (abs(h1) + abs(h2));
    if ((abs(h1) <= 16.0 && abs(h2) <= 16.0) || abs(plain) >= quarter || !(m <= 1e30 && abs(h1) <= 1e30 && abs(h2) <= 1e30))
        return plain;
    float p1, l1, p2, l2;
    coverTwoProduct(bx, cy, p1, l1);
    coverTwoProduct(by, cx, p2, l2);
    precise float a = (p1 - p2) + (l1 - l2);
    return a;
}

// Sets up the triangle with corners p0, p1, p2; false when it covers nothing (also under the area cut). The
// area and the orientation come from the corner nearest the origin.
bool coverSetUp(vec2 p0, vec2 p1, vec2 p2, out CoverTri t)
{
    t.nx = t.ny = t.o = t.ih = vec3(0.0);
    t.px = vec3(p0.x, p1.x, p2.x);
    t.py = vec3(p0.y, p1.y, p2.y);
    t.sigma = 1.0;
    t.thin = true;
    vec3 length;
    for (int k = 0; k < 3; ++k) {
        int i = k == 2 ? 0 : k + 1;
        int j = k == 0 ? 2 : k - 1;
        float nx, ny, o, len;
        if (!coverEdge(t.px[i], t.py[i], t.px[j], t.py[j], nx, ny, o, len))
            return false;
        t.nx[k] = nx;
        t.ny[k] = ny;
        t.o[k] = o;
        length[k] = len;
    }
    int n = 0;
    for (int k = 1; k < 3; ++k)
        if (coverBefore(t.px[k], t.py[k], t.px[n], t.py[n]))
            n = k;
    float area = coverTwiceArea(t.px, t.py, n);
    if (!(abs(area) >= TRELVIX_VK_COVER_MIN_AREA))
        return false;
    // The edges' left normals point inside a counter-clockwise triangle.
    t.sigma = area < 0.0 ? -1.0 : 1.0;
    t.nx = t.sigma * t.nx;
    t.ny = t.sigma * t.ny;
    t.o = t.sigma * t.o;
    // Inverse heights, the edges' lengths over twice the area; thin when a height is under twice the reach.
    precise float ia = 1.0 / abs(area);
    bool thin = false;
    for (int k = 0; k < 3; ++k) {
        precise float ih = length[k] * ia;
        t.ih[k] = ih;
        if (!(ih >= 0.0 && ih <= TRELVIX_VK_COVER_THIN))
            thin = true;
    }
    t.thin = thin;
    return true;
}

// Whether (cx, cy) lies within reach of the segment of edge k (distance d from its line); the weights of
// the segment's ends at the nearest point in wi, wj.
bool coverNearSegment(CoverTri t, int k, float d, float cx, float cy, out float wi, out float wj)
{
    int i = k == 2 ? 0 : k + 1;
    int j = k == 0 ? 2 : k - 1;
    precise float ux = t.sigma * t.ny[k];
    precise float uy = -(t.sigma * t.nx[k]);
    precise float dxi = cx - t.px[i], dyi = cy - t.py[i];
    precise float dxj = t.px[j] - cx, dyj = t.py[j] - cy;
    precise float ai = dxi * ux + dyi * uy;
    precise float aj = dxj * ux + dyj * uy;
    if (ai < 0.0) {
        wi = 1.0;
        wj = 0.0;
        precise float r2 = dxi * dxi + dyi * dyi;
        return r2 <= TRELVIX_VK_COVER_REACH_SQ;
    }
    if (aj < 0.0) {
        wi = 0.0;
        wj = 1.0;
        precise float r2 = dxj * dxj + dyj * dyj;
        return r2 <= TRELVIX_VK_COVER_REACH_SQ;
    }
    precise float f = ai / (ai + aj);
    wj = f < 1.0 ? f : 1.0;
    precise float rest = 1.0 - wj;
    wi = rest;
    return abs(d) <= TRELVIX_VK_COVER_REACH;
}

// Whether the triangle covers (cx, cy), for a centre whose distances d are all at or above -reach and not
// all at or above 0 (or any centre of a thin triangle); its weights in w.
bool coverEdgeCase(CoverTri t, float cx, float cy, vec3 d, out vec3 w)
{
    w = vec3(0.0);
    if (t.thin) {
        bool hit = false;
        float bestD = 0.0;
        for (int k = 0; k < 3; ++k) {
            float wi, wj;
            if (!coverNearSegment(t, k, d[k], cx, cy, wi, wj))
                continue;
            float ad = abs(d[k]);
            if (hit && !(ad < bestD))
                continue;
            hit = true;
            bestD = ad;
            int i = k == 2 ? 0 : k + 1;
            int j = k == 0 ? 2 : k - 1;
            w[k] = 0.0;
            w[i] = wi;
            w[j] = wj;
        }
        return hit;
    }
    bool near = false;
    for (int k = 0; k < 3; ++k) {
        float wi, wj;
        if (d[k] < 0.0 && coverNearSegment(t, k, d[k], cx, cy, wi, wj))
            near = true;
    }
    if (!near)
        return false;
    precise float w0 = d[0] > 0.0 ? d[0] * t.ih[0] : 0.0;
    precise float w1 = d[1] > 0.0 ? d[1] * t.ih[1] : 0.0;
    precise float w2 = d[2] > 0.0 ? d[2] * t.ih[2] : 0.0;
    precise float sum = (w0 + w1) + w2;
    if (!(sum > 0.0))
        return false;
    precise float q0 = w0 / sum, q1 = w1 / sum, q2 = w2 / sum;
    w = vec3(q0, q1, q2);
    return true;
}

// The value at weights w0, w1 (the third corner's weight the rest) of values a, b, c at the corners: a value
// the three share comes back exactly.
float coverMix(float w0, float w1, float a, float b, float c)
{
    precise float m = (c + w0 * (a - c)) + w1 * (b - c);
    return m;
}

// Whether the triangle covers the pixel centre (cx, cy); its interpolation weights in w (coverMix takes
// the first two).
bool coverCentre(CoverTri t, float cx, float cy, out vec3 w)
{
    w = vec3(0.0);
    vec3 d = vec3(coverDistance(t, 0, cx, cy), coverDistance(t, 1, cx, cy), coverDistance(t, 2, cx, cy));
    if (!(d.x >= -TRELVIX_VK_COVER_REACH && d.y >= -TRELVIX_VK_COVER_REACH && d.z >= -TRELVIX_VK_COVER_REACH))
        return false;
    if (!t.thin && d.x >= 0.0 && d.y >= 0.0 && d.z >= 0.0) {
        // The third weight makes the sum one, so a value the corners share comes back as it is.
        precise float w0 = d.x * t.ih.x, w1 = d.y * t.ih.y;
        precise float w2 = (1.0 - w0) - w1;
        w = vec3(w0, w1, w2);
        return true;
    }
    return coverEdgeCase(t, cx, cy, d, w);
}

// The columns (or rows) lo..hi of [0, size - 1] that can hold centres within reach of a triangle whose
// corners lie at a, b, c along them: the centres within 0.02 of [min, max]; false when none can.
bool coverBox(float a, float b, float c, int size, out int lo, out int hi)
{
    lo = 0;
    hi = -1;
    float mn = a < b ? a : b;
    float mx = a > b ? a : b;
    mn = mn < c ? mn : c;
    mx = mx > c ? mx : c;
    precise float lm = mn - 0.52;
    precise float hm = mx - 0.48;
    float l = ceil(lm);
    float h = floor(hm);
    if (!(l <= h))
        return false;
    if (l < 0.0)
        l = 0.0;
    if (h > float(size - 1))
        h = float(size - 1);
    if (!(l <= h))
        return false;
    lo = int(l);
    hi = int(h);
    return true;
}

// Ordering key of a depth: keys compare as signed integers in the order of the floats.
int depthKey(float d)
{
    int b = floatBitsToInt(d);
    return b < 0 ? (b ^ 0x7FFFFFFF) : b;
}
