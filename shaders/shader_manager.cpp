// The shader manager.
//
// Sections: globals and the manager stack · tables · acquisition · textures · waves ·
// applying a pass.
#include "shaders/shader_manager.h"

#include <cmath>
#include <vector>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/resource_manager.h"
#include "shaders/geometry_generator.h"

namespace qvn::shaders {

using namespace gfx;

// ---- Globals and the manager stack -----------------------------------------------------------

namespace {

// Shaders and textures live in two index tables with use counts, and this code hands them out and
// turns a pass into device state. A request by name finds a shader or builds an automatic one; the
// first user loads its textures and the last release drops them, while the shader record stays in
// the table. Drawing then applies the passes one at a time, working out their waves for the given
// moment. The state below is shared by all managers, so the camera has to be set before a pass
// with a camera or cube reflection is applied.
struct Globals {
    std::vector<ShaderManager*> stack;
    uint32_t polygons = 0;
    bool wireframe = false;
    bool forced_additive = false;
    Matrix camera = Matrix::Identity();
};

// The object is built on the first call, so code that runs during static initialisation can use it
// too.
Globals& G() {
    static Globals globals;
    return globals;
}

std::string UpperBaseName(std::string_view name) {
    std::string base = BaseName(name);
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return base;
}

// Shader lookup uses this and keeps the whole name, while automatic shaders and picture files go
// through UpperBaseName. Only a to z change, whatever the locale.
std::string Upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return upper;
}

}  // namespace

// The stack keeps a bare pointer, so the manager has to stay alive until it is popped.
void PushShaderManager(ShaderManager* manager) {
    G().stack.push_back(manager);
}
void PopShaderManager() {
    if (!G().stack.empty()) G().stack.pop_back();
}
ShaderManager* CurrentShaderManager() {
    return G().stack.empty() ? nullptr : G().stack.back();
}

void AddPolygons(uint32_t count) {
    G().polygons += count;
}
uint32_t GetPolygonCount() {
    return G().polygons;
}
void ResetPolygonCount() {
    G().polygons = 0;
}
void ToggleWireframe() {
    G().wireframe = !G().wireframe;
}
bool Wireframe() {
    return G().wireframe;
}
void SetForcedAdditive(bool on) {
    G().forced_additive = on;
}
// The matrix is copied; a reference obtained from CurrentCameraOrientation shows the new values
// after this call.
void SetCurrentCameraOrientation(const Matrix& orientation) {
    G().camera = orientation;
}
const Matrix& CurrentCameraOrientation() {
    return G().camera;
}

// ---- Tables ----------------------------------------------------------------------------------

ShaderManager::ShaderManager() = default;
// Texture entries hold plain resource ids that nothing frees by itself, so destruction goes
// through Clear and needs the resource manager to be still working.
ShaderManager::~ShaderManager() {
    Clear();
}

// The generator parameters and the polygon count are process-wide, so starting a second manager
// resets them for the first one as well. The fallback shader is acquired here and keeps one use
// for the manager itself.
int ShaderManager::Init() {
    Clear();
    ResetGenerators();
    ResetPolygonCount();
    fallback_ = AcquireAutomaticShader(kAutoNull, "NULL");
    return fallback_ >= 0 ? 0 : -1;
}

// Use counts are ignored: each texture is released once however many passes held it, and all
// shader pointers handed out earlier dangle afterwards.
void ShaderManager::Clear() {
    for (auto& entry : textures_)
        if (entry.handle >= 0) resources::ReleaseResource(entry.handle);
    textures_ = PoolList<ShaderTexture>(1);
    // Every index handed out so far goes stale with its shader.
    for (auto it = shaders_.begin(); it != shaders_.end(); ++it)
        shader_generations_.Retire(it.Index());
    // The slots are retired first because only the old list knows which ones were in use. The
    // generations object itself is kept, which is what makes old indices recognisable.
    shaders_ = PoolList<std::unique_ptr<Shader>>(1);
    fallback_ = -1;
}

