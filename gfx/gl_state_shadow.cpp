/*
 * Filters GL state changes through remembered values. Each setter hands Changed the result of
 * comparing its arguments with the fields kept from the last call; a false answer ends the setter
 * there, and a true one has been counted in calls_, so the setter records the new value and issues
 * the GL call. Values are recorded even while filtering is off. The Forget methods and Invalidate
 * issue no GL: they overwrite fields with markers for unknown. Code that changes GL state directly
 * must be followed by Invalidate, or later setters compare against stale values.
 */
#include "gfx/gl_state_shadow.h"

#include <cstddef>

namespace qvn::gfx {

namespace {
// Invalidate pairs this list with caps_ by index, so it needs at least as many entries as caps_
// has. A capability added here is tracked only if caps_ grows with it.
constexpr GLenum kTrackedCaps[] = {GL_BLEND,          GL_DEPTH_TEST,         GL_STENCIL_TEST,
                                   GL_CULL_FACE,      GL_SCISSOR_TEST,       GL_POLYGON_OFFSET_FILL,
                                   GL_DEPTH_CLAMP,    GL_PROGRAM_POINT_SIZE, GL_CLIP_DISTANCE0,
                                   GL_CLIP_DISTANCE1, GL_CLIP_DISTANCE2,     GL_CLIP_DISTANCE3};
}

void GlStateShadow::Invalidate() {
    for (std::size_t i = 0; i < caps_.size(); ++i) caps_[i] = {kTrackedCaps[i], -1};
    blend_src_ = blend_dst_ = blend_equation_ = depth_func_ = 0;
    depth_mask_ = -1;
    color_mask_ = 0xFF;
    stencil_func_ = 0;
    stencil_ref_ = -1;
    stencil_mask_ = stencil_write_mask_ = 0xDEADBEEF;
    stencil_fail_ = stencil_zfail_ = stencil_pass_ = 0;
    cull_face_ = polygon_mode_ = 0;
    offset_factor_ = offset_units_ = -1e30f;
    // GL rejects a negative width or height, so -1 in the last two slots matches no valid
    // rectangle, even one whose origin is -1, -1.
    for (GLint& v : viewport_) v = -1;
    for (GLint& v : scissor_) v = -1;
    depth_range_[0] = depth_range_[1] = -1.0f;
    // Zero can't mark these as unknown: it is a real value, either unit 0 or "nothing bound", and
    // a first request for it must still reach GL.
    program_ = active_unit_ = framebuffer_ = array_buffer_ = element_buffer_ = vertex_array_ = ~0u;
    texture_2d_.fill(~0u);
    texture_cube_.fill(~0u);
    sampler_.fill(~0u);
    valid_ = true;
}

void GlStateShadow::Enable(GLenum cap, bool on) {
    // Until Invalidate has run, caps_ holds zeroed entries that match none of the tracked
    // capabilities. Running it here also resets what other setters recorded, which costs repeated
    // calls at most.
    if (!valid_) Invalidate();
    for (Cap& c : caps_) {
        if (c.cap != cap) continue;
        // An unknown state of -1 equals neither 0 nor 1, so the first request goes through
        // whichever way it switches.
        if (!Changed(c.on == (on ? 1 : 0))) return;
        c.on = on ? 1 : 0;
        on ? glEnable(cap) : glDisable(cap);
        return;
    }
    // A capability outside the list has no remembered state, so it is counted and issued every
    // time.
    ++calls_;
    on ? glEnable(cap) : glDisable(cap);
}

void GlStateShadow::BlendFunc(GLenum src, GLenum dst) {
    if (!Changed(src == blend_src_ && dst == blend_dst_)) return;
    blend_src_ = src;
    blend_dst_ = dst;
    glBlendFunc(src, dst);
}

void GlStateShadow::BlendEquation(GLenum mode) {
    if (!Changed(mode == blend_equation_)) return;
    blend_equation_ = mode;
    glBlendEquation(mode);
}

void GlStateShadow::DepthFunc(GLenum func) {
    if (!Changed(func == depth_func_)) return;
    depth_func_ = func;
    glDepthFunc(func);
}

void GlStateShadow::DepthMask(bool on) {
    if (!Changed(depth_mask_ == (on ? 1 : 0))) return;
    depth_mask_ = on ? 1 : 0;
    glDepthMask(on ? GL_TRUE : GL_FALSE);
}

void GlStateShadow::ColorMask(bool r, bool g, bool b, bool a) {
    // Four flags give 0 to 15, so the unknown marker 0xFF never matches. Red, green and alpha
    // without blue give 1 + 2 + 8 = 11.
    const uint8_t mask =
        static_cast<uint8_t>((r ? 1 : 0) | (g ? 2 : 0) | (b ? 4 : 0) | (a ? 8 : 0));
    if (!Changed(mask == color_mask_)) return;
    color_mask_ = mask;
    glColorMask(r, g, b, a);
}

void GlStateShadow::StencilFunc(GLenum func, GLint ref, GLuint mask) {
    if (!Changed(func == stencil_func_ && ref == stencil_ref_ && mask == stencil_mask_)) return;
    stencil_func_ = func;
    stencil_ref_ = ref;
    stencil_mask_ = mask;
    glStencilFunc(func, ref, mask);
}

void GlStateShadow::StencilOp(GLenum fail, GLenum zfail, GLenum pass) {
    if (!Changed(fail == stencil_fail_ && zfail == stencil_zfail_ && pass == stencil_pass_)) return;
    stencil_fail_ = fail;
    stencil_zfail_ = zfail;
    stencil_pass_ = pass;
    glStencilOp(fail, zfail, pass);
}

void GlStateShadow::StencilMask(GLuint mask) {
    if (!Changed(mask == stencil_write_mask_)) return;
    stencil_write_mask_ = mask;
    glStencilMask(mask);
}

void GlStateShadow::CullFace(GLenum face) {
    if (!Changed(face == cull_face_)) return;
    cull_face_ = face;
    glCullFace(face);
}

void GlStateShadow::PolygonMode(GLenum mode) {
    if (!Changed(mode == polygon_mode_)) return;
    polygon_mode_ = mode;
    glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GlStateShadow::PolygonOffset(float factor, float units) {
    // Both values are compared exactly, so even a tiny difference issues a new call.
    if (!Changed(factor == offset_factor_ && units == offset_units_)) return;
    offset_factor_ = factor;
    offset_units_ = units;
    glPolygonOffset(factor, units);
}

void GlStateShadow::Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (!Changed(x == viewport_[0] && y == viewport_[1] && w == viewport_[2] && h == viewport_[3]))
        return;
    viewport_[0] = x;
    viewport_[1] = y;
    viewport_[2] = w;
    viewport_[3] = h;
    glViewport(x, y, w, h);
}

void GlStateShadow::Scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (!Changed(x == scissor_[0] && y == scissor_[1] && w == scissor_[2] && h == scissor_[3]))
        return;
    scissor_[0] = x;
    scissor_[1] = y;
    scissor_[2] = w;
    scissor_[3] = h;
    glScissor(x, y, w, h);
}

