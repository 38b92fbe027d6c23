// Keyframe interpretation, tangents, curve evaluation and layer blending.
#include "FbxSceneAnim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fbx {

namespace {

// Weight of a tangent handle when a key gives none: the handle reaches this fraction of the time
// gap to the neighbouring key, since buildKeyframes sets dx = weight * gap.
constexpr float kDefaultWeight = 0.333333f;

// Gives 0 for zero and also for NaN, because both comparisons fail on NaN.
double signOf(double v) { return v < 0.0 ? -1.0 : (v > 0.0 ? 1.0 : 0.0); }

// One key seen with its neighbours. At an edge the missing neighbour copies the key's own value,
// and a missing next key copies its time, so the differences toward it are zero. leftWeight and
// rightWeight are filled in only on the cubic path, before autoSlope reads them.
struct KeyContext {
    double tPrev, t, tNext;
    double vPrev, v, vNext;
    bool hasPrev, hasNext;
    uint32_t flags;
    float leftWeight, rightWeight;
};

// Automatic slope of an inner key with a bias.
double autoSlope(const KeyContext& k, double bias)
{
    using namespace keyflag;
    // With clamping, a key whose value equals either neighbour's gets a flat tangent, e.g. vPrev =
    // 2, v = 2 gives 0 whatever the next key is.
    if ((k.flags & kClamp) && std::min(std::fabs(k.vPrev - k.v), std::fabs(k.vNext - k.v)) <= 0.0)
        return 0.0;
    // Starts from the chord between the neighbours. Unless time-independent, it averages that with
    // the one-sided slopes weighted by position. Example: keys (0,0), (1,1), (3,5) give chord 5/3,
    // sl 1, sr 2, d 1/3, and slope 0.5*5/3 + 0.5*(2/3 + 2/3) = 1.5.
    double slope = (k.vNext - k.vPrev) / (k.tNext - k.tPrev);
    const double sl = (k.v - k.vPrev) / (k.t - k.tPrev);
    const double sr = (k.vNext - k.v) / (k.tNext - k.t);
    if (!(k.flags & kTimeIndependent)) {
        const double d = (k.t - k.tPrev) / (k.tNext - k.tPrev);
        slope = slope * 0.5 + (sl * (1.0 - d) + sr * d) * 0.5;
    }
    // Bias is in percent: a positive bias leans toward the right slope, a negative one toward the
    // left. Past 500 percent, bw exceeds 1, so the blend overshoots, and a quadratic term adds
    // more, e.g. bias 600 adds 40 in the direction of the target.
    const double bw = std::fabs(bias) / 100.0;
    if (bw > 0.0001) {
        const double target = bias > 0.0 ? sr : sl;
        const double before = slope;
        slope = slope * (1.0 - bw) + target * bw;
        if (bw > 5.0) {
            const double diff = target - before;
            const double sign = std::fabs(diff) > 1e-5 ? signOf(diff) : signOf(bias);
            slope += (bw - 5.0) * (bw - 5.0) * 40.0 * sign;
        }
    }
    // Progressive clamp limits the magnitude so that the handle's rise (weight * gap * slope) does
    // not pass a neighbour's value, keeping the slope's sign. A neighbour on the far side, or a
    // NaN from a zero gap, gives a limit of 0 and so a flat tangent.
    if (k.flags & kClampProgressive) {
        const double sign = signOf(slope);
        double maxLeft = sign * (k.v - k.vPrev) / (k.leftWeight * (k.t - k.tPrev));
        double maxRight = sign * (k.vNext - k.v) / (k.rightWeight * (k.tNext - k.t));
        if (!(maxLeft >= 0.0))
            maxLeft = 0.0;
        if (!(maxRight >= 0.0))
            maxRight = 0.0;
        const double mag = std::min(std::min(std::fabs(slope), maxLeft), maxRight);
        slope = sign < 0.0 ? -mag : mag;
    }
    return slope;
}

// One-sided slope of the first or last key, toward its only neighbour. Progressive clamping
// flattens edge keys entirely, and bias acts here only above 500 percent.
double edgeSlope(const KeyContext& k, double bias, bool towardsPrev)
{
    using namespace keyflag;
    if (k.flags & kClampProgressive)
        return 0.0;
    const double dv = towardsPrev ? k.v - k.vPrev : k.vNext - k.v;
    if ((k.flags & kClamp) && std::fabs(dv) <= 0.0)
        return 0.0;
    double slope = towardsPrev ? dv / (k.t - k.tPrev) : dv / (k.tNext - k.t);
    if (!(k.flags & kTimeIndependent)) {
        const double bw = std::fabs(bias) / 100.0;
        if (bw > 5.0)
            slope += (bw - 5.0) * (bw - 5.0) * 40.0 * signOf(bias);
    }
    return slope;
}

}  // namespace

