// GLSL: a full-screen fragment shader from data/shaders/glsl/, written in the common single-
// function form or as a plain main() (glsl/glsl_source.h), drawn over the whole current target.
//
//   FXINSTANCE NAME GLSL file.frag [source0 [source1 [source2 [source3]]]]
//
// Channel sources (load parameters in channel order, or CHANNEL n source):
//   NONE (or _)  nothing bound
//   FEEDBACK     this effect's own previous frame (transparent black after a start or a jump
//                in time of more than half a second, or back)
//   LAYERS       the frame drawn so far into the current target by the layers below
//   MUSIC        512 x 2: row 0 the spectrum (bins 0..511 of the beat detector's 2048-sample
//                analysis, 21.5 Hz apart), row 1 the middle 512 samples of its waveform at
//                0.5 + 0.5 x sample; the same analysis in exported frames as in live play
//   anything else a picture: data/images/<name> (any of the engine's picture formats), or
//                data/<path> for a name with a folder
// Every channel is stored bottom row first, so texture(iChannelN, fragCoord / iResolution.xy)
// shows it upright; pictures and MUSIC repeat, the rest clamp; all filter linearly.
//
// Commands: UNIFORM name v1 [v2 v3 v4] (the shader's own float or vector uniforms), FADE name
// v1 [.. v4] seconds (eases from the current value), CHANNEL n source, BLEND ADDITIVE /
// SUBSTRACTIVE / MULTIPLY / INVERT / NORMAL (the picture effects' blends, the shader's colour
// taken as opaque), TIMEOFFSET seconds (iTime at the start), SPEED factor (from now on), TRACK
// name track (a float uniform follows a sync track at the demo time of every frame, until a
// UNIFORM or FADE of it; tracks/demo_tracks.h).
//
// Time: iTime = TIMEOFFSET + the demo time since Start at SPEED; it depends on the demo time
// alone, so seeking and frame export give the same values as live play. iFrame is iTime x 60
// (iFrameRate), iDate is (0, 0, 0, iTime) for the same reason, iMouse is zero, iBeat is 1 on a
// beat of the beat detector and falls linearly to 0 over kBeatFall seconds.
//
// Errors: a missing shader file fails the load; a file without mainImage or main, a compile
// error (named by the file's own line numbers), a missing channel picture or an unknown command
// is reported and leaves the effect drawing nothing (or the channel empty).
//
// Ownership: the instance owns its program, channel textures and render targets and releases
// them in Unload.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "gfx/resource_manager.h"
#include "runtime/effect.h"
#include "tracks/demo_tracks.h"

namespace qvn {

namespace gfx {
class FragmentProgram;
class Texture;
}  // namespace gfx

class GlslEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "GLSL";
    static constexpr const char* kTypeDescription = "Full-screen GLSL fragment shader";
    static constexpr float kFrameRate = 60.0f;
    static constexpr float kBeatFall = 0.25f;
    static constexpr int kChannels = 4;

    enum class Source { kNone, kPicture, kFeedback, kLayers, kMusic };

    ~GlslEffect() override;
    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override;
    int Start(float time) override;
    int Stop() override;
    int Reset() override;
    int Update(float time) override;
    int Command(float time, const char* command) override;
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int GetLoadOptions(const OptionPair** options) override;
    int GetCommandOptions(const OptionPair** options) override;

    // Writes the music channel's 512 x 2 picture for demo time `time` into a texture of that
    // size (A8R8G8B8) from the beat detector's analysis.
    static void FillMusicTexture(float time, gfx::Texture* texture);

    bool HasProgram() const { return program_ != nullptr; }
    Source ChannelSource(int channel) const { return channels_[channel].source; }
    int Blend() const { return blend_; }
    float ShaderTime(float time) const;

  private:
    struct Channel {
        Source source = Source::kNone;
        std::string picture;
        gfx::Texture* texture = nullptr;  // pictures, LAYERS and MUSIC
        uint32_t width = 0, height = 0;
    };
    struct OwnUniform {
        uint32_t components = 0;
        std::array<float, 4> from{}, to{};
        float fade_start = 0.0f, fade_length = 0.0f;
        std::array<float, 4> At(float time) const;
    };

    bool SetChannel(int index, std::string_view source);
    void ReleaseChannel(Channel& channel);
    void ReleaseTargets();
    bool PrepareChannels(float time, uint32_t width, uint32_t height);
    bool EnsureTargets(uint32_t width, uint32_t height);
    // `width` x `height` is the target drawn into; a mainImage shader sees the screen's size.
    void SetStandardUniforms(float time, uint32_t width, uint32_t height);
    bool UsesFeedback() const;

    std::string file_;  // as the load parameters name it, for messages
    std::string load_parameters_;
    gfx::FragmentProgram* program_ = nullptr;
    gfx::FragmentProgram* compose_ = nullptr;
    std::array<Channel, kChannels> channels_;
    std::map<std::string, Channel> pictures_;  // by upper-case name; one reference each
    std::map<std::string, OwnUniform> uniforms_;
    std::map<std::string, tracks::TrackBinding> track_uniforms_;
    int blend_ = 0;
    float start_time_ = 0.0f;
    float anchor_time_ = 0.0f, anchor_shader_time_ = 0.0f;
    float speed_ = 1.0f, time_offset_ = 0.0f;
    float last_time_ = -1.0f;
    bool drawn_before_ = false;
    bool main_image_ = false;  // fragCoord is scaled to the screen (plain main: the target)
    float beat_time_ = -1e30f;
    // FEEDBACK: the frame is drawn into `frame_` and copied bottom row first into `feedback_`,
    // which the next frame reads.
    gfx::ResourceId frame_ = gfx::kNoResource;
    gfx::Texture* feedback_ = nullptr;
    uint32_t target_width_ = 0, target_height_ = 0;
    bool feedback_clear_ = true;
};

}  // namespace qvn
