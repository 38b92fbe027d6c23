// Transform maths of the scene layer. Every expression is evaluated in the order written in the
// format notes, so that results agree to the last bit with the values the loaders expect.
#include "FbxScene.h"

#include <algorithm>
#include <cmath>

namespace fbx {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The half-angle conversion is used because eulerToQuat builds each axis from sin and cos of half
// the angle.
constexpr double kHalfDegToRad = (kPi / 180.0) * 0.5;

bool isZero(const Vec3d& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

void translate(Transform& t, const Vec3d& v)
{
    t.translation.x = t.translation.x + v.x;
    t.translation.y = t.translation.y + v.y;
    t.translation.z = t.translation.z + v.z;
}

// Scales the translation accumulated so far as well as the scale, because each step applies on top
// of the earlier steps.
void scale(Transform& t, const Vec3d& v)
{
    t.translation.x *= v.x;
    t.translation.y *= v.y;
    t.translation.z *= v.z;
    t.scale.x *= v.x;
    t.scale.y *= v.y;
    t.scale.z *= v.z;
}

// A rotation with w exactly 1 is taken as identity and replaced by r, skipping a product. r is
// multiplied on the left, so it turns after the existing rotation. A zero translation is left
// unrotated.
void rotateBy(Transform& t, const Quat& r)
{
    if (t.rotation.w == 1.0)
        t.rotation = r;
    else
        t.rotation = quatMul(r, t.rotation);
    if (!isZero(t.translation))
        t.translation = quatRotate(r, t.translation);
}

// Zero angles leave t untouched. Negating the vector part conjugates the quaternion, which for a
// unit quaternion is the opposite rotation.
void rotateEuler(Transform& t, const Vec3d& degrees, int order, bool inverse)
{
    if (isZero(degrees))
        return;
    Quat r = eulerToQuat(degrees, order);
    if (inverse) {
        r.x = -r.x;
        r.y = -r.y;
        r.z = -r.z;
    }
    rotateBy(t, r);
}

Vec3d neg(const Vec3d& v) { return {-v.x, -v.y, -v.z}; }

}  // namespace

const Matrix kIdentityMatrix{};

// Columns 0 to 2 are the linear part and column 3 is the translation of an affine 3x4 matrix.
Vec3d transformPosition(const Matrix& m, const Vec3d& p)
{
    const Vec3d* c = m.cols;
    return {c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + c[3].x,
            c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + c[3].y,
            c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + c[3].z};
}

// The result maps p to a(b(p)). The linear columns are a's linear part times b's columns, and the
// new translation is b's translation carried through a.
Matrix matrixMul(const Matrix& a, const Matrix& b)
{
    Matrix r;
    const Vec3d* c = a.cols;
    for (int i = 0; i < 3; ++i) {
        const Vec3d& v = b.cols[i];
        r.cols[i] = {c[0].x * v.x + c[1].x * v.y + c[2].x * v.z,
                     c[0].y * v.x + c[1].y * v.y + c[2].y * v.z,
                     c[0].z * v.x + c[1].z * v.y + c[2].z * v.z};
    }
    r.cols[3] = transformPosition(a, b.cols[3]);
    return r;
}

// 2 * (0.5 - yy - zz) equals 1 - 2(yy + zz), which assumes a unit quaternion. Each column is one
// rotated axis times its scale. For example, the identity quaternion gives cols[0] = {scale.x, 0,
// 0}.
Matrix transformToMatrix(const Transform& t)
{
    const Quat& q = t.rotation;
    const double xx = q.x * q.x, xy = q.x * q.y, xz = q.x * q.z, xw = q.x * q.w;
    const double yy = q.y * q.y, yz = q.y * q.z, yw = q.y * q.w;
    const double zz = q.z * q.z, zw = q.z * q.w;
    const double sx = 2.0 * t.scale.x, sy = 2.0 * t.scale.y, sz = 2.0 * t.scale.z;
    Matrix m;
    m.cols[0] = {sx * (-yy - zz + 0.5), sx * (xy + zw), sx * (-yw + xz)};
    m.cols[1] = {sy * (-zw + xy), sy * (-xx - zz + 0.5), sy * (xw + yz)};
    m.cols[2] = {sz * (xz + yw), sz * (-xw + yz), sz * (-xx - yy + 0.5)};
    m.cols[3] = t.translation;
    return m;
}

// Order 0 and any value outside 1..5 take the XYZ formula.
Quat eulerToQuat(const Vec3d& degrees, int order)
{
    const double hx = degrees.x * kHalfDegToRad;
    const double hy = degrees.y * kHalfDegToRad;
    const double hz = degrees.z * kHalfDegToRad;
    const double cx = std::cos(hx), sx = std::sin(hx);
    const double cy = std::cos(hy), sy = std::sin(hy);
    const double cz = std::cos(hz), sz = std::sin(hz);
    Quat q;
    switch (order) {
    case 1:  // XZY
        q = {cy * cz * sx + cx * sy * sz, cx * cz * sy + cy * sx * sz, cx * cy * sz - cz * sx * sy,
             cx * cy * cz - sx * sy * sz};
        break;
    case 2:  // YZX
        q = {cy * cz * sx - cx * sy * sz, cx * cz * sy - cy * sx * sz, cx * cy * sz + cz * sx * sy,
             cx * cy * cz + sx * sy * sz};
        break;
    case 3:  // YXZ
        q = {cy * cz * sx - cx * sy * sz, cx * cz * sy + cy * sx * sz, cx * cy * sz + cz * sx * sy,
             cx * cy * cz - sx * sy * sz};
        break;
    case 4:  // ZXY
        q = {cy * cz * sx + cx * sy * sz, cx * cz * sy - cy * sx * sz, cx * cy * sz - cz * sx * sy,
             cx * cy * cz + sx * sy * sz};
        break;
    case 5:  // ZYX
        q = {cy * cz * sx + cx * sy * sz, cx * cz * sy - cy * sx * sz, cx * cy * sz + cz * sx * sy,
             cx * cy * cz - sx * sy * sz};
        break;
    default:  // XYZ
        q = {cy * cz * sx - cx * sy * sz, cx * cz * sy + cy * sx * sz, cx * cy * sz - cz * sx * sy,
             cx * cy * cz + sx * sy * sz};
        break;
    }
    return q;
}

// Whatever the order, the angles come back as x, y and z in degrees. An out-of-range order is read
// as 0.
Vec3d quatToEuler(const Quat& q, int order)
{
    // Rotation matrix of q (column vectors): r[row][col].
    const double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const double wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    const double r[3][3] = {{1.0 - 2.0 * (yy + zz), 2.0 * (xy - wz), 2.0 * (xz + wy)},
                            {2.0 * (xy + wz), 1.0 - 2.0 * (xx + zz), 2.0 * (yz - wx)},
                            {2.0 * (xz - wy), 2.0 * (yz + wx), 1.0 - 2.0 * (xx + yy)}};
    // Axes in the order they apply (the first turns the point first): R = R_k R_j R_i.
    static const int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
    const int* axes = kAxes[order >= 0 && order <= 5 ? order : 0];
    const int i = axes[0], j = axes[1], k = axes[2];
    // The sign is +1 when j follows i cyclically. For example, order 0 (i = 0, j = 1) gives (1 +
    // 3) % 3 = 1, so +1. Order 1 (i = 0, j = 2) gives 2, so -1.
    const double sign = (j - i + 3) % 3 == 1 ? 1.0 : -1.0;  // even permutation of x, y, z
    // The clamp keeps rounding slightly past 1 from making asin return NaN.
    const double sinMiddle = std::clamp(-sign * r[k][i], -1.0, 1.0);
    double angles[3];
    angles[j] = std::asin(sinMiddle);
    if (std::fabs(sinMiddle) < 1.0 - 1e-12) {
        angles[i] = std::atan2(sign * r[k][j], r[k][k]);
        angles[k] = std::atan2(sign * r[j][i], r[i][i]);
    } else {
        // Gimbal lock: the first and last axes turn about one line; all of it goes to the first.
        angles[i] = std::atan2(-sign * r[j][k], r[j][j]);
        angles[k] = 0.0;
    }
    const double toDeg = 180.0 / kPi;
    return {angles[0] * toDeg, angles[1] * toDeg, angles[2] * toDeg};
}

// Flipping to w >= 0 takes the shorter arc. The half-angle is scaled by w while the axis is kept.
// For example, 90 degrees about z, (0, 0, 0.7071, 0.7071), with w = 0.5 gives f = 0.5412, z =
// 0.3827 and w = 0.9239, which is 45 degrees. A rotation too small to carry an axis returns a
// default Quat.
Quat quatPow(const Quat& q, double w)
{
    Quat p = q;
    if (p.w < 0.0)
        p = {-p.x, -p.y, -p.z, -p.w};
    const double half = std::acos(std::clamp(p.w, -1.0, 1.0));
    const double s = std::sin(half);
    if (s < 1e-12)
        return Quat{};
    const double scaled = half * w;
    const double f = std::sin(scaled) / s;
    return {p.x * f, p.y * f, p.z * f, std::cos(scaled)};
}

// This is the Hamilton product a * b: rotating by it applies b first, then a.
Quat quatMul(const Quat& a, const Quat& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// This is the expanded form of v + 2w(q x v) + 2 q x (q x v), which holds for unit quaternions.
Vec3d quatRotate(const Quat& q, const Vec3d& v)
{
    const double xy = q.x * v.y - q.y * v.x;
    const double xz = q.x * v.z - q.z * v.x;
    const double yz = q.y * v.z - q.z * v.y;
    return {2.0 * (q.w * yz + q.y * xy + q.z * xz) + v.x, 2.0 * (-q.x * xy - q.w * xz + q.z * yz) + v.y,
            2.0 * (-q.x * xz - q.y * yz + q.w * xy) + v.z};
}

// Each call acts on the result so far, so the steps run from the innermost outward: scale about
// the scaling pivot, then the scaling offset, then the inverse post-rotation, the rotation and the
// pre-rotation about the rotation pivot, then the rotation offset and the translation. Pre- and
// post-rotation always use XYZ. An out-of-range rotation order drops the main rotation.
Transform localTransform(const NodeTransformInputs& in)
{
    Transform t;
    translate(t, neg(in.scalingPivot));
    scale(t, in.scaling);
    translate(t, in.scalingPivot);
    translate(t, in.scalingOffset);
    translate(t, neg(in.rotationPivot));
    rotateEuler(t, in.postRotation, 0, true);
    if (in.rotationOrder >= 0 && in.rotationOrder <= 5)
        rotateEuler(t, in.rotation, in.rotationOrder, false);
    rotateEuler(t, in.preRotation, 0, false);
    translate(t, in.rotationPivot);
    translate(t, in.rotationOffset);
    translate(t, in.translation);
    return t;
}

// The geometric transform scales first, then rotates in XYZ order, then translates.
Transform geometricTransform(const NodeTransformInputs& in)
{
    Transform t;
    scale(t, in.geometricScaling);
    rotateEuler(t, in.geometricRotation, 0, false);
    translate(t, in.geometricTranslation);
    return t;
}

namespace {

// Exact comparisons, so only an untouched geometric transform lets geometryToWorld share
// nodeToWorld.
bool isIdentity(const Transform& t)
{
    return isZero(t.translation) && t.rotation.x == 0.0 && t.rotation.y == 0.0 && t.rotation.z == 0.0 &&
           t.rotation.w == 1.0 && t.scale.x == 1.0 && t.scale.y == 1.0 && t.scale.z == 1.0;
}

Vec3d mulComponents(const Vec3d& a, const Vec3d& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

}  // namespace

// A stable counting sort by depth orders the nodes. After the prefix sums, counts[d] is where
// depth d starts. For example, depths {1, 0, 1} give counts [0, 1, 3] and order {1, 0, 2}. A
// parent must have a smaller depth than its child, so its matrices are ready before the child
// reads them.
void computeNodeTransforms(std::vector<SceneNode>& nodes)
{
    // Nodes are processed parents first: by depth, which the builder has set (cycles broken).
    uint32_t maxDepth = 0;
    for (const SceneNode& n : nodes)
        maxDepth = n.depth > maxDepth ? n.depth : maxDepth;
    std::vector<uint32_t> order;
    order.reserve(nodes.size());
    {
        std::vector<uint32_t> counts(static_cast<size_t>(maxDepth) + 2, 0);
        for (const SceneNode& n : nodes)
            ++counts[n.depth + 1];
        for (size_t d = 1; d < counts.size(); ++d)
            counts[d] += counts[d - 1];
        order.resize(nodes.size());
        for (uint32_t i = 0; i < nodes.size(); ++i)
            order[counts[nodes[i].depth]++] = i;
    }

    for (uint32_t idx : order) {
        SceneNode& n = nodes[idx];
        Transform local = localTransform(n.inputs);
        // The node's own scale is kept before local.scale is reset for the unscaled matrix.
        const Vec3d ownScale = local.scale;
        if (n.parent == kNoNode) {
            n.nodeToWorld = transformToMatrix(local);
            local.scale = {1.0, 1.0, 1.0};
            n.unscaledToWorld = transformToMatrix(local);
            n.inheritScale = ownScale;
            n.scaleSource = kNoNode;
        } else {
            const SceneNode& p = nodes[n.parent];
            // Normal inheritance takes the parent's full matrix, scale included. Only the node's
            // own scale is recorded for children.
            if (n.inputs.inherit == InheritMode::Normal) {
                n.nodeToWorld = matrixMul(p.nodeToWorld, transformToMatrix(local));
                local.scale = {1.0, 1.0, 1.0};
                n.unscaledToWorld = matrixMul(p.nodeToWorld, transformToMatrix(local));
                n.inheritScale = ownScale;
                n.scaleSource = kNoNode;
            } else {
                // ComponentScale takes the parent's recorded scale. The remaining mode reuses the
                // parent's source, and kNoNode means unit scale. The parent's scale reaches the
                // node componentwise, through its translation and scale, under the parent's
                // unscaled matrix, so it is not rotated into a shear.
                const uint32_t source =
                    n.inputs.inherit == InheritMode::ComponentScale ? n.parent : p.scaleSource;
                const Vec3d ps = source == kNoNode ? Vec3d{1.0, 1.0, 1.0} : nodes[source].inheritScale;
                local.scale = mulComponents(ownScale, ps);
                local.translation = mulComponents(local.translation, p.inheritScale);
                n.nodeToWorld = matrixMul(p.unscaledToWorld, transformToMatrix(local));
                const Vec3d s = local.scale;
                local.scale = {1.0, 1.0, 1.0};
                n.unscaledToWorld = matrixMul(p.unscaledToWorld, transformToMatrix(local));
                n.inheritScale = s;
                n.scaleSource = source;
            }
        }
        // The geometric offset affects geometryToWorld only and is not passed to children.
        const Transform geo = geometricTransform(n.inputs);
        n.geometryToWorld = isIdentity(geo) ? n.nodeToWorld : matrixMul(n.nodeToWorld, transformToMatrix(geo));
    }
}

}  // namespace fbx
