// The metaball field: the "@METABALL" meshes of a scene are not drawn as meshes; every frame the
// renderer hands their world positions to this one module-wide field, which turns them into one
// smooth blob surface over a 64 x 64 x 64 grid by surface-following marching cubes and draws it
// with the first metaball mesh's shader, through the frame's own view, projection and viewport.
//
// What it does: samples the field sum 1 / (|p - b|^2 + 1) at grid points (cached per frame),
// walks from one surface cell per ball to every connected surface cell, polygonises them into
// its own vertex and index arrays and hands the surface to the batch queue in pieces of fewer
// than 60000 vertices.
//
// What it does not do: own the balls' meshes (the scene does), set the camera or viewport (the
// renderer has set them for the frame), or share vertices between cells.
//
// Ownership: InitMetaballs allocates every array once and ShutdownMetaballs frees them; a frame
// allocates nothing. Until InitMetaballs succeeds DrawMetaballs draws nothing. Drawing thread
// only.
#pragma once

#include <cstdint>
#include <functional>

#include "scene/scene_math.h"
#include "shaders/render_batch.h"

namespace qvn {

struct DrawContext;

inline constexpr int kMaxMetaballs = 64;
inline constexpr int kMetaballGrid = 64;      // cells per axis; grid points run 0..64
inline constexpr float kMetaballIso = 0.08f;  // a corner below this (or NaN) is inside
inline constexpr uint32_t kMetaballVertexCapacity = 60000;
inline constexpr uint32_t kMetaballIndexCapacity = 60000;
// A cell adds at most 12 vertices and 15 indices: past this the arrays are flushed first.
inline constexpr uint32_t kMetaballFlushThreshold = 59963;

// 0, or -1 when the arrays cannot be had. Turns the device's lighting off when a device exists.
int InitMetaballs();
void ShutdownMetaballs();

void ClearBalls();
// Balls past the 64th are ignored.
void AddBall(const Float3& position);
int BallCount();
void SetMetaballShader(int shader);

// The field of the balls added since ClearBalls at grid point (x, y, z), as the walk samples it:
// the value, and in `normal` the sum of each ball's weight times its unit direction (a ball on
// the point itself, or one that adds nothing, has none). `lanes` takes the four-points-at-once
// path where the build has one, else the one-point path; the two agree bit for bit.
float SampleMetaballField(int x, int y, int z, float normal[3], bool lanes);

// Draws the surface of the balls added since ClearBalls with the device's current view,
// projection and viewport and an identity world. Nothing without balls or before InitMetaballs.
void DrawMetaballs(const DrawContext& context);

// Where each piece of the surface goes: the batch holds the module's arrays and is valid only
// during the call. Empty (the default) submits the batch and flushes the queue.
using MetaballSink = std::function<void(const shaders::RenderBatch& batch, float demo_time)>;
void SetMetaballSink(MetaballSink sink);

// The marching-cubes tables for this corner and edge numbering (corners 0 (0,0,0), 1 (1,0,0),
// 2 (1,1,0), 3 (0,1,0), 4..7 the same at z = 1; edges 0-3 round the bottom from 0-1, 4-7 round
// the top from 4-5, 8-11 upward from corners 0-3). Bit i of an index is corner i inside.
// The 12-bit mask of the edges the surface crosses.
uint16_t MarchingCubesEdges(int index);
// Up to five triangles as edge numbers, three each, ended by -1 (16 entries).
const int8_t* MarchingCubesTriangles(int index);

}  // namespace qvn
