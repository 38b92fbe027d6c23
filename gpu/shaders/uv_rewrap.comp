// UV rewrap: every TRELVIX_VK_TRIANGLE_LANES invocations take one triangle and fill the pixels it
// covers in the camera view with the UV texture's colour, the surface nearest the camera winning.
// Coverage, depth and the texture read are the CPU pass's: at the pixel centre. As in the CPU pass, a
// Quillon camera draws its view like any other: only corners in front of the camera count, and
// nothing is mirrored. Dispatches: the first only takes each pixel's nearest depth key; the
// last recomputes the same keys and stores the colour of the fragment whose key won, so the
// picture does not depend on the order in which the groups ran. Between fragments of one depth, which
// happens where two triangles of one plane meet, a pass in between picks the one the CPU pass keeps.

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D uvTexture;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D outputTexture;
layout(std430, set = 0, binding = 5) buffer DepthBuffer { int depthsAsInt[]; };
layout(std430, set = 0, binding = 6) buffer TieBuffer { int tiesAsInt[]; };

// One triangle's set-up: depths, raster positions, pixel box and UV aspect.
struct Setup {
    vec3 viewZ;          // view-space z of the corners (negative in front of the camera)
    CoverTri cover;      // over the screen positions in frame pixels, y upward
    int minX, maxX, minY, maxY;
    float uvAspectScaleU, uvAspectScaleV, uvAspectOffsetU, uvAspectOffsetV;
    int tieKey;          // among fragments of one depth the smallest wins: the triangle's place in the
                         // CPU pass's depth order (nearest mean depth, then earliest), from the host
};

