// The distort ball ("@DISTORTBALL" meshes): a sphere whose radius swells and pinches along two
// axes, each shaped by a cubic B-spline over six control values that drift with the scene's
// animation time. Drawn at the mesh's animated pose with the mesh's shader.
//
// What it does not do: read the mesh's vertices (only its pose and shader), or light itself
// (the scene's lights apply). Each frame's shape uses the control values of the frame before,
// so the motion lags the clock by one frame.
//
// Ownership: the object owns its geometry buffer; the shader belongs to the current manager.
// Drawing thread only.
#pragma once

#include <array>

#include "scene/objects/geometry_buffer.h"
#include "scene/objects/special_object.h"

namespace qvn {

inline constexpr int kDistortBallSegments = 40;  // latitudes and longitudes
inline constexpr float kDistortBallRadius = 30.0f;
using DistortControls = std::array<float, 12>;

// The uniform cubic B-spline over six values at p in [0, 3]. Out-of-range p (and NaN) stays on
// the values: the segment is clamped to the three there are.
float DistortSpline(const float values[6], float p);
// The control values at animation time `time`.
DistortControls DistortControlsAt(float time);
// The ball's grid of kDistortBallSegments^2 vertices (position, normal, uv; 32 bytes each) for
// the control values, with smooth normals; replaces the buffer's vertices.
void BuildDistortBallVertices(const DistortControls& controls, GeometryBuffer& buffer);

class DistortBall : public SpecialObject {
  public:
    int Init(const SpecialObjectSource& source) override;
    void Draw(DrawContext& context) override;

    const DistortControls& controls() const { return controls_; }
    const GeometryBuffer& buffer() const { return buffer_; }

  private:
    DistortControls controls_{};
    GeometryBuffer buffer_;
};

}  // namespace qvn
