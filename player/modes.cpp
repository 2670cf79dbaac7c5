// The headless modes of qvnplay: check, one still, numbered frames, a video, benchmark.
#include "player/modes.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/stop_signals.h"
#include "app/text.h"
#include "engine/video_export.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "player/play_stats.h"
#include "runtime/data_reload.h"
#include "runtime/demo_control.h"
#include "runtime/effect.h"
#include "runtime/frame_export.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "shaders/shader_manager.h"

namespace qvn::player {

namespace {

// Layer commands are rebuilt by hand so that the layer comes out as a plain number: its text goes
// through ParseDecimalInt and is printed with %i. A missing target or text is replaced by an empty
// string, because neither formatting nor parsing may be given a null pointer here.
std::string FormatForCheck(const ScriptCommand& command) {
    if (command.GetKind() == CommandKind::kLayer) {
        const char* layer = command.GetText() ? command.GetText() : "";
        return FormatText("FXLAYER %s %i\n", command.GetTarget() ? command.GetTarget() : "",
                          ParseDecimalInt(layer));
    }
    return command.FormatLine();
}

// Paths the user typed are relative to where qvnplay started; loading a demo changes the
// working directory to the demo's root.
std::string Absolute(const std::string& path) {
    // Falls back to the path as typed when the working directory cannot be read. Callers must
    // convert their output path before LoadHeadless runs, or it would be resolved against the
    // demo's root.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

// A headless host with the demo loaded; null after reporting why not. A host that will draw
// nothing (a check) skips the precache; one whose frame times count (a benchmark) warms up.
std::unique_ptr<DemoControl> LoadHeadless(const Options& options, bool draws = true,
                                          bool warm_up = false) {
    auto host = std::make_unique<DemoControl>();
    gfx::DeviceRequest request;
    request.width = static_cast<uint32_t>(options.width);
    request.height = static_cast<uint32_t>(options.height);
    request.samples = static_cast<uint32_t>(std::max(options.msaa, 0));
    // Pictures of any size: the synthetic adapter lists the usual modes, so add the asked one.
    gfx::Adapter adapter = gfx::display::SyntheticAdapter();
    adapter.modes.push_back({request.width, request.height, 60, gfx::FMT_X8R8G8B8});
    gfx::display::SetAdapter(adapter);
    gfx::display::Init(0);
    if (host->InitDisplay(request) != 0) return nullptr;
    host->SetPrecache(draws);
    host->SetWarmUp(warm_up);
    if (host->LoadDemo(options.script, options.root) != 0) return nullptr;
    host->GetPlayer().SetLooping(false);
    GetFrameStats().overlay = options.overlay;
    return host;
}

// The options with the picture's size in place of the frame's: what the device renders.
Options AtPictureSize(const Options& options, const PictureRect& picture) {
    Options render = options;
    render.width = picture.width;
    render.height = picture.height;
    return render;
}

// `picture` placed at `rect` in a black frame of width x height (opaque, for 32-bit pictures).
int Framed(const Image& picture, const PictureRect& rect, int width, int height, Image& frame) {
    if (frame.width != static_cast<uint32_t>(width) ||
        frame.height != static_cast<uint32_t>(height) || frame.format != picture.format) {
        if (frame.Create({static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0,
                          picture.format}) != 0)
            return -1;
        if (picture.format.bitsPerPixel == 32)
            for (uint32_t y = 0; y < frame.height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(frame.PixelAddress(0, y));
                std::fill(row, row + frame.width, 0xFF000000u);
            }
    }
    frame.valid = picture.valid;
    return frame.Blit(picture, 0, 0, rect.width, rect.height, rect.x, rect.y);
}

// Hands the sink each picture framed to the size asked for.
class FramingSink final : public FrameSink {
  public:
    FramingSink(FrameSink& sink, const PictureRect& rect, int width, int height)
        : sink_(sink), rect_(rect), width_(width), height_(height) {}
    int Consume(size_t index, float time, const Image& picture) override {
        if (Framed(picture, rect_, width_, height_, frame_) != 0) return -1;
        return sink_.Consume(index, time, frame_);
    }
    int Finish() override { return sink_.Finish(); }

  private:
    FrameSink& sink_;
    PictureRect rect_;
    int width_, height_;
    Image frame_;
};

// The process's resident memory, from /proc/self/statm; 0 where that cannot be read.
double ResidentMegabytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0.0;
    // The first two numbers in statm are the total and the resident size, both counted in pages.
    // With 4096-byte pages, 25600 resident pages give 25600 * 4096 / 1048576 = 100 MB.
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    if (!read) return 0.0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// A negative options.to means that --to was not given, since the command line refuses negative
// values. The host must already have its demo loaded, because the default end comes from the
// script's loop length.
float EndTime(const Options& options, DemoControl& host) {
    return options.to >= 0.0f ? options.to : host.GetPlayer().LoopLength();
}

bool g_stopped = false;

// A run that saw the request stops here: from now on only a second signal ends it at once.
int Stopped(StopOnSignals& stop, const std::string& message) {
    stop.Honour();
    g_stopped = true;
    ErrorBox("%s", message.c_str());
    return 1;
}

// Removes what a write of one of `names` in `directory` leaves there until it is complete: the
// hidden temporary file of an AtomicFile (".NAME.tmp-XXXXXX"), through which SaveTga and the
// video writer write. A forced end calls it for the files that may be under way.
void RemoveTemporariesOf(const std::string& directory, const std::vector<std::string>& names) {
    std::error_code error;
    std::vector<std::filesystem::path> doomed;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string file = entry.path().filename().string();
        for (const std::string& name : names)
            if (file.starts_with("." + name + ".tmp-")) doomed.push_back(entry.path());
    }
    for (const std::filesystem::path& path : doomed) std::filesystem::remove(path, error);
}

void RemoveTemporariesOf(const std::string& target) {
    const std::filesystem::path path(target);
    RemoveTemporariesOf(path.parent_path().string(), {path.filename().string()});
}

// What a stopped --frames leaves: the first `written` frames of `total` (0 while loading).
std::string FramesStopped(const std::string& directory, size_t written, size_t total) {
    if (written == 0) return "Stopped before the first frame: no frame was written to " + directory;
    return FormatText("Stopped: %s holds the first %zu of %zu frames", directory.c_str(), written,
                      total);
}

// Sends every FXCOMMAND of the loaded script to its instance once, in script order and at its
// SYNCTIME, as a seek through the demo would: a command its effect refuses (a non-zero answer
// or a message) is reported with the script's line, which playback could only report
// mid-demo. Returns the number refused.
int CheckCommands(const std::string& script_path, const std::string& text, ScriptPlayer& player) {
    const std::vector<int> lines = ScriptLineNumbers(text);
    shaders::PushShaderManager(&player.Shaders());
    int refused = 0;
    size_t index = 0;
    float sync = 0.0f;
    for (const ScriptCommand* c = player.GetCommands(); c; c = c->next, ++index) {
        if (c->GetKind() == CommandKind::kSyncTime) sync = c->GetTime();
        if (c->GetKind() != CommandKind::kCommand || !c->GetTarget()) continue;
        Effect* instance = player.FindInstance(c->GetTarget());
        if (!instance) continue;
        const char* command = c->GetText() ? c->GetText() : "";
        std::string why;
        const int result = CollectErrors(why, [&] { return instance->Command(sync, command); });
        if (result == 0 && why.empty()) continue;
        ++refused;
        while (!why.empty() && why.back() == '\n') why.pop_back();
        const int line = index < lines.size() ? lines[index] : 0;
        ErrorBox("%s:%i: %s refuses the command \"%s\"%s%s", script_path.c_str(), line,
                 c->GetTarget(), command, why.empty() ? "" : ": ", why.c_str());
    }
    shaders::PopShaderManager();
    return refused;
}

// The pre-roll's progress on a terminal, and whether it goes on: a stop request ends it before
// the first frame is rendered.
bool PreRollGoesOn(StopOnSignals& stop, bool terminal, size_t number,
                   const std::vector<float>& preroll) {
    if (terminal && (number % 25 == 0 || number == preroll.size()))
        std::fprintf(stderr, "\rplaying on to the first frame: %.2f s of %.2f s   ",
                     preroll[number - 1], preroll.back());
    if (!stop.Requested()) return true;
    stop.Honour();
    return false;
}

}  // namespace

bool StoppedBySignal() {
    return g_stopped;
}

// Lines are appended to `printed`, which is not cleared first. Both failure paths, reading and
// parsing, return before the first append, so the caller gets either the whole script or nothing
// new.
int PrintScript(const std::string& script_path, std::string& printed) {
    std::string text;
    switch (ReadWholeFile(script_path, text)) {
        case FileReadStatus::kNotFound:
            ErrorBox("File not found %s", script_path.c_str());
            return 1;
        case FileReadStatus::kReadError:
            ErrorBox("Error reading script from %s", script_path.c_str());
            return 1;
        case FileReadStatus::kOk:
            break;
    }
    CommandList commands;
    if (ParseScript(text, commands) != 0) {
        ErrorBox("%s\n", "Error parsing script. Quitting");
        return 1;
    }
    for (const ScriptCommand* c = commands.Head(); c; c = c->next) printed += FormatForCheck(*c);
    return 0;
}

int MountDemoArchive(const Options& options) {
    if (options.archive.empty()) return 0;
    std::error_code error;
    // Tested separately so that a mistyped name gets its own message, apart from a file that
    // exists but is no zip archive.
    if (!std::filesystem::is_regular_file(options.archive, error)) {
        ErrorBox("Cannot open the archive %s: no such file", options.archive.c_str());
        return 1;
    }
    // Members are named from the demo's root (data/demo.txt), and loading moves the working
    // directory there; mounted from the root under a path relative to it, the archive answers
    // those names wherever qvnplay was started.
    std::filesystem::path root =
        options.root.empty() ? std::filesystem::path(options.script).parent_path().parent_path()
                             : std::filesystem::path(options.root);
    // For data/demo.txt the two parent_path steps leave an empty path, which stands for the
    // current folder; DEMO/data/demo.txt gives DEMO.
    if (root.empty()) root = ".";
    const std::filesystem::path started = std::filesystem::current_path(error);
    const std::filesystem::path root_path = std::filesystem::absolute(root, error);
    // Both paths are made absolute and normalised, so the result is pure text work. Started in
    // /demos with DEMO/data/demo.txt and data.zip, the root is /demos/DEMO and the archive becomes
    // ../data.zip.
    const std::string from_root = std::filesystem::absolute(options.archive, error)
                                      .lexically_normal()
                                      .lexically_relative(root_path.lexically_normal())
                                      .string();
    bool mounted = false;
    if (!error && !from_root.empty() && std::filesystem::is_directory(root_path, error)) {
        std::filesystem::current_path(root_path, error);
        mounted = !error && MountArchive(1, from_root) == 0;
        // Put back whether or not the mount worked: the script and output paths are still resolved
        // against the starting folder after this function returns.
        std::filesystem::current_path(started, error);
    } else {
        // Without a usable root folder or a relative path to the archive, it is mounted under the
        // path as typed.
        mounted = MountArchive(1, options.archive) == 0;
    }
    if (!mounted) {
        ErrorBox("Cannot open the archive %s: not a readable zip archive", options.archive.c_str());
        return 1;
    }
    return 0;
}

int RunCheck(const Options& options) {
    const std::string stopped = "Stopped: the check of " + options.script + " did not finish";
    StopOnSignals stop;
    stop.SetForcedEnd([stopped] { return stopped; });
    if (MountDemoArchive(options) != 0) return 1;
    std::string printed;
    const int printed_ok = PrintScript(options.script, printed);
    std::fputs(printed.c_str(), stdout);
    std::fflush(stdout);
    if (printed_ok != 0) return 1;
    // A check fails on every reported problem, also those a demo could play on with.
    int problems = 0;
    MessageSink report = SetErrorSink(nullptr);
    SetErrorSink([&problems, report](const std::string& text) {
        ++problems;
        report(text);
    });
    // Read before loading, which moves the working directory to the demo's root.
    std::string text;
    const bool read = ReadWholeFile(options.script, text) == FileReadStatus::kOk;
    auto host = LoadHeadless(options, false);
    const bool loaded = host != nullptr;
    if (loaded && read && !stop.Requested()) CheckCommands(options.script, text, host->GetPlayer());
    host.reset();
    SetErrorSink(report);
    // Problems reported so far stand, but the check did not see the whole demo.
    if (stop.Requested()) return Stopped(stop, stopped);
    return loaded && problems == 0 ? 0 : 1;
}

int RunStill(const Options& options) {
    const std::string out = Absolute(options.output);
    const std::string stopped = "Stopped: " + out + " was not written";
    StopOnSignals stop;
    stop.SetForcedEnd([out, stopped] {
        RemoveTemporariesOf(out);
        return stopped;
    });
    if (MountDemoArchive(options) != 0) return 1;
    const PictureRect picture = PictureInFrame(options, options.width, options.height);
    auto host = LoadHeadless(AtPictureSize(options, picture));
    if (stop.Requested()) return Stopped(stop, stopped);
    if (!host) return 1;
    Image drawn;
    if (host->RunToTime(options.frame_time, &drawn) < 0) return 1;
    if (stop.Requested()) return Stopped(stop, stopped);
    if (!drawn.valid) {
        ErrorBox("Nothing was drawn at %.2f s: the demo has ended", options.frame_time);
        return 1;
    }
    Image frame;
    if (Framed(drawn, picture, options.width, options.height, frame) != 0 ||
        frame.SaveTga(out) != 0) {
        ErrorBox("Cannot write %s", out.c_str());
        return 1;
    }
    return 0;
}

int RunFrames(const Options& options) {
    const std::string directory = Absolute(options.output);
    // Published by the rendering thread for a forced end, which runs beside it.
    std::atomic<size_t> handed_over{0};
    std::atomic<size_t> frame_count{0};
    StopOnSignals stop;
    stop.SetForcedEnd([&handed_over, &frame_count, directory] {
        // The writer's queue holds the last few frames handed over: those not on disk yet are
        // lost, and the temporary file of the one being written goes.
        const size_t handed = handed_over;
        size_t written = handed;
        std::error_code error;
        while (written > 0 &&
               !std::filesystem::exists(
                   directory + "/" + ExportFrameName(static_cast<int>(written - 1)), error))
            --written;
        // Up to the frame after: it may be queued a moment before it is counted.
        std::vector<std::string> in_flight;
        for (size_t k = written; k <= handed; ++k)
            in_flight.push_back(ExportFrameName(static_cast<int>(k)));
        RemoveTemporariesOf(directory, in_flight);
        return FramesStopped(directory, written, frame_count);
    });
    if (MountDemoArchive(options) != 0) return 1;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        ErrorBox("Cannot create the directory %s: %s", directory.c_str(), error.message().c_str());
        return 1;
    }
    const PictureRect picture = PictureInFrame(options, options.width, options.height);
    auto host = LoadHeadless(AtPictureSize(options, picture));
    if (!host) return 1;
    const std::vector<float> times =
        ExportFrameTimes(options.from, EndTime(options, *host), options.fps);
    frame_count = times.size();
    if (stop.Requested()) return Stopped(stop, FramesStopped(directory, 0, times.size()));
    const bool terminal = isatty(STDERR_FILENO);
    TgaFrameWriter writer(directory + "/", [](const std::string& path) {
        ErrorBox("Cannot write %s", path.c_str());
    });
    FramingSink framing(writer, picture, options.width, options.height);
    const bool whole = picture.width == options.width && picture.height == options.height;
    FrameSink& sink = whole ? static_cast<FrameSink&>(writer) : framing;
    const std::vector<float> preroll = PreRollTimes(options.from, options.preroll, options.fps);
    const int result = RenderFrameSequenceWhile(
        *host, times, sink,
        [&](size_t number, float time) {
            handed_over = number;
            if (terminal)
                std::fprintf(stderr, "\rframe %zu of %zu (%.2f s)", number, times.size(), time);
            if (!stop.Requested()) return true;
            // The frames handed over are still written: the writer finishes with the sequence.
            stop.Honour();
            return false;
        },
        preroll, [&](size_t number) { return PreRollGoesOn(stop, terminal, number, preroll); });
    if (terminal) std::fprintf(stderr, "\n");
    if (result == 1) return Stopped(stop, FramesStopped(directory, writer.Taken(), times.size()));
    return result == 0 ? 0 : 1;
}

