// Which pixel centres a triangle covers in the UV passes, and with which weights, written once for the
// CPU pass and every kernel (the Vulkan shaders carry the same steps in common.glsl).
//
// A pixel centre is covered when it lies inside the triangle or within K_COVER_REACH pixels of the
// triangle itself. The rule is worked out from the three edges' signed distances, each a unit normal
// and an offset, d_k(c) = nx_k * cx + (ny_k * cy + o_k), positive inside, for edge k opposite corner k
// (corner k + 1 to corner k + 2). The offset is measured from the edge's end near the frame, or, for an
// edge between two far corners, is cross(p_i, p_j) / |p_j - p_i| with the cross product carried to
// twice the float precision (coverEdge): a corner far out of the frame (a vertex just in front of the
// lens) then moves none of the edge's line near the frame, whatever the order of the corners.
// Coordinates beyond 2^60 are scaled by a power of two first, so nothing overflows on the way. The
// area cut and the orientation come from the corner nearest the origin (coverOrient).
//
// A centre with every distance at or above 0 is inside. One with some distance between -reach and 0
// is covered when it lies within reach of the segment of such an edge (of its nearer end, past the
// segment): a sharp corner is covered no farther out than its edges. A triangle thinner than twice the
// reach (every point of it within reach of its edges) is covered by its segments alone, so its
// orientation, which rounding may not tell, is never needed.
//
// Include a compat header first; this file includes nothing and is plain C as OpenCL C 1.2 takes it.
// Every step is one rounded operation in a fixed order (no contraction), the same on every device.

#define K_COVER_REACH 0.01f
#define K_COVER_REACH_SQ 9.999999747378752e-05f  // K_COVER_REACH squared, in float
#define K_COVER_THIN 50.0f                         // 1 / twice K_COVER_REACH: the largest 1 / height not thin
#define K_COVER_MIN_AREA 0.0001f                   // a triangle of less twice-area (square pixels) draws nothing
#define K_COVER_NEAR 4096.0f                       // an edge end this near the origin anchors the edge's offset

// A triangle's edges, set up for coverage.
typedef struct {
    float nx[3], ny[3], o[3];  // edge k opposite corner k: unit normal (inward) and offset
    float ih[3];               // 1 / the height of corner k above edge k (the edge's length over twice
                               // the area): weight k is d_k * ih[k]
                               // (inside, the third is one minus the other two)
    float px[3], py[3];        // the corners
    float sigma;               // the orientation: edge k runs along sigma * (ny[k], -nx[k])
    int thin;                  // every point of the triangle lies within reach of its edges
} CoverTri;

// a = hi + lo exactly, hi with at most 12 significant bits (Veltkamp).
K_DEVICE void coverSplit(float a, float* hi, float* lo)
{
    float c = 4097.0f * a;
    float big = c - a;
    *hi = c - big;
    *lo = a - *hi;
}

// a * b = *p + *e exactly (Dekker), for products well inside the float range.
K_DEVICE void coverTwoProduct(float a, float b, float* p, float* e)
{
    float ah, al, bh, bl;
    *p = a * b;
    coverSplit(a, &ah, &al);
    coverSplit(b, &bh, &bl);
    *e = ((ah * bh - *p) + ah * bl + al * bh) + al * bl;
}

K_DEVICE float coverMax4(float a, float b, float c, float d)
{
    float m = a > b ? a : b;
    float n = c > d ? c : d;
    return m > n ? m : n;
}

// Whether corner a comes before corner b in the order the set-up anchors at: nearest the origin (the
// larger of |x| and |y|), then by x, then by y. Only coinciding corners tie.
K_DEVICE int coverBefore(float ax, float ay, float bx, float by)
{
    float ma = K_FABS(ax) > K_FABS(ay) ? K_FABS(ax) : K_FABS(ay);
    float mb = K_FABS(bx) > K_FABS(by) ? K_FABS(bx) : K_FABS(by);
    if (ma != mb)
        return ma < mb;
    if (ax != bx)
        return ax < bx;
    return ay < by;
}

