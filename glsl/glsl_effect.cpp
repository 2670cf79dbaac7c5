// GLSL.
//
// Sections: option tables · loading · channels · commands · time and uniforms · drawing.
#include "glsl/glsl_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "audio/beat_detector.h"
#include "gfx/display_device.h"
#include "gfx/fragment_program.h"
#include "gfx/image.h"
#include "gfx/tiled_images.h"
#include "glsl/glsl_source.h"
#include "tracks/demo_tracks.h"

namespace qvn {
namespace {

// ---- Option tables ---------------------------------------------------------------------------

const OptionPair kLoadOptions[] = {
    {"file.frag [source0 [source1 [source2 [source3]]]]",
     "A fragment shader from data/shaders/glsl/ (mainImage or main).\r\nChannel sources: NONE, "
     "FEEDBACK, LAYERS, MUSIC or a picture from data/images/"},
};

// Descriptive text for whoever lists the commands; Command keeps its own chain of keywords, so a
// new command has to be added in both places. Command also accepts LAYER, which is not listed.
const OptionPair kCommandOptions[] = {
    {"UNIFORM name value", "sets a float (or, with 2 to 4 values, vector) uniform of the shader"},
    {"FADE name value seconds", "eases a uniform of the shader to a value"},
    {"CHANNEL n source", "iChannel n (0-3) reads NONE, FEEDBACK, LAYERS, MUSIC or a picture"},
    {"BLEND ADDITIVE", "adds the shader's colour"},
    {"BLEND SUBSTRACTIVE", "darkens by the shader's colour"},
    {"BLEND MULTIPLY", "multiplies by the shader's colour"},
    {"BLEND INVERT", "inverts where the shader is bright"},
    {"BLEND NORMAL", "replaces the picture"},
    {"TIMEOFFSET seconds", "iTime at the start"},
    {"SPEED factor", "how fast iTime runs from now on"},
    {"TRACK name track", "a float uniform of the shader follows a sync track, frame by frame"},
};

// Set by the effect every frame; a UNIFORM command may not change them.
constexpr std::string_view kStandardUniforms[] = {
    "iResolution", "iTime",     "iTimeDelta",  "iFrameRate",   "iFrame",
    "iMouse",      "iDate",     "iSampleRate", "iChannelTime", "iChannelResolution",
    "iChannel0",   "iChannel1", "iChannel2",   "iChannel3",    "iBeat",
};

// Leaves bytes outside a to z as they are, whatever the locale.
char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Ignores case because script text arrives upper-cased: ITIME has to be caught as iTime. Sizes are
// compared first, since std::equal with three iterators would otherwise read past the end of a
// shorter name.
bool IsStandardUniform(std::string_view name) {
    return std::any_of(
        std::begin(kStandardUniforms), std::end(kStandardUniforms),
        [name](std::string_view standard) {
            return standard.size() == name.size() &&
                   std::equal(standard.begin(), standard.end(), name.begin(),
                              [](char a, char b) { return UpperAscii(a) == UpperAscii(b); });
        });
}

// Shows the shader's colour in the target after a frame drawn elsewhere; both keep row 0 at
// the top, so GL's own fragment coordinates address the same row in each.
constexpr const char* kCompose = R"(#version 330 core
uniform sampler2D frame;
out vec4 colour;
void main() { colour = texelFetch(frame, ivec2(gl_FragCoord.xy), 0); }
)";

// Width of the MUSIC texture and also the number of spectrum bins and waveform samples
// FillMusicTexture reads, so neither source may supply fewer.
constexpr uint32_t kMusicWidth = 512;

// Works on its own copy: a string_view need not end in a zero, and the in-place conversion is
// handed nothing but a pointer.
std::string Upper(std::string_view text) {
    std::string out(text);
    ToUpperAsciiInPlace(out.data());
    return out;
}

// Eases in and out with zero slope at both ends: 0.25 gives 0.15625, 0.5 gives 0.5. The clamp
// makes a fade rest at its start value before it begins and at its end value afterwards.
float Smooth(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

}  // namespace

// Unload nulls what it releases and empties the maps, so running it after an earlier Unload
// releases nothing twice.
GlslEffect::~GlslEffect() {
    Unload();
}

int GlslEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    // Counted from the array, so a new row needs no other change.
    return static_cast<int>(std::size(kLoadOptions));
}

int GlslEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

// ---- Loading ---------------------------------------------------------------------------------

