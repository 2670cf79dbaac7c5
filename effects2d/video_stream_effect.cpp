// VIDEOSTREAM.
#include "effects2d/video_stream_effect.h"

#include <cmath>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics.h"
#include "app/text.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/tiled_images.h"

namespace qvn {
namespace {

// The table has static storage, so the pointer GetLoadOptions hands out stays valid and the
// receiver has nothing to free.
const OptionPair kLoadOptions[] = {
    {"video.avi", "loads selected video"},
};

const OptionPair kCommandOptions[] = {
    {"MODULATE r g b", "Modulates video with selected color"},
    {"BLEND ADDITIVE", "sets image blend to additive"},
    {"BLEND SUBSTRACTIVE", "sets image blend to substractive"},
    {"BLEND MULTIPLY", "sets image blend to multiply"},
    {"BLEND NORMAL", "sets image blend to normal"},
    {"BLEND INVERT", "sets image blend to invert"},
};

// Paths longer than this are refused rather than cut short.
constexpr size_t kMaxVideoPath = 1023;

// Members must stay in this order, since the vertex format passed in Update describes exactly it:
// position with rhw, then diffuse colour, then one pair of texture coordinates.
struct ScreenVertex {  // pre-transformed, diffuse, one texture coordinate set
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(ScreenVertex) == 28, "the quad is drawn with a stride of 28");

// Returns a view into the argument, not a copy, so the caller's text must outlive it. Text of
// nothing but blanks gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Splits at runs of spaces and tabs, so "BLEND   ADDITIVE" gives two words and no empty ones. The
// words are views into `text` and die with it. After the last word the search starts at the end,
// finds nothing and ends the loop.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t begin = text.find_first_not_of(" \t");
    while (begin != std::string_view::npos) {
        size_t end = text.find_first_of(" \t", begin);
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(begin, end - begin));
        begin = text.find_first_not_of(" \t", end);
    }
    return words;
}

// Maps 0..1 to 0..255, dropping the fraction: 0.5 gives 127. The negated comparison also sends NaN
// to 0, which a plain `value <= 0` would let through to the cast.
uint32_t ChannelByte(float value) {
    // Out-of-range values would spill into the neighbouring channels.
    if (!(value > 0.0f)) return 0;
    return value >= 1.0f ? 255u : static_cast<uint32_t>(value * 255.0f);
}

// Sets the fixed-function state the quad relies on, because other effects draw with the same
// device. Colour becomes texture times vertex colour, which is how the modulation reaches the
// picture.
void SetStates(int blend) {
    using namespace gfx;
    display::SetRenderState(RS_ALPHATESTENABLE, 0);
    display::SetRenderState(RS_TEXTUREFACTOR, 0xFFFFFFFFu);
    display::SetRenderState(RS_ZENABLE, ZB_FALSE);
    display::SetRenderState(RS_CULLMODE, CULL_NONE);
    display::SetTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
    display::SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    display::SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
    display::SetTextureStageState(0, TSS_ALPHAOP, TOP_MODULATE);
    display::SetTextureStageState(0, TSS_ALPHAARG1, TA_TEXTURE);
    // Alpha takes the white texture factor instead of the vertex colour, whose alpha byte is 0
    // after a MODULATE; with the diffuse alpha an additive video would vanish.
    display::SetTextureStageState(0, TSS_ALPHAARG2, TA_TFACTOR);
    display::SetRenderState(RS_FILLMODE, FILL_SOLID);
    // Clamping keeps linear filtering at the borders from mixing in texels of the opposite edge.
    display::SetTextureStageState(0, TSS_ADDRESSU, TADDRESS_CLAMP);
    display::SetTextureStageState(0, TSS_ADDRESSV, TADDRESS_CLAMP);
    display::SetTextureStageState(0, TSS_MAGFILTER, TEXF_LINEAR);
    display::SetTextureStageState(0, TSS_MINFILTER, TEXF_LINEAR);
    // The texture is created with a single level, so there are no mip levels to filter between.
    display::SetTextureStageState(0, TSS_MIPFILTER, TEXF_NONE);
    display::SetTextureStageState(1, TSS_COLOROP, TOP_DISABLE);
    display::SetTextureStageState(1, TSS_ALPHAOP, TOP_DISABLE);
    display::SetRenderState(RS_ZWRITEENABLE, 0);
    auto set = [](uint32_t source, uint32_t destination) {
        display::SetRenderState(RS_ALPHABLENDENABLE, 1);
        display::SetRenderState(RS_SRCBLEND, source);
        display::SetRenderState(RS_DESTBLEND, destination);
    };
    switch (blend) {
        case kBlendNormal:
            display::SetRenderState(RS_ALPHABLENDENABLE, 0);
            break;
        case kBlendAdditive:
            set(BLEND_SRCALPHA, BLEND_ONE);
            break;
        // The screen keeps its colour times (1 - video): white video blackens it, black leaves it
        // alone.
        case kBlendSubtractive:
            set(BLEND_ZERO, BLEND_INVSRCCOLOR);
            break;
        case kBlendMultiply:
            set(BLEND_ZERO, BLEND_SRCCOLOR);
            break;
        // Gives video * (1 - screen) + screen * (1 - video): white video inverts the screen, black
        // leaves it unchanged.
        case kBlendInvert:
            set(BLEND_INVDESTCOLOR, BLEND_INVSRCCOLOR);
            break;
        default:
            break;  // unknown modes keep whatever blending is set
    }
}

}  // namespace

