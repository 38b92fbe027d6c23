// The six projection kernels and their device functions, written once for every device.
//
// Include a compat header first (compat_opencl.h, compat_cuda.h or compat_cpu.h), which gives the K_*
// qualifier macros their meaning, and then CoverRule.h, the UV passes' coverage. This file includes nothing and uses only what OpenCL C 1.2, CUDA
// and C++ share (no references, no overloading, no templates, no vector arithmetic), because its
// text is also joined into the OpenCL program at build time.
//
// Images are W x H float RGBA pixels, pixel (x, y) at element y * W + x. Rows go up with y.
//
// The three triangle kernels may be launched with several groups in the second dimension: group k of
// K then takes the rows k, k + K, k + 2K, ... of each triangle's box, so a host can spread a large
// triangle over more groups than one. A one-dimensional launch (K = 1) draws every row.

// One mesh corner as the host hands it over (32 bytes).
typedef struct {
    float px, py, pz, _pad0;
    float u, v, _pad1, _pad2;
} Vertex;

#define K_UNWRAP_MAX 1.0f  // the float pass's full scale: the unwrap clamps its samples to [0, 1]

// ---------------------------------------------------------------------------------------------
// Device functions

// Catmull-Rom (Keys, a = -0.5) weight of the distance x; 0 from 2 on.
K_DEVICE float cubicWeight(float x)
{
    float a = K_FABS(x);
    if (a < 1.0f)
        return 1.5f * a * a * a - 2.5f * a * a + 1.0f;
    if (a < 2.0f)
        return -0.5f * a * a * a + 2.5f * a * a - 4.0f * a + 2.0f;
    return 0.0f;
}

// Integer index of a float coordinate clamped to [0, hi]; a NaN gives 0. The float is compared
// before it is converted, so no out-of-range value is ever turned into an int.
K_DEVICE int clampIndex(float f, int hi)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= (float)hi)
        return hi;
    return (int)f;
}

K_DEVICE int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Bicubic sample at (u, v) in [0, 1]^2 over the texel grid (W - 1) x (H - 1); edges repeat.
K_DEVICE float4 bicubicSample(const K_GLOBAL float4* tex, int W, int H, float u, float v)
{
    float fx0 = u * (float)(W - 1);
    float fy0 = v * (float)(H - 1);
    float bxf = K_FLOOR(fx0);
    float byf = K_FLOOR(fy0);
    float fx = fx0 - bxf;
    float fy = fy0 - byf;
    int bx = clampIndex(bxf, W - 1);
    int by = clampIndex(byf, H - 1);
    float wx[4];
    float wy[4];
    for (int i = 0; i < 4; ++i) {
        wx[i] = cubicWeight((float)(i - 1) - fx);
        wy[i] = cubicWeight((float)(i - 1) - fy);
    }
    float s = 0.0f;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            s += wx[i] * wy[j];
    float k = s > 0.0f ? 1.0f / s : 1.0f;
    float4 acc = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int j = 0; j < 4; ++j) {
        int row = clampInt(by - 1 + j, 0, H - 1);
        for (int i = 0; i < 4; ++i) {
            int col = clampInt(bx - 1 + i, 0, W - 1);
            float w = wx[i] * wy[j] * k;
            float4 t = tex[row * W + col];
            acc.x += w * t.x;
            acc.y += w * t.y;
            acc.z += w * t.z;
            acc.w += w * t.w;
        }
    }
    return acc;
}