// Edge from (xi, yi) to (xj, yj): its left unit normal, offset (the distance of the line from the
// origin, along that normal) and length. Returns 0 when the ends coincide or are not finite.
//
// With an end within K_COVER_NEAR of the origin the offset is measured from that end (its products
// are small; the other end, however far, only turns the line about it). With both ends farther out it
// is cross(p_i, p_j) / |p_j - p_i|, the cross product carried to twice the float precision, so an edge
// between two far corners still passes the frame where it should.
K_DEVICE int coverEdge(float xi, float yi, float xj, float yj, float* nx, float* ny, float* o, float* length)
{
    float mi = K_FABS(xi) > K_FABS(yi) ? K_FABS(xi) : K_FABS(yi);
    float mj = K_FABS(xj) > K_FABS(yj) ? K_FABS(xj) : K_FABS(yj);
    float m = mi > mj ? mi : mj;
    if (!(m <= 3.40282347e38f))
        return 0;
    // Scaled by 2^-68 beyond 2^60: exact, and every product below stays far inside the float range.
    float sc = m > 1.152921504606846976e18f ? 3.3881317890172014e-21f : 1.0f;
    float ax = xi * sc, ay = yi * sc, bx = xj * sc, by = yj * sc;
    float ex = bx - ax, ey = by - ay;
    float len2 = ex * ex + ey * ey;
    if (!(len2 >= 1e-30f))
        return 0;
    float len = K_SQRT(len2);
    float inv = 1.0f / len;
    float tx = ex * inv, ty = ey * inv;
    float off;
    if (sc == 1.0f && (mi < mj ? mi : mj) <= K_COVER_NEAR) {
        int first = coverBefore(xi, yi, xj, yj);
        float qx = first ? xi : xj, qy = first ? yi : yj;
        off = ty * qx - tx * qy;
    } else {
        float h1, l1, h2, l2;
        coverTwoProduct(ax, by, &h1, &l1);
        coverTwoProduct(ay, bx, &h2, &l2);
        float cross = (h1 - h2) + (l1 - l2);
        off = cross / len;
        off = sc == 1.0f ? off : off * 2.95147905179352825856e20f;
    }
    *nx = -ty;
    *ny = tx;
    *o = off;
    *length = sc == 1.0f ? len : len * 2.95147905179352825856e20f;
    return 1;
}

// Signed distance of (cx, cy) from edge k, positive inside.
K_DEVICE float coverDistance(const CoverTri* t, int k, float cx, float cy)
{
    return t->nx[k] * cx + (t->ny[k] * cy + t->o[k]);
}

// Twice the triangle's signed area (positive counter-clockwise, y upward), from corner n and the
// differences to the other two, the products carried to twice the float precision where they are
// not huge (nor their factors).
K_DEVICE float coverTwiceArea(const float* px, const float* py, int n)
{
    int i = n == 2 ? 0 : n + 1;
    int j = n == 0 ? 2 : n - 1;
    float bx = px[i] - px[n], by = py[i] - py[n];
    float cx = px[j] - px[n], cy = py[j] - py[n];
    float h1 = bx * cy, h2 = by * cx;
    float plain = h1 - h2;
    // Small products round off nothing that matters next to the cut, and where they cancel little the
    // plain difference is as good as float gets; huge products (or huge factors) no split can take.
    if ((K_FABS(h1) <= 16.0f && K_FABS(h2) <= 16.0f) || K_FABS(plain) >= 0.25f * (K_FABS(h1) + K_FABS(h2)) ||
        !(coverMax4(K_FABS(bx), K_FABS(by), K_FABS(cx), K_FABS(cy)) <= 1e30f && K_FABS(h1) <= 1e30f &&
          K_FABS(h2) <= 1e30f))
        return plain;
    float l1, l2;
    coverTwoProduct(bx, cy, &h1, &l1);
    coverTwoProduct(by, cx, &h2, &l2);
    return (h1 - h2) + (l1 - l2);
}

