// UV rewrap: every TRELVIX_VK_TRIANGLE_LANES invocations take one triangle and fill the pixels it
// covers in the camera view with the UV texture's colour, the surface nearest the camera winning. As
// in the CPU pass, a Quillon camera draws its view like any other: only corners in front of the
// camera count, and nothing is mirrored. Two dispatches: the first
// (z extent 1) only takes each pixel's nearest depth key; the second (z extent 2, slice 1 working)
// recomputes the same keys and stores the colour of the fragment whose key won, so the picture does
// not depend on the order in which the groups ran.

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D uvTexture;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D outputTexture;
layout(std430, set = 0, binding = 5) buffer DepthBuffer { int depthsAsInt[]; };

// One triangle's set-up: depths, raster positions, pixel box and UV aspect.
struct Setup {
    vec3 viewZ;
    vec2 s0, s1, s2;
    int minX, maxX, minY, maxY;
    float uvAspectScaleU, uvAspectScaleV, uvAspectOffsetU, uvAspectOffsetV;
};

// Bilinear read of the UV texture at (u, v), edges repeated. Every texel counts, black and
// transparent ones too, as in the CPU pass.
vec4 sampleBilinear(float u, float v)
{
    vec2 T = vec2(u * float(uvTextureWidth) - 0.5, v * float(uvTextureHeight) - 0.5);
    int x0 = int(floor(T.x)), y0 = int(floor(T.y));
    float fx = T.x - float(x0), fy = T.y - float(y0);
    int x1 = clamp(x0 + 1, 0, uvTextureWidth - 1), y1 = clamp(y0 + 1, 0, uvTextureHeight - 1);
    x0 = clamp(x0, 0, uvTextureWidth - 1);
    y0 = clamp(y0, 0, uvTextureHeight - 1);
    vec4 p00 = imageLoad(uvTexture, ivec2(x0, y0));
    vec4 p10 = imageLoad(uvTexture, ivec2(x1, y0));
    vec4 p01 = imageLoad(uvTexture, ivec2(x0, y1));
    vec4 p11 = imageLoad(uvTexture, ivec2(x1, y1));
    return mix(mix(p00, p10, fx), mix(p01, p11, fx), fy);
}

// The texture's colour at the sub-sample (x + ox, y + oy) of a covered pixel.
vec4 subSample(int x, int y, float ox, float oy, Vertex a, Vertex b, Vertex c, Setup st, float denom)
{
    vec2 s0 = st.s0, s1 = st.s1, s2 = st.s2;
    float px = float(x) + ox, py = float(y) + oy;
    float b0 = ((s1.y - s2.y) * (px - s2.x) + (s2.x - s1.x) * (py - s2.y)) / denom;
    float b1 = ((s2.y - s0.y) * (px - s2.x) + (s0.x - s2.x) * (py - s2.y)) / denom;
    float b2 = 1.0 - b0 - b1;
    float u = b0 * a.uv_x + b1 * b.uv_x + b2 * c.uv_x;
    float v = b0 * (1.0 - a.uv_y) + b1 * (1.0 - b.uv_y) + b2 * (1.0 - c.uv_y);
    u = (u - 0.5) * uvScaleX + 0.5;
    v = (v - 0.5) * uvScaleY + 0.5;
    u = clamp(u * st.uvAspectScaleU + st.uvAspectOffsetU, 0.0, 1.0);
    v = clamp(v * st.uvAspectScaleV + st.uvAspectOffsetV, 0.0, 1.0);
    return sampleBilinear(u, v);
}

