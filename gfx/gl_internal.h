// Internals of the OpenGL device shared by its .cpp files: the format table, the resource
// classes and the device class itself. Included only by gfx/gl_*.cpp.
#pragma once

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gfx/device.h"
#include "gfx/ffp_key.h"
#include "gfx/gl.h"

namespace qvn::gfx {

// How a Direct3D format is stored and transferred in GL.
struct GlFormat {
    uint32_t format = FMT_UNKNOWN;
    GLenum internal_format = 0;
    GLenum transfer_format = 0;
    GLenum transfer_type = 0;
    uint32_t bytes_per_pixel = 0;
    std::array<GLint, 4> swizzle{GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    bool x_alpha = false;  // an X8-style format whose alpha reads as 1
    bool depth = false;
    bool stencil = false;
};
// Null for formats the device cannot hold.
const GlFormat* FindGlFormat(uint32_t format);

class GlDevice;
class GlTextureBase;

// Reference counting shared by every object.
template <typename Interface>
class RefCountedObject : public Interface {
  public:
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    uint32_t references_ = 1;
};

// A colour or depth surface: one level (and face) of a texture, a stand-alone render target,
// a depth-stencil renderbuffer, or an image surface in system memory.
class GlSurface final : public Surface {
  public:
    enum class Storage { kTextureLevel, kDepthRenderbuffer, kSystemMemory };

    GlSurface(GlDevice* device, Storage storage, const GlFormat* format, uint32_t width,
              uint32_t height, uint32_t usage, uint32_t pool);
    ~GlSurface() override;

    uint32_t AddRef() override;
    uint32_t Release() override;
    int32_t GetDesc(SurfaceDesc* desc) override;
    int32_t LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) override;
    int32_t UnlockRect() override;

    // The whole surface's pixels, rows top first, tightly packed.
    bool ReadPixels(std::vector<uint8_t>& pixels);
    // Replaces a rectangle from tightly packed rows of `row_pixels` pixels each.
    bool WritePixels(const Rect& rect, const uint8_t* pixels, uint32_t row_pixels);

    GlDevice* device;
    Storage storage;
    const GlFormat* format;
    uint32_t width, height, usage, pool;
    GlTextureBase* container = nullptr;  // for texture levels: the owner of the count
    GLenum target = GL_TEXTURE_2D;       // GL_TEXTURE_2D or a cube face target
    GLuint texture = 0;                  // texture levels
    GLint level = 0;
    GLuint renderbuffer = 0;      // depth-stencil surfaces
    std::vector<uint8_t> memory;  // system memory surfaces, and lock staging
    uint32_t own_references = 1;

  private:
    bool locked_ = false;
    bool lock_writes_ = false;
    Rect lock_rect_{};
    std::vector<uint8_t> staging_;
};

class GlTextureBase {
  public:
    virtual ~GlTextureBase() = default;
    virtual uint32_t AddRefContainer() = 0;
    virtual uint32_t ReleaseContainer() = 0;
    GLuint texture = 0;
    GLenum target = GL_TEXTURE_2D;
    uint32_t levels = 1;
    const GlFormat* format = nullptr;
};

class GlTexture final : public RefCountedObject<Texture>, public GlTextureBase {
  public:
    GlTexture(GlDevice* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
              const GlFormat* format, uint32_t pool);
    ~GlTexture() override;
    bool Valid() const { return texture != 0; }

    uint32_t AddRefContainer() override { return AddRef(); }
    uint32_t ReleaseContainer() override { return Release(); }
    TextureKind GetKind() const override { return TextureKind::k2D; }
    uint32_t GetLevelCount() override { return levels; }
    int32_t GetLevelDesc(uint32_t level, SurfaceDesc* desc) override;
    int32_t GetSurfaceLevel(uint32_t level, Surface** surface) override;
    int32_t LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) override;
    int32_t UnlockRect(uint32_t level) override;

    std::vector<std::unique_ptr<GlSurface>> surfaces;
    GlDevice* device;
};

class GlCubeTexture final : public RefCountedObject<CubeTexture>, public GlTextureBase {
  public:
    GlCubeTexture(GlDevice* device, uint32_t edge, uint32_t levels, uint32_t usage,
                  const GlFormat* format, uint32_t pool);
    ~GlCubeTexture() override;
    bool Valid() const { return texture != 0; }

    uint32_t AddRefContainer() override { return AddRef(); }
    uint32_t ReleaseContainer() override { return Release(); }
    TextureKind GetKind() const override { return TextureKind::kCube; }
    uint32_t GetLevelCount() override { return levels; }
    int32_t GetLevelDesc(uint32_t level, SurfaceDesc* desc) override;
    int32_t GetCubeMapSurface(uint32_t face, uint32_t level, Surface** surface) override;
    int32_t LockRect(uint32_t face, uint32_t level, LockedRect* locked, const Rect* rect,
                     uint32_t flags) override;
    int32_t UnlockRect(uint32_t face, uint32_t level) override;

    std::vector<std::unique_ptr<GlSurface>> surfaces;  // face-major: face * levels + level
    GlDevice* device;
};

// Vertex and index buffers keep a CPU copy: Lock hands out a pointer into it and Unlock
// uploads the locked range. A dynamic buffer takes turns among a few GL buffers at each discard
// rather than orphaning its storage: fresh storage is allocated and cleared every time, while GL
// already orders an upload after the draws that read the buffer before. Where GL 4.4 buffer
// storage is available, a dynamic buffer's turns stay mapped: a discarding or no-overwrite
// Unlock copies into the mapping without a GL call, and a discard waits for the fence the turn
// it comes back to was left with.
template <typename Interface>
class GlBuffer final : public RefCountedObject<Interface> {
  public:
    GlBuffer(GlDevice* device, uint32_t size, uint32_t format, bool dynamic, bool mappable);
    ~GlBuffer() override;
    int32_t Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) override;
    int32_t Unlock() override;
    uint32_t GetSize() const override { return static_cast<uint32_t>(memory_.size()); }
    uint32_t GetFormat() const { return format_; }
    // The GL buffer to draw from; a dynamic buffer's changes at each discard.
    GLuint Name() const { return names_[current_]; }
    bool Valid() const { return names_[0] != 0; }

  private:
    static constexpr uint32_t kDynamicTurns = 3;

    GlDevice* device_;
    std::array<GLuint, kDynamicTurns> names_{};
    std::array<uint8_t*, kDynamicTurns> mapped_{};
    std::array<GLsync, kDynamicTurns> fences_{};
    uint32_t count_ = 1, current_ = 0;
    uint32_t format_;
    std::vector<uint8_t> memory_;
    bool locked_ = false;
    uint32_t lock_offset_ = 0, lock_size_ = 0;
    uint32_t lock_flags_ = 0;
};

}  // namespace qvn::gfx
