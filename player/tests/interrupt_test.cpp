// Real qvnplay and qvnpack runs sent TERM or INT while they are inside a call they cannot
// leave: a frame whose shader runs for minutes, a shader that takes a minute to compile. Each
// must end with status 1, say that it stopped, and leave no partial file: only the complete
// frames of --frames stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/frame_export.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using qvn::testing::ReadBytes;
using qvn::testing::TempDir;

// Far longer than any run here needs; a run that hangs fails the test instead of holding it.
constexpr auto kPatience = std::chrono::minutes(3);

enum class Shader { kFast, kSlow, kHuge };

std::string FastShader() {
    return "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
           "    fragColor = vec4(fragCoord.x * 0.001, fract(iTime), 0.0, 1.0);\n"
           "}\n";
}

// A shader that draws the first frames at once and then needs minutes for each: from demo time
// 0.1 s every pixel runs the loop 60000 times (llvmpipe stops a loop there) over a long body.
std::string SlowShader() {
    std::string body;
    for (int i = 0; i < 256; ++i)
        body += "        v = fract(v * 1.0001 + " + std::to_string(i) + ".37);\n";
    return "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
           "    int n = iTime < 0.1 ? 1 : 60000;\n"
           "    float v = fragCoord.x * 0.001;\n"
           "    for (int i = 0; i < n; ++i) {\n" +
           body +
           "    }\n"
           "    fragColor = vec4(v, 0.5, 0.0, 1.0);\n"
           "}\n";
}

// A shader of some 3.5 MB that Mesa compiles for most of a minute, different on every run so
// no cache holds it.
std::string HugeShader() {
    std::string text =
        "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
        "    float v = fragCoord.x * 0.001 + " +
        std::to_string(std::random_device()() % 1000) + ".0;\n";
    for (int i = 0; i < 80000; ++i)
        text += "    v = fract(v * 1." + std::to_string(i % 97) + " + sin(v + " +
                std::to_string(i) + ".0));\n";
    return text + "    fragColor = vec4(v, 0.5, 0.0, 1.0);\n}\n";
}

// The smallest demo the engine loads (the debug font and the shader files every demo has)
// with one GLSL effect on screen for 10 s.
fs::path MakeDemo(const fs::path& at, const std::string& shader) {
    const fs::path sample = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
    fs::create_directories(at / "data/shaders/glsl");
    fs::create_directories(at / "data/textures");
    for (const char* file : {"shaders/debug.txt", "shaders/showcase.txt", "textures/debug_00.tga"})
        fs::copy_file(sample / file, at / "data" / file);
    TempDir::WriteFile(at / "data/shaders/glsl/effect.frag", shader);
    TempDir::WriteFile(at / "data/demo.txt",
                       "FXINSTANCE EFFECT GLSL effect.frag\nFXLAYER EFFECT 1\nSYNCTIME 0\n"
                       "FXSTART EFFECT\nSYNCTIME 10\n");
    return at / "data/demo.txt";
}