// Covers pixel (x, y) as the CPU pass does: at its centre, with its tolerance on the weights. Gives
// the depth there (1e10 when the pixel is not covered) and, when wanted, the summed colour of the
// texture at the pixel's 2 x 2 sub-samples. Both dispatches run this one function, so their depths
// are bit for bit the same.
float coverPixel(int x, int y, Vertex a, Vertex b, Vertex c, Setup st, bool wantColour, inout vec4 accum, inout int valid)
{
    vec2 s0 = st.s0, s1 = st.s1, s2 = st.s2;
    precise float denom = (s1.y - s2.y) * (s0.x - s2.x) + (s2.x - s1.x) * (s0.y - s2.y);
    if (!(abs(denom) >= TRELVIX_VK_REWRAP_MIN_AREA))
        return TRELVIX_VK_DEPTH_FAR;
    float cx = float(x) + 0.5, cy = float(y) + 0.5;
    precise float c0 = ((s1.y - s2.y) * (cx - s2.x) + (s2.x - s1.x) * (cy - s2.y)) / denom;
    precise float c1 = ((s2.y - s0.y) * (cx - s2.x) + (s0.x - s2.x) * (cy - s2.y)) / denom;
    precise float c2 = 1.0 - c0 - c1;
    if (!(c0 >= TRELVIX_VK_REWRAP_COVER && c1 >= TRELVIX_VK_REWRAP_COVER && c2 >= TRELVIX_VK_REWRAP_COVER))
        return TRELVIX_VK_DEPTH_FAR;
    precise float depth = c0 * st.viewZ.x + c1 * st.viewZ.y + c2 * st.viewZ.z;
    if (!wantColour)
        return depth;
    // The four sub-samples written out: no loop turns (see TRELVIX_VK_PIXELS_PER_TURN).
    accum += subSample(x, y, 0.25, 0.25, a, b, c, st, denom);
    accum += subSample(x, y, 0.75, 0.25, a, b, c, st, denom);
    accum += subSample(x, y, 0.25, 0.75, a, b, c, st, denom);
    accum += subSample(x, y, 0.75, 0.75, a, b, c, st, denom);
    valid += 4;
    return depth;
}

// The triangle's set-up; false when it is culled. Every invocation of the triangle works it out for
// itself (the same inputs through the same code give the same values), so the group needs no shared
// memory and no barrier.
bool setUpTriangle(Vertex a, Vertex b, Vertex c, out Setup st)
{
    st.viewZ = vec3(0.0);
    st.s0 = st.s1 = st.s2 = vec2(0.0);
    st.minX = st.minY = 0;
    st.maxX = st.maxY = -1;
    st.uvAspectScaleU = st.uvAspectScaleV = 1.0;
    st.uvAspectOffsetU = st.uvAspectOffsetV = 0.0;
    float maxZ = max(a.pos_z, max(b.pos_z, c.pos_z));
    if (a.pos_z > maxRenderDistance || b.pos_z > maxRenderDistance || c.pos_z > maxRenderDistance ||
        maxZ > farGeometryThreshold)
        return false;
    vec4 v0 = viewMatrix * vertexPoint(a), v1 = viewMatrix * vertexPoint(b), v2 = viewMatrix * vertexPoint(c);
    // Depth is the distance in front of the camera (positive there), whatever the convention.
    vec3 d = vec3(-v0.z, -v1.z, -v2.z);
    // Only corners in front of the camera (false for NaN as well).
    if (!(d.x > 0.0 && d.y > 0.0 && d.z > 0.0))
        return false;
    // The same screen mapping as the wireframe: x right, rows downward from the top.
    vec3 n0 = ndcOf(v0), n1 = ndcOf(v1), n2 = ndcOf(v2);
    vec2 c0 = vec2((n0.x + 1.0) * 0.5 * float(compWidth), (1.0 - n0.y) * 0.5 * float(compHeight));
    vec2 c1 = vec2((n1.x + 1.0) * 0.5 * float(compWidth), (1.0 - n1.y) * 0.5 * float(compHeight));
    vec2 c2 = vec2((n2.x + 1.0) * 0.5 * float(compWidth), (1.0 - n2.y) * 0.5 * float(compHeight));
    if (!withinBound(c0, extremeCoordThreshold) || !withinBound(c1, extremeCoordThreshold) ||
        !withinBound(c2, extremeCoordThreshold))
        return false;
    vec2 origin = vec2(float(outputOriginX), float(outputOriginY));
    vec2 s0 = c0 - origin, s1 = c1 - origin, s2 = c2 - origin;
    vec2 lo = min(s0, min(s1, s2)), hi = max(s0, max(s1, s2));
    // Clamped as floats first: the conversion to int is then always defined.
    int minX = int(clamp(floor(lo.x), 0.0, float(outputWidth)));
    int maxX = int(clamp(ceil(hi.x), -1.0, float(outputWidth - 1)));
    int minY = int(clamp(floor(lo.y), 0.0, float(outputHeight)));
    int maxY = int(clamp(ceil(hi.y), -1.0, float(outputHeight - 1)));
    if (minX > maxX || minY > maxY)
        return false;
    st.viewZ = d;
    st.s0 = s0;
    st.s1 = s1;
    st.s2 = s2;
    st.minX = minX;
    st.maxX = maxX;
    st.minY = minY;
    st.maxY = maxY;
    if (squareMode != 0) {
        float asp = float(uvTextureWidth) / float(uvTextureHeight);
        if (asp > 1.0) {
            st.uvAspectScaleU = 1.0 / asp;
            st.uvAspectOffsetU = (1.0 - 1.0 / asp) * 0.5;
        } else {
            st.uvAspectScaleV = asp;
            st.uvAspectOffsetV = (1.0 - asp) * 0.5;
        }
    }
    return true;
}

