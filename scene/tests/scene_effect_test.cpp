// The 3DSCENE effect over small real scenes: loading through the cache and its faults, and the
// commands that drive the scene's clock, viewport and switches.
#include "scene/scene_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "runtime/demo_clock.h"
#include "scene/scene_cache.h"
#include "scene/scene_loader.h"
#include "scene/scene_renderer.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"
#include "tracks/demo_tracks.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using tracks::Interpolation;
using tracks::SyncDocument;
using tracks::Track;

// ---- Scene texts (values end with a line feed: a number takes the next character) ------------

std::string Element(const std::string& name, const std::string& values) {
    // An empty value gets no line of its own, so Element("UVVERTICES", "") is an opening tag
    // directly followed by its closing tag. Element("FOV", "45.0") puts 45.0 on its own line
    // between the tags. Nested elements already end in a line feed, so a blank line precedes the
    // outer closing tag.
    return "<" + name + ">\n" + values + (values.empty() ? "" : "\n") + "</" + name + ">\n";
}

// The part that meshes and cameras share: a quoted name, the origin as position and rotations
// without a turn. The ids used in this file start at 1, so PARENTID 0 matches none of these nodes.
std::string Node(const std::string& name, int id) {
    return Element("ID", std::to_string(id)) + Element("NAME", "\"" + name + "\"") +
           Element("PARENTID", "0") + Element("POSITION", "0.0 0.0 0.0") +
           Element("ROTATION", "0.0 0.0 0.0 1.0") + Element("PIVOTPOSITION", "0.0 0.0 0.0") +
           Element("PIVOTROTATION", "0.0 0.0 0.0 1.0");
}

// The smallest mesh used here: three vertices, one face and material index -1. The texture
// coordinate and colour lists are written as empty elements instead of being left out.
std::string Triangle(const std::string& name, int id) {
    const std::string faces = Element("VERTICESINDICES", "0 1 2") +
                              Element("TVERTICESINDICES", "") + Element("CVERTICESINDICES", "") +
                              Element("MATERIALINDICES", "-1");
    // MAXMESH comes after the node's own elements, inside MESH, and FACES is nested in it in turn.
    return Element(
        "MESH",
        Node(name, id) +
            Element("MAXMESH", Element("VERTICES", "0.0 0.0 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0") +
                                   Element("UVVERTICES", "") + Element("COLORVERTICES", "") +
                                   Element("FACES", faces)));
}

std::string Camera(const std::string& name, int id) {
    return Element("CAMERA", Node(name, id) + Element("FOV", "45.0") + Element("NEAR", "1.0") +
                                 Element("FAR", "1000.0"));
}

// The blocks go in as given, in call order. Later tests rely on that order when they index the
// cameras.
std::string SceneText(const std::string& blocks) {
    return "<SCENE>\n" + blocks + "</SCENE>\n";
}

// A scene whose first camera is named `camera`.
std::string City(const std::string& camera = "Street") {
    // The camera's name is the marker that tells which version of the text a loaded scene came
    // from. The mesh is the same in all of them.
    return SceneText(Triangle("Tower", 1) + Camera(camera, 2));
}

// Relative to the working directory, which SetUp points at the test's temporary folder.
const char* const kCityCache = "data/scenesbin/city.QVN";

// ---- A beat source the test decides --------------------------------------------------------

std::set<float>& Beats() {
    // FakeBeat is a free function with no way to reach the fixture, so the set is static. It
    // outlives each test, which is why SetUp clears it.
    static std::set<float> beats;
    return beats;
}
bool FakeBeat(float time) {
    // The lookup is an exact float match with no tolerance. A test must pass Update the very same
    // value it put in the set, such as 1.2f in both places.
    return Beats().count(time) > 0;
}

// ---- Fixture ---------------------------------------------------------------------------------

