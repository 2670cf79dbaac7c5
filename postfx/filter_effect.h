// FILTER: the post-processor of a demo, and the owner of the frame's background colour.
//
// When one of its full-screen effects is on, it redirects layers 0 to 7 into a filter target
// (512 x 512 for a 640 x 480 frame, the frame's own size for any other: post_passes.h), lets
// motion blur and crossfade act on ranges of layers, and composites the target onto the back
// buffer through one distortion or blur pass (noise > wobble > transition >
// component > underwater > lens > plain or blurred copy; radial blur before, the two colour
// fades after). The demo host drives the post filter directly around layers 0 to 7; the most
// recently created FILTER instance is the post filter.
//
//   FXINSTANCE POST FILTER RENDERTARGET     with targets (post effects); anything else: fades,
//                                           background and clearing only
//
// TRACK BLUR / LENS / FADE track: the blur's strength, the lens's amount or the level of a fade
// to the colour of the last FADEIN or FADEOUT (black by default) follows a sync track, frame by
// frame, until the next Reset; a bound blur or lens is on all along.
//
// Balance: whatever PreDraw and BeginLayer push is popped by the same frame's EndLayer or
// PostDraw, whatever commands arrive in between, so the render-target stack is back at its base
// after every frame. A filter without targets never pushes, and skips the passes that would
// need them.
//
// Ownership: the instance owns its targets; the blur pyramid is shared by all filters with
// targets (post_passes.h counts its users). The geometry generators a SHADER command attaches
// are process-wide objects; a reset (the seek back of a looping demo) takes them off the shaders
// again, since the commands that attached them play again on their way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "postfx/filter_state.h"
#include "postfx/post_passes.h"
#include "runtime/post_filter.h"
#include "tracks/track_parameters.h"

namespace qvn::postfx {

class FilterEffect final : public PostFilter {
  public:
    static constexpr const char* kTypeName = "FILTER";
    static constexpr const char* kTypeDescription = "Filtering and postfx rendering";

    FilterEffect();
    ~FilterEffect() override;

    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override;
    int Start(float time) override;
    int Stop() override;
    int Reset() override;
    // Drawing ends passes and fades whose time is up; a seek rebuilds the state from the
    // commands alone, so frame export puts that state back before each frame. The first frame
    // after either ends the passes that are over by its time before it draws.
    void PrepareAsASeek(float) override {
        state_ = commanded_;
        settle_ = true;
    }
    void PreDraw(float time) override;
    int Update(float time) override;
    void PostDraw(float time) override;
    void BeginLayer(int layer, float time) override;
    void EndLayer(int layer, float time) override;
    int Command(float time, const char* command) override;
    void PrecacheCommand(const char* command) override;
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int GetLoadOptions(const OptionPair** options) override;
    int GetCommandOptions(const OptionPair** options) override;

    uint32_t ClearColor() override { return state_.background; }
    bool KeepsTarget() override { return state_.keep_target; }

    const FilterState& State() const { return state_; }
    bool IsLoaded() const { return loaded_; }
    bool HasTargets() const { return filter_target_ >= 0; }

  private:
    void ResetState();
    void ReleaseTargets();
    void ReleaseTargetsPushedLastFrame();
    void ApplyShaderModifier(const ShaderModifierRequest& request, float time);
    // Takes the generators the SHADER commands attached off their shaders again.
    void DetachShaderModifiers();
    void PopCrossfadeTarget(float time);
    // A frame of the filter over nothing in `state`, at load; leaves state_ at `state`.
    void PrepareFrame(const FilterState& state);

    FilterState state_;
    FilterState commanded_;  // what the commands alone made of the state since the reset
    FilterState prepared_;   // the script's commands so far, as the load prepares them
    std::vector<uint32_t> prepared_kinds_;       // the sets of passes the load has drawn
    std::vector<std::string> modified_shaders_;  // the shaders SHADER commands gave a generator
    bool loaded_ = false;
    bool settle_ = true;             // the next PreDraw first ends the passes that are over
    bool filter_pushed_ = false;     // PreDraw pushed the filter target this frame
    bool crossfade_pushed_ = false;  // BeginLayer pushed the crossfade target
    bool holds_pyramid_ = false;
    ResourceId filter_target_ = gfx::kNoResource;
    ResourceId filter_depth_ = gfx::kNoResource;
    ResourceId radial_a_ = gfx::kNoResource, radial_b_ = gfx::kNoResource;
    ResourceId crossfade_target_ = gfx::kNoResource;
    MotionBlurTargets motion_;
    enum : size_t { kTrackBlur, kTrackLens, kTrackFade };
    tracks::TrackParameters tracks_{"BLUR", "LENS", "FADE"};
};

}  // namespace qvn::postfx
