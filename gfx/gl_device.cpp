// The OpenGL device: frame, targets, state and draws.
//
// Sections: creation · frame · resources · surface operations and render targets · state ·
// uniforms · pipeline state · drawing · stats.
//
// Elsewhere: the program key (gfx/ffp_key.h), its GLSL (gfx/ffp_glsl.h), the program cache
// (gfx/ffp_program_cache.h), Direct3D-to-GL value tables (gfx/d3d_gl_tables.h), matrix
// arithmetic (gfx/matrix_math.h), the GL state shadow (gfx/gl_state_shadow.h) and the resource
// classes (gfx/gl_resources.cpp).
#include "gfx/gl_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/assert.h"
#include "app/diagnostics.h"
#include "gfx/counted_ref.h"
#include "gfx/d3d_gl_tables.h"
#include "gfx/matrix_math.h"

namespace qvn::gfx {

// ---- Creation --------------------------------------------------------------------------------

std::unique_ptr<Device> CreateGlDevice(const DeviceParams& params) {
    // The context must already be current, since these queries and everything in the constructor
    // go to it. The minor version counts only for major 3: 3.2 is refused, while 3.3 and 4.0 pass.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3)) {
        Trace("CreateGlDevice(): OpenGL %i.%i is too old, 3.3 core is needed\n", major, minor);
        return nullptr;
    }
    // The constructor has no return value to report a failed step with, so Valid() tells, and a
    // half-built device is destroyed here.
    auto device = std::make_unique<GlDevice>(params);
    if (!device->Valid()) return nullptr;
    return device;
}

