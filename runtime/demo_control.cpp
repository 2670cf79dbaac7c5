// The demo host.
//
// Sections: modules and messages · display · infrastructure · loading · rendering.
#include "runtime/demo_control.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/random.h"
#include "gfx/device.h"
#include "gfx/geometry_buffers.h"
#include "gfx/image.h"
#include "gfx/resource_manager.h"
#include "runtime/debug_text.h"
#include "runtime/demo_clock.h"
#include "runtime/effect.h"
#include "runtime/picture_shape.h"
#include "runtime/post_filter.h"
#include "runtime/warm_up.h"
#include "shaders/batch_queue.h"
#include "shaders/shader_manager.h"
#include "tracks/demo_tracks.h"

namespace qvn {

using namespace gfx;

// ---- Modules and messages --------------------------------------------------------------------

HostModules& GetHostModules() {
    // Built at the first call and shared by the whole process. A hook left empty is skipped by the
    // host, so a program sets only the modules it has.
    static HostModules modules;
    return modules;
}

FrameStats& GetFrameStats() {
    static FrameStats stats;
    return stats;
}

namespace {

// Each frame starts with the alpha test on, passing what is not wholly transparent.
constexpr uint32_t kFrameAlphaFunc = CMP_GREATER;

// The one place the current sink is kept. Being a local static it is constructed on first use,
// whatever the order of static initialisation elsewhere.
ErrorMessageSink& MessageSinkSlot() {
    static ErrorMessageSink sink;
    return sink;
}

PostFilter* g_post_filter = nullptr;

// Steady rather than calendar time, so the differences DrawFrame takes from it for the frame rate
// do not jump when the system clock is set.
uint64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int AcceptEveryDevice(uint32_t) {
    Trace("Pixel shader support: %x\n", 0u);
    Trace("Vertex tweening: %s\n", "FALSE");
    return 1;
}

}  // namespace

// Hands the old sink back so that a caller can replace it for a while and then restore it.
ErrorMessageSink SetErrorMessageSink(ErrorMessageSink sink) {
    ErrorMessageSink previous = MessageSinkSlot();
    MessageSinkSlot() = std::move(sink);
    return previous;
}

// Without a sink the text goes through "%s", so a percent sign in a message is printed and not
// read as a format.
void ShowErrorMessage(const char* text) {
    if (MessageSinkSlot())
        MessageSinkSlot()(text);
    else
        ErrorBox("%s", text);
}

PostFilter* GetPostFilter() {
    return g_post_filter;
}
// Only the pointer is kept and nothing here deletes it: the filter must outlive its use, or be
// replaced by null first. Null means DrawFrame draws all layers without a filter.
void SetPostFilter(PostFilter* filter) {
    g_post_filter = filter;
}

// ---- Display ---------------------------------------------------------------------------------

DemoControl::DemoControl()
    : player_(std::make_unique<ScriptPlayer>()),
      shaders_(std::make_unique<shaders::ShaderManager>()),
      clock_(SteadyMilliseconds) {}

// The display goes first because shutting the infrastructure down still calls the player to unload
// its script.
DemoControl::~DemoControl() {
    ShutdownDisplay();
    player_.reset();
}

// Starts from nothing even when a display is up: infrastructure, audio and device are let go in
// that order before the new device is made. The callbacks are only stored here; LoadDemo runs
// them.
int DemoControl::InitDisplay(const DeviceRequest& request, Callback before_instantiation,
                             Callback after_precache, ScriptPlayer::ProgressCallback progress) {
    if (infrastructure_up_) ShutdownInfrastructure();
    if (audio_up_ && GetHostModules().stop_audio) GetHostModules().stop_audio();
    audio_up_ = false;
    display::ReleaseDevice();
    display_up_ = false;
    if (display::GetModeCount() == 0) display::Init(0);
    before_instantiation_ = before_instantiation;
    after_precache_ = after_precache;
    progress_ = progress;

    DeviceRequest wanted = request;
    wanted.description = "A8R8G8B8 or A4R4G4B4 Textures, Render to Texture";
    wanted.mode_filter = AcceptEveryDevice;
    if (display::CreateDevice(wanted) != 0) {
        ErrorBox("Error initializing display");
        return -1;
    }
    // Set before audio is tried, so that when audio fails ShutdownDisplay still releases the
    // device created above.
    display_up_ = true;
    if (GetHostModules().start_audio) {
        if (GetHostModules().start_audio() != 0) {
            ShowErrorMessage("Couldn't start music sys. Quitting");
            return -1;
        }
        audio_up_ = true;
    }
    return 0;
}

// Tears down in the order of dependence: the infrastructure while its device still exists, then
// audio, then the device. Each part is guarded by a flag that is cleared afterwards, so a second
// call does nothing.
void DemoControl::ShutdownDisplay() {
    if (infrastructure_up_) ShutdownInfrastructure();
    if (audio_up_ && GetHostModules().stop_audio) GetHostModules().stop_audio();
    audio_up_ = false;
    if (display_up_) display::ReleaseDevice();
    display_up_ = false;
}

// ---- Infrastructure --------------------------------------------------------------------------

int DemoControl::InitInfrastructure() {
    if (infrastructure_up_) ShutdownInfrastructure();
    HostModules& modules = GetHostModules();
    // Counts how far the start has come: 1 resources, 2 shader manager pushed, 3 debug text, 4
    // tiled images, 5 metaballs. ShutdownInfrastructure undoes by this number. If the tiled images
    // fail it stands at 3, so the text is stopped, the manager popped and the resources shut down,
    // but the tiled images' stop hook is not called.
    infrastructure_steps_ = 0;
    auto fail = [this]() {
        // Undo what was started, so the next load does not start live modules twice.
        ShutdownInfrastructure();
        return -1;
    };
    if (resources::Init() != 0) {
        ShowErrorMessage("Error initiating ResourceManager. Quitting");
        return fail();
    }
    infrastructure_steps_ = 1;
    if (shaders_->Init() != 0) {
        ShowErrorMessage("Error initiating ShaderManager. Quitting");
        return fail();
    }
    // Counted as step 2 straight after the push, before the shader files are read, so that a
    // failure there pops exactly the manager pushed here.
    shaders::PushShaderManager(shaders_.get());
    infrastructure_steps_ = 2;
    if (shaders::LoadShaderDirectory(*shaders_, "data/shaders/") != 0) {
        ErrorBox("Error initializing Shader Manager");
        return fail();
    }
    if (StartDebugText() != 0) {
        ErrorBox("Error initializing debug text. Have you textures/DEBUG_00.TGA?");
        return fail();
    }
    infrastructure_steps_ = 3;
    // A missing start hook counts as a step done; the shutdown tests the matching stop hook for
    // itself.
    if (modules.start_tiled_images && modules.start_tiled_images() != 0) {
        ErrorBox("Error initializing image manager");
        return fail();
    }
    infrastructure_steps_ = 4;
    if (modules.start_metaballs && modules.start_metaballs() != 0) {
        ErrorBox("Error initializing metaballs");
        return fail();
    }
    infrastructure_steps_ = 5;
    infrastructure_up_ = true;
    return 0;
}

// Undoes a full start as well as a broken one, guided by the step count, and returns 0 at once
// when nothing was started. A new step in InitInfrastructure needs its number and its undoing
// here.
int DemoControl::ShutdownInfrastructure() {
    HostModules& modules = GetHostModules();
    const int steps = infrastructure_steps_;
    if (steps == 0 && !infrastructure_up_) return 0;
    // Video is not one of the counted steps: LoadDemo starts it only once the infrastructure is
    // up, so a start that broke off has none to stop.
    if (infrastructure_up_ && modules.stop_video) modules.stop_video();
    if (steps >= 5 && modules.stop_metaballs) modules.stop_metaballs();
    if (steps >= 4 && modules.stop_tiled_images) modules.stop_tiled_images();
    if (steps >= 3) StopDebugText();
    // Unloaded while the resources and the current shader manager are still there, since the
    // instances hold shaders taken from that manager.
    player_->UnloadScript();
    if (steps >= 1) resources::Shutdown();
    if (steps >= 2) shaders::PopShaderManager();
    shaders_->Clear();
    infrastructure_steps_ = 0;
    infrastructure_up_ = false;
    return 0;
}

// ---- Loading ---------------------------------------------------------------------------------

int DemoControl::LoadScriptFile(const std::string& path) {
    // Each failure is reported here by path; LoadDemo adds its own message on top and gives up.
    std::string text;
    switch (ReadWholeFile(path, text)) {
        case FileReadStatus::kNotFound:
            ErrorBox("File not found %s", path.c_str());
            return -1;
        case FileReadStatus::kReadError:
            ErrorBox("Error reading script from %s", path.c_str());
            return -1;
        case FileReadStatus::kOk:
            break;
    }
    return player_->LoadScript(text.data(), false) == 0 ? 0 : -1;
}

int DemoControl::LoadDemo(const std::string& script_path) {
    return LoadDemo(script_path, "");
}

// Loads in an order the steps depend on: working directory, picture shape, infrastructure, tracks,
// script, video, instances, precaching. Returns 0, or -1 at the first step that cannot be done
// without; missing beam shaders, video or tracks do not stop it. The change of directory holds for
// the whole process and is not undone on failure.
int DemoControl::LoadDemo(const std::string& script_path, const std::string& root_override) {
    // ROOT/Data/name.txt runs in ROOT; a script without a directory part runs in ".".
    std::string root = root_override;
    std::string script;
    if (root.empty()) {
        // Two directory levels are taken off: "demos/one/Data/intro.txt" gives "demos/one/Data/",
        // then without its slash "demos/one/", the root. "Data/intro.txt" leaves nothing, which
        // becomes ".".
        root = DirectoryPart(script_path);
        if (!root.empty()) {
            root.pop_back();
            root = DirectoryPart(root);
        }
        if (root.empty()) root = ".";
        // The folder is always written "Data" here, whatever the path given called it, and is
        // relative to the root entered below.
        script = "Data/" + FileNamePart(script_path);
    } else {
        // Read from where it lies, which the change of directory below would move.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(script_path, error);
        script = error ? script_path : absolute.string();
    }
    const std::string resolved = ResolveDiskPath(root);
    // When no resolved path is found, the root is tried as it was given.
    if (chdir(resolved.empty() ? root.c_str() : resolved.c_str()) != 0) {
        if (root_override.empty())
            ErrorBox("Failed to change dir");
        else
            ErrorBox("Failed to change dir to %s", root.c_str());
        return -1;
    }
    Trace("Working directory is now %s\n", root.c_str());
    // Before anything lays out in it: the shape decides the width of the 2D space.
    shape_ = ReadPictureShape(script);
    SetVirtualScreenWidth(VirtualWidthOf(shape_));
    // Only after the change of directory, because the shaders are read from the relative path
    // "data/shaders/".
    if (InitInfrastructure() != 0) {
        ShowErrorMessage("Error initiating demo infrastructure");
        return -1;
    }
    // A document that does not read is reported and the demo plays without tracks.
    tracks::LoadDemoTracks(tracks::kDefaultBpm);
    if (LoadScriptFile(script) != 0) {
        ShowErrorMessage("Error loading script");
        return -1;
    }
    // Looked up once the script is loaded. A missing shader leaves a negative index and a message,
    // and loading goes on.
    beam_flare_ = player_->Shaders().FindShader("BEAMFLARE");
    beam_opaque_ = player_->Shaders().FindShader("BEAMOPAQUE");
    if (beam_flare_ < 0 || beam_opaque_ < 0)
        ErrorBox("Shaders BEAMFLARE and BEAMOPAQUE must be defined");
    if (GetHostModules().start_video && GetHostModules().start_video() != 0)
        ErrorBox("Error initializing video stream system");
    // The last chance for the program to act before the script's instances are created; the
    // shaders and the parsed script are there by now.
    if (before_instantiation_) before_instantiation_();
    if (player_->Instantiate(progress_) != 0) return -1;
    UpdateScreenSize();
    if (precache_) {
        // Precached under the state every frame starts with, so that the programs its draws
        // build are those the frames will ask for.
        SetFrameStartState();
        Device* device = display::GetDevice();
        if (device) device->BeginScene();
        player_->Precache();
        // A video draw leaves the alpha test off for the 2D layers above it; the others find
        // it on, as the frame set it.
        if (device) device->PrepareAlphaTestVariants(kFrameAlphaFunc);
        if (device) device->EndScene();
        // After EndScene, because the frames drawn for warming up open and close scenes of their
        // own.
        if (warm_up_) WarmUp();
    }
    if (after_precache_) after_precache_();
    // Taken last, when instantiation, precaching and the callback have drawn their random numbers.
    // RunToTime starts from this value.
    random_after_load_ = RandomState();
    return 0;
}

// The frames of WarmUpTimes, drawn into a small target of the back buffer's format (the driver's
// variants depend on the formats and states, not the size), then the demo is put back as the
// load left it: reset, with the random sequence where it stood. The target is set on the device
// directly rather than pushed, since a seek's reset pops every pushed target.
void DemoControl::WarmUp() {
    // Warming up is optional: without a device or a mode it leaves the demo as it is and reports
    // nothing.
    Device* device = display::GetDevice();
    const DisplayMode* mode = display::GetCurrentMode();
    if (!device || !mode) return;
    const uint32_t random = RandomState();
    const ResourceId target =
        resources::CreateRenderTexture(kWarmUpWidth, kWarmUpHeight, mode->format, 1);
    const ResourceId depth =
        resources::CreateDepthSurface(kWarmUpWidth, kWarmUpHeight, mode->format);
    Surface* screen = nullptr;
    Surface* screen_depth = nullptr;
    // The screen's surfaces are fetched so that they can be set again after the frames; the
    // references held on them are released below.
    device->GetRenderTarget(&screen);
    device->GetDepthStencilSurface(&screen_depth);
    Surface* small = nullptr;
    if (Texture* texture = target >= 0 ? resources::GetTexture(target) : nullptr)
        texture->GetSurfaceLevel(0, &small);
    // Any missing piece, be it texture, depth surface or the switch of target, skips the frames
    // but not the clean-up and reset that follow.
    if (small && depth >= 0 &&
        device->SetRenderTarget(small, resources::GetSurface(depth)) == kOk) {
        // Played from the start as live play plays, only with fewer frames: a command run on
        // the way (at a frame's own time) and what the passes before it left may make other
        // states than a seek would (which replays the commands at their SYNCTIME's).
        if (SeekTo(0.0f, nullptr) >= 0)
            for (const float t : WarmUpTimes(player_->GetCommands()))
                if (RenderFrame(t, nullptr) <= 0) break;
        // The screen is put back before the small target is released, so the device is not left
        // drawing into a resource that is gone.
        device->SetRenderTarget(screen, screen_depth);
    }
    if (small) small->Release();
    if (screen) screen->Release();
    if (screen_depth) screen_depth->Release();
    if (target >= 0) resources::ReleaseResource(target);
    if (depth >= 0) resources::ReleaseResource(depth);
    player_->Reset();
    UpdateScreenSize();
    // After the reset and the frames, so that no number drawn by either shifts the sequence the
    // demo goes on with.
    SeedRandom(random);
}

// Works in two passes. The directory is first read into a scratch manager, so that a shader file
// with an error costs nothing that is in use; only then are the live tables rebuilt and the
// instances loaded again. Messages of both passes go to `errors`. Returns -1 if either pass had a
// failure.
int DemoControl::ReloadSharedData(const std::vector<InstanceLoad>& instances, std::string& errors) {
    const int readable = CollectErrors(errors, [] {
        shaders::ShaderManager scratch;
        return scratch.Init() == 0 && shaders::LoadShaderDirectory(scratch, "data/shaders/") == 0
                   ? 0
                   : -1;
    });
    if (readable != 0) {
        errors += "data/shaders/ does not read: the shaders in use stay\n";
        return -1;
    }
    shaders::ShaderManager& manager = player_->Shaders();
    // Makes the player's manager the current one for this scope, as the instances acquire their
    // shaders from the current manager when they load.
    shaders::CurrentShadersScope current(manager);
    const int result = CollectErrors(errors, [&] {
        // Every instance gives its shaders back before the tables they index go.
        for (Effect* instance : player_->Instances()) instance->Unload();
        int status = 0;
        if (manager.Init() != 0 || shaders::LoadShaderDirectory(manager, "data/shaders/") != 0)
            status = -1;
        // The tables were rebuilt, so indices from before may now mean other shaders; the two kept
        // here are looked up anew.
        beam_flare_ = manager.FindShader("BEAMFLARE");
        beam_opaque_ = manager.FindShader("BEAMOPAQUE");
        for (const InstanceLoad& load : instances) {
            // A copy, since Load is given the name as an argument and must not depend on the
            // instance's own text staying put meanwhile.
            const std::string name = load.instance->GetInstanceName();
            if (load.instance->Load(name.c_str(), load.parameters.c_str()) != 0) {
                // One failure marks the whole result but does not end the loop, so the remaining
                // instances still get loaded.
                ErrorBox("%s failed to load again", name.c_str());
                status = -1;
            }
        }
        return status;
    });
    return result;
}

// ---- Rendering -------------------------------------------------------------------------------

int DemoControl::RunToTime(float time, Image* output) {
    // With the sequence put back to where the load left it, the picture does not depend on what
    // random numbers were drawn earlier. SeekTo alone leaves the sequence running.
    SeedRandom(random_after_load_);
    return SeekTo(time, output);
}

// Goes to a time from scratch: the player is reset and the commands are run again up to `time`.
// The seeking flag stays up through the drawing too, not only the commands. Returns what
// RenderFrame returns.
int DemoControl::SeekTo(float time, Image* output) {
    Trace("DemoControl::RunToTime(%f)\n", time);
    Trace("DemoControl::Reset()\n");
    player_->Reset();
    player_->seeking = true;
    const int result = RenderFrame(time, output);
    player_->seeking = false;
    return result;
}

// Goes on to a later time without a reset where that is allowed. If the filter or one running
// effect cannot play on, the frame is done over by SeekTo, which resets the player and runs the
// commands again. Zero or less from the commands is returned with nothing drawn.
int DemoControl::PlayOnToTime(float time, Image* output) {
    Trace("DemoControl::PlayOnToTime(%f)\n", time);
    player_->seeking = true;
    const int executed = ExecuteFrameCommands(time);
    player_->seeking = false;
    if (executed <= 0) return executed;
    // The commands are run first: an effect they start counts as much as one running already.
    PostFilter* filter = GetPostFilter();
    // No filter counts as agreement; after that a single refusal among the running effects settles
    // it.
    bool plays_on = !filter || filter->PlaysOnInFrameExport();
    for (Effect* e : player_->Running()) plays_on = plays_on && e->PlaysOnInFrameExport();
    // The frames of an export draw their random numbers one after another, as live play does.
    if (!plays_on) return SeekTo(time, output);
    // There was no reset, so the filter and each running effect are told to prepare as if there
    // had been one, before anything is drawn.
    if (filter) filter->PrepareAsASeek(time);
    for (Effect* e : player_->Running()) e->PrepareAsASeek(time);
    return DrawPasses(time, output);
}

// One frame of live play: commands, then drawing. A result of zero or less comes from the commands
// and means that nothing was drawn; WarmUp ends its loop on it.
int DemoControl::RenderFrame(float time, Image* output) {
    const int executed = ExecuteFrameCommands(time);
    if (executed <= 0) return executed;
    return DrawPasses(time, output);
}

// The clock is set before the commands run, so they find this frame's time. Of the results only -1
// is reported as an error; the callers treat zero, too, as no frame to draw.
int DemoControl::ExecuteFrameCommands(float time) {
    SetDemoTime(time);
    buffers::BeginBufferFrame();
    const int executed = player_->ExecuteCommands();
    if (executed == -1) ShowErrorMessage("Script Runtime Error");
    return executed;
}

int DemoControl::DrawPasses(float time, Image* output) {
    player_->PreFramePass(0, kLayerCount);
    // A device that is not ready costs the picture, not the frame: the commands have run, so the
    // result is 1 and the caller plays on.
    if (display::CheckDevice() != 0) return 1;
    const int drawn = DrawFrame(time, output);
    player_->PostFramePass(0, kLayerCount);
    return 1 | drawn;
}

// Used by DrawFrame and by the precaching in LoadDemo. A state added elsewhere in the start of a
// frame would not be in force while precaching.
void DemoControl::SetFrameStartState() {
    display::SetRenderState(RS_ALPHATESTENABLE, 1);
    display::SetRenderState(RS_ALPHAFUNC, kFrameAlphaFunc);
    display::SetRenderState(RS_ALPHAREF, 0);
    display::SetRenderState(RS_DITHERENABLE, 1);
}

// Draws the frame in two parts: layers 0 to 7 go through the post filter if there is one, and the
// layers from 8 up are drawn after it has finished, so they lie unfiltered on top. The overlay,
// the copy for `output` and the presentation follow in that order.
int DemoControl::DrawFrame(float time, Image* output) {
    Device* device = display::GetDevice();
    UpdateScreenSize();
    SetFrameStartState();

    const DisplayMode* mode = display::GetCurrentMode();
    // Cleared only if the mode was asked for with a stencil, since Direct3D refuses to clear a
    // stencil buffer that does not exist.
    const uint32_t stencil =
        mode && (mode->flags & kModeStencilRequested) ? uint32_t{CLEAR_STENCIL} : 0u;
    PostFilter* filter = GetPostFilter();
    if (filter) {
        // A filter that keeps its target still gets a fresh depth buffer; only the colour of the
        // last picture stays.
        const uint32_t flags =
            CLEAR_ZBUFFER | stencil | (filter->KeepsTarget() ? 0u : uint32_t{CLEAR_TARGET});
        device->Clear(0, nullptr, flags, filter->ClearColor(), 1.0f, 0);
    } else {
        device->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER | stencil, 0xFF000000, 1.0f, 0);
    }
    device->BeginScene();
    const float clock = GetDemoTime();
    // Whatever is in the queue already is drawn out before the filter's PreDraw and the first
    // layer.
    shaders::FlushBatches(clock);

