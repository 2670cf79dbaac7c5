// The 3DSCENE effect over small real scenes: loading through the cache and its faults, and the
// commands that drive the scene's clock, viewport and switches.
#include "scene/scene_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "runtime/demo_clock.h"
#include "scene/scene_cache.h"
#include "scene/scene_loader.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// ---- Scene texts (values end with a line feed: a number takes the next character) ------------

std::string Element(const std::string& name, const std::string& values) {
    // The extra line feed is added only for non-empty values, so an empty list comes out as an
    // opening tag directly followed by its closing tag. Nested elements already end in a line feed
    // and get a blank line before the closing tag.
    return "<" + name + ">\n" + values + (values.empty() ? "" : "\n") + "</" + name + ">\n";
}

// The fields shared by meshes and cameras, written ahead of their own. The parent id is fixed at
// 0, so ids should start at 1 as they do below, or a node would name itself as its parent.
std::string Node(const std::string& name, int id) {
    return Element("ID", std::to_string(id)) + Element("NAME", "\"" + name + "\"") +
           Element("PARENTID", "0") + Element("POSITION", "0.0 0.0 0.0") +
           Element("ROTATION", "0.0 0.0 0.0 1.0") + Element("PIVOTPOSITION", "0.0 0.0 0.0") +
           Element("PIVOTROTATION", "0.0 0.0 0.0 1.0");
}

// The smallest mesh with a face: three vertices and one index triple. The UV and colour lists are
// empty along with the index lists that would point into them, and the material index is -1
// because these scenes define no materials.
std::string Triangle(const std::string& name, int id) {
    const std::string faces = Element("VERTICESINDICES", "0 1 2") +
                              Element("TVERTICESINDICES", "") + Element("CVERTICESINDICES", "") +
                              Element("MATERIALINDICES", "-1");
    return Element(
        "MESH",
        Node(name, id) +
            Element("MAXMESH", Element("VERTICES", "0.0 0.0 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0") +
                                   Element("UVVERTICES", "") + Element("COLORVERTICES", "") +
                                   Element("FACES", faces)));
}

// Cameras appear in the scene in the order of their blocks in the text, which the camera command
// test relies on. The id plays no part in that index.
std::string Camera(const std::string& name, int id) {
    return Element("CAMERA", Node(name, id) + Element("FOV", "45.0") + Element("NEAR", "1.0") +
                                 Element("FAR", "1000.0"));
}

// The blocks are joined as they are, so each must already end in a line feed, as the output of
// Element does.
std::string SceneText(const std::string& blocks) {
    return "<SCENE>\n" + blocks + "</SCENE>\n";
}

// A scene whose first camera is named `camera`.
std::string City(const std::string& camera = "Street") {
    // The camera name serves as a marker: after a load it tells which version of the text the
    // scene was built from.
    return SceneText(Triangle("Tower", 1) + Camera(camera, 2));
}

// A relative path, so it points into the fixture's temporary folder only while the working
// directory is switched there.
const char* const kCityCache = "data/scenesbin/city.QVN";

// ---- A beat source the test decides --------------------------------------------------------

std::set<float>& Beats() {
    // FakeBeat is a plain function with no object to hold its state, so the set lives here and
    // outlasts each test. SetUp empties it.
    static std::set<float> beats;
    return beats;
}
bool FakeBeat(float time) {
    // The lookup compares floats exactly. A test must pass Update the same literal it put in the
    // set, because a computed 1.0f + 0.2f may differ from 1.2f in its last bit.
    return Beats().count(time) > 0;
}

// ---- Fixture ---------------------------------------------------------------------------------

class SceneEffectTest : public ::testing::Test {
  protected:
    // The display comes up before the resources and the shader manager, and TearDown takes them
    // down in reverse. A failed ASSERT here skips the test body, but gtest still runs TearDown.
    void SetUp() override {
        // Switched first, so that relative paths used by anything after it resolve inside the
        // temporary folder.
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        gfx::display::Init(0);
        ASSERT_EQ(gfx::display::CreateDevice(gfx::DeviceRequest{}), 0);
        ASSERT_EQ(gfx::resources::Init(), 0);
        ASSERT_EQ(manager_.Init(), 0);
        shaders::PushShaderManager(&manager_);
        // The cache owners and the demo time are kept outside the fixture, so values left by an
        // earlier test in the same process would otherwise carry over.
        ResetSceneCacheOwners();
        SetDemoTime(0.0f);
        Beats().clear();
        effect_.SetBeatSource(FakeBeat);
    }
    void TearDown() override {
        // Members are destroyed only after TearDown returns, when the device and resources are
        // already shut down. The scene is therefore unloaded by hand while they still exist.
        effect_.Unload();
        shaders::PopShaderManager();
        manager_.Clear();
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
        // Ends the directory change before dir_ is destroyed, since some platforms refuse to
        // remove the current directory.
        cwd_.reset();
    }