// Raw keys become keyframes one by one. A key's left slope and weight come from the previous raw
// key (its data[1] and high weight half), and its right slope and weight from its own data[0] and
// low half. out gets exactly one keyframe per raw key.
void buildKeyframes(const std::vector<RawKey>& raw, std::vector<Keyframe>& out)
{
    using namespace keyflag;
    const size_t n = raw.size();
    out.resize(n);
    // The first key starts with a zero left slope and the default weight, since it has no previous
    // key to carry from.
    float carriedSlope = 0.0f;
    float carriedWeight = kDefaultWeight;
    for (size_t i = 0; i < n; ++i) {
        const RawKey& r = raw[i];
        KeyContext k;
        k.hasPrev = i > 0;
        k.hasNext = i + 1 < n;
        k.t = r.time;
        k.v = r.value;
        k.tPrev = k.hasPrev ? raw[i - 1].time : 0.0;
        k.vPrev = k.hasPrev ? raw[i - 1].value : r.value;
        k.tNext = k.hasNext ? raw[i + 1].time : r.time;
        k.vNext = k.hasNext ? raw[i + 1].value : r.value;
        k.flags = r.flags;

        Keyframe& key = out[i];
        key.time = r.time;
        key.value = r.value;

        float leftSlope = carriedSlope;
        float leftWeight = carriedWeight;
        float rightSlope = 0.0f, nextLeftSlope = 0.0f;
        float rightWeight = kDefaultWeight, nextLeftWeight = kDefaultWeight;

        // Constant keys: ConstantNext holds the next key's value over the segment; otherwise the
        // segment holds this key's value.
        if (r.flags & kConstant) {
            key.interp = (r.flags & kConstantNext) ? Interp::ConstantNext : Interp::ConstantPrev;
        } else if (r.flags & kCubic) {
            key.interp = Interp::Cubic;
            rightSlope = r.data[0];
            nextLeftSlope = r.data[1];
            // The bits of data[2] are read as an integer: the low 16 bits give the right weight
            // and the high 16 the next key's left weight, in ten-thousandths, e.g. 3333 becomes
            // 0.3333.
            uint32_t w;
            static_assert(sizeof(w) == sizeof(r.data[2]), "weight word");
            std::memcpy(&w, &r.data[2], sizeof(w));
            if (r.flags & kRightWeighted)
                rightWeight = static_cast<float>(w & 0xffffu) * 0.0001f;
            if (r.flags & kNextLeftWeighted)
                nextLeftWeight = static_cast<float>(w >> 16) * 0.0001f;
            // Explicit weights (non-negative) override those from the flags and data word.
            if (r.rightWeight >= 0.0f)
                rightWeight = r.rightWeight;
            if (r.nextLeftWeight >= 0.0f)
                nextLeftWeight = r.nextLeftWeight;
            k.leftWeight = leftWeight;
            k.rightWeight = rightWeight;
            // TCB keys: tension, continuity and bias come from the data words. An inner key takes
            // half of each one-sided slope; an edge key takes the full slope of its one side. With
            // T = C = B = 0, both slopes become 0.5 * (sl + sr). The next key's left side is reset
            // to slope 0 and the default weight.
            if (r.flags & kTcb) {
                const double T = r.data[0], C = r.data[1], B = r.data[2];
                bool edgeL = !k.hasPrev || !(k.t > k.tPrev);
                bool edgeR = !k.hasNext || !(k.tNext > k.t);
                const double sl = edgeL ? 0.0 : (k.v - k.vPrev) / (k.t - k.tPrev);
                const double sr = edgeR ? 0.0 : (k.vNext - k.v) / (k.tNext - k.t);
                const double fl = edgeL || edgeR ? 1.0 : 0.5;
                leftSlope = static_cast<float>(fl * (1 - T) * (1 + B) * (1 - C) * sl + fl * (1 - T) * (1 - B) * (1 + C) * sr);
                rightSlope = static_cast<float>(fl * (1 - T) * (1 + B) * (1 + C) * sl + fl * (1 - T) * (1 - B) * (1 - C) * sr);
                nextLeftSlope = 0.0f;
                nextLeftWeight = kDefaultWeight;
            } else if (!(r.flags & kUser)) {
                const float L = leftSlope, R = rightSlope;
                // Inner keys need strictly increasing times on both sides; a key with a
                // zero-length side is treated as an edge, and one with no usable side gets flat
                // tangents.
                const bool inner = k.hasPrev && k.hasNext && k.tPrev < k.t && k.t < k.tNext;
                if (inner) {
                    if (std::fabs(L + R) <= 0.0001f) {
                        leftSlope = rightSlope = static_cast<float>(autoSlope(k, R));
                    } else {
                        leftSlope = static_cast<float>(autoSlope(k, -L));
                        rightSlope = static_cast<float>(autoSlope(k, R));
                    }
                } else if (k.hasPrev && k.tPrev < k.t) {
                    leftSlope = rightSlope = static_cast<float>(edgeSlope(k, -L, true));
                } else if (k.hasNext && k.t < k.tNext) {
                    leftSlope = rightSlope = static_cast<float>(edgeSlope(k, R, false));
                } else {
                    leftSlope = rightSlope = 0.0f;
                }
            }
        } else {
            // Linear keys: the chord to the next key becomes both this key's right slope and the
            // next key's left slope. This key's left slope keeps the carried value.
            key.interp = Interp::Linear;
            if (k.tNext > k.t)
                rightSlope = nextLeftSlope = static_cast<float>((k.vNext - k.v) / (k.tNext - k.t));
        }

        // Handles are dx = weight * gap and dy = dx * slope, e.g. weight 1/3, gap 3 s and slope 2
        // give dx 1 and dy 2. A zero or negative gap gives an empty handle.
        if (k.t > k.tPrev) {
            key.left.dx = static_cast<float>(leftWeight * (k.t - k.tPrev));
            key.left.dy = key.left.dx * leftSlope;
        } else {
            key.left = {};
        }
        if (k.tNext > k.t) {
            key.right.dx = static_cast<float>(rightWeight * (k.tNext - k.t));
            key.right.dy = key.right.dx * rightSlope;
        } else {
            key.right = {};
        }
        // The right-side data of this key becomes the left side of the next one.
        carriedSlope = nextLeftSlope;
        carriedWeight = nextLeftWeight;
    }
}