int GlslEffect::Load(const char* instance_name, const char* parameters) {
    SetInstanceName(instance_name);
    // Drops the programs, textures and uniforms of an earlier Load. Blend mode, speed and time
    // offset are not touched here; Reset is what sets those back.
    Unload();
    // Kept as a member because Reset reads the channel sources from it again.
    load_parameters_ = parameters ? parameters : "";
    WordReader tokens(load_parameters_);
    std::string_view word;
    if (!tokens.Next(&word)) {
        // Up to this point and through the file reading below, a fault returns -1: without a
        // shader file there is nothing to keep.
        ErrorBox("%s: the shader file is missing in \"%s\"", GetInstanceName(),
                 load_parameters_.c_str());
        return -1;
    }
    // Data paths are stored in lower case; messages name the file as it is stored.
    file_ = "data/shaders/glsl/" + ToLowerAscii(word);
    std::string text;
    switch (ReadWholeFile(file_, text)) {
        case FileReadStatus::kOk:
            break;
        case FileReadStatus::kNotFound:
            ErrorBox("%s: %s: no such shader file", GetInstanceName(), file_.c_str());
            return -1;
        case FileReadStatus::kReadError:
            ErrorBox("%s: %s cannot be read", GetInstanceName(), file_.c_str());
            return -1;
    }
    // Channels are set before the shader is compiled, so they are in place even if it has errors.
    // A source that fails is reported by SetChannel and leaves that channel empty while the rest
    // go on. A fifth source is reported once, and the first four stay.
    for (int channel = 0; tokens.Next(&word); ++channel) {
        if (channel >= kChannels) {
            ErrorBox("%s: more than %i channel sources in \"%s\"", GetInstanceName(), kChannels,
                     load_parameters_.c_str());
            break;
        }
        SetChannel(channel, word);
    }

    // From here on a fault leaves the instance in place, drawing nothing, so a demo plays on
    // and the studio keeps the instance whose shader is being fixed.
    glsl::WrappedShader wrapped;
    std::string error;
    // Returning early leaves program_ null, which is what Update checks before it draws.
    if (!glsl::WrapShader(text, &wrapped, &error)) {
        ErrorBox("%s: %s", file_.c_str(), error.c_str());
        return 0;
    }
    gfx::FragmentPrograms* programs = gfx::GetFragmentPrograms(gfx::display::GetDevice());
    if (!programs) {
        Trace("GlslEffect::Load(): %s: no device draws fragment programs\n", GetInstanceName());
        return 0;
    }
    // SetStandardUniforms needs this to decide between the size of the screen and that of the
    // render target.
    main_image_ = wrapped.main_image;
    std::string log;
    if (programs->CreateFragmentProgram(wrapped.text.c_str(), &program_, &log) != gfx::kOk) {
        // The compiler saw the wrapped text, so its log is mapped back to the shader file before
        // it is shown.
        ErrorBox("%s does not compile:\n%s", file_.c_str(),
                 glsl::MapCompileLog(log, wrapped, file_).c_str());
        program_ = nullptr;
        return 0;
    }
    // Sampler iChannel n reads texture unit n, the same order in which Update fills its texture
    // array.
    for (int32_t unit = 0; unit < kChannels; ++unit)
        program_->SetInts(("iChannel" + std::to_string(unit)).c_str(), &unit, 1);
    // Built even when no channel uses FEEDBACK, because a CHANNEL command can turn that on later.
    // If it fails, an instance without feedback still draws; one with feedback is stopped by
    // EnsureTargets.
    if (programs->CreateFragmentProgram(kCompose, &compose_, &log) != gfx::kOk) {
        Trace("GlslEffect::Load(): the compositing program does not build:\n%s\n", log.c_str());
        compose_ = nullptr;
    }
    return 0;
}

int GlslEffect::Unload() {
    if (program_) program_->Release();
    if (compose_) compose_->Release();
    program_ = compose_ = nullptr;
    // A channel showing a picture has its own reference to the texture besides the one in
    // pictures_, so both loops must run for the texture to go.
    for (Channel& channel : channels_) {
        ReleaseChannel(channel);
        channel = Channel{};
    }
    ReleaseTargets();
    for (auto& [name, picture] : pictures_) picture.texture->Release();
    pictures_.clear();
    uniforms_.clear();
    track_uniforms_.clear();
    return 0;
}

int GlslEffect::Start(float time) {
    // Frame export and seeking replay the script up to each frame, starting the instance again
    // at the same time: the feedback and the beat's fall carry on as in live play. A start at
    // another time begins afresh.
    if (time != start_time_) drawn_before_ = false;
    // With both anchors set, iTime equals the offset at the start: after Start(10) with an offset
    // of 5 and speed 1, time 12 gives iTime 7.
    start_time_ = anchor_time_ = time;
    anchor_shader_time_ = time_offset_;
    return 0;
}

