// qvnplay in a window: an SDL window with an OpenGL 3.3 core context handed to the device, the
// demo played from its start time on the clock shared with the studio (the wall clock, kept to
// the music heard), the picture centred between black bars on a screen of another shape.
//
// Sections: the window the device presents to; the play loop.
#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/diagnostics.h"
#include "audio/music_effect.h"
#include "gfx/display_device.h"
#include "player/demo_watch.h"
#include "player/modes.h"
#include "player/play_stats.h"
#include "player/setup_dialog.h"
#include "player/sync_session.h"
#include "runtime/av_clock.h"
#include "runtime/demo_control.h"

namespace qvn::player {

namespace {

// Taken while the program starts up, before main: the first frame's time counts from here.
const std::chrono::steady_clock::time_point g_program_start = std::chrono::steady_clock::now();

// ---- The window the device presents to -------------------------------------------------------

class SdlWindow final : public gfx::DisplayWindow {
  public:
    SdlWindow(SDL_Window* window, SDL_GLContext context, bool stretch, PictureShape shape)
        : window_(window), context_(context), stretch_(stretch), shape_(shape) {}
    bool MakeContextCurrent() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }
    // The window was sized when it was made; the picture is fitted to it on present.
    void Fit(uint32_t, uint32_t, bool) override {}
    gfx::PresentTarget GetPresentTarget() override {
        gfx::PresentTarget target;
        SDL_GL_GetDrawableSize(window_, &target.width, &target.height);
        target.framebuffer = 0;
        if (!stretch_) {
            const PictureRect picture = FitPicture(shape_, target.width, target.height);
            target.picture = {picture.x, picture.y, picture.width, picture.height};
        }
        SDL_Window* window = window_;
        target.swap = [window] { SDL_GL_SwapWindow(window); };
        return target;
    }

  private:
    SDL_Window* window_;
    SDL_GLContext context_;
    bool stretch_;
    PictureShape shape_;
};

// The display's refresh rate, for counting late frames; 60 where the system does not say.
double RefreshRate(SDL_Window* window) {
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0)
        return mode.refresh_rate;
    return 60.0;
}

bool QuitKey(const SDL_KeyboardEvent& key) {
    return key.keysym.sym == SDLK_ESCAPE ||
           (key.keysym.sym == SDLK_F4 && (key.keysym.mod & KMOD_ALT) != 0);
}

double WallMs() {
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 /
           static_cast<double>(SDL_GetPerformanceFrequency());
}

std::optional<double> HeardMusicMs(DemoControl& host) {
    const double seconds = HeardMusicTime(host.GetPlayer().Running());
    return seconds >= 0.0 ? std::optional<double>(seconds * 1000.0) : std::nullopt;
}

}  // namespace

// ---- The play loop ---------------------------------------------------------------------------

