// Animation records of the scene layer: keyframed curves, curve nodes bound to a node or camera
// property, layers and the default stack. Internal to the reader (tests may include it).
#pragma once

#include <cstdint>
#include <vector>

#include "FbxScene.h"

namespace fbx {

enum class Interp : uint8_t { ConstantPrev, ConstantNext, Linear, Cubic };

struct Tangent {
    float dx = 0.0f;
    float dy = 0.0f;
};

struct Keyframe {
    double time = 0.0;  // seconds
    double value = 0.0;
    Interp interp = Interp::Linear;
    Tangent left;
    Tangent right;
};

enum class Extrapolation : uint8_t { Constant, Slope, Repeat, Mirror, RepeatRelative };

struct AnimCurve {
    std::vector<Keyframe> keys;
    Extrapolation pre = Extrapolation::Constant;
    Extrapolation post = Extrapolation::Constant;
    // Repeat, mirror and repeat-relative: how many times the keys' span repeats beyond the first
    // (pre) or last (post) key before the value holds; negative: without end.
    int64_t preRepetition = -1;
    int64_t postRepetition = -1;
    // The repetitions shift the curve by whole KTime ticks of the file.
    double ticksPerSecond = 46186158000.0;
};

double evaluateCurve(const AnimCurve& curve, double time, double defaultValue);

// Raw key as written: time in seconds, value, flag word and the four data words of its run.
struct RawKey {
    double time = 0.0;
    double value = 0.0;
    uint32_t flags = 0;
    float data[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Explicit cubic weights (6.x keys); negative: taken from the flags and data words.
    float rightWeight = -1.0f;
    float nextLeftWeight = -1.0f;
};
// Key interpretation and tangents from the flags and data words (7.x curves; 6.x keys are
// translated into the same form first).
void buildKeyframes(const std::vector<RawKey>& raw, std::vector<Keyframe>& out);

namespace keyflag {
constexpr uint32_t kConstant = 0x2;
constexpr uint32_t kLinear = 0x4;
constexpr uint32_t kCubic = 0x8;
constexpr uint32_t kConstantNext = 0x100;  // with constant; with cubic: automatic tangents
constexpr uint32_t kTcb = 0x200;
constexpr uint32_t kUser = 0x400;
constexpr uint32_t kBroken = 0x800;
constexpr uint32_t kClamp = 0x1000;
constexpr uint32_t kTimeIndependent = 0x2000;
constexpr uint32_t kClampProgressive = 0x4000;
constexpr uint32_t kRightWeighted = 0x01000000;
constexpr uint32_t kNextLeftWeighted = 0x02000000;
}  // namespace keyflag

enum class AnimTargetKind : uint8_t { Node, Camera };

// Animatable properties the loaders depend on.
enum class AnimProp : uint8_t {
    // node
    Translation,
    Rotation,
    Scaling,
    PreRotation,
    PostRotation,
    RotationOffset,
    RotationPivot,
    ScalingOffset,
    ScalingPivot,
    GeometricTranslation,
    GeometricRotation,
    GeometricScaling,
    // camera
    FocalLength,
    FilmWidth,
    FilmHeight,
    FilmSqueezeRatio,
    FieldOfView,
    FieldOfViewX,
    FieldOfViewY,
    AspectWidth,
    AspectHeight,
    Count
};

constexpr bool isNodeProp(AnimProp p) { return p <= AnimProp::GeometricScaling; }

struct AnimCurveNode {
    AnimTargetKind kind = AnimTargetKind::Node;
    uint32_t target = 0;  // node or camera index
    AnimProp prop = AnimProp::Translation;
    double defaults[3] = {0.0, 0.0, 0.0};
    int32_t curves[3] = {-1, -1, -1};  // indices into Animation::curves
};

struct AnimLayer {
    double weight = 100.0;  // percent
    int blendMode = 0;      // 0 additive, 1 override, 2 override-passthrough
    int rotationAccumulation = 0;
    int scaleAccumulation = 0;
    std::vector<AnimCurveNode> curveNodes;
};

struct Animation {
    std::vector<AnimLayer> layers;
    std::vector<AnimCurve> curves;
};

// The current value of a curve node's target property: x, y, z (a camera property fills x only).
void targetValue(const std::vector<SceneNode>& nodes, const std::vector<Camera>& cameras, const AnimCurveNode& cn,
                 double out[3]);

// Applies the animation at `time` to the nodes' and cameras' inputs (derived values are not
// recomputed here).
void applyAnimation(const Animation& anim, double time, std::vector<SceneNode>& nodes,
                    std::vector<Camera>& cameras);

}  // namespace fbx
