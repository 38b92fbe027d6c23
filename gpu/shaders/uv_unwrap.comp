// UV unwrap: every TRELVIX_VK_TRIANGLE_LANES invocations take one triangle and fill its footprint in
// the UV layout with the camera image's colour where the camera sees that spot. As in the CPU pass,
// where triangles overlap in the layout the later one in the list wins, and a spot outside the
// camera image leaves the pixel empty; a Quillon camera mirrors the layout left to right.
// Two dispatches as in the rewrap: the first takes each pixel's key (the later triangle's is the
// smaller), the second stores the colour of the triangle whose key won.

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D inputTexture;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D outputTexture;
layout(std430, set = 0, binding = 5) buffer DepthBuffer { int depthsAsInt[]; };
layout(std430, set = 0, binding = 6) readonly buffer UVBoundsBuffer { vec4 uvBounds[]; };

// One triangle's set-up: device points, UV layout and pixel box.
struct Setup {
    vec3 clip0, clip1, clip2;
    CoverTri cover;   // over the corners in the layout, image pixels
    int minX, maxX, minY, maxY;
};

// Bilinear read of the camera image at (s, t), fractions of the image, t downward; edges repeat.
vec4 sampleTextureBilinear(float s, float t)
{
    vec2 P = vec2(s * float(uvTextureWidth) - 0.5, t * float(uvTextureHeight) - 0.5);
    vec2 c0f = floor(P);
    vec2 f = P - c0f;
    // Clamped as floats first: the conversion to int is then always defined.
    vec2 hiC = vec2(float(uvTextureWidth - 1), float(uvTextureHeight - 1));
    ivec2 c0 = ivec2(clamp(c0f, vec2(0.0), hiC));
    ivec2 c1 = ivec2(clamp(c0f + 1.0, vec2(0.0), hiC));
    vec4 p00 = imageLoad(inputTexture, ivec2(c0.x, c0.y));
    vec4 p10 = imageLoad(inputTexture, ivec2(c1.x, c0.y));
    vec4 p01 = imageLoad(inputTexture, ivec2(c0.x, c1.y));
    vec4 p11 = imageLoad(inputTexture, ivec2(c1.x, c1.y));
    return mix(mix(p00, p10, f.x), mix(p01, p11, f.x), f.y);
}

// One sample of layout pixel (x, y) at (px, py): whether the triangle covers it (the CPU pass's rule,
// in layout pixels) and it sees a point of the camera image, and, when wanted, the camera colour there
// added to accum.
bool layoutSample(float px, float py, Vertex a, Vertex b, Vertex c, Setup st, bool wantColour, inout vec4 accum)
{
    vec3 w;
    if (!coverCentre(st.cover, px, py, w))
        return false;
    float b0 = w.x, b1 = w.y;
    vec3 n0 = st.clip0, n1 = st.clip1, n2 = st.clip2;
    // The camera-image points as the CPU pass has them, mixed as it mixes them.
    precise vec3 ix = vec3((n0.x + 1.0) * 0.5, (n1.x + 1.0) * 0.5, (n2.x + 1.0) * 0.5);
    precise vec3 iy = vec3(1.0 - (n0.y + 1.0) * 0.5, 1.0 - (n1.y + 1.0) * 0.5, 1.0 - (n2.y + 1.0) * 0.5);
    float s = coverMix(b0, b1, ix.x, ix.y, ix.z);
    float t = coverMix(b0, b1, iy.x, iy.y, iy.z);
    // Outside the camera image there is nothing to read (false for NaN as well).
    if (!(s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0))
        return false;
    if (wantColour)
        accum += sampleTextureBilinear(s, t);
    return true;
}

// Covers layout pixel (x, y) with its samples: whether any sample counts (layoutSample), and, when
// wanted, the summed camera colour of those that do. Both dispatches run this one function, so they
// agree on every pixel. One sample (the host's choice) takes no loop turn (see
// TRELVIX_VK_SLICE_PIXELS).
bool coverPixel(int x, int y, Vertex a, Vertex b, Vertex c, Setup st, bool wantColour, inout vec4 accum, inout int count)
{
    int ss = clamp(supersampling, 1, 4);
    if (ss == 1) {
        bool covered = layoutSample(float(x) + 0.5, float(y) + 0.5, a, b, c, st, wantColour, accum);
        count += covered ? 1 : 0;
        return covered;
    }
    bool covered = false;
    for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
            float px = float(x) + (float(sx) + 0.5) / float(ss);
            float py = float(y) + (float(sy) + 0.5) / float(ss);
            if (layoutSample(px, py, a, b, c, st, wantColour, accum)) {
                covered = true;
                count += 1;
            }
        }
    }
    return covered;
}

// Corner v of a triangle in the layout: (u W, v H) as the CPU pass works it out (every other step is then
// exact), unless the layout is scaled.
vec2 layoutPoint(Vertex v, float Sx, float Sy, float Ox, float Oy, vec2 origin)
{
    vec2 s = vec2(v.uv_x, v.uv_y);
    if (uvScaleX != 1.0 || uvScaleY != 1.0)
        s = (s - 0.5) * vec2(uvScaleX, uvScaleY) + 0.5;
    precise vec2 L = vec2(s.x * Sx + Ox, s.y * Sy + Oy) - origin;
    return L;
}

