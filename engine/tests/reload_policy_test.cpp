// The live-reload policy on a loaded demo, headless: for each set of changed files, what the
// plan says, what reloads, what the frame shows afterwards and what the errors name.
#include "engine/reload_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "runtime/demo_control.h"
#include "runtime/effect.h"
#include "runtime/script_player.h"
#include "tests/support/test_support.h"

namespace qvn::engine {
namespace {

namespace fs = std::filesystem;

// The colour is pasted in as the first three components of the vec4, so it must be three GLSL
// numbers with commas between: "0.0, 1.0, 0.0" gives vec4(0.0, 1.0, 0.0, 1.0).
std::string SolidShader(const char* colour) {
    return std::string("void mainImage(out vec4 colour, in vec2 at) { colour = vec4(") + colour +
           ", 1.0); }\n";
}
const std::string kRed = SolidShader("1.0, 0.0, 0.0");
const std::string kGreen = SolidShader("0.0, 1.0, 0.0");
// The parenthesis of vec4 is never closed, so the file reads normally and the failure comes from
// compiling it.
const std::string kBroken = "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.0; }\n";

// SOLID is shown; OTHER is declared and loaded but never started.
constexpr const char* kScript =
    "FXINSTANCE SOLID GLSL solid.frag\nFXINSTANCE OTHER GLSL other.frag\nSYNCTIME 0\n"
    "FXSTART SOLID\nSYNCTIME 10\n";

// A demo in a folder of its own, loaded on a headless device.
class LoadedDemo {
  public:
    // The files must be in place before LoadDemo reads them. A failure is kept in loaded_ because
    // a constructor cannot use ASSERT_*, which returns from the function; the test asserts
    // loaded() instead.
    LoadedDemo() {
        const fs::path sample = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
        fs::create_directories(Data());
        for (const char* folder : {"shaders", "textures"})
            fs::copy(sample / folder, Data() / folder, fs::copy_options::recursive);
        Write("shaders/glsl/solid.frag", kRed);
        Write("shaders/glsl/other.frag", SolidShader("0.0, 0.0, 1.0"));
        Write("demo.txt", kScript);
        // The working directory becomes the parent of data/, so a relative path such as
        // data/images/plate.png falls in this copy and not in the source tree.
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        gfx::display::Init(0);
        host_ = std::make_unique<DemoControl>();
        // Both calls return 0 for success, and && skips the load when the display did not come up.
        loaded_ = host_->InitDisplay(gfx::DeviceRequest{}) == 0 &&
                  host_->LoadDemo((Data() / "demo.txt").string()) == 0;
    }
    // The host goes while the display is still up. The working directory is put back before dir_
    // is destroyed, since some platforms refuse to delete a folder that is current.
    ~LoadedDemo() {
        host_.reset();
        gfx::display::Shutdown();
        cwd_.reset();
    }
    bool loaded() const { return loaded_; }
    DemoControl& host() { return *host_; }
    fs::path Data() const { return dir_.Path() / "data"; }
    void Write(const std::string& file, const std::string& text) {
        // Only shaders/ and textures/ were copied, and ofstream creates no folders, so
        // images/plate.png needs its parent made first.
        fs::create_directories((Data() / file).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the whole text is on
        // disk before PlanReload looks at it.
        std::ofstream(Data() / file, std::ios::binary | std::ios::trunc) << text;
    }
    // The centre of the frame at one second, 0xRRGGBB.
    uint32_t CentreAtOneSecond() {
        Image frame;
        // One second lies after SOLID starts at 0 and before the script's last time of 10, so
        // SOLID is what the frame shows.
        EXPECT_EQ(host_->RunToTime(1.0f, &frame), 1);
        const uint8_t* p = frame.PixelAddress(frame.width / 2, frame.height / 2);
        // The pixel's bytes stand as blue, green, red: a pure green pixel is 0, 255, 0 and becomes
        // 0x00FF00.
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }

  private:
    // Declared first so that it is destroyed last, after everything that uses the folder.
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    std::unique_ptr<DemoControl> host_;
    bool loaded_ = false;
};

// The rows fill these fields by position, so a new field belongs at the end, with a default.
// `changed` is not derived from `writes`: the shader table row reports shaders/debug.txt without
// writing it.
struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> writes;  // below data/; "" removes
    std::vector<std::string> changed;                         // as the watch reports them
    bool script = false;
    ScriptCheck script_check = ScriptCheck::kParses;  // for the cases where the script changed
    bool shader_tables = false;
    int reached = 0;
    std::vector<std::string> reloaded;  // instance names
    uint32_t centre = 0xFF0000u;        // SOLID's colour afterwards
    const char* error = "";             // a piece of the errors; "" for none
};

// Every row gets a demo and folder of its own, so no row sees another's files. InitEngine runs
// first because kScript needs the GLSL type registered before it loads.
TEST(ReloadPolicy, WhatEachChangeReloadsAndWhatTheFrameShows) {
    InitEngine({AudioOutput::kNone});
    // In the two-file row `changed` names OTHER's file first, yet SOLID reloads first, as the
    // order is that of the declarations. The table row counts 1 and lists no instance, although
    // solid.frag changed too. In the script row the centre stays red over a green file, because
    // the test never loads the script again.
    const Case cases[] = {
        {"a shader file reloads the instance naming it",
         {{"shaders/glsl/solid.frag", kGreen}},
         {"shaders/glsl/solid.frag"},
         false,
         ScriptCheck::kParses,
         false,
         1,
         {"SOLID"},
         0x00FF00u,
         ""},
        {"a broken shader keeps what the instance showed and says why",
         {{"shaders/glsl/solid.frag", kBroken}},
         {"shaders/glsl/solid.frag"},
         false,
         ScriptCheck::kParses,
         false,
         1,
         {},
         0xFF0000u,
         "SOLID kept its previous files"},
        {"two files reload both instances, in the script's order",
         {{"shaders/glsl/other.frag", kRed}, {"shaders/glsl/solid.frag", kGreen}},
         {"shaders/glsl/other.frag", "shaders/glsl/solid.frag"},
         false,
         ScriptCheck::kParses,
         false,
         2,
         {"SOLID", "OTHER"},
         0x00FF00u,
         ""},
        {"a file no instance names reaches none",
         {{"shaders/glsl/unused.frag", kGreen}},
         {"shaders/glsl/unused.frag"},
         false,
         ScriptCheck::kParses,
         false,
         0,
         {},
         0xFF0000u,
         ""},
        {"a shader table reloads the tables and every instance",
         {{"shaders/glsl/solid.frag", kGreen}},
         {"shaders/debug.txt", "shaders/glsl/solid.frag"},
         false,
         ScriptCheck::kParses,
         true,
         1,
         {},
         0x00FF00u,
         ""},
        {"a picture that does not decode reaches nothing and is named",
         {{"images/plate.png", "not a picture"}},
         {"images/plate.png"},
         false,
         ScriptCheck::kParses,
         false,
         0,
         {},
         0xFF0000u,
         "data/images/plate.png: the picture does not load"},
        {"scene caches and files beside the script reach nothing",
         {{"scenesbin/hall.bin", "cache"}, {"notes.txt", "text"}},
         {"notes.txt", "scenesbin/hall.bin"},
         false,
         ScriptCheck::kParses,
         false,
         0,
         {},
         0xFF0000u,
         ""},
        {"the script brings everything with it",
         {{"shaders/glsl/solid.frag", kGreen}, {"demo.txt", std::string(kScript) + "\n"}},
         {"demo.txt", "shaders/glsl/solid.frag"},
         true,
         ScriptCheck::kParses,
         false,
         0,
         {},
         0xFF0000u,
         ""},
        {"a script that does not parse is caught before it loads",
         {{"demo.txt", "NOTACOMMAND SOLID\n"}},
         {"demo.txt"},
         true,
         ScriptCheck::kDoesNotParse,
         false,
         0,
         {},
         0xFF0000u,
         ""},
        {"a script that went away is caught before it loads",
         {{"demo.txt", ""}},
         {"demo.txt"},
         true,
         ScriptCheck::kUnreadable,
         false,
         0,
         {},
         0xFF0000u,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the demo, so it also captures messages from loading it and outlives it.
        testing::CapturedMessages messages;
        LoadedDemo demo;
        ASSERT_TRUE(demo.loaded()) << messages.LastError();
        // Red before the change shows that a green centre later can only come from the reload.
        ASSERT_EQ(demo.CentreAtOneSecond(), 0xFF0000u);
        for (const auto& [file, text] : c.writes) {
            if (text.empty())
                fs::remove(demo.Data() / file);
            else
                demo.Write(file, text);
        }

        // Both steps add to this one string: the picture that does not decode is named by
        // PlanReload, the instance that kept its files by ApplyReload.
        std::string errors;
        const ReloadPlan plan = PlanReload(c.changed, "demo.txt", errors);
        EXPECT_EQ(plan.script, c.script);
        EXPECT_EQ(plan.shader_tables, c.shader_tables);
        if (plan.script) {
            std::string why;
            EXPECT_EQ(CheckScript((demo.Data() / "demo.txt").string(), why), c.script_check);
            // Only a parse failure fills `why`; a script that cannot be read leaves it empty.
            EXPECT_EQ(why.empty(), c.script_check != ScriptCheck::kDoesNotParse) << why;
        }
        // Called for script plans too, where it must reach nothing. The declared instances include
        // OTHER, which is loaded but never started.
        const ReloadOutcome outcome =
            ApplyReload(demo.host(), plan, DeclaredInstances(demo.host().GetPlayer()), errors);
        EXPECT_EQ(outcome.reached, c.reached);
        EXPECT_EQ(outcome.shader_tables_reloaded, c.shader_tables);
        std::vector<std::string> reloaded;
        for (const Effect* instance : outcome.reloaded)
            reloaded.push_back(instance->GetInstanceName());
        EXPECT_EQ(reloaded, c.reloaded);
        EXPECT_EQ(demo.CentreAtOneSecond(), c.centre);
        // A row with an error needs only that piece to appear; a row without one needs the string
        // to be exactly empty.
        if (*c.error)
            EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        else
            EXPECT_EQ(errors, "");
        // What the policy collects stays out of the error sink: the programs report it.
        EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
    }
}

}  // namespace
}  // namespace qvn::engine
