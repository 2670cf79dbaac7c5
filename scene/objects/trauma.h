// The trauma tunnel ("@TRAUMA" meshes): a writhing tube along the world y axis, bump-mapped
// per pixel with one moving light that circles the camera. Its wall is pushed out by a height
// picture ("data/textures/traumaheight.tga") and lit by dot-product texture stages: each vertex
// carries the light and half vectors in its own tangent space, packed into its two colours.
//
// It draws with the material shader "trauma": the first textured pass's texture is the normal
// map, the second's the colour map; the stage setup of the three passes is fixed here. The
// mesh's own shader and pose are not used (the tunnel lives in world coordinates). Without the
// shader, or with fewer than two textured passes, the tunnel is not drawn (one trace).
//
// Ownership: the tunnel's vertex and index tables are process-wide (every tunnel has the same
// size); each object owns its height picture. Drawing thread only for Draw.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/image.h"
#include "scene/objects/special_object.h"

namespace qvn {

struct SceneView;

inline constexpr int kTraumaRings = 64;
inline constexpr int kTraumaColumns = 48;
inline constexpr int kTraumaVertices = kTraumaRings * kTraumaColumns;
inline constexpr int kTraumaTriangles = (kTraumaRings - 1) * (kTraumaColumns - 1) * 2;
inline constexpr const char* kTraumaHeightFile = "data/textures/traumaheight.tga";

struct TraumaVertex {
    float x, y, z;
    uint32_t diffuse;   // the light direction in tangent space, packed
    uint32_t specular;  // the half vector in tangent space, packed
    float u, v;
};
static_assert(sizeof(TraumaVertex) == 28);

// The triangle list over the grid (vertex 48 r + i), built once.
const std::vector<uint16_t>& TraumaIndices();
// The height at ring r, column i: the blue byte of the picture's pixel number 48 r + i, counting
// row by row and starting again past the last pixel. 0 for an empty picture.
uint8_t TraumaHeight(const Image& height, int ring, int column);
// Every vertex of the tunnel at animation time `time`, lit for `view`'s camera.
void BuildTraumaVertices(const Image& height, float time, const SceneView& view,
                         TraumaVertex* vertices);

class Trauma : public SpecialObject {
  public:
    int Init(const SpecialObjectSource& source) override;
    void Draw(DrawContext& context) override;

    const Image& height() const { return height_; }

  private:
    Image height_;  // 32 bits a pixel
    int32_t shader_ = -1;
    bool reported_ = false;  // the missing shader is traced once
};

}  // namespace qvn
