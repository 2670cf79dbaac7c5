// How far the music and the demo clock drift apart while the sample demo plays: the studio's
// playing clock (the wall clock kept to the heard music) against the wall clock alone.
//
// Plays examples/demo for a number of seconds (20 by default) in real time, headless (EGL
// surfaceless) with the music heard through SDL's output: the device SDL picks, or the one
// SDL_AUDIODRIVER names ("dummy" takes sound at the real rate without a sound card). Prints
// the mean and largest |music - clock| for both clocks. Not a test: the figures depend on the
// machine.
// Run: SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless build/bench/bench_av_sync [seconds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "audio/music_effect.h"
#include "engine/engine.h"
#include "gfx/display_device.h"
#include "runtime/av_clock.h"
#include "runtime/demo_control.h"
#include "runtime/script_player.h"

namespace {

struct Drift {
    double sum = 0;
    double largest = 0;
    int frames = 0;
    void Add(double difference_ms) {
        sum += std::fabs(difference_ms);
        largest = std::max(largest, std::fabs(difference_ms));
        ++frames;
    }
    void Print(const char* name) const {
        std::printf("%-34s mean %8.2f ms   max %8.2f ms   (%d frames)\n", name,
                    frames ? sum / frames : 0.0, largest, frames);
    }
};

double WallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    qvn::engine::InitEngine({qvn::engine::AudioOutput::kDevice});
    qvn::gfx::display::Init(0);
    int result = 0;
    {
        qvn::DemoControl host;
        qvn::gfx::DeviceRequest request;
        const std::string script = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/demo.txt";
        if (host.InitDisplay(request) != 0 || host.LoadDemo(script) != 0) {
            std::fprintf(stderr, "the sample demo does not load (no audio device?)\n");
            result = 1;
        } else {
            std::printf("audio output: %s, %.0f s of the sample demo\n",
                        driver ? driver : "SDL's default", seconds);
            // The music starts with the first frame; both clocks start when it has.
            host.RunToTime(0.0f, nullptr);
            qvn::AvClock clock;
            const double start = WallMs();
            clock.Start(0.0, start);
            Drift kept, wall_only;
            int heard_frames = 0;
            for (double wall = WallMs(); wall - start < seconds * 1000.0; wall = WallMs()) {
                const double heard = qvn::HeardMusicTime(host.GetPlayer().Running());
                const std::optional<double> audio =
                    heard >= 0 ? std::optional<double>(heard * 1000.0) : std::nullopt;
                const double demo_ms = clock.Advance(wall, audio);
                if (audio) {
                    ++heard_frames;
                    if (clock.Difference()) kept.Add(*clock.Difference());
                    wall_only.Add(*audio - (wall - start));
                }
                host.RenderFrame(static_cast<float>(demo_ms / 1000.0), nullptr);
                // About 60 frames a second, as the studio's pump runs.
                const double next = wall + 1000.0 / 60.0;
                const double now = WallMs();
                if (next > now)
                    std::this_thread::sleep_for(
                        std::chrono::duration<double, std::milli>(next - now));
            }
            if (heard_frames == 0)
                std::printf("no music was heard: the clock ran on the wall clock\n");
            kept.Print("playing clock (kept to the music):");
            wall_only.Print("wall clock alone:");
        }
    }
    qvn::gfx::display::Shutdown();
    return result;
}
