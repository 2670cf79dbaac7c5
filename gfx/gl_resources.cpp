// Textures, surfaces and buffers of the OpenGL device.
//
// Sections: format table · surfaces · textures · cube textures · buffers.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "gfx/gl_device.h"
#include "gfx/gl_internal.h"

namespace qvn::gfx {

// ---- Format table ----------------------------------------------------------------------------

const GlFormat* FindGlFormat(uint32_t format) {
    // Fields are positional, in GlFormat's order, so a depth row has to spell out the swizzle and
    // x_alpha to reach the depth and stencil flags behind them. The swizzle rebuilds channels that
    // GL stores elsewhere: FMT_A8 is held in red, and {ZERO, ZERO, ZERO, RED} samples it as alpha
    // over black. bytes_per_pixel must agree with the transfer format and type, since ReadPixels
    // sizes its buffer from it. The table is static, so surfaces and textures can keep pointers to
    // its rows.
    static const GlFormat kFormats[] = {
        {FMT_A8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4},
        {FMT_X8R8G8B8,
         GL_RGBA8,
         GL_BGRA,
         GL_UNSIGNED_INT_8_8_8_8_REV,
         4,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
         true},
        {FMT_R8G8B8,
         GL_RGB8,
         GL_BGR,
         GL_UNSIGNED_BYTE,
         3,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
         true},
        {FMT_R5G6B5,
         GL_RGB565,
         GL_RGB,
         GL_UNSIGNED_SHORT_5_6_5,
         2,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
         true},
        {FMT_X1R5G5B5,
         GL_RGB5_A1,
         GL_BGRA,
         GL_UNSIGNED_SHORT_1_5_5_5_REV,
         2,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
         true},
        {FMT_A1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2},
        {FMT_A4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2},
        {FMT_X4R4G4B4,
         GL_RGBA4,
         GL_BGRA,
         GL_UNSIGNED_SHORT_4_4_4_4_REV,
         2,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
         true},
        {FMT_A8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}},
        {FMT_L8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, {GL_RED, GL_RED, GL_RED, GL_ONE}},
        {FMT_A8L8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, {GL_RED, GL_RED, GL_RED, GL_GREEN}},
        {FMT_V8U8, GL_RG8_SNORM, GL_RG, GL_BYTE, 2, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}},
        {FMT_Q8W8V8U8, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4},
        {FMT_D16_LOCKABLE,
         GL_DEPTH_COMPONENT16,
         GL_DEPTH_COMPONENT,
         GL_UNSIGNED_SHORT,
         2,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
         false,
         true},
        {FMT_D16,
         GL_DEPTH_COMPONENT16,
         GL_DEPTH_COMPONENT,
         GL_UNSIGNED_SHORT,
         2,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
         false,
         true},
        {FMT_D32,
         GL_DEPTH_COMPONENT24,
         GL_DEPTH_COMPONENT,
         GL_UNSIGNED_INT,
         4,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
         false,
         true},
        {FMT_D24X8,
         GL_DEPTH_COMPONENT24,
         GL_DEPTH_COMPONENT,
         GL_UNSIGNED_INT,
         4,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
         false,
         true},
        {FMT_D24S8,
         GL_DEPTH24_STENCIL8,
         GL_DEPTH_STENCIL,
         GL_UNSIGNED_INT_24_8,
         4,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
         false,
         true,
         true},
        {FMT_D24X4S4,
         GL_DEPTH24_STENCIL8,
         GL_DEPTH_STENCIL,
         GL_UNSIGNED_INT_24_8,
         4,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
         false,
         true,
         true},
        {FMT_D15S1,
         GL_DEPTH24_STENCIL8,
         GL_DEPTH_STENCIL,
         GL_UNSIGNED_INT_24_8,
         4,
         {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
         false,
         true,
         true},
    };
    for (const GlFormat& f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}

namespace {

// Despite the name, nothing is clipped: a rectangle that is empty, inverted or partly outside is
// refused. A null rect stands for the whole surface. `out` is written even on failure, so use it
// only after a true result.
bool ClipLockRect(const Rect* rect, uint32_t width, uint32_t height, Rect& out) {
    out = rect ? *rect : Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return out.left >= 0 && out.top >= 0 && out.left < out.right && out.top < out.bottom &&
           out.right <= static_cast<int32_t>(width) && out.bottom <= static_cast<int32_t>(height);
}

// Halves with rounding down and a floor of 1: a 256x64 texture at level 7 is 2x1, as 64 >> 7 gives
// 0. The level must stay below 32 for the shift to be defined, which the cap in FullChainLength
// ensures.
uint32_t MipSize(uint32_t size, uint32_t level) {
    return std::max(1u, size >> level);
}

// Counts levels down to 1x1, the longer side deciding: 256x64 gives 9, and 5x3 gives 3 (5x3, 2x1,
// 1x1).
uint32_t FullChainLength(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    while ((width > 1 || height > 1) && levels < 32) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++levels;
    }
    return levels;
}

// Works on the texture currently bound to `target`, so the caller binds first.
void ApplySwizzle(GLenum target, const GlFormat& format) {
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle.data());
}

}  // namespace