class SceneEffectTest : public ::testing::Test {
  protected:
    // The working directory changes first because the tests use relative paths. The device has to
    // exist before the resources and shaders built on it. A failed ASSERT skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        gfx::display::Init(0);
        ASSERT_EQ(gfx::display::CreateDevice(gfx::DeviceRequest{}), 0);
        ASSERT_EQ(gfx::resources::Init(), 0);
        ASSERT_EQ(manager_.Init(), 0);
        shaders::PushShaderManager(&manager_);
        ResetSceneCacheOwners();
        // The demo time is global state, so a value left by an earlier test would otherwise carry
        // over into this one.
        SetDemoTime(0.0f);
        Beats().clear();
        effect_.SetBeatSource(FakeBeat);
    }
    // Undoes SetUp roughly in reverse. The effect lets go of its scene while the shader manager,
    // resources and device are still up, and the working directory is restored last.
    void TearDown() override {
        effect_.Unload();
        shaders::PopShaderManager();
        manager_.Clear();
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
        cwd_.reset();
    }

    // Overwrites the same text file on each call and leaves an existing cache alone, so a test can
    // make the two disagree.
    void WriteCity(const std::string& text) { dir_.Write("data/scenes/city.txt", text); }

    // The time the scene's nodes are sampled at for demo time `now`.
    float Shown(float now) {
        // AnimationTimeAt includes the scene's time base. Taking it off leaves a time counted from
        // the start of the animation, which is what the clock tests compare.
        return effect_.scene().AnimationTimeAt(now) - effect_.scene().time_base();
    }

    // Members are destroyed in reverse order, so the temporary folder outlives the object that
    // makes it the working directory, and the shader manager outlives the effect.
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    shaders::ShaderManager manager_;
    SceneEffect effect_;
};

// ---- Option tables ---------------------------------------------------------------------------

TEST_F(SceneEffectTest, OptionTablesOfferTheLoadRowAndTheCommands) {
    EXPECT_STREQ(effect_.GetName(), "3DSCENE");
    EXPECT_STREQ(effect_.GetDescription(), "Reproduces a 3D Scene");
    // Each GetLoadOptions or GetCommandOptions call points this at its own table and returns the
    // row count.
    const OptionPair* options = nullptr;
    ASSERT_EQ(effect_.GetLoadOptions(&options), 1);
    EXPECT_STREQ(options[0].text, "filename.txt");
    EXPECT_STREQ(options[0].description,
                 "loads scene with name filename. It will search for the filename.qvn\r\n in "
                 "data/scenesbin/.\r\nIf it doesnt find it there, it will search\r\nfor "
                 "filename.txt in data/scenes/");
    // The count and the indexes below fix the order of the rows as well as their text. A row
    // inserted before index 26 shifts the later checks, and any new row changes the 30.
    ASSERT_EQ(effect_.GetCommandOptions(&options), 30);
    EXPECT_STREQ(options[0].text, "SHOW");
    EXPECT_STREQ(options[13].text, "VIEWPORT x y w h time");
    EXPECT_STREQ(options[13].description,
                 "morphs viewport. coords are assumed to be from 0 to 640 and 0 to 480");
    EXPECT_STREQ(options[25].text, "BEATFORWARD tiempo");
    EXPECT_STREQ(options[25].description, "forwardea la escena con cada beat el tiempo indicado");
    EXPECT_STREQ(options[26].text, "TRACK TIMEOFFSET track");
}

// ---- Loading ---------------------------------------------------------------------------------

TEST_F(SceneEffectTest, FirstLoadWritesTheCacheLaterLoadsReadItAndReloadConvertsAgain) {
    WriteCity(City("Street"));
    // The load below therefore has to create the folder as well as the cache file.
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

    // Reload takes only the file name. The instance name given to Load stays, and the cache is
    // replaced although one exists.
    ASSERT_EQ(effect_.Reload("city.txt"), 0);
    EXPECT_STREQ(effect_.GetInstanceName(), "city");
    EXPECT_EQ(effect_.scene().cameras()[0].name, "Alley");
    EXPECT_TRUE(fs::is_regular_file(kCityCache));
}