// Nothing to undo: programs and textures stay until Unload, so a later Start needs no loading.
int GlslEffect::Stop() {
    return 0;
}

// Undoes what script commands changed, so that a replay begins from the state the load parameters
// describe. Loaded pictures, render targets and the feedback are kept, as replays happen for every
// exported frame.
int GlslEffect::Reset() {
    blend_ = gfx::kBlendNormal;
    speed_ = 1.0f;
    time_offset_ = anchor_shader_time_ = 0.0f;
    uniforms_.clear();
    track_uniforms_.clear();
    if (program_) {
        // Clears the sampler units along with everything else, so they have to be assigned again
        // right after.
        program_->ResetValues();
        for (int32_t unit = 0; unit < kChannels; ++unit)
            program_->SetInts(("iChannel" + std::to_string(unit)).c_str(), &unit, 1);
    }
    // The channels go back to what the load parameters chose.
    WordReader tokens(load_parameters_);
    std::string_view word;
    // Skips the shader's file name, which comes before the sources.
    tokens.Next(&word);
    // Goes through all four channels and not just those named, so one that a CHANNEL command
    // switched on returns to NONE. A channel that already has its source is left alone by
    // SetChannel.
    for (int channel = 0; channel < kChannels; ++channel) {
        const std::string source = tokens.Next(&word) ? std::string(word) : "NONE";
        SetChannel(channel, source);
    }
    return 0;
}

// ---- Channels --------------------------------------------------------------------------------

void GlslEffect::ReleaseChannel(Channel& channel) {
    // Leaves source and picture as they are. ReleaseTargets depends on that: a LAYERS channel
    // keeps its kind, and EnsureTargets then makes it a texture of the new size.
    if (channel.texture) channel.texture->Release();
    channel.texture = nullptr;
    channel.width = channel.height = 0;
}

// Expects an index from 0 to 3, which callers check. False means that a picture could not be
// loaded, converted or given a texture; the channel is then NONE and the old source is gone.
bool GlslEffect::SetChannel(int index, std::string_view source_text) {
    Channel& channel = channels_[static_cast<size_t>(index)];
    const std::string source = Upper(source_text);
    // Any word that is not one of the keywords below is taken as a picture's file name.
    Source kind = Source::kPicture;
    if (source == "NONE" || source == "_")
        kind = Source::kNone;
    else if (source == "FEEDBACK")
        kind = Source::kFeedback;
    else if (source == "LAYERS")
        kind = Source::kLayers;
    else if (source == "MUSIC")
        kind = Source::kMusic;
    // Avoids releasing and rebuilding a texture for a source that is already set. The picture's
    // name is stored as it was written, hence the conversion before comparing.
    if (kind == channel.source && (kind != Source::kPicture || source == Upper(channel.picture)))
        return true;
    // The channel is emptied before anything can fail, so each early return below leaves a clean
    // NONE instead of a mixture of old and new.
    ReleaseChannel(channel);
    channel.source = Source::kNone;
    channel.picture.clear();
    gfx::Device* device = gfx::display::GetDevice();
    // Two rows: the spectrum in the first, the waveform in the second. If the texture cannot be
    // made the channel is still MUSIC, and FillMusicTexture skips the null.
    if (kind == Source::kMusic && device) {
        if (device->CreateTexture(kMusicWidth, 2, 1, 0, gfx::FMT_A8R8G8B8, gfx::POOL_MANAGED,
                                  &channel.texture) != gfx::kOk)
            channel.texture = nullptr;
        channel.width = kMusicWidth;
        channel.height = 2;
    }
    // LAYERS and FEEDBACK get no texture here since theirs must match the render target, whose
    // size is first known in Update; EnsureTargets creates them.
    if (kind != Source::kPicture) {
        channel.source = kind;
        return true;
    }

    // Seeking and frame export reset the channels and replay CHANNEL commands every frame:
    // pictures once loaded stay with the instance.
    if (const auto cached = pictures_.find(source); cached != pictures_.end()) {
        // Copies the plain pointer, so the channel needs a reference of its own. Without it, the
        // next change of source would release the one that belongs to pictures_.
        channel = cached->second;
        channel.texture->AddRef();
        return true;
    }
    // A name with a slash counts from data/, one without from data/images/: "maps/a.png" becomes
    // data/maps/a.png, "a.png" becomes data/images/a.png.
    const std::string path = source_text.find('/') != std::string_view::npos
                                 ? "data/" + ToLowerAscii(source_text)
                                 : "data/images/" + ToLowerAscii(source_text);
    Image picture;
    if (picture.Load(path) != 0 || !picture.valid) {
        ErrorBox("%s: channel %i: cannot load the picture %s (TGA, BMP, JPEG or PNG)",
                 GetInstanceName(), index, path.c_str());
        return false;
    }
    // Converted so that each pixel takes 4 bytes in the layout of the A8R8G8B8 texture, which lets
    // whole rows be copied below.
    Image argb;
    if (argb.Create({picture.width, picture.height, 0, FormatARGB32}) != 0 ||
        argb.CopyFrom(picture) != 0) {
        ErrorBox("%s: channel %i: cannot convert the picture %s", GetInstanceName(), index,
                 path.c_str());
        return false;
    }
    gfx::Texture* texture = nullptr;
    gfx::LockedRect locked{};
    // A missing device gets this far because the other sources do not need one; it ends in the
    // same message as a failed creation.
    if (!device || device->CreateTexture(argb.width, argb.height, 1, 0, gfx::FMT_A8R8G8B8,
                                         gfx::POOL_MANAGED, &texture) != gfx::kOk) {
        ErrorBox("%s: channel %i: no texture for the picture %s", GetInstanceName(), index,
                 path.c_str());
        return false;
    }
    // Rows are copied one by one because the texture's pitch may exceed width * 4. In a picture 4
    // rows high, texture row 0 receives picture row 3.
    if (texture->LockRect(0, &locked, nullptr, 0) == gfx::kOk) {
        // Bottom row first, as texture coordinate v counts up from the bottom in these shaders.
        for (uint32_t y = 0; y < argb.height; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch,
                        argb.PixelAddress(0, argb.height - 1 - y), argb.width * 4u);
        texture->UnlockRect(0);
    }
    channel.source = Source::kPicture;
    channel.picture = std::string(source_text);
    channel.texture = texture;
    channel.width = argb.width;
    channel.height = argb.height;
    // CreateTexture's reference belongs to the channel; this second one belongs to the entry in
    // pictures_ and is released by Unload.
    texture->AddRef();
    pictures_[source] = channel;
    return true;
}