// Pixel k of the triangle's box: its depth key (first dispatch) or its colour where its key won
// (second dispatch).
void drawPixel(int k, int count, int boxWidth, Vertex a, Vertex b, Vertex c, Setup st, bool resolvePass)
{
    if (k >= count)
        return;
    int x = st.minX + k % boxWidth;
    int y = st.minY + k / boxWidth;
    vec4 accum = vec4(0.0);
    int valid = 0;
    float minDepth = coverPixel(x, y, a, b, c, st, resolvePass, accum, valid);
    if (!(minDepth < TRELVIX_VK_DEPTH_FAR))
        return;
    int key = depthKey(minDepth);
    int word = y * outputWidth + x;
    if (!resolvePass) {
        atomicMin(depthsAsInt[word], key);
    } else if (depthsAsInt[word] == key && valid > 0) {
        imageStore(outputTexture, ivec2(x, y), accum / float(valid));
    }
}

void main()
{
    uint t = groupTriangle();
    bool resolvePass = isColourPass();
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

    int boxWidth = st.maxX - st.minX + 1;
    int count = boxWidth * (st.maxY - st.minY + 1);
    const int L = TRELVIX_VK_TRIANGLE_LANES;
    // Turn i of the lanes' walk takes pixels [i, i + 1) x L x TRELVIX_VK_PIXELS_PER_TURN; slice j of
    // pixelSlices takes the turns j, j + pixelSlices, ...
    const int turn = L * TRELVIX_VK_PIXELS_PER_TURN;
    for (int k = slice * turn + triangleLane(); k < count; k += turn * pixelSlices) {
        drawPixel(k, count, boxWidth, a, b, c, st, resolvePass);
        drawPixel(k + L, count, boxWidth, a, b, c, st, resolvePass);
        drawPixel(k + 2 * L, count, boxWidth, a, b, c, st, resolvePass);
        drawPixel(k + 3 * L, count, boxWidth, a, b, c, st, resolvePass);
        drawPixel(k + 4 * L, count, boxWidth, a, b, c, st, resolvePass);
        drawPixel(k + 5 * L, count, boxWidth, a, b, c, st, resolvePass);
        drawPixel(k + 6 * L, count, boxWidth, a, b, c, st, resolvePass);
        drawPixel(k + 7 * L, count, boxWidth, a, b, c, st, resolvePass);
    }
}