namespace {

// The earlier key's interpolation decides how the whole segment up to the next key is evaluated.
double evaluateSegment(const Keyframe& prev, const Keyframe& next, double time)
{
    switch (prev.interp) {
    case Interp::ConstantPrev:
        return prev.value;
    case Interp::ConstantNext:
        return next.value;
    case Interp::Linear: {
        const double u = (time - prev.time) * (1.0 / (next.time - prev.time));
        return prev.value * (1.0 - u) + next.value * u;
    }
    case Interp::Cubic:
        break;
    }
    // Cubic segments are a Bezier curve in time and value. The time curve x(s), with controls 0,
    // x1, x2 and 1, expands to a s^3 + b s^2 + c s. It is solved for x(s) = u, and the value curve
    // is then taken at that s.
    const double delta = next.time - prev.time;
    const double inv = 1.0 / delta;
    const double u = (time - prev.time) * inv;
    const double x1 = prev.right.dx * inv;
    const double x2 = 1.0 - next.left.dx * inv;
    const double a = 3.0 * x1 - 3.0 * x2 + 1.0;
    const double b = 3.0 * x2 - 6.0 * x1;
    const double c = 3.0 * x1;
    // Newton's method starts at s = u: three steps, then up to four pairs more until the residual,
    // measured before the last step, is within kBound. With default weights, x1 = 1/3 and x2 = 2/3
    // give a = b = 0 and c = 1, so s = u from the first step.
    double s = u;
    double residual = 0.0;
    auto step = [&]() {
        residual = a * s * s * s + b * s * s + c * s - u;
        const double deriv = 3.0 * a * s * s + 2.0 * b * s + c;
        s -= residual / deriv;
    };
    constexpr double kBound = 8.881784197001252e-16;
    step();
    step();
    step();
    if (std::fabs(residual) > kBound) {
        for (int pair = 0; pair < 4; ++pair) {
            step();
            step();
            if (std::fabs(residual) <= kBound)
                break;
        }
    }
    // The value controls sit at each key's value plus or minus its handle's rise.
    const double y0 = prev.value, y3 = next.value;
    const double y1 = y0 + prev.right.dy;
    const double y2 = y3 - next.left.dy;
    const double t = 1.0 - s;
    return t * t * t * y0 + 3.0 * (t * t * s * y1 + t * s * s * y2) + s * s * s * y3;
}

}  // namespace