// Bilinear sample at ((W - 1) u, (H - 1) v); taps outside the grid repeat the edge texels.
K_DEVICE float4 bilinearSample(const K_GLOBAL float4* tex, int W, int H, float u, float v)
{
    float fx0 = u * (float)(W - 1);
    float fy0 = v * (float)(H - 1);
    float x0f = K_FLOOR(fx0);
    float y0f = K_FLOOR(fy0);
    float fx = fx0 - x0f;
    float fy = fy0 - y0f;
    int x0 = clampIndex(x0f, W - 1);
    int x1 = clampIndex(x0f + 1.0f, W - 1);
    int y0 = clampIndex(y0f, H - 1);
    int y1 = clampIndex(y0f + 1.0f, H - 1);
    float4 t00 = tex[y0 * W + x0];
    float4 t10 = tex[y0 * W + x1];
    float4 t01 = tex[y1 * W + x0];
    float4 t11 = tex[y1 * W + x1];
    float w00 = (1.0f - fx) * (1.0f - fy);
    float w10 = fx * (1.0f - fy);
    float w01 = (1.0f - fx) * fy;
    float w11 = fx * fy;
    return make_float4(w00 * t00.x + w10 * t10.x + w01 * t01.x + w11 * t11.x,
                       w00 * t00.y + w10 * t10.y + w01 * t01.y + w11 * t11.y,
                       w00 * t00.z + w10 * t10.z + w01 * t01.z + w11 * t11.z,
                       w00 * t00.w + w10 * t10.w + w01 * t01.w + w11 * t11.w);
}

// Order-preserving key of a float: unsigned order of the keys is the order of the floats.
K_DEVICE unsigned int floatToSortable(float f)
{
    unsigned int b = K_FLOAT_AS_UINT(f);
    return (b & 0x80000000u) ? ~b : (b ^ 0x80000000u);
}

// Depth key of a rewrap fragment: its sortable view z, the greater the nearer, as in the CPU pass. A
// fragment just beyond a corner a hair in front of the camera (the coverage reach of a triangle that runs
// from the lens into the distance) can come out at z >= 0; it is the nearest there, as on the CPU. Every
// key is above the buffer's empty 0.
K_DEVICE unsigned int rewrapDepthKey(float z) { return floatToSortable(z); }

// Narrows the step range [*lo, *hi] to the steps i with low < p + i * inc < high.
K_DEVICE void clipLineAxis(float p, float inc, float low, float high, float* lo, float* hi)
{
    if (inc > 0.0f) {
        float a = (low - p) / inc;
        float b = (high - p) / inc;
        if (a > *lo)
            *lo = a;
        if (b < *hi)
            *hi = b;
    } else if (inc < 0.0f) {
        float a = (high - p) / inc;
        float b = (low - p) / inc;
        if (a > *lo)
            *lo = a;
        if (b < *hi)
            *hi = b;
    } else if (!(p > low && p < high)) {
        *lo = 1.0f;
        *hi = 0.0f;
    }
}

// Moves an end of the segment a-b that lies outside the box [lo, hi] onto the box along the segment,
// the clipped coordinate set exactly to the box's side. Returns 0 when the segment misses the box.
K_DEVICE int clipLineToBox(float2* a, float2* b, float2 lo, float2 hi)
{
    float dx = b->x - a->x;
    float dy = b->y - a->y;
    float t0 = 0.0f, t1 = 1.0f;
    int side0 = -1, side1 = -1;  // 0: x = lo.x, 1: x = hi.x, 2: y = lo.y, 3: y = hi.y
    float p[4] = {-dx, dx, -dy, dy};
    float q[4] = {a->x - lo.x, hi.x - a->x, a->y - lo.y, hi.y - a->y};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0f) {
            if (q[k] < 0.0f)
                return 0;
            continue;
        }
        float r = q[k] / p[k];
        if (p[k] < 0.0f) {
            if (r > t0) {
                t0 = r;
                side0 = k;
            }
        } else if (r < t1) {
            t1 = r;
            side1 = k;
        }
    }
    if (!(t0 <= t1))
        return 0;
    float2 na = *a;
    float2 nb = *b;
    if (side0 >= 0) {
        na.x = side0 == 0 ? lo.x : (side0 == 1 ? hi.x : a->x + t0 * dx);
        na.y = side0 == 2 ? lo.y : (side0 == 3 ? hi.y : a->y + t0 * dy);
    }
    if (side1 >= 0) {
        nb.x = side1 == 0 ? lo.x : (side1 == 1 ? hi.x : a->x + t1 * dx);
        nb.y = side1 == 2 ? lo.y : (side1 == 3 ? hi.y : a->y + t1 * dy);
    }
    *a = na;
    *b = nb;
    return 1;
}