    if (filter) filter->PreDraw(clock);
    // DrawLayers takes a half-open range, so each call draws one layer and the filter can act
    // between any two of them.
    for (int layer = 0; layer < 8; ++layer) {
        if (filter) filter->BeginLayer(layer, clock);
        player_->DrawLayers(layer, layer + 1);
        if (filter) filter->EndLayer(layer, clock);
    }
    if (filter) {
        filter->Update(clock);
        filter->PostDraw(clock);
    }
    player_->DrawLayers(8, kLayerCount);

    UpdateScreenSize();
    FrameStats& stats = GetFrameStats();
    const uint64_t now = clock_();
    // The rate is averaged over a little more than a second: 61 frames in 1010 ms give 61 * 1000 /
    // 1010, about 60.4. Between measurements the last value stays on show.
    if (now - stats.last_measurement_ms > 1000) {
        stats.frames_per_second = static_cast<float>(stats.frame_counter) * 1000.0f /
                                  static_cast<float>(now - stats.last_measurement_ms);
        stats.frame_counter = 0;
        stats.last_measurement_ms = now;
    }
    // The counter runs on from frame to frame, so this frame's share is the difference: 6200 now
    // and 5000 before make 1200.
    stats.polygons = shaders::GetPolygonCount() - stats.previous_polygons;
    if (stats.overlay)
        PrintDebugText(0, 16, "Time: %.2f %.0f fps / Polis %i", time, stats.frames_per_second,
                       static_cast<int>(stats.polygons));
    // Counted every frame, whether the overlay shows or not.
    stats.previous_polygons = shaders::GetPolygonCount();
    ++stats.frame_counter;
    if (stats.overlay) {
        // One line for each running effect, 16 pixels apart, starting below the line at 16. The
        // player itself keeps the place in this walk, so nothing in the loop may start another
        // one.
        int y = 32;
        for (Effect* e = player_->FirstRunning(); e; e = player_->NextRunning(), y += 16)
            PrintDebugText(0, y, "%s Layer: %i", e->GetInstanceName(), e->GetLayer());
    }
    // Before Present, after which the back buffer's contents need not survive. The overlay is
    // drawn by now, so it is in the copied picture when it shows.
    if (output) CopyBackBuffer(output);
    device->EndScene();
    device->Present();
    return 1;
}