// ---- Surfaces --------------------------------------------------------------------------------

GlSurface::GlSurface(GlDevice* device_, Storage storage_, const GlFormat* format_, uint32_t width_,
                     uint32_t height_, uint32_t usage_, uint32_t pool_)
    : device(device_),
      storage(storage_),
      format(format_),
      width(width_),
      height(height_),
      usage(usage_),
      pool(pool_) {}

// Level surfaces of a texture have no renderbuffer, so destroying them makes no GL call here; the
// texture's own destructor deals with the GL name. The device is told before the name is deleted,
// because GL may hand a deleted name out again.
GlSurface::~GlSurface() {
    if (renderbuffer) {
        device->ForgetSurface(this);
        glDeleteRenderbuffers(1, &renderbuffer);
    }
}

// A level surface has no life of its own: its references are counted on the texture that contains
// it, so holding a level keeps the whole texture alive. own_references counts only for surfaces
// without a container.
uint32_t GlSurface::AddRef() {
    if (container) return container->AddRefContainer();
    return ++own_references;
}

// For a contained surface the last release deletes the texture, and this surface with it, so no
// member may be touched after the call.
uint32_t GlSurface::Release() {
    if (container) return container->ReleaseContainer();
    const uint32_t left = --own_references;
    if (left == 0) {
        // Without a container, a texture-level surface is the owner of its GL texture and must
        // delete it. A renderbuffer is left to the destructor, which runs for it either way.
        if (storage == Storage::kTextureLevel) {
            device->ForgetSurface(this);
            device->ForgetTexture(texture);
            if (texture) glDeleteTextures(1, &texture);
        }
        delete this;
    }
    return left;
}

int32_t GlSurface::GetDesc(SurfaceDesc* desc) {
    if (!desc) return kErrInvalidCall;
    *desc = {format->format, usage, pool, width, height};
    return kOk;
}

// Fills `pixels` with the whole level, resized to fit. Depth renderbuffers report false, though
// the vector has been resized by then.
bool GlSurface::ReadPixels(std::vector<uint8_t>& pixels) {
    // Widened before multiplying so that the product is not computed in 32 bits.
    const size_t size = static_cast<size_t>(width) * height * format->bytes_per_pixel;
    pixels.resize(size);
    switch (storage) {
        case Storage::kSystemMemory:
            std::memcpy(pixels.data(), memory.data(), size);
            return true;
        case Storage::kTextureLevel:
            device->ResolveBeforeRead(this);
            // A cube face is an image target, not a binding point: the texture is bound as a cube
            // map, while glGetTexImage below names the face.
            device->BindTextureForTransfer(
                target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, texture);
            glGetTexImage(target, level, format->transfer_format, format->transfer_type,
                          pixels.data());
            return true;
        case Storage::kDepthRenderbuffer:
            return false;
    }
    return false;
}