// ---- Commands --------------------------------------------------------------------------------

std::array<float, 4> GlslEffect::OwnUniform::At(float time) const {
    // Plain UNIFORM values have length 0 and end here, which also keeps the division below from
    // dividing by zero.
    if (!(fade_length > 0.0f)) return to;
    // A fade from 0 to 10 that starts at time 2 and lasts 4 seconds is a quarter through at time
    // 3; Smooth turns 0.25 into 0.15625, so the value is 1.5625.
    const float f = Smooth((time - fade_start) / fade_length);
    std::array<float, 4> value{};
    for (size_t i = 0; i < 4; ++i) value[i] = from[i] + (to[i] - from[i]) * f;
    return value;
}

// Returns 0 whatever happens: a bad command is reported and otherwise ignored, so the script goes
// on.
int GlslEffect::Command(float time, const char* command) {
    Effect::Command(time, command);
    const std::string text = command ? command : "";
    WordReader tokens(text);
    std::string_view keyword, word;
    if (!tokens.Next(&keyword)) return 0;

    // These three share one path because they need the same checks: a name, a fitting number of
    // values, and a uniform that the shader really has.
    if (keyword == "UNIFORM" || keyword == "FADE" || keyword == "TRACK") {
        std::string_view name, track;
        std::vector<float> numbers;
        // The placeholder zero makes a track count as one value, so the checks below demand a
        // single-float uniform. If the track's name is missing, the list stays empty and the
        // command is refused.
        if (keyword == "TRACK") {
            // One float, read from the track each frame.
            if (tokens.Next(&name) && tokens.Next(&track)) numbers.push_back(0.0f);
        } else if (tokens.Next(&name)) {
            while (tokens.Next(&word))
                numbers.push_back(static_cast<float>(ParseDecimalDouble(word)));
        }
        float seconds = 0.0f;
        // The last number is the duration: FADE GLOW 1 2 3 eases two components to 1 and 2 over 3
        // seconds. FADE GLOW 3 leaves no values and is refused below.
        if (keyword == "FADE" && !numbers.empty()) {
            seconds = numbers.back();
            numbers.pop_back();
        }
        // Four is also the size of the arrays in OwnUniform, so this limit keeps the copy further
        // down within bounds.
        if (name.empty() || numbers.empty() || numbers.size() > 4) {
            ErrorBox("%s: \"%s\": give a uniform's name and %s", GetInstanceName(), text.c_str(),
                     keyword == "TRACK"  ? "a track's name"
                     : keyword == "FADE" ? "1 to 4 values, then the seconds"
                                         : "1 to 4 values");
            return 0;
        }
        if (IsStandardUniform(name)) {
            ErrorBox("%s: \"%s\": %s is set by the engine", GetInstanceName(), text.c_str(),
                     std::string(name).c_str());
            return 0;
        }
        // Script text arrives upper-cased; the shader's own spelling is what GL knows.
        std::string real_name(name);
        // Without a compiled program there is nothing to check against, so the name is stored as
        // given and no error is raised.
        if (program_) {
            const std::string wanted = Upper(name);
            bool found = false;
            // If two uniforms differ only in case, the first one listed is used.
            for (const std::string& candidate : program_->UniformNames())
                if (Upper(candidate) == wanted) {
                    real_name = candidate;
                    found = true;
                    break;
                }
            // The count must match exactly: a vec3 takes three values, neither two nor four.
            if (!found || program_->UniformComponents(real_name.c_str()) != numbers.size()) {
                ErrorBox("%s: \"%s\": %s uses no float uniform %s with %zu component%s",
                         GetInstanceName(), text.c_str(), file_.c_str(), std::string(name).c_str(),
                         numbers.size(), numbers.size() == 1 ? "" : "s");
                return 0;
            }
        }
        // The command given last decides: a track's binding, or a value of the script.
        if (keyword == "TRACK") {
            // A name is kept in one of the two maps at a time; otherwise the track, which is
            // written later in the frame, would hide the script's value.
            uniforms_.erase(real_name);
            track_uniforms_[real_name] = tracks::TrackBinding(std::string(track));
            return 0;
        }
        track_uniforms_.erase(real_name);
        OwnUniform& uniform = uniforms_[real_name];
        // Read before the fields below are overwritten, so a FADE that arrives in the middle of
        // another starts from the value reached so far and does not jump. After a TRACK the entry
        // is new, so the fade does not start from the track's value.
        const std::array<float, 4> now = uniform.At(time);
        uniform.components = static_cast<uint32_t>(numbers.size());
        // Cleared first, so that a command with fewer values leaves no older numbers in the
        // remaining components.
        uniform.to = {};
        std::copy(numbers.begin(), numbers.end(), uniform.to.begin());
        uniform.from = keyword == "FADE" ? now : uniform.to;
        uniform.fade_start = time;
        uniform.fade_length = seconds;
    } else if (keyword == "CHANNEL") {
        // A missing number becomes -1 and fails the range test. The source is read only after the
        // index has passed.
        const int index = tokens.Next(&word) ? ParseDecimalInt(word) : -1;
        std::string_view source;
        if (index < 0 || index >= kChannels || !tokens.Next(&source)) {
            ErrorBox("%s: \"%s\": CHANNEL takes a channel 0 to 3 and a source", GetInstanceName(),
                     text.c_str());
            return 0;
        }
        SetChannel(index, source);
    } else if (keyword == "BLEND") {
        // A bare BLEND gives an empty word, which BlendNamed treats as normal blending.
        if (!tokens.Next(&word)) word = {};
        blend_ = gfx::BlendNamed(word);
    } else if (keyword == "TIMEOFFSET") {
        const float offset = tokens.Number(0.0f);
        // Applies just the difference, so repeating the command does not add up: going from offset
        // 2 to 5 moves iTime by 3, and a second 5 by nothing. Start uses the stored offset, so the
        // command may come before or after it.
        anchor_shader_time_ += offset - time_offset_;
        time_offset_ = offset;
    } else if (keyword == "SPEED") {
        // Moves the anchor to now so that iTime changes pace without a jump. ShaderTime has to be
        // read before the other two are changed. Started at 0, SPEED 2 at time 10 anchors iTime at
        // 10, and time 12 gives 14.
        anchor_shader_time_ = ShaderTime(time);
        anchor_time_ = time;
        speed_ = tokens.Number(1.0f);
    } else if (keyword != "LAYER") {
        // Reached by any word outside the chain above except LAYER, which passes without a
        // message.
        ErrorBox(
            "%s: unknown command \"%s\" (UNIFORM, FADE, TRACK, CHANNEL, BLEND, TIMEOFFSET, "
            "SPEED)",
            GetInstanceName(), text.c_str());
    }
    return 0;
}