// The triangle's set-up; false when it is culled. Every invocation of the triangle works it out for
// itself (the same inputs through the same code give the same values), so the group needs no shared
// memory and no barrier.
bool setUpTriangle(Vertex a, Vertex b, Vertex c, out Setup st)
{
    st.clip0 = st.clip1 = st.clip2 = vec3(0.0);
    st.minX = st.minY = 0;
    st.maxX = st.maxY = -1;
    float maxZ = max(a.pos_z, max(b.pos_z, c.pos_z));
    if (a.pos_z > maxRenderDistance || b.pos_z > maxRenderDistance || c.pos_z > maxRenderDistance ||
        maxZ > farGeometryThreshold)
        return false;
    // View and device points as the CPU pass works them out (pointTimesMatrix).
    vec3 V0 = pointTimesMatrix(viewMatrix, vertexPosition(a)), V1 = pointTimesMatrix(viewMatrix, vertexPosition(b));
    vec3 V2 = pointTimesMatrix(viewMatrix, vertexPosition(c));
    // Only corners in front of the camera, unless the camera is a Quillon one (false for NaN as well).
    if (isQuillon == 0 && !(V0.z < 0.0 && V1.z < 0.0 && V2.z < 0.0))
        return false;
    vec3 N0 = pointTimesMatrix(projMatrix, V0), N1 = pointTimesMatrix(projMatrix, V1);
    vec3 N2 = pointTimesMatrix(projMatrix, V2);
    vec2 e0 = vec2((N0.x * 0.5 + 0.5) * float(compWidth), (-N0.y * 0.5 + 0.5) * float(compHeight));
    vec2 e1 = vec2((N1.x * 0.5 + 0.5) * float(compWidth), (-N1.y * 0.5 + 0.5) * float(compHeight));
    vec2 e2 = vec2((N2.x * 0.5 + 0.5) * float(compWidth), (-N2.y * 0.5 + 0.5) * float(compHeight));
    if (!withinBound(e0, extremeCoordThreshold) || !withinBound(e1, extremeCoordThreshold) ||
        !withinBound(e2, extremeCoordThreshold))
        return false;
    // The layout is the output's: u runs over its width and v over its height, whatever the size of
    // the camera image.
    float Sx = float(outputWidth), Sy = float(outputHeight), Ox = 0.0, Oy = 0.0;
    if (squareMode != 0) {
        float asp = float(outputWidth) / float(outputHeight);
        if (asp > 1.0) {
            Sx = float(outputHeight);
            Ox = (float(outputWidth) - float(outputHeight)) * 0.5;
        } else {
            Sy = float(outputWidth);
            Oy = (float(outputHeight) - float(outputWidth)) * 0.5;
        }
    }
    vec2 origin = vec2(float(outputOriginX), float(outputOriginY));
    vec2 L0 = layoutPoint(a, Sx, Sy, Ox, Oy, origin), L1 = layoutPoint(b, Sx, Sy, Ox, Oy, origin);
    vec2 L2 = layoutPoint(c, Sx, Sy, Ox, Oy, origin);
    int minX, maxX, minY, maxY;
    if (!coverBox(L0.x, L1.x, L2.x, outputWidth, minX, maxX) || !coverBox(L0.y, L1.y, L2.y, outputHeight, minY, maxY))
        return false;
    if (!coverSetUp(L0, L1, L2, st.cover))
        return false;
    st.clip0 = N0;
    st.clip1 = N1;
    st.clip2 = N2;
    st.minX = minX;
    st.maxX = maxX;
    st.minY = minY;
    st.maxY = maxY;
    return true;
}

// Pixel k of the triangle's box: the triangle's key (pass 0) or its colour where its key won (pass 1).
void drawPixel(int k, int count, int boxWidth, int key, Vertex a, Vertex b, Vertex c, Setup st, int pass)
{
    if (k >= count)
        return;
    int x = st.minX + k % boxWidth;
    int y = st.minY + k / boxWidth;
    vec4 accum = vec4(0.0);
    int samples = 0;
    if (!coverPixel(x, y, a, b, c, st, pass == 1, accum, samples))
        return;
    // A Quillon camera mirrors the layout left to right.
    int xo = isQuillon != 0 ? outputWidth - 1 - x : x;
    int word = y * outputWidth + xo;
    if (pass == 0) {
        atomicMin(depthsAsInt[word], key);
    } else if (depthsAsInt[word] == key && samples > 0) {
        // Filtered values stay in [0, 1], as the CPU pass clamps them.
        imageStore(outputTexture, ivec2(xo, y), clamp(accum / float(samples), 0.0, 1.0));
    }
}

void main()
{
    uint t = groupTriangle();
    int pass = passIndex();
    int slice = pixelSlice();
    if (slice < 0)
        return;
    if (t >= uint(numTriangles))
        return;
    Triangle tri = triangles[t];
    uint nv = uint(numVertices);
    if (tri.v0 >= nv || tri.v1 >= nv || tri.v2 >= nv)
        return;
    Vertex a = vertices[tri.v0], b = vertices[tri.v1], c = vertices[tri.v2];
    Setup st;
    if (!setUpTriangle(a, b, c, st))
        return;

    // The later triangle's key is the smaller one, so the atomic minimum keeps the last in the list.
    int key = -1 - int(t);
    int boxWidth = st.maxX - st.minX + 1;
    int count = boxWidth * (st.maxY - st.minY + 1);
    const int L = TRELVIX_VK_TRIANGLE_LANES;
    // Turn i of the lanes' walk takes pixels [i L, (i + 1) L); slice j of pixelSlices takes the turns
    // j, j + pixelSlices, ...
    for (int k = slice * L + triangleLane(); k < count; k += L * pixelSlices) {
        drawPixel(k, count, boxWidth, key, a, b, c, st, pass);
    }
}