    void WriteCity(const std::string& text) { dir_.Write("data/scenes/city.txt", text); }

    // The time the scene's nodes are sampled at for demo time `now`.
    float Shown(float now) {
        // Taken before and after a command or an update at the same `now`, two readings differ
        // only by the jump that step added, as the ordinary flow of time cancels out.
        return effect_.scene().AnimationTimeAt(now) - effect_.scene().time_base();
    }

    // Declaration order matters: cwd_ needs the path of dir_, and destruction runs backwards, so
    // effect_ goes before manager_ and cwd_ before dir_.
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    shaders::ShaderManager manager_;
    SceneEffect effect_;
};

// ---- Option tables ---------------------------------------------------------------------------

TEST_F(SceneEffectTest, OptionTablesOfferTheLoadRowAndTheCommands) {
    EXPECT_STREQ(effect_.GetName(), "3DSCENE");
    EXPECT_STREQ(effect_.GetDescription(), "Reproduces a 3D Scene");
    const OptionPair* options = nullptr;
    // The call points `options` at a table and returns its row count. The count is asserted, not
    // just expected, because the rows are indexed right after.
    ASSERT_EQ(effect_.GetLoadOptions(&options), 1);
    EXPECT_STREQ(options[0].text, "filename.txt");
    EXPECT_STREQ(options[0].description,
                 "loads scene with name filename. It will search for the filename.qvn\r\n in "
                 "data/scenesbin/.\r\nIf it doesnt find it there, it will search\r\nfor "
                 "filename.txt in data/scenes/");
    // The same pointer now moves to the command table. Rows 0, 13 and 25 pin its start, middle and
    // last entry, so an inserted or reordered row shows up here.
    ASSERT_EQ(effect_.GetCommandOptions(&options), 26);
    EXPECT_STREQ(options[0].text, "SHOW");
    EXPECT_STREQ(options[13].text, "VIEWPORT x y w h time");
    EXPECT_STREQ(options[13].description,
                 "morphs viewport. coords are assumed to be from 0 to 640 and 0 to 480");
    EXPECT_STREQ(options[25].text, "BEATFORWARD tiempo");
    EXPECT_STREQ(options[25].description, "forwardea la escena con cada beat el tiempo indicado");
}

// ---- Loading ---------------------------------------------------------------------------------

TEST_F(SceneEffectTest, FirstLoadWritesTheCacheLaterLoadsReadItAndReloadConvertsAgain) {
    WriteCity(City("Street"));
    // Makes sure that the cache found below was written by this load, which also has to create the
    // folder.
    ASSERT_FALSE(fs::exists("data/scenesbin"));
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    EXPECT_TRUE(effect_.loaded());
    EXPECT_TRUE(fs::is_regular_file(kCityCache));
    ASSERT_EQ(effect_.scene().cameras().size(), 1u);
    EXPECT_EQ(effect_.scene().cameras()[0].name, "Street");

    // The text changes; a plain load still reads the cache made from the old one.
    WriteCity(City("Alley"));
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    EXPECT_EQ(effect_.scene().cameras()[0].name, "Street");

    // Reload receives just the parameters, so the instance name must survive from the earlier
    // Load. The new camera name proves the text was converted although a cache was present.
    ASSERT_EQ(effect_.Reload("city.txt"), 0);
    EXPECT_STREQ(effect_.GetInstanceName(), "city");
    EXPECT_EQ(effect_.scene().cameras()[0].name, "Alley");
    EXPECT_TRUE(fs::is_regular_file(kCityCache));
}

