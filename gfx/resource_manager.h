// The resource manager: every texture, cube texture, render texture and depth surface the
// engine creates, by small integer id, and the stack of render targets effects draw into.
//
// What it does: uploads pictures into textures with a full mip chain (clamped to the device's
// maximum size; sizes must be powers of two), builds cube maps from six pictures and normal maps
// from height maps, creates render textures and matching depth surfaces, keeps two shared
// 128 x 128 scratch targets, and pushes and pops render targets. It also creates the shared
// dynamic geometry buffers (gfx/geometry_buffers.h) in the same start-up step.
//
// Ownership: the manager owns everything it created until ReleaseResource or Shutdown;
// callers hold ids (-1 means none). Shutdown releases whatever is still in the tables and
// traces how many resources callers left behind (the scratch targets are the manager's own).
// Single instance, drawing thread only; Init after the display device exists.
//
// Ids are table slots, reused most recently freed first. Where QVN_ASSERT is live (Debug and
// sanitizer builds) an id also carries its slot's generation above kHandleSlotBits, so an id
// kept after its resource was released asserts once the slot holds something else, instead of
// reaching the newer resource; release builds use the bare slot index. Asking for the wrong
// kind (GetCubeTexture on a texture's id) asserts too; release builds answer null.
#pragma once

#include <cstdint>

#include "app/slot_generations.h"

namespace qvn {
class Image;
}

namespace qvn::gfx {

class BaseTexture;
class Texture;
class CubeTexture;
class Surface;

using ResourceId = int32_t;
inline constexpr ResourceId kNoResource = -1;

// The table slot an id names (the id itself in release builds).
constexpr ResourceId ResourceSlot(ResourceId id) {
    return HandleSlot(id);
}

namespace resources {

int Init();
void Shutdown();
bool IsInitialised();

// "32-bit textures": pictures without alpha become X8R8G8B8 textures (on, the default) or
// R5G6B5 ones (off).
void Set32BitTextures(bool enabled);
bool Use32BitTextures();
// The format for a picture: with alpha A8R8G8B8, else X8R8G8B8 or R5G6B5 (see above).
uint32_t TextureFormatFor(const Image& image);

ResourceId CreateTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t levels);
ResourceId CreateRenderTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t levels);
ResourceId CreateDepthSurface(uint32_t width, uint32_t height, uint32_t render_target_format);
ResourceId CreateTextureFromImage(const Image& image, uint32_t format, bool renormalise);
ResourceId CreateCubeTextureFromImages(const Image* const images[6], uint32_t format);
ResourceId CreateBumpTextureFromImage(const Image& height_map, uint32_t format);
ResourceId GetScratchRenderTexture(int index);  // 0 or 1
ResourceId GetScratchDepthSurface(int index);   // 0

Texture* GetTexture(ResourceId id);
CubeTexture* GetCubeTexture(ResourceId id);
Surface* GetSurface(ResourceId id);
// The texture or cube texture of an id, for binding to a stage; null when neither.
BaseTexture* GetBaseTexture(ResourceId id);
void ReleaseResource(ResourceId id);
int ResourceCount();

// Render targets. Push draws into level 0 of the texture (with the depth surface, or none);
// Pop restores what was current before. The base entry captured at Init is never popped.
int PushRenderTarget(ResourceId texture_id, ResourceId depth_id);
int PopRenderTarget();
int RenderTargetDepth();  // entries on the stack, the base included
struct RenderTargetEntry {
    Surface* saved_depth;
    Surface* saved_target;
    Texture* texture;
    ResourceId depth_id;
    ResourceId texture_id;
};
int GetTopRenderTarget(RenderTargetEntry* entry);

}  // namespace resources
}  // namespace qvn::gfx