// A linear scan that ignores the case of the request but expects stored names to be upper case
// already. The result carries the slot's generation, so it is not a bare position in the list.
int ShaderManager::FindShader(std::string_view name) const {
    const std::string upper = Upper(name);
    for (auto it = shaders_.begin(); it != shaders_.end(); ++it)
        if ((*it)->name == upper) return shader_generations_.Handle(it.Index());
    return -1;
}

Shader* ShaderManager::GetShaderByName(std::string_view name) {
    return GetShader(FindShader(name));
}

Shader* ShaderManager::GetShader(int index) {
    std::unique_ptr<Shader>* shader = shaders_.Get(HandleSlot(index));
    if (!shader) return nullptr;
    // An empty slot has already given null, so this check concerns a slot that was filled again
    // after the index was handed out.
    shader_generations_.Check(index, "stale shader index: its manager was cleared since");
    return shader->get();
}

// The name has to arrive in upper case, as it is stored unchanged. A refused shader is destroyed
// on return, because ownership was passed in. Textures are not loaded until the first acquisition.
int ShaderManager::AddShader(std::unique_ptr<Shader> shader) {
    if (!shader || FindShader(shader->name) >= 0) return -1;
    return shader_generations_.Handle(shaders_.Append(std::move(shader)));
}

// ---- Acquisition -----------------------------------------------------------------------------

int ShaderManager::Acquire(int index) {
    Shader* shader = GetShader(index);
    if (!shader) return -1;
    // Textures are loaded only on the step from zero to one user; a shader without passes has none
    // to load and is merely counted.
    if (shader->use_count != 0 || shader->passes.empty()) {
        ++shader->use_count;
        return index;
    }
    // First user: load the textures of every pass.
    for (size_t p = 0; p < shader->passes.size(); ++p) {
        ShaderPass& pass = shader->passes[p];
        if (!pass.has_texture) continue;
        // Each pass takes its own use of the texture, so two passes with the same name raise the
        // entry's count to 2, and ReleaseShader gives back both.
        pass.texture = LoadTexture(pass.texture_name);
        if (pass.texture < 0) {
            // Undoes the earlier passes only: if the third of three fails, the first two are
            // released and the third already holds a negative index. The use count is still 0, so
            // a later acquisition tries again from the start.
            for (size_t q = 0; q < p; ++q) {
                ReleaseTexture(shader->passes[q].texture);
                shader->passes[q].texture = -1;
            }
            return -1;
        }
    }
    shader->use_count = 1;
    return index;
}

int ShaderManager::AcquireShader(std::string_view name) {
    const int index = FindShader(name);
    if (index >= 0) return Acquire(index);
    // The name serves as both shader name and texture name. The callee searches once more under
    // the base name, which can find a shader that the full name missed.
    return AcquireAutomaticShader(kAutoTextured, name, name);
}