// The area cut and the orientation of a triangle whose corners and edges are set: 0 under the cut;
// else the edges turned to point inside (sigma set) and twice the area in *area.
K_DEVICE int coverOrient(CoverTri* t, float* area)
{
    int n = 0;
    for (int k = 1; k < 3; ++k)
        if (coverBefore(t->px[k], t->py[k], t->px[n], t->py[n]))
            n = k;
    float a = coverTwiceArea(t->px, t->py, n);
    if (!(K_FABS(a) >= K_COVER_MIN_AREA))
        return 0;
    // The edges' left normals point inside a counter-clockwise triangle.
    t->sigma = a < 0.0f ? -1.0f : 1.0f;
    *area = K_FABS(a);
    for (int k = 0; k < 3; ++k) {
        t->nx[k] = t->sigma * t->nx[k];
        t->ny[k] = t->sigma * t->ny[k];
        t->o[k] = t->sigma * t->o[k];
    }
    return 1;
}

// The inverse heights of a triangle of twice the area `area` whose edges have the given lengths, and
// whether it is thin: a height under twice the reach (an inverse over K_COVER_THIN, or none a number).
K_DEVICE void coverHeights(CoverTri* t, float area, const float* length)
{
    float ia = 1.0f / area;
    int thin = 0;
    for (int k = 0; k < 3; ++k) {
        t->ih[k] = length[k] * ia;
        if (!(t->ih[k] >= 0.0f && t->ih[k] <= K_COVER_THIN))
            thin = 1;
    }
    t->thin = thin;
}

// Sets up the triangle with corners (x0, y0), (x1, y1), (x2, y2). Returns 0 when it covers nothing:
// coinciding or non-finite corners, or twice its area under K_COVER_MIN_AREA. The area and the
// orientation are worked out from the corner nearest the origin, so a far corner takes none of their
// precision and the order of the corners none of their value.
K_DEVICE int coverSetUp(float x0, float y0, float x1, float y1, float x2, float y2, CoverTri* t)
{
    t->px[0] = x0;
    t->py[0] = y0;
    t->px[1] = x1;
    t->py[1] = y1;
    t->px[2] = x2;
    t->py[2] = y2;
    float length[3];
    for (int k = 0; k < 3; ++k) {
        int i = k == 2 ? 0 : k + 1;
        int j = k == 0 ? 2 : k - 1;
        if (!coverEdge(t->px[i], t->py[i], t->px[j], t->py[j], &t->nx[k], &t->ny[k], &t->o[k], &length[k]))
            return 0;
    }
    float area;
    if (!coverOrient(t, &area))
        return 0;
    coverHeights(t, area, length);
    return 1;
}

// Whether (cx, cy) lies within reach of the segment of edge k (distance d from its line); when it
// does, the weights of the segment's ends at the nearest point go to *wi, *wj.
K_DEVICE int coverNearSegment(const CoverTri* t, int k, float d, float cx, float cy, float* wi, float* wj)
{
    int i = k == 2 ? 0 : k + 1;
    int j = k == 0 ? 2 : k - 1;
    float ux = t->sigma * t->ny[k], uy = -(t->sigma * t->nx[k]);
    float dxi = cx - t->px[i], dyi = cy - t->py[i];
    float dxj = t->px[j] - cx, dyj = t->py[j] - cy;
    float ai = dxi * ux + dyi * uy;  // along the edge from its first end
    float aj = dxj * ux + dyj * uy;  // and back from its second
    if (ai < 0.0f) {
        *wi = 1.0f;
        *wj = 0.0f;
        return dxi * dxi + dyi * dyi <= K_COVER_REACH_SQ;
    }
    if (aj < 0.0f) {
        *wi = 0.0f;
        *wj = 1.0f;
        return dxj * dxj + dyj * dyj <= K_COVER_REACH_SQ;
    }
    float f = ai / (ai + aj);
    *wj = f < 1.0f ? f : 1.0f;
    *wi = 1.0f - *wj;
    return K_FABS(d) <= K_COVER_REACH;
}

