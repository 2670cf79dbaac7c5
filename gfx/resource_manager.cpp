// The resource manager.
//
// Sections: tables and ids · start-up and shutdown · creators · uploads from pictures · lookups
// and release · render-target stack.
#include "gfx/resource_manager.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/assert.h"
#include "app/diagnostics.h"
#include "app/pool_list.h"
#include "app/slot_generations.h"
#include "gfx/counted_ref.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/geometry_buffers.h"
#include "gfx/image.h"

namespace qvn::gfx::resources {
namespace {

// ---- Tables and ids --------------------------------------------------------------------------

struct ResourceEntry {
    // The creators below set one of the three pointers and leave the others null. ReleaseSlot and
    // the typed lookups tell an entry's kind by which pointer is set, and the braces in the
    // creators follow this member order: cube texture, texture, surface.
    CubeTexture* cube_texture = nullptr;
    Texture* texture = nullptr;
    Surface* surface = nullptr;
};

struct Manager {
    bool initialised = false;
    PoolList<ResourceEntry> table{1};
    // The bottom entry is the one Init captured. Entries above it come from PushRenderTarget and
    // hold references to the surfaces to go back to.
    std::vector<RenderTargetEntry> stack;
    // Copied from the device caps in Init; CreateTextureFromImage shrinks larger pictures to
    // these.
    uint32_t max_width = 0, max_height = 0;
    // Ids rather than pointers, so scratch targets live in the table like other resources.
    // kNoResource means the getter makes one on its next call.
    ResourceId scratch_textures[2] = {kNoResource, kNoResource};
    ResourceId scratch_depth = kNoResource;
    bool use_32bit = true;
    // Kept across Shutdown and Init, so an id from before a reload is stale too.
    SlotGenerations generations;
};

// A function-local static, so the state is built on first use and does not depend on the
// initialisation order of other files.
Manager& M() {
    static Manager manager;
    return manager;
}

// Takes over the caller's reference: the table holds it on success, and it is released here on
// failure. A caller must not touch its raw pointer after a kNoResource answer.
ResourceId Store(ResourceEntry entry) {
    Manager& m = M();
    const int slot = m.table.Append(entry);
    if (slot < 0) {  // the table could not grow: nothing may leak
        if (entry.texture) entry.texture->Release();
        if (entry.cube_texture) entry.cube_texture->Release();
        if (entry.surface) entry.surface->Release();
        return kNoResource;
    }
    return m.generations.Handle(slot);
}

// The entry an id names: null for kNoResource and free slots.
ResourceEntry* Lookup(ResourceId id) {
    Manager& m = M();
    const int slot = ResourceSlot(id);
    ResourceEntry* entry = m.table.Get(slot);
    // The generation is compared only for an occupied slot, so an id whose slot is still free
    // gives null instead of an assertion.
    if (entry)
        m.generations.Check(id, "stale resource id: its resource was released and the slot reused");
    return entry;
}

// Drops the table's reference and makes the slot free. A slot that is already free is left alone.
void ReleaseSlot(int slot) {
    Manager& m = M();
    ResourceEntry* entry = m.table.Get(slot);
    if (!entry) return;
    if (entry->texture)
        entry->texture->Release();
    else if (entry->cube_texture)
        entry->cube_texture->Release();
    else if (entry->surface)
        entry->surface->Release();
    // Remove comes after the releases because `entry` points into the table. Retire then ends the
    // slot's generation, so ids handed out so far no longer match the slot's next owner.
    m.table.Remove(slot);
    m.generations.Retire(slot);
    // A scratch target can be released through its id like anything else; forgetting the id here
    // makes its getter create a fresh one instead of handing out a freed slot.
    for (ResourceId& scratch : m.scratch_textures)
        if (ResourceSlot(scratch) == slot) scratch = kNoResource;
    if (ResourceSlot(m.scratch_depth) == slot) m.scratch_depth = kNoResource;
}

// Shutdown has to ask this before ReleaseSlot, which clears the very ids compared here.
bool IsScratchSlot(int slot) {
    const Manager& m = M();
    return ResourceSlot(m.scratch_textures[0]) == slot ||
           ResourceSlot(m.scratch_textures[1]) == slot || ResourceSlot(m.scratch_depth) == slot;
}

bool IsPowerOfTwo(uint32_t v) {
    // Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, while 12 & 11 is 8.
    // Zero is refused by the first test.
    return v && !(v & (v - 1));
}

// ---- Uploads from pictures -------------------------------------------------------------------

// Locks every level surface, lets BuildMipChain fill them all from `image`, and unlocks them.
bool UploadChain(const Image& image, const CountedRef<Surface>* levels, uint32_t count,
                 bool renormalise) {
    std::vector<Image> wrapped(count);
    // Records which levels were really locked, so that a failure halfway unlocks those and no
    // others.
    std::vector<bool> locked(count, false);
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        SurfaceDesc desc{};
        levels[i]->GetDesc(&desc);
        const PixelFormat* format = FormatFromD3DFormat(desc.format);
        LockedRect rect{};
        if (!format || levels[i]->LockRect(&rect, nullptr, LOCK_DISCARD) != kOk) {
            ok = false;
            break;
        }
        locked[i] = true;
        // The row stride is the pitch the lock reported, which may be larger than the width times
        // the pixel size.
        ImageDescription description{desc.width, desc.height, static_cast<uint32_t>(rect.pitch),
                                     *format};
        ok = wrapped[i].Create(description, static_cast<uint8_t*>(rect.bits)) == 0;
    }
    if (ok) ok = BuildMipChain(image, wrapped.data(), static_cast<int>(count), renormalise) == 0;
    // Runs on success and failure alike. Each wrapper lets go of the locked memory before the
    // surface is unlocked.
    for (uint32_t i = 0; i < count; ++i) {
        wrapped[i].Release();
        if (locked[i]) levels[i]->UnlockRect();
    }
    return ok;
}

}  // namespace

