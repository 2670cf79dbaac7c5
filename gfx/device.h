// The graphics device: a Direct3D-8-style device on OpenGL 3.3 core.
//
// What it does: keeps one complete device state for the whole program (render states, texture
// stage states, transforms, lights, material, viewport, clip planes, vertex format, streams,
// textures, render target) with Direct3D's numeric values and meanings, creates textures,
// surfaces and buffers, and draws. Fixed-function state is turned into generated GLSL programs,
// cached by a key of only what changes the code (gfx/ffp_key.h, gfx/ffp_glsl.h).
//
// Conventions every caller can rely on:
//   - Every render target, the back buffer included, has row 0 at the top of the picture;
//     LockRect on any surface returns rows top first.
//   - Pre-transformed vertices (FVF_XYZRHW) are in pixels with Direct3D's integer pixel
//     centres: a quad from -0.5 to W-0.5 covers W pixels exactly.
//   - Transformed vertices use row vectors: clip = v x World x View x Projection, depth 0..1.
//   - Clear touches the current viewport only and ignores the write masks.
//   - SetRenderTarget resets the viewport to the whole target.
//   - X8 formats read alpha as 1, also as a blend's destination alpha.
//   - A stage that reads a texture while none is bound passes the previous colour through.
//
// What it does not do: it never creates windows or GL contexts. The host makes a context
// current (gfx/gl_context.h for headless use, SDL or Qt otherwise) and creates the device in it;
// Present blits the back buffer into the host's framebuffer through the present target.
//
// Ownership: objects are reference-counted as in Direct3D; Create* hands out one reference and
// Release drops it. Surfaces of a texture share the texture's count. Every object must be
// released before the device is destroyed. Single-threaded: the thread that owns the context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "gfx/d3d_types.h"

namespace qvn::gfx {

class Unknown {
  public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    virtual ~Unknown() = default;
};

class Surface : public Unknown {
  public:
    virtual int32_t GetDesc(SurfaceDesc* desc) = 0;
    // Rows top first. A lock without LOCK_READONLY writes the contents back on UnlockRect.
    virtual int32_t LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) = 0;
    virtual int32_t UnlockRect() = 0;
};

enum class TextureKind { k2D, kCube };

class BaseTexture : public Unknown {
  public:
    virtual TextureKind GetKind() const = 0;
    virtual uint32_t GetLevelCount() = 0;
};

class Texture : public BaseTexture {
  public:
    virtual int32_t GetLevelDesc(uint32_t level, SurfaceDesc* desc) = 0;
    virtual int32_t GetSurfaceLevel(uint32_t level, Surface** surface) = 0;  // adds a reference
    virtual int32_t LockRect(uint32_t level, LockedRect* locked, const Rect* rect,
                             uint32_t flags) = 0;
    virtual int32_t UnlockRect(uint32_t level) = 0;
};

class CubeTexture : public BaseTexture {
  public:
    virtual int32_t GetLevelDesc(uint32_t level, SurfaceDesc* desc) = 0;
    virtual int32_t GetCubeMapSurface(uint32_t face, uint32_t level, Surface** surface) = 0;
    virtual int32_t LockRect(uint32_t face, uint32_t level, LockedRect* locked, const Rect* rect,
                             uint32_t flags) = 0;
    virtual int32_t UnlockRect(uint32_t face, uint32_t level) = 0;
};

class VertexBuffer : public Unknown {
  public:
    // LOCK_DISCARD gives fresh storage; LOCK_NOOVERWRITE promises not to touch data in use.
    virtual int32_t Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
    virtual int32_t Unlock() = 0;
    virtual uint32_t GetSize() const = 0;
};

class IndexBuffer : public Unknown {
  public:
    virtual int32_t Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
    virtual int32_t Unlock() = 0;
    virtual uint32_t GetSize() const = 0;
    virtual uint32_t GetFormat() const = 0;  // FMT_INDEX16 or FMT_INDEX32
};

// Where Present shows the back buffer: a framebuffer of the host's context (0 for a window's
// default framebuffer) and its size. Without one, Present does nothing (headless).
struct PresentTarget {
    // Where the picture goes inside the target, from its top-left; the rest is black. An empty
    // rectangle is the whole target.
    struct Rectangle {
        int x = 0, y = 0, width = 0, height = 0;
    };
    uint32_t framebuffer = 0;
    int width = 0;
    int height = 0;
    Rectangle picture;
    std::function<void()> swap;  // e.g. SDL_GL_SwapWindow; may be empty
};

struct DeviceParams {
    uint32_t back_buffer_width = 640;
    uint32_t back_buffer_height = 480;
    uint32_t back_buffer_format = FMT_X8R8G8B8;
    bool auto_depth_stencil = true;
    uint32_t depth_stencil_format = FMT_D24S8;
    // Samples a pixel of the back buffer is drawn with: 0 or 1 none; 2, 4 or 8 multisampled
    // (as many as the GL offers, at most), resolved into the back buffer before anything reads
    // it (another target set, a copy of it, a lock, Present). Other targets are single-sampled.
    uint32_t multisample_samples = 0;
};

// Counters for benchmarks and tests.
struct DeviceStats {
    uint64_t draw_calls = 0;
    uint64_t primitives = 0;
    uint64_t programs_compiled = 0;
    uint64_t program_lookups = 0;
    uint64_t gl_state_changes = 0;  // GL calls the state shadow let through
};

