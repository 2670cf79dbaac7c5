// A shadow of the GL state the device sets: each setter issues its GL call only when the value
// differs from the last one issued. Turned off, every call goes through, so tests can prove the
// shadow changes nothing but the number of calls. Internal to gfx/.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/gl.h"

namespace qvn::gfx {

class GlStateShadow {
  public:
    static constexpr int kTextureUnits = 16;

    void SetEnabled(bool enabled) {
        enabled_ = enabled;
        Invalidate();
    }
    bool Enabled() const { return enabled_; }
    // Forgets everything (after outside code touched GL, or when the shadow is switched).
    void Invalidate();
    uint64_t Calls() const { return calls_; }

    void Enable(GLenum cap, bool on);
    void BlendFunc(GLenum src, GLenum dst);
    void BlendEquation(GLenum mode);
    void DepthFunc(GLenum func);
    void DepthMask(bool on);
    void ColorMask(bool r, bool g, bool b, bool a);
    void StencilFunc(GLenum func, GLint ref, GLuint mask);
    void StencilOp(GLenum fail, GLenum zfail, GLenum pass);
    void StencilMask(GLuint mask);
    void CullFace(GLenum face);
    void PolygonMode(GLenum mode);
    void PolygonOffset(float factor, float units);
    void Viewport(GLint x, GLint y, GLsizei w, GLsizei h);
    void DepthRange(float near_z, float far_z);
    void Scissor(GLint x, GLint y, GLsizei w, GLsizei h);
    void UseProgram(GLuint program);
    void ActiveTexture(GLuint unit);
    void BindTexture(GLuint unit, GLenum target, GLuint texture);
    void BindSampler(GLuint unit, GLuint sampler);
    void BindFramebuffer(GLuint framebuffer);
    void BindArrayBuffer(GLuint buffer);
    // The index buffer is state of the bound vertex array: binding another array forgets it.
    void BindElementBuffer(GLuint buffer);
    void BindVertexArray(GLuint vao);

    // Drops a deleted object from the shadow so a new one with the same name is bound again.
    void ForgetTexture(GLuint texture);
    void ForgetFramebuffer(GLuint framebuffer);
    // After a direct bind of GL_READ_FRAMEBUFFER or GL_DRAW_FRAMEBUFFER (a blit): whatever the
    // shadow thought was bound no longer is, so the next BindFramebuffer always reaches GL.
    void ForgetBoundFramebuffer() { framebuffer_ = ~0u; }
    void ForgetProgram(GLuint program);
    void ForgetBuffer(GLuint buffer);

  private:
    bool Changed(bool same) {
        if (same && enabled_) return false;
        ++calls_;
        return true;
    }

    bool enabled_ = true;
    bool valid_ = false;
    uint64_t calls_ = 0;

    // Capabilities tracked by index; -1 unknown.
    struct Cap {
        GLenum cap;
        int8_t on;
    };
    std::array<Cap, 12> caps_{};
    GLenum blend_src_ = 0, blend_dst_ = 0, blend_equation_ = 0, depth_func_ = 0;
    int8_t depth_mask_ = -1;
    uint8_t color_mask_ = 0xFF;
    GLenum stencil_func_ = 0;
    GLint stencil_ref_ = -1;
    GLuint stencil_mask_ = 0, stencil_write_mask_ = 0;
    GLenum stencil_fail_ = 0, stencil_zfail_ = 0, stencil_pass_ = 0;
    GLenum cull_face_ = 0, polygon_mode_ = 0;
    float offset_factor_ = -1e30f, offset_units_ = -1e30f;
    GLint viewport_[4] = {-1, -1, -1, -1};
    GLint scissor_[4] = {-1, -1, -1, -1};
    float depth_range_[2] = {-1.0f, -1.0f};
    GLuint program_ = ~0u;
    GLuint active_unit_ = ~0u;
    std::array<GLuint, kTextureUnits> texture_2d_{};
    std::array<GLuint, kTextureUnits> texture_cube_{};
    std::array<GLuint, kTextureUnits> sampler_{};
    GLuint framebuffer_ = ~0u, array_buffer_ = ~0u, element_buffer_ = ~0u, vertex_array_ = ~0u;
};

}  // namespace qvn::gfx