namespace {

// A time within the keys' range (first.time <= time <= last.time).
double evaluateInRange(const std::vector<Keyframe>& keys, double time)
{
    // First key later than `time`.
    const auto it = std::upper_bound(keys.begin(), keys.end(), time,
                                     [](double t, const Keyframe& k) { return t < k.time; });
    // Reaching the end means time equals the last key's time, since callers keep time within
    // range.
    if (it == keys.end())
        return keys.back().value;
    if (it == keys.begin())  // only a time that is not a number
        return keys.front().value;
    const Keyframe& next = *it;
    const Keyframe& prev = *(it - 1);
    // A time exactly on a key returns that key's value without interpolating.
    if (prev.time == time)
        return prev.value;
    return evaluateSegment(prev, next, time);
}

// Repeat, mirror and repeat-relative beyond the last key (after) or before the first: the keys'
// span, in whole ticks, is laid end to end; mirror plays every other copy backwards, and
// repeat-relative lifts each copy by the change over the span. After `repetitions` copies (when
// not negative) the value holds at the end of the last one.
double evaluateRepeated(const AnimCurve& curve, double time, Extrapolation mode, int64_t repetitions, bool after)
{
    // Works in whole ticks so that copies line up with the file's time grid. Example: keys at 0 s
    // and 2 s and time 5 s give span 2 s and cycles ceil(3/2) = 2, so the local time is 1 s. At
    // 3.5 s, cycles is 1, and mirror maps local 1.5 s to 0.5 s.
    const Keyframe& first = curve.keys.front();
    const Keyframe& last = curve.keys.back();
    const double tps = curve.ticksPerSecond;
    const double firstTicks = std::round(first.time * tps);
    const double lastTicks = std::round(last.time * tps);
    const double span = lastTicks - firstTicks;
    const double ticks = time * tps;
    double cycles = std::ceil((after ? ticks - lastTicks : firstTicks - ticks) / span);
    // A zero span, a time at the edge (cycles 0), or NaN and infinite values hold the edge key's
    // value.
    if (!(span > 0.0) || !(cycles >= 1.0) || !std::isfinite(cycles))
        return after ? last.value : first.value;
    double local = after ? ticks - cycles * span : ticks + cycles * span;
    // Past the allowed copies, the value holds at the edge key of the last copy; mirroring may
    // still flip that to the other end.
    if (repetitions >= 0 && cycles > static_cast<double>(repetitions)) {
        cycles = static_cast<double>(repetitions);
        local = after ? lastTicks : firstTicks;
    }
    // Odd copies play backwards.
    if (mode == Extrapolation::Mirror && std::fmod(cycles, 2.0) == 1.0)
        local = firstTicks + lastTicks - local;
    // Clamping keeps rounding in the tick arithmetic from leaving the keys' range.
    local = std::clamp(local, firstTicks, lastTicks);
    // The key times themselves come back exactly as the keys hold them.
    const double localTime = local == firstTicks ? first.time : local == lastTicks ? last.time : local / tps;
    double value = evaluateInRange(curve.keys, localTime);
    if (mode == Extrapolation::RepeatRelative)
        value += (after ? cycles : -cycles) * (last.value - first.value);
    return value;
}

bool repeats(Extrapolation e)
{
    return e == Extrapolation::Repeat || e == Extrapolation::Mirror || e == Extrapolation::RepeatRelative;
}

}  // namespace

