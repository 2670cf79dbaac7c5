// Fragment programs on the GL device: compile and link against the shared vertex stage, keep
// uniform values, draw one viewport-covering triangle, copy the target upside down.
//
// Sections: the program object · compiling · drawing · copying.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx/gl_device.h"

namespace qvn::gfx {

// Runs caller-supplied GLSL fragment shaders over the whole viewport, and this cast is the way in:
// it gives null for a device without that ability. `CreateFragmentProgram` links the source and
// wraps it in an object that lists its uniforms and their starting values. Setters change only the
// copies in memory; `DrawFragmentProgram` uploads them, binds textures and draws. Both drawing and
// `CopyTargetFlipped` disturb state that fixed-function drawing relies on, so each ends by
// restoring bindings and marking the pipeline state dirty.
FragmentPrograms* GetFragmentPrograms(Device* device) {
    return dynamic_cast<FragmentPrograms*>(device);
}

// ---- The program object ----------------------------------------------------------------------

namespace {

// `integer` decides which pair of vectors is in use; the other pair stays empty. `count` is in
// array elements and never exceeds `array_size`, while the vectors hold `components` numbers for
// each element.
struct UniformSlot {
    GLint location = -1;
    GLenum type = 0;
    uint32_t components = 0;
    uint32_t array_size = 1;
    bool integer = false;
    // The values uploaded at every draw, and those the program had when linked.
    uint32_t count = 0;
    std::vector<float> floats, initial_floats;
    std::vector<int32_t> ints, initial_ints;
};

// Sorts a GL type into a component count and an int or float family. The float sum adds at most
// one term to 1: for GL_FLOAT_VEC3 it is 1 + 0 + 2 + 0 = 3. On false the outputs are left
// unwritten.
bool Describe(GLenum type, uint32_t* components, bool* integer) {
    switch (type) {
        case GL_FLOAT:
        case GL_FLOAT_VEC2:
        case GL_FLOAT_VEC3:
        case GL_FLOAT_VEC4:
            *components = 1 + static_cast<uint32_t>(type == GL_FLOAT_VEC2) +
                          2 * static_cast<uint32_t>(type == GL_FLOAT_VEC3) +
                          3 * static_cast<uint32_t>(type == GL_FLOAT_VEC4);
            *integer = false;
            return true;
        // Booleans and samplers are set through the integer calls; a sampler's value is the number
        // of the texture unit it reads.
        case GL_INT:
        case GL_BOOL:
        case GL_SAMPLER_2D:
        case GL_SAMPLER_CUBE:
            *components = 1;
            *integer = true;
            return true;
        case GL_INT_VEC2:
            *components = 2;
            *integer = true;
            return true;
        case GL_INT_VEC3:
            *components = 3;
            *integer = true;
            return true;
        case GL_INT_VEC4:
            *components = 4;
            *integer = true;
            return true;
        default:
            return false;  // matrices and the rest: not settable through this interface
    }
}

// Takes over an already linked program and deletes it at the end. The device is held by plain
// pointer and used in the destructor, so it has to outlive every program made from it.
class GlFragmentProgram final : public RefCountedObject<FragmentProgram> {
  public:
    GlFragmentProgram(GlDevice* device, GLuint program) : device_(device), program_(program) {
        GLint active = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
        for (GLint i = 0; i < active; ++i) {
            char name[256] = {};
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type,
                               name);
            UniformSlot slot;
            if (!Describe(type, &slot.components, &slot.integer)) continue;
            std::string key = name;
            // GL reports an array under its first element, so "weights[0]" is stored as "weights",
            // the name callers pass to the setters. The size test keeps the subtraction from
            // wrapping on short names.
            if (key.size() > 3 && key.compare(key.size() - 3, 3, "[0]") == 0)
                key.resize(key.size() - 3);
            slot.location = glGetUniformLocation(program, key.c_str());
            // An active uniform can lack a location, as members of uniform blocks do. Such a
            // uniform cannot be set by glUniform calls and is left out.
            if (slot.location < 0) continue;
            slot.type = type;
            slot.array_size = static_cast<uint32_t>(std::max(1, size));
            // Has to come after the location, type and array size are filled in, and before `key`
            // and `slot` are moved into the map.
            ReadInitialValues(program, key, slot);
            uniforms_.emplace(std::move(key), std::move(slot));
        }
    }
    ~GlFragmentProgram() override {
        // The shadow must drop the name before GL frees it; a later program given the same number
        // could otherwise pass for the one already in use.
        device_->Gl().ForgetProgram(program_);
        glDeleteProgram(program_);
    }