TEST_F(SceneEffectTest, FailedLoadsLeaveNoCacheAndNameTheSceneOrTheCache) {
    // The explicit lengths keep the embedded zero bytes, which would end a plain C string. Here 4
    // version bytes and 7 letters make 11. The other cache has 4 version bytes, 4 checksum bytes
    // of zero and 4 payload bytes, which make 12; its message shows that checksum as 00000000.
    const std::string old_version("\x07\x00\x00\x00garbage", 11);
    // The current version and a checksum that does not match.
    const std::string damaged("\x08\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\x7f", 12);
    const struct {
        const char* what;
        // The whole parameter string of the load. One made only of blanks, as in the first row,
        // counts as no file given.
        const char* parameters;
        std::string text;   // the scene text; empty for none
        std::string cache;  // bytes of a cache present before the load; empty for none
        // Part of an error that has to appear; the full message may hold more.
        const char* message;
    } cases[] = {
        {"no parameters", " \t", "", "", "no scene file given"},
        {"no such text", "city.txt", "", "", "error loading the scene data/scenes/city.txt"},
        {"a scene without a camera", "city.txt", SceneText(Triangle("Tower", 1)), "",
         "error loading the scene data/scenes/city.txt"},
        // Without the text a refused cache cannot be rebuilt; the message names the cache.
        {"a damaged cache and no text", "city.txt", "", damaged,
         "the scene cache data/scenesbin/city.QVN is damaged: the checksum 00000000 does not "
         "match"},
        {"a cache of an old version and no text", "city.txt", "", old_version,
         "the scene cache data/scenesbin/city.QVN is of another version (version 7, not 8), and "
         "there is no data/scenes/city.txt to rebuild it from"},
        {"a damaged cache of a text that fails", "city.txt", SceneText(Triangle("Tower", 1)),
         damaged, "error loading the scene data/scenes/city.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the text and cache of the row before, so each row starts with only the files it
        // names.
        fs::remove_all("data");
        if (!c.text.empty()) WriteCity(c.text);
        if (!c.cache.empty()) dir_.Write(kCityCache, c.cache);
        testing::CapturedMessages messages;
        SceneEffect effect;
        EXPECT_EQ(effect.Load("city", c.parameters), -1);
        EXPECT_FALSE(effect.loaded());
        // This also holds for the rows that placed a cache there beforehand: a refused cache is
        // removed even when nothing can replace it.
        EXPECT_FALSE(fs::exists(kCityCache));
        bool named = false;
        // A load may report several errors, so one matching message among them is enough.
        for (const std::string& error : messages.Errors())
            named = named || error.find(c.message) != std::string::npos;
        EXPECT_TRUE(named) << messages.LastError();
    }
}

// Reads the back buffer, rows top first.
std::vector<uint32_t> ReadBackBuffer() {
    // GetRenderTarget hands out a reference that the Release below gives back. Without it the
    // surface would stay held after the test.
    gfx::Surface* target = nullptr;
    gfx::display::GetDevice()->GetRenderTarget(&target);
    gfx::SurfaceDesc desc{};
    target->GetDesc(&desc);
    gfx::LockedRect locked{};
    target->LockRect(&locked, nullptr, gfx::LOCK_READONLY);
    std::vector<uint32_t> pixels;
    for (uint32_t y = 0; y < desc.height; ++y) {
        // Rows are stepped by the pitch in bytes, not by the width, because a locked surface may
        // pad its rows.
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<uint8_t*>(locked.bits) + y * static_cast<uint32_t>(locked.pitch));
        // The mask drops the top byte, so comparisons see colour only and a black pixel counts as
        // 0 whatever its alpha.
        for (uint32_t x = 0; x < desc.width; ++x) pixels.push_back(row[x] & 0xFFFFFF);
    }
    target->UnlockRect();
    target->Release();
    return pixels;
}

// Draws through DrawScene at a given time without going through the effect's Update, so two
// effects can be compared with the same inputs. The pixels are read only after EndScene.
std::vector<uint32_t> DrawAt(SceneEffect& effect, float now) {
    gfx::Device* device = gfx::display::GetDevice();
    device->BeginScene();
    DrawScene(effect.scene(), nullptr, true, now);
    device->EndScene();
    return ReadBackBuffer();
}