// Converts the back buffer to 32-bit ARGB in `output`. If the buffer cannot be had or locked, or
// its format is unknown, `output` keeps what it had and nothing is returned to tell so.
void DemoControl::CopyBackBuffer(Image* output) {
    Device* device = display::GetDevice();
    Surface* back = nullptr;
    if (device->GetBackBuffer(0, &back) != kOk) return;
    Trace("Output Frame\n");
    SurfaceDesc desc{};
    back->GetDesc(&desc);
    const PixelFormat* format = FormatFromD3DFormat(desc.format);
    if (desc.format == FMT_X4R4G4B4) format = &FormatARGB4444;  // the unused bits read as set
    LockedRect locked{};
    // The format is tested first, so an unknown one takes no lock that would have to be undone.
    if (format && back->LockRect(&locked, nullptr, LOCK_READONLY) == kOk) {
        // Described with the pitch of the lock, since a row in memory may be longer than the
        // visible pixels.
        Image frame;
        if (frame.Create({desc.width, desc.height, static_cast<uint32_t>(locked.pitch), *format},
                         static_cast<uint8_t*>(locked.bits)) == 0) {
            // Frame export reads every frame into the same picture: no allocation per frame.
            const bool reusable = output->valid && output->ownsPixels &&
                                  output->width == desc.width && output->height == desc.height &&
                                  output->format == FormatARGB32;
            Image copy;
            // Otherwise a separate picture is filled first and moved into `output` only when both
            // steps worked.
            if (reusable) {
                output->CopyFrom(frame);
            } else if (copy.Create({desc.width, desc.height, 0, FormatARGB32}) == 0 &&
                       copy.CopyFrom(frame) == 0) {
                *output = std::move(copy);
            }
        }
        // Only after the conversion has read the locked pixels, and only where the lock succeeded;
        // the reference below is released on either path.
        back->UnlockRect();
    }
    back->Release();
}

}  // namespace qvn