namespace {

// The processor time of the calling thread: a frame's own work, which a machine busy with
// other programs stretches in wall time but not here. A driver that compiles on the drawing
// thread (llvmpipe's shader variants) shows there too.
double DrawingThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PictureShape DemoShape(const Options& options) {
    // Read as the load reads it: from the demo's root when the script lies in its data folder,
    // so that an archive mounted from the root answers wherever qvnplay was started.
    if (!options.root.empty()) return ReadPictureShape(Absolute(options.script), false);
    const std::filesystem::path script(options.script);
    std::filesystem::path root = script.parent_path().parent_path();
    if (root.empty()) root = ".";
    std::error_code error;
    const std::filesystem::path started = std::filesystem::current_path(error);
    if (error) return ReadPictureShape(options.script, false);
    std::filesystem::current_path(root, error);
    if (error) return ReadPictureShape(options.script, false);
    const PictureShape shape = ReadPictureShape("data/" + script.filename().string(), false);
    std::filesystem::current_path(started, error);
    return shape;
}

PictureRect PictureInFrame(const Options& options, int frame_width, int frame_height) {
    if (options.stretch) return {0, 0, frame_width, frame_height};
    return FitPicture(DemoShape(options), frame_width, frame_height);
}

int RunVideo(const Options& options) {
    if (MountDemoArchive(options) != 0) return 1;
    const std::string out = Absolute(options.output);
    engine::VideoExportSettings settings;
    settings.path = out;
    settings.width = options.width;
    settings.height = options.height;
    const PictureRect picture = PictureInFrame(options, options.width, options.height);
    settings.render_width = picture.width * options.supersample;
    settings.render_height = picture.height * options.supersample;
    settings.keep_aspect = !options.stretch;
    settings.fps = options.fps;
    settings.crf = options.crf;
    // Caught from here on, so that a signal never leaves the temporary file behind. Ctrl+C
    // (INT) asks for a playable file of what was written; TERM (a program that drives qvnplay
    // cancelling) for no file at all, as does a forced end, whose file has no ending.
    StopOnSignals stop;
    stop.SetForcedEnd([out] {
        RemoveTemporariesOf(out);
        return "Stopped: " + out + " was not written";
    });
    // Opened before the demo loads, so that a bad file name fails at once.
    engine::VideoFrameSink sink(settings);
    if (sink.Open() != 0) return 1;
    Options render = options;
    render.width = settings.render_width;
    render.height = settings.render_height;
    auto host = LoadHeadless(render);
    if (stop.Requested())
        return Stopped(stop, "Stopped before the first frame: " + out + " was not written");
    if (!host) return 1;
    const float end = EndTime(options, *host);
    const std::vector<float> times = ExportFrameTimes(options.from, end, options.fps);
    if (times.empty()) {
        ErrorBox("Cannot write %s: no frames between %.2f s and %.2f s", out.c_str(), options.from,
                 end);
        return 1;
    }
    sink.SetFrameTimes(times, FirstExportFrame(options.from, options.fps));

    const bool terminal = isatty(STDOUT_FILENO);
    const std::vector<float> preroll = PreRollTimes(options.from, options.preroll, options.fps);
    const auto preroll_go_on = [&](size_t number) {
        if (PreRollGoesOn(stop, terminal, number, preroll)) return true;
        sink.Abort();
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto go_on = [&](size_t number, float) {
        if (terminal) {
            const double elapsed = SecondsSince(start);
            const double rate = static_cast<double>(number) / std::max(elapsed, 1e-6);
            std::printf("\rframe %zu of %zu, %.1f fps, %.0f s left   ", number, times.size(), rate,
                        static_cast<double>(times.size() - number) / rate);
            std::fflush(stdout);
        }
        if (options.progress) {
            std::printf("progress %zu %zu\n", number, times.size());
            std::fflush(stdout);
        }
        if (!stop.Requested()) return true;
        // Closing the file with its frames so far may take a while; it is not cut short.
        stop.Honour();
        if (stop.FirstSignal() == SIGINT)
            sink.KeepPartial();
        else
            sink.Abort();
        return false;
    };
    const int rendered =
        RenderFrameSequenceWhile(*host, times, sink, go_on, preroll, preroll_go_on);
    if (terminal) std::printf("\n");
    if (rendered < 0) return 1;
    const double elapsed = SecondsSince(start);
    if ((stop.Requested() && stop.FirstSignal() != SIGINT) ||
        (rendered > 0 && sink.FramesWritten() == 0))
        return Stopped(stop, "Stopped: " + out + " was not written");
    if (rendered > 0 || stop.Requested())
        return Stopped(stop, FormatText("Stopped: %s holds the first %lld of %zu frames and plays",
                                        out.c_str(), static_cast<long long>(sink.FramesWritten()),
                                        times.size()));
    std::printf(
        "%s: %zu frames at %dx%d, %.1f fps in %.1f s (%.1f fps, %.0f%% outside rendering)\n",
        out.c_str(), times.size(), options.width, options.height, static_cast<double>(options.fps),
        elapsed, static_cast<double>(times.size()) / std::max(elapsed, 1e-6),
        100.0 * sink.SecondsOutsideRendering() / std::max(elapsed, 1e-6));
    return 0;
}

int RunBench(const Options& options) {
    const std::string stopped = "Stopped: the benchmark of " + options.script + " did not finish";
    StopOnSignals stop;
    stop.SetForcedEnd([stopped] { return stopped; });
    if (MountDemoArchive(options) != 0) return 1;
    // The load is where first uses belong, so its length is part of the figures.
    const auto load_start = std::chrono::steady_clock::now();
    auto host = LoadHeadless(
        AtPictureSize(options, PictureInFrame(options, options.width, options.height)), true, true);
    if (stop.Requested()) return Stopped(stop, stopped);
    if (!host) return 1;
    std::printf("loaded in %.3f s\n", SecondsSince(load_start));
    std::fflush(stdout);
    std::FILE* times_file = nullptr;
    if (!options.frame_times.empty()) {
        times_file = std::fopen(options.frame_times.c_str(), "w");
        if (!times_file) {
            ErrorBox("Cannot write %s", options.frame_times.c_str());
            return 1;
        }
    }
    struct CloseFile {
        std::FILE* file;
        ~CloseFile() {
            if (file) std::fclose(file);
        }
    } close_times{times_file};
    const float end = EndTime(options, *host);
    gfx::Device* device = gfx::display::GetDevice();
    const int passes = std::max(options.passes, 1);
    for (int pass = 1; pass <= passes; ++pass) {
        std::vector<double> milliseconds;
        std::vector<double> cpu_ms;
        // Each pass starts with a seek back, as a looping demo does at its end.
        host->RunToTime(options.from, nullptr);
        if (stop.Requested()) return Stopped(stop, stopped);
        // The seek's own frame is drawn before the timing starts; without this its drawing,
        // still in flight, would count as the first frame's.
        device->Finish();
        // GL programs compiled while rendering are a first use paid mid-demo.
        std::string compiled_at;
        int compiled = 0;
        for (float t = options.from; t < end; t += 0.04f) {
            const uint64_t programs = device->GetStats().programs_compiled;
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = DrawingThreadCpuMs();
            const int result = host->RenderFrame(t, nullptr);
            device->Finish();
            cpu_ms.push_back(DrawingThreadCpuMs() - cpu_start);
            if (const uint64_t now_compiled = device->GetStats().programs_compiled;
                now_compiled != programs) {
                compiled += static_cast<int>(now_compiled - programs);
                if (compiled_at.size() < 60) compiled_at += FormatText(" %.2f s", t);
            }
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (result <= 0) break;
            if (stop.Requested()) return Stopped(stop, stopped);
        }
        if (milliseconds.empty()) {
            std::printf("no frames: the demo is %.2f s long\n", end);
            return 0;
        }
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const auto slowest = std::max_element(milliseconds.begin(), milliseconds.end());
        if (options.passes > 0) std::printf("pass %d: ", pass);
        std::printf(
            "%zu frames at %dx%d: median %.3f ms (%.1f fps), slowest %.3f ms (frame %zu, %.2f s)\n",
            milliseconds.size(), options.width, options.height, median, 1000.0 / median, *slowest,
            static_cast<size_t>(slowest - milliseconds.begin()),
            options.from + 0.04 * static_cast<double>(slowest - milliseconds.begin()));
        if (compiled > 0)
            std::printf("%d GL programs compiled while rendering, at%s\n", compiled,
                        compiled_at.c_str());
        // A stutter hides in a median: the frames that stand out from their second are told.
        std::string slow;
        for (const SlowFrame& frame : SlowestAgainstTheirSecond(milliseconds, 25.0, 5))
            slow += FormatText(" %.2f s %.1f ms (%.1fx)",
                               options.from + 0.04 * static_cast<double>(frame.index), frame.ms,
                               frame.ratio);
        if (options.passes > 0) std::printf("pass %d: ", pass);
        std::printf("slowest against their second:%s\n", slow.c_str());
        if (times_file)
            for (size_t k = 0; k < milliseconds.size(); ++k)
                std::fprintf(times_file, "%d %.2f %.3f %.3f\n", pass,
                             options.from + 0.04 * static_cast<double>(k), milliseconds[k],
                             cpu_ms[k]);
        if (options.passes > 0)
            std::printf("pass %d: resident %.1f MB\n", pass, ResidentMegabytes());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace qvn::player