// A cache with a few flipped bytes must never be drawn: before the checksum most such caches
// passed every structural check and drew moved or recoloured vertices.
TEST_F(SceneEffectTest, DamagedCacheOfARealSceneIsRebuiltAndDrawsAsTheText) {
    // The demo files are read by a path from the source tree, while the relative destinations
    // below land in the temporary folder.
    const fs::path demo = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
    fs::create_directories("data/scenes");
    fs::copy_file(demo / "scenes/stage.txt", "data/scenes/stage.txt");
    fs::copy(demo / "textures", "data/textures", fs::copy_options::recursive);
    const std::string cache = "data/scenesbin/stage.QVN";
    gfx::UpdateScreenSize();
    constexpr float kNow = 1.5f;

    // No cache exists yet, so this load builds from the text. The bytes and the picture taken next
    // are the references for every case below.
    ASSERT_EQ(effect_.Load("stage", "stage.txt"), 0);
    const std::string good = testing::ReadBytes(cache);
    const std::vector<uint32_t> from_text = DrawAt(effect_, kNow);
    // Two black pictures would compare equal, so the comparison means nothing unless enough pixels
    // are lit.
    ASSERT_GT(std::count_if(from_text.begin(), from_text.end(), [](uint32_t p) { return p != 0; }),
              1000)
        << "the scene draws something to compare";
    // Keeps the offsets below inside the file and places the middle byte well into it.
    ASSERT_GT(good.size(), 1000u);

    // One byte is changed per case. The mesh count case asks only for "is damaged", so it accepts
    // whichever check notices the byte first.
    const struct {
        const char* where;
        size_t at;
        const char* trace;
    } cases[] = {
        {"version", 0, "is of another version"},
        {"checksum", 5, "is damaged: the checksum"},
        {"first payload byte (mesh count)", kSceneCacheHeaderBytes, "is damaged"},
        {"middle of the payload", good.size() / 2, "is damaged: the checksum"},
        {"last byte", good.size() - 1, "is damaged: the checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::string flipped = good;
        // 0x24 has two bits set, so the byte changes whatever it held. For the version, 8 ^ 0x24
        // gives 44, which is no longer the current version.
        flipped[c.at] = static_cast<char>(flipped[c.at] ^ 0x24);
        dir_.Write(cache, flipped);
        testing::CapturedMessages messages;
        SceneEffect effect;
        // Unlike in the failing loads above, the text is present here, so a refused cache costs
        // only a rebuild and is reported as a trace, not an error.
        ASSERT_EQ(effect.Load("stage", "stage.txt"), 0);
        EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
        // The reason and the rebuild notice have to be in the same trace; finding them in two
        // separate ones does not count.
        bool traced = false;
        for (const std::string& trace : messages.Traces())
            traced = traced ||
                     (trace.find("the scene cache " + cache + " " + c.trace) != std::string::npos &&
                      trace.find("rebuilding it from data/scenes/stage.txt") != std::string::npos);
        EXPECT_TRUE(traced) << (messages.Traces().empty() ? "" : messages.Traces().back());
        // Reads the file again from disk, which shows that the rebuilt scene was also written back
        // and not just kept in memory.
        const std::string rebuilt = testing::ReadBytes(cache);
        SceneLoadData data;
        std::string why;
        EXPECT_EQ(ReadSceneCache(
                      std::span(reinterpret_cast<const uint8_t*>(rebuilt.data()), rebuilt.size()),
                      data, why),
                  CacheReadResult::kOk)
            << "the cache was made again from the text: " << why;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two whole
        // pixel buffers.
        EXPECT_TRUE(DrawAt(effect, kNow) == from_text) << "a different picture";
        // TearDown unloads only the fixture's effect, so this local one is unloaded here.
        effect.Unload();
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
    // Failing to write the cache is no error for the user: the load succeeds and only a trace
    // mentions it.
    EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
    bool traced = false;
    for (const std::string& trace : messages.Traces())
        traced =
            traced || trace.find("building data/scenes/city.txt from memory") != std::string::npos;
    EXPECT_TRUE(traced);
    // The file standing in the folder's place is left as it was.
    EXPECT_TRUE(fs::is_regular_file("data/scenesbin"));
}

// ---- Commands --------------------------------------------------------------------------------

TEST_F(SceneEffectTest, CommandsSetTheScenesSwitches) {
    // Command words are case sensitive, so "hide" and "VERTEXCOLORS on" leave the defaults in
    // place. BEATFORWARD without a number means 1, while one with an unusable number means 0.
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
             // Channels are scaled to 255 and cut off, not rounded: 0.5 gives 127.5 and so 0x7F,
             // and 1, 0.5, 0 become FF7F00.
             const Scene& s = e.scene();
             return s.fog && s.fog_start == 0.1f && s.fog_end == 0.9f && s.fog_color == 0x00FF7F00u;
         }},
        // Numbers are decimal only, and a channel out of 0..1 is held at its end.
        {"FOG ON nan inf 0x10 1e39 -2",
         [](SceneEffect& e) {
             // nan, inf and 0x10 all come out as 0. 1e39 is beyond the float range but still ends
             // up at 1, and -2 is held at 0, which leaves pure green.
             const Scene& s = e.scene();
             return s.fog && s.fog_start == 0.0f && s.fog_end == 0.0f && s.fog_color == 0x00FF00u;
         }},
        {"FOG OFF 0.1 0.9 1 1 1", [](SceneEffect& e) { return !e.scene().fog; }},
        {"VIEWPORT 10 20 300 200 7",
         [](SceneEffect& e) {
             // The trailing 7 is accepted but starts no morph.
             const SceneEffect::Viewport& v = e.target_viewport();
             return v.x == 10.0f && v.y == 20.0f && v.width == 300.0f && v.height == 200.0f &&
                    !e.morphing();
         }},
        {"VIEWPORT nan inf 0x10 5",
         [](SceneEffect& e) {
             // An unusable number still takes up its place: the 5 stays the fourth value and lands
             // in the height.
             const SceneEffect::Viewport& v = e.target_viewport();
             return v.x == 0.0f && v.y == 0.0f && v.width == 0.0f && v.height == 5.0f;
         }},
        {"NOISE 1 2 3 4",
         [](SceneEffect& e) {
             // The noise starts at the time of the command, the 3.0f passed in the loop below.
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
    // A new effect for each row, with no scene loaded, so no row depends on an earlier one and the
    // switches work before any load.
    for (const auto& c : cases) {
        SceneEffect effect;
        effect.Command(3.0f, c.command);
        EXPECT_TRUE(c.holds(effect)) << c.command;
    }
}

// Every command moves something away from its default first, including a morph still under way, so
// the checks after Reset cannot pass by chance.
TEST_F(SceneEffectTest, ResetRestoresTheSwitchesAndTheClock) {
    for (const char* command :
         {"HIDE", "FLIPX ON", "FOG ON 0 1 1 1 1", "VIEWPORT 1 2 3 4", "VIEWPORTMORPH 5 6 7 8 2",
          "BEATFORWARD 2", "NEXTCAMERA 1", "FORWARD", "SETSPEED 3"})
        effect_.Command(1.0f, command);
    EXPECT_EQ(effect_.Reset(), 0);
    EXPECT_TRUE(effect_.shown());
    EXPECT_FALSE(effect_.scene().flip_x || effect_.scene().fog || effect_.morphing() ||
                 effect_.beat_forward() || effect_.next_camera() || effect_.forward_active());
    // The default viewport spans the full width of the 640 by 480 coordinate space.
    EXPECT_EQ(effect_.target_viewport().width, 640.0f);
    EXPECT_EQ(effect_.scene().speed(), 1.0f);
}

TEST_F(SceneEffectTest, ClockCommandsMoveTheAnimation) {
    effect_.Start(0.0f);
    // An offset of 2 s at half speed is one second of animation.
    effect_.Command(0.0f, "SETSPEED 0.5");
    // Both readings use the same demo time, so their difference is the command's effect alone and
    // not the time that passed.
    const float before = Shown(4.0f);
    effect_.Command(4.0f, "SETTIME 2");
    EXPECT_FLOAT_EQ(Shown(4.0f) - before, 1.0f);

    effect_.Command(0.0f, "SETSPEED 1");
    // An absolute time replaces the earlier offset instead of adding to it. Demo time 30 shows
    // animation time 10, and the clock runs on from there, so 31 shows 11.
    effect_.Command(30.0f, "SETABSOLUTETIME 10");
    EXPECT_FLOAT_EQ(Shown(30.0f), 10.0f);
    EXPECT_FLOAT_EQ(Shown(31.0f), 11.0f);
}

// The name is matched without regard to case, unlike the command words. The current camera is an
// index in file order, not the node's id: Roof has id 3 but index 1.
TEST_F(SceneEffectTest, CameraCommandPicksTheNamedCamera) {
    WriteCity(SceneText(Triangle("Tower", 1) + Camera("Street", 2) + Camera("Roof", 3)));
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    EXPECT_EQ(effect_.scene().current_camera(), 0);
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
    // The capture starts after the load and the commands, so its traces come from the updates
    // alone.
    testing::CapturedMessages messages;
    // A beat, a quiet frame, a second beat 0.2 s after the first (the same hit), a new beat,
    // and a beat on the next frame while the last one still holds.
    const struct {
        float time;
        float jump;
    } frames[] = {{1.0f, 1.0f}, {1.1f, 0.0f}, {1.2f, 0.0f}, {2.0f, 1.0f}, {2.1f, 0.0f}};
    // Shown is read twice for the same frame time, before and after Update, so ordinary playback
    // cancels out and only the beat's jump is left.
    for (const auto& f : frames) {
        const float before = Shown(f.time);
        EXPECT_EQ(effect_.Update(f.time), 1);
        EXPECT_FLOAT_EQ(Shown(f.time) - before, f.jump) << f.time;
    }
    // Five frames give four traces, because the quiet frame at 1.1 writes nothing. The beats at
    // 1.2 and 2.1 come 0.2 s and 0.1 s after an accepted one and are rejected; 2.0 comes a full
    // second after and counts.
    const std::vector<std::string> expected{"BEAT\n", "REJECTED\n", "BEAT\n", "REJECTED\n"};
    EXPECT_EQ(messages.Traces(), expected);

    // The beat at 3.5 is 1.5 s after the last accepted one, so it is not its closeness that stops
    // it but the switch.
    effect_.Command(3.0f, "BEATFORWARD OFF");
    Beats() = {3.5f};
    const float before = Shown(3.5f);
    effect_.Update(3.5f);
    EXPECT_EQ(Shown(3.5f), before);
}

TEST_F(SceneEffectTest, ViewportMorphEasesToTheTargetAndViewportSetsAtOnce) {
    WriteCity(City());
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    const Scene& scene = effect_.scene();
    // The demo clock and the time given to Update are kept equal throughout this test.
    SetDemoTime(5.0f);
    effect_.Command(5.0f, "VIEWPORTMORPH 100 0 640 480 2");
    effect_.Update(5.0f);
    // The easing follows a logistic curve, so the first update does not stay at the start: going
    // from x 0 to 100 it already reaches about 38.9.
    const float first = 1.0f / (1.0f + std::exp(0.45f));  // about 0.389
    EXPECT_NEAR(scene.viewport_x, 100.0f * first, 1e-3f);
    EXPECT_TRUE(effect_.morphing());
    // Two seconds after the command the morph's duration is over. The target is then set exactly,
    // not approached, hence the exact comparison.
    SetDemoTime(7.0f);
    effect_.Update(7.0f);
    EXPECT_EQ(scene.viewport_x, 100.0f);
    EXPECT_FALSE(effect_.morphing());

    // The scene takes over the new viewport in one update, although a time of 3 is given.
    effect_.Command(7.0f, "VIEWPORT 0 10 320 240 3");
    effect_.Update(7.0f);
    EXPECT_EQ(scene.viewport_x, 0.0f);
    EXPECT_EQ(scene.viewport_y, 10.0f);
    EXPECT_EQ(scene.viewport_width, 320.0f);
    EXPECT_EQ(scene.viewport_height, 240.0f);
}

// An update at the same demo time as the command keeps the run active. Once the clock stands 0.2 s
// later, the next update ends it and the counter is 1.
TEST_F(SceneEffectTest, ForwardRunEndsOnceTheDemoClockHasMovedOn) {
    WriteCity(City());
    ASSERT_EQ(effect_.Load("city", "city.txt"), 0);
    SetDemoTime(10.0f);
    effect_.Command(10.0f, "FORWARD");
    effect_.Update(10.0f);
    EXPECT_EQ(effect_.forward_active(), 1);
    SetDemoTime(10.2f);
    effect_.Update(10.2f);
    EXPECT_EQ(effect_.forward_active(), 0);
    EXPECT_EQ(effect_.forward_counter(), 1);
}

// Sync tracks drive the camera and the clock. Placed where its own animation has the camera and
// looking along its own forward axis, the stage draws as without tracks (up to the rounding of
// the axes); from elsewhere, or narrower, it draws otherwise. TIMEOFFSET moves the clock as
// SETTIME does.
TEST_F(SceneEffectTest, TracksGiveTheCameraItsPlaceTargetAndFieldOfView) {
    const fs::path demo = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
    fs::create_directories("data/scenes");
    fs::copy_file(demo / "scenes/stage.txt", "data/scenes/stage.txt");
    fs::copy(demo / "textures", "data/textures", fs::copy_options::recursive);
    gfx::UpdateScreenSize();
    constexpr float kNow = 1.5f;
    ASSERT_EQ(effect_.Load("stage", "stage.txt"), 0);
    // Reset drops the switches and track bindings of the frame before, so each picture depends
    // only on the commands passed in. Update draws the scene here, so it has to run between
    // BeginScene and EndScene, after the clear.
    const auto frame = [this](const std::vector<std::string>& commands) {
        effect_.Reset();
        effect_.Start(0.0f);
        for (const std::string& command : commands) effect_.Command(0.0f, command.c_str());
        SetDemoTime(kNow);
        gfx::Device* device = gfx::display::GetDevice();
        device->BeginScene();
        device->Clear(0, nullptr, gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        effect_.Update(kNow);
        device->EndScene();
        return ReadBackBuffer();
    };
    // Both pictures come from the same back buffer and so have the same size; the loop relies on
    // that when it indexes the second.
    const auto differing = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        size_t count = 0;
        for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
        return count;
    };
    const std::vector<uint32_t> own = frame({});
    ASSERT_GT(std::count_if(own.begin(), own.end(), [](uint32_t p) { return p != 0; }), 10000)
        << "the stage draws something to compare";
    const SceneCamera* camera = effect_.scene().CurrentCamera();
    ASSERT_NE(camera, nullptr);
    // Poses the camera at the animation time the reference frame was drawn with. Another time
    // would give a place that does not match the picture.
    const CameraPose pose =
        PoseCamera(*camera, effect_.scene().AnimationTimeAt(kNow), effect_.scene().time_base());
    // After the quarter turn the third row of the matrix is the viewing axis. The target lies 10
    // units along it; only the direction matters, so another positive distance would do as well.
    const Rotation3 r = Rotation(Multiply(pose.rotation, QuarterTurnAboutX()));
    const Float3 target = Add(pose.position, Scale(Float3{r.m[2][0], r.m[2][1], r.m[2][2]}, 10.0f));
    // A single key with step interpolation holds its value, so the result does not depend on the
    // time at which the track is read.
    const auto constant = [](const char* name, float value) {
        return Track{name, {{0, value, Interpolation::kStep}}};
    };
    SyncDocument document;
    document.tracks = {constant("x", pose.position.x),
                       constant("y", pose.position.y),
                       constant("z", pose.position.z),
                       constant("tx", target.x),
                       constant("ty", target.y),
                       constant("tz", target.z),
                       constant("far", pose.position.z + 40.0f),
                       constant("fov", pose.fov),
                       constant("narrow", pose.fov * 0.5f),
                       constant("offset", 0.75f)};
    tracks::SetDemoTracks(document, 120.0);
    // The document's track names are lower case and the commands use upper case, so this also
    // relies on the lookup ignoring case.
    const std::vector<std::string> look = {"TRACK X X",        "TRACK Y Y",
                                           "TRACK Z Z",        "TRACK TARGETX TX",
                                           "TRACK TARGETY TY", "TRACK TARGETZ TZ"};
    const size_t pixels = own.size();
    // Turning the axis into a target and back rounds slightly, so up to one percent of the pixels
    // may differ. The field of view is passed through unchanged and has to match exactly.
    EXPECT_LT(differing(frame(look), own), pixels / 100) << "the camera's own place and axis";
    EXPECT_EQ(frame({"TRACK FOV FOV"}), own) << "the camera's own field of view";
    std::vector<std::string> away = look;
    // Index 2 is the Z binding. The target stays put, so the camera looks at the same point from
    // 40 units further along z.
    away[2] = "TRACK Z FAR";
    EXPECT_GT(differing(frame(away), own), pixels / 10) << "40 units away";
    EXPECT_GT(differing(frame({"TRACK FOV NARROW"}), own), pixels / 10) << "half the angle";
    // The pictures of these two frames are ignored. Each call only sets the clock, by track and
    // then by command, and both have to give exactly the same animation time.
    frame({"TRACK TIMEOFFSET OFFSET"});
    const float tracked = effect_.scene().AnimationTimeAt(kNow);
    frame({"SETTIME 0.75"});
    EXPECT_EQ(tracked, effect_.scene().AnimationTimeAt(kNow));
    testing::CapturedMessages messages;
    frame({"TRACK ROLL X"});
    EXPECT_NE(messages.LastError().find("TRACK binds TIMEOFFSET, FOV, X, Y, Z, TARGETX, TARGETY, "
                                        "TARGETZ, not ROLL"),
              std::string::npos)
        << messages.LastError();
    // The tracks are global and TearDown does not clear them. Only EXPECT checks follow
    // SetDemoTracks, and those do not leave the test early, so a failed check still reaches this
    // line.
    tracks::ClearDemoTracks();
}

}  // namespace
}  // namespace qvn