// Opaque green one-pixel line from p0 to p1: steps = max(|dx|, |dy|) points after p0, each at
// p0 + i * inc, rounded down to its pixel (a point at x = -0.5 lies left of the image). Only the steps whose point can fall inside the image are
// visited (a margin of one step either side), so an edge millions of pixels long costs no more than
// the pixels it leaves in the image. An edge with an end beyond 2^22 pixels is drawn from where it
// crosses a box just outside the image, so its pixels may differ by a step from the unclipped line.
K_DEVICE void drawLine(float2 p0, float2 p1, K_GLOBAL float4* image, int W, int H)
{
    // Ends far outside the image (a vertex just in front of the camera plane) are first moved onto a
    // box a little larger than the image: far from 0 a float cannot step by one pixel.
    float far = 4194304.0f;  // 2^22
    if (K_FABS(p0.x) > far || K_FABS(p0.y) > far || K_FABS(p1.x) > far || K_FABS(p1.y) > far) {
        if (!clipLineToBox(&p0, &p1, make_float2(-4.0f, -4.0f), make_float2((float)W + 4.0f, (float)H + 4.0f)))
            return;
    }
    float dx = p1.x - p0.x;
    float dy = p1.y - p0.y;
    float adx = K_FABS(dx);
    float ady = K_FABS(dy);
    float steps = adx > ady ? adx : ady;
    // Shorter than a pixel draws nothing; a NaN or an overflowed length draws nothing either.
    if (!(steps >= 1.0f) || !(steps <= 3.0e38f))
        return;
    float incx = dx / steps;
    float incy = dy / steps;
    float n = K_FLOOR(steps);
    float lo = 0.0f;
    float hi = n;
    clipLineAxis(p0.x, incx, -1.0f, (float)W, &lo, &hi);
    clipLineAxis(p0.y, incy, -1.0f, (float)H, &lo, &hi);
    if (!(lo <= hi))
        return;
    float first = K_FLOOR(lo) - 1.0f;
    float last = K_CEIL(hi) + 1.0f;
    if (first < 0.0f)
        first = 0.0f;
    if (last > n)
        last = n;
    if (!(first <= last))
        return;
    // The major step is one pixel, so no more than max(W, H) + 2 of the points lie in the image.
    float span = last - first;
    float cap = (float)(W > H ? W : H) + 4.0f;
    int count = span < cap ? (int)span : (int)cap;
    for (int k = 0; k <= count; ++k) {
        float i = first + (float)k;
        float x = p0.x + i * incx;
        float y = p0.y + i * incy;
        if (x >= 0.0f && x < (float)W && y >= 0.0f && y < (float)H) {
            int ix = (int)x;
            int iy = (int)y;
            if (ix < W && iy < H)
                image[iy * W + ix] = make_float4(0.0f, 1.0f, 0.0f, 1.0f);
        }
    }
}

// Corners of triangle t: its three vertex indices and 2-D corners, after the visibility and
// face-culling tests. Returns 0 when the triangle draws nothing.
K_DEVICE int triangleCorners(int t, int numTriangles, int faceCulling, const K_GLOBAL int* triangleIndices,
                             const K_GLOBAL float2* corners, const K_GLOBAL int* vertexVisible, int* vi,
                             float2* c)
{
    if (t >= numTriangles)
        return 0;
    vi[0] = triangleIndices[3 * t];
    vi[1] = triangleIndices[3 * t + 1];
    vi[2] = triangleIndices[3 * t + 2];
    if (vertexVisible[vi[0]] == 0 || vertexVisible[vi[1]] == 0 || vertexVisible[vi[2]] == 0)
        return 0;
    c[0] = corners[vi[0]];
    c[1] = corners[vi[1]];
    c[2] = corners[vi[2]];
    if (faceCulling != 0) {
        float area = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[2].x - c[0].x) * (c[1].y - c[0].y);
        int front = area > 0.0f;
        if (faceCulling == 1 && !front)
            return 0;
        if (faceCulling == 2 && front)
            return 0;
    }
    return 1;
}

// A triangle set up for the screen raster of the two rewrap passes.
typedef struct {
    CoverTri cover;
    float z0, z1, z2;
    int minX, minY, bw, bh;
    int vi0, vi1, vi2;
} ScreenTriangle;

K_DEVICE float min3f(float a, float b, float c)
{
    float m = a < b ? a : b;
    return m < c ? m : c;
}