// The rectangle is not checked here; it must be non-empty and inside the surface, as ClipLockRect
// guarantees for UnlockRect. `pixels` points at the rectangle's first pixel, and `row_pixels` may
// exceed the rectangle's width, which lets a part of a larger image be written without copying it
// out first.
bool GlSurface::WritePixels(const Rect& rect, const uint8_t* pixels, uint32_t row_pixels) {
    const uint32_t bpp = format->bytes_per_pixel;
    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t h = static_cast<uint32_t>(rect.bottom - rect.top);
    switch (storage) {
        case Storage::kSystemMemory:
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(
                    &memory[((rect.top + y) * static_cast<size_t>(width) + rect.left) * bpp],
                    pixels + static_cast<size_t>(y) * row_pixels * bpp,
                    static_cast<size_t>(w) * bpp);
            return true;
        case Storage::kTextureLevel:
            device->ResolveBeforeRead(this);
            device->BindTextureForTransfer(
                target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, texture);
            // Makes GL step by the source's row length instead of the rectangle's width. With a
            // 64-pixel-wide rectangle in a 256-pixel-wide staging copy, each row starts 256 pixels
            // after the last.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_pixels));
            glTexSubImage2D(target, level, rect.left, rect.top, static_cast<GLsizei>(w),
                            static_cast<GLsizei>(h), format->transfer_format, format->transfer_type,
                            pixels);
            // Row length is context-wide state; left set, it would skew later uploads that expect
            // tightly packed rows.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            return true;
        case Storage::kDepthRenderbuffer:
            return false;
    }
    return false;
}

// Hands out a pointer to the rectangle's first pixel: straight into `memory` for system memory
// surfaces, otherwise into a staging copy that UnlockRect uploads. One lock at a time, and depth
// formats are refused.
int32_t GlSurface::LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) {
    if (!locked || locked_ || format->depth) return kErrInvalidCall;
    Rect area;
    if (!ClipLockRect(rect, width, height, area)) return kErrInvalidCall;
    const uint32_t bpp = format->bytes_per_pixel;
    if (storage == Storage::kSystemMemory) {
        // The pitch spans the full surface width even for a partial lock. At 256 pixels wide and 4
        // bytes each it is 1024, and a rectangle at left 16, top 8 starts at byte (8 * 256 + 16) *
        // 4 = 8256.
        locked->pitch = static_cast<int32_t>(width * bpp);
        locked->bits = &memory[(static_cast<size_t>(area.top) * width + area.left) * bpp];
    } else {
        // The staging copy holds the whole level; a write-only lock of all of it needs no read.
        const bool whole = area.left == 0 && area.top == 0 &&
                           area.right == static_cast<int32_t>(width) &&
                           area.bottom == static_cast<int32_t>(height);
        // The read is skipped for a whole-surface discard that may write. In other cases the
        // caller may see the old pixels or leave some untouched, and UnlockRect writes the full
        // rectangle back, so they have to be there.
        if (!whole || (flags & LOCK_READONLY) || !(flags & LOCK_DISCARD)) {
            if (!ReadPixels(staging_)) return kErrInvalidCall;
        } else {
            staging_.resize(static_cast<size_t>(width) * height * bpp);
        }
        locked->pitch = static_cast<int32_t>(width * bpp);
        locked->bits = &staging_[(static_cast<size_t>(area.top) * width + area.left) * bpp];
    }
    // Set last, so that a failed check or read leaves the surface unlocked and a later attempt can
    // succeed.
    locked_ = true;
    lock_writes_ = (flags & LOCK_READONLY) == 0;
    lock_rect_ = area;
    return kOk;
}