namespace {

// Direct3D's own defaults for a new device.
void SetDirect3DDefaults(FixedFunctionState& ff) {
    // States not listed here keep the zero from FixedFunctionState's initialisers. Float values
    // are stored by their bit pattern in these integer slots, and turned back with BitsFloat when
    // they are uploaded.
    uint32_t* rs = ff.render_states;
    rs[RS_ZENABLE] = ZB_TRUE;
    rs[RS_FILLMODE] = FILL_SOLID;
    rs[RS_SHADEMODE] = SHADE_GOURAUD;
    rs[RS_ZWRITEENABLE] = 1;
    rs[RS_LASTPIXEL] = 1;
    rs[RS_SRCBLEND] = BLEND_ONE;
    rs[RS_DESTBLEND] = BLEND_ZERO;
    rs[RS_CULLMODE] = CULL_CCW;
    rs[RS_ZFUNC] = CMP_LESSEQUAL;
    rs[RS_ALPHAFUNC] = CMP_ALWAYS;
    rs[RS_FOGEND] = FloatBits(1.0f);
    rs[RS_FOGDENSITY] = FloatBits(1.0f);
    rs[RS_STENCILFAIL] = rs[RS_STENCILZFAIL] = rs[RS_STENCILPASS] = STENCILOP_KEEP;
    rs[RS_STENCILFUNC] = CMP_ALWAYS;
    rs[RS_STENCILMASK] = rs[RS_STENCILWRITEMASK] = rs[RS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[RS_CLIPPING] = 1;
    rs[RS_LIGHTING] = 1;
    rs[RS_COLORVERTEX] = 1;
    rs[RS_LOCALVIEWER] = 1;
    rs[RS_DIFFUSEMATERIALSOURCE] = MCS_COLOR1;
    rs[RS_SPECULARMATERIALSOURCE] = MCS_COLOR2;
    rs[RS_POINTSIZE] = rs[RS_POINTSIZE_MIN] = FloatBits(1.0f);
    rs[RS_POINTSCALE_A] = FloatBits(1.0f);
    rs[RS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs[RS_PATCHSEGMENTS] = FloatBits(1.0f);
    rs[RS_POINTSIZE_MAX] = FloatBits(64.0f);
    rs[RS_COLORWRITEENABLE] = 15;
    rs[RS_BLENDOP] = BLENDOP_ADD;
    // Only stage 0 starts enabled: it multiplies the texture with the current colour and takes
    // alpha from the texture. The disabled colour op of stage 1 ends the chain. Each stage starts
    // with the coordinate set of its own number.
    for (uint32_t s = 0; s < kMaxTextureStages; ++s) {
        uint32_t* ts = ff.stage_states[s];
        ts[TSS_COLOROP] = s == 0 ? TOP_MODULATE : TOP_DISABLE;
        ts[TSS_COLORARG1] = TA_TEXTURE;
        ts[TSS_COLORARG2] = TA_CURRENT;
        ts[TSS_ALPHAOP] = s == 0 ? TOP_SELECTARG1 : TOP_DISABLE;
        ts[TSS_ALPHAARG1] = TA_TEXTURE;
        ts[TSS_ALPHAARG2] = TA_CURRENT;
        ts[TSS_TEXCOORDINDEX] = s;
        ts[TSS_ADDRESSU] = ts[TSS_ADDRESSV] = ts[TSS_ADDRESSW] = TADDRESS_WRAP;
        ts[TSS_MAGFILTER] = ts[TSS_MINFILTER] = TEXF_POINT;
        ts[TSS_MAXANISOTROPY] = 1;
        ts[TSS_COLORARG0] = ts[TSS_ALPHAARG0] = ts[TSS_RESULTARG] = TA_CURRENT;
    }
}

}  // namespace

// Makes the GL objects first, then the back buffer, depth surface and target through the device's
// own methods, which rely on the limits and defaults set before them. An early return skips the
// assignment to valid_ at the end, which needs the first Clear to be done and GL to report no
// error.
GlDevice::GlDevice(const DeviceParams& params) {
    SetDirect3DDefaults(ff_);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    max_texture_size_ = static_cast<uint32_t>(max_size);
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // glBufferStorage became core in OpenGL 4.4, so 4.3 gives false and 4.4 true. The flag is
    // handed to each vertex and index buffer the device creates.
    buffer_storage_ = major > 4 || (major == 4 && minor >= 4);
    // A new program starts with seen version 0 for each group, so starting at 1 here makes every
    // uniform group stale the first time a program is used.
    versions_.fill(1);
    for (auto& m : texture_matrices_) m = Matrix::Identity();

    glGenVertexArrays(1, &vertex_array_);
    // The element buffer binding is part of the vertex array in a core context, so the array has
    // to be bound before stream_ibo_ is.
    gl_.BindVertexArray(vertex_array_);
    glGenBuffers(1, &stream_vbo_);
    glGenBuffers(1, &stream_ibo_);
    gl_.BindArrayBuffer(stream_vbo_);
    glBufferData(GL_ARRAY_BUFFER, kStreamSize, nullptr, GL_STREAM_DRAW);
    gl_.BindElementBuffer(stream_ibo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, kStreamSize, nullptr, GL_STREAM_DRAW);
    glGenSamplers(kMaxTextureStages, samplers_.data());
    // No valid address mode is ~0u, so the first draw that uses a stage finds a difference and
    // writes its sampler parameters.
    for (auto& values : sampler_values_) values.fill(~0u);
    // Rows are transferred tightly packed. With GL's default alignment of 4, a 16-bit image 3
    // pixels wide would be taken as 8 bytes a row instead of 6.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Direct3D takes flat-shaded colours from a triangle's first vertex.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glFrontFace(GL_CCW);
    // Lets gl_PointSize from the vertex shader set the size of points; otherwise GL would use
    // glPointSize.
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);

    Texture* back = nullptr;
    if (CreateTexture(params.back_buffer_width, params.back_buffer_height, 1, USAGE_RENDERTARGET,
                      params.back_buffer_format, POOL_DEFAULT, &back) != kOk)
        return;
    back_buffer_ = static_cast<GlTexture*>(back);
    if (params.auto_depth_stencil) {
        Surface* depth = nullptr;
        if (CreateDepthStencilSurface(params.back_buffer_width, params.back_buffer_height,
                                      params.depth_stencil_format, &depth) != kOk)
            return;
        auto_depth_ = static_cast<GlSurface*>(depth);
    }
    // Has to come after the back buffer and depth surface, whose size and formats it copies, and
    // before SetRenderTarget, which chooses between the multisampled framebuffer and the plain
    // one.
    CreateMultisampleBuffers(params);
    if (SetRenderTarget(back_buffer_->surfaces[0].get(), auto_depth_) != kOk) return;
    Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    valid_ = glGetError() == GL_NO_ERROR;
}

GlDevice::~GlDevice() {
    // Drops the device's references first: stage textures, stream and index buffers, the current
    // targets, and last the ones held since creation. A surface that is both the current target
    // and the automatic depth or back buffer is held twice, hence the two rounds of releases.
    for (uint32_t s = 0; s < kMaxTextureStages; ++s) SetTexture(s, nullptr);
    SetStreamSource(0, nullptr, 0);
    SetIndices(nullptr, 0);
    if (color_target_) color_target_->Release();
    if (depth_target_) depth_target_->Release();
    color_target_ = depth_target_ = nullptr;
    if (auto_depth_) auto_depth_->Release();
    if (back_buffer_) back_buffer_->Release();
    // These are the framebuffers that no ForgetSurface call has removed from the map.
    for (auto& [key, framebuffer] : framebuffers_) glDeleteFramebuffers(1, &framebuffer);
    for (GLuint framebuffer : {msaa_framebuffer_, msaa_framebuffer_no_depth_})
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    for (GLuint renderbuffer : {msaa_color_, msaa_depth_})
        if (renderbuffer) glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteSamplers(kMaxTextureStages, samplers_.data());
    if (fragment_vertex_shader_) glDeleteShader(fragment_vertex_shader_);
    if (empty_vertex_array_) glDeleteVertexArrays(1, &empty_vertex_array_);
    if (fragment_samplers_[0])
        glDeleteSamplers(static_cast<GLsizei>(fragment_samplers_.size()),
                         fragment_samplers_.data());
    glDeleteBuffers(1, &stream_vbo_);
    glDeleteBuffers(1, &stream_ibo_);
    glDeleteVertexArrays(1, &vertex_array_);
}

// ---- Frame -----------------------------------------------------------------------------------

int32_t GlDevice::TestCooperativeLevel() {
    return simulate_lost_ ? kErrDeviceLost : kOk;
}

// BeginScene and EndScene only check that they come in pairs; the draw methods below do not test
// in_scene_.
int32_t GlDevice::BeginScene() {
    if (in_scene_) return kErrInvalidCall;
    in_scene_ = true;
    return kOk;
}

int32_t GlDevice::EndScene() {
    if (!in_scene_) return kErrInvalidCall;
    in_scene_ = false;
    return kOk;
}

// Copies the back buffer to the host's framebuffer and calls its swap function. With an empty
// window size it does nothing and still reports success. It ends by binding the device's own
// target again and marking the pipeline state dirty, because the scissor test and colour mask were
// changed for the copy.
int32_t GlDevice::Present() {
    if (present_target_.width <= 0 || present_target_.height <= 0) return kOk;
    GlSurface* back = back_buffer_->surfaces[0].get();
    // The resolve binds framebuffers, and FramebufferFor leaves 0 bound when it makes a new one,
    // so both have to come before the read and draw bindings below.
    ResolveBeforeRead(back);
    const GLuint source = FramebufferFor(back, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, present_target_.framebuffer);
    // The two bindings above went round the shadow, so it has to drop what it believes is bound;
    // otherwise BindCurrentTarget could skip a bind that is needed.
    gl_.ForgetBoundFramebuffer();
    // The scissor cuts both clears and blits, and the colour mask limits clears, so a setting left
    // from a draw would keep parts of the window from being written.
    gl_.Enable(GL_SCISSOR_TEST, false);
    gl_.ColorMask(true, true, true, true);
    const int window_width = present_target_.width, window_height = present_target_.height;
    PresentTarget::Rectangle picture = present_target_.picture;
    // An unset picture fills the window. Its y counts from the top: in a window 600 high, a
    // picture at y 75 and 450 high is blitted to window rows 525 down to 75.
    if (picture.width <= 0 || picture.height <= 0) picture = {0, 0, window_width, window_height};
    if (picture.x > 0 || picture.y > 0 || picture.x + picture.width < window_width ||
        picture.y + picture.height < window_height) {
        // The bars: a window's buffers keep whatever was last in them.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Our row 0 is the top; a window's is the bottom: the blit flips.
    glBlitFramebuffer(0, 0, static_cast<GLint>(back->width), static_cast<GLint>(back->height),
                      picture.x, window_height - picture.y, picture.x + picture.width,
                      window_height - picture.y - picture.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    BindCurrentTarget();
    pipeline_dirty_ = true;
    if (present_target_.swap) present_target_.swap();
    return kOk;
}

// Each rectangle is cut to the viewport and cleared through the scissor, since glClear takes no
// rectangle. With a viewport of 640 x 480 at 0, 0, a rectangle from 600, 400 to 700, 500 becomes a
// scissor at 600, 400 of 40 x 80. Depth and stencil flags are ignored when the target lacks that
// buffer.
int32_t GlDevice::Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z,
                        uint32_t stencil) {
    BindCurrentTarget();
    GLbitfield bits = 0;
    if (flags & CLEAR_TARGET) bits |= GL_COLOR_BUFFER_BIT;
    if ((flags & CLEAR_ZBUFFER) && depth_target_) bits |= GL_DEPTH_BUFFER_BIT;
    if ((flags & CLEAR_STENCIL) && depth_target_ && depth_target_->format->stencil)
        bits |= GL_STENCIL_BUFFER_BIT;
    if (!bits) return kOk;
    // A clear ignores the write masks and reaches only the viewport.
    gl_.ColorMask(true, true, true, true);
    gl_.DepthMask(true);
    gl_.StencilMask(0xFF);
    gl_.Enable(GL_SCISSOR_TEST, true);
    float c[4];
    ColorToFloats(color, c);
    if (color_target_->format->x_alpha) c[3] = 1.0f;  // X8 targets keep alpha 1 for blending
    glClearColor(c[0], c[1], c[2], c[3]);
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glClearStencil(static_cast<GLint>(stencil & 0xFF));
    const Rect whole{static_cast<int32_t>(viewport_.x), static_cast<int32_t>(viewport_.y),
                     static_cast<int32_t>(viewport_.x + viewport_.width),
                     static_cast<int32_t>(viewport_.y + viewport_.height)};
    // A count without a list, or a list with count 0, means one pass over the whole viewport.
    const uint32_t n = (count && rects) ? count : 1;
    for (uint32_t i = 0; i < n; ++i) {
        const Rect r = (count && rects) ? rects[i] : whole;
        const int32_t left = std::max(r.left, whole.left), top = std::max(r.top, whole.top);
        const int32_t right = std::min(r.right, whole.right),
                      bottom = std::min(r.bottom, whole.bottom);
        // A rectangle outside the viewport gives an empty or negative size here, and glScissor
        // rejects a negative one.
        if (left >= right || top >= bottom) continue;
        gl_.Scissor(left, top, right - left, bottom - top);
        glClear(bits);
    }
    // Masks, scissor test and scissor box were set for the clear, so the next draw has to apply
    // the render states again.
    pipeline_dirty_ = true;
    return kOk;
}

// ---- Resources -------------------------------------------------------------------------------

int32_t GlDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                uint32_t format, uint32_t pool, Texture** texture) {
    if (!texture) return kErrInvalidCall;
    *texture = nullptr;
    // Depth formats are refused here; they go through CreateDepthStencilSurface. The output is
    // null already, so the caller does not keep an old pointer after a failure.
    const GlFormat* gl_format = FindGlFormat(format);
    if (!gl_format || gl_format->depth || width == 0 || height == 0 || width > max_texture_size_ ||
        height > max_texture_size_)
        return kErrInvalidCall;
    CountedRef<GlTexture> created(
        new (std::nothrow) GlTexture(this, width, height, levels, usage, gl_format, pool));
    // The holder frees a texture that failed to set up. On success Detach hands its reference to
    // the caller.
    if (!created || !created->Valid()) return kErrOutOfVideoMemory;
    *texture = created.Detach();
    return kOk;
}

int32_t GlDevice::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format,
                                    uint32_t pool, CubeTexture** texture) {
    if (!texture) return kErrInvalidCall;
    *texture = nullptr;
    const GlFormat* gl_format = FindGlFormat(format);
    if (!gl_format || gl_format->depth || edge == 0 || edge > max_texture_size_)
        return kErrInvalidCall;
    CountedRef<GlCubeTexture> created(
        new (std::nothrow) GlCubeTexture(this, edge, levels, usage, gl_format, pool));
    if (!created || !created->Valid()) return kErrOutOfVideoMemory;
    *texture = created.Detach();
    return kOk;
}

