// The OpenGL implementation of Device. Internal to gfx/; everything else uses gfx/device.h.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "gfx/device.h"
#include "gfx/ffp_key.h"
#include "gfx/ffp_program_cache.h"
#include "gfx/fragment_program.h"
#include "gfx/gl.h"
#include "gfx/gl_internal.h"
#include "gfx/gl_state_shadow.h"

namespace qvn::gfx {

// Implements the device on OpenGL by keeping its state in ordinary members: render state in `ff_`,
// plus matrices, lights, textures and targets. Dirty flags and per-group version counters mark
// what has changed, and the private helpers turn that state into GL calls around a draw. GL
// bindings go through `gl_`, so code that calls GL directly must tell the shadow afterwards.
// Fragment programs share the targets, the shadow and the pipeline state with fixed-function
// drawing, and must leave both the vertex array and the dirty flags fit for the next such draw.
class GlDevice final : public Device, public FragmentPrograms {
  public:
    explicit GlDevice(const DeviceParams& params);
    ~GlDevice() override;
    // A constructor cannot return an error code, so whoever creates the device has to ask here
    // before using it. The flag starts out false.
    bool Valid() const { return valid_; }

    int32_t TestCooperativeLevel() override;
    // Reports success without changing anything: resources, state and targets stay as they were
    // before the call.
    int32_t Reset() override { return kOk; }
    int32_t BeginScene() override;
    int32_t EndScene() override;
    int32_t Present() override;
    int32_t Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z,
                  uint32_t stencil) override;
    // Only stores the description; no GL work happens at this point.
    void SetPresentTarget(const PresentTarget& target) override { present_target_ = target; }