K_DEVICE float max3f(float a, float b, float c)
{
    float m = a > b ? a : b;
    return m > c ? m : c;
}

// Box, coverage set-up and depths of triangle t. Returns 0 when it draws nothing.
K_DEVICE int setupScreenTriangle(int t, int dstWidth, int dstHeight, int numTriangles, int faceCulling,
                                 const K_GLOBAL int* triangleIndices, const K_GLOBAL float2* screenVerts,
                                 const K_GLOBAL float* viewZVerts, const K_GLOBAL int* vertexVisible,
                                 ScreenTriangle* st)
{
    int vi[3];
    float2 c[3];
    if (!triangleCorners(t, numTriangles, faceCulling, triangleIndices, screenVerts, vertexVisible, vi, c))
        return 0;
    int minX, maxX, minY, maxY;
    if (!coverBox(c[0].x, c[1].x, c[2].x, dstWidth, &minX, &maxX) ||
        !coverBox(c[0].y, c[1].y, c[2].y, dstHeight, &minY, &maxY))
        return 0;
    if (!coverSetUp(c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, &st->cover))
        return 0;
    st->z0 = viewZVerts[vi[0]];
    st->z1 = viewZVerts[vi[1]];
    st->z2 = viewZVerts[vi[2]];
    st->minX = minX;
    st->minY = minY;
    st->bw = maxX - minX + 1;
    st->bh = maxY - minY + 1;
    st->vi0 = vi[0];
    st->vi1 = vi[1];
    st->vi2 = vi[2];
    return 1;
}

// Rows of a box of `rows` rows that tile `tile` of `tiles` takes (rows tile, tile + tiles, ...).
K_DEVICE int tileRows(int rows, int tile, int tiles) { return tile < rows ? (rows - tile + tiles - 1) / tiles : 0; }

// Weights of the centre of pixel (x, y); returns whether the triangle covers it (CoverRule.h).
K_DEVICE int screenWeights(const ScreenTriangle* st, int x, int y, float* w0, float* w1, float* w2)
{
    float w[3];
    if (!coverCentre(&st->cover, (float)x + 0.5f, (float)y + 0.5f, w))
        return 0;
    *w0 = w[0];
    *w1 = w[1];
    *w2 = w[2];
    return 1;
}

// The pixels of a set-up triangle's box that this work-group visits: the box's rows of its tile (group
// k of K in the second dimension takes rows k, k + K, ...), numbered row by row.
K_DEVICE int rewrapFragmentCount(const ScreenTriangle* st)
{
    return tileRows(st->bh, K_GROUP_ID(1), K_NUM_GROUPS(1)) * st->bw;
}

// Pixel p of rewrapFragmentCount's numbering.
K_DEVICE void rewrapPixel(const ScreenTriangle* st, int p, int* x, int* y)
{
    *x = st->minX + p % st->bw;
    *y = st->minY + K_GROUP_ID(1) + (p / st->bw) * K_NUM_GROUPS(1);
}