// ---- Start-up and shutdown -------------------------------------------------------------------

int Init() {
    Manager& m = M();
    // A second Init starts over: the old resources are released first, so ids from before it name
    // nothing.
    if (m.initialised) Shutdown();
    Device* device = display::GetDevice();
    const DeviceCaps* caps = display::GetCurrentCaps();
    if (!device || !caps) return -1;
    m.table = PoolList<ResourceEntry>(1);
    m.stack.clear();
    m.max_width = caps->max_texture_width;
    m.max_height = caps->max_texture_height;
    if (buffers::CreateDynamicBuffers() != 0) return -1;
    RenderTargetEntry base{nullptr, nullptr, nullptr, kNoResource, kNoResource};
    // The base entry keeps the target and depth surface current at this moment. The device adds a
    // reference to each, which Shutdown gives back.
    device->GetDepthStencilSurface(&base.saved_depth);
    device->GetRenderTarget(&base.saved_target);
    m.stack.push_back(base);
    m.initialised = true;
    // Made ahead so that the first effect needing them does not wait. Failure is not fatal: the id
    // stays kNoResource and the getter tries again when asked.
    GetScratchRenderTexture(0);
    GetScratchRenderTexture(1);
    GetScratchDepthSurface(0);
    return 0;
}

void Shutdown() {
    Manager& m = M();
    if (!m.initialised) return;
    buffers::ReleaseAllBuffers();
    // Whatever an effect forgot is released here, so that reloading a demo never leaks. The
    // scratch targets are the manager's own and not counted.
    int forgotten = 0;
    for (int slot = m.table.Head(); slot != PoolList<ResourceEntry>::kNone;) {
        // The successor is read before the release, since removing the slot takes it out of the
        // list being walked.
        const int next = m.table.Next(slot);
        if (!IsScratchSlot(slot)) ++forgotten;
        ReleaseSlot(slot);
        slot = next;
    }
    if (forgotten)
        Trace("ResourceManager::Shutdown(): released %i resources still in use\n", forgotten);
    m.scratch_textures[0] = m.scratch_textures[1] = m.scratch_depth = kNoResource;
    // Pop whatever a caller left pushed, then let go of the base entry's surfaces.
    while (m.stack.size() > 1) PopRenderTarget();
    // PopRenderTarget refuses the last entry, so the base entry's two references are released by
    // hand, without setting a target.
    for (RenderTargetEntry& entry : m.stack) {
        if (entry.saved_depth) entry.saved_depth->Release();
        if (entry.saved_target) entry.saved_target->Release();
    }
    m.stack.clear();
    m.initialised = false;
}

bool IsInitialised() {
    return M().initialised;
}

void Set32BitTextures(bool enabled) {
    M().use_32bit = enabled;
}
bool Use32BitTextures() {
    return M().use_32bit;
}