int32_t GlDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                            Surface** surface) {
    if (!surface) return kErrInvalidCall;
    *surface = nullptr;
    // The reverse of the texture check: only depth formats pass. The storage is a renderbuffer,
    // which can be attached to a framebuffer but not sampled.
    const GlFormat* gl_format = FindGlFormat(format);
    if (!gl_format || !gl_format->depth || width == 0 || height == 0 || width > max_texture_size_ ||
        height > max_texture_size_)
        return kErrInvalidCall;
    auto* created =
        new (std::nothrow) GlSurface(this, GlSurface::Storage::kDepthRenderbuffer, gl_format, width,
                                     height, USAGE_DEPTHSTENCIL, POOL_DEFAULT);
    if (!created) return kErrOutOfVideoMemory;
    glGenRenderbuffers(1, &created->renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, created->renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, gl_format->internal_format, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
    *surface = created;
    return kOk;
}

int32_t GlDevice::CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format,
                                     Surface** surface) {
    if (!surface) return kErrInvalidCall;
    *surface = nullptr;
    CountedRef<Texture> texture;
    const int32_t result =
        CreateTexture(width, height, 1, USAGE_RENDERTARGET, format, POOL_DEFAULT, texture.Out());
    if (result != kOk) return result;
    // A stand-alone target is the level of a texture that nobody else sees.
    auto* owner = static_cast<GlTexture*>(texture.get());
    // Takes the level out of its texture and makes it stand alone: it has no container any more,
    // and its own count starts at the one reference the caller gets. The owner's GL name is
    // cleared before Reset, so that the owner's end does not take the texture away from the
    // surface.
    GlSurface* level = owner->surfaces[0].release();
    owner->surfaces.clear();
    level->container = nullptr;
    level->own_references = 1;
    owner->texture = 0;  // the surface owns the GL texture now
    texture.Reset();
    *surface = level;
    return kOk;
}

int32_t GlDevice::CreateImageSurface(uint32_t width, uint32_t height, uint32_t format,
                                     Surface** surface) {
    if (!surface) return kErrInvalidCall;
    *surface = nullptr;
    const GlFormat* gl_format = FindGlFormat(format);
    // max_texture_size_ is not tested, since the pixels are kept in system memory.
    if (!gl_format || gl_format->depth || width == 0 || height == 0) return kErrInvalidCall;
    auto* created = new (std::nothrow) GlSurface(this, GlSurface::Storage::kSystemMemory, gl_format,
                                                 width, height, 0, POOL_SYSTEMMEM);
    if (!created) return kErrOutOfVideoMemory;
    try {
        // The cast widens the product before it is formed; 640 x 480 at 4 bytes a pixel gives
        // 1,228,800 zeroed bytes. A failed allocation arrives as an exception and becomes an error
        // code, with the surface deleted first.
        created->memory.assign(static_cast<size_t>(width) * height * gl_format->bytes_per_pixel, 0);
    } catch (const std::bad_alloc&) {
        delete created;
        return kErrOutOfVideoMemory;
    }
    *surface = created;
    return kOk;
}

int32_t GlDevice::CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t, uint32_t,
                                     VertexBuffer** buffer) {
    // The vertex format and pool parameters are unnamed and unused: the format that counts is the
    // one set with SetVertexShader at the time of the draw.
    if (!buffer || size == 0) return kErrInvalidCall;
    CountedRef<GlBuffer<VertexBuffer>> created(new (std::nothrow) GlBuffer<VertexBuffer>(
        this, size, FMT_VERTEXDATA, (usage & USAGE_DYNAMIC) != 0, buffer_storage_));
    if (!created || !created->Valid()) {
        *buffer = nullptr;
        return kErrOutOfVideoMemory;
    }
    *buffer = created.Detach();
    return kOk;
}

int32_t GlDevice::CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t,
                                    IndexBuffer** buffer) {
    // Only the two index widths are let in that the indexed draws can name to GL, as
    // GL_UNSIGNED_SHORT or GL_UNSIGNED_INT.
    if (!buffer || size == 0 || (format != FMT_INDEX16 && format != FMT_INDEX32))
        return kErrInvalidCall;
    CountedRef<GlBuffer<IndexBuffer>> created(new (std::nothrow) GlBuffer<IndexBuffer>(
        this, size, format, (usage & USAGE_DYNAMIC) != 0, buffer_storage_));
    if (!created || !created->Valid()) {
        *buffer = nullptr;
        return kErrOutOfVideoMemory;
    }
    *buffer = created.Detach();
    return kOk;
}

void GlDevice::BindTextureForTransfer(GLenum target, GLuint texture) {
    // Unit 15 is never used for drawing, so transfers leave the stage bindings alone. The
    // unit is made active even when the texture is bound there already: uploads and read-backs
    // act on the active unit.
    gl_.ActiveTexture(GlStateShadow::kTextureUnits - 1);
    gl_.BindTexture(GlStateShadow::kTextureUnits - 1, target, texture);
}

// Deletes each cached framebuffer that has this surface as its colour level or depth renderbuffer.
// GL may hand out a deleted name again, so an entry left behind could match a new texture by
// number alone. The tests for a non-zero name keep a surface without a renderbuffer from matching
// the keys of targets without depth, which hold 0 there.
void GlDevice::ForgetSurface(GlSurface* surface) {
    for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
        const auto& [texture, target, level, renderbuffer] = it->first;
        const bool uses = (surface->texture && texture == surface->texture &&
                           target == surface->target && level == surface->level) ||
                          (surface->renderbuffer && renderbuffer == surface->renderbuffer);
        if (uses) {
            gl_.ForgetFramebuffer(it->second);
            glDeleteFramebuffers(1, &it->second);
            it = framebuffers_.erase(it);
        } else {
            ++it;
        }
    }
}

void GlDevice::ForgetBuffer(GLuint buffer) {
    gl_.ForgetBuffer(buffer);
    // The layout cache compares buffer names. A new buffer that got the deleted name would
    // otherwise match, and the attribute pointers would not be set for it.
    if (layout_.buffer == buffer) layout_ = {};
}

void GlDevice::ForgetTexture(GLuint texture) {
    gl_.ForgetTexture(texture);
}

// ---- Surface operations and render targets ---------------------------------------------------

int32_t GlDevice::CopyRects(Surface* source, const Rect* rects, uint32_t count,
                            Surface* destination, const Point* points) {
    auto* src = static_cast<GlSurface*>(source);
    auto* dst = static_cast<GlSurface*>(destination);
    if (!src || !dst || src->format != dst->format || src->format->depth) return kErrInvalidCall;
    // The source is read once as a whole, so several rectangles share one read, and a copy within
    // one surface works from this snapshot instead of pixels already overwritten.
    std::vector<uint8_t> pixels;
    if (!src->ReadPixels(pixels)) return kErrInvalidCall;
    const Rect whole{0, 0, static_cast<int32_t>(src->width), static_cast<int32_t>(src->height)};
    const uint32_t n = (count && rects) ? count : 1;
    const uint32_t bpp = src->format->bytes_per_pixel;
    for (uint32_t i = 0; i < n; ++i) {
        const Rect r = (count && rects) ? rects[i] : whole;
        // Without points each rectangle lands at its own position. Without rectangles only
        // points[0] is used, for the whole surface.
        const Point p = points ? points[i] : Point{r.left, r.top};
        // Rectangles are checked as their turn comes, so when one is refused those before it have
        // been written already.
        if (r.left < 0 || r.top < 0 || r.right > whole.right || r.bottom > whole.bottom ||
            r.left >= r.right || r.top >= r.bottom)
            return kErrInvalidCall;
        const Rect target{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
        if (target.left < 0 || target.top < 0 || target.right > static_cast<int32_t>(dst->width) ||
            target.bottom > static_cast<int32_t>(dst->height))
            return kErrInvalidCall;
        // The address is that of the rectangle's first pixel in the snapshot: for a source 8
        // pixels wide at 4 bytes each, left 3 and top 2 start at (2 * 8 + 3) * 4 = 76.
        dst->WritePixels(target, &pixels[(static_cast<size_t>(r.top) * src->width + r.left) * bpp],
                         src->width);
    }
    return kOk;
}

int32_t GlDevice::GetBackBuffer(uint32_t index, Surface** surface) {
    if (!surface || index != 0) return kErrInvalidCall;
    return back_buffer_->GetSurfaceLevel(0, surface);
}

int32_t GlDevice::GetRenderTarget(Surface** surface) {
    if (!surface) return kErrInvalidCall;
    // The caller gets a reference of its own and has to release it.
    color_target_->AddRef();
    *surface = color_target_;
    return kOk;
}

int32_t GlDevice::GetDepthStencilSurface(Surface** surface) {
    if (!surface) return kErrInvalidCall;
    *surface = depth_target_;
    if (!depth_target_) return kErrNotAvailable;
    depth_target_->AddRef();
    return kOk;
}

// Checks everything first, so a refused call leaves the targets and viewport as they were. A null
// colour keeps the present target, while a null depth means drawing without one. Success resets
// the viewport to the full size of the colour target, so a smaller viewport has to be set after
// this call.
int32_t GlDevice::SetRenderTarget(Surface* color, Surface* depth) {
    auto* new_color = color ? static_cast<GlSurface*>(color) : color_target_;
    auto* new_depth = static_cast<GlSurface*>(depth);
    // As in Direct3D, only a surface made as a render target is drawn into.
    if (!new_color || new_color->storage != GlSurface::Storage::kTextureLevel ||
        new_color->format->depth || !(new_color->usage & USAGE_RENDERTARGET))
        return kErrInvalidCall;
    if (new_depth && new_depth->storage != GlSurface::Storage::kDepthRenderbuffer)
        return kErrInvalidCall;
    // Makes the framebuffer now, so that a pair GL cannot render to is refused here and not at the
    // first draw.
    if (!FramebufferFor(new_color, new_depth)) return kErrInvalidCall;
    // Whatever reads the back buffer next finds what was drawn into it.
    if (DrawsMultisampled()) ResolveBeforeRead(color_target_);
    // New references are taken before old ones are released; setting the same surface again could
    // otherwise drop its last reference in between.
    new_color->AddRef();
    if (new_depth) new_depth->AddRef();
    if (color_target_) color_target_->Release();
    if (depth_target_) depth_target_->Release();
    color_target_ = new_color;
    depth_target_ = new_depth;
    viewport_ = {0, 0, new_color->width, new_color->height, 0.0f, 1.0f};
    Touch(kTransforms);
    pipeline_dirty_ = true;
    BindCurrentTarget();
    return kOk;
}

// Keeps one framebuffer per pair of colour level and depth renderbuffer, until ForgetSurface or
// the destructor removes it. Making one leaves framebuffer 0 bound, so callers ask for it before
// they bind anything themselves. An incomplete combination gives 0 and is not cached, so the next
// request tries again.
GLuint GlDevice::FramebufferFor(GlSurface* color, GlSurface* depth) {
    const auto key = std::make_tuple(color->texture, color->target, color->level,
                                     depth ? depth->renderbuffer : 0u);
    auto it = framebuffers_.find(key);
    if (it != framebuffers_.end()) return it->second;
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, color->target, color->texture,
                           color->level);
    // A format with stencil has to go to the combined attachment; attached as depth alone, it
    // would leave the framebuffer without a stencil buffer.
    if (depth)
        glFramebufferRenderbuffer(
            GL_FRAMEBUFFER,
            depth->format->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
            GL_RENDERBUFFER, depth->renderbuffer);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // The raw bind above went round the shadow. Forgetting first makes sure that the bind of 0
    // reaches GL.
    gl_.ForgetBoundFramebuffer();
    gl_.BindFramebuffer(0);
    if (!complete) {
        Trace("GlDevice: render target of format %u with depth %u is not renderable\n",
              color->format->format, depth ? depth->format->format : 0u);
        glDeleteFramebuffers(1, &framebuffer);
        return 0;
    }
    framebuffers_.emplace(key, framebuffer);
    return framebuffer;
}

