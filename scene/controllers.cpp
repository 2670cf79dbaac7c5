#include "scene/controllers.h"

#include <algorithm>
#include <cmath>

namespace qvn {
namespace {

// Below this sine of the angle between two rotations the slerp weights would divide by almost
// nothing (two nearly opposite rotations, or non-unit ones whose dot product reaches -1).
constexpr float kTinySine = 1e-6f;

struct SamplePoint {
    uint32_t index;  // first sample of the pair
    float fraction;  // 0..1 of the way to the next sample
};

// s is float32 (the sample position of a time); its floor is taken in double so that positions
// beyond float's integers still split into index and fraction the same way everywhere. The
// index wraps as an unsigned 32-bit number, so a time before the start runs the loop backwards
// (floor -1 with three intervals is 4294967295 % 3 = 0). A floor outside int32 (NaN and the
// infinities included) has no defined conversion: such a time shows the first sample.
SamplePoint Locate(float s, uint32_t intervals) {
    const double f = std::floor(static_cast<double>(s));
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) return SamplePoint{0, 0.0f};
    const uint32_t wrapped = static_cast<uint32_t>(static_cast<int64_t>(f));
    return SamplePoint{wrapped % intervals, static_cast<float>(static_cast<double>(s) - f)};
}

}  // namespace

bool IsUsable(const PosRotController& controller) {
    return !controller.samples.empty();
}
bool IsUsable(const FloatController& controller) {
    return !controller.samples.empty();
}

Quaternion SampleSlerp(const Quaternion& a, const Quaternion& b, float u) {
    const float c = Dot(a, b);
    float w0 = 1.0f - u;
    float w1 = u;
    if (1.0f - c > 0.001f) {
        // Non-unit samples can put the dot product below -1, where acos has no answer.
        const float theta = std::acos(std::clamp(c, -1.0f, 1.0f));
        const float sin_theta = std::sin(theta);
        if (sin_theta > kTinySine) {
            w0 = std::sin((1.0f - u) * theta) / sin_theta;
            w1 = std::sin(u * theta) / sin_theta;
        }
    }
    return Quaternion{w0 * a.w + w1 * b.w, w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y,
                      w0 * a.z + w1 * b.z};
}

PosRotSample SamplePosRot(const PosRotController& controller, float time, float offset) {
    const uint32_t n = controller.Count();
    if (n == 0) return PosRotSample{};
    if (n == 1) return controller.samples[0];  // no interval to loop over: hold the pose

    const float s = (time - offset) * controller.rate;
    const SamplePoint at = Locate(s, n - 1);
    const PosRotSample& a = controller.samples[at.index];
    const PosRotSample& b = controller.samples[at.index + 1];
    const float u = at.fraction;
    PosRotSample result;
    result.position = Float3{a.position.x + u * (b.position.x - a.position.x),
                             a.position.y + u * (b.position.y - a.position.y),
                             a.position.z + u * (b.position.z - a.position.z)};
    result.rotation = SampleSlerp(a.rotation, b.rotation, u);
    return result;
}

float SampleFloat(const FloatController& controller, float time, float offset) {
    const uint32_t n = controller.Count();
    if (n == 0) return 0.0f;

    const float s = (time - offset) * static_cast<float>(controller.rate);
    const SamplePoint at = Locate(s, n);
    const uint32_t next = (at.index + 1) % n;
    const float u = at.fraction;
    return (1.0f - u) * controller.samples[at.index] + u * controller.samples[next];
}

}  // namespace qvn