// ---- Time and uniforms -----------------------------------------------------------------------

float GlslEffect::ShaderTime(float time) const {
    // A straight line through the anchor, so any time can be asked for in any order, as seeking
    // needs. A negative speed runs iTime backwards.
    return anchor_shader_time_ + (time - anchor_time_) * speed_;
}

// Worked out from the channels each time, since a CHANNEL command can change the answer between
// frames.
bool GlslEffect::UsesFeedback() const {
    return std::any_of(channels_.begin(), channels_.end(),
                       [](const Channel& c) { return c.source == Source::kFeedback; });
}

// Needs a compiled program, and last_time_ must still hold the previous frame's time; Update sees
// to both. Values are sent anew every frame.
void GlslEffect::SetStandardUniforms(float time, uint32_t width, uint32_t height) {
    gfx::FragmentProgram& p = *program_;
    const float t = ShaderTime(time);
    // Uses the present speed for the last frame too, so after a SPEED command the delta may not
    // equal the difference from the iTime sent then. The first frame, a repeated or earlier time
    // and a gap of a second or more fall back to one nominal frame.
    const float previous = ShaderTime(last_time_);
    const float delta =
        drawn_before_ && t > previous && t - previous < 1.0f ? t - previous : 1.0f / kFrameRate;
    float resolution[3] = {static_cast<float>(width), static_cast<float>(height), 1.0f};
    float frag_scale[2] = {1.0f, 1.0f};
    gfx::Surface* screen = nullptr;
    // A mainImage shader is told the size of the screen even when it draws into a smaller target,
    // and the ratio goes along in qvn_FragScale: for a 320 x 240 target on a 640 x 480 screen it
    // is 2 and 2. Other shaders get the target's own size and a scale of 1. Testing width and
    // height first prevents a division by zero.
    if (main_image_ && width && height &&
        gfx::display::GetDevice()->GetBackBuffer(0, &screen) == gfx::kOk && screen) {
        gfx::SurfaceDesc screen_desc{};
        screen->GetDesc(&screen_desc);
        screen->Release();
        if (screen_desc.width && screen_desc.height) {
            // The scale divides by the target's size, so it must be taken before resolution is
            // overwritten with the screen's.
            frag_scale[0] = static_cast<float>(screen_desc.width) / resolution[0];
            frag_scale[1] = static_cast<float>(screen_desc.height) / resolution[1];
            resolution[0] = static_cast<float>(screen_desc.width);
            resolution[1] = static_cast<float>(screen_desc.height);
        }
    }
    const float zero[4] = {};
    // Year, month and day stay zero and the seconds are iTime, so a frame depends on demo time and
    // not on the day it is rendered.
    const float date[4] = {0.0f, 0.0f, 0.0f, t};
    const float rate = kFrameRate, sample_rate = 44100.0f;
    // Derived from the time instead of a counter, so a seek gives the same number as live play.
    // The small addition catches products that land just below a whole number: 2.9999998 would
    // otherwise give frame 2 instead of 3. Negative times give 0.
    const int32_t frame = static_cast<int32_t>(std::floor(std::max(0.0f, t) * kFrameRate + 1e-3f));
    p.SetFloats("iResolution", resolution, 3);
    p.SetFloats("qvn_FragScale", frag_scale, 2);
    p.SetFloats("iTime", &t, 1);
    p.SetFloats("iTimeDelta", &delta, 1);
    p.SetFloats("iFrameRate", &rate, 1);
    p.SetInts("iFrame", &frame, 1);
    p.SetFloats("iMouse", zero, 4);
    p.SetFloats("iDate", date, 4);
    p.SetFloats("iSampleRate", &sample_rate, 1);
    float times[kChannels], sizes[kChannels * 3];
    for (int c = 0; c < kChannels; ++c) {
        const Channel& channel = channels_[static_cast<size_t>(c)];
        // These channels have no size of their own to report, so they take the resolution
        // announced above.
        const bool whole_frame =
            channel.source == Source::kFeedback || channel.source == Source::kLayers;
        times[c] = t;
        sizes[c * 3] = whole_frame ? resolution[0] : static_cast<float>(channel.width);
        sizes[c * 3 + 1] = whole_frame ? resolution[1] : static_cast<float>(channel.height);
        sizes[c * 3 + 2] = channel.source == Source::kNone ? 0.0f : 1.0f;
    }
    p.SetFloats("iChannelTime", times, 1, kChannels);
    p.SetFloats("iChannelResolution", sizes, 3, kChannels);
    // Beats are looked up only for shaders that use iBeat.
    if (p.UniformComponents("iBeat")) {
        // After a jump back, a remembered beat would lie in the future and the clamp would hold
        // iBeat at 1. The very old time makes it 0 until the next beat.
        if (time < beat_time_) beat_time_ = -1e30f;
        if (IsBeat(time)) beat_time_ = time;
        // Falls in a straight line from 1 at the beat to 0 after kBeatFall, with 0.5 halfway.
        const float beat = std::clamp(1.0f - (time - beat_time_) / kBeatFall, 0.0f, 1.0f);
        p.SetFloats("iBeat", &beat, 1);
    }
    // Command refuses standard names, so neither loop can replace a value set above.
    for (const auto& [name, uniform] : uniforms_) {
        const std::array<float, 4> value = uniform.At(time);
        p.SetFloats(name.c_str(), value.data(), uniform.components);
    }
    for (const auto& [name, binding] : track_uniforms_) {
        const auto value = static_cast<float>(binding.Value(time));
        p.SetFloats(name.c_str(), &value, 1);
    }
}