void GlDevice::BindCurrentTarget() {
    if (DrawsMultisampled()) {
        gl_.BindFramebuffer(depth_target_ ? msaa_framebuffer_ : msaa_framebuffer_no_depth_);
        msaa_dirty_ = true;  // bound to be drawn into
        return;
    }
    gl_.BindFramebuffer(FramebufferFor(color_target_, depth_target_));
}

// ---- Multisampling ---------------------------------------------------------------------------

void GlDevice::CreateMultisampleBuffers(const DeviceParams& params) {
    if (params.multisample_samples < 2 || !back_buffer_) return;
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    const uint32_t offered = static_cast<uint32_t>(std::max(most, 0));
    // The smaller of wish and limit counts: 8 asked with 4 offered gives 4. With 1 offered the
    // result is 1, which is no multisampling, and the device draws straight into the back buffer's
    // texture.
    const auto samples = static_cast<GLsizei>(std::min(params.multisample_samples, offered));
    if (samples < 2) {
        Trace("GlDevice: %u samples asked for, the GL offers %d: not multisampled\n",
              params.multisample_samples, most);
        return;
    }
    const GlSurface* back = back_buffer_->surfaces[0].get();
    const auto width = static_cast<GLsizei>(back->width);
    const auto height = static_cast<GLsizei>(back->height);
    glGenRenderbuffers(1, &msaa_color_);
    glBindRenderbuffer(GL_RENDERBUFFER, msaa_color_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, back->format->internal_format, width,
                                     height);
    if (auto_depth_) {
        glGenRenderbuffers(1, &msaa_depth_);
        glBindRenderbuffer(GL_RENDERBUFFER, msaa_depth_);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples,
                                         auto_depth_->format->internal_format, width, height);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool complete = glGetError() == GL_NO_ERROR;
    // Both framebuffers share the colour buffer, so a change between drawing with and without
    // depth keeps one picture. Without an automatic depth surface both have colour only.
    for (GLuint* framebuffer : {&msaa_framebuffer_, &msaa_framebuffer_no_depth_}) {
        glGenFramebuffers(1, framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  msaa_color_);
        if (framebuffer == &msaa_framebuffer_ && msaa_depth_)
            glFramebufferRenderbuffer(
                GL_FRAMEBUFFER,
                auto_depth_->format->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                GL_RENDERBUFFER, msaa_depth_);
        complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    gl_.ForgetBoundFramebuffer();
    gl_.BindFramebuffer(0);
    // Names are deleted and zeroed, so that the destructor does not delete them again. samples_ is
    // not set on this path, which keeps DrawsMultisampled false.
    if (!complete) {
        Trace("GlDevice: no %d-sample back buffer of format %u: not multisampled\n", samples,
              back->format->format);
        for (GLuint* framebuffer : {&msaa_framebuffer_, &msaa_framebuffer_no_depth_}) {
            if (*framebuffer) glDeleteFramebuffers(1, framebuffer);
            *framebuffer = 0;
        }
        for (GLuint* renderbuffer : {&msaa_color_, &msaa_depth_}) {
            if (*renderbuffer) glDeleteRenderbuffers(1, renderbuffer);
            *renderbuffer = 0;
        }
        return;
    }
    samples_ = static_cast<uint32_t>(samples);
}

// Multisampled drawing is for the back buffer with no depth or with the automatic depth surface.
// Another depth surface has no multisampled counterpart, so such a pair is drawn straight into the
// texture.
bool GlDevice::DrawsMultisampled() const {
    return samples_ > 1 && back_buffer_ && color_target_ == back_buffer_->surfaces[0].get() &&
           (depth_target_ == nullptr || depth_target_ == auto_depth_);
}

// Brings the multisampled picture into the back buffer's texture, which is where Present reads. It
// does nothing for other surfaces, or when the multisampled buffer has not been bound for drawing
// since the last resolve.
void GlDevice::ResolveBeforeRead(const GlSurface* surface) {
    if (!msaa_dirty_ || !surface || !back_buffer_ || surface != back_buffer_->surfaces[0].get())
        return;
    msaa_dirty_ = false;
    const auto width = static_cast<GLint>(surface->width);
    const auto height = static_cast<GLint>(surface->height);
    // Made (when new) before anything is bound: making a framebuffer binds it and then none.
    const GLuint resolved = FramebufferFor(const_cast<GlSurface*>(surface), nullptr);
    // Only colour is resolved, so the framebuffer without depth serves as the source whichever of
    // the two was drawn through.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa_framebuffer_no_depth_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
    gl_.Enable(GL_SCISSOR_TEST, false);
    gl_.ColorMask(true, true, true, true);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_.ForgetBoundFramebuffer();
    pipeline_dirty_ = true;  // the scissor and colour mask go back at the next draw
    if (color_target_ != surface || !DrawsMultisampled()) return;
    // Still the target: bound again without counting as drawn.
    gl_.BindFramebuffer(depth_target_ ? msaa_framebuffer_ : msaa_framebuffer_no_depth_);
}

// ---- State -----------------------------------------------------------------------------------

// SetRenderState returns early for states that are uniform values, so none may feed the key.
static_assert(!RenderStateFeedsKey(RS_AMBIENT) && !RenderStateFeedsKey(RS_FOGSTART) &&
              !RenderStateFeedsKey(RS_FOGEND) && !RenderStateFeedsKey(RS_FOGDENSITY) &&
              !RenderStateFeedsKey(RS_FOGCOLOR) && !RenderStateFeedsKey(RS_ALPHAREF) &&
              !RenderStateFeedsKey(RS_TEXTUREFACTOR) && !RenderStateFeedsKey(RS_POINTSIZE));

int32_t GlDevice::SetRenderState(uint32_t state, uint32_t value) {
    if (state >= kRenderStateCount) return kErrInvalidCall;
    // A repeated value returns before a dirty flag is set, so it causes no work at the next draw.
    if (ff_.render_states[state] == value) return kOk;
    ff_.render_states[state] = value;
    // States that are uniform values only mark their group stale. Of the rest, only those the
    // key reads can change the program; the others (blend, depth, stencil, cull, fill, colour
    // writes) are applied from the state at the next draw, with the program left as it is.
    switch (state) {
        // The ambient colour is sent together with the material in UploadUniforms, so it makes
        // that group stale.
        case RS_AMBIENT:
            Touch(kMaterial);
            return kOk;
        case RS_FOGSTART:
        case RS_FOGEND:
        case RS_FOGDENSITY:
        case RS_FOGCOLOR:
            Touch(kFog);
            return kOk;
        case RS_ALPHAREF:
        case RS_TEXTUREFACTOR:
        case RS_POINTSIZE:
            Touch(kMisc);
            return kOk;
        default:
            break;
    }
    key_dirty_ |= RenderStateFeedsKey(state);  // no branch: this runs for every state change
    pipeline_dirty_ = true;
    return kOk;
}

int32_t GlDevice::GetRenderState(uint32_t state, uint32_t* value) {
    if (state >= kRenderStateCount || !value) return kErrInvalidCall;
    *value = ff_.render_states[state];
    return kOk;
}

int32_t GlDevice::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    QVN_ASSERT(stage < kMaxTextureStages, "texture stage out of range");
    if (stage >= kMaxTextureStages || type >= kTextureStageStateCount) return kErrInvalidCall;
    if (ff_.stage_states[stage][type] == value) return kOk;
    ff_.stage_states[stage][type] = value;
    // Sampler states are compared at each draw (ApplyTextures); only the stage's code needs the
    // key rebuilt.
    key_dirty_ |= StageStateFeedsKey(type);
    return kOk;
}