uint32_t TextureFormatFor(const Image& image) {
    // The loss decides, not the mask: ARGB4444 has alpha loss 4 and gets A8R8G8B8, while ARGB1555
    // has loss 8 and is treated as opaque in spite of its alpha mask.
    if (image.format.alphaLoss != 8) return FMT_A8R8G8B8;
    return M().use_32bit ? FMT_X8R8G8B8 : FMT_R5G6B5;
}

// ---- Creators --------------------------------------------------------------------------------

ResourceId CreateTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t levels) {
    // The contents are left for the caller to fill. A level count of 0 asks Direct3D for the whole
    // chain down to 1 x 1.
    Device* device = display::GetDevice();
    Texture* texture = nullptr;
    if (!device ||
        device->CreateTexture(width, height, levels, 0, format, POOL_MANAGED, &texture) != kOk) {
        Trace("Failed to create texture\n");
        return kNoResource;
    }
    return Store({nullptr, texture, nullptr});
}

ResourceId CreateRenderTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t levels) {
    Device* device = display::GetDevice();
    Texture* texture = nullptr;
    // Direct3D 8 accepts render-target usage only in the default pool, unlike the managed textures
    // made elsewhere in this section.
    if (!device || device->CreateTexture(width, height, levels, USAGE_RENDERTARGET, format,
                                         POOL_DEFAULT, &texture) != kOk) {
        Trace("Failed to create render texture\n");
        return kNoResource;
    }
    const ResourceId id = Store({nullptr, texture, nullptr});
    if (id >= 0) Trace("Created render texture with id %i\n", id);
    return id;
}

ResourceId CreateDepthSurface(uint32_t width, uint32_t height, uint32_t) {
    Device* device = display::GetDevice();
    const DisplayMode* mode = display::GetCurrentMode();
    if (!device || !mode) return kNoResource;
    static const uint32_t kWithStencil[] = {FMT_D24S8};
    static const uint32_t kWithout[] = {FMT_D16_LOCKABLE, FMT_D16, FMT_D32};
    const bool stencil = (mode->flags & kModeStencilRequested) != 0;
    // With stencil requested there is one candidate and no fallback, so a caller never gets a
    // surface without the stencil bits it relies on. Otherwise the order of the list is the order
    // of preference.
    const uint32_t* candidates = stencil ? kWithStencil : kWithout;
    const size_t count = stencil ? 1 : 3;
    for (size_t i = 0; i < count; ++i) {
        // Unusable formats are passed over, but the first usable one settles the matter: if
        // creating it fails, the later ones are not tried.
        if (!display::IsDepthFormatUsable(candidates[i])) continue;
        Surface* surface = nullptr;
        if (device->CreateDepthStencilSurface(width, height, candidates[i], &surface) != kOk)
            return kNoResource;
        return Store({nullptr, nullptr, surface});
    }
    return kNoResource;
}

ResourceId CreateTextureFromImage(const Image& picture, uint32_t format, bool renormalise) {
    Manager& m = M();
    const Image* image = &picture;
    Image clamped;
    // Each side is clamped on its own, so proportions can change: with a limit of 2048, a 4096 x
    // 1024 picture becomes 2048 x 1024.
    if (picture.width > m.max_width || picture.height > m.max_height) {
        ImageDescription description{std::min(picture.width, m.max_width),
                                     std::min(picture.height, m.max_height), 0, picture.format};
        if (clamped.Create(description) != 0 || clamped.ResampleFrom(picture) != 0)
            return kNoResource;
        image = &clamped;
    }
    // Tested after clamping, so what counts is the size that will be uploaded: a 3000 x 512
    // picture clamped to 2048 x 512 is accepted.
    if (!IsPowerOfTwo(image->width) || !IsPowerOfTwo(image->height)) {
        ErrorBox("Texturas potencia de 2 por favor!");
        return kNoResource;
    }
    Device* device = display::GetDevice();
    CountedRef<Texture> texture;
    if (!device || device->CreateTexture(image->width, image->height, 0, 0, format, POOL_MANAGED,
                                         texture.Out()) != kOk) {
        Trace("Failed to create texture\n");
        return kNoResource;
    }
    {
        const uint32_t levels = texture->GetLevelCount();
        // The references to the levels end with this block, before the texture is handed over. On
        // an early return, `texture` releases itself too.
        std::vector<CountedRef<Surface>> surfaces(levels);
        for (uint32_t i = 0; i < levels; ++i) texture->GetSurfaceLevel(i, surfaces[i].Out());
        if (!UploadChain(*image, surfaces.data(), levels, renormalise)) {
            Trace("Failed to create texture\n");
            return kNoResource;
        }
    }
    // Detach gives up the local reference so that Store becomes its one owner, also when the table
    // is full.
    return Store({nullptr, texture.Detach(), nullptr});
}