void GlslEffect::FillMusicTexture(float time, gfx::Texture* texture) {
    if (!texture) return;
    const float* bins = nullptr;
    const float* samples = nullptr;
    // With no spectrum the first row is black; with no waveform the second is mid grey, the level
    // of silence.
    const bool have_bins = GetSpectrum(time, &bins) && bins;
    const bool have_samples = GetWaveform(time, &samples) && samples;
    gfx::LockedRect locked{};
    if (texture->LockRect(0, &locked, nullptr, 0) != gfx::kOk) return;
    const auto grey = [](float value) {
        // Adding 0.5 rounds to the nearest step: 0.5 gives 128, which makes 0xFF808080.
        const auto byte = static_cast<uint32_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
        return 0xFF000000u | byte << 16 | byte << 8 | byte;
    };
    auto* spectrum = static_cast<uint32_t*>(locked.bits);
    // The second row starts one pitch further on, which may be more than 512 * 4 bytes.
    auto* wave = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + locked.pitch);
    // Takes the middle 512 samples of the window, leaving equal parts unused at both ends.
    constexpr int kFirstSample = (kBeatSpectrumWindow - static_cast<int>(kMusicWidth)) / 2;
    for (uint32_t i = 0; i < kMusicWidth; ++i) {
        spectrum[i] = grey(have_bins ? bins[i] : 0.0f);
        // Samples from -1 to 1 are moved to 0 to 1, as a texture cannot hold negative values;
        // anything beyond is clamped by grey.
        wave[i] = grey(have_samples ? 0.5f + 0.5f * samples[kFirstSample + i] : 0.5f);
    }
    texture->UnlockRect(0);
}