int ShaderManager::AcquireAutomaticShader(AutomaticKind kind, std::string_view requested,
                                          std::string_view texture1, std::string_view texture2,
                                          uint32_t color) {
    // Requests that reduce to the same base name share one shader. Once it exists, the kind,
    // textures and colour of later requests have no effect.
    const std::string name = UpperBaseName(requested);
    // An automatic shader that exists already is acquired like any other: counted once, and
    // its textures loaded on first use.
    if (const int existing = FindShader(name); existing >= 0) return Acquire(existing);

    auto shader = std::make_unique<Shader>();
    shader->name = name;
    ShaderPass pass;
    pass.source_blend = BLEND_ONE;
    pass.destination_blend = BLEND_ZERO;
    pass.color_op = TOP_MODULATE;
    pass.color_arg1 = TA_TEXTURE;
    pass.color_arg2 = TA_DIFFUSE;
    pass.alpha_op = TOP_SELECTARG1;
    pass.alpha_arg1 = TA_DIFFUSE;
    switch (kind) {
        case kAutoNull:
            pass.cull_mode = CULL_NONE;
            break;
        case kAutoTextured:
        case kAutoReflection:
            pass.texture_name = std::string(texture1);
            pass.has_texture = true;
            pass.texgen = kind == kAutoReflection ? TG_SPHEREREFLECTION : TG_PASSTHRU;
            break;
        case kAutoDiffuseAndReflection: {
            pass.texture_name = std::string(texture1);
            pass.has_texture = true;
            ShaderPass reflection = pass;
            reflection.texture_name = std::string(texture2);
            reflection.texgen = TG_SPHEREREFLECTION;
            reflection.source_blend = BLEND_ZERO;
            reflection.destination_blend = BLEND_ONE;
            shader->passes.push_back(pass);
            // The plain pass is already in the list, so the shared push after the switch appends
            // the reflection as the second pass.
            pass = reflection;
            break;
        }
        case kAutoFlatColor:
            pass.cull_mode = CULL_NONE;
            pass.color_arg1 = TA_TFACTOR;
            // The top byte is dropped because alpha is filled in when the pass is applied:
            // 0x80FF0000 is stored as 0x00FF0000 and reaches the device as 0xFFFF0000 when there
            // is no alpha wave.
            pass.texture_factor = color & 0x00FFFFFF;
            break;
    }
    shader->passes.push_back(pass);
    const int slot = shaders_.Append(std::move(shader));
    if (slot < 0) return -1;
    // Acquire works by index, so the shader has to be in the table before its textures load. The
    // local pointer is empty after the move above.
    const int acquired = Acquire(shader_generations_.Handle(slot));
    if (acquired < 0) {  // a texture is missing: leave no half shader
        shaders_.Remove(slot);
        shader_generations_.Retire(slot);
    }
    return acquired;
}

void ShaderManager::ReleaseShader(int index) {
    Shader* shader = GetShader(index);
    // A shader nobody holds has nothing left to release.
    if (!shader || shader->use_count <= 0) return;
    if (--shader->use_count > 0) return;
    for (ShaderPass& pass : shader->passes) {
        if (pass.texture >= 0) ReleaseTexture(pass.texture);
        // The shader stays in the table with its index valid. Clearing the texture index keeps it
        // from naming a slot that may later hold another texture, and the next acquisition loads
        // afresh.
        pass.texture = -1;
    }
}

// ---- Textures --------------------------------------------------------------------------------

namespace {

int LoadPicture(const std::string& path, Image& image) {
    return image.Load(path, false);
}

// For CMAP_SKY the first face is read from CMAPX+_SKY and the last from CMAPZ-_SKY. The name needs
// at least five characters, which LoadTexture ensures, and a single missing face fails the whole
// map.
int32_t CreateCubeMap(const std::string& base_name) {
    // CMAP_SKY -> CMAP___SKY, whose two characters after CMAP become each face's tag.
    std::string name = "CMAP___" + base_name.substr(5);
    static const char* kFaces[6] = {"X+", "X-", "Y+", "Y-", "Z+", "Z-"};
    Image faces[6];
    const Image* pointers[6];
    for (int f = 0; f < 6; ++f) {
        name[4] = kFaces[f][0];
        name[5] = kFaces[f][1];
        if (LoadPicture("data/textures/" + name, faces[f]) != 0) return -1;
        pointers[f] = &faces[f];
    }
    // The format chosen for the X+ face is applied to all six.
    return resources::CreateCubeTextureFromImages(pointers, resources::TextureFormatFor(faces[0]));
}

}  // namespace