    // Copies the values, so the caller's array may go away at once; GL sees them at the next draw.
    // Setting 3 elements of an 8-element array uploads only those 3, and the other 5 keep what the
    // GL program last received.
    bool SetFloats(const char* name, const float* values, uint32_t components,
                   uint32_t count) override {
        UniformSlot* slot = Find(name, components, count, false);
        if (!slot || !values) return false;
        slot->floats.assign(values, values + static_cast<size_t>(components) * count);
        slot->count = count;
        return true;
    }
    // Also the way to point a sampler at a texture: the value 2 makes it read `textures[2]` of the
    // draw call.
    bool SetInts(const char* name, const int32_t* values, uint32_t components,
                 uint32_t count) override {
        UniformSlot* slot = Find(name, components, count, true);
        if (!slot || !values) return false;
        slot->ints.assign(values, values + static_cast<size_t>(components) * count);
        slot->count = count;
        return true;
    }
    // The order is that of the hash map and means nothing. Arrays appear without "[0]".
    std::vector<std::string> UniformNames() const override {
        std::vector<std::string> names;
        for (const auto& entry : uniforms_) names.push_back(entry.first);
        return names;
    }
    void ResetValues() override {
        for (auto& [name, slot] : uniforms_) {
            slot.floats = slot.initial_floats;
            slot.ints = slot.initial_ints;
            // Going back to the full element count matters after a partial set: the next draw then
            // overwrites the whole array in GL, not just its first elements.
            slot.count = slot.array_size;
        }
    }
    uint32_t UniformComponents(const char* name) const override {
        const auto it = uniforms_.find(name ? name : "");
        return it == uniforms_.end() ? 0 : it->second.components;
    }

    GLuint Name() const { return program_; }

    // With the program in use.
    void Upload() const {
        for (const auto& [name, slot] : uniforms_) {
            if (slot.count == 0) continue;
            // GL counts elements here, not numbers: three vec4 values give n = 3 although `floats`
            // holds 12 entries.
            const auto n = static_cast<GLsizei>(slot.count);
            if (slot.integer) {
                const int32_t* v = slot.ints.data();
                switch (slot.components) {
                    case 1:
                        glUniform1iv(slot.location, n, v);
                        break;
                    case 2:
                        glUniform2iv(slot.location, n, v);
                        break;
                    case 3:
                        glUniform3iv(slot.location, n, v);
                        break;
                    // Only 4 can arrive here, because `Describe` yields nothing but 1 to 4.
                    default:
                        glUniform4iv(slot.location, n, v);
                        break;
                }
            } else {
                const float* v = slot.floats.data();
                switch (slot.components) {
                    case 1:
                        glUniform1fv(slot.location, n, v);
                        break;
                    case 2:
                        glUniform2fv(slot.location, n, v);
                        break;
                    case 3:
                        glUniform3fv(slot.location, n, v);
                        break;
                    default:
                        glUniform4fv(slot.location, n, v);
                        break;
                }
            }
        }
    }

  private:
    // glGetUniform returns one array element per call, so each element is fetched through its own
    // location. For a vec3 array of 4 the vector gets 12 floats, and element 2 is written from
    // index 6.
    static void ReadInitialValues(GLuint program, const std::string& name, UniformSlot& slot) {
        const size_t n = static_cast<size_t>(slot.components) * slot.array_size;
        slot.initial_floats.assign(slot.integer ? 0 : n, 0.0f);
        slot.initial_ints.assign(slot.integer ? n : 0, 0);
        for (uint32_t i = 0; i < slot.array_size; ++i) {
            const GLint location =
                slot.array_size == 1
                    ? slot.location
                    : glGetUniformLocation(program, (name + "[" + std::to_string(i) + "]").c_str());
            // An element without a location keeps the zeros assigned above.
            if (location < 0) continue;
            if (slot.integer)
                glGetUniformiv(program, location, &slot.initial_ints[i * slot.components]);
            else
                glGetUniformfv(program, location, &slot.initial_floats[i * slot.components]);
        }
        slot.floats = slot.initial_floats;
        slot.ints = slot.initial_ints;
        slot.count = slot.array_size;
    }