// Uploads just the locked rectangle, and nothing for a read-only lock. System memory needs no
// copy, as the caller wrote into the surface itself.
int32_t GlSurface::UnlockRect() {
    if (!locked_) return kErrInvalidCall;
    locked_ = false;
    if (storage != Storage::kSystemMemory && lock_writes_) {
        const uint32_t bpp = format->bytes_per_pixel;
        WritePixels(
            lock_rect_,
            &staging_[(static_cast<size_t>(lock_rect_.top) * width + lock_rect_.left) * bpp],
            width);
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity for as
    // long as the surface lives. The pointer from LockRect is dead from here on.
    if (storage != Storage::kSystemMemory) std::vector<uint8_t>().swap(staging_);
    return kOk;
}

// ---- Textures --------------------------------------------------------------------------------

namespace {

// Allocates every level of a texture (or of one cube face) with undefined contents.
void AllocateLevels(GLenum image_target, const GlFormat& format, uint32_t width, uint32_t height,
                    uint32_t levels) {
    // The null data pointer reserves storage without uploading. Errors are not checked here; GL
    // holds the error flag until the constructor reads it.
    for (uint32_t level = 0; level < levels; ++level)
        glTexImage2D(image_target, static_cast<GLint>(level),
                     static_cast<GLint>(format.internal_format),
                     static_cast<GLsizei>(MipSize(width, level)),
                     static_cast<GLsizei>(MipSize(height, level)), 0, format.transfer_format,
                     format.transfer_type, nullptr);
}

// The level surfaces of one texture (or one cube face), sharing the texture's count.
void AddLevelSurfaces(GlDevice* device, GlTextureBase* owner, GLenum image_target, uint32_t width,
                      uint32_t height, uint32_t usage, uint32_t pool,
                      std::vector<std::unique_ptr<GlSurface>>& surfaces) {
    // Copies the owner's levels, format and texture name, so the constructors set those first and
    // call this once allocation has succeeded.
    for (uint32_t level = 0; level < owner->levels; ++level) {
        auto surface =
            std::make_unique<GlSurface>(device, GlSurface::Storage::kTextureLevel, owner->format,
                                        MipSize(width, level), MipSize(height, level), usage, pool);
        // A plain pointer that takes no reference: if the surfaces counted as holders, the texture
        // could never reach zero.
        surface->container = owner;
        surface->texture = owner->texture;
        surface->level = static_cast<GLint>(level);
        surface->target = image_target;
        surfaces.push_back(std::move(surface));
    }
}

// Runs from the destructors' bodies, while the surfaces still exist, so the device can be told
// about each one. The vector frees them afterwards.
void DestroyTexture(GlDevice* device, GLuint texture,
                    std::vector<std::unique_ptr<GlSurface>>& surfaces) {
    for (auto& surface : surfaces) device->ForgetSurface(surface.get());
    device->ForgetTexture(texture);
    if (texture) glDeleteTextures(1, &texture);
}

}  // namespace

GlTexture::GlTexture(GlDevice* device_, uint32_t width, uint32_t height, uint32_t levels_,
                     uint32_t usage, const GlFormat* format_, uint32_t pool)
    : device(device_) {
    format = format_;
    target = GL_TEXTURE_2D;
    // Zero asks for the full chain, and larger requests are cut to it: 12 levels for a 256x256
    // texture become 9.
    levels = levels_ == 0 ? FullChainLength(width, height)
                          : std::min(levels_, FullChainLength(width, height));
    glGenTextures(1, &texture);
    device->BindTextureForTransfer(GL_TEXTURE_2D, texture);
    // Without this a one-level texture sampled with a mip filter would be incomplete (black).
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    ApplySwizzle(GL_TEXTURE_2D, *format);
    // Drains errors left by earlier calls, so the check after allocation reports on this texture
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    AllocateLevels(GL_TEXTURE_2D, *format, width, height, levels);
    if (glGetError() != GL_NO_ERROR) {
        // Leaves the object with no name and no surfaces. Valid() is then false, and the level
        // methods refuse any index because they test against surfaces.size().
        glDeleteTextures(1, &texture);
        texture = 0;
        return;
    }
    AddLevelSurfaces(device, this, GL_TEXTURE_2D, width, height, usage, pool, surfaces);
}

GlTexture::~GlTexture() {
    DestroyTexture(device, texture, surfaces);
}

int32_t GlTexture::GetLevelDesc(uint32_t level, SurfaceDesc* desc) {
    if (level >= surfaces.size()) return kErrInvalidCall;
    return surfaces[level]->GetDesc(desc);
}

// The reference goes on the texture, and the surface's Release takes it off again through its
// container.
int32_t GlTexture::GetSurfaceLevel(uint32_t level, Surface** surface) {
    if (!surface || level >= surfaces.size()) return kErrInvalidCall;
    AddRef();
    *surface = surfaces[level].get();
    return kOk;
}

int32_t GlTexture::LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) {
    if (level >= surfaces.size()) return kErrInvalidCall;
    return surfaces[level]->LockRect(locked, rect, flags);
}