// Starts `arguments` with stdout and stderr into `said`, rendering on few threads so that the
// slow frames do not take the machine.
pid_t Start(const std::vector<std::string>& arguments, const fs::path& said) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (!std::freopen(said.c_str(), "w", stdout)) _exit(127);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("LP_NUM_THREADS", "2", 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Polls until `ready`, the child's end or the patience spent; whether it was ready. The child
// is left to be reaped.
bool WaitUntil(pid_t child, const std::function<bool()>& ready) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (ready()) return true;
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The exit status; -1 when a signal ended it, or when it ran past the patience (then killed).
int WaitForEnd(pid_t child) {
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool Says(const fs::path& said, const std::string& text) {
    return ReadBytes(said.string()).find(text) != std::string::npos;
}

TEST(Interrupt, EveryHeadlessRunStopsInsideASlowFrameOrCompile) {
    struct Case {
        const char* what;
        Shader shader;
        // The arguments after the program, given the script and the output folder.
        std::function<std::vector<std::string>(const std::string& script, const fs::path& out)>
            arguments;
        // True once the run is inside the call it cannot leave.
        std::function<bool(const fs::path& said, const fs::path& out)> underway;
        std::function<std::string(const std::string& script, const fs::path& out)> message;
        bool frames_stay;
    };
    // The slow frame is the fourth, at 0.12 s: once it has started, the run can only be ended
    // from the watchdog. Between fast frames the run stops by itself.
    const auto rendering_the_slow_frame = [](const fs::path& said, const fs::path&) {
        return Says(said, "DemoControl::PlayOnToTime(0.120000)");
    };
    const Case cases[] = {
        {"--frames, between fast frames", Shader::kFast,
         [](const std::string& script, const fs::path& out) {
             return std::vector<std::string>{QVNPLAY_PATH, "--frames", out.string(), script};
         },
         [](const fs::path&, const fs::path& out) {
             return fs::exists(out / qvn::ExportFrameName(2));
         },
         [](const std::string&, const fs::path& out) {
             return "Stopped: " + out.string() + " holds the first ";
         },
         true},
        {"--frames, inside a slow frame: the frames before it stay", Shader::kSlow,
         [](const std::string& script, const fs::path& out) {
             return std::vector<std::string>{QVNPLAY_PATH, "--verbose", "--frames", out.string(),
                                             script};
         },
         rendering_the_slow_frame,
         [](const std::string&, const fs::path& out) {
             return "Stopped: " + out.string() + " holds the first ";
         },
         true},
        {"--frame: the still is not written", Shader::kSlow,
         [](const std::string& script, const fs::path& out) {
             return std::vector<std::string>{
                 QVNPLAY_PATH, "--verbose", "--frame", "1", "--out", (out / "still.tga").string(),
                 script};
         },
         [](const fs::path& said, const fs::path&) {
             return Says(said, "DemoControl::RunToTime(1.000000)");
         },
         [](const std::string&, const fs::path& out) {
             return "Stopped: " + (out / "still.tga").string() + " was not written";
         },
         false},
        {"--video: a file cut short inside a frame has no ending, so none is kept", Shader::kSlow,
         [](const std::string& script, const fs::path& out) {
             return std::vector<std::string>{QVNPLAY_PATH, "--verbose", "--video",
                                             (out / "cut.mp4").string(), script};
         },
         rendering_the_slow_frame,
         [](const std::string&, const fs::path& out) {
             return "Stopped: " + (out / "cut.mp4").string() + " was not written";
         },
         false},
        {"--bench", Shader::kSlow,
         [](const std::string& script, const fs::path&) {
             return std::vector<std::string>{QVNPLAY_PATH, "--bench", script};
         },
         [](const fs::path& said, const fs::path&) { return Says(said, "loaded in "); },
         [](const std::string& script, const fs::path&) {
             return "Stopped: the benchmark of " + script + " did not finish";
         },
         false},
        {"--check, compiling", Shader::kHuge,
         [](const std::string& script, const fs::path&) {
             return std::vector<std::string>{QVNPLAY_PATH, "--check", script};
         },
         [](const fs::path& said, const fs::path&) { return Says(said, "SYNCTIME 10.0"); },
         [](const std::string& script, const fs::path&) {
             return "Stopped: the check of " + script + " did not finish";
         },
         false},
        {"qvnpack, compiling while it loads the demo", Shader::kHuge,
         [](const std::string& script, const fs::path& out) {
             return std::vector<std::string>{QVNPACK_PATH, "--progress",
                                             fs::path(script).parent_path().parent_path().string(),
                                             (out / "release").string()};
         },
         [](const fs::path& said, const fs::path&) { return Says(said, "progress "); },
         [](const std::string&, const fs::path& out) {
             return "Stopped: " + (out / "release").string() + " was not made";
         },
         false},
    };
    const std::string shaders[] = {FastShader(), SlowShader(), HugeShader()};
    for (const Case& c : cases) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.what) + (signal == SIGTERM ? ", TERM" : ", INT"));
            TempDir dir;
            const std::string script =
                MakeDemo(dir.Path() / "demo", shaders[static_cast<int>(c.shader)]).string();
            const fs::path out = dir.Path() / "out";
            const fs::path said = dir.Path() / "said.txt";
            fs::create_directories(out);
            const pid_t child = Start(c.arguments(script, out), said);
            ASSERT_GT(child, 0);
            EXPECT_TRUE(WaitUntil(child, [&] { return c.underway(said, out); }))
                << ReadBytes(said.string());
            kill(child, signal);
            EXPECT_EQ(WaitForEnd(child), 1) << ReadBytes(said.string());
            const std::string message = c.message(script, out);
            const std::string text = ReadBytes(said.string());
            const size_t at = text.find(message);
            if (at == std::string::npos) {
                ADD_FAILURE() << "no \"" << message << "\" in:\n" << text;
                continue;
            }
            if (!c.frames_stay) {
                EXPECT_EQ(Entries(out), std::set<std::string>{}) << text;
                continue;
            }
            // "... holds the first N of M frames": frames 0 to N - 1 and nothing else.
            const size_t written = std::strtoul(text.c_str() + at + message.size(), nullptr, 10);
            EXPECT_GE(written, 3u) << text;
            std::set<std::string> frames;
            for (size_t k = 0; k < written; ++k)
                frames.insert(qvn::ExportFrameName(static_cast<int>(k)));
            EXPECT_EQ(Entries(out), frames) << text;
        }
    }
}

}  // namespace