// Whether the triangle covers (cx, cy), for a centre whose distances d[] are all at or above -reach
// and not all at or above 0 (or any centre of a thin triangle); its weights in w[].
K_DEVICE int coverEdgeCase(const CoverTri* t, float cx, float cy, const float* d, float* w)
{
    if (t->thin) {
        // The segments alone: the nearest one that is in reach gives the weights.
        int hit = 0;
        float bestD = 0.0f;
        for (int k = 0; k < 3; ++k) {
            float wi, wj;
            if (!coverNearSegment(t, k, d[k], cx, cy, &wi, &wj))
                continue;
            float ad = K_FABS(d[k]);
            if (hit && !(ad < bestD))
                continue;
            hit = 1;
            bestD = ad;
            int i = k == 2 ? 0 : k + 1;
            int j = k == 0 ? 2 : k - 1;
            w[k] = 0.0f;
            w[i] = wi;
            w[j] = wj;
        }
        return hit;
    }
    int near = 0;
    for (int k = 0; k < 3; ++k) {
        float wi, wj;
        if (d[k] < 0.0f && coverNearSegment(t, k, d[k], cx, cy, &wi, &wj))
            near = 1;
    }
    if (!near)
        return 0;
    // Inside weights with the outside parts left out, summing to one.
    float w0 = d[0] > 0.0f ? d[0] * t->ih[0] : 0.0f;
    float w1 = d[1] > 0.0f ? d[1] * t->ih[1] : 0.0f;
    float w2 = d[2] > 0.0f ? d[2] * t->ih[2] : 0.0f;
    float sum = (w0 + w1) + w2;
    if (!(sum > 0.0f))
        return 0;
    w[0] = w0 / sum;
    w[1] = w1 / sum;
    w[2] = w2 / sum;
    return 1;
}

// The value at weights w0, w1 (the third corner's weight the rest) of values a, b, c at the corners: a value
// the three share comes back exactly, so the triangles of one plane meet at one depth.
K_DEVICE float coverMix(float w0, float w1, float a, float b, float c)
{
    return (c + w0 * (a - c)) + w1 * (b - c);
}

// Whether the triangle covers the pixel centre (cx, cy); its interpolation weights in w[] (coverMix
// takes the first two).
K_DEVICE int coverCentre(const CoverTri* t, float cx, float cy, float* w)
{
    float d[3];
    d[0] = coverDistance(t, 0, cx, cy);
    d[1] = coverDistance(t, 1, cx, cy);
    d[2] = coverDistance(t, 2, cx, cy);
    if (!(d[0] >= -K_COVER_REACH && d[1] >= -K_COVER_REACH && d[2] >= -K_COVER_REACH))
        return 0;
    if (!t->thin && d[0] >= 0.0f && d[1] >= 0.0f && d[2] >= 0.0f) {
        // The third weight makes the sum one, so a value the corners share comes back as it is.
        w[0] = d[0] * t->ih[0];
        w[1] = d[1] * t->ih[1];
        w[2] = 1.0f - w[0] - w[1];
        return 1;
    }
    return coverEdgeCase(t, cx, cy, d, w);
}

// The columns (or rows) lo..hi, clamped to [0, size - 1], that can hold centres within reach of a
// triangle whose corners have the coordinates a, b, c along them: the centres within 0.02 of
// [min, max], from ceil(min - 0.52) to floor(max - 0.48) (the reach, and more than the rounding of the
// two differences anywhere near a frame). Returns 0 when none can: a speck between pixel centres
// needs no set-up.
K_DEVICE int coverBox(float a, float b, float c, int size, int* lo, int* hi)
{
    float mn = a < b ? a : b;
    float mx = a > b ? a : b;
    mn = mn < c ? mn : c;
    mx = mx > c ? mx : c;
    float l = K_CEIL(mn - 0.52f);
    float h = K_FLOOR(mx - 0.48f);
    if (!(l <= h))
        return 0;
    if (l < 0.0f)
        l = 0.0f;
    if (h > (float)(size - 1))
        h = (float)(size - 1);
    if (!(l <= h))
        return 0;
    *lo = (int)l;
    *hi = (int)h;
    return 1;
}