// Entries match on the exact spelling requested, whereas the file is found by upper-cased base
// name; two spellings of one file therefore give two entries with separate counts. Each successful
// call must be paired with one ReleaseTexture.
int ShaderManager::LoadTexture(std::string_view name) {
    for (auto it = textures_.begin(); it != textures_.end(); ++it)
        if ((*it).name == name) {
            ++(*it).use_count;
            return it.Index();
        }
    const std::string base = UpperBaseName(name);
    int32_t handle = -1;
    // At least one character has to follow the prefix, so a picture named just CMAP_ loads as an
    // ordinary texture.
    if (base.size() >= 6 && base.compare(0, 5, "CMAP_") == 0) {
        handle = CreateCubeMap(base);
    } else {
        Image image;
        if (LoadPicture("data/textures/" + base, image) != 0) {
            Trace("ShaderManager::LoadTexture(): cannot load data/textures/%s\n", base.c_str());
            return -1;
        }
        const uint32_t format = resources::TextureFormatFor(image);
        handle = base.size() >= 6 && base.compare(0, 5, "BUMP_") == 0
                     ? resources::CreateBumpTextureFromImage(image, format)
                     : resources::CreateTextureFromImage(image, format, false);
    }
    if (handle < 0) return -1;
    const int index = textures_.Append({std::string(name), handle, 1});
    // Without an entry nothing would remember the resource, so it is released here.
    if (index < 0) resources::ReleaseResource(handle);
    return index;
}

// Texture indices carry no generation, so whoever releases one must forget it as well. The
// resource goes before the entry, since the handle is read from the entry.
void ShaderManager::ReleaseTexture(int index) {
    ShaderTexture* entry = textures_.Get(index);
    if (!entry || entry->use_count <= 0) return;
    if (--entry->use_count > 0) return;
    resources::ReleaseResource(entry->handle);
    textures_.Remove(index);
}

// ---- Waves -----------------------------------------------------------------------------------

float EvaluateWave(const Wave& wave, float time) {
    // The phase is wrapped both before and after the offset is added, so negative offsets and
    // offsets above one cycle work. With frequency 0.5, time 3 and offset 0.75, p is 1.5, f is
    // 0.5, x is 1.25 and the phase 0.25, where a sine stands at base plus amplitude.
    const float p = wave.frequency * time;
    const float f = p - std::floor(p);
    const float x = f + wave.offset;
    const float phase = x - std::floor(x);
    switch (wave.type) {
        case WF_CONSTANT:
            return wave.base;
        case WF_SIN:
            return wave.base +
                   wave.amplitude * static_cast<float>(std::sin(phase * 6.283185307179586));
        case WF_TRIANGLE:
            // Runs from base up to base plus amplitude at mid-cycle and back, never below base for
            // a positive amplitude, unlike the sine and square, which swing to both sides. Phases
            // 0.25 and 0.75 both give base plus half the amplitude.
            return phase < 0.5f ? wave.base + wave.amplitude * 2.0f * phase
                                : wave.base + wave.amplitude * (1.0f - (phase - 0.5f) * 2.0f);
        case WF_SQUARE:
            return phase > 0.5f ? wave.base - wave.amplitude : wave.base + wave.amplitude;
        case WF_SAWTOOTH:
            return wave.base + wave.amplitude * phase;
        case WF_INVSAWTOOTH:
            return wave.base + wave.amplitude * (1.0f - phase);
        default:
            // The type is a plain integer, so an unknown code is possible; it yields zero and the
            // base is ignored.
            return 0.0f;
    }
}

// ---- Applying a pass -------------------------------------------------------------------------

