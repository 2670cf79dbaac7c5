// The spike tube ("@SPIKETUBE" meshes): an endless tube along the world x axis whose radius
// ripples with the demo clock, studded with rings of bent spikes. Only the stretch the camera
// can see is built each frame, from rings 8 units apart aligned to a 16-unit grid, so the tube
// does not swim as the camera travels along it.
//
// Geometry per frame: rings of kSpikeRingVertices vertices around x; between two rings, eight
// sectors (staggered by one ring step on odd rings) each carry a spike of kSpikeCrossSections
// circles of kSpikeCircleVertices vertices and a tip, leaning along +x as it swells. Normals are
// the sums of the face normals around each vertex. Indices depend on the ring count alone and
// are rebuilt only when it changes.
//
// What it does not do: use the mesh's pose (the tube lives in world coordinates) or its
// vertices; only its shader. Ownership: the object owns its geometry buffer. Drawing thread only
// for Draw; the building functions are plain CPU work.
#pragma once

#include <optional>

#include "scene/objects/geometry_buffer.h"
#include "scene/objects/special_object.h"

namespace qvn {

struct Plane;

inline constexpr int kSpikeRingVertices = 16;
inline constexpr int kSpikeSectors = 8;
// A sector spans three ring vertices: its two boundaries and the one between.
inline constexpr int kSpikeStepsPerSector = 3;
inline constexpr int kSpikeCrossSections = 7;
inline constexpr int kSpikeCircleVertices = 8;
inline constexpr int kSpikeVertices = kSpikeCrossSections * kSpikeCircleVertices + 1;
inline constexpr float kSpikeRingSpacing = 8.0f;

struct SpikeTubeShape {
    float base_radius = 10.0f;
    float spike_length = 10.0f;
    int ring_count = 11;  // segments drawn when there is no view to fit them to
    int max_segments = 30;
};

// The tube's radius at x and shape time tau; within [0.12, 1.08] x base.
float SpikeTubeRadius(float x, float tau, float base_radius);

// The visible stretch for a camera at `camera_x` with these frustum planes: the x of its first
// ring and its segment count (at most shape.max_segments). Segment 0 when nothing is visible.
void SpikeTubeExtent(const Plane planes[6], float camera_x, const SpikeTubeShape& shape,
                     float* start, int* segments);

// The vertices (position, normal; 24 bytes) of `segments` segments from `start` at shape time
// tau, normals included; needs the indices of SpikeTubeIndices for the same count, which it
// reads for the normals. Replaces the buffer's vertices.
void BuildSpikeTubeVertices(const SpikeTubeShape& shape, float start, int segments, float tau,
                            GeometryBuffer& buffer);
// The triangle-list indices of `segments` segments; replaces the buffer's indices.
void BuildSpikeTubeIndices(int segments, GeometryBuffer& buffer);
// Vertices a tube of `segments` segments takes.
int SpikeTubeVertexCount(int segments);

class SpikeTube : public SpecialObject {
  public:
    int Init(const SpecialObjectSource& source) override;
    void Draw(DrawContext& context) override;

    // The demo clock the shape's time counts from: taken at the first frame when unset.
    std::optional<float> clock_at_init;
    SpikeTubeShape shape;

    const GeometryBuffer& buffer() const { return buffer_; }
    int segments() const { return built_segments_; }

  private:
    GeometryBuffer buffer_;
    int built_segments_ = -1;  // the count the indices were built for
};

}  // namespace qvn