int32_t GlTexture::UnlockRect(uint32_t level) {
    if (level >= surfaces.size()) return kErrInvalidCall;
    return surfaces[level]->UnlockRect();
}

// ---- Cube textures ---------------------------------------------------------------------------

GlCubeTexture::GlCubeTexture(GlDevice* device_, uint32_t edge, uint32_t levels_, uint32_t usage,
                             const GlFormat* format_, uint32_t pool)
    : device(device_) {
    format = format_;
    target = GL_TEXTURE_CUBE_MAP;
    levels =
        levels_ == 0 ? FullChainLength(edge, edge) : std::min(levels_, FullChainLength(edge, edge));
    glGenTextures(1, &texture);
    device->BindTextureForTransfer(GL_TEXTURE_CUBE_MAP, texture);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    ApplySwizzle(GL_TEXTURE_CUBE_MAP, *format);
    while (glGetError() != GL_NO_ERROR) {
    }
    // The six face targets are consecutive GL enum values, so adding the index to POSITIVE_X names
    // each face. They share one texture and one error check after the loop.
    for (uint32_t face = 0; face < 6; ++face)
        AllocateLevels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, *format, edge, edge, levels);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        texture = 0;
        return;
    }
    // Appending a face at a time yields the order that face * levels + level relies on: with 9
    // levels, face 2 level 3 is entry 21.
    for (uint32_t face = 0; face < 6; ++face)
        AddLevelSurfaces(device, this, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, edge, edge, usage,
                         pool, surfaces);
}

GlCubeTexture::~GlCubeTexture() {
    DestroyTexture(device, texture, surfaces);
}

// All faces share the same level sizes, so face 0 answers. The bounds here and below use `levels`,
// which matches the surface list only when Valid() is true.
int32_t GlCubeTexture::GetLevelDesc(uint32_t level, SurfaceDesc* desc) {
    if (level >= levels) return kErrInvalidCall;
    return surfaces[level]->GetDesc(desc);
}

int32_t GlCubeTexture::GetCubeMapSurface(uint32_t face, uint32_t level, Surface** surface) {
    if (!surface || face >= 6 || level >= levels) return kErrInvalidCall;
    AddRef();
    *surface = surfaces[face * levels + level].get();
    return kOk;
}

int32_t GlCubeTexture::LockRect(uint32_t face, uint32_t level, LockedRect* locked, const Rect* rect,
                                uint32_t flags) {
    if (face >= 6 || level >= levels) return kErrInvalidCall;
    return surfaces[face * levels + level]->LockRect(locked, rect, flags);
}

int32_t GlCubeTexture::UnlockRect(uint32_t face, uint32_t level) {
    if (face >= 6 || level >= levels) return kErrInvalidCall;
    return surfaces[face * levels + level]->UnlockRect();
}

// ---- Buffers ---------------------------------------------------------------------------------

template <typename Interface>
GlBuffer<Interface>::GlBuffer(GlDevice* device, uint32_t size, uint32_t format, bool dynamic,
                              bool mappable)
    : device_(device), count_(dynamic ? kDynamicTurns : 1), format_(format) {
    // A failed allocation ends construction before any GL name exists, so Valid() is false and the
    // destructor has nothing to delete.
    try {
        memory_.resize(size);
    } catch (const std::bad_alloc&) {
        return;
    }
    glGenBuffers(static_cast<GLsizei>(count_), names_.data());
    // Buffers are bound only through the VAO-free copy target, so the draw bindings stay put.
    for (uint32_t i = 0; i < count_; ++i) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, names_[i]);
        if (!dynamic || !mappable) {
            glBufferData(GL_COPY_WRITE_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
            continue;
        }
        // Persistent lets the mapping stay in place while draws read the buffer; coherent makes
        // CPU writes visible to later draws without an explicit flush.
        constexpr GLbitfield kMapping =
            GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        // Immutable storage that also takes uploads, for the locks that neither discard nor
        // promise not to overwrite.
        glBufferStorage(GL_COPY_WRITE_BUFFER, size, nullptr, kMapping | GL_DYNAMIC_STORAGE_BIT);
        // If mapping fails the pointer is null, and Unlock uploads through glBufferSubData
        // instead, which the dynamic storage bit allows.
        mapped_[i] =
            static_cast<uint8_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, size, kMapping));
    }
}