// ---- Drawing ---------------------------------------------------------------------------------

void GlslEffect::ReleaseTargets() {
    // Gives up what depends on the target's size: the frame, the feedback and the LAYERS copies.
    // Picture and music textures are kept.
    if (frame_ != gfx::kNoResource) gfx::resources::ReleaseResource(frame_);
    if (feedback_) feedback_->Release();
    frame_ = gfx::kNoResource;
    feedback_ = nullptr;
    for (Channel& channel : channels_)
        if (channel.source == Source::kLayers) ReleaseChannel(channel);
    // Zero matches no real target, so the next EnsureTargets records the size again and asks for
    // cleared feedback.
    target_width_ = target_height_ = 0;
}

// Runs every frame and creates just what is missing, so a channel switched to LAYERS or FEEDBACK
// in mid-play gets its texture on the next frame. False means that the effect skips this frame and
// tries again on the next.
bool GlslEffect::EnsureTargets(uint32_t width, uint32_t height) {
    gfx::Device* device = gfx::display::GetDevice();
    if (width != target_width_ || height != target_height_) {
        ReleaseTargets();
        target_width_ = width;
        target_height_ = height;
        // New textures hold no defined picture. The flag stays set until a feedback frame has
        // cleared them, even if feedback is first switched on much later.
        feedback_clear_ = true;
    }
    for (Channel& channel : channels_) {
        if (channel.source != Source::kLayers || channel.texture) continue;
        if (device->CreateTexture(width, height, 1, gfx::USAGE_RENDERTARGET, gfx::FMT_X8R8G8B8,
                                  gfx::POOL_DEFAULT, &channel.texture) != gfx::kOk)
            return false;
    }
    if (!UsesFeedback()) return true;
    // This one is made through the resource manager because PushRenderTarget takes ids; feedback_
    // is only copied into and read, so a plain device texture will do.
    if (frame_ == gfx::kNoResource)
        frame_ = gfx::resources::CreateRenderTexture(width, height, gfx::FMT_A8R8G8B8, 1);
    if (!feedback_ &&
        device->CreateTexture(width, height, 1, gfx::USAGE_RENDERTARGET, gfx::FMT_A8R8G8B8,
                              gfx::POOL_DEFAULT, &feedback_) != gfx::kOk)
        feedback_ = nullptr;
    // The compositing program counts as well, since without it a frame drawn off screen could not
    // be shown.
    return frame_ != gfx::kNoResource && feedback_ && compose_;
}