VideoStreamEffect::~VideoStreamEffect() {
    Unload();
}

int VideoStreamEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    return static_cast<int>(std::size(kLoadOptions));
}

int VideoStreamEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

// Returns 0, or -1 with neither stream nor texture held. The old ones go before the new path is
// checked, so a failed reload leaves the instance empty rather than showing the previous video.
// The limit counts the 12 characters of the folder prefix, leaving 1011 for the file name.
int VideoStreamEffect::Load(const char* instance_name, const char* parameters) {
    SetInstanceName(instance_name);
    Unload();  // a second Load must not keep the first one's stream and texture
    const std::string path = "data/videos/" + std::string(Trimmed(parameters ? parameters : ""));
    if (path.size() > kMaxVideoPath) {
        ErrorBox("%s: the video path is longer than %i characters", GetInstanceName(),
                 static_cast<int>(kMaxVideoPath));
        return -1;
    }
    if (video_.Open(path) != 0) return -1;
    // The stream has to be open first, as the texture takes its size from the video.
    texture_ =
        gfx::resources::CreateTexture(static_cast<uint32_t>(video_.Width()),
                                      static_cast<uint32_t>(video_.Height()), gfx::FMT_X8R8G8B8, 1);
    if (texture_ == gfx::kNoResource) {
        ErrorBox("Device failed to create standard video texture of size (%i,%i)\n", video_.Width(),
                 video_.Height());
        video_.Close();
        return -1;
    }
    last_frame_ = -1;
    return 0;
}

// May be called repeatedly or before any Load: the id is cleared after the release, so a texture
// is released only once.
int VideoStreamEffect::Unload() {
    if (texture_ != gfx::kNoResource) gfx::resources::ReleaseResource(texture_);
    texture_ = gfx::kNoResource;
    video_.Close();
    last_frame_ = -1;
    return 0;
}

// Undoes the MODULATE and BLEND commands of an earlier run. The frame memory stays, because the
// texture still holds that frame.
int VideoStreamEffect::Start(float time) {
    start_time_ = time;
    modulate_ = 0xFFFFFFFFu;
    blend_ = gfx::kBlendNormal;
    return 0;
}