// Deleting a mapped buffer also unmaps it, so the mappings need no separate step; the fences are
// objects of their own and do.
template <typename Interface>
GlBuffer<Interface>::~GlBuffer() {
    if (!Valid()) return;
    for (uint32_t i = 0; i < count_; ++i) {
        device_->ForgetBuffer(names_[i]);
        if (fences_[i]) glDeleteSync(fences_[i]);
    }
    glDeleteBuffers(static_cast<GLsizei>(count_), names_.data());
}

// Makes no GL call: it records the range and flags for Unlock and points into memory_, which keeps
// its contents even on a discard and is not resized after construction.
template <typename Interface>
int32_t GlBuffer<Interface>::Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) {
    if (!data || locked_ || offset > memory_.size()) return kErrInvalidCall;
    if (size == 0) size = static_cast<uint32_t>(memory_.size()) - offset;  // 0 locks to the end
    // The offset was checked first, so the subtraction cannot wrap, as offset + size could. For a
    // 1024-byte buffer, offset 1000 with size 100 is refused because only 24 bytes remain.
    if (size > memory_.size() - offset) return kErrInvalidCall;
    locked_ = true;
    lock_offset_ = offset;
    lock_size_ = size;
    lock_flags_ = flags;
    *data = memory_.data() + offset;
    return kOk;
}

// Sends the locked range by one of three routes: a copy into the mapping, an upload into the
// existing storage, or, for a discarded single buffer, an upload into fresh storage. A read-only
// lock returns before any turn is taken.
template <typename Interface>
int32_t GlBuffer<Interface>::Unlock() {
    if (!locked_) return kErrInvalidCall;
    locked_ = false;
    if (lock_flags_ & LOCK_READONLY) return kOk;
    // A discard hands out other storage (draws still queued keep the old one); what lies
    // outside the locked range is undefined afterwards, as it is in Direct3D.
    const bool discard = (lock_flags_ & LOCK_DISCARD) != 0;
    if (discard && count_ > 1) {
        // Placed before moving on, so the fence covers the draws issued so far from the turn being
        // left. Unmapped turns need none, since GL orders glBufferSubData after those draws
        // itself.
        if (mapped_[current_]) fences_[current_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        current_ = (current_ + 1) % count_;
        // With three turns, discards move 0 to 1, 1 to 2, then 2 to 0; the third is the first to
        // find a fence, the one left on turn 0. The exchange empties the slot, so neither a later
        // discard nor the destructor deletes it again.
        if (GLsync fence = std::exchange(fences_[current_], nullptr)) {
            constexpr GLuint64 kSecond = 1000000000;
            // The flush bit gets the fence submitted to the GPU; an unflushed one might never
            // signal. A timeout just waits again, and any other result ends the loop.
            while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kSecond) ==
                   GL_TIMEOUT_EXPIRED) {
            }
            glDeleteSync(fence);
        }
    }
    // Draws made since cannot read the range: it was discarded, or the caller promised that
    // nothing drawn reads it.
    if (mapped_[current_] && (lock_flags_ & (LOCK_DISCARD | LOCK_NOOVERWRITE))) {
        // Plain memory writes are not ordered against queued draws, which is why locks with
        // neither flag go through glBufferSubData below.
        std::memcpy(mapped_[current_] + lock_offset_, memory_.data() + lock_offset_, lock_size_);
        return kOk;
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, Name());
    // A single buffer has no other turn to move to, so its storage is replaced: queued draws keep
    // the old one and the upload need not wait for them.
    if (discard && count_ == 1)
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(memory_.size()), nullptr,
                     GL_DYNAMIC_DRAW);
    glBufferSubData(GL_COPY_WRITE_BUFFER, lock_offset_, lock_size_, memory_.data() + lock_offset_);
    return kOk;
}

// The member templates are defined in this .cpp, so the two kinds in use are instantiated here for
// the other sources to link against. A further interface needs its own line.
template class GlBuffer<VertexBuffer>;
template class GlBuffer<IndexBuffer>;

}  // namespace qvn::gfx