bool GlslEffect::PrepareChannels(float time, uint32_t width, uint32_t height) {
    if (!EnsureTargets(width, height)) return false;
    gfx::FragmentPrograms* programs = gfx::GetFragmentPrograms(gfx::display::GetDevice());
    for (Channel& channel : channels_) {
        // Copies from the current render target, so this must run before Update pushes frame_: at
        // this point the target holds what was drawn before this effect.
        if (channel.source == Source::kLayers) programs->CopyTargetFlipped(channel.texture);
        if (channel.source == Source::kMusic) FillMusicTexture(time, channel.texture);
    }
    return true;
}

int GlslEffect::Update(float time) {
    gfx::Device* device = gfx::display::GetDevice();
    gfx::FragmentPrograms* programs = gfx::GetFragmentPrograms(device);
    // A shader that failed to load ends here. Update returns 1 on every path, whether it drew or
    // not.
    if (!program_ || !programs) return 1;
    gfx::Surface* target = nullptr;
    if (device->GetRenderTarget(&target) != gfx::kOk) return 1;
    gfx::SurfaceDesc desc{};
    target->GetDesc(&desc);
    // The description is all that is needed, so the reference goes back at once.
    target->Release();

    // A jump in time (a seek, a restart) starts the feedback over from black.
    if (!drawn_before_ || time < last_time_ || time - last_time_ > 0.5f) feedback_clear_ = true;
    // Has to come before the target is switched below, for the sake of the LAYERS copies.
    if (!PrepareChannels(time, desc.width, desc.height)) return 1;
    SetStandardUniforms(time, desc.width, desc.height);

    gfx::FragmentTexture textures[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        const Channel& channel = channels_[static_cast<size_t>(c)];
        const bool picture = channel.source == Source::kPicture || channel.source == Source::kMusic;
        // FEEDBACK channels own no texture; they all read the one copy of the last frame. For NONE
        // the pointer is null.
        gfx::BaseTexture* texture =
            channel.source == Source::kFeedback ? feedback_ : channel.texture;
        textures[c] = {texture, true, picture};
    }

    // With feedback the shader draws off screen first and the result is then blended into the
    // target. Drawing straight into the target would mix the layers below into the next frame's
    // input.
    if (UsesFeedback()) {
        gfx::Texture* frame = gfx::resources::GetTexture(frame_);
        // The last frame becomes the input only when time moves on: a frame drawn again at the
        // same time (a paused preview repainting) reads the same input and comes out the same.
        gfx::resources::PushRenderTarget(frame_, gfx::kNoResource);
        // Clears frame_ and copies it, so that both textures start out as transparent black.
        if (feedback_clear_) {
            device->Clear(0, nullptr, gfx::CLEAR_TARGET, 0x00000000, 1.0f, 0);
            programs->CopyTargetFlipped(feedback_);
            feedback_clear_ = false;
        } else if (time != last_time_) {
            // frame_ still holds the last frame here, so the copy must be made before the shader
            // draws over it.
            programs->CopyTargetFlipped(feedback_);
        }
        // The shader's colour and alpha must land in frame_ unmixed; the chosen blend is applied
        // once, when the result is composed.
        gfx::display::SetRenderState(gfx::RS_ALPHABLENDENABLE, 0);
        programs->DrawFragmentProgram(program_, textures, kChannels);
        // Brings the original target back before composing, which also ends the use of frame_ as a
        // target so that it can be read.
        gfx::resources::PopRenderTarget();
        const int32_t unit = 0;
        compose_->SetInts("frame", &unit, 1);
        const gfx::FragmentTexture source{frame, false, false};
        const gfx::Viewport whole{0, 0, desc.width, desc.height, 0.0f, 1.0f};
        // Set after the pop, so it applies to the original target and covers all of it.
        device->SetViewport(&whole);
        gfx::SetBlendStates(blend_, true);
        programs->DrawFragmentProgram(compose_, &source, 1);
    } else {
        // Another effect may have left a smaller viewport.
        const gfx::Viewport whole{0, 0, desc.width, desc.height, 0.0f, 1.0f};
        device->SetViewport(&whole);
        gfx::SetBlendStates(blend_, true);
        programs->DrawFragmentProgram(program_, textures, kChannels);
    }
    // Updated last, because the feedback copy and iTimeDelta compare against the previous value.
    // Frames skipped by an early return do not count, so the next delta reaches back to the last
    // one drawn.
    last_time_ = time;
    drawn_before_ = true;
    return 1;
}

}  // namespace qvn