ResourceId CreateCubeTextureFromImages(const Image* const images[6], uint32_t format) {
    // The first picture sets the edge length; all six must be present, square and of that size.
    const uint32_t edge = images[0] ? images[0]->width : 0;
    if (!edge || images[0]->height != edge) return kNoResource;
    for (int i = 0; i < 6; ++i)
        if (!images[i] || images[i]->width != edge || images[i]->height != edge) return kNoResource;
    Device* device = display::GetDevice();
    CountedRef<CubeTexture> cube;
    if (!device || device->CreateCubeTexture(edge, 0, 0, format, POOL_MANAGED, cube.Out()) != kOk) {
        Trace("Failed to create texture\n");
        return kNoResource;
    }
    const uint32_t levels = cube->GetLevelCount();
    // The position in `images` is the face number, in Direct3D's order +X, -X, +Y, -Y, +Z, -Z.
    for (uint32_t face = 0; face < 6; ++face) {
        std::vector<CountedRef<Surface>> surfaces(levels);
        for (uint32_t i = 0; i < levels; ++i) cube->GetCubeMapSurface(face, i, surfaces[i].Out());
        if (!UploadChain(*images[face], surfaces.data(), levels, false)) return kNoResource;
    }
    return Store({cube.Detach(), nullptr, nullptr});
}

ResourceId CreateBumpTextureFromImage(const Image& height_map, uint32_t format) {
    Image heights, normals;
    // Both pictures are 32-bit ARGB, stored little-endian, which puts blue in byte 0 of a pixel.
    // The height is therefore the blue channel of the source, not its brightness.
    const ImageDescription description{height_map.width, height_map.height, 0, FormatARGB32};
    if (heights.Create(description) != 0 || heights.CopyFrom(height_map) != 0 ||
        normals.Create(description) != 0)
        return kNoResource;
    auto height_at = [&](uint32_t x, uint32_t y) {
        // The remainder wraps the last column and row to the first, so the normals match across
        // the seam when the texture repeats.
        return static_cast<int>(
            heights.PixelAddress(x % heights.width, y % heights.height)[0]);  // blue byte
    };
    for (uint32_t y = 0; y < heights.height; ++y) {
        for (uint32_t x = 0; x < heights.width; ++x) {
            const float dx = static_cast<float>(height_at(x + 1, y) - height_at(x, y));
            const float dy = static_cast<float>(height_at(x, y + 1) - height_at(x, y));
            // The normal is (dx, dy, 16) before scaling, hence 16 * 16 = 256 here. The constant
            // keeps the length at 16 or more, so the divisions below are defined on flat ground.
            const float length = std::sqrt(dx * dx + dy * dy + 256.0f);
            const auto channel = [](float v) {
                // Maps -1..1 to 1..255, truncating towards zero. Flat ground gives 128, 128, 255;
                // a step of 16 in x gives 16 / 22.63 = 0.707, so red is 128 + 89 = 217.
                return static_cast<uint32_t>(128 + static_cast<int>(127.0f * v));
            };
            const uint32_t pixel = 0xFF000000u | channel(dx / length) << 16 |
                                   channel(dy / length) << 8 | channel(16.0f / length);
            WritePixelValue(normals.PixelAddress(x, y), 32, pixel);
        }
    }
    return CreateTextureFromImage(normals, format, true);
}

ResourceId GetScratchRenderTexture(int index) {
    Manager& m = M();
    if (index < 0 || index > 1) return kNoResource;
    // A negative id means none yet, or that an earlier attempt failed, so each call on a missing
    // target tries once more.
    if (m.scratch_textures[index] < 0)
        m.scratch_textures[index] = CreateRenderTexture(128, 128, FMT_X8R8G8B8, 1);
    return m.scratch_textures[index];
}