// Pixel p of rewrapFragmentCount's numbering: its position, weights and depth; 0 when it is outside.
K_DEVICE int rewrapFragment(const ScreenTriangle* st, int p, int* x, int* y, float* w0, float* w1, float* w2,
                            float* depth)
{
    rewrapPixel(st, p, x, y);
    if (!screenWeights(st, *x, *y, w0, w1, w2))
        return 0;
    *depth = coverMix(*w0, *w1, st->z0, st->z1, st->z2);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Kernels

K_KERNEL PassthroughKernel(int p_Width, int p_Height, const K_GLOBAL float4* p_Input, K_GLOBAL float4* p_Output)
{
    int x = K_GLOBAL_ID(0);
    int y = K_GLOBAL_ID(1);
    if (x < p_Width && y < p_Height)
        p_Output[y * p_Width + x] = p_Input[y * p_Width + x];
}

K_KERNEL ClearKernel(int p_Width, int p_Height, K_GLOBAL float4* p_Output)
{
    int x = K_GLOBAL_ID(0);
    int y = K_GLOBAL_ID(1);
    if (x < p_Width && y < p_Height)
        p_Output[y * p_Width + x] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// One work-group per triangle: the nearest depth key of every covered pixel. A fragment that finds its
// own key already there marks the pixel in tieBuffer (1) for the tie pass: when two fragments share the
// nearest depth, the later of the two always finds it.
K_KERNEL UVRewrapDepthPass(int dstWidth, int dstHeight, int numTriangles, int faceCulling,
                           const K_GLOBAL int* triangleIndices, const K_GLOBAL float2* screenVerts,
                           const K_GLOBAL float* viewZVerts, const K_GLOBAL int* vertexVisible,
                           K_VOLATILE K_GLOBAL unsigned int* depthBuffer, K_GLOBAL unsigned int* tieBuffer)
{
    ScreenTriangle st;
    if (!setupScreenTriangle(K_GROUP_ID(0), dstWidth, dstHeight, numTriangles, faceCulling, triangleIndices,
                             screenVerts, viewZVerts, vertexVisible, &st))
        return;
    int count = rewrapFragmentCount(&st);
    for (int p = K_LOCAL_ID(0); p < count; p += K_LOCAL_SIZE(0)) {
        int x, y;
        float w0, w1, w2, depth;
        if (!rewrapFragment(&st, p, &x, &y, &w0, &w1, &w2, &depth))
            continue;
        unsigned int key = rewrapDepthKey(depth);
        if (K_ATOMIC_MAX_U32(&depthBuffer[y * dstWidth + x], key) == key)
            tieBuffer[y * dstWidth + x] = 1u;
    }
}

// One work-group per triangle, after the depth pass: among the fragments that reach a pixel's nearest
// depth, the one of the triangle first in the depth order (nearest mean depth, then earliest in the
// mesh's list; triangleRank holds each triangle's place in it) takes the pixel, as in the CPU pass. Only
// the pixels the depth pass marked are looked at; there tieBuffer ends with the complement of the winning
// place, above the mark.
K_KERNEL UVRewrapTiePass(int dstWidth, int dstHeight, int numTriangles, int faceCulling,
                         const K_GLOBAL int* triangleIndices, const K_GLOBAL unsigned int* triangleRank,
                         const K_GLOBAL float2* screenVerts, const K_GLOBAL float* viewZVerts,
                         const K_GLOBAL int* vertexVisible, const K_GLOBAL unsigned int* depthBuffer,
                         K_VOLATILE K_GLOBAL unsigned int* tieBuffer)
{
    ScreenTriangle st;
    if (!setupScreenTriangle(K_GROUP_ID(0), dstWidth, dstHeight, numTriangles, faceCulling, triangleIndices,
                             screenVerts, viewZVerts, vertexVisible, &st))
        return;
    unsigned int place = ~triangleRank[K_GROUP_ID(0)];
    int count = rewrapFragmentCount(&st);
    for (int p = K_LOCAL_ID(0); p < count; p += K_LOCAL_SIZE(0)) {
        int x, y;
        rewrapPixel(&st, p, &x, &y);
        int idx = y * dstWidth + x;
        if (tieBuffer[idx] == 0u)
            continue;  // no two fragments met at one depth here
        float w0, w1, w2, depth;
        if (!rewrapFragment(&st, p, &x, &y, &w0, &w1, &w2, &depth))
            continue;
        if (rewrapDepthKey(depth) == depthBuffer[idx])
            K_ATOMIC_MAX_U32(&tieBuffer[idx], place);
    }
}

// One work-group per triangle, after the tie pass: the texture colour of the fragment that took the pixel.
K_KERNEL UVRewrapColorPass(int dstWidth, int dstHeight, int uvWidth, int uvHeight, int numTriangles,
                           int faceCulling, const K_GLOBAL Vertex* vertices, const K_GLOBAL int* triangleIndices,
                           const K_GLOBAL float4* uvTexture, K_GLOBAL float4* dstImage,
                           const K_GLOBAL float2* screenVerts, const K_GLOBAL float* viewZVerts,
                           const K_GLOBAL int* vertexVisible, const K_GLOBAL unsigned int* depthBuffer,
                           const K_GLOBAL unsigned int* triangleRank, const K_GLOBAL unsigned int* tieBuffer)
{
    ScreenTriangle st;
    if (!setupScreenTriangle(K_GROUP_ID(0), dstWidth, dstHeight, numTriangles, faceCulling, triangleIndices,
                             screenVerts, viewZVerts, vertexVisible, &st))
        return;
    float u0 = vertices[st.vi0].u, v0 = vertices[st.vi0].v;
    float u1 = vertices[st.vi1].u, v1 = vertices[st.vi1].v;
    float u2 = vertices[st.vi2].u, v2 = vertices[st.vi2].v;
    unsigned int place = ~triangleRank[K_GROUP_ID(0)];
    int count = rewrapFragmentCount(&st);
    for (int p = K_LOCAL_ID(0); p < count; p += K_LOCAL_SIZE(0)) {
        int x, y;
        float w0, w1, w2, depth;
        if (!rewrapFragment(&st, p, &x, &y, &w0, &w1, &w2, &depth))
            continue;
        int idx = y * dstWidth + x;
        unsigned int tie = tieBuffer[idx];
        if (rewrapDepthKey(depth) != depthBuffer[idx] || (tie != 0u && tie != place))
            continue;
        float u = coverMix(w0, w1, u0, u1, u2);
        float v = coverMix(w0, w1, v0, v1, v2);
        // The texture's own alpha: a paint patch stays transparent where it is.
        dstImage[idx] = bilinearSample(uvTexture, uvWidth, uvHeight, u, v);
    }
}

K_DEVICE float clampUnwrap(float c)
{
    if (c > K_UNWRAP_MAX)
        return K_UNWRAP_MAX;
    return c > 0.0f ? c : 0.0f;
}

// A triangle set up for the UV-space raster of the two unwrap passes.
typedef struct {
    CoverTri cover;     // over the UV-layout corners, destination pixels
    float2 s0, s1, s2;  // the corners' source coordinates
    int minX, maxX, minY, maxY;
} UVTriangle;

// UV-space corners, box and coverage set-up of triangle t. Returns 0 when it draws nothing.
K_DEVICE int setupUVTriangle(int t, int dstWidth, int dstHeight, int numTriangles, int faceCulling,
                             const K_GLOBAL Vertex* vertices, const K_GLOBAL int* triangleIndices,
                             const K_GLOBAL float2* srcCoords, const K_GLOBAL int* vertexVisible, UVTriangle* ut)
{
    int vi[3];
    float2 s[3];
    if (!triangleCorners(t, numTriangles, faceCulling, triangleIndices, srcCoords, vertexVisible, vi, s))
        return 0;
    float fw = (float)dstWidth;
    float fh = (float)dstHeight;
    float x0 = vertices[vi[0]].u * fw, y0 = vertices[vi[0]].v * fh;
    float x1 = vertices[vi[1]].u * fw, y1 = vertices[vi[1]].v * fh;
    float x2 = vertices[vi[2]].u * fw, y2 = vertices[vi[2]].v * fh;
    if (!coverBox(x0, x1, x2, dstWidth, &ut->minX, &ut->maxX) || !coverBox(y0, y1, y2, dstHeight, &ut->minY, &ut->maxY))
        return 0;
    if (!coverSetUp(x0, y0, x1, y1, x2, y2, &ut->cover))
        return 0;
    ut->s0 = s[0];
    ut->s1 = s[1];
    ut->s2 = s[2];
    return 1;
}

// Whether the triangle covers the centre of pixel (x, y) (CoverRule.h) at a point the camera image
// holds; its source coordinates in (sx, sy).
K_DEVICE int uvFragment(const UVTriangle* ut, int x, int y, float* sx, float* sy)
{
    float w[3];
    if (!coverCentre(&ut->cover, (float)x + 0.5f, (float)y + 0.5f, w))
        return 0;
    *sx = coverMix(w[0], w[1], ut->s0.x, ut->s1.x, ut->s2.x);
    *sy = coverMix(w[0], w[1], ut->s0.y, ut->s1.y, ut->s2.y);
    return *sx >= 0.0f && *sx <= 1.0f && *sy >= 0.0f && *sy <= 1.0f;
}

// Order key of triangle t of the launch: its place in the mesh's list plus one (0 is "none"). A host
// that launches the triangles in several lists hands each list's places in triangleOrder.
K_DEVICE unsigned int unwrapOrderKey(int t, const K_GLOBAL int* triangleOrder)
{
    return (unsigned int)(triangleOrder != 0 ? triangleOrder[t] : t) + 1u;
}

// One work-item per triangle, before UVUnwrapKernel: where triangles overlap in UV space, the one
// latest in the mesh's list takes the pixel, as the CPU pass draws them in list order.
K_KERNEL UVUnwrapOrderPass(int dstWidth, int dstHeight, int numTriangles, int faceCulling,
                           const K_GLOBAL Vertex* vertices, const K_GLOBAL int* triangleIndices,
                           const K_GLOBAL int* triangleOrder, const K_GLOBAL float2* srcCoords,
                           const K_GLOBAL int* vertexVisible, K_VOLATILE K_GLOBAL unsigned int* winner)
{
    UVTriangle ut;
    int t = K_GLOBAL_ID(0);
    if (!setupUVTriangle(t, dstWidth, dstHeight, numTriangles, faceCulling, vertices, triangleIndices, srcCoords,
                         vertexVisible, &ut))
        return;
    unsigned int key = unwrapOrderKey(t, triangleOrder);
    int tiles = K_NUM_GROUPS(1);
    for (int y = ut.minY + K_GROUP_ID(1); y <= ut.maxY; y += tiles)
        for (int x = ut.minX; x <= ut.maxX; ++x) {
            float sx, sy;
            if (uvFragment(&ut, x, y, &sx, &sy))
                K_ATOMIC_MAX_U32(&winner[y * dstWidth + x], key);
        }
}

// One work-item per triangle: the source, as the camera sees it, drawn into the triangle's UV area,
// at the pixels the order pass gave it.
K_KERNEL UVUnwrapKernel(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int numTriangles, int faceCulling,
                        const K_GLOBAL Vertex* vertices, const K_GLOBAL int* triangleIndices,
                        const K_GLOBAL float4* srcImage, K_GLOBAL float4* dstImage,
                        const K_GLOBAL float2* srcCoords, const K_GLOBAL int* vertexVisible,
                        const K_GLOBAL int* triangleOrder, const K_GLOBAL unsigned int* winner)
{
    UVTriangle ut;
    int t = K_GLOBAL_ID(0);
    if (!setupUVTriangle(t, dstWidth, dstHeight, numTriangles, faceCulling, vertices, triangleIndices, srcCoords,
                         vertexVisible, &ut))
        return;
    unsigned int key = unwrapOrderKey(t, triangleOrder);
    int tiles = K_NUM_GROUPS(1);
    for (int y = ut.minY + K_GROUP_ID(1); y <= ut.maxY; y += tiles)
        for (int x = ut.minX; x <= ut.maxX; ++x) {
            // The order pass's test alone decides which pixels are this triangle's, so the two passes
            // cannot disagree on a pixel centre that lies on an edge.
            if (winner[y * dstWidth + x] != key)
                continue;
            float sx = 0.0f, sy = 0.0f;
            uvFragment(&ut, x, y, &sx, &sy);
            // All four channels, the source's alpha included, filtered and clamped alike.
            float4 c = bicubicSample(srcImage, srcWidth, srcHeight, sx, 1.0f - sy);
            dstImage[y * dstWidth + x] =
                make_float4(clampUnwrap(c.x), clampUnwrap(c.y), clampUnwrap(c.z), clampUnwrap(c.w));
        }
}

// One work-item per triangle: its three edges in opaque green.
K_KERNEL WireframeKernel(int dstWidth, int dstHeight, int numTriangles, int faceCulling,
                         const K_GLOBAL int* triangleIndices, const K_GLOBAL float2* screenVerts,
                         const K_GLOBAL int* vertexVisible, K_GLOBAL float4* dstImage)
{
    int vi[3];
    float2 c[3];
    if (!triangleCorners(K_GLOBAL_ID(0), numTriangles, faceCulling, triangleIndices, screenVerts, vertexVisible, vi,
                         c))
        return;
    drawLine(c[0], c[1], dstImage, dstWidth, dstHeight);
    drawLine(c[1], c[2], dstImage, dstWidth, dstHeight);
    drawLine(c[2], c[0], dstImage, dstWidth, dstHeight);
}
