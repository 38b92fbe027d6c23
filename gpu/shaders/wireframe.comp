// Wireframe: every invocation takes one triangle and draws its three edges as one-pixel white lines
// over the output image, which already holds the source.

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D uvTexture;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D outputTexture;

// Bresenham's line with a square brush of the given thickness, at most TRELVIX_VK_LINE_STEPS steps.
void drawThickLine(int x0, int y0, int x1, int y1, int thickness, vec4 colour)
{
    int dx = abs(x1 - x0), dy = abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int half_ = thickness / 2;
    for (int step = 0; step < TRELVIX_VK_LINE_STEPS; ++step) {
        for (int ty = -half_; ty <= half_; ++ty)
            for (int tx = -half_; tx <= half_; ++tx) {
                int x = x0 + tx, y = y0 + ty;
                if (x >= 0 && x < outputWidth && y >= 0 && y < outputHeight)
                    imageStore(outputTexture, ivec2(x, y), colour);
            }
        if (x0 == x1 && y0 == y1)
            break;
        int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x0 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void main()
{
    uint t = flatGroupIndex() * uint(TRELVIX_VK_LOCAL_SIZE) + gl_LocalInvocationID.x;
    if (t >= uint(numTriangles))
        return;
    Triangle tri = triangles[t];
    uint nv = uint(numVertices);
    if (tri.v0 >= nv || tri.v1 >= nv || tri.v2 >= nv)
        return;
    Vertex a = vertices[tri.v0], b = vertices[tri.v1], c = vertices[tri.v2];
    if (a.pos_z > maxRenderDistance || b.pos_z > maxRenderDistance || c.pos_z > maxRenderDistance)
        return;
    vec3 n0 = ndcOf(viewMatrix * vertexPoint(a));
    vec3 n1 = ndcOf(viewMatrix * vertexPoint(b));
    vec3 n2 = ndcOf(viewMatrix * vertexPoint(c));
    vec2 origin = vec2(float(outputOriginX), float(outputOriginY));
    vec2 size = vec2(float(compWidth), float(compHeight));
    vec2 s0 = vec2((n0.x + 1.0) * 0.5, (1.0 - n0.y) * 0.5) * size - origin;
    vec2 s1 = vec2((n1.x + 1.0) * 0.5, (1.0 - n1.y) * 0.5) * size - origin;
    vec2 s2 = vec2((n2.x + 1.0) * 0.5, (1.0 - n2.y) * 0.5) * size - origin;
    float bound = min(extremeCoordThreshold, TRELVIX_VK_LINE_COORD_LIMIT);
    if (!withinBound(s0, bound) || !withinBound(s1, bound) || !withinBound(s2, bound))
        return;
    const vec4 wire_color = vec4(1.0, 1.0, 1.0, 1.0);
    ivec2 i0 = ivec2(s0), i1 = ivec2(s1), i2 = ivec2(s2);
    drawThickLine(i0.x, i0.y, i1.x, i1.y, 1, wire_color);
    drawThickLine(i1.x, i1.y, i2.x, i2.y, 1, wire_color);
    drawThickLine(i2.x, i2.y, i0.x, i0.y, 1, wire_color);
}