class Device {
  public:
    virtual ~Device() = default;

    // Frame.
    virtual int32_t TestCooperativeLevel() = 0;
    virtual int32_t Reset() = 0;
    virtual int32_t BeginScene() = 0;
    virtual int32_t EndScene() = 0;
    virtual int32_t Present() = 0;
    // Clears the rectangles (all of the viewport when count is 0) within the current viewport.
    virtual int32_t Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z,
                          uint32_t stencil) = 0;
    virtual void SetPresentTarget(const PresentTarget& target) = 0;

    // Resources.
    virtual int32_t CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                  uint32_t format, uint32_t pool, Texture** texture) = 0;
    virtual int32_t CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage,
                                      uint32_t format, uint32_t pool, CubeTexture** texture) = 0;
    virtual int32_t CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                              Surface** surface) = 0;
    virtual int32_t CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format,
                                       Surface** surface) = 0;
    virtual int32_t CreateImageSurface(uint32_t width, uint32_t height, uint32_t format,
                                       Surface** surface) = 0;
    virtual int32_t CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t fvf, uint32_t pool,
                                       VertexBuffer** buffer) = 0;
    virtual int32_t CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool,
                                      IndexBuffer** buffer) = 0;

    // Surface operations.
    virtual int32_t CopyRects(Surface* source, const Rect* rects, uint32_t count,
                              Surface* destination, const Point* points) = 0;
    virtual int32_t GetBackBuffer(uint32_t index, Surface** surface) = 0;
    virtual int32_t GetRenderTarget(Surface** surface) = 0;
    virtual int32_t GetDepthStencilSurface(Surface** surface) = 0;
    // depth may be null (no depth buffer). Resets the viewport to the whole target. As in
    // Direct3D, color must be made as a render target (CreateRenderTarget, USAGE_RENDERTARGET).
    virtual int32_t SetRenderTarget(Surface* color, Surface* depth) = 0;

    // Fixed-function state.
    virtual int32_t SetRenderState(uint32_t state, uint32_t value) = 0;
    virtual int32_t GetRenderState(uint32_t state, uint32_t* value) = 0;
    virtual int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0;
    virtual int32_t GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) = 0;
    virtual int32_t SetTexture(uint32_t stage, BaseTexture* texture) = 0;  // null unbinds
    virtual int32_t SetTransform(uint32_t state, const Matrix* matrix) = 0;
    virtual int32_t GetTransform(uint32_t state, Matrix* matrix) = 0;
    virtual int32_t SetMaterial(const Material* material) = 0;
    virtual int32_t SetLight(uint32_t index, const Light* light) = 0;
    virtual int32_t LightEnable(uint32_t index, bool enable) = 0;
    virtual int32_t SetViewport(const Viewport* viewport) = 0;
    virtual int32_t GetViewport(Viewport* viewport) = 0;
    virtual int32_t SetClipPlane(uint32_t index, const float* plane) = 0;
    virtual int32_t SetVertexShader(uint32_t fvf) = 0;  // fixed function: the vertex format
    virtual int32_t SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) = 0;
    virtual int32_t SetIndices(IndexBuffer* buffer, uint32_t base_vertex_index) = 0;

    // Drawing.
    virtual int32_t DrawPrimitive(uint32_t type, uint32_t start_vertex, uint32_t count) = 0;
    virtual int32_t DrawIndexedPrimitive(uint32_t type, uint32_t min_index, uint32_t vertex_count,
                                         uint32_t start_index, uint32_t count) = 0;
    virtual int32_t DrawPrimitiveUP(uint32_t type, uint32_t count, const void* vertices,
                                    uint32_t stride) = 0;
    virtual int32_t DrawIndexedPrimitiveUP(uint32_t type, uint32_t min_index, uint32_t vertex_count,
                                           uint32_t count, const void* indices,
                                           uint32_t index_format, const void* vertices,
                                           uint32_t stride) = 0;

    // Diagnostics.
    virtual const DeviceStats& GetStats() const = 0;
    // Samples the back buffer is drawn with: 0 when it is not multisampled.
    virtual uint32_t GetMultisampleSamples() const = 0;
    // Off: every draw re-applies all GL state, so tests can prove the shadow right.
    virtual void SetStateShadowEnabled(bool enabled) = 0;
    // Forces TestCooperativeLevel to report a lost device (tests of the frame-skip path).
    virtual void SimulateDeviceLost(bool lost) = 0;
    virtual uint32_t MaxTextureSize() const = 0;
    // Waits until every command so far has run (benchmarks and frame timing).
    virtual void Finish() = 0;
    // Builds now, for every program of pre-transformed (2D) vertices built so far, its twin
    // with the alpha test switched: off where it was on, `func` where it was off. 2D effects
    // draw under the alpha test whoever drew before left set, so a draw prepared under one
    // setting meets the other mid-demo; a loader calls this once its draws have built their
    // programs. Transformed draws set the test themselves and get no twins.
    virtual void PrepareAlphaTestVariants(uint32_t func) = 0;
    // The host's own GL code (a toolkit painting its widgets) changed GL state behind the
    // device's back: forget what the device believes is set, so the next draw sets it all.
    virtual void ForgetGlState() = 0;
};

// Creates the device in the GL context current on this thread; null (with a trace) when the
// context lacks OpenGL 3.3 core.
std::unique_ptr<Device> CreateGlDevice(const DeviceParams& params);

}  // namespace qvn::gfx
