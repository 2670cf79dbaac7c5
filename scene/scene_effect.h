// 3DSCENE: a 3D scene played on its own clock and drawn over the virtual 640 x 480 screen.
//
// Load parameters: "filename.txt". The scene is built from its binary cache
// (data/scenesbin/<lower-case base name>.QVN); when there is none, the text data/scenes/<name>
// is converted and the cache written first. A cache that does not read is deleted and the load
// fails, so the next load converts the text again; Reload always converts the text again. When
// the cache cannot be written, the scene is built from the converted bytes in memory.
//
// Commands: SHOW, HIDE, SETTIME t (offset), SETABSOLUTETIME t, NEXTCAMERA t / OFF (kept, not
// acted on), SETSPEED s, CAMERA name, VERTEXCOLORS ON/OFF, FOG ON start end r g b / FOG OFF,
// VIEWPORT x y w h, VIEWPORTMORPH x y w h t, NOISE x y z t, FORWARD, FLIPX / FLIPY / SHADOWS
// ON/OFF, PARTICLEPARAMS object parameters, BEATFORWARD [t | OFF] (jump the animation t seconds,
// 1 by default, on each beat at least 0.3 s after the last one taken), TRACK parameter track
// (until the next Reset, a sync track gives TIMEOFFSET, the animation time's offset as SETTIME
// gives it; FOV, the camera's field of view in degrees; X Y Z and TARGETX TARGETY TARGETZ, the
// camera's place and the point it looks at, 0 where no track is bound, once any of the six is).
//
// What it does not do: draw (scene/scene_renderer.h does, from the switches this effect sets on
// the scene) or parse scenes (scene/scene_loader.h, scene/scene_cache.h).
//
// Ownership: the instance owns its Scene; the shaders the scene holds come from the shader
// manager current at load time and go back to it when the scene is cleared.
#pragma once

#include "runtime/effect.h"
#include "scene/scene.h"
#include "tracks/track_parameters.h"

namespace qvn {

class SceneEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "3DSCENE";
    static constexpr const char* kTypeDescription = "Reproduces a 3D Scene";

    // Whether the music has a beat at a demo time; IsBeat unless a test replaces it.
    using BeatSource = bool (*)(float time);

    struct Viewport {
        float x = 0.0f, y = 0.0f, width = 640.0f, height = 480.0f;
    };
    // The whole virtual screen: 640 x 480, or wider for a wide demo.
    static Viewport WholeScreen();

    SceneEffect();
    ~SceneEffect() override;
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

    void SetBeatSource(BeatSource source) { beat_source_ = source; }

    Scene& scene() { return scene_; }
    bool loaded() const { return loaded_; }
    bool shown() const { return shown_; }
    int forward_counter() const { return forward_counter_; }
    int forward_active() const { return forward_active_; }
    bool beat_forward() const { return beat_forward_; }
    float beat_forward_amount() const { return beat_forward_amount_; }
    bool next_camera() const { return next_camera_; }
    float next_camera_interval() const { return next_camera_interval_; }
    const Viewport& target_viewport() const { return target_; }
    bool morphing() const { return morphing_; }

  protected:
    void PrepareReload(const char* parameters) override;

  private:
    void UpdateViewport();
    void UpdateBeatForward(float time);
    void ApplyTracks(float time);

    int forward_counter_ = 0;
    float forward_start_ = 0.0f;
    int forward_active_ = 0;
    Scene scene_;
    bool next_camera_ = false;
    float next_camera_interval_ = 0.0f;
    bool loaded_ = false;
    bool shown_ = true;
    bool beat_forward_ = false;
    float beat_forward_amount_ = 0.0f;
    bool beat_latched_ = false;
    float last_beat_time_ = -1.0f;
    Viewport morph_start_ = WholeScreen();
    Viewport target_ = WholeScreen();
    float morph_start_time_ = 0.0f;
    float morph_duration_ = 0.0f;
    bool morphing_ = false;
    BeatSource beat_source_;
    enum : size_t {
        kTrackTimeOffset,
        kTrackFov,
        kTrackX,
        kTrackY,
        kTrackZ,
        kTrackTargetX,
        kTrackTargetY,
        kTrackTargetZ
    };
    tracks::TrackParameters tracks_{"TIMEOFFSET", "FOV",     "X",       "Y",
                                    "Z",          "TARGETX", "TARGETY", "TARGETZ"};
    float track_time_offset_ = 0.0f;  // what the TIMEOFFSET track moved the time base by
};

}  // namespace qvn
