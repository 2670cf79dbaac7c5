// Fuzz target: every effect type's Load parameters and Command texts, as script lines give
// them, on the headless device in a copy of the sample demo's data tree (so that parameters
// naming its pictures, scenes, music, video and shaders load real files).
//
// Input: the first line is "TYPE PARAMETERS" for instance A; a second line starting with "+"
// declares instance B the same way (an effect that finds another instance by name, such as
// SOUNDSYNCER's SETINPUT, meets one of any type). A line starting with "=" gives parameters to
// reload A with after playing, as the studio does when they are edited. Every other line is a
// command for A, or for B when it starts with "+". The lines become a script (FXINSTANCE,
// FXSTART, FXCOMMAND; a third of the commands later on and a third while A is stopped, before
// it starts again), parsed as a demo's is, so the effects see the upper-cased words they see
// in a demo. Its instances are created, precached and played for a few frames, seeked into as
// the studio does, reloaded, and destroyed.
//
// A first word that names no registered type picks one by its bytes, so that mutations of the
// type keyword still reach an effect. The demo host makes the data tree's folder the working
// directory, as it does for any demo: corpus and artifact paths given to libFuzzer must be
// absolute.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics.h"
#include "engine/engine.h"
#include "fuzz/fuzz_support.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "runtime/demo_control.h"
#include "runtime/effect.h"
#include "runtime/effect_registry.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "shaders/shader_manager.h"

namespace {

namespace fs = std::filesystem;

// A plain array, so the exit handler never sees a destroyed string.
char g_root[64] = "";

qvn::DemoControl* StartHost() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // llvmpipe without rasteriser threads: LeakSanitizer's check after each input cannot stop
    // them reliably ("Tracer caught signal 11").
    setenv("LP_NUM_THREADS", "0", 0);
    // QVN_FUZZ_SHOW=1 shows the effects' messages, to see what an input did.
    if (!std::getenv("QVN_FUZZ_SHOW")) {
        qvn::fuzz::SilenceMessages();
    } else {
        qvn::SetTraceSink([](const std::string& text) { std::fputs(text.c_str(), stderr); });
    }
    std::snprintf(g_root, sizeof g_root, "/tmp/qvn_fuzz_effects_%d", static_cast<int>(getpid()));
    std::error_code error;
    fs::remove_all(g_root, error);
    fs::create_directories(fs::path(g_root), error);
    fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data", fs::path(g_root) / "data",
             fs::copy_options::recursive, error);
    if (error) {
        std::fprintf(stderr, "cannot copy the sample demo's data: %s\n", error.message().c_str());
        std::abort();
    }
    const std::string start = "SYNCTIME 0\n";
    if (!qvn::fuzz::WriteBytes(fs::path(g_root) / "data/fuzz.txt",
                               reinterpret_cast<const uint8_t*>(start.data()), start.size()))
        std::abort();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    });
    qvn::engine::InitEngine({qvn::engine::AudioOutput::kSilent});
    qvn::gfx::display::Init(0);
    static qvn::DemoControl* host = new qvn::DemoControl();
    if (host->InitDisplay(qvn::gfx::DeviceRequest{}) != 0 ||
        host->LoadDemo((fs::path(g_root) / "data/fuzz.txt").string()) != 0) {
        std::fprintf(stderr, "the headless demo host does not start\n");
        std::abort();
    }
    // Taken down as a program does, before the exit-time leak check and the GL driver's own
    // exit handlers, which were registered before ours.
    std::atexit([] {
        delete host;
        qvn::gfx::display::Shutdown();
    });
    return host;
}

std::vector<std::string> EffectTypes() {
    std::vector<std::string> types;
    for (qvn::EffectFactory* f = qvn::FirstEffectFactory(); f; f = f->Next())
        types.emplace_back(f->GetName());
    return types;
}

