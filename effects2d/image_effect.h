// IMAGE: a picture, or a cycle of pictures played as an animation, shown as a sprite in the
// virtual 640 x 480 screen.
//
// Load parameters: "nimages framelength name1 ... namen". Pictures come from data/images/ by
// their names without folders or extensions, through the tiled images, which share them
// between instances; "_" is an empty frame. Each frame shows for framelength seconds, in a loop.
//
// Commands: POSITION i x y, POSITIONALL x y, VELOCITY x y, BLEND ADDITIVE / SUBSTRACTIVE /
// MULTIPLY / INVERT / NORMAL, FADEIN t, FADEOUT t, FADESOUNDSYNC BEAT t (restart a fade out of
// t seconds on every beat), FADESOUNDSYNC RAW low high from to (follow the loudest bin of a
// band of the spectrum, between two amplitudes), FADESOUNDSYNC OFF, ALPHAINVERT ON / OFF,
// ZOOM start speed, TRACK X / Y / ZOOM / ALPHA track (the parameter follows a sync track, in
// place of the commands' own motion, zoom or fades, until the next Reset).
//
// Ownership: the instance owns its frame list; the tiled images stay with their manager until
// the demo host shuts it down.
#pragma once

#include <vector>

#include "runtime/effect.h"
#include "tracks/track_parameters.h"

namespace qvn {

class ImageEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "IMAGE";
    static constexpr const char* kTypeDescription = "Shows an image";

    ~ImageEffect() override;
    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override;
    int Start(float time) override;
    int Stop() override;
    int Reset() override;
    int Update(float time) override;
    int Command(float time, const char* command) override;
    void PrecacheCommand(const char* command) override;
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int GetLoadOptions(const OptionPair** options) override;
    int GetCommandOptions(const OptionPair** options) override;

    int FrameCount() const { return static_cast<int>(frames_.size()); }
    int Blend() const { return blend_; }

  private:
    struct Frame {
        int image = -1;  // tiled-image id; -1 for an empty frame
        float x = 0.0f, y = 0.0f;
    };
    // The fade factor at `time` (0 hides the picture) and whether a fade is under way.
    float FadeFactor(float time, bool* fading);

    bool loaded_ = false;
    int blend_ = 0;
    std::vector<Frame> frames_;
    float frame_length_ = 1.0f;
    float start_time_ = 0.0f;
    float velocity_x_ = 0.0f, velocity_y_ = 0.0f;
    float zoom_start_ = 1.0f, zoom_speed_ = 0.0f, zoom_time_ = 0.0f;
    float position_time_ = 0.0f;
    bool fading_out_ = false, fading_in_ = false;
    float fade_start_ = 0.0f, fade_length_ = 0.0f;
    float sync_low_ = 0.0f, sync_high_ = 1.0f, sync_from_ = 0.0f, sync_to_ = 1.0f;
    bool sync_spectrum_ = false, sync_beat_ = false;
    bool alpha_invert_ = false;
    enum : size_t { kTrackX, kTrackY, kTrackZoom, kTrackAlpha };
    tracks::TrackParameters tracks_{"X", "Y", "ZOOM", "ALPHA"};
};

}  // namespace qvn