int32_t GlDevice::GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) {
    QVN_ASSERT(stage < kMaxTextureStages, "texture stage out of range");
    if (stage >= kMaxTextureStages || type >= kTextureStageStateCount || !value)
        return kErrInvalidCall;
    *value = ff_.stage_states[stage][type];
    return kOk;
}

int32_t GlDevice::SetTexture(uint32_t stage, BaseTexture* texture) {
    QVN_ASSERT(stage < kMaxTextureStages, "texture stage out of range");
    if (stage >= kMaxTextureStages) return kErrInvalidCall;
    if (textures_[stage] == texture) return kOk;
    if (texture) texture->AddRef();
    if (textures_[stage]) textures_[stage]->Release();
    textures_[stage] = texture;
    const BoundTexture bound = !texture                                   ? BoundTexture::kNone
                               : texture->GetKind() == TextureKind::kCube ? BoundTexture::kCube
                                                                          : BoundTexture::k2D;
    // Replacing one 2D texture with another keeps the key, as the generated code is the same; only
    // a change between none, 2D and cube matters. The texture itself is bound by ApplyTextures at
    // the next draw.
    if (ff_.bound[stage] != bound) {
        ff_.bound[stage] = bound;
        key_dirty_ = true;
    }
    return kOk;
}

int32_t GlDevice::SetTransform(uint32_t state, const Matrix* matrix) {
    if (!matrix) return kErrInvalidCall;
    // The batch queue sets the world matrix before every draw, mostly to the one already set;
    // an unchanged matrix leaves its uniform group fresh, so nothing is recomputed or sent.
    Matrix current;
    // For an unknown state GetTransform fails, the comparison is skipped, and the call ends in the
    // error branch below.
    if (GetTransform(state, &current) == kOk && std::memcmp(&current, matrix, sizeof current) == 0)
        return kOk;
    if (state == TS_WORLD) {
        world_ = *matrix;
        Touch(kTransforms);
    } else if (state == TS_VIEW) {
        // Lights and clip planes are uploaded in camera space, so a new view makes them stale
        // along with the transforms. A new world matrix does not affect them.
        view_ = *matrix;
        Touch(kTransforms);
        Touch(kLights);
        Touch(kClipPlanes);
    } else if (state == TS_PROJECTION) {
        projection_ = *matrix;
        Touch(kTransforms);
    } else if (state >= TS_TEXTURE0 && state <= TS_TEXTURE7) {
        texture_matrices_[state - TS_TEXTURE0] = *matrix;
        Touch(kTextureMatrices);
    } else {
        return kErrInvalidCall;
    }
    return kOk;
}

int32_t GlDevice::GetTransform(uint32_t state, Matrix* matrix) {
    if (!matrix) return kErrInvalidCall;
    if (state == TS_WORLD)
        *matrix = world_;
    else if (state == TS_VIEW)
        *matrix = view_;
    else if (state == TS_PROJECTION)
        *matrix = projection_;
    else if (state >= TS_TEXTURE0 && state <= TS_TEXTURE7)
        *matrix = texture_matrices_[state - TS_TEXTURE0];
    else
        return kErrInvalidCall;
    return kOk;
}

int32_t GlDevice::SetMaterial(const Material* material) {
    if (!material) return kErrInvalidCall;
    // Every shader pass sets its material; most draws repeat the one already set.
    if (std::memcmp(material, &material_, sizeof material_) == 0) return kOk;
    material_ = *material;
    Touch(kMaterial);
    return kOk;
}

int32_t GlDevice::SetLight(uint32_t index, const Light* light) {
    QVN_ASSERT(index < kMaxLights, "light index out of range");
    if (!light || index >= kMaxLights) return kErrInvalidCall;
    lights_[index] = *light;
    // Only the type is part of the key; moving or recolouring a light just makes its uniforms
    // stale.
    if (ff_.light_type[index] != light->type) {
        ff_.light_type[index] = light->type;
        key_dirty_ = true;
    }
    Touch(kLights);
    return kOk;
}

int32_t GlDevice::LightEnable(uint32_t index, bool enable) {
    QVN_ASSERT(index < kMaxLights, "light index out of range");
    if (index >= kMaxLights) return kErrInvalidCall;
    if (ff_.light_enabled[index] != enable) {
        ff_.light_enabled[index] = enable;
        key_dirty_ = true;
        // Enabled lights are packed into consecutive slots, so switching one can shift the values
        // of those after it.
        Touch(kLights);
    }
    return kOk;
}

int32_t GlDevice::SetViewport(const Viewport* viewport) {
    if (!viewport) return kErrInvalidCall;
    viewport_ = *viewport;
    // The viewport is used twice: u_target is sent with the transform group, and glViewport and
    // the depth range are set with the pipeline state.
    Touch(kTransforms);
    pipeline_dirty_ = true;
    return kOk;
}

int32_t GlDevice::GetViewport(Viewport* viewport) {
    if (!viewport) return kErrInvalidCall;
    *viewport = viewport_;
    return kOk;
}

int32_t GlDevice::SetClipPlane(uint32_t index, const float* plane) {
    QVN_ASSERT(index < kMaxClipPlanes, "clip plane index out of range");
    if (!plane || index >= kMaxClipPlanes) return kErrInvalidCall;
    std::copy(plane, plane + 4, clip_planes_[index].begin());
    Touch(kClipPlanes);
    return kOk;
}

int32_t GlDevice::SetVertexShader(uint32_t fvf) {
    if (ff_.fvf != fvf) {
        ff_.fvf = fvf;
        key_dirty_ = true;
        // Depth clamping depends on whether vertices are pre-transformed, so the pipeline state
        // follows the format as well.
        pipeline_dirty_ = true;
    }
    return kOk;
}

int32_t GlDevice::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) {
    // Only stream 0 exists. No dirty flag is needed for the buffer or stride, as SetVertexLayout
    // compares both at each draw.
    if (stream != 0) return kErrInvalidCall;
    auto* gl_buffer = static_cast<GlBuffer<VertexBuffer>*>(buffer);
    if (gl_buffer) gl_buffer->AddRef();
    if (stream_buffer_) stream_buffer_->Release();
    stream_buffer_ = gl_buffer;
    stream_stride_ = stride;
    return kOk;
}

int32_t GlDevice::SetIndices(IndexBuffer* buffer, uint32_t base_vertex_index) {
    auto* gl_buffer = static_cast<GlBuffer<IndexBuffer>*>(buffer);
    if (gl_buffer) gl_buffer->AddRef();
    if (index_buffer_) index_buffer_->Release();
    index_buffer_ = gl_buffer;
    // GL adds this to each index in DrawIndexedPrimitive. DrawIndexedPrimitiveUP does not use it
    // and passes its place in the stream instead.
    base_vertex_ = base_vertex_index;
    return kOk;
}

// ---- Uniforms --------------------------------------------------------------------------------