    // Demands an exact match of family and component count, so a vec3 cannot be set with 4
    // components or with integers. `count` must lie between 1 and the array size; otherwise the
    // result is null and the setter reports false.
    UniformSlot* Find(const char* name, uint32_t components, uint32_t count, bool integer) {
        const auto it = uniforms_.find(name ? name : "");
        if (it == uniforms_.end()) return nullptr;
        UniformSlot& slot = it->second;
        if (slot.integer != integer || slot.components != components || count == 0 ||
            count > slot.array_size)
            return nullptr;
        return &slot;
    }

    GlDevice* device_;
    GLuint program_;
    std::unordered_map<std::string, UniformSlot> uniforms_;
};

// One triangle whose corners reach past the viewport: no diagonal seam, every pixel once.
constexpr const char* kViewportTriangle = R"(#version 330 core
void main() {
    vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// The length GL reports includes the terminator and is 0 when there is no log. The buffer
// therefore has at least one byte, and the final resize drops the terminator from the string.
std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Link errors live in the program's log, separate from those of its shaders.
std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

}  // namespace

// ---- Compiling -------------------------------------------------------------------------------

int32_t GlDevice::CreateFragmentProgram(const char* source, FragmentProgram** program,
                                        std::string* errors) {
    // Cleared before any check, so the caller holds null after every failure.
    if (program) *program = nullptr;
    if (!program || !source) return kErrInvalidCall;
    std::string log;
    // Compiled on the first call and reused for later programs, hence it is detached after linking
    // but not deleted.
    if (!fragment_vertex_shader_) {
        const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(vertex, 1, &kViewportTriangle, nullptr);
        glCompileShader(vertex);
        fragment_vertex_shader_ = vertex;
    }
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fragment, 1, &source, nullptr);
    glCompileShader(fragment);
    GLint ok = 0;
    glGetShaderiv(fragment, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        if (errors) *errors = ShaderLog(fragment);
        glDeleteShader(fragment);
        return kErrInvalidCall;
    }
    const GLuint linked = glCreateProgram();
    glAttachShader(linked, fragment_vertex_shader_);
    glAttachShader(linked, fragment);
    glLinkProgram(linked);
    // A linked program no longer needs its shaders. Detaching comes first because GL postpones the
    // deletion of a shader that is still attached.
    glDetachShader(linked, fragment_vertex_shader_);
    glDetachShader(linked, fragment);
    glDeleteShader(fragment);
    glGetProgramiv(linked, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (errors) *errors = ProgramLog(linked);
        glDeleteProgram(linked);
        return kErrInvalidCall;
    }
    // From here the new object owns the GL program. If its allocation fails, nobody does, which is
    // why the failure branch deletes the program by hand.
    auto* created = new (std::nothrow) GlFragmentProgram(this, linked);
    if (!created) {
        glDeleteProgram(linked);
        return kErrOutOfVideoMemory;
    }
    *program = created;
    return kOk;
}

// ---- Drawing ---------------------------------------------------------------------------------