namespace {

// A wave value 0..1 as a byte, clamped so it never spills into the next channel.
uint32_t WaveByte(float value) {
    const float scaled = value * 255.0f;
    // Written as a negated test so that NaN also gives 0; converting NaN or a negative float to
    // unsigned would be undefined. Fractions are cut off: 0.5 becomes 127.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

}  // namespace

// An index out of range leaves the device exactly as the previous pass set it.
void ShaderManager::ApplyPass(const Shader& shader, int pass_index, float time) {
    if (pass_index < 0 || pass_index >= static_cast<int>(shader.passes.size())) return;
    const ShaderPass& pass = shader.passes[static_cast<size_t>(pass_index)];
    ApplyPassState(pass, time, pass.texture);
}

void ShaderManager::ApplyPassWithTexture(const Shader& shader, int pass_index, float time,
                                         int texture) {
    if (pass_index < 0 || pass_index >= static_cast<int>(shader.passes.size())) return;
    ApplyPassState(shader.passes[static_cast<size_t>(pass_index)], time, texture);
}

// Device state persists between passes, so each choice below sets its other branch explicitly too.
// The pass's scale wave is not read here.
void ShaderManager::ApplyPassState(const ShaderPass& pass, float time, int texture_index) {
    Device* device = display::GetDevice();
    if (!device) return;

    device->SetMaterial(&pass.material);
    display::SetRenderState(RS_SPECULARENABLE, pass.material.power != 0.0f);
    display::SetRenderState(RS_LOCALVIEWER, pass.material.power != 0.0f ||
                                                pass.texgen == TG_CAMERAREFLECTION ||
                                                pass.texgen == TG_CUBEREFLECTION);

    const ShaderTexture* texture = GetTexture(texture_index);
    // A missing texture binds null, so the texture of the previous pass cannot linger.
    device->SetTexture(0, texture ? resources::GetBaseTexture(texture->handle) : nullptr);

    if (G().forced_additive) {
        display::SetRenderState(RS_ALPHABLENDENABLE, 1);
        display::SetRenderState(RS_SRCBLEND, BLEND_ONE);
        display::SetRenderState(RS_DESTBLEND, BLEND_ONE);
    } else if (pass.source_blend != BLEND_ONE || pass.destination_blend != BLEND_ZERO) {
        display::SetRenderState(RS_ALPHABLENDENABLE, 1);
        display::SetRenderState(RS_SRCBLEND, pass.source_blend);
        display::SetRenderState(RS_DESTBLEND, pass.destination_blend);
    } else {
        // Source times one plus destination times zero is just the source, so blending can be off.
        display::SetRenderState(RS_ALPHABLENDENABLE, 0);
    }

    display::SetRenderState(RS_ZWRITEENABLE, (pass.flags & kPassNoZWrite) == 0);
    display::SetRenderState(RS_SHADEMODE, pass.shade_mode);
    display::SetRenderState(RS_ZFUNC, pass.z_compare);
    uint32_t cull = pass.cull_mode;
    // Mirroring reverses triangle winding, so without the swap the wrong side would be dropped.
    // Passes that cull nothing are unaffected.
    if (mirror && cull == CULL_CW)
        cull = CULL_CCW;
    else if (mirror && cull == CULL_CCW)
        cull = CULL_CW;
    display::SetRenderState(RS_CULLMODE, cull);
    display::SetRenderState(RS_FILLMODE,
                            G().wireframe ? static_cast<uint32_t>(FILL_WIREFRAME) : pass.fill_mode);
    display::SetRenderState(RS_ZENABLE, ZB_TRUE);

    display::SetTextureStageState(0, TSS_COLOROP, pass.color_op);
    // The reference value and comparison for the alpha test are not set here; whatever the device
    // holds applies.
    display::SetRenderState(RS_ALPHATESTENABLE, pass.color_op != TOP_DOTPRODUCT3);
    display::SetTextureStageState(0, TSS_COLORARG1, pass.color_arg1);
    display::SetTextureStageState(0, TSS_COLORARG2, pass.color_arg2);
    display::SetTextureStageState(0, TSS_ALPHAOP, pass.alpha_op);
    display::SetTextureStageState(0, TSS_ALPHAARG1, pass.alpha_arg1);
    display::SetTextureStageState(0, TSS_ALPHAARG2, pass.alpha_arg2);
    display::SetTextureStageState(0, TSS_MIPFILTER, pass.mip_filter);
    display::SetTextureStageState(0, TSS_MINFILTER, pass.min_filter);
    display::SetTextureStageState(0, TSS_MAGFILTER, pass.mag_filter);

    switch (pass.texgen) {
        case TG_SPHEREREFLECTION: {
            // Maps the x and y of a camera-space normal from -1..1 to texture coordinates: u is
            // 0.5x + 0.5 and v is 0.5 - 0.5y. A normal facing the viewer hits the centre (0.5,
            // 0.5), and one pointing up gives (0.5, 0).
            const Matrix sphere = {
                {{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}}};
            device->SetTransform(TS_TEXTURE0, &sphere);
            display::SetTextureStageState(0, TSS_TEXTURETRANSFORMFLAGS, TTFF_COUNT2);
            display::SetTextureStageState(0, TSS_TEXCOORDINDEX, TCI_CAMERASPACENORMAL);
            break;
        }
        case TG_CAMERAREFLECTION:
        case TG_CUBEREFLECTION: {
            // With right, up and forward as rows, this matrix turns the camera-space reflection
            // vector into world space. The position is cleared on a copy because a direction must
            // not be shifted.
            Matrix orientation = G().camera;
            orientation.m[3][0] = orientation.m[3][1] = orientation.m[3][2] = 0.0f;
            orientation.m[3][3] = 1.0f;
            device->SetTransform(TS_TEXTURE0, &orientation);
            display::SetTextureStageState(0, TSS_TEXTURETRANSFORMFLAGS, TTFF_COUNT3);
            display::SetTextureStageState(0, TSS_TEXCOORDINDEX, TCI_CAMERASPACEREFLECTIONVECTOR);
            break;
        }
        default:
            display::SetTextureStageState(0, TSS_TEXCOORDINDEX, 0);
            display::SetTextureStageState(0, TSS_TEXTURETRANSFORMFLAGS, TTFF_DISABLE);
            break;
    }

    uint32_t factor = pass.texture_factor & 0x00FFFFFF;
    // The alpha byte is free at this point, so OR simply places it: a wave value of 0.5 gives
    // 0x7F000000, and no wave gives full opacity.
    factor |= (pass.flags & kPassAlphaWave) ? WaveByte(EvaluateWave(pass.alpha_wave, time)) << 24
                                            : 0xFF000000u;
    if (pass.flags & kPassColorWave) {
        const uint32_t c = WaveByte(EvaluateWave(pass.color_wave, time));
        // The wave is a grey merged bitwise into the pass colour, so the result is a pure grey
        // only if the texture factor is zero: a byte of 127 then gives 0x7F7F7F.
        factor |= c << 16 | c << 8 | c;
    }
    display::SetRenderState(RS_TEXTUREFACTOR, factor);

    if (pass.flags & kPassSpecularHighlight) {
        // The second stage multiplies the first stage's result by itself, which darkens mid tones
        // and keeps full brightness: 0.5 becomes 0.25 and 1 stays 1.
        display::SetTextureStageState(1, TSS_COLOROP, TOP_MODULATE);
        display::SetTextureStageState(1, TSS_COLORARG1, TA_CURRENT);
        display::SetTextureStageState(1, TSS_COLORARG2, TA_CURRENT);
        display::SetTextureStageState(1, TSS_ALPHAOP, TOP_MODULATE);
        display::SetTextureStageState(1, TSS_ALPHAARG1, TA_CURRENT);
        display::SetTextureStageState(1, TSS_ALPHAARG2, TA_CURRENT);
    } else {
        display::SetTextureStageState(1, TSS_COLOROP, TOP_DISABLE);
        display::SetTextureStageState(1, TSS_ALPHAOP, TOP_DISABLE);
    }
    display::SetTextureStageState(0, TSS_ADDRESSU, TADDRESS_WRAP);
    display::SetTextureStageState(0, TSS_ADDRESSV, TADDRESS_WRAP);
}

}  // namespace qvn::shaders