void GlDevice::Upload(FfpProgram& p, FfpUniform uniform, UniformShape shape, const float* values,
                      int count) {
    // Sends a uniform unless the program already holds the same bits. glUniform writes to the
    // program in use, so p has to be the current one, as BeginDraw arranges. GL keeps uniform
    // values per program, which is why the copies live in FfpProgram. A location of -1 means the
    // program has no such uniform.
    const GLint location = p.Location(uniform);
    if (location < 0) return;
    static constexpr size_t kFloats[] = {1, 4, 9, 16};
    // The table is indexed by UniformShape, so it has to follow the order of that enum. Eight vec4
    // make 4 * 8 = 32 floats.
    const size_t floats = kFloats[static_cast<size_t>(shape)] * static_cast<size_t>(count);
    std::vector<float>& held = p.uploaded[static_cast<size_t>(uniform)];
    // Compared bit for bit: a value that only compares equal (0 and -0) is sent again.
    if (gl_.Enabled() && held.size() == floats &&
        std::memcmp(held.data(), values, floats * sizeof(float)) == 0)
        return;
    held.assign(values, values + floats);
    switch (shape) {
        case UniformShape::kFloat:
            glUniform1fv(location, count, values);
            break;
        case UniformShape::kVec4:
            glUniform4fv(location, count, values);
            break;
        case UniformShape::kMat3:
            glUniformMatrix3fv(location, count, GL_FALSE, values);
            break;
        case UniformShape::kMat4:
            // GL_FALSE sends the matrix in memory order, which GL reads column by column. A row of
            // the row-vector matrix thus becomes a column, and M * v in the shader equals v * M
            // here.
            glUniformMatrix4fv(location, count, GL_FALSE, values);
            break;
    }
}

void GlDevice::UploadUniforms(FfpProgram& p, const FixedFunctionKey& key) {
    // Compares the program's version of a group with the device's and marks the group as received.
    // Each program has its own record, so one that was not used for a while catches up on the
    // groups changed since. With the shadow off every group counts as stale.
    auto stale = [&](UniformGroup g) {
        if (p.seen_versions[g] == versions_[g] && gl_.Enabled()) return false;
        p.seen_versions[g] = versions_[g];
        return true;
    };
    const uint32_t* rs = ff_.render_states;
    if (stale(kTransforms)) {
        const Matrix world_view = Multiply(world_, view_);
        Upload(p, FfpUniform::kWorldView, UniformShape::kMat4, &world_view.m[0][0]);
        Upload(p, FfpUniform::kProjection, UniformShape::kMat4, &projection_.m[0][0]);
        // Normals go through the inverse transpose of the world-view matrix.
        const Matrix inverse = Inverse(world_view);
        float normal[9];
        // inverse.m[c][r] swaps rows and columns. A scale of 2 along x gives 0.5 in the inverse,
        // so normals shrink where positions stretch and stay at right angles to the surface.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) normal[r * 3 + c] = inverse.m[c][r];
        Upload(p, FfpUniform::kNormalMatrix, UniformShape::kMat3, normal);
        const float target[4] = {static_cast<float>(viewport_.x), static_cast<float>(viewport_.y),
                                 static_cast<float>(std::max(1u, viewport_.width)),
                                 static_cast<float>(std::max(1u, viewport_.height))};
        Upload(p, FfpUniform::kTarget, UniformShape::kVec4, target);
    }
    if (stale(kMaterial)) {
        // Passing the address of r sends four floats, so the colour's members have to lie one
        // after another in memory.
        Upload(p, FfpUniform::kMaterialDiffuse, UniformShape::kVec4, &material_.diffuse.r);
        Upload(p, FfpUniform::kMaterialAmbient, UniformShape::kVec4, &material_.ambient.r);
        Upload(p, FfpUniform::kMaterialSpecular, UniformShape::kVec4, &material_.specular.r);
        Upload(p, FfpUniform::kMaterialEmissive, UniformShape::kVec4, &material_.emissive.r);
        Upload(p, FfpUniform::kMaterialPower, UniformShape::kFloat, &material_.power);
        float ambient[4];
        ColorToFloats(rs[RS_AMBIENT], ambient);
        Upload(p, FfpUniform::kAmbient, UniformShape::kVec4, ambient);
    }
    // The group is marked as received even when the key has no lights. Nothing is lost by that,
    // because a program's key does not change and it will not need the lights later. The same
    // holds for the clip planes below.
    if (stale(kLights) && key.light_count) {
        float position[kMaxLights][4] = {}, diffuse[kMaxLights][4] = {},
              specular[kMaxLights][4] = {};
        float ambient[kMaxLights][4] = {}, attenuation[kMaxLights][4] = {};
        // Disabled lights are left out and the rest move up: with lights 0 and 3 enabled, they
        // fill slots 0 and 1. Unfilled slots stay zero.
        int slot = 0;
        for (int i = 0; i < kMaxLights; ++i) {
            if (!ff_.light_enabled[i]) continue;
            const Light& l = lights_[i];
            const Matrix& v = view_;
            // A direction is rotated but not moved, so the view's translation row is left out and
            // w stays 0. With a view that only adds 5 to z, a light shining along 0, -1, 0 gives
            // 0, 1, 0, 0, while a point light at 1, 2, 3 gives 1, 2, 8, 1.
            if (l.type == LIGHT_DIRECTIONAL) {
                // Towards the light, in camera space.
                const float d[3] = {-l.direction.x, -l.direction.y, -l.direction.z};
                for (int c = 0; c < 3; ++c)
                    position[slot][c] = d[0] * v.m[0][c] + d[1] * v.m[1][c] + d[2] * v.m[2][c];
            } else {
                const float p3[3] = {l.position.x, l.position.y, l.position.z};
                for (int c = 0; c < 3; ++c)
                    position[slot][c] =
                        p3[0] * v.m[0][c] + p3[1] * v.m[1][c] + p3[2] * v.m[2][c] + v.m[3][c];
                position[slot][3] = 1.0f;
            }
            std::memcpy(diffuse[slot], &l.diffuse, sizeof diffuse[slot]);
            std::memcpy(specular[slot], &l.specular, sizeof specular[slot]);
            std::memcpy(ambient[slot], &l.ambient, sizeof ambient[slot]);
            attenuation[slot][0] = l.attenuation0;
            attenuation[slot][1] = l.attenuation1;
            attenuation[slot][2] = l.attenuation2;
            attenuation[slot][3] = l.range;
            ++slot;
        }
        Upload(p, FfpUniform::kLightPosition, UniformShape::kVec4, &position[0][0], kMaxLights);
        Upload(p, FfpUniform::kLightDiffuse, UniformShape::kVec4, &diffuse[0][0], kMaxLights);
        Upload(p, FfpUniform::kLightSpecular, UniformShape::kVec4, &specular[0][0], kMaxLights);
        Upload(p, FfpUniform::kLightAmbient, UniformShape::kVec4, &ambient[0][0], kMaxLights);
        Upload(p, FfpUniform::kLightAttenuation, UniformShape::kVec4, &attenuation[0][0],
               kMaxLights);
    }
    if (stale(kFog)) {
        const float fog[4] = {BitsFloat(rs[RS_FOGSTART]), BitsFloat(rs[RS_FOGEND]),
                              BitsFloat(rs[RS_FOGDENSITY]), 0.0f};
        Upload(p, FfpUniform::kFog, UniformShape::kVec4, fog);
        float color[4];
        ColorToFloats(rs[RS_FOGCOLOR], color);
        Upload(p, FfpUniform::kFogColor, UniformShape::kVec4, color);
    }
    if (stale(kMisc)) {
        // Sent on the scale of 0 to 255, from the low byte only: 0x180 becomes 128.
        const float alpha_ref = static_cast<float>(rs[RS_ALPHAREF] & 0xFF);
        Upload(p, FfpUniform::kAlphaRef, UniformShape::kFloat, &alpha_ref);
        float factor[4];
        ColorToFloats(rs[RS_TEXTUREFACTOR], factor);
        Upload(p, FfpUniform::kTextureFactor, UniformShape::kVec4, factor);
        const float given = BitsFloat(rs[RS_POINTSIZE]);
        // Zero, negative and NaN sizes fail the comparison and become 1.
        const float size = given > 0.0f ? given : 1.0f;
        Upload(p, FfpUniform::kPointSize, UniformShape::kFloat, &size);
    }
    if (stale(kTextureMatrices))
        Upload(p, FfpUniform::kTextureMatrix, UniformShape::kMat4, &texture_matrices_[0].m[0][0],
               kMaxTextureStages);
    if (stale(kClipPlanes) && key.clip_plane_mask) {
        // Planes are given in world space; the shader tests camera-space positions.
        const Matrix inverse_view = Inverse(view_);
        // A camera-space point is the world point times the view, so the plane, taken as a column,
        // is multiplied by the inverse view. With a view that adds 5 to z, the plane 0, 0, 1, 0
        // becomes 0, 0, 1, -5: world z 0 is camera z 5.
        float planes[kMaxClipPlanes][4];
        for (int i = 0; i < kMaxClipPlanes; ++i)
            for (int r = 0; r < 4; ++r) {
                planes[i][r] = 0.0f;
                for (int c = 0; c < 4; ++c)
                    planes[i][r] += inverse_view.m[r][c] * clip_planes_[i][c];
            }
        Upload(p, FfpUniform::kClipPlane, UniformShape::kVec4, &planes[0][0], kMaxClipPlanes);
    }
}

// ---- Pipeline state --------------------------------------------------------------------------

