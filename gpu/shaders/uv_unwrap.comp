// UV unwrap: every TRELVIX_VK_TRIANGLE_LANES invocations take one triangle and fill its footprint in
// the UV layout with the camera image's colour where the camera sees that spot, the surface nearest
// the camera winning.
// Two dispatches as in the rewrap: depth keys first, then the colour of the winning fragment.

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D inputTexture;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D outputTexture;
layout(std430, set = 0, binding = 5) buffer DepthBuffer { int depthsAsInt[]; };
layout(std430, set = 0, binding = 6) readonly buffer UVBoundsBuffer { vec4 uvBounds[]; };

// One triangle's set-up: view points, device points, UV layout and pixel box.
struct Setup {
    vec3 view0, view1, view2;
    vec3 clip0, clip1, clip2;
    float uvScaleX, uvScaleY, uvOffsetX, uvOffsetY;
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

// Covers layout pixel (x, y) with its samples: the smallest depth of the covered samples (1e10 when
// none is covered) and, when wanted, the summed camera colour. Both dispatches run this one function.
float coverPixel(int x, int y, Vertex a, Vertex b, Vertex c, Setup st, bool wantColour, inout vec4 accum, inout int count)
{
    precise float minDepth = TRELVIX_VK_DEPTH_FAR;
    int ss = clamp(supersampling, 1, 4);
    float Sx = st.uvScaleX, Sy = st.uvScaleY, Ox = st.uvOffsetX, Oy = st.uvOffsetY;
    float eps = TRELVIX_VK_UNWRAP_MIN_AREA / (Sx * Sy);
    vec2 u0 = vec2(a.uv_x, a.uv_y), u1 = vec2(b.uv_x, b.uv_y), u2 = vec2(c.uv_x, c.uv_y);
    precise float denom = (u1.y - u2.y) * (u0.x - u2.x) + (u2.x - u1.x) * (u0.y - u2.y);
    if (!(abs(denom) >= eps))
        return minDepth;
    precise float r = 1.0 / denom;
    for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
            float px = float(x) + (float(sx) + 0.5) / float(ss);
            float py = float(y) + (float(sy) + 0.5) / float(ss);
            precise float tu = (((px + float(outputOriginX) - Ox) / Sx) - 0.5) / uvScaleX + 0.5;
            precise float tv = ((1.0 - (py + float(outputOriginY) - Oy) / Sy) - 0.5) / uvScaleY + 0.5;
            precise float b0 = ((u1.y - u2.y) * (tu - u2.x) + (u2.x - u1.x) * (tv - u2.y)) * r;
            precise float b1 = ((u2.y - u0.y) * (tu - u2.x) + (u0.x - u2.x) * (tv - u2.y)) * r;
            precise float b2 = 1.0 - b0 - b1;
            if (!(b0 >= 0.0 && b1 >= 0.0 && b2 >= 0.0))
                continue;
            // Distance in front of the camera: the nearest surface has the smallest depth.
            precise float depth = -(b0 * st.view0.z + b1 * st.view1.z + b2 * st.view2.z);
            minDepth = min(minDepth, depth);
            if (!wantColour)
                continue;
            vec3 n0 = st.clip0, n1 = st.clip1, n2 = st.clip2;
            float s = b0 * (n0.x + 1.0) * 0.5 + b1 * (n1.x + 1.0) * 0.5 + b2 * (n2.x + 1.0) * 0.5;
            float t = b0 * (1.0 - (n0.y + 1.0) * 0.5) + b1 * (1.0 - (n1.y + 1.0) * 0.5) + b2 * (1.0 - (n2.y + 1.0) * 0.5);
            accum += sampleTextureBilinear(s, t);
            count += 1;
        }
    }
    return minDepth;
}