// Bilinear read of the UV texture at (u, v), edges repeated, at the CPU pass's texel positions
// ((size - 1) * u): u = 0 and u = 1 read the first and the last texel column. Every texel counts,
// black and transparent ones too.
vec4 sampleBilinear(float u, float v)
{
    vec2 T = vec2(u * float(uvTextureWidth - 1), v * float(uvTextureHeight - 1));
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

// Covers image pixel (x, y) as the CPU pass covers its frame pixel: at the centre, by the coverage rule
// (coverCentre), with the weights and the depth evaluated as the CPU pass evaluates them. Gives the
// distance in front of the camera there (1e10 when the pixel is not covered) and, when wanted, the
// texture's colour there. Both dispatches run this one function, so their depths are bit for bit
// the same.
float coverPixel(int x, int y, Vertex a, Vertex b, Vertex c, Setup st, bool wantColour, inout vec4 colour)
{
    vec3 w;
    if (!coverCentre(st.cover, float(x) + 0.5, float(outputHeight - 1 - y) + 0.5, w))
        return TRELVIX_VK_DEPTH_FAR;
    float c0 = w.x, c1 = w.y;
    float z = coverMix(c0, c1, st.viewZ.x, st.viewZ.y, st.viewZ.z);
    if (wantColour) {
        float u = coverMix(c0, c1, a.uv_x, b.uv_x, c.uv_x);
        float v = coverMix(c0, c1, a.uv_y, b.uv_y, c.uv_y);
        // The texture's rows are upside down on the device: the mesh's v is read at 1 - v.
        float tu = (u - 0.5) * uvScaleX + 0.5;
        float tv = ((1.0 - v) - 0.5) * uvScaleY + 0.5;
        tu = clamp(tu * st.uvAspectScaleU + st.uvAspectOffsetU, 0.0, 1.0);
        tv = clamp(tv * st.uvAspectScaleV + st.uvAspectOffsetV, 0.0, 1.0);
        colour = sampleBilinear(tu, tv);
    }
    // The distance in front of the camera: the nearest surface has the smallest.
    return -z;
}

// The triangle's set-up; false when it is culled. Every invocation of the triangle works it out for
// itself (the same inputs through the same code give the same values), so the group needs no shared
// memory and no barrier. Screen positions are the CPU pass's, operation for operation: frame pixels
// with y upward from the bottom row, from the same matrix products (pointTimesMatrix), so where two
// surfaces meet at nearly one depth the same one wins.
bool setUpTriangle(Vertex a, Vertex b, Vertex c, int rank, out Setup st)
{
    st.viewZ = vec3(0.0);
    st.minX = st.minY = 0;
    st.maxX = st.maxY = -1;
    st.uvAspectScaleU = st.uvAspectScaleV = 1.0;
    st.uvAspectOffsetU = st.uvAspectOffsetV = 0.0;
    st.tieKey = 0;
    float maxZ = max(a.pos_z, max(b.pos_z, c.pos_z));
    if (a.pos_z > maxRenderDistance || b.pos_z > maxRenderDistance || c.pos_z > maxRenderDistance ||
        maxZ > farGeometryThreshold)
        return false;
    vec3 e0 = pointTimesMatrix(viewMatrix, vertexPosition(a));
    vec3 e1 = pointTimesMatrix(viewMatrix, vertexPosition(b));
    vec3 e2 = pointTimesMatrix(viewMatrix, vertexPosition(c));
    // Only corners in front of the camera (false for NaN as well).
    if (!(e0.z < 0.0 && e1.z < 0.0 && e2.z < 0.0))
        return false;
    vec3 n0 = pointTimesMatrix(projMatrix, e0), n1 = pointTimesMatrix(projMatrix, e1), n2 = pointTimesMatrix(projMatrix, e2);
    precise vec2 s0 = vec2((n0.x + 1.0) * 0.5 * float(compWidth), (n0.y + 1.0) * 0.5 * float(compHeight));
    precise vec2 s1 = vec2((n1.x + 1.0) * 0.5 * float(compWidth), (n1.y + 1.0) * 0.5 * float(compHeight));
    precise vec2 s2 = vec2((n2.x + 1.0) * 0.5 * float(compWidth), (n2.y + 1.0) * 0.5 * float(compHeight));
    if (!isFinite2(s0) || !isFinite2(s1) || !isFinite2(s2))
        return false;
    // Rows: the image's row y is the frame's row outputHeight - 1 - y.
    int minX, maxX, minRow, maxRow;
    if (!coverBox(s0.x, s1.x, s2.x, outputWidth, minX, maxX) || !coverBox(s0.y, s1.y, s2.y, outputHeight, minRow, maxRow))
        return false;
    if (!coverSetUp(s0, s1, s2, st.cover))
        return false;
    st.viewZ = vec3(e0.z, e1.z, e2.z);
    st.tieKey = rank;
    st.minX = minX;
    st.maxX = maxX;
    st.minY = outputHeight - 1 - maxRow;
    st.maxY = outputHeight - 1 - minRow;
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

// Pixel k of the triangle's box, by pass: 0 takes the nearest depth key; 1, among the fragments of
// that depth, the one of the triangle first in the CPU pass's depth order (its rank, tieKey); 2 stores
// the colour of the fragment that won both.
void drawPixel(int k, int count, int boxWidth, Vertex a, Vertex b, Vertex c, Setup st, int pass)
{
    if (k >= count)
        return;
    int x = st.minX + k % boxWidth;
    int y = st.minY + k / boxWidth;
    vec4 colour = vec4(0.0);
    float depth = coverPixel(x, y, a, b, c, st, pass == 2, colour);
    if (!(depth < TRELVIX_VK_DEPTH_FAR))
        return;
    int key = depthKey(depth);
    int word = y * outputWidth + x;
    if (pass == 0) {
        atomicMin(depthsAsInt[word], key);
    } else if (depthsAsInt[word] == key) {
        if (pass == 1)
            atomicMin(tiesAsInt[word], st.tieKey);
        else if (tiesAsInt[word] == st.tieKey)
            imageStore(outputTexture, ivec2(x, y), colour);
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
    if (!setUpTriangle(a, b, c, int(tri.padding), st))
        return;

    int boxWidth = st.maxX - st.minX + 1;
    int count = boxWidth * (st.maxY - st.minY + 1);
    const int L = TRELVIX_VK_TRIANGLE_LANES;
    // Turn i of the lanes' walk takes pixels [i L, (i + 1) L); slice j of pixelSlices takes the turns
    // j, j + pixelSlices, ...
    for (int k = slice * L + triangleLane(); k < count; k += L * pixelSlices) {
        drawPixel(k, count, boxWidth, a, b, c, st, pass);
    }
}