void GlStateShadow::DepthRange(float near_z, float far_z) {
    if (!Changed(near_z == depth_range_[0] && far_z == depth_range_[1])) return;
    depth_range_[0] = near_z;
    depth_range_[1] = far_z;
    glDepthRange(near_z, far_z);
}

void GlStateShadow::UseProgram(GLuint program) {
    if (!Changed(program == program_)) return;
    program_ = program;
    glUseProgram(program);
}

void GlStateShadow::ActiveTexture(GLuint unit) {
    if (!Changed(unit == active_unit_)) return;
    active_unit_ = unit;
    glActiveTexture(GL_TEXTURE0 + unit);
}

void GlStateShadow::BindTexture(GLuint unit, GLenum target, GLuint texture) {
    // unit must be below kTextureUnits, as it indexes the arrays unchecked. A unit has separate 2D
    // and cube map bindings in GL, hence two tables.
    GLuint& slot = target == GL_TEXTURE_CUBE_MAP ? texture_cube_[unit] : texture_2d_[unit];
    if (!Changed(slot == texture)) return;
    // glBindTexture acts on the active unit, so the unit is selected first. With unit 0 active, a
    // new texture on unit 3 counts as two calls. A skipped bind returns before this, so callers
    // can't assume that unit is active afterwards.
    ActiveTexture(unit);
    slot = texture;
    glBindTexture(target, texture);
}

void GlStateShadow::BindSampler(GLuint unit, GLuint sampler) {
    if (!Changed(sampler_[unit] == sampler)) return;
    sampler_[unit] = sampler;
    // The unit is an argument of this GL call, so the active unit doesn't matter and stays as it
    // is.
    glBindSampler(unit, sampler);
}

void GlStateShadow::BindFramebuffer(GLuint framebuffer) {
    if (!Changed(framebuffer == framebuffer_)) return;
    framebuffer_ = framebuffer;
    // GL_FRAMEBUFFER sets the draw and read bindings together, which lets one field stand for
    // both.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

void GlStateShadow::BindArrayBuffer(GLuint buffer) {
    if (!Changed(buffer == array_buffer_)) return;
    array_buffer_ = buffer;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
}

void GlStateShadow::BindElementBuffer(GLuint buffer) {
    if (!Changed(buffer == element_buffer_)) return;
    element_buffer_ = buffer;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
}

void GlStateShadow::BindVertexArray(GLuint vao) {
    if (!Changed(vao == vertex_array_)) return;
    vertex_array_ = vao;
    // An element buffer must therefore be bound after its vertex array. array_buffer_ is kept,
    // because that binding belongs to the context and survives the switch.
    element_buffer_ = ~0u;
    glBindVertexArray(vao);
}

void GlStateShadow::ForgetTexture(GLuint texture) {
    // One texture can be bound on several units, so both tables are searched to the end.
    for (GLuint& t : texture_2d_)
        if (t == texture) t = ~0u;
    for (GLuint& t : texture_cube_)
        if (t == texture) t = ~0u;
}

void GlStateShadow::ForgetFramebuffer(GLuint framebuffer) {
    if (framebuffer_ == framebuffer) framebuffer_ = ~0u;
}

void GlStateShadow::ForgetProgram(GLuint program) {
    if (program_ == program) program_ = ~0u;
}

void GlStateShadow::ForgetBuffer(GLuint buffer) {
    // A deleted buffer stays attached to vertex arrays that are not bound, and GL hands its
    // name out again: a new buffer of that name must be bound afresh.
    if (array_buffer_ == buffer) array_buffer_ = ~0u;
    if (element_buffer_ == buffer) element_buffer_ = ~0u;
}

}  // namespace qvn::gfx