// Words are matched exactly, capitals included; an unknown command changes nothing and still
// returns 0.
int VideoStreamEffect::Command(float time, const char* command) {
    Effect::Command(time, command);
    const std::vector<std::string_view> words = Words(command ? command : "");
    if (words.empty()) return 0;
    if (words[0] == "MODULATE") {
        // Numbers are read up to the first word that is not one; the rest stay 1.0.
        float channels[3] = {1.0f, 1.0f, 1.0f};
        for (size_t i = 1; i < words.size() && i <= 3; ++i) {
            bool digits = false;
            const double value = ParseDecimalDouble(words[i], &digits);
            // "MODULATE 1 0.5 0" packs to 0x00FF7F00, while "MODULATE 0.5 x 0" stops at the x and
            // leaves green and blue at 1.0.
            if (!digits) break;
            channels[i - 1] = static_cast<float>(value);
        }
        // The alpha byte stays 0: the quad's alpha comes from the texture and the factor.
        modulate_ = ChannelByte(channels[0]) << 16 | ChannelByte(channels[1]) << 8 |
                    ChannelByte(channels[2]);
    } else if (words[0] == "BLEND") {
        const std::string_view mode = words.size() > 1 ? words[1] : std::string_view();
        blend_ = gfx::BlendNamed(mode);
    }
    return 0;
}

// Picks the frame for the time, decodes it if the texture holds another one, then draws it over
// the whole screen. With a 10 second video started at 5, time 27 shows the frame at second 2. Only
// a failed lock returns -1; having nothing to draw returns 1.
int VideoStreamEffect::Update(float time) {
    using namespace gfx;
    Device* device = display::GetDevice();
    gfx::Texture* texture = resources::GetTexture(texture_);
    if (!device || !texture || !video_.IsOpen()) return 1;

    // The video loops; a video of no duration (NaN here) and times before Start show frame 0.
    const int frame = video_.TimeToFrame(std::fmod(time - start_time_, video_.Duration()));
    if (frame != last_frame_) {
        // Every texel is rewritten, so the old contents need not be read back.
        LockedRect locked{};
        if (texture->LockRect(0, &locked, nullptr, LOCK_DISCARD) != kOk) return -1;
        // The image is laid over the locked texture memory with the texture's own pitch, so the
        // decoder writes straight into it.
        Image target;
        const ImageDescription description{static_cast<uint32_t>(video_.Width()),
                                           static_cast<uint32_t>(video_.Height()),
                                           static_cast<uint32_t>(locked.pitch), FormatXRGB32};
        int decoded = target.Create(description, static_cast<uint8_t*>(locked.bits));
        if (decoded == 0) decoded = video_.DecodeFrame(frame, &target);
        // The image must let go before the unlock ends the validity of the memory it points to.
        // Both steps also run after a failed decode, so the texture never stays locked.
        target.Release();
        texture->UnlockRect(0);
        // A frame that failed is not remembered, so the next update tries it again.
        last_frame_ = decoded == 0 ? frame : -1;
        if (decoded != 0) return 1;
    }

    SetStates(blend_);
    const float w = GetScreenWidth(), h = GetScreenHeight();
    // In pre-transformed coordinates pixel centres lie on whole numbers, so the half-pixel shift
    // lines texels up with pixels: a width of 640 runs from -0.5 to 639.5.
    const ScreenVertex quad[4] = {{-0.5f, -0.5f, 0.0f, 1.0f, modulate_, 0.0f, 0.0f},
                                  {w - 0.5f, -0.5f, 0.0f, 1.0f, modulate_, 1.0f, 0.0f},
                                  {w - 0.5f, h - 0.5f, 0.0f, 1.0f, modulate_, 1.0f, 1.0f},
                                  {-0.5f, h - 0.5f, 0.0f, 1.0f, modulate_, 0.0f, 1.0f}};
    // Two triangles share the diagonal from corner 0 to corner 2; their winding does not matter,
    // since culling is off.
    static const uint16_t kIndices[6] = {0, 2, 1, 0, 3, 2};
    device->SetTexture(0, texture);
    device->SetVertexShader(FVF_XYZRHW | FVF_DIFFUSE | (1u << FVF_TEXCOUNT_SHIFT));
    device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, 4, 2, kIndices, FMT_INDEX16, quad,
                                   sizeof(ScreenVertex));
    return 1;
}

}  // namespace qvn
