// UV rewrap: every TRELVIX_VK_TRIANGLE_LANES invocations take one triangle and fill the pixels it
// covers in the camera view with the UV texture's colour, the surface nearest the camera winning. Two dispatches: the first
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

// Bilinear read that ignores texels without content; false when no weight is left.
bool sampleBilinearSmart(float u, float v, out vec4 colour)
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
    bool h00 = any(greaterThan(p00.rgb, vec3(TRELVIX_VK_TEXEL_CONTENT)));
    bool h10 = any(greaterThan(p10.rgb, vec3(TRELVIX_VK_TEXEL_CONTENT)));
    bool h01 = any(greaterThan(p01.rgb, vec3(TRELVIX_VK_TEXEL_CONTENT)));
    bool h11 = any(greaterThan(p11.rgb, vec3(TRELVIX_VK_TEXEL_CONTENT)));
    colour = vec4(0.0);
    if (!(h00 || h10 || h01 || h11))
        return false;
    float w00 = h00 ? (1.0 - fx) * (1.0 - fy) : 0.0;
    float w10 = h10 ? fx * (1.0 - fy) : 0.0;
    float w01 = h01 ? (1.0 - fx) * fy : 0.0;
    float w11 = h11 ? fx * fy : 0.0;
    float total = w00 + w10 + w01 + w11;
    if (!(total > 0.0))
        return false;
    float r = 1.0 / total;
    colour = p00 * (w00 * r) + p10 * (w10 * r) + p01 * (w01 * r) + p11 * (w11 * r);
    return true;
}

// Covers pixel (x, y) with its 2 x 2 samples: the smallest depth of the covered samples (1e10 when
// none is covered) and, when wanted, the summed colour of the valid texture reads. Both dispatches
// run this one function, so their depths are bit for bit the same.
float coverPixel(int x, int y, Vertex a, Vertex b, Vertex c, Setup st, bool wantColour, inout vec4 accum, inout int valid)
{
    precise float minDepth = TRELVIX_VK_DEPTH_FAR;
    vec2 s0 = st.s0, s1 = st.s1, s2 = st.s2;
    precise float denom = (s1.y - s2.y) * (s0.x - s2.x) + (s2.x - s1.x) * (s0.y - s2.y);
    if (!(abs(denom) >= TRELVIX_VK_REWRAP_MIN_AREA))
        return minDepth;
    for (int sy = 0; sy < 2; ++sy) {
        for (int sx = 0; sx < 2; ++sx) {
            float px = float(x) + (float(sx) + 0.5) * 0.5;
            float py = float(y) + (float(sy) + 0.5) * 0.5;
            if (isQuillon != 0) {
                px = (float(outputWidth - 1) - px) + 0.5;
                py = (float(outputHeight - 1) - py) + 0.5;
            }
            precise float b0 = ((s1.y - s2.y) * (px - s2.x) + (s2.x - s1.x) * (py - s2.y)) / denom;
            precise float b1 = ((s2.y - s0.y) * (px - s2.x) + (s0.x - s2.x) * (py - s2.y)) / denom;
            precise float b2 = 1.0 - b0 - b1;
            if (!(b0 >= TRELVIX_VK_REWRAP_COVER && b1 >= TRELVIX_VK_REWRAP_COVER && b2 >= TRELVIX_VK_REWRAP_COVER))
                continue;
            precise float depth = b0 * st.viewZ.x + b1 * st.viewZ.y + b2 * st.viewZ.z;
            minDepth = min(minDepth, depth);
            if (!wantColour)
                continue;
            float u = b0 * a.uv_x + b1 * b.uv_x + b2 * c.uv_x;
            float v = b0 * (1.0 - a.uv_y) + b1 * (1.0 - b.uv_y) + b2 * (1.0 - c.uv_y);
            u = (u - 0.5) * uvScaleX + 0.5;
            v = (v - 0.5) * uvScaleY + 0.5;
            u = clamp(u * st.uvAspectScaleU + st.uvAspectOffsetU, 0.0, 1.0);
            v = clamp(v * st.uvAspectScaleV + st.uvAspectOffsetV, 0.0, 1.0);
            vec4 colour;
            if (sampleBilinearSmart(u, v, colour)) {
                accum += colour;
                valid += 1;
            }
        }
    }
    return minDepth;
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
    if (isQuillon == 0 && (d.x <= 0.0 || d.y <= 0.0 || d.z <= 0.0))
        return false;
    // The same screen mapping as the wireframe: x right, rows downward from the top.
    vec3 n0 = ndcOf(v0), n1 = ndcOf(v1), n2 = ndcOf(v2);
    vec2 c0 = vec2((n0.x + 1.0) * 0.5 * float(compWidth), (1.0 - n0.y) * 0.5 * float(compHeight));
    vec2 c1 = vec2((n1.x + 1.0) * 0.5 * float(compWidth), (1.0 - n1.y) * 0.5 * float(compHeight));
    vec2 c2 = vec2((n2.x + 1.0) * 0.5 * float(compWidth), (1.0 - n2.y) * 0.5 * float(compHeight));
    if (!withinBound(c0, extremeCoordThreshold) || !withinBound(c1, extremeCoordThreshold) ||
        !withinBound(c2, extremeCoordThreshold))
        return false;
    if (length(c1 - c0) > TRELVIX_VK_MAX_EDGE || length(c2 - c1) > TRELVIX_VK_MAX_EDGE ||
        length(c0 - c2) > TRELVIX_VK_MAX_EDGE)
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
    if (isQuillon != 0) {
        // Samples are tested at the mirrored position: visit the mirrored box.
        int mx = outputWidth - 1 - maxX, my = outputHeight - 1 - maxY;
        maxX = outputWidth - 1 - minX;
        maxY = outputHeight - 1 - minY;
        minX = mx;
        minY = my;
    }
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
        int valid = 0;
        float minDepth = coverPixel(x, y, a, b, c, st, resolvePass, accum, valid);
        if (!(minDepth < TRELVIX_VK_DEPTH_FAR))
            continue;
        int key = depthKey(minDepth);
        int word = y * outputWidth + x;
        if (!resolvePass) {
            atomicMin(depthsAsInt[word], key);
        } else if (depthsAsInt[word] == key && valid > 0) {
            imageStore(outputTexture, ivec2(x, y), accum / float(valid));
        }
    }
}
