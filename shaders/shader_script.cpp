// The shader file reader: SHADER elements of the tag language into Shader records.
//
// Keyword values are quoted strings matched exactly (upper case); colours, powers and wave
// parameters are reals. A value outside a keyword's list leaves the field at its default, and
// unknown elements are ignored, so files written for newer engines still load.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/tag_reader.h"
#include "app/text.h"
#include "shaders/shader_manager.h"

namespace qvn::shaders {
namespace {

using namespace gfx;

// Turns parsed tag trees into Shader records and registers them with a ShaderManager. Control runs
// from a directory listing to single files, from a file to its SHADER elements, and from a shader
// to its PASS children, while small lookup helpers write keyword codes straight into the record's
// fields. Those fields must therefore hold their defaults before reading starts. A shader is
// registered after its whole element has been read, and the first one that fails stops both the
// file and the directory, with the shaders before it still registered.
struct Keyword {
    const char* text;
    uint32_t code;
};

// The first value of an element when it is a string.
std::optional<std::string_view> StringValue(const TagNode* element) {
    // A null element gives a null value, so callers can pass the result of FindElement without
    // checking it first.
    const TagNode* value = element ? element->Child(0) : nullptr;
    if (!value || value->Kind() != TagKind::kString) return std::nullopt;
    // The view owns no characters, so a caller that needs the text for longer must copy it, as
    // ParseShader does with the name.
    return value->Text();
}

// Positions count from 0, and a missing element or position gives 0: an RGB holding just 0.2 and
// 0.4 reads as 0.2, 0.4, 0. Unlike StringValue, this does not test the kind of the node.
float RealValue(const TagNode* element, int position) {
    const TagNode* value = element ? element->Child(position) : nullptr;
    return value ? value->AsFloat() : 0.0f;
}

// Writes field on a match and otherwise leaves it as the caller had it, which is why callers can
// pass a record's field directly. N is deduced from the table, so a table can grow without a count
// to keep in step.
template <size_t N>
void ReadKeyword(const TagNode* element, const Keyword (&keywords)[N], uint32_t& field) {
    const std::optional<std::string_view> value = StringValue(element);
    if (!value) return;
    for (const Keyword& k : keywords)
        if (*value == k.text) {
            field = k.code;
            return;
        }
}

const Keyword kBlends[] = {{"BL_ZERO", BLEND_ZERO},
                           {"BL_ONE", BLEND_ONE},
                           {"BL_INVSRCCOLOR", BLEND_INVSRCCOLOR},
                           {"BL_SRCALPHA", BLEND_SRCALPHA},
                           {"BL_INVSRCALPHA", BLEND_INVSRCALPHA},
                           {"BL_DESTALPHA", BLEND_DESTALPHA},
                           {"BL_INVDESTALPHA", BLEND_INVDESTALPHA},
                           {"BL_DESTCOLOR", BLEND_DESTCOLOR},
                           {"BL_INVDESTCOLOR", BLEND_INVDESTCOLOR},
                           {"BL_SRCALPHASAT", BLEND_SRCALPHASAT},
                           {"BL_BOTHSRCALPHA", BLEND_BOTHSRCALPHA},
                           {"BL_BOTHINVSRCALPHA", BLEND_BOTHINVSRCALPHA}};
const Keyword kColorOps[] = {{"PO_SELECTARG1", TOP_SELECTARG1},
                             {"PO_SELECTARG2", TOP_SELECTARG2},
                             {"PO_MODULATE", TOP_MODULATE},
                             {"PO_DOT3", TOP_DOTPRODUCT3},
                             {"PO_ADD", TOP_ADD}};
// PO_DOT3 is accepted for colour only: an ALPHA element that names it matches nothing here and
// keeps its operation.
const Keyword kAlphaOps[] = {{"PO_SELECTARG1", TOP_SELECTARG1},
                             {"PO_SELECTARG2", TOP_SELECTARG2},
                             {"PO_MODULATE", TOP_MODULATE},
                             {"PO_ADD", TOP_ADD}};
const Keyword kArguments[] = {
    {"PA_DIFFUSE", TA_DIFFUSE}, {"PA_TEXTURE", TA_TEXTURE}, {"PA_TFACTOR", TA_TFACTOR}};
const Keyword kCulls[] = {{"CULL_NONE", CULL_NONE}, {"CULL_CW", CULL_CW}, {"CULL_CCW", CULL_CCW}};
// These names carry a prefix and include a NONE, while MAG and MIN use the bare names of kFilters.
// LINEAR under MIP therefore matches nothing.
const Keyword kMips[] = {
    {"MIP_NONE", TEXF_NONE}, {"MIP_POINT", TEXF_POINT}, {"MIP_LINEAR", TEXF_LINEAR}};
const Keyword kFilters[] = {{"POINT", TEXF_POINT}, {"LINEAR", TEXF_LINEAR}};
const Keyword kCompares[] = {
    {"ALWAYS", CMP_ALWAYS}, {"LESS", CMP_LESS}, {"LESSEQUAL", CMP_LESSEQUAL}};
const Keyword kFills[] = {{"SOLID", FILL_SOLID}, {"WIREFRAME", FILL_WIREFRAME}};
const Keyword kTexGens[] = {{"TG_PASSTHRU", TG_PASSTHRU},
                            {"TG_SPHEREREFLECTION", TG_SPHEREREFLECTION},
                            {"TG_CAMERAREFLECTION", TG_CAMERAREFLECTION},
                            {"TG_CUBEREFLECTION", TG_CUBEREFLECTION}};
const Keyword kWaveTypes[] = {{"WF_CONSTANT", WF_CONSTANT}, {"WF_SIN", WF_SIN},
                              {"WF_TRIANGLE", WF_TRIANGLE}, {"WF_SQUARE", WF_SQUARE},
                              {"WF_SAWTOOTH", WF_SAWTOOTH}, {"WF_INVSAWTOOTH", WF_INVSAWTOOTH}};
const Keyword kPriorities[] = {{"PR_FIRST", PR_FIRST},
                               {"PR_OPAQUE", PR_OPAQUE},
                               {"PR_ADDITIVE", PR_ADDITIVE},
                               {"PR_ADDITIVE2", PR_ADDITIVE2},
                               {"PR_ADDITIVE3", PR_ADDITIVE3},
                               {"PR_TRANSPARENT", PR_TRANSPARENT},
                               {"PR_TRANSPARENT2", PR_TRANSPARENT2},
                               {"PR_TRANSPARENT3", PR_TRANSPARENT3},
                               {"PR_LAST", PR_LAST}};

// Missing parts are filled in rather than rejected: without a known TYPE the wave is WF_CONSTANT,
// and absent numbers are 0. A WAVE with nothing but a BASE of 0.5 is thus a constant wave with
// base 0.5.
Wave ReadWave(const TagNode& element) {
    Wave wave;
    // ReadKeyword writes a uint32_t while the record's type is signed, so the code passes through
    // a local that starts at the default.
    uint32_t type = WF_CONSTANT;
    ReadKeyword(FindElement(&element, "TYPE"), kWaveTypes, type);
    wave.type = static_cast<int32_t>(type);
    wave.base = RealValue(FindElement(&element, "BASE"), 0);
    wave.amplitude = RealValue(FindElement(&element, "AMPLITUDE"), 0);
    wave.frequency = RealValue(FindElement(&element, "FREQUENCY"), 0);
    wave.offset = RealValue(FindElement(&element, "OFFSET"), 0);
    return wave;
}

// Alpha is fixed at 1 and a fourth number is ignored. The channels stay floats and are not
// clamped, unlike those that go through ColorByte.
ColorValue ReadColor(const TagNode& element) {
    return {RealValue(&element, 0), RealValue(&element, 1), RealValue(&element, 2), 1.0f};
}

// A colour in 0..1 as a byte; values outside are clamped so that no channel spills into the next.
uint32_t ColorByte(float value) {
    const float scaled = value * 255.0f;
    // Written as a negation so that NaN, which fails every ordered comparison, also gives 0
    // instead of reaching the cast, where its conversion would be undefined.
    if (!(scaled > 0.0f)) return 0;
    // The cast drops the fraction: 0.5 scales to 127.5 and gives 127, while 1.0 and above give
    // 255.
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

// Applies the children in file order, so when an element is repeated the later value wins. Flags
// are only ever switched on; no element clears one.
void ReadPass(const TagNode& element, ShaderPass& pass) {
    for (const TagNode& child : element.Children()) {
        if (child.Kind() != TagKind::kElement) continue;
        const std::string_view name = child.Text();
        if (name == "SHADEMODE") {
            const std::optional<std::string_view> value = StringValue(&child);
            if (value && *value == "FLAT") pass.shade_mode = SHADE_FLAT;
        } else if (name == "FILLMODE") {
            ReadKeyword(&child, kFills, pass.fill_mode);
        } else if (name == "TEXGEN") {
            // Starts from the current value, so a missing or unknown TYPE writes back what was
            // already there.
            uint32_t texgen = static_cast<uint32_t>(pass.texgen);
            ReadKeyword(FindElement(&child, "TYPE"), kTexGens, texgen);
            pass.texgen = static_cast<int32_t>(texgen);
        } else if (name == "TEXTURE") {
            if (const std::optional<std::string_view> value = StringValue(&child)) {
                pass.texture_name = *value;
                pass.has_texture = true;
            }
        } else if (name == "BLEND") {
            ReadKeyword(FindElement(&child, "SRC"), kBlends, pass.source_blend);
            ReadKeyword(FindElement(&child, "DST"), kBlends, pass.destination_blend);
        } else if (name == "COLOR") {
            ReadKeyword(FindElement(&child, "OP"), kColorOps, pass.color_op);
            ReadKeyword(FindElement(&child, "ARG1"), kArguments, pass.color_arg1);
            ReadKeyword(FindElement(&child, "ARG2"), kArguments, pass.color_arg2);
        } else if (name == "ALPHA") {
            ReadKeyword(FindElement(&child, "OP"), kAlphaOps, pass.alpha_op);
            ReadKeyword(FindElement(&child, "ARG1"), kArguments, pass.alpha_arg1);
            ReadKeyword(FindElement(&child, "ARG2"), kArguments, pass.alpha_arg2);
        } else if (name == "CULL") {
            ReadKeyword(&child, kCulls, pass.cull_mode);
        } else if (name == "MIP") {
            ReadKeyword(&child, kMips, pass.mip_filter);
        } else if (name == "MAG") {
            ReadKeyword(&child, kFilters, pass.mag_filter);
        } else if (name == "MIN") {
            ReadKeyword(&child, kFilters, pass.min_filter);
        } else if (name == "ZCMP") {
            ReadKeyword(&child, kCompares, pass.z_compare);
        } else if (name == "TFACTORCOLOR") {
            // WAVE takes precedence: when it is present, an RGB beside it is not read.
            if (const TagNode* wave = FindElement(&child, "WAVE")) {
                pass.color_wave = ReadWave(*wave);
                pass.flags |= kPassColorWave;
            } else if (const TagNode* rgb = FindElement(&child, "RGB")) {
                // Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, with the top
                // byte zero. For example 0.2, 0.4, 0.8 become 0x33, 0x66, 0xCC and pack to
                // 0x003366CC.
                pass.texture_factor = ColorByte(RealValue(rgb, 0)) << 16 |
                                      ColorByte(RealValue(rgb, 1)) << 8 |
                                      ColorByte(RealValue(rgb, 2));
            }
        } else if (name == "TFACTORALPHA") {
            if (const TagNode* wave = FindElement(&child, "WAVE")) {
                pass.alpha_wave = ReadWave(*wave);
                pass.flags |= kPassAlphaWave;
            }
        } else if (name == "SCALE" || name == "MATRIXSCALE") {
            if (const TagNode* wave = FindElement(&child, "WAVE")) {
                // SCALE and MATRIXSCALE fill the same wave, and the flag is what tells them apart
                // afterwards.
                pass.scale_wave = ReadWave(*wave);
                pass.flags |= name == "SCALE" ? kPassScaleWave : kPassMatrixScaleWave;
            }
        } else if (name == "LIGHTING") {
            // Each part of the material is replaced only when its element is present, so a
            // LIGHTING with just DIFFUSE keeps the other defaults.
            if (const TagNode* c = FindElement(&child, "AMBIENT"))
                pass.material.ambient = ReadColor(*c);
            if (const TagNode* c = FindElement(&child, "DIFFUSE"))
                pass.material.diffuse = ReadColor(*c);
            if (const TagNode* c = FindElement(&child, "SPECULAR"))
                pass.material.specular = ReadColor(*c);
            if (const TagNode* p = FindElement(&child, "POWER"))
                pass.material.power = RealValue(p, 0);
        } else if (name == "MIRROR") {
            pass.flags |= kPassMirror;
        } else if (name == "SPECULARHIGHLIGHT") {
            pass.flags |= kPassSpecularHighlight;
        } else if (name == "NOZWRITE") {
            pass.flags |= kPassNoZWrite;
        }
    }
}

}  // namespace

// Returns the index given by the manager, or -1. The name is checked before anything is built, so
// a missing or duplicate name leaves the manager without a new entry.
int ParseShader(ShaderManager& manager, const TagNode& element) {
    const std::optional<std::string_view> written_name = StringValue(FindElement(&element, "NAME"));
    if (!written_name) {
        ErrorBox("Error: Shader has no name");
        return -1;
    }
    std::string name(*written_name);
    // Names are stored and looked up in upper case, so Rocks and ROCKS collide. Only ASCII a to z
    // change, whatever the locale; other bytes pass through.
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (manager.FindShader(name) >= 0) {
        // The view need not end in a zero byte, so its length goes along as the int that %.*s
        // expects.
        ErrorBox("Error: Shader %.*s has already been parsed",
                 static_cast<int>(written_name->size()), written_name->data());
        Trace("Failed to parse shader %s\n", name.c_str());
        return -1;
    }
    auto shader = std::make_unique<Shader>();
    // Copied rather than moved, because the traces after AddShader still need the name once the
    // record has been handed over.
    shader->name = name;
    for (const TagNode& child : element.Children()) {
        if (child.Kind() != TagKind::kElement) continue;
        const std::string_view tag = child.Text();
        if (tag == "PASS") {
            // Built in place with its defaults and then filled. References to passes may dangle
            // after the next emplace_back, so none is kept beyond this iteration.
            shader->passes.emplace_back();
            ReadPass(child, shader->passes.back());
            if (shader->passes.back().flags & kPassMirror) shader->has_mirror = true;
        } else if (tag == "PRIORITY") {
            uint32_t priority = static_cast<uint32_t>(shader->priority);
            ReadKeyword(&child, kPriorities, priority);
            shader->priority = static_cast<int32_t>(priority);
        } else if (tag == "VOXELIZE") {
            shader->flags |= kShaderVoxelize;
            // NOCULL and STATIC count only as children of VOXELIZE.
            if (FindElement(&child, "NOCULL")) shader->flags |= kShaderVoxelizeNoCull;
            if (FindElement(&child, "STATIC")) shader->flags |= kShaderVoxelizeStatic;
        } else if (tag == "SPRITELIST") {
            // AUTOSPRITE wins in either order: this test preserves it when it came first, and its
            // own branch overwrites the list mode when it comes second. The list value is stored
            // both ways.
            if (shader->sprite_mode != kSpriteAuto) shader->sprite_mode = kSpriteList;
            shader->sprite_list_value = RealValue(&child, 0);
            shader->flags |= kShaderSpecialGeometry;
        } else if (tag == "AUTOSPRITE") {
            shader->sprite_mode = kSpriteAuto;
            shader->flags |= kShaderSpecialGeometry;
        } else if (tag == "DISTORTNORMAL") {
            shader->distort_normal = 1;
            shader->flags |= kShaderSpecialGeometry;
        } else if (tag == "RECEIVESHADOWS") {
            shader->receive_shadows = true;
        } else if (tag == "PROJECTSHADOWS") {
            shader->project_shadows = true;
        } else if (tag == "PROJECTBEAMS") {
            shader->project_beams = true;
        }
    }
    const int index = manager.AddShader(std::move(shader));
    if (index < 0) {
        Trace("Failed to parse shader %s\n", name.c_str());
        return -1;
    }
    Trace("Parsed shader %s\n", name.c_str());
    return index;
}

// Returns 0 when the file could be read and all its SHADER elements parsed, which includes a file
// with none, and -1 otherwise.
int ParseShaderFile(ShaderManager& manager, std::string_view path) {
    // The messages use %s, which needs the terminating zero that a view does not promise.
    const std::string file(path);
    TagTree tree;
    if (ReadTagFile(tree, path) != 0) {
        ErrorBox("Error: Error parsing %s", file.c_str());
        return -1;
    }
    for (const TagNode& element : GetRoot(tree)->Children()) {
        if (!IsNamed(&element, "SHADER")) continue;
        // Index 0 is a valid shader, so only a negative result means failure.
        if (ParseShader(manager, element) < 0) {
            ErrorBox("Error parsing %s\n", file.c_str());
            return -1;
        }
    }
    Trace("Succesfully parsed %s\n", file.c_str());
    return 0;
}

int LoadShaderDirectory(ShaderManager& manager, std::string_view directory) {
    // Listing first, parsing after: a name that appears twice always fails the same file.
    std::vector<std::string> files;
    if (FindFirst(directory, "*.txt")) {
        std::string path;
        while (FindNext(path)) files.push_back(path);
    }
    // Called whether or not the search found anything, and before any file is parsed. With no
    // matches the list stays empty and the function returns 0.
    FindClose();
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        if (ParseShaderFile(manager, file) != 0) return -1;
    return 0;
}

}  // namespace qvn::shaders