// No keys give defaultValue and one key gives its value at all times. Otherwise, times outside the
// keys follow the pre or post extrapolation, and times inside interpolate.
double evaluateCurve(const AnimCurve& curve, double time, double defaultValue)
{
    const std::vector<Keyframe>& keys = curve.keys;
    if (keys.empty())
        return defaultValue;
    if (keys.size() == 1)
        return keys[0].value;
    const Keyframe& first = keys.front();
    const Keyframe& last = keys.back();
    if (time < first.time) {
        // Slope extrapolation continues the line of the first key's right handle, or below the
        // last key's left handle. A zero-length handle holds the edge value instead.
        if (curve.pre == Extrapolation::Slope && first.right.dx != 0.0f)
            return first.value + first.right.dy * ((time - first.time) / first.right.dx);
        if (repeats(curve.pre))
            return evaluateRepeated(curve, time, curve.pre, curve.preRepetition, false);
        return first.value;
    }
    if (time > last.time) {
        if (curve.post == Extrapolation::Slope && last.left.dx != 0.0f)
            return last.value + last.left.dy * ((time - last.time) / last.left.dx);
        if (repeats(curve.post))
            return evaluateRepeated(curve, time, curve.post, curve.postRepetition, true);
        return last.value;
    }
    return evaluateInRange(keys, time);
}

namespace {

// Maps a node property to its field in the inputs; camera properties give null.
Vec3d* nodeVector(NodeTransformInputs& in, AnimProp p)
{
    switch (p) {
    case AnimProp::Translation: return &in.translation;
    case AnimProp::Rotation: return &in.rotation;
    case AnimProp::Scaling: return &in.scaling;
    case AnimProp::PreRotation: return &in.preRotation;
    case AnimProp::PostRotation: return &in.postRotation;
    case AnimProp::RotationOffset: return &in.rotationOffset;
    case AnimProp::RotationPivot: return &in.rotationPivot;
    case AnimProp::ScalingOffset: return &in.scalingOffset;
    case AnimProp::ScalingPivot: return &in.scalingPivot;
    case AnimProp::GeometricTranslation: return &in.geometricTranslation;
    case AnimProp::GeometricRotation: return &in.geometricRotation;
    case AnimProp::GeometricScaling: return &in.geometricScaling;
    default: return nullptr;
    }
}

// Maps a camera property to its field; node properties give null.
double* cameraScalar(CameraInputs& in, AnimProp p)
{
    switch (p) {
    case AnimProp::FocalLength: return &in.focalLength;
    case AnimProp::FilmWidth: return &in.filmWidth;
    case AnimProp::FilmHeight: return &in.filmHeight;
    case AnimProp::FilmSqueezeRatio: return &in.filmSqueezeRatio;
    case AnimProp::FieldOfView: return &in.fieldOfView;
    case AnimProp::FieldOfViewX: return &in.fieldOfViewX;
    case AnimProp::FieldOfViewY: return &in.fieldOfViewY;
    case AnimProp::AspectWidth: return &in.aspectWidth;
    case AnimProp::AspectHeight: return &in.aspectHeight;
    default: return nullptr;
    }
}

// Mode 1 (override) takes the layer value, mode 2 mixes toward it by w, and any other mode adds it
// scaled by w. Multiplicative blending uses |layerValue|^w with the layer's sign, e.g. current 2,
// layer 3 and w 0.5 give 2 * sqrt(3) = 3.46 in additive mode.
double blend(double current, double layerValue, double w, int blendMode, bool multiplicative)
{
    if (blendMode == 1)
        return layerValue;
    if (multiplicative) {
        const double factor = std::copysign(std::pow(std::fabs(layerValue), w), layerValue);
        if (blendMode == 2)
            return current * (1.0 - w) + current * factor * w;
        return current * factor;
    }
    if (blendMode == 2)
        return current * (1.0 - w) + layerValue * w;
    return current + layerValue * w;
}

}  // namespace