    int32_t CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                          uint32_t format, uint32_t pool, Texture** texture) override;
    int32_t CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format,
                              uint32_t pool, CubeTexture** texture) override;
    int32_t CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                      Surface** surface) override;
    int32_t CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format,
                               Surface** surface) override;
    int32_t CreateImageSurface(uint32_t width, uint32_t height, uint32_t format,
                               Surface** surface) override;
    int32_t CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t fvf, uint32_t pool,
                               VertexBuffer** buffer) override;
    int32_t CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool,
                              IndexBuffer** buffer) override;

    int32_t CopyRects(Surface* source, const Rect* rects, uint32_t count, Surface* destination,
                      const Point* points) override;
    int32_t GetBackBuffer(uint32_t index, Surface** surface) override;
    int32_t GetRenderTarget(Surface** surface) override;
    int32_t GetDepthStencilSurface(Surface** surface) override;
    int32_t SetRenderTarget(Surface* color, Surface* depth) override;

    int32_t SetRenderState(uint32_t state, uint32_t value) override;
    int32_t GetRenderState(uint32_t state, uint32_t* value) override;
    int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override;
    int32_t GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) override;
    int32_t SetTexture(uint32_t stage, BaseTexture* texture) override;
    int32_t SetTransform(uint32_t state, const Matrix* matrix) override;
    int32_t GetTransform(uint32_t state, Matrix* matrix) override;
    int32_t SetMaterial(const Material* material) override;
    int32_t SetLight(uint32_t index, const Light* light) override;
    int32_t LightEnable(uint32_t index, bool enable) override;
    int32_t SetViewport(const Viewport* viewport) override;
    int32_t GetViewport(Viewport* viewport) override;
    int32_t SetClipPlane(uint32_t index, const float* plane) override;
    int32_t SetVertexShader(uint32_t fvf) override;
    int32_t SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) override;
    int32_t SetIndices(IndexBuffer* buffer, uint32_t base_vertex_index) override;

    int32_t DrawPrimitive(uint32_t type, uint32_t start_vertex, uint32_t count) override;
    int32_t DrawIndexedPrimitive(uint32_t type, uint32_t min_index, uint32_t vertex_count,
                                 uint32_t start_index, uint32_t count) override;
    int32_t DrawPrimitiveUP(uint32_t type, uint32_t count, const void* vertices,
                            uint32_t stride) override;
    int32_t DrawIndexedPrimitiveUP(uint32_t type, uint32_t min_index, uint32_t vertex_count,
                                   uint32_t count, const void* indices, uint32_t index_format,
                                   const void* vertices, uint32_t stride) override;

    const DeviceStats& GetStats() const override;
    uint32_t GetMultisampleSamples() const override { return samples_; }
    void SetStateShadowEnabled(bool enabled) override;
    // Only sets a flag. GL objects and device state are left alone, so clearing it needs no
    // restoring.
    void SimulateDeviceLost(bool lost) override { simulate_lost_ = lost; }
    uint32_t MaxTextureSize() const override { return max_texture_size_; }
    // Blocks until GL has completed all commands issued so far, which makes it costly inside a
    // frame.
    void Finish() override { glFinish(); }
    void PrepareAlphaTestVariants(uint32_t func) override;
    void ForgetGlState() override;

    // Fragment programs (gfx/gl_fragment_program.cpp).
    int32_t CreateFragmentProgram(const char* source, FragmentProgram** program,
                                  std::string* errors) override;
    int32_t DrawFragmentProgram(FragmentProgram* program, const FragmentTexture* textures,
                                uint32_t count) override;
    int32_t CopyTargetFlipped(Texture* texture) override;
    // Objects that own GL names need the shadow too: a fragment program reports its name here
    // before deleting it, because GL may give the same number to a later object.
    GlStateShadow& Gl() { return gl_; }

    // For the resource classes.
    void BindTextureForTransfer(GLenum target, GLuint texture);
    // Before `surface` is read: when it is the multisampled back buffer, what was drawn since
    // the last resolve goes into its texture.
    void ResolveBeforeRead(const GlSurface* surface);
    // A surface pointer or GL name kept by the device must not outlive its object. Both addresses
    // and GL names can be reused, and a stale entry would then match something unrelated.
    void ForgetSurface(GlSurface* surface);
    void ForgetTexture(GLuint texture);
    void ForgetBuffer(GLuint buffer);

  private:
    // The values index `versions_`, so they must stay contiguous from zero. `kGroupCount` is the
    // array size, not a group; new groups go before it.
    enum UniformGroup {
        kTransforms,
        kMaterial,
        kLights,
        kFog,
        kMisc,
        kTextureMatrices,
        kClipPlanes,
        kGroupCount
    };
    // Programs carry their own array of seen versions. Adding more groups than it has room for
    // stops the build here instead of indexing past its end.
    static_assert(kGroupCount <= std::tuple_size_v<decltype(FfpProgram::seen_versions)>);

    bool BeginDraw();
    void ApplyPipelineState();
    void ApplyTextures(const FixedFunctionKey& key);
    void UploadUniforms(FfpProgram& program, const FixedFunctionKey& key);
    enum class UniformShape { kFloat, kVec4, kMat3, kMat4 };
    // Sends `count` values of `shape` unless the program holds exactly these already.
    void Upload(FfpProgram& program, FfpUniform uniform, UniformShape shape, const float* values,
                int count = 1);
    void SetVertexLayout(GLuint buffer, size_t offset, uint32_t fvf, uint32_t stride);
    size_t Stream(GLuint buffer, const void* data, size_t size, size_t alignment);
    // A null `depth` asks for a colour-only framebuffer, as the flipped copy does for its
    // destination. A result of 0 means that none could be provided, and callers have to check for
    // it.
    GLuint FramebufferFor(GlSurface* color, GlSurface* depth);
    // Needed before drawing and again after code that has bound other framebuffers, such as the
    // blit in `CopyTargetFlipped`.
    void BindCurrentTarget();
    // A counter serves several programs where a single dirty flag could not. With a group at
    // version 6, a program that last saw 4 is behind while one that saw 6 is current, and neither
    // has to clear anything for the other.
    void Touch(UniformGroup group) { ++versions_[group]; }

    bool valid_ = false;
    bool simulate_lost_ = false;
    bool in_scene_ = false;
    uint32_t max_texture_size_ = 0;
    bool buffer_storage_ = false;  // GL 4.4: dynamic buffers stay mapped
    GlStateShadow gl_;
    // Mutable so that const members such as `GetStats` may still bring the numbers up to date.
    mutable DeviceStats stats_;
    PresentTarget present_target_;

    // Device state.
    FixedFunctionState ff_;
    // Starts true so that the first draw sends the whole state. Fragment draws and flipped copies
    // also set it, since they change GL state without changing `ff_`.
    bool pipeline_dirty_ = true;
    bool key_dirty_ = true;
    FixedFunctionKey key_{};
    Matrix world_ = Matrix::Identity(), view_ = Matrix::Identity(),
           projection_ = Matrix::Identity();
    std::array<Matrix, kMaxTextureStages> texture_matrices_;
    Material material_{};
    std::array<Light, kMaxLights> lights_{};
    Viewport viewport_{};
    std::array<std::array<float, 4>, kMaxClipPlanes> clip_planes_{};
    std::array<BaseTexture*, kMaxTextureStages> textures_{};
    std::array<uint64_t, kGroupCount> versions_{};
    GlBuffer<VertexBuffer>* stream_buffer_ = nullptr;
    uint32_t stream_stride_ = 0;
    GlBuffer<IndexBuffer>* index_buffer_ = nullptr;
    uint32_t base_vertex_ = 0;

    // Multisampling of the back buffer: while it is the target (with the automatic depth
    // surface or none) drawing goes into these renderbuffers, resolved into its texture before
    // anything reads it.
    uint32_t samples_ = 0;
    GLuint msaa_color_ = 0, msaa_depth_ = 0;
    // Two framebuffers cover drawing with and without the depth renderbuffer, so switching between
    // the two need not change attachments.
    GLuint msaa_framebuffer_ = 0, msaa_framebuffer_no_depth_ = 0;
    bool msaa_dirty_ = false;
    bool DrawsMultisampled() const;
    void CreateMultisampleBuffers(const DeviceParams& params);

    // Render targets.
    GlTexture* back_buffer_ = nullptr;
    GlSurface* auto_depth_ = nullptr;
    // `CopyTargetFlipped` reads from this surface and therefore refuses a texture whose top
    // surface is the same one.
    GlSurface* color_target_ = nullptr;
    GlSurface* depth_target_ = nullptr;
    // Keyed by GL values, not surface pointers, so two surfaces that describe the same attachments
    // find the same framebuffer.
    std::map<std::tuple<GLuint, GLenum, GLint, GLuint>, GLuint> framebuffers_;

    // GL objects of the device itself.
    GLuint vertex_array_ = 0;
    GLuint stream_vbo_ = 0, stream_ibo_ = 0;
    size_t stream_vbo_offset_ = 0, stream_ibo_offset_ = 0;
    // 4 << 20 is 4,194,304 bytes, or 4 MiB.
    static constexpr size_t kStreamSize = 4u << 20;
    // Separate from `fragment_samplers_`, so a fragment draw binds other sampler objects and
    // leaves the parameters of these untouched.
    std::array<GLuint, kMaxTextureStages> samplers_{};
    std::array<std::array<uint32_t, 9>, kMaxTextureStages> sampler_values_{};
    FfpProgramCache programs_;
    FfpProgram* current_program_ = nullptr;
    // Fragment programs: the shared vertex stage, an attribute-less vertex array, and samplers
    // indexed by linear * 2 + repeat.
    GLuint fragment_vertex_shader_ = 0;
    // Zero until the first fragment draw. That draw creates the samplers below in the same step,
    // so this one name tells whether both exist.
    GLuint empty_vertex_array_ = 0;
    std::array<GLuint, 4> fragment_samplers_{};
    // Remembers what the device's vertex array was last set up for. The buffer starts as ~0u
    // because 0 already means "no buffer" in GL; the first real layout therefore differs from it.
    struct VertexLayout {
        GLuint buffer = ~0u;
        size_t offset = 0;
        uint32_t fvf = 0, stride = 0;
    } layout_;
};

}  // namespace qvn::gfx
