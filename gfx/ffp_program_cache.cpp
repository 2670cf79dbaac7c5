// The fixed-function program cache: compile, link, resolve uniform slots once.
#include "gfx/ffp_program_cache.h"

#include <string>

#include "app/diagnostics.h"
#include "gfx/gl.h"
#include "gfx/gl_state_shadow.h"

namespace qvn::gfx {
namespace {

// Returns 0 after tracing the log and the full source when compilation fails; otherwise the caller
// owns the shader and must delete it.
GLuint CompileShader(GLenum type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        Trace("GlDevice: shader does not compile:\n%s\n%s\n", log, source.c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// Failed entries hold program 0 and are skipped. The GL context must still be current here.
FfpProgramCache::~FfpProgramCache() {
    for (auto& [key, program] : programs_)
        if (program->program) glDeleteProgram(program->program);
}

// The result is never null, but its program is 0 when the build failed, so callers must check
// that. A miss also leaves a successfully built program current.
FfpProgram* FfpProgramCache::Find(const FixedFunctionKey& key, GlStateShadow& gl) {
    ++lookups_;
    auto it = programs_.find(key);
    if (it != programs_.end()) return it->second.get();
    ++compiled_;
    // Failures are cached too: no retry per draw.
    return programs_.emplace(key, Build(key, gl)).first->second.get();
}

void FfpProgramCache::PrepareAlphaTestVariants(uint32_t func, GlStateShadow& gl) {
    // The reduction BuildFixedFunctionKey makes: ALWAYS or an unknown function tests nothing.
    if (func < CMP_NEVER || func >= CMP_ALWAYS) return;
    // Twins are gathered first because inserting into programs_ during the walk could disturb it
    // or feed it its own twins.
    std::vector<FixedFunctionKey> twins;
    for (const auto& [key, program] : programs_) {
        if (!key.pretransformed) continue;
        FixedFunctionKey twin = key;
        // Flips the test on or off: with GREATER passed in, an untested key gains a GREATER twin,
        // while a key using LESS gains an untested one. Several keys may yield the same twin,
        // which the lookup below filters out.
        twin.alpha_func = key.alpha_func ? 0 : static_cast<uint8_t>(func);
        twins.push_back(twin);
    }
    for (const FixedFunctionKey& twin : twins)
        if (programs_.find(twin) == programs_.end()) {
            ++compiled_;
            programs_.emplace(twin, Build(twin, gl));
        }
}

std::unique_ptr<FfpProgram> FfpProgramCache::Build(const FixedFunctionKey& key, GlStateShadow& gl) {
    auto program = std::make_unique<FfpProgram>();
    // GL ignores uploads to location -1, so uniforms absent from the generated text need no
    // special case.
    program->locations.fill(-1);
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, GenerateVertexShader(key));
    const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, GenerateFragmentShader(key));
    if (vertex && fragment) {
        program->program = glCreateProgram();
        glAttachShader(program->program, vertex);
        glAttachShader(program->program, fragment);
        glLinkProgram(program->program);
        GLint ok = 0;
        glGetProgramiv(program->program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetProgramInfoLog(program->program, sizeof log, nullptr, log);
            Trace("GlDevice: program does not link:\n%s\n", log);
            glDeleteProgram(program->program);
            program->program = 0;
        }
    }
    // A shader attached to a linked program is only flagged here and goes away with the program.
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    // A failed build still returns an entry, with every location at -1, for the cache to remember.
    if (!program->program) return program;

    for (size_t u = 0; u < kFfpUniformCount; ++u)
        program->locations[u] =
            glGetUniformLocation(program->program, FfpUniformName(static_cast<FfpUniform>(u)));
    // glUniform1i writes to the current program, so it must be bound first; going through the
    // shadow keeps its record in step with GL.
    gl.UseProgram(program->program);
    // Stage s samples texture unit s, whether 2D or cube. Samplers the shader does not use report
    // a negative location and are skipped.
    for (int s = 0; s < kMaxTextureStages; ++s) {
        const std::string unit = std::to_string(s);
        if (const GLint l = glGetUniformLocation(program->program, ("u_sampler" + unit).c_str());
            l >= 0)
            glUniform1i(l, s);
        if (const GLint l =
                glGetUniformLocation(program->program, ("u_cube_sampler" + unit).c_str());
            l >= 0)
            glUniform1i(l, s);
    }
    return program;
}

}  // namespace qvn::gfx
