// The demo host: brings up everything a demo needs, loads a demo's script and renders frames.
//
// What it does: creates the display device and starts the audio output (InitDisplay), starts
// the infrastructure in a fixed order (resources, the host's shaders, debug text, tiled images,
// metaballs) and unwinds it again, loads "Data/<script>" below the demo's root and creates and
// precaches its instances, and renders one frame for a demo time: the due script commands, the
// sixteen layers around the post filter, the statistics overlay, an optional copy of the frame
// into an image, present.
//
// What it does not do: make windows or play sound itself. The window comes in the device request;
// the audio output and the optional subsystems plug in through HostModules.
//
// Ownership: the host owns the script player and its own shader manager; the display device and
// resource manager are process-wide modules it starts and stops. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/display_device.h"
#include "runtime/data_reload.h"
#include "runtime/picture_shape.h"
#include "runtime/script_player.h"

namespace qvn {

class Image;

// Subsystems that arrive with later parts of the engine; each slot may stay empty.
struct HostModules {
    std::function<int()> start_audio;  // 0, or -1 ("Couldn't start music sys. Quitting")
    std::function<void()> stop_audio;
    std::function<int()> start_tiled_images;
    std::function<void()> stop_tiled_images;
    std::function<int()> start_metaballs;
    std::function<void()> stop_metaballs;
    std::function<int()> start_video;
    std::function<void()> stop_video;
};
HostModules& GetHostModules();

// Frame statistics, process-wide.
struct FrameStats {
    uint32_t frame_counter = 0;
    uint64_t last_measurement_ms = 0;
    float frames_per_second = 0.0f;
    uint32_t previous_polygons = 0;
    uint32_t polygons = 0;  // of the last frame
    bool overlay = false;
};
FrameStats& GetFrameStats();

class DemoControl {
  public:
    using Callback = void (*)();

    DemoControl();
    ~DemoControl();
    DemoControl(const DemoControl&) = delete;
    DemoControl& operator=(const DemoControl&) = delete;

    int InitDisplay(const gfx::DeviceRequest& request, Callback before_instantiation = nullptr,
                    Callback after_precache = nullptr,
                    ScriptPlayer::ProgressCallback progress = nullptr);
    void ShutdownDisplay();
    // Runs the demo in the root above the script's folder (ROOT/Data/name.txt runs in ROOT) and
    // loads "Data/<name>" there.
    int LoadDemo(const std::string& script_path);
    // Runs the demo in `root` and reads the script from `script_path` itself, wherever it lies
    // (an edited copy beside the demo's files); an empty `root` is the form above.
    int LoadDemo(const std::string& script_path, const std::string& root);
    // Off, LoadDemo loads and reports but skips the precache, which only readies drawing (a
    // check of a demo draws nothing). On by default.
    void SetPrecache(bool precache) { precache_ = precache; }
    // On, the precache is followed by a warm-up: frames drawn small and offscreen where the
    // demo first uses a set of render states, so that a driver that builds per-state variants
    // of its programs when they are first drawn (llvmpipe) builds them at load instead of
    // mid-demo. It plays the script from the start (with the music it starts: a caller that
    // plays sound mutes it meanwhile) and leaves the demo reset, the random sequence where the
    // precache left it. qvnplay --bench warms up; exports need not wait for it, and window
    // play does not yet (its window would stand empty the warm-up's length). Off by default.
    void SetWarmUp(bool warm_up) { warm_up_ = warm_up; }
    // The loaded demo's picture shape (runtime/picture_shape.h), from its project settings.
    PictureShape Shape() const { return shape_; }
    int InitInfrastructure();
    int ShutdownInfrastructure();
    int LoadScriptFile(const std::string& path);
    // 1 a frame was drawn and the script runs on; 0 finished or nothing drawn; -1 a script error.
    int RenderFrame(float time, Image* output);
    // Renders the frame at `time` as a seek would: resets the player and replays the script
    // from 0 up to it, with the random sequence where the load left it, so that a seek's frames
    // (a loop's second pass, a benchmark's) do not depend on what was played before it.
    int RunToTime(float time, Image* output);
    // Frame export's next frame, for a `time` at or after the frame rendered last: the script
    // plays on from where it stopped, as in live play, while the commands it runs take the
    // times a seek gives them. What effects carry from frame to frame carries on; an effect
    // that cannot play on (Effect::PlaysOnInFrameExport) makes it a RunToTime.
    int PlayOnToTime(float time, Image* output);
    // Reloads data/shaders/ and the textures its shaders use, then each of `instances` with its
    // parameters, in place: the instances stay the same objects. The shader files are read into
    // a scratch manager first; when they do not read, nothing changes. Errors are collected in
    // `errors`, not shown. 0, or -1.
    int ReloadSharedData(const std::vector<InstanceLoad>& instances, std::string& errors);
    ScriptPlayer& GetPlayer() { return *player_; }
    bool InfrastructureUp() const { return infrastructure_up_; }
    // The indices of the two shaders light beams are drawn with, or -1.
    int BeamFlareShader() const { return beam_flare_; }
    int BeamOpaqueShader() const { return beam_opaque_; }

    // Millisecond clock for the frame-rate measurement (tests inject their own).
    void SetClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }

  private:
    // 1 the script runs on, 0 it has finished, -1 a script error (reported).
    int ExecuteFrameCommands(float time);
    int DrawPasses(float time, Image* output);
    int DrawFrame(float time, Image* output);
    // Draws the frames where the demo first uses a set of render states, offscreen and small,
    // so that the driver builds its variants of the programs at load (runtime/warm_up.h).
    void WarmUp();
    static constexpr uint32_t kWarmUpWidth = 80, kWarmUpHeight = 60;
    // RunToTime with the random sequence going on from where it stands.
    int SeekTo(float time, Image* output);
    // The render states each frame starts from, which effects rely on finding set.
    void SetFrameStartState();
    void CopyBackBuffer(Image* output);

    Callback before_instantiation_ = nullptr;
    Callback after_precache_ = nullptr;
    ScriptPlayer::ProgressCallback progress_ = nullptr;
    std::unique_ptr<ScriptPlayer> player_;
    std::unique_ptr<shaders::ShaderManager> shaders_;
    bool infrastructure_up_ = false;
    bool precache_ = true;
    bool warm_up_ = false;
    PictureShape shape_ = PictureShape::kStandard;
    bool display_up_ = false;
    bool audio_up_ = false;
    int beam_flare_ = -1, beam_opaque_ = -1;
    uint32_t random_after_load_ = 1;  // where the random sequence stood when the load ended
    std::function<uint64_t()> clock_;
    // Unwinding a partial start-up: how far InitInfrastructure got.
    int infrastructure_steps_ = 0;
};

// Shows a plain message box with the caption "Error" (the host's start-up failures). The studio
// replaces it; by default it goes to the error sink.
using ErrorMessageSink = std::function<void(const std::string& text)>;
ErrorMessageSink SetErrorMessageSink(ErrorMessageSink sink);
void ShowErrorMessage(const char* text);

}  // namespace qvn
