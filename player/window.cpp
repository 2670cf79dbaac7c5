// qvnplay in a window: an SDL window with an OpenGL 3.3 core context handed to the device, the
// demo played from its start time with the clock running from when play began.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/diagnostics.h"
#include "gfx/display_device.h"
#include "player/demo_watch.h"
#include "player/modes.h"
#include "player/setup_dialog.h"
#include "runtime/demo_control.h"

namespace qvn::player {

namespace {

// Lends the SDL window and its context to the display device. It owns neither: RunWindow creates
// both and destroys them after this object is gone.
class SdlWindow final : public gfx::DisplayWindow {
  public:
    SdlWindow(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
    bool MakeContextCurrent() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }
    void Fit(uint32_t width, uint32_t height, bool full_screen) override {
        // A full-screen window keeps the size of the desktop, so the requested size applies only
        // to a plain window.
        if (!full_screen)
            SDL_SetWindowSize(window_, static_cast<int>(width), static_cast<int>(height));
    }
    gfx::PresentTarget GetPresentTarget() override {
        gfx::PresentTarget target;
        // Asked for in pixels, not window units: on a high-density display the drawable can be
        // larger than the window.
        SDL_GL_GetDrawableSize(window_, &target.width, &target.height);
        target.framebuffer = 0;
        // A local copy lets the lambda hold the handle itself rather than `this`, so the swap
        // depends on the SDL window and not on this object's life.
        SDL_Window* window = window_;
        target.swap = [window] { SDL_GL_SwapWindow(window); };
        return target;
    }

  private:
    SDL_Window* window_;
    SDL_GLContext context_;
};

}  // namespace

// Returns 0 when the script runs out or the viewer quits, and 1 when something fails to start,
// load, reload or render.
int RunWindow(const Options& options) {
    // Done before SDL starts, so a failure here has nothing to undo.
    if (MountDemoArchive(options) != 0) return 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        ErrorBox("Cannot open a window: %s", SDL_GetError());
        return 1;
    }
    // These attributes count only for windows and contexts created after them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.full_screen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow(options.title.empty() ? "qvnplay" : options.title.c_str(),
                                          SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          options.width, options.height, flags);
    // A failed window gives a null context too, so one check covers both failures. SDL_GetError is
    // read before the clean-up calls, which could change its message.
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
    int result = 0;
    {
        // The block makes the host, the watch and the window wrapper go away while the OpenGL
        // context still exists; it is deleted only after the closing brace.
        SdlWindow display_window(window, context);
        DemoControl host;
        gfx::Adapter adapter = gfx::display::SyntheticAdapter();
        // The requested size joins the adapter's modes, so that even an unusual one is listed. The
        // adapter is set before Init.
        adapter.modes.push_back({static_cast<uint32_t>(options.width),
                                 static_cast<uint32_t>(options.height), 60, gfx::FMT_X8R8G8B8});
        gfx::display::SetAdapter(adapter);
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        request.window = &display_window;
        request.width = static_cast<uint32_t>(options.width);
        request.height = static_cast<uint32_t>(options.height);
        // Loading changes directory: the watch keeps the script's absolute path.
        std::error_code error;
        // The error_code form does not throw; if the path cannot be resolved, the watch below gets
        // the script as it was given.
        const std::string script =
            std::filesystem::absolute(options.script, error).lexically_normal().string();
        std::unique_ptr<DemoWatch> watch;
        if (host.InitDisplay(request) != 0 || host.LoadDemo(options.script, options.root) != 0) {
            result = 1;
        } else {
            host.GetPlayer().SetLooping(options.loop);
            GetFrameStats().overlay = options.overlay;
            // The demo time follows the wall clock from the moment play starts, as the studio's.
            const uint64_t started = SDL_GetTicks64();
            // `started` is read before this call, so the time it takes counts as demo time: from
            // 46 s, a catch-up of 200 ms makes the first frame about 46.2 s.
            host.RunToTime(options.start, nullptr);
            if (options.watch) watch = std::make_unique<DemoWatch>(error ? options.script : script);
            bool running = true;
            while (running) {
                SDL_Event event;
                // Empties the whole queue before each frame, so input does not lag behind when
                // frames are slow.
                while (SDL_PollEvent(&event)) {
                    if (event.type == SDL_QUIT) running = false;
                    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
                        running = false;
                }
                // The milliseconds are subtracted as integers before the conversion, which keeps
                // precision however long the machine has been up. With a start of 46, 1500 ms
                // later gives 47.5.
                const float t =
                    options.start + static_cast<float>(SDL_GetTicks64() - started) / 1000.0f;
                if (watch) {
                    const int reloaded = watch->Poll(host, SDL_GetTicks64());
                    // Negative means the reload failed and playing ends without another frame;
                    // zero means there is nothing to catch up on.
                    if (reloaded < 0) {
                        result = 1;
                        break;
                    }
                    // The clock runs on: the reloaded demo picks up where it was.
                    if (reloaded > 0) host.RunToTime(t, nullptr);
                }
                // Negative is a failure, zero the end of the script, and anything above zero keeps
                // the loop going.
                const int frame = host.RenderFrame(t, nullptr);
                if (frame < 0) {
                    result = 1;
                    running = false;
                } else if (frame == 0) {
                    running = false;  // the script has run out
                }
            }
        }
        // Reached after a failed start as well as after playing. The host lets go of the display
        // before the display itself shuts down, both with the context still in place.
        host.ShutdownDisplay();
        gfx::display::Shutdown();
    }
    // Undone in reverse order of creation: context, window, then SDL.
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return result;
}

}  // namespace qvn::player