// "TYPE PARAMETERS" with TYPE a registered keyword.
std::string Declaration(std::string_view line, const std::vector<std::string>& types) {
    const size_t end = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, end);
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& type : types)
        if (type == upper) return std::string(line);
    uint32_t sum = 0;
    for (const char c : word) sum = sum * 31 + static_cast<unsigned char>(c);
    const std::string rest = end == std::string_view::npos ? "" : std::string(line.substr(end));
    return types[sum % types.size()] + rest;
}

struct Play {
    std::string script;
    std::vector<std::string> reloads;  // parameters A is loaded with again, as the studio does
};

Play PlayFor(std::string_view input, const std::vector<std::string>& types) {
    std::vector<std::string_view> lines;
    while (!input.empty()) {
        const size_t end = input.find('\n');
        lines.push_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    Play play;
    if (lines.empty()) return play;
    std::string& script = play.script;
    script = "FXINSTANCE A " + Declaration(lines[0], types) + "\n";
    size_t first = 1;
    const bool two = lines.size() > 1 && lines[1].starts_with('+');
    if (two) {
        script += "FXINSTANCE B " + Declaration(lines[1].substr(1), types) + "\n";
        first = 2;
    }
    script += "FXLAYER A 3\nFXLAYER B 9\nSYNCTIME 0\nFXSTART A\n";
    if (two) script += "FXSTART B\n";
    // A third of the commands at the start, a third later on, a third while A is stopped.
    std::vector<std::string> commands;
    for (size_t i = first; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with('='))
            play.reloads.emplace_back(line.substr(1));
        else if (line.starts_with('+'))
            commands.push_back("FXCOMMAND B " + std::string(line.substr(1)) + "\n");
        else
            commands.push_back("FXCOMMAND A " + std::string(line) + "\n");
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i == commands.size() / 3) script += "SYNCTIME 0.5\n";
        if (i == commands.size() * 2 / 3) script += "SYNCTIME 1\nFXSTOP A\n";
        script += commands[i];
    }
    if (commands.size() < 2) script += "SYNCTIME 1\nFXSTOP A\n";
    script += "SYNCTIME 1.2\nFXSTART A\nSYNCTIME 1.4\n";
    return play;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvn::DemoControl* host = StartHost();
    static const std::vector<std::string> types = EffectTypes();
    // A script line is text: its end is the first NUL.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    input = input.substr(0, input.find('\0'));
    const Play play = PlayFor(input, types);
    if (play.script.empty()) return 0;

    qvn::CommandList parsed;
    if (qvn::ParseScript(play.script, parsed) != 0) return 0;
    qvn::ScriptPlayer& player = host->GetPlayer();
    player.ClearCommands();
    for (qvn::ScriptCommand* c = parsed.Release(); c;) {
        qvn::ScriptCommand* next = c->next;
        c->next = nullptr;
        player.AppendCommand(c);
        c = next;
    }
    player.Reset();
    if (player.Instantiate(nullptr) == 0) {
        qvn::gfx::Device* device = qvn::gfx::display::GetDevice();
        device->BeginScene();
        player.Precache();
        device->EndScene();
        for (const float time : {0.0f, 0.6f, 1.1f, 1.3f}) host->RenderFrame(time, nullptr);
        host->RunToTime(0.7f, nullptr);
        host->PlayOnToTime(0.8f, nullptr);
        if (!play.reloads.empty()) {
            qvn::Effect* a = player.FindInstance("A");
            qvn::shaders::PushShaderManager(&player.Shaders());
            for (const std::string& parameters : play.reloads)
                if (a) a->Reload(parameters.c_str());
            qvn::shaders::PopShaderManager();
            host->RunToTime(1.3f, nullptr);
        }
    }
    // Instances give their shaders back to the player's manager, as an unload does.
    qvn::shaders::PushShaderManager(&player.Shaders());
    while (!player.Instances().empty()) player.RemoveInstance(player.Instances().front());
    qvn::shaders::PopShaderManager();
    player.ClearCommands();
    player.Reset();
    return 0;
}