void GlDevice::ApplyPipelineState() {
    // Translates the render states into GL state. It also reads key_, the current target and the
    // viewport, so BeginDraw rebuilds the key first, and whatever changes one of these has to set
    // pipeline_dirty_.
    const uint32_t* rs = ff_.render_states;
    gl_.Enable(GL_SCISSOR_TEST, false);
    gl_.Viewport(static_cast<GLint>(viewport_.x), static_cast<GLint>(viewport_.y),
                 static_cast<GLsizei>(viewport_.width), static_cast<GLsizei>(viewport_.height));
    gl_.DepthRange(viewport_.min_z, viewport_.max_z);

    // Without a depth surface, test and writes are off whatever the render states say.
    const bool depth = depth_target_ && rs[RS_ZENABLE] != ZB_FALSE;
    gl_.Enable(GL_DEPTH_TEST, depth);
    gl_.DepthFunc(GlCompare(rs[RS_ZFUNC]));
    gl_.DepthMask(depth_target_ && rs[RS_ZWRITEENABLE] != 0);
    // Clamping turns off clipping at the near and far planes, so a pre-transformed vertex with a
    // depth outside the range is still drawn, with its depth clamped.
    gl_.Enable(GL_DEPTH_CLAMP, key_.pretransformed != 0);

    gl_.Enable(GL_BLEND, rs[RS_ALPHABLENDENABLE] != 0);
    const GlBlendFactors blend = GlBlendFunc(rs[RS_SRCBLEND], rs[RS_DESTBLEND]);
    if (blend.destination_saturate)
        Trace("GlDevice: SRCALPHASAT as a destination factor draws as ONE\n");
    gl_.BlendFunc(blend.source, blend.destination);
    gl_.BlendEquation(GlBlendEquation(rs[RS_BLENDOP]));

    const GlCull cull = GlCullMode(rs[RS_CULLMODE]);
    gl_.Enable(GL_CULL_FACE, cull.enabled);
    gl_.CullFace(cull.face);
    gl_.PolygonMode(GlPolygonMode(rs[RS_FILLMODE]));
    gl_.Enable(GL_POLYGON_OFFSET_FILL, rs[RS_ZBIAS] != 0);
    // A larger RS_ZBIAS means nearer, while GL moves fragments nearer with negative units, hence
    // the sign: a bias of 3 gives -3. The slope factor stays 0.
    gl_.PolygonOffset(0.0f, -static_cast<float>(rs[RS_ZBIAS]));

    const bool stencil =
        rs[RS_STENCILENABLE] != 0 && depth_target_ && depth_target_->format->stencil;
    gl_.Enable(GL_STENCIL_TEST, stencil);
    gl_.StencilFunc(GlCompare(rs[RS_STENCILFUNC]), static_cast<GLint>(rs[RS_STENCILREF]),
                    rs[RS_STENCILMASK]);
    gl_.StencilOp(GlStencilOp(rs[RS_STENCILFAIL]), GlStencilOp(rs[RS_STENCILZFAIL]),
                  GlStencilOp(rs[RS_STENCILPASS]));
    gl_.StencilMask(rs[RS_STENCILWRITEMASK]);

    // X8 targets never take alpha writes, so their alpha stays 1 for destination-alpha blends.
    const uint32_t mask = rs[RS_COLORWRITEENABLE];
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: 7 writes colour without alpha, 15
    // writes all four.
    gl_.ColorMask(mask & 1, mask & 2, mask & 4, (mask & 8) && !color_target_->format->x_alpha);
    // Only planes in the key's mask are enabled, because clipping against a distance the vertex
    // shader does not write is undefined in GL.
    for (int p = 0; p < kMaxClipPlanes; ++p)
        gl_.Enable(GL_CLIP_DISTANCE0 + p, (key_.clip_plane_mask >> p) & 1);
}

void GlDevice::ApplyTextures(const FixedFunctionKey& key) {
    // Stages from stage_count on, and those without a texture in the key, are skipped and keep
    // whatever was bound to their unit.
    for (int s = 0; s < key.stage_count; ++s) {
        if (!key.stages[s].texture) continue;
        auto* base = dynamic_cast<GlTextureBase*>(textures_[s]);
        if (!base) continue;
        gl_.BindTexture(static_cast<GLuint>(s), base->target, base->texture);
        // A sampler object overrides the texture's own filter and wrap settings, so these belong
        // to the stage, as in Direct3D, whichever texture is bound.
        gl_.BindSampler(static_cast<GLuint>(s), samplers_[s]);
        const uint32_t* ts = ff_.stage_states[s];
        // The indices below rely on this order, and only states gathered here are noticed when
        // they change: a sampler state added to the calls below has to be added here too.
        const std::array<uint32_t, 9> values = {
            ts[TSS_ADDRESSU],    ts[TSS_ADDRESSV],      ts[TSS_ADDRESSW],
            ts[TSS_MAGFILTER],   ts[TSS_MINFILTER],     ts[TSS_MIPFILTER],
            ts[TSS_BORDERCOLOR], ts[TSS_MIPMAPLODBIAS], ts[TSS_MAXMIPLEVEL]};
        if (values == sampler_values_[s] && gl_.Enabled()) continue;
        sampler_values_[s] = values;
        const GLuint sampler = samplers_[s];
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GlAddress(values[0]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GlAddress(values[1]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GlAddress(values[2]));
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GlMagFilter(values[3]));
        // GL has one setting for what Direct3D splits into a minifying and a mip filter, so the
        // two states are combined.
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GlMinFilter(values[4], values[5]));
        float border[4];
        ColorToFloats(values[6], border);
        glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, BitsFloat(values[7]));
        // The state names the most detailed level allowed, which is a minimum LOD in GL: 2 keeps
        // levels 0 and 1 from being used.
        glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(values[8]));
    }
}

// Brings GL up to date for a fixed-function draw; the draw methods call it after checking their
// arguments. The order matters: the key picks the program, the pipeline state reads the key, and
// uniforms go to the program in use. It returns false when the key's program did not build, and
// the draw then fails.
bool GlDevice::BeginDraw() {
    if (key_dirty_ || !gl_.Enabled()) {
        key_ = BuildFixedFunctionKey(ff_);
        current_program_ = programs_.Find(key_, gl_);
        key_dirty_ = false;
        pipeline_dirty_ = true;
    }
    if (!current_program_ || !current_program_->program) return false;
    gl_.UseProgram(current_program_->program);
    // Needed even if the target is unchanged: after a resolve the multisampled buffer is bound but
    // counts as resolved, and this call marks it as drawn into again.
    BindCurrentTarget();
    if (pipeline_dirty_ || !gl_.Enabled()) {
        ApplyPipelineState();
        pipeline_dirty_ = false;
    }
    // Textures and uniforms are looked at for every draw, since their setters do not set
    // pipeline_dirty_; both functions do their own comparing.
    ApplyTextures(key_);
    UploadUniforms(*current_program_, key_);
    return true;
}

// ---- Drawing ---------------------------------------------------------------------------------

void GlDevice::SetVertexLayout(GLuint buffer, size_t offset, uint32_t fvf, uint32_t stride) {
    // The vertex array keeps the attribute pointers, so the same buffer, offset, format and stride
    // need no GL calls.
    if (gl_.Enabled() && layout_.buffer == buffer && layout_.offset == offset &&
        layout_.fvf == fvf && layout_.stride == stride)
        return;
    layout_ = {buffer, offset, fvf, stride};
    gl_.BindVertexArray(vertex_array_);
    // glVertexAttribPointer records the buffer bound at that moment, so this bind has to come
    // first.
    gl_.BindArrayBuffer(buffer);
    // Walks through the vertex in the fixed order of the format. For position, normal, diffuse and
    // one two-component coordinate set, the parts start at 0, 12, 24 and 28, which makes 36 bytes.
    // An absent part is disabled and takes no room.
    size_t at = offset;
    auto attribute = [&](GLuint location, bool present, GLint size, GLenum type, bool normalized,
                         size_t bytes) {
        if (!present) {
            glDisableVertexAttribArray(location);
            return;
        }
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, size, type, normalized ? GL_TRUE : GL_FALSE,
                              static_cast<GLsizei>(stride), reinterpret_cast<const void*>(at));
        at += bytes;
    };
    const bool rhw = (fvf & FVF_POSITION_MASK) == FVF_XYZRHW;
    attribute(0, true, rhw ? 4 : 3, GL_FLOAT, false, rhw ? 16 : 12);
    attribute(1, fvf & FVF_NORMAL, 3, GL_FLOAT, false, 12);
    // A point size takes four bytes in the vertex but feeds no attribute; without the skip, the
    // colours would be read four bytes too early.
    if (fvf & FVF_PSIZE) at += 4;
    // GL_BGRA in place of a size makes GL read blue first, as Direct3D colours lie in memory. It
    // is allowed only with normalised values.
    attribute(2, fvf & FVF_DIFFUSE, GL_BGRA, GL_UNSIGNED_BYTE, true, 4);
    attribute(3, fvf & FVF_SPECULAR, GL_BGRA, GL_UNSIGNED_BYTE, true, 4);
    const uint32_t sets = (fvf & FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT;
    // Goes through all the sets, not just those present, so that the ones a previous format
    // enabled are disabled.
    for (uint32_t t = 0; t < kMaxTextureStages; ++t) {
        const uint32_t size = TexCoordSize(fvf, t);
        attribute(4 + t, t < sets, static_cast<GLint>(size), GL_FLOAT, false, size * 4);
    }
}

