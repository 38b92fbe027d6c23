// Wireframe: every invocation takes one triangle and draws its three edges as one-pixel white lines
// over the output image, which already holds the source. A triangle with a corner on or behind the
// camera plane is skipped, as the CPU pass skips it; the others' edges are clipped to the frame
// before they are stepped, so an end that projects far outside the frame still draws the part of
// the line the frame shows.

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D uvTexture;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D outputTexture;

// Bresenham's line with a square brush of the given thickness. The ends lie within
// TRELVIX_VK_LINE_REACH pixels of the frame, which bounds the steps.
void drawThickLine(int x0, int y0, int x1, int y1, int thickness, vec4 colour)
{
    int dx = abs(x1 - x0), dy = abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int half_ = thickness / 2;
    int steps = dx + dy + 1;
    for (int step = 0; step < steps; ++step) {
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

// Clips the segment a-b to the rectangle [lo, hi] (Liang-Barsky). Each new end is worked out from the
// nearer of the two original ends, with the parameter measured from that end, so an end millions of
// pixels away does not cost the clipped point its precision. False when nothing of it is inside.
bool clipSegment(inout vec2 a, inout vec2 b, vec2 lo, vec2 hi)
{
    vec2 d = b - a;
    // t along a -> b from a; s = 1 - t, measured from b.
    float t0 = 0.0, s0 = 1.0, t1 = 1.0, s1 = 0.0;
    float p[4] = float[4](-d.x, d.x, -d.y, d.y);
    float qa[4] = float[4](a.x - lo.x, hi.x - a.x, a.y - lo.y, hi.y - a.y);
    float qb[4] = float[4](b.x - lo.x, hi.x - b.x, b.y - lo.y, hi.y - b.y);
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (qa[k] < 0.0)
                return false;
            continue;
        }
        float t = qa[k] / p[k];
        // 1 - t = (p - qa) / p, and p - qa is -qb: the same boundary seen from b.
        float s = -qb[k] / p[k];
        if (p[k] < 0.0) {
            if (t > t0) {
                t0 = t;
                s0 = s;
            }
        } else if (t < t1) {
            t1 = t;
            s1 = s;
        }
    }
    if (!(t0 <= t1))
        return false;
    vec2 na = t0 <= 0.0 ? a : (t0 <= 0.5 ? a + t0 * d : b - s0 * d);
    vec2 nb = t1 >= 1.0 ? b : (t1 <= 0.5 ? a + t1 * d : b - s1 * d);
    a = clamp(na, lo, hi);
    b = clamp(nb, lo, hi);
    return true;
}

// The edge from a to b, frame points (pixels, y upward from the frame's bottom), stepped as the CPU pass
// steps it: between the pixels that hold the ends (rounded down, so an end at -0.5 lies outside the
// frame), then turned into the image's rows, which run downward.
void drawEdge(vec2 a, vec2 b, vec4 colour)
{
    vec2 size = vec2(float(compWidth), float(compHeight));
    vec2 reachLo = vec2(-TRELVIX_VK_LINE_REACH), reachHi = size + TRELVIX_VK_LINE_REACH;
    if (!(all(greaterThanEqual(a, reachLo)) && all(lessThanEqual(a, reachHi)) && all(greaterThanEqual(b, reachLo)) &&
          all(lessThanEqual(b, reachHi)))) {
        // Clipped with a margin of a few pixels: inside the frame the stepping from the clipped end
        // stays within a pixel of the whole line's.
        if (!clipSegment(a, b, vec2(-TRELVIX_VK_LINE_MARGIN), size + TRELVIX_VK_LINE_MARGIN))
            return;
    }
    ivec2 i0 = ivec2(floor(a)), i1 = ivec2(floor(b));
    // Stepping is the same both ways up, so the flipped ends give the flipped pixels.
    ivec2 origin = ivec2(outputOriginX, outputOriginY);
    i0 = ivec2(i0.x, compHeight - 1 - i0.y) - origin;
    i1 = ivec2(i1.x, compHeight - 1 - i1.y) - origin;
    drawThickLine(i0.x, i0.y, i1.x, i1.y, 1, colour);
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
    // View and device points as the CPU pass works them out (pointTimesMatrix).
    vec3 v0 = pointTimesMatrix(viewMatrix, vertexPosition(a)), v1 = pointTimesMatrix(viewMatrix, vertexPosition(b));
    vec3 v2 = pointTimesMatrix(viewMatrix, vertexPosition(c));
    // Only corners in front of the camera (false for NaN as well).
    if (!(v0.z < 0.0 && v1.z < 0.0 && v2.z < 0.0))
        return;
    vec3 n0 = pointTimesMatrix(projMatrix, v0), n1 = pointTimesMatrix(projMatrix, v1);
    vec3 n2 = pointTimesMatrix(projMatrix, v2);
    // Frame points as the CPU pass works them out.
    vec2 size = vec2(float(compWidth), float(compHeight));
    precise vec2 s0 = (vec2(n0.x, n0.y) + 1.0) * 0.5 * size;
    precise vec2 s1 = (vec2(n1.x, n1.y) + 1.0) * 0.5 * size;
    precise vec2 s2 = (vec2(n2.x, n2.y) + 1.0) * 0.5 * size;
    if (!withinBound(s0, extremeCoordThreshold) || !withinBound(s1, extremeCoordThreshold) ||
        !withinBound(s2, extremeCoordThreshold))
        return;
    const vec4 wire_color = vec4(1.0, 1.0, 1.0, 1.0);
    drawEdge(s0, s1, wire_color);
    drawEdge(s1, s2, wire_color);
    drawEdge(s2, s0, wire_color);
}