ResourceId GetScratchDepthSurface(int index) {
    Manager& m = M();
    if (index != 0) return kNoResource;
    if (m.scratch_depth < 0) m.scratch_depth = CreateDepthSurface(128, 128, FMT_X8R8G8B8);
    return m.scratch_depth;
}

// ---- Lookups and release ---------------------------------------------------------------------

Texture* GetTexture(ResourceId id) {
    // The pointer comes without a reference of its own; it is good until the id is released or
    // Shutdown runs.
    const ResourceEntry* entry = Lookup(id);
    if (!entry) return nullptr;
    QVN_ASSERT(entry->texture, "GetTexture on the id of a cube texture or surface");
    return entry->texture;
}

CubeTexture* GetCubeTexture(ResourceId id) {
    const ResourceEntry* entry = Lookup(id);
    if (!entry) return nullptr;
    QVN_ASSERT(entry->cube_texture, "GetCubeTexture on the id of a texture or surface");
    return entry->cube_texture;
}

Surface* GetSurface(ResourceId id) {
    const ResourceEntry* entry = Lookup(id);
    if (!entry) return nullptr;
    QVN_ASSERT(entry->surface, "GetSurface on the id of a texture");
    return entry->surface;
}

BaseTexture* GetBaseTexture(ResourceId id) {
    const ResourceEntry* entry = Lookup(id);
    if (!entry) return nullptr;
    if (entry->texture) return entry->texture;
    // For a depth surface's id this member is null, which is the promised answer for neither kind.
    return entry->cube_texture;
}

void ReleaseResource(ResourceId id) {
    // Lookup first, so kNoResource and ids of free slots are harmless.
    if (Lookup(id)) ReleaseSlot(ResourceSlot(id));
}

int ResourceCount() {
    // Includes the scratch targets, unlike the count Shutdown traces.
    return M().table.Count();
}

// ---- Render-target stack ---------------------------------------------------------------------

int PushRenderTarget(ResourceId texture_id, ResourceId depth_id) {
    Manager& m = M();
    Device* device = display::GetDevice();
    UpdateScreenSize();
    Texture* texture = GetTexture(texture_id);
    if (texture_id < 0 || !texture || !device) {
        Trace("Render/Depth aux buffers weren't initialized");
        return -1;
    }
    RenderTargetEntry entry{nullptr, nullptr, texture, depth_id, texture_id};
    // What is current is saved before the switch, and the references taken here stay with the
    // stack entry until its pop.
    device->GetDepthStencilSurface(&entry.saved_depth);
    device->GetRenderTarget(&entry.saved_target);
    m.stack.push_back(entry);
    CountedRef<Surface> level;
    texture->GetSurfaceLevel(0, level.Out());
    // A negative depth id means drawing without a depth buffer.
    const int32_t result =
        device->SetRenderTarget(level.get(), depth_id >= 0 ? GetSurface(depth_id) : nullptr);
    level.Reset();
    if (result != kOk) {
        // Nothing was pushed as far as the caller can tell: leave the stack as it was, or its
        // next pop would restore a target the caller never left.
        if (entry.saved_depth) entry.saved_depth->Release();
        if (entry.saved_target) entry.saved_target->Release();
        m.stack.pop_back();
        return -1;
    }
    UpdateScreenSize();
    return 0;
}

int PopRenderTarget() {
    Manager& m = M();
    Device* device = display::GetDevice();
    // The base entry holds what was current at start-up; popping it would lose it for good.
    if (m.stack.size() <= 1 || !device) {
        Trace("ResourceManager::PopRenderTarget(): nothing pushed\n");
        return -1;
    }
    // A copy, since the surfaces are still needed until SetRenderTarget has run. They are released
    // only afterwards, so the targets being restored stay alive throughout.
    RenderTargetEntry top = m.stack.back();
    device->SetRenderTarget(top.saved_target, top.saved_depth);
    if (top.saved_depth) top.saved_depth->Release();
    if (top.saved_target) top.saved_target->Release();
    m.stack.pop_back();
    UpdateScreenSize();
    return 0;
}

int RenderTargetDepth() {
    return static_cast<int>(M().stack.size());
}

int GetTopRenderTarget(RenderTargetEntry* entry) {
    const Manager& m = M();
    // The entry's pointers are copied without adding references, so the caller must not release
    // them.
    if (!entry || m.stack.empty()) return -1;
    *entry = m.stack.back();
    return 0;
}

}  // namespace qvn::gfx::resources