int32_t GlDevice::DrawFragmentProgram(FragmentProgram* program, const FragmentTexture* textures,
                                      uint32_t count) {
    // An unchecked cast: the program has to be one that `CreateFragmentProgram` returned.
    auto* fragment = static_cast<GlFragmentProgram*>(program);
    // A null `textures` is accepted only when `count` is 0.
    if (!fragment || count > kFragmentTextureUnits || (count && !textures)) return kErrInvalidCall;
    if (!empty_vertex_array_) {
        glGenVertexArrays(1, &empty_vertex_array_);
        glGenSamplers(static_cast<GLsizei>(fragment_samplers_.size()), fragment_samplers_.data());
        // Bit 1 of the index selects linear filtering and bit 0 repeating: 2 is linear and
        // clamped, 3 linear and repeating. Neither filter mode uses mipmaps, so only the base
        // level is sampled.
        for (GLuint i = 0; i < fragment_samplers_.size(); ++i) {
            const GLint filter = (i & 2) ? GL_LINEAR : GL_NEAREST;
            const GLint wrap = (i & 1) ? GL_REPEAT : GL_CLAMP_TO_EDGE;
            glSamplerParameteri(fragment_samplers_[i], GL_TEXTURE_MIN_FILTER, filter);
            glSamplerParameteri(fragment_samplers_[i], GL_TEXTURE_MAG_FILTER, filter);
            glSamplerParameteri(fragment_samplers_[i], GL_TEXTURE_WRAP_S, wrap);
            glSamplerParameteri(fragment_samplers_[i], GL_TEXTURE_WRAP_T, wrap);
        }
    }
    BindCurrentTarget();
    // The blend and colour-write states are the device's; the rest of the pipeline state would
    // only get in the way of a picture drawn over the whole viewport.
    ApplyPipelineState();
    // These overrides must follow `ApplyPipelineState`, which would otherwise put the device's own
    // settings back over them.
    gl_.Enable(GL_DEPTH_TEST, false);
    gl_.DepthMask(false);
    gl_.Enable(GL_STENCIL_TEST, false);
    gl_.Enable(GL_CULL_FACE, false);
    gl_.PolygonMode(GL_FILL);
    gl_.Enable(GL_POLYGON_OFFSET_FILL, false);
    gl_.Enable(GL_DEPTH_CLAMP, false);
    // The shared vertex stage writes no clip distances, and GL leaves clipping undefined for an
    // enabled distance that is not written.
    for (int p = 0; p < kMaxClipPlanes; ++p) gl_.Enable(GL_CLIP_DISTANCE0 + p, false);
    // GL now differs from `ff_`, so the next fixed-function draw has to apply its state again.
    pipeline_dirty_ = true;

    gl_.UseProgram(fragment->Name());
    // glUniform calls act on the program in use, so this cannot move above `UseProgram`.
    fragment->Upload();
    for (uint32_t unit = 0; unit < count; ++unit) {
        auto* base = dynamic_cast<GlTextureBase*>(textures[unit].texture);
        // A null texture, or one that is not a GL texture, leaves whatever the unit already had
        // bound.
        if (!base) continue;
        gl_.BindTexture(unit, base->target, base->texture);
        gl_.BindSampler(
            unit,
            fragment_samplers_[(textures[unit].linear ? 2 : 0) + (textures[unit].repeat ? 1 : 0)]);
    }
    // A core profile refuses to draw without a vertex array bound, even when the shader takes no
    // attributes.
    gl_.BindVertexArray(empty_vertex_array_);
    // Vertex ids 0, 1 and 2 become the corners (-1, -1), (3, -1) and (-1, 3), which enclose the
    // whole -1 to 1 square.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Fixed-function draws keep their vertex layout in the device's own vertex array and only
    // rebind it when the layout changes.
    gl_.BindVertexArray(vertex_array_);
    ++stats_.draw_calls;
    ++stats_.primitives;
    return kOk;
}

// ---- Copying ---------------------------------------------------------------------------------

int32_t GlDevice::CopyTargetFlipped(Texture* texture) {
    auto* destination = static_cast<GlTexture*>(texture);
    if (!destination || destination->surfaces.empty()) return kErrInvalidCall;
    // Only the first surface is written; any others in the texture keep their contents.
    GlSurface* target = destination->surfaces[0].get();
    // Source and destination of the blit must not be the same image.
    if (target == color_target_) return kErrInvalidCall;
    // Multisampled drawing sits in renderbuffers, so it has to reach the back buffer's texture
    // before that is read below.
    ResolveBeforeRead(color_target_);
    const GLuint draw = FramebufferFor(target, nullptr);
    const GLuint read = FramebufferFor(color_target_, depth_target_);
    if (!draw || !read) return kErrInvalidCall;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    // A blit obeys the scissor test, so a rectangle left enabled would cut off part of the copy.
    gl_.Enable(GL_SCISSOR_TEST, false);
    gl_.ColorMask(true, true, true, true);
    const auto sw = static_cast<GLint>(color_target_->width);
    const auto sh = static_cast<GLint>(color_target_->height);
    const auto dw = static_cast<GLint>(target->width);
    const auto dh = static_cast<GLint>(target->height);
    // The destination's y range runs from `dh` down to 0, which turns the picture over: at equal
    // heights of 480, source row 0 lands in row 479. Equal sizes copy pixel for pixel with
    // GL_NEAREST; otherwise the picture is scaled with linear filtering.
    glBlitFramebuffer(0, 0, sw, sh, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                      sw == dw && sh == dh ? GL_NEAREST : GL_LINEAR);
    // The framebuffers were bound directly, behind the shadow's back. It has to forget its record
    // first, or `BindCurrentTarget` could take the target for still bound.
    gl_.ForgetBoundFramebuffer();
    BindCurrentTarget();
    // Scissor and colour mask were changed for the copy and must be set again from the device's
    // state before the next draw.
    pipeline_dirty_ = true;
    return kOk;
}

}  // namespace qvn::gfx
