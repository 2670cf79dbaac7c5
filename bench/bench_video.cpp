// Video decoding speed: decoded frames per second of a 640x480 clip against the ffmpeg program
// (Debian package ffmpeg, needed only to run this) decoding the same clip to nothing, and the
// cost of jumping about in a clip (the seek path a looping or seeking demo takes).
//
// The clips are the ffmpeg program's test pattern, 10 seconds at 25 frames per second, made in a
// temporary directory when the benchmark starts: MPEG-4 in AVI (what the sample demo ships) and
// H.264 in MP4 (what most clips are today).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "video/video_stream.h"

extern char** environ;

namespace {

using namespace qvn;

constexpr int kFrames = 250;

struct Clip {
    const char* name;
    std::vector<const char*> encoder;
};

const Clip kClips[] = {
    {"testsrc.avi", {"-c:v", "mpeg4", "-q:v", "4", "-bf", "0", "-g", "25"}},
    {"testsrc.mp4", {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-g", "25"}},
};

// Runs the ffmpeg program with its output thrown away; the wall time in seconds, or -1.
double RunFfmpeg(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("ffmpeg"));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The clip's path, made on first use; empty when the ffmpeg program could not make it.
std::string ClipPath(const Clip& clip) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qvn-bench-" + std::string(clip.name))).string();
    if (std::filesystem::exists(path)) return path;
    std::vector<std::string> arguments = {
        "-nostdin", "-y",    "-v", "error",
        "-f",       "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=10"};
    arguments.insert(arguments.end(), clip.encoder.begin(), clip.encoder.end());
    arguments.insert(arguments.end(), {"-pix_fmt", "yuv420p", path});
    return RunFfmpeg(arguments) < 0.0 ? std::string() : path;
}

// Opens the clip and decodes every frame in order into a 640x480 XRGB32 picture, as the
// VIDEOSTREAM effect does into its texture; the wall time in seconds, or -1.
double DecodeWithStream(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    VideoStream video;
    if (video.Open(path) != 0) return -1.0;
    Image frame;
    if (frame.Create({640, 480, 0, FormatXRGB32}) != 0) return -1.0;
    for (int i = 0; i < video.Length(); ++i)
        if (video.DecodeFrame(i, &frame) != 0) return -1.0;
    benchmark::DoNotOptimize(frame.pixels);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours, then the program decoding to nothing as it is (YUV), then the program converting to
// BGRA as we do, then the program stopping after the first frame (its start-up cost), in turns.
// The time shown is ours; "program_over_ours" above 1 means we decode faster than the ffmpeg
// program does; "..._without_startup" takes the program's start-up out of its time.
void BM_DecodeAgainstFfmpegProgram(benchmark::State& state) {
    const std::string path = ClipPath(kClips[state.range(0)]);
    if (path.empty()) {
        state.SkipWithError("the ffmpeg program is missing or cannot make the clip");
        return;
    }
    double ours_total = 0.0, program_total = 0.0, program_bgra_total = 0.0, startup_total = 0.0;
    for (auto _ : state) {
        const double ours = DecodeWithStream(path);
        const double program =
            RunFfmpeg({"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        const double program_bgra = RunFfmpeg(
            {"-nostdin", "-v", "error", "-i", path, "-pix_fmt", "bgra", "-f", "null", "-"});
        const double startup =
            RunFfmpeg({"-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "null", "-"});
        if (ours < 0.0 || program < 0.0 || program_bgra < 0.0 || startup < 0.0) {
            state.SkipWithError(ours < 0.0 ? "the clip did not decode"
                                           : "the ffmpeg program failed");
            return;
        }
        ours_total += ours;
        program_total += program;
        program_bgra_total += program_bgra;
        startup_total += startup;
        state.SetIterationTime(ours);
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetLabel(kClips[state.range(0)].name);
    state.counters["ours_fps"] = kFrames * runs / ours_total;
    state.counters["program_fps"] = kFrames * runs / program_total;
    state.counters["program_bgra_fps"] = kFrames * runs / program_bgra_total;
    state.counters["program_over_ours"] = program_total / ours_total;
    state.counters["program_bgra_over_ours"] = program_bgra_total / ours_total;
    state.counters["program_startup_ms"] = 1000.0 * startup_total / runs;
    state.counters["program_over_ours_without_startup"] =
        (program_total - startup_total) / ours_total;
}
BENCHMARK(BM_DecodeAgainstFfmpegProgram)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// Frames far apart in both directions: every one is a seek to a key frame and a decode forward.
void BM_RandomAccess(benchmark::State& state) {
    const std::string path = ClipPath(kClips[state.range(0)]);
    VideoStream video;
    Image frame;
    if (path.empty() || video.Open(path) != 0 || frame.Create({640, 480, 0, FormatXRGB32}) != 0) {
        state.SkipWithError("no clip");
        return;
    }
    int index = 0;
    for (auto _ : state) {
        index = (index + 97) % video.Length();
        if (video.DecodeFrame(index, &frame) != 0) {
            state.SkipWithError("a frame did not decode");
            break;
        }
    }
    state.SetLabel(kClips[state.range(0)].name);
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RandomAccess)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