int RunWindow(const Options& options) {
    if (MountDemoArchive(options) != 0) return 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        ErrorBox("Cannot open a window: %s", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.full_screen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow(options.title.empty() ? "qvnplay" : options.title.c_str(),
                                          SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          options.width, options.height, flags);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        const std::string why =
            std::string("This computer cannot open an OpenGL 3.3 window, which the demo needs (") +
            SDL_GetError() + ").";
        // A release is started by a viewer, maybe without a terminal to read stderr on.
        if (options.release)
            ShowStartFailure(why);
        else
            ErrorBox("%s", why.c_str());
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);  // where the system offers the choice
    SDL_ShowCursor(options.full_screen ? SDL_DISABLE : SDL_ENABLE);
    int result = 0;
    {
        SdlWindow display_window(window, context, options.stretch, DemoShape(options));
        DemoControl host;
        // The demo draws at the size chosen, in its own shape unless stretched; the present
        // scales that to the window.
        const PictureRect picture = PictureInFrame(options, options.width, options.height);
        const int render_width = picture.width, render_height = picture.height;
        gfx::Adapter adapter = gfx::display::SyntheticAdapter();
        adapter.modes.push_back({static_cast<uint32_t>(render_width),
                                 static_cast<uint32_t>(render_height), 60, gfx::FMT_X8R8G8B8});
        gfx::display::SetAdapter(adapter);
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        request.window = &display_window;
        request.width = static_cast<uint32_t>(render_width);
        request.height = static_cast<uint32_t>(render_height);
        request.fit_window = false;
        // Smooth edges where the GL offers them, unless the command line or set-up says.
        request.samples = static_cast<uint32_t>(options.msaa < 0 ? 4 : options.msaa);
        // Loading changes directory: the watch keeps the script's absolute path.
        std::error_code error;
        const std::string script =
            std::filesystem::absolute(options.script, error).lexically_normal().string();
        std::unique_ptr<DemoWatch> watch;
        PlayStats stats;
        if (host.InitDisplay(request) != 0 || host.LoadDemo(options.script, options.root) != 0) {
            result = 1;
        } else {
            host.GetPlayer().SetLooping(options.loop);
            GetFrameStats().overlay = options.overlay;
            host.RunToTime(options.start, nullptr);
            if (options.watch) watch = std::make_unique<DemoWatch>(error ? options.script : script);
            // The clock starts once the demo stands at its first frame, so loading is not
            // played through; a song that began meanwhile sets where it starts.
            AvClock clock;
            clock.Start(HeardMusicMs(host).value_or(options.start * 1000.0), WallMs());
            std::optional<double> last_present;
            bool running = true;
            std::unique_ptr<SyncSession> sync;
            std::optional<float> held;  // the time the editor paused the demo at
            if (!options.sync_host.empty()) {
                sync = std::make_unique<SyncSession>();
                if (!sync->Connect(options.sync_host, options.sync_port)) {
                    result = 1;
                    running = false;
                }
            }
            while (running) {
                SDL_Event event;
                while (SDL_PollEvent(&event)) {
                    if (event.type == SDL_QUIT) running = false;
                    if (event.type == SDL_KEYDOWN && QuitKey(event.key)) running = false;
                    if (event.type == SDL_WINDOWEVENT &&
                        event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        if (gfx::Device* device = gfx::display::GetDevice())
                            device->SetPresentTarget(display_window.GetPresentTarget());
                    }
                }
                if (!running) break;
                const double now = WallMs();
                float t = held
                              ? *held
                              : static_cast<float>(clock.Advance(now, HeardMusicMs(host)) / 1000.0);
                if (sync) {
                    const SyncSession::Step step = sync->Poll(t);
                    if (step.seek) {
                        t = *step.seek;
                        host.RunToTime(t, nullptr);
                    }
                    if (step.paused) {
                        held = t;
                    } else if (held || step.seek) {
                        held.reset();
                        clock.Start(HeardMusicMs(host).value_or(t * 1000.0), now);
                    }
                }
                if (watch) {
                    const int reloaded = watch->Poll(host, SDL_GetTicks64());
                    if (reloaded < 0) {
                        result = 1;
                        break;
                    }
                    // The clock runs on: the reloaded demo picks up where it was.
                    if (reloaded > 0) host.RunToTime(t, nullptr);
                }
                const int frame = host.RenderFrame(t, nullptr);
                if (frame < 0) {
                    result = 1;
                    running = false;
                } else if (frame == 0) {
                    running = false;  // the script has run out
                } else {
                    const double presented = WallMs();
                    if (last_present)
                        stats.AddFrame(presented - *last_present);
                    else
                        stats.SetFirstFrame(std::chrono::duration<double>(
                                                std::chrono::steady_clock::now() - g_program_start)
                                                .count());
                    last_present = presented;
                    stats.AddSync(clock.Difference());
                }
            }
        }
        if (options.stats) {
            const double refresh = RefreshRate(window);
            std::fputs(FormatPlayStats(stats.Summarize(refresh), refresh).c_str(), stdout);
            std::fflush(stdout);
        }
        host.ShutdownDisplay();
        gfx::display::Shutdown();
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return result;
}

}  // namespace qvn::player