size_t GlDevice::Stream(GLuint buffer, const void* data, size_t size, size_t alignment) {
    // Appends data to one of the two stream buffers and returns its byte offset. Parts that
    // earlier draws read are not written again before the storage is replaced.
    size_t& offset = buffer == stream_vbo_ ? stream_vbo_offset_ : stream_ibo_offset_;
    // The copy target leaves the array buffer binding alone, so the shadow stays right about it.
    // The index buffer is bound in the vertex array through the shadow, because the draw needs it
    // there.
    const GLenum target = buffer == stream_vbo_ ? GL_COPY_WRITE_BUFFER : GL_ELEMENT_ARRAY_BUFFER;
    if (target == GL_ELEMENT_ARRAY_BUFFER) {
        gl_.BindVertexArray(vertex_array_);
        gl_.BindElementBuffer(buffer);
    } else {
        glBindBuffer(target, buffer);
    }
    // Rounds up to a multiple of the alignment, which need not be a power of two. With a stride of
    // 36, offset 100 becomes 108, the start of vertex 3.
    offset = (offset + alignment - 1) / alignment * alignment;
    // A block larger than kStreamSize gets storage of its own size. The offset then lies past
    // kStreamSize, so the next call replaces the storage again. The buffer keeps its name, so a
    // cached vertex layout still fits.
    if (offset + size > kStreamSize) {
        // Fresh storage instead of waiting for draws that still read the old one.
        glBufferData(target, static_cast<GLsizeiptr>(std::max(size, kStreamSize)), nullptr,
                     GL_STREAM_DRAW);
        offset = 0;
    }
    glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    const size_t at = offset;
    offset += size;
    return at;
}

int32_t GlDevice::DrawPrimitive(uint32_t type, uint32_t start_vertex, uint32_t count) {
    GLenum mode;
    GLsizei vertices;
    // PrimitiveShape gives the GL mode and the number of vertices for the primitive count. This is
    // checked before BeginDraw, so a refused call changes no GL state.
    if (!stream_buffer_ || stream_stride_ == 0 || !PrimitiveShape(type, count, mode, vertices))
        return kErrInvalidCall;
    if (!BeginDraw()) return kErrInvalidCall;
    SetVertexLayout(stream_buffer_->Name(), 0, ff_.fvf, stream_stride_);
    glDrawArrays(mode, static_cast<GLint>(start_vertex), vertices);
    ++stats_.draw_calls;
    stats_.primitives += count;
    return kOk;
}

// The two unnamed parameters are ignored, as this GL draw takes no vertex range.
int32_t GlDevice::DrawIndexedPrimitive(uint32_t type, uint32_t, uint32_t, uint32_t start_index,
                                       uint32_t count) {
    GLenum mode;
    GLsizei indices;
    if (!stream_buffer_ || !index_buffer_ || stream_stride_ == 0 ||
        !PrimitiveShape(type, count, mode, indices))
        return kErrInvalidCall;
    const bool wide = index_buffer_->GetFormat() == FMT_INDEX32;
    const size_t index_size = wide ? 4 : 2;
    // Keeps GL from reading indices past the end of the buffer: start 30 with 12 indices of 2
    // bytes needs (30 + 12) * 2 = 84 bytes.
    if ((start_index + static_cast<size_t>(indices)) * index_size > index_buffer_->GetSize())
        return kErrInvalidCall;
    if (!BeginDraw()) return kErrInvalidCall;
    SetVertexLayout(stream_buffer_->Name(), 0, ff_.fvf, stream_stride_);
    // The element buffer binding belongs to the vertex array, so it follows SetVertexLayout, which
    // may bind that array.
    gl_.BindElementBuffer(index_buffer_->Name());
    glDrawElementsBaseVertex(mode, indices, wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(start_index * index_size),
                             static_cast<GLint>(base_vertex_));
    ++stats_.draw_calls;
    stats_.primitives += count;
    return kOk;
}

int32_t GlDevice::DrawPrimitiveUP(uint32_t type, uint32_t count, const void* vertices,
                                  uint32_t stride) {
    GLenum mode;
    GLsizei vertex_count;
    if (!vertices || stride == 0 || !PrimitiveShape(type, count, mode, vertex_count))
        return kErrInvalidCall;
    if (!BeginDraw()) return kErrInvalidCall;
    const size_t offset =
        Stream(stream_vbo_, vertices, static_cast<size_t>(vertex_count) * stride, stride);
    // The layout gets offset 0, and the place in the stream goes into the draw's first vertex.
    // Consecutive draws of the same format and stride thus keep one layout. The division is exact
    // because Stream aligned the data to the stride.
    SetVertexLayout(stream_vbo_, 0, ff_.fvf, stride);
    glDrawArrays(mode, static_cast<GLint>(offset / stride), vertex_count);
    ++stats_.draw_calls;
    stats_.primitives += count;
    return kOk;
}

int32_t GlDevice::DrawIndexedPrimitiveUP(uint32_t type, uint32_t min_index, uint32_t vertex_count,
                                         uint32_t count, const void* indices, uint32_t index_format,
                                         const void* vertices, uint32_t stride) {
    GLenum mode;
    GLsizei index_count;
    if (!indices || !vertices || stride == 0 || !PrimitiveShape(type, count, mode, index_count))
        return kErrInvalidCall;
    if (index_format != FMT_INDEX16 && index_format != FMT_INDEX32) return kErrInvalidCall;
    if (!BeginDraw()) return kErrInvalidCall;
    const size_t index_size = index_format == FMT_INDEX32 ? 4 : 2;
    // The vertices the indices may reach: min_index .. min_index + vertex_count - 1.
    const size_t vertex_bytes = static_cast<size_t>(min_index + vertex_count) * stride;
    // The data is copied from vertex 0, so the part before min_index comes along and the indices
    // can stay as they are. With min_index 4, 8 vertices and a stride of 36, that is 12 * 36 = 432
    // bytes.
    const size_t vertex_offset = Stream(stream_vbo_, vertices, vertex_bytes, stride);
    // Stream leaves stream_ibo_ bound in the vertex array, so no element buffer bind follows.
    const size_t index_offset =
        Stream(stream_ibo_, indices, static_cast<size_t>(index_count) * index_size, index_size);
    SetVertexLayout(stream_vbo_, 0, ff_.fvf, stride);
    glDrawElementsBaseVertex(
        mode, index_count, index_format == FMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
        reinterpret_cast<const void*>(index_offset), static_cast<GLint>(vertex_offset / stride));
    ++stats_.draw_calls;
    stats_.primitives += count;
    return kOk;
}

// ---- Stats -----------------------------------------------------------------------------------

const DeviceStats& GlDevice::GetStats() const {
    // The draws count themselves; these three are fetched at each call. The result refers to the
    // device's own counters, so later draws change it, and comparing two moments takes a copy.
    stats_.gl_state_changes = gl_.Calls();
    stats_.programs_compiled = programs_.Compiled();
    stats_.program_lookups = programs_.Lookups();
    return stats_;
}

void GlDevice::PrepareAlphaTestVariants(uint32_t func) {
    programs_.PrepareAlphaTestVariants(func, gl_);
    // Building binds each new program; the next draw binds its own again.
    key_dirty_ = true;
}

// For use after other code has called GL in the same context: what the shadow, layout and sampler
// caches recorded is dropped, so the next draw sends it again. The key and current program are
// kept, as they follow from the device's own state.
void GlDevice::ForgetGlState() {
    gl_.Invalidate();
    layout_ = {};
    for (auto& values : sampler_values_) values.fill(~0u);
    pipeline_dirty_ = true;
    // Our vertex array and pixel-store settings are ours alone; put them back.
    gl_.BindVertexArray(vertex_array_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glFrontFace(GL_CCW);
}

// With the shadow off, the tests of Enabled() make each draw rebuild the key and send pipeline
// state, layout, samplers and uniforms anew. The layout and sampler caches are reset on a switch
// either way, so the next draw sets both afresh.
void GlDevice::SetStateShadowEnabled(bool enabled) {
    gl_.SetEnabled(enabled);
    layout_ = {};
    for (auto& values : sampler_values_) values.fill(~0u);
    key_dirty_ = pipeline_dirty_ = true;
}

}  // namespace qvn::gfx