// Reads from a copy of the target's inputs. out is left untouched when the target index is out of
// range or the property belongs to the other kind, and a camera fills out[0] only.
void targetValue(const std::vector<SceneNode>& nodes, const std::vector<Camera>& cameras, const AnimCurveNode& cn,
                 double out[3])
{
    if (cn.kind == AnimTargetKind::Node && cn.target < nodes.size()) {
        NodeTransformInputs in = nodes[cn.target].inputs;
        if (const Vec3d* v = nodeVector(in, cn.prop)) {
            out[0] = v->x;
            out[1] = v->y;
            out[2] = v->z;
        }
    } else if (cn.kind == AnimTargetKind::Camera && cn.target < cameras.size()) {
        CameraInputs in = cameras[cn.target].inputs;
        if (const double* v = cameraScalar(in, cn.prop))
            out[0] = *v;
    }
}

// Layers apply in order. The first layer writes its values directly whatever its weight and blend
// mode; later layers blend into the result so far. A weight within 0.00001 of full counts as full.
void applyAnimation(const Animation& anim, double time, std::vector<SceneNode>& nodes, std::vector<Camera>& cameras)
{
    for (size_t li = 0; li < anim.layers.size(); ++li) {
        const AnimLayer& layer = anim.layers[li];
        double w = std::clamp(layer.weight / 100.0, 0.0, 1.0);
        if (w >= 0.99999)
            w = 1.0;
        for (const AnimCurveNode& cn : layer.curveNodes) {
            double v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = cn.curves[c] >= 0 ? evaluateCurve(anim.curves[cn.curves[c]], time, cn.defaults[c])
                                         : cn.defaults[c];
            double* target[3] = {nullptr, nullptr, nullptr};
            int count = 0;
            if (cn.kind == AnimTargetKind::Node) {
                if (cn.target >= nodes.size())
                    continue;
                Vec3d* vec = nodeVector(nodes[cn.target].inputs, cn.prop);
                if (!vec)
                    continue;
                target[0] = &vec->x;
                target[1] = &vec->y;
                target[2] = &vec->z;
                count = 3;
            } else {
                if (cn.target >= cameras.size())
                    continue;
                target[0] = cameraScalar(cameras[cn.target].inputs, cn.prop);
                if (!target[0])
                    continue;
                count = 1;
            }
            // A rotation on a later layer composes with the rotation so far as one turn (through
            // quaternions), unless the layer accumulates rotations channel by channel.
            if (li > 0 && cn.kind == AnimTargetKind::Node && cn.prop == AnimProp::Rotation &&
                layer.rotationAccumulation == 0 && layer.blendMode != 1) {
                // Only rotation orders 0 to 5 compose as quaternions; any other order falls
                // through to per-channel blending.
                const int order = nodes[cn.target].inputs.rotationOrder;
                if (order >= 0 && order <= 5) {
                    Vec3d& rotation = nodes[cn.target].inputs.rotation;
                    const Quat current = eulerToQuat(rotation, order);
                    const Quat added = eulerToQuat({v[0], v[1], v[2]}, order);
                    Quat result;
                    if (layer.blendMode == 2) {
                        // Part of the way from the rotation so far to the layer's.
                        const Quat inverse{-current.x, -current.y, -current.z, current.w};
                        // Override-passthrough turns part of the way from the current rotation to
                        // the layer's: w = 0 keeps the current rotation, and w = 1 gives the
                        // layer's. The additive branch applies the layer's rotation scaled by w
                        // after the current one.
                        result = quatMul(current, quatPow(quatMul(inverse, added), w));
                    } else {
                        result = quatMul(current, quatPow(added, w));
                    }
                    // The result returns to Euler angles in the node's order. The angles may
                    // differ from those animated while giving the same rotation.
                    rotation = quatToEuler(result, order);
                    continue;
                }
            }
            // Scale layers multiply; other properties add per channel.
            const bool multiplicative = cn.prop == AnimProp::Scaling && layer.scaleAccumulation == 0;
            for (int c = 0; c < count; ++c) {
                if (li == 0)
                    *target[c] = v[c];
                else
                    *target[c] = blend(*target[c], v[c], w, layer.blendMode, multiplicative);
            }
        }
    }
}

}  // namespace fbx