// The triangle's set-up; false when it is culled. Every invocation of the triangle works it out for
// itself (the same inputs through the same code give the same values), so the group needs no shared
// memory and no barrier.
bool setUpTriangle(Vertex a, Vertex b, Vertex c, out Setup st)
{
    st.view0 = st.view1 = st.view2 = vec3(0.0);
    st.clip0 = st.clip1 = st.clip2 = vec3(0.0);
    st.uvScaleX = float(compWidth);
    st.uvScaleY = float(compHeight);
    st.uvOffsetX = st.uvOffsetY = 0.0;
    st.minX = st.minY = 0;
    st.maxX = st.maxY = -1;
    float maxZ = max(a.pos_z, max(b.pos_z, c.pos_z));
    if (a.pos_z > maxRenderDistance || b.pos_z > maxRenderDistance || c.pos_z > maxRenderDistance ||
        maxZ > farGeometryThreshold)
        return false;
    vec4 w0 = viewMatrix * vertexPoint(a), w1 = viewMatrix * vertexPoint(b), w2 = viewMatrix * vertexPoint(c);
    vec3 V0 = w0.xyz / guardW(w0.w), V1 = w1.xyz / guardW(w1.w), V2 = w2.xyz / guardW(w2.w);
    if (isQuillon == 0 && (V0.z >= 0.0 || V1.z >= 0.0 || V2.z >= 0.0))
        return false;
    vec3 N0 = ndcOf(w0), N1 = ndcOf(w1), N2 = ndcOf(w2);
    vec2 e0 = vec2((N0.x * 0.5 + 0.5) * float(compWidth), (-N0.y * 0.5 + 0.5) * float(compHeight));
    vec2 e1 = vec2((N1.x * 0.5 + 0.5) * float(compWidth), (-N1.y * 0.5 + 0.5) * float(compHeight));
    vec2 e2 = vec2((N2.x * 0.5 + 0.5) * float(compWidth), (-N2.y * 0.5 + 0.5) * float(compHeight));
    if (!withinBound(e0, extremeCoordThreshold) || !withinBound(e1, extremeCoordThreshold) ||
        !withinBound(e2, extremeCoordThreshold))
        return false;
    if (length(e1 - e0) > TRELVIX_VK_MAX_EDGE || length(e2 - e1) > TRELVIX_VK_MAX_EDGE ||
        length(e0 - e2) > TRELVIX_VK_MAX_EDGE)
        return false;
    float Sx = float(compWidth), Sy = float(compHeight), Ox = 0.0, Oy = 0.0;
    if (squareMode != 0) {
        float asp = float(compWidth) / float(compHeight);
        if (asp > 1.0) {
            Sx = float(compHeight);
            Ox = (float(compWidth) - float(compHeight)) * 0.5;
        } else {
            Sy = float(compWidth);
            Oy = (float(compHeight) - float(compWidth)) * 0.5;
        }
    }
    vec2 origin = vec2(float(outputOriginX), float(outputOriginY));
    vec2 s = (vec2(a.uv_x, a.uv_y) - 0.5) * vec2(uvScaleX, uvScaleY) + 0.5;
    vec2 L0 = vec2(s.x * Sx + Ox, (1.0 - s.y) * Sy + Oy) - origin;
    s = (vec2(b.uv_x, b.uv_y) - 0.5) * vec2(uvScaleX, uvScaleY) + 0.5;
    vec2 L1 = vec2(s.x * Sx + Ox, (1.0 - s.y) * Sy + Oy) - origin;
    s = (vec2(c.uv_x, c.uv_y) - 0.5) * vec2(uvScaleX, uvScaleY) + 0.5;
    vec2 L2 = vec2(s.x * Sx + Ox, (1.0 - s.y) * Sy + Oy) - origin;
    vec2 lo = min(L0, min(L1, L2)), hi = max(L0, max(L1, L2));
    // NaN layout points give no box.
    if (!(lo.x == lo.x && lo.y == lo.y && hi.x == hi.x && hi.y == hi.y))
        return false;
    // Clamped as floats first: the conversion to int is then always defined.
    int minX = int(clamp(floor(lo.x), 0.0, float(outputWidth)));
    int maxX = int(clamp(ceil(hi.x), -1.0, float(outputWidth - 1)));
    int minY = int(clamp(floor(lo.y), 0.0, float(outputHeight)));
    int maxY = int(clamp(ceil(hi.y), -1.0, float(outputHeight - 1)));
    if (minX > maxX || minY > maxY)
        return false;
    st.view0 = V0;
    st.view1 = V1;
    st.view2 = V2;
    st.clip0 = N0;
    st.clip1 = N1;
    st.clip2 = N2;
    st.uvScaleX = Sx;
    st.uvScaleY = Sy;
    st.uvOffsetX = Ox;
    st.uvOffsetY = Oy;
    st.minX = minX;
    st.maxX = maxX;
    st.minY = minY;
    st.maxY = maxY;
    return true;
}

void main()
{
    uint t = groupTriangle();
    bool resolvePass = gl_NumWorkGroups.z > 1u;
    if (resolvePass && gl_WorkGroupID.z == 0u)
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
    for (int k = triangleLane(); k < count; k += TRELVIX_VK_TRIANGLE_LANES) {
        int x = st.minX + k % boxWidth;
        int y = st.minY + k / boxWidth;
        vec4 accum = vec4(0.0);
        int samples = 0;
        float minDepth = coverPixel(x, y, a, b, c, st, resolvePass, accum, samples);
        if (!(minDepth < TRELVIX_VK_DEPTH_FAR))
            continue;
        int key = depthKey(minDepth);
        int word = y * outputWidth + x;
        if (!resolvePass) {
            atomicMin(depthsAsInt[word], key);
        } else if (depthsAsInt[word] == key && samples > 0) {
            imageStore(outputTexture, ivec2(x, y), accum / float(samples));
        }
    }
}
