// The spherical object ("@SPHERICAL") and the beat ball ("@BOLASYNC"): closed surfaces whose
// vertices are generated afresh every frame and handed to the batch queue as one batch, with the
// mesh's shader and the world matrix of the mesh's animated pose.
//
// The spherical object morphs through seven spherical-harmonic-like shapes, two demo seconds per
// shape: it holds a shape for the first second and eases into the next over the second. Every
// shape is scaled so that its farthest point lies 30 units from the centre.
//
// The beat ball is a sphere of radius 20 whose rings carry the music's spectrum back in time:
// each frame writes the newest spectrum (mirrored about the middle column) into a history of 76
// rows. Ring 0 (a pole) shows the newest, ring 75 the one before, ring 74 the one before that:
// a spectrum travels from the far pole back towards ring 0 as it ages. A point moves out by
// 1.5 x its bin plus 0.8, so silence shrinks the ball to 16. With no spectrum it stays round.
//
// What they do not do: textures or lighting of their own (the shader and the scene's lights do).
// Ownership: the grids, the index tables and the beat ball's history are process-wide, built on
// first use (the history is shared by every beat ball, as they all show the one music); each
// object owns its vertex array and its batch. Drawing thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/objects/special_object.h"
#include "shaders/render_batch.h"

namespace qvn {

inline constexpr int kSphericalShapes = 7;
inline constexpr int kSphericalGrid = 76;  // points per row and rows
inline constexpr int kSphericalVertices = kSphericalGrid * kSphericalGrid;
inline constexpr int kSphericalTriangles = 75 * 75 * 2;
inline constexpr float kSphericalRadius = 30.0f;

inline constexpr int kBeatBallGrid = 77;  // points per ring and rings
inline constexpr int kBeatBallVertices = kBeatBallGrid * kBeatBallGrid;
inline constexpr int kBeatBallTriangles = 76 * 76 * 2;
inline constexpr int kBeatBallHistoryRows = 76;
inline constexpr float kBeatBallRadius = 20.0f;

// The spherical object's vertices at demo time `now` (kSphericalVertices, normals included).
void BuildSphericalVertices(float now, shaders::DrawVertex* out);
const uint16_t* SphericalIndices();  // kSphericalTriangles * 3
// Point `index` of shape `shape`, already scaled to kSphericalRadius.
Float3 SphericalShapePoint(int shape, int index);

// The beat ball's vertices (kBeatBallVertices, normals included). With a spectrum (at least 39
// bins) the history takes it as its newest row and moves on; with null the sphere is the plain
// one and the history is left alone.
void BuildBeatBallVertices(const float* bins, shaders::DrawVertex* out);
const uint16_t* BeatBallIndices();  // kBeatBallTriangles * 3
// Empties the history (tests, and a fresh start of the process-wide state).
void ResetBeatBallHistory();

class SphericalObject : public SpecialObject {
  public:
    void Draw(DrawContext& context) override;

  private:
    std::vector<shaders::DrawVertex> vertices_;
    shaders::RenderBatch batch_;
};

class BeatBall : public SpecialObject {
  public:
    void Draw(DrawContext& context) override;

  private:
    std::vector<shaders::DrawVertex> vertices_;
    shaders::RenderBatch batch_;
};

}  // namespace qvn