TEST_F(SceneEffectTest, FailedLoadsLeaveNoCacheAndNameTheScene) {
    // The explicit lengths keep the zero bytes, which would end a plain C string: 4 version bytes
    // plus 7 letters make 11. A hex escape swallows all hex digits after it, so the text following
    // \x00 must not begin with a digit or a letter from a to f.
    const std::string old_version("\x06\x00\x00\x00garbage", 11);
    // The current version, then a mesh count no file of four more bytes can hold.
    const std::string damaged("\x07\x00\x00\x00\xff\xff\xff\x7f", 8);
    // Blank parameters count as none. The last two cases supply a valid text beside a bad cache
    // and still expect failure, so a load that finds a cache does not fall back to the text in the
    // same call.
    const struct {
        const char* what;
        const char* parameters;
        std::string text;   // the scene text; empty for none
        std::string cache;  // bytes of a cache present before the load; empty for none
        const char* message;
    } cases[] = {
        {"no parameters", " \t", "", "", "no scene file given"},
        {"no such text", "city.txt", "", "", "error loading the scene data/scenes/city.txt"},
        {"a scene without a camera", "city.txt", SceneText(Triangle("Tower", 1)), "",
         "error loading the scene data/scenes/city.txt"},
        {"a damaged cache", "city.txt", City(), damaged,
         "error loading the scene data/scenes/city.txt"},
        {"a cache of an old version", "city.txt", City(), old_version, kOldCacheMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the text and cache of the previous case, so that an empty field really means an
        // absent file.
        fs::remove_all("data");
        if (!c.text.empty()) WriteCity(c.text);
        if (!c.cache.empty()) dir_.Write(kCityCache, c.cache);
        testing::CapturedMessages messages;
        SceneEffect effect;
        EXPECT_EQ(effect.Load("city", c.parameters), -1);
        EXPECT_FALSE(effect.loaded());
        // In the two bad-cache cases the file existed before the load, so this requires the failed
        // load to delete it. Otherwise the same bad file would be met again next time.
        EXPECT_FALSE(fs::exists(kCityCache));
        // Other errors may be reported as well; one that contains the expected text is enough.
        bool named = false;
        for (const std::string& error : messages.Errors())
            named = named || error.find(c.message) != std::string::npos;
        EXPECT_TRUE(named) << messages.LastError();
    }
}

TEST_F(SceneEffectTest, UnwritableCacheFolderStillLoadsFromMemory) {
    WriteCity(City());
    // A file where the folder should be stops every write, even for root.
    dir_.Write("data/scenesbin", "not a folder");
    testing::CapturedMessages messages;
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    EXPECT_TRUE(effect_.loaded());
    EXPECT_EQ(effect_.scene().cameras().size(), 1u);
    // A cache that cannot be written is no error for the user. It shows up in the trace alone,
    // which the loop below looks for.
    EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
    bool traced = false;
    for (const std::string& trace : messages.Traces())
        traced =
            traced || trace.find("building data/scenes/city.txt from memory") != std::string::npos;
    EXPECT_TRUE(traced);
    // The load must leave the blocking file in place rather than replace it with a folder.
    EXPECT_TRUE(fs::is_regular_file("data/scenesbin"));
}

// ---- Commands --------------------------------------------------------------------------------

TEST_F(SceneEffectTest, CommandsSetTheScenesSwitches) {
    // No scene is loaded in these cases, so the commands must work on an empty one. Lower-case
    // "hide" and "on" expect the defaults, as keywords are case-sensitive, while a tab separates
    // words as well as a space. BEATFORWARD without a number means 1, but an unreadable number
    // means 0.
    const struct {
        const char* command;
        std::function<bool(SceneEffect&)> holds;
    } cases[] = {
        {"HIDE", [](SceneEffect& e) { return !e.shown(); }},
        {"hide", [](SceneEffect& e) { return e.shown(); }},
        {"VERTEXCOLORS ON", [](SceneEffect& e) { return e.scene().vertex_colors; }},
        {"VERTEXCOLORS on", [](SceneEffect& e) { return !e.scene().vertex_colors; }},
        {"FLIPX ON", [](SceneEffect& e) { return e.scene().flip_x && !e.scene().flip_y; }},
        {"FLIPY\tON", [](SceneEffect& e) { return e.scene().flip_y && !e.scene().flip_x; }},
        {"SHADOWS ON", [](SceneEffect& e) { return e.scene().shadows; }},
        {"FOG ON 0.1 0.9 1 0.5 0",
         [](SceneEffect& e) {
             // Each channel is scaled to 255 and cut to a whole number: 1 gives FF, 0.5 gives
             // 127.5 and so 7F, and 0 gives 00.
             const Scene& s = e.scene();
             return s.fog && s.fog_start == 0.1f && s.fog_end == 0.9f && s.fog_color == 0x00FF7F00u;
         }},
        // Numbers are decimal only, and a channel out of 0..1 is held at its end.
        {"FOG ON nan inf 0x10 1e39 -2",
         [](SceneEffect& e) {
             // nan, inf and 0x10 all read as 0. 1e39 is beyond the float range and ends at full
             // green, FF, while -2 is held at 0.
             const Scene& s = e.scene();
             return s.fog && s.fog_start == 0.0f && s.fog_end == 0.0f && s.fog_color == 0x00FF00u;
         }},
        {"FOG OFF 0.1 0.9 1 1 1", [](SceneEffect& e) { return !e.scene().fog; }},
        {"VIEWPORT 10 20 300 200 7",
         [](SceneEffect& e) {
             const SceneEffect::Viewport& v = e.target_viewport();
             return v.x == 10.0f && v.y == 20.0f && v.width == 300.0f && v.height == 200.0f &&
                    !e.morphing();
         }},
        {"VIEWPORT nan inf 0x10 5",
         [](SceneEffect& e) {
             // The height of 5 shows that 0x10 is consumed as one word. If reading stopped after
             // its leading 0, the later values would shift.
             const SceneEffect::Viewport& v = e.target_viewport();
             return v.x == 0.0f && v.y == 0.0f && v.width == 0.0f && v.height == 5.0f;
         }},
        {"NOISE 1 2 3 4",
         [](SceneEffect& e) {
             // The fourth number is the duration. The start equals the time 3.0f handed to Command
             // below, not a parameter of its own.
             const Scene& s = e.scene();
             return s.noise_amplitude[0] == 1.0f && s.noise_amplitude[1] == 2.0f &&
                    s.noise_amplitude[2] == 3.0f && s.noise_duration == 4.0f &&
                    s.noise_start == 3.0f;
         }},
        {"NEXTCAMERA 2.5",
         [](SceneEffect& e) { return e.next_camera() && e.next_camera_interval() == 2.5f; }},
        {"NEXTCAMERA OFF", [](SceneEffect& e) { return !e.next_camera(); }},
        {"FORWARD", [](SceneEffect& e) { return e.forward_active() == 1; }},
        {"BEATFORWARD",
         [](SceneEffect& e) { return e.beat_forward() && e.beat_forward_amount() == 1.0f; }},
        {"BEATFORWARD 0.25",
         [](SceneEffect& e) { return e.beat_forward() && e.beat_forward_amount() == 0.25f; }},
        {"BEATFORWARD nan",
         [](SceneEffect& e) { return e.beat_forward() && e.beat_forward_amount() == 0.0f; }},
        {"BEATFORWARD OFF", [](SceneEffect& e) { return !e.beat_forward(); }},
        {"LAYER 3", [](SceneEffect& e) { return e.GetLayer() == 3; }},
    };
    for (const auto& c : cases) {
        // A new effect per case, so no switch set by one command can satisfy the check of the
        // next.
        SceneEffect effect;
        effect.Command(3.0f, c.command);
        EXPECT_TRUE(c.holds(effect)) << c.command;
    }
}

TEST_F(SceneEffectTest, ResetRestoresTheSwitchesAndTheClock) {
    // Every value differs from its default, so a field that Reset forgets is caught. The morph is
    // left running with a target width of 7, which must return to 640.
    for (const char* command :
         {"HIDE", "FLIPX ON", "FOG ON 0 1 1 1 1", "VIEWPORT 1 2 3 4", "VIEWPORTMORPH 5 6 7 8 2",
          "BEATFORWARD 2", "NEXTCAMERA 1", "FORWARD", "SETSPEED 3"})
        effect_.Command(1.0f, command);
    EXPECT_EQ(effect_.Reset(), 0);
    EXPECT_TRUE(effect_.shown());
    EXPECT_FALSE(effect_.scene().flip_x || effect_.scene().fog || effect_.morphing() ||
                 effect_.beat_forward() || effect_.next_camera() || effect_.forward_active());
    EXPECT_EQ(effect_.target_viewport().width, 640.0f);
    EXPECT_EQ(effect_.scene().speed(), 1.0f);
}

TEST_F(SceneEffectTest, ClockCommandsMoveTheAnimation) {
    effect_.Start(0.0f);
    // An offset of 2 s at half speed is one second of animation.
    effect_.Command(0.0f, "SETSPEED 0.5");
    // Both readings are at demo time 4, so the difference is the offset alone: 2 s times the speed
    // of 0.5.
    const float before = Shown(4.0f);
    effect_.Command(4.0f, "SETTIME 2");
    EXPECT_FLOAT_EQ(Shown(4.0f) - before, 1.0f);

    effect_.Command(0.0f, "SETSPEED 1");
    // The absolute time overrides the earlier offset: demo time 30 now shows 10. One second later
    // it shows 11, so the clock keeps running from there instead of freezing.
    effect_.Command(30.0f, "SETABSOLUTETIME 10");
    EXPECT_FLOAT_EQ(Shown(30.0f), 10.0f);
    EXPECT_FLOAT_EQ(Shown(31.0f), 11.0f);
}

TEST_F(SceneEffectTest, CameraCommandPicksTheNamedCamera) {
    WriteCity(SceneText(Triangle("Tower", 1) + Camera("Street", 2) + Camera("Roof", 3)));
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    EXPECT_EQ(effect_.scene().current_camera(), 0);
    // Camera names match regardless of case, unlike the command words. Roof is the second camera
    // block, hence index 1.
    effect_.Command(0.0f, "CAMERA roof");
    EXPECT_EQ(effect_.scene().current_camera(), 1);
}

// ---- Updates ---------------------------------------------------------------------------------

TEST_F(SceneEffectTest, BeatForwardJumpsOncePerAcceptedBeat) {
    WriteCity(City());
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    effect_.Start(0.0f);
    effect_.Command(0.0f, "BEATFORWARD");
    Beats() = {1.0f, 1.2f, 2.0f, 2.1f};
    // Capturing starts after the load and the command, so their traces stay out of the exact list
    // compared below.
    testing::CapturedMessages messages;
    // A beat, a quiet frame, a second beat 0.2 s after the first (the same hit), a new beat,
    // and a beat on the next frame while the last one still holds.
    const struct {
        float time;
        float jump;
    } frames[] = {{1.0f, 1.0f}, {1.1f, 0.0f}, {1.2f, 0.0f}, {2.0f, 1.0f}, {2.1f, 0.0f}};
    for (const auto& f : frames) {
        const float before = Shown(f.time);
        EXPECT_EQ(effect_.Update(f.time), 1);
        EXPECT_FLOAT_EQ(Shown(f.time) - before, f.jump) << f.time;
    }
    // The quiet frame at 1.1 leaves no trace, so five frames give four entries.
    const std::vector<std::string> expected{"BEAT\n", "REJECTED\n", "BEAT\n", "REJECTED\n"};
    EXPECT_EQ(messages.Traces(), expected);

    effect_.Command(3.0f, "BEATFORWARD OFF");
    // This beat comes 1.5 s after the last accepted one at 2.0, longer than the 0.8 s gap after
    // which a beat was accepted above. The missing jump is thus due to the switch, not to a
    // rejection.
    Beats() = {3.5f};
    const float before = Shown(3.5f);
    effect_.Update(3.5f);
    EXPECT_EQ(Shown(3.5f), before);
}

TEST_F(SceneEffectTest, ViewportMorphEasesToTheTargetAndViewportSetsAtOnce) {
    WriteCity(City());
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    const Scene& scene = effect_.scene();
    // The demo clock and the time passed to Update are set together throughout, so the test holds
    // whichever of the two a step reads.
    SetDemoTime(5.0f);
    effect_.Command(5.0f, "VIEWPORTMORPH 100 0 640 480 2");
    effect_.Update(5.0f);
    // The easing is a logistic curve that does not begin at zero: the first update, at the very
    // start of the morph, already moves x from 0 to about 38.9 of 100.
    const float first = 1.0f / (1.0f + std::exp(0.45f));  // about 0.389
    EXPECT_NEAR(scene.viewport_x, 100.0f * first, 1e-3f);
    EXPECT_TRUE(effect_.morphing());
    SetDemoTime(7.0f);
    effect_.Update(7.0f);
    // Two seconds after the start the morph is over and x must be the exact target, not the
    // curve's near miss, so the comparison has no tolerance.
    EXPECT_EQ(scene.viewport_x, 100.0f);
    EXPECT_FALSE(effect_.morphing());

    // The trailing 3 does not start a morph. The scene's viewport is checked after one more update
    // and must hold the full target.
    effect_.Command(7.0f, "VIEWPORT 0 10 320 240 3");
    effect_.Update(7.0f);
    EXPECT_EQ(scene.viewport_x, 0.0f);
    EXPECT_EQ(scene.viewport_y, 10.0f);
    EXPECT_EQ(scene.viewport_width, 320.0f);
    EXPECT_EQ(scene.viewport_height, 240.0f);
}

TEST_F(SceneEffectTest, ForwardRunEndsOnceTheDemoClockHasMovedOn) {
    WriteCity(City());
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    SetDemoTime(10.0f);
    effect_.Command(10.0f, "FORWARD");
    // The demo clock still stands at the time of the command, so this update must not end the run.
    effect_.Update(10.0f);
    EXPECT_EQ(effect_.forward_active(), 1);
    SetDemoTime(10.2f);
    effect_.Update(10.2f);
    EXPECT_EQ(effect_.forward_active(), 0);
    // Two updates were made but the counter is 1.
    EXPECT_EQ(effect_.forward_counter(), 1);
}

}  // namespace
}  // namespace qvn
