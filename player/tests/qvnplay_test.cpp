// Runs the real qvnplay program on the sample demo and on broken copies of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/file_layer.h"
#include "app/random.h"
#include "app/text.h"
#include "app/zip_writer.h"
#include "gfx/image.h"
#include "runtime/frame_export.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using RunResult = qvn::testing::CommandResult;

RunResult RunQvnplay(const std::string& arguments) {
    return qvn::testing::RunCommand(std::string(QVNPLAY_PATH) + " " + arguments);
}

const std::string kSampleScript = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/demo.txt";

// A copy of the sample demo to break.
std::string CopySample(const qvn::testing::TempDir& dir) {
    fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo", dir.Path() / "demo",
             fs::copy_options::recursive);
    return (dir.Path() / "demo/data/demo.txt").string();
}

TEST(QvnplayCheck, SampleDemoPrintsItsScriptBackAndLoads) {
    const RunResult r = RunQvnplay("--check " + kSampleScript);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("SYNCTIME 8.000000\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

// A command is checked as its effect reads it: a trailing comment is no part of it, and one
// the effect refuses fails the check with the script's line.
TEST(QvnplayCheck, ACommandAnEffectRefusesFailsTheCheckWithItsLine) {
    struct Case {
        const char* line;
        const char* printed;  // the line as the check prints the script back
        const char* message;  // null: the check passes
    };
    const Case cases[] = {
        {"FXCOMMAND CAPTION ALIGN CENTER // in the middle", "\nFXCOMMAND CAPTION ALIGN CENTER\n",
         nullptr},
        {"FXCOMMAND CAPTION ALIGN MIDDLE", "\nFXCOMMAND CAPTION ALIGN MIDDLE\n",
         "demo.txt:383: CAPTION refuses the command \"ALIGN MIDDLE\": "},
    };
    for (const Case& c : cases) {
        qvn::testing::TempDir dir;
        const std::string script = CopySample(dir);
        std::ifstream sample(kSampleScript, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(sample)),
                               std::istreambuf_iterator<char>());
        // The sample's 380 lines, then two more at its end.
        qvn::testing::TempDir::WriteFile(script,
                                         text + "\nSYNCTIME 55.0\n" + std::string(c.line) + "\n");
        const RunResult r = RunQvnplay("--check " + script);
        EXPECT_EQ(r.exit_code, c.message ? 1 : 0) << c.line << "\n" << r.out;
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
        if (c.message) {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        }
    }
}

TEST(QvnplayCheck, BrokenDemosFailWithTheSystemsMessages) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& demo)> breaks;
        const char* message;
    };
    const Case cases[] = {
        {"unknown keyword",
         [](const fs::path& d) {
             qvn::testing::TempDir::WriteFile(d / "data/demo.txt", "FXSTART a\nfxwobble a\n");
         },
         "ERROR: FXWOBBLE : Unexpected script command"},
        {"unknown effect type",
         [](const fs::path& d) {
             qvn::testing::TempDir::WriteFile(d / "data/demo.txt",
                                              "FXINSTANCE thing NOSUCHEFFECT x\n");
         },
         "ERROR: Failed to instantiate effect THING"},
        {"missing font texture",
         [](const fs::path& d) { fs::remove(d / "data/textures/debug_00.tga"); },
         "ERROR: Error initializing debug text. Have you textures/DEBUG_00.TGA?"},
        {"missing shader file",
         [](const fs::path& d) { fs::remove(d / "data/shaders/showcase.txt"); },
         "ERROR: Shaders BEAMFLARE and BEAMOPAQUE must be defined"},
        {"broken shader file",
         [](const fs::path& d) {
             qvn::testing::TempDir::WriteFile(d / "data/shaders/bad.txt", "<SHADER>\n");
         },
         "ERROR: Error: Error parsing data/shaders/bad.txt"},
        {"GLSL shader that does not compile, named by its own line",
         [](const fs::path& d) {
             qvn::testing::TempDir::WriteFile(
                 d / "data/shaders/glsl/bad.frag",
                 "// a comment\nvoid mainImage(out vec4 c, in vec2 p) {\n    c = vec4(1.0)\n}\n");
             qvn::testing::TempDir::WriteFile(d / "data/demo.txt",
                                              "FXINSTANCE G GLSL bad.frag\nSYNCTIME 1\n");
         },
         "data/shaders/glsl/bad.frag:4:"},
    };
    for (const Case& c : cases) {
        qvn::testing::TempDir dir;
        const std::string script = CopySample(dir);
        c.breaks(dir.Path() / "demo");
        const RunResult r = RunQvnplay("--check " + script);
        EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    }
    const RunResult missing = RunQvnplay("--check /nonexistent/data/nothing.txt");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("ERROR: File not found /nonexistent/data/nothing.txt"),
              std::string::npos)
        << missing.out;
}

// A one-triangle scene; without the camera no scene can be shown.
std::string SceneText(bool with_camera) {
    const std::string node =
        "<PARENTID>\n0\n</PARENTID>\n<POSITION>\n0.0 0.0 0.0\n</POSITION>\n"
        "<ROTATION>\n0.0 0.0 0.0 1.0\n</ROTATION>\n"
        "<PIVOTPOSITION>\n0.0 0.0 0.0\n</PIVOTPOSITION>\n"
        "<PIVOTROTATION>\n0.0 0.0 0.0 1.0\n</PIVOTROTATION>\n";
    const std::string mesh =
        "<MESH>\n<ID>\n1\n</ID>\n<NAME>\n\"Tower\"\n</NAME>\n" + node +
        "<MAXMESH>\n<VERTICES>\n0.0 0.0 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0\n</VERTICES>\n"
        "<UVVERTICES>\n</UVVERTICES>\n<COLORVERTICES>\n</COLORVERTICES>\n<FACES>\n"
        "<VERTICESINDICES>\n0 1 2\n</VERTICESINDICES>\n<TVERTICESINDICES>\n</TVERTICESINDICES>\n"
        "<CVERTICESINDICES>\n</CVERTICESINDICES>\n<MATERIALINDICES>\n-1\n</MATERIALINDICES>\n"
        "</FACES>\n</MAXMESH>\n</MESH>\n";
    const std::string camera = "<CAMERA>\n<ID>\n2\n</ID>\n<NAME>\n\"Street\"\n</NAME>\n" + node +
                               "<FOV>\n45.0\n</FOV>\n<NEAR>\n1.0\n</NEAR>\n<FAR>\n1000.0\n</FAR>\n"
                               "</CAMERA>\n";
    return "<SCENE>\n" + mesh + (with_camera ? camera : "") + "</SCENE>\n";
}

TEST(QvnplayCheck, LoadsThreeDScenesAndNamesABrokenOne) {
    for (const bool with_camera : {true, false}) {
        qvn::testing::TempDir dir;
        const std::string script = CopySample(dir);
        const fs::path demo = dir.Path() / "demo";
        qvn::testing::TempDir::WriteFile(script, "FXINSTANCE CITY 3DSCENE city.txt\nSYNCTIME 1\n");
        qvn::testing::TempDir::WriteFile(demo / "data/scenes/city.txt", SceneText(with_camera));
        const RunResult r = RunQvnplay("--check " + script);
        const bool cached = fs::exists(demo / "data/scenesbin/city.QVN");
        if (with_camera) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_TRUE(cached) << r.out;
        } else {
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_FALSE(cached) << r.out;
            // The script reader upper-cases its words; the file layer finds the file anyway.
            EXPECT_NE(r.out.find("ERROR: CITY: error loading the scene data/scenes/CITY.TXT"),
                      std::string::npos)
                << r.out;
        }
    }
}

// Hostile data files for the sample demo: each is what its name says, made here (or saved with
// the fuzz crashers), and named by its path below the demo.
struct HostileFile {
    const char* path;
    std::string bytes;
};

HostileFile NoiseMp3() {
    qvn::SeedRandom(7);
    std::string noise(100000, '\0');
    for (char& byte : noise) byte = static_cast<char>(qvn::Random());
    return {"data/music/noise.mp3", noise};
}

HostileFile CutMp3() {
    return {"data/music/cut.mp3", qvn::testing::ReadBytes(std::string(QVN_SOURCE_DIR) +
                                                          "/examples/demo/data/music/tune.mp3")
                                      .substr(0, 300)};
}

// A header giving no length and no audio frames after it.
HostileFile FlacWithoutFrames() {
    return {"data/music/header.flac",
            qvn::testing::ReadBytes(std::string(QVN_SOURCE_DIR) +
                                    "/fuzz/crashers/audio/flac_header_without_length.flac")};
}

// 8192 x 8193 pixels of 32 bits, one run of 128 after another: 2.6 MB for a quarter gigabyte.
HostileFile HugeRunLengthTga() {
    std::string tga(18, '\0');
    tga[2] = 10;
    const uint16_t size[2] = {8192, 8193};
    for (int i = 0; i < 2; ++i) {
        tga[12 + 2 * i] = static_cast<char>(size[i] & 0xFF);
        tga[13 + 2 * i] = static_cast<char>(size[i] >> 8);
    }
    tga[16] = 32;
    for (uint32_t run = 0; run < 8192u * 8193u / 128; ++run) tga += "\xFF\x10\x20\x30\x40";
    return {"data/images/big.tga", tga};
}

// Each is refused by --check with its name, however little memory it takes to write.
TEST(QvnplayCheck, HostileMusicPicturesAndArchiveMembersAreNamed) {
    struct Case {
        HostileFile file;
        const char* instance;
        const char* message;
    };
    const Case cases[] = {
        {NoiseMp3(), "FXINSTANCE TUNE MUSIC MP3 noise.mp3",
         "ERROR: Error loading data/Music/NOISE.MP3: not an MP3"},
        {CutMp3(), "FXINSTANCE TUNE MUSIC MP3 cut.mp3",
         "ERROR: Error loading data/Music/CUT.MP3: "},
        {FlacWithoutFrames(), "FXINSTANCE TUNE MUSIC MP3 header.flac",
         "ERROR: Error loading data/Music/HEADER.FLAC: the file holds no audio"},
        {HugeRunLengthTga(), "FXINSTANCE BIG IMAGE 1 1 big",
         "ERROR: Error loading data/images/BIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.path);
        qvn::testing::TempDir dir;
        const std::string script = CopySample(dir);
        qvn::testing::TempDir::WriteFile(dir.Path() / "demo" / c.file.path, c.file.bytes);
        qvn::testing::TempDir::WriteFile(script, std::string(c.instance) + "\nSYNCTIME 1\n");
        const RunResult r = RunQvnplay("--check " + script);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }

    // A quarter of a megabyte that inflates to more than a member may hold, in the demo's root
    // where members are named from.
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    qvn::testing::TempDir::WriteFile(script, "FXINSTANCE TUNE MUSIC MP3 bomb.mp3\nSYNCTIME 1\n");
    const std::string archive = (dir.Path() / "demo/bomb.zip").string();
    {
        qvn::ZipWriter writer;
        ASSERT_EQ(writer.Open(archive), 0);
        ASSERT_EQ(writer.Add("data/music/bomb.mp3",
                             std::string(static_cast<size_t>(qvn::kMaxWholeMemberBytes) + 1, '\0')),
                  0);
        ASSERT_EQ(writer.Close(), 0);
    }
    const RunResult r = RunQvnplay("--check --archive " + archive + " " + script);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: " + archive + ": the member data/music/bomb.mp3 inflates to "),
              std::string::npos)
        << r.out;
}

// Playing, the song that does not decode is told once and the demo goes on without it.
TEST(QvnplayRender, FramesGoOnWithoutASongThatDoesNotDecode) {
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    const HostileFile noise = NoiseMp3();
    qvn::testing::TempDir::WriteFile(dir.Path() / "demo" / noise.path, noise.bytes);
    qvn::testing::TempDir::WriteFile(script,
                                     "FXINSTANCE TUNE MUSIC MP3 noise.mp3\n"
                                     "FXSTART TUNE\nSYNCTIME 0.2\n");
    const fs::path frames = dir.Path() / "frames";
    const RunResult r = RunQvnplay("--frames " + frames.string() + " " + script);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string message = "ERROR: Error loading data/Music/NOISE.MP3: ";
    const size_t first = r.out.find(message);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(message, first + 1), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(frames / "TGA00004.TGA"));
}

TEST(QvnplayRender, StillShowsTheOverlayWhereTheFontMetricsPutIt) {
    // The sample demo's data with an empty script: nothing but the overlay is drawn.
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    qvn::testing::TempDir::WriteFile(script, "SYNCTIME 15\n");
    const std::string still = (dir.Path() / "still.tga").string();
    const RunResult r =
        RunQvnplay("--headless --frame 3.5 --overlay --out " + still + " " + script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    qvn::Image image;
    ASSERT_EQ(image.Load(still), 0);
    ASSERT_EQ(image.width, 640u);
    auto brightness = [&](uint32_t x, uint32_t y) {
        const uint32_t argb = qvn::UnpackPixel(
            image.format, qvn::ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel));
        return static_cast<int>((argb >> 16 & 0xFF) + (argb >> 8 & 0xFF) + (argb & 0xFF)) / 3;
    };
    // "TIME" at x 0, baseline 16: the T's bar spans its box's top row (y 5), its stem the middle.
    EXPECT_GT(brightness(4, 5), 128);
    EXPECT_GT(brightness(5, 12), 128);
    EXPECT_LT(brightness(1, 12), 64);  // beside the stem
    EXPECT_LT(brightness(4, 20), 64);  // below the baseline
    EXPECT_LT(brightness(320, 240), 16);
}

TEST(QvnplayRender, FramesAtTwentyFivePerSecondMatchTheStudiosExport) {
    qvn::testing::TempDir dir;
    const RunResult r =
        RunQvnplay("--headless --frames " + (dir.Path() / "frames").string() + " " + kSampleScript);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "frames"))
        files += entry.is_regular_file();
    // 55 s in float steps of 0.04 (runtime/tests/frame_export_test.cpp).
    EXPECT_EQ(files, 1375u);
    EXPECT_TRUE(fs::exists(dir.Path() / "frames/TGA00000.TGA"));
    EXPECT_TRUE(fs::exists(dir.Path() / "frames/TGA01374.TGA"));
    EXPECT_FALSE(fs::exists(dir.Path() / "frames/TGA01375.TGA"));
}

// Frames rendered in order play the script on from one to the next. Where nothing carries
// from frame to frame, they are the pictures a seek to each time gives: every frame against a
// still of its own qvnplay run (the post filter blurring the 2D layers out of white). Where
// something does (the stage's shake and motion trails), the first frame is a seek (--preroll 0)
// and the others carry on from it as play does.
TEST(QvnplayRender, FramesInOrderAreTheStillsAtTheirTimes) {
    struct Section {
        float from, to;
        bool carries_over;
    };
    for (const Section section : {Section{20.0f, 21.0f, false}, Section{28.4f, 29.4f, true}}) {
        qvn::testing::TempDir dir;
        const std::string frames = (dir.Path() / "frames").string();
        const RunResult r = RunQvnplay(
            qvn::FormatText("--headless --frames %s --fps 5 --from %.9g --to %.9g --preroll 0 ",
                            frames.c_str(), section.from, section.to) +
            kSampleScript);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const std::vector<float> times = qvn::ExportFrameTimes(section.from, section.to, 5.0f);
        ASSERT_EQ(times.size(), 5u);
        const size_t seeks = section.carries_over ? 1 : times.size();
        for (size_t k = 0; k < seeks; ++k) {
            const std::string still = (dir.Path() / "still.tga").string();
            const RunResult s = RunQvnplay(
                qvn::FormatText("--headless --frame %.9g --out %s ", times[k], still.c_str()) +
                kSampleScript);
            ASSERT_EQ(s.exit_code, 0) << s.out;
            const std::string name = qvn::ExportFrameName(static_cast<int>(k));
            EXPECT_TRUE(qvn::testing::ReadBytes(frames + "/" + name) ==
                        qvn::testing::ReadBytes(still))
                << name << " at " << times[k] << " s differs from the still";
        }
    }
}

// The sample demo's 3D section seen from the still Low camera, after the cut's shake: the orb
// hovers over the mirror pool with its reflection below it, the fogged room around both.
TEST(QvnplayRender, ThreeDSectionShowsTheOrbAndItsReflection) {
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    // Converted from the committed text, not from a cache some earlier run left in the tree.
    fs::remove_all(dir.Path() / "demo/data/scenesbin");
    const std::string still = (dir.Path() / "still.tga").string();
    const RunResult r = RunQvnplay("--headless --frame 17.75 --out " + still + " " + script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir.Path() / "demo/data/scenesbin/stage.QVN")) << r.out;
    qvn::Image image;
    ASSERT_EQ(image.Load(still), 0);
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);

    struct Rgb {
        int r, g, b;
    };
    const auto at = [&](uint32_t x, uint32_t y) {
        const uint32_t argb = qvn::UnpackPixel(
            image.format, qvn::ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel));
        return Rgb{static_cast<int>(argb >> 16 & 0xFF), static_cast<int>(argb >> 8 & 0xFF),
                   static_cast<int>(argb & 0xFF)};
    };
    // The fog colour, 0.1 0.06 0.2 in the script: the room and the room seen in the mirror.
    const auto is_fog = [](Rgb c) {
        return std::abs(c.r - 25) <= 8 && std::abs(c.g - 15) <= 8 && std::abs(c.b - 51) <= 8;
    };
    // The lit rock: a grey far brighter than the fog, without its blue cast.
    const auto is_rock = [](Rgb c) {
        return c.r > 55 && c.g > 55 && c.b > 55 && c.r < 180 && std::abs(c.b - c.r) < 25;
    };
    struct Probe {
        const char* what;
        uint32_t x, y;
        bool rock;
    };
    // Every probe lies at least 30 pixels inside its shape.
    const Probe probes[] = {
        {"the orb", 310, 110, true},
        {"the orb's reflection", 310, 405, true},
        {"the room above", 560, 160, false},
        {"the mirror between them", 200, 290, false},
        {"the room in the mirror", 560, 330, false},
    };
    for (const Probe& p : probes) {
        const Rgb c = at(p.x, p.y);
        EXPECT_TRUE(p.rock ? is_rock(c) : is_fog(c))
            << p.what << " at " << p.x << "," << p.y << ": " << c.r << " " << c.g << " " << c.b;
    }
    const Rgb bar = at(320, 20);
    EXPECT_EQ(bar.r + bar.g + bar.b, 0) << "the letterbox stays on top of the scene";
}

// The post-processing section: the burn to white before it, the fade to black at its end, and
// the wobble, which moves the picture without darkening it.
TEST(QvnplayRender, PostSectionFadesAndDistortsThePicture) {
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    auto still = [&](const std::string& time, const std::string& script_path) {
        const std::string out = (dir.Path() / ("still" + time + ".tga")).string();
        const RunResult r =
            RunQvnplay("--headless --frame " + time + " --out " + out + " " + script_path);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        qvn::Image image;
        EXPECT_EQ(image.Load(out), 0);
        std::vector<int> grey;
        for (uint32_t y = 60; y < 420; y += 4)
            for (uint32_t x = 0; x < image.width; x += 4) {
                const uint32_t argb = qvn::UnpackPixel(
                    image.format,
                    qvn::ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel));
                grey.push_back(
                    static_cast<int>((argb >> 16 & 0xFF) + (argb >> 8 & 0xFF) + (argb & 0xFF)) / 3);
            }
        return grey;
    };
    auto mean = [](const std::vector<int>& values) {
        long sum = 0;
        for (int v : values) sum += v;
        return values.empty() ? 0 : static_cast<int>(sum / static_cast<long>(values.size()));
    };
    EXPECT_GT(mean(still("19.95", script)), 230);
    EXPECT_LT(mean(still("29.95", script)), 16);

    const std::vector<int> wobbling = still("25.2", script);
    std::string text = qvn::testing::ReadBytes(script);
    const std::string wobble = "FXCOMMAND POST WOBBLE ON\n";
    ASSERT_NE(text.find(wobble), std::string::npos);
    text.erase(text.find(wobble), wobble.size());
    const std::string still_script = (dir.Path() / "demo/data/flat.txt").string();
    qvn::testing::TempDir::WriteFile(still_script, text);
    const std::vector<int> flat = still("25.2", still_script);
    ASSERT_EQ(wobbling.size(), flat.size());
    size_t moved = 0;
    for (size_t i = 0; i < flat.size(); ++i) moved += std::abs(wobbling[i] - flat[i]) > 24;
    EXPECT_GT(moved, flat.size() / 10);
    EXPECT_NEAR(mean(wobbling), mean(flat), 25);
}

// The special objects' section: the tunnel's wall fills the picture, the spike tube a good part
// of it, and in the hall the sparks burst on a beat over the beat ball.
TEST(QvnplayRender, SpecialObjectsSectionShowsItsScenes) {
    qvn::testing::TempDir dir;
    struct Shares {
        double lit = 0, bright = 0;  // of the picture between the letterbox bars
        int ball_red = 0, ball_blue = 0;
    };
    auto still = [&](const std::string& time) {
        const std::string out = (dir.Path() / ("special" + time + ".tga")).string();
        const RunResult r =
            RunQvnplay("--headless --frame " + time + " --out " + out + " " + kSampleScript);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        qvn::Image image;
        EXPECT_EQ(image.Load(out), 0);
        auto rgb = [&](uint32_t x, uint32_t y) {
            return qvn::UnpackPixel(image.format, qvn::ReadPixelValue(image.PixelAddress(x, y),
                                                                      image.format.bitsPerPixel));
        };
        Shares shares;
        int count = 0;
        for (uint32_t y = 60; y < 420; y += 4)
            for (uint32_t x = 0; x < image.width; x += 4, ++count) {
                const uint32_t c = rgb(x, y);
                const int grey =
                    static_cast<int>((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
                shares.lit += grey > 40;
                shares.bright += grey > 200;
            }
        shares.lit /= count;
        shares.bright /= count;
        const uint32_t ball = rgb(290, 230);
        shares.ball_red = static_cast<int>(ball >> 16 & 0xFF);
        shares.ball_blue = static_cast<int>(ball & 0xFF);
        return shares;
    };
    EXPECT_GT(still("31.5").lit, 0.6) << "the trauma tunnel's wall";
    EXPECT_GT(still("34").lit, 0.25) << "the spike tube";
    const Shares burst = still("36.05"), calm = still("38.5");
    EXPECT_GT(burst.bright, 0.02) << "sparks on the beat";
    EXPECT_GT(burst.bright, 2 * calm.bright);
    EXPECT_GT(calm.ball_blue, calm.ball_red + 20) << "the beat ball, lit blue";
}

// The forge against copies of the sample without its shadows and without its beams: the blade's
// shadow darkens the floor, the lamps' beams brighten the picture, the chrome metaballs are there.
TEST(QvnplayRender, ForgeShowsShadowsBeamsAndMetaballs) {
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    const fs::path demo = dir.Path() / "demo/data";
    auto without = [&](const std::string& file, const std::string& text, const std::string& out) {
        std::string content = qvn::testing::ReadBytes((demo / file).string());
        const size_t at = content.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) content.erase(at, text.size());
        qvn::testing::TempDir::WriteFile(demo / out, content);
    };
    without("demo.txt", "FXCOMMAND FORGE SHADOWS ON\n", "no_shadows.txt");
    auto grey_at = [&](const std::string& script_path, const std::string& name) {
        const std::string out = (dir.Path() / name).string();
        const RunResult r = RunQvnplay("--headless --frame 42 --out " + out + " " + script_path);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        qvn::Image image;
        EXPECT_EQ(image.Load(out), 0);
        std::vector<uint32_t> pixels;
        for (uint32_t y = 60; y < 420; y += 2)
            for (uint32_t x = 0; x < image.width; x += 2)
                pixels.push_back(qvn::UnpackPixel(
                    image.format,
                    qvn::ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel)));
        return pixels;
    };
    auto sum = [](uint32_t c) {
        return static_cast<int>((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF));
    };
    const std::vector<uint32_t> forge = grey_at(script, "forge.tga");
    const std::vector<uint32_t> unshadowed =
        grey_at((demo / "no_shadows.txt").string(), "flat.tga");
    // The beams need the lamps' shader to cast them: a copy of the shaders without it.
    without("shaders/showcase.txt", "\t<PROJECTBEAMS>\n\t</PROJECTBEAMS>\n",
            "shaders/showcase.txt");
    const std::vector<uint32_t> unbeamed = grey_at(script, "dark.tga");
    ASSERT_EQ(forge.size(), unshadowed.size());
    ASSERT_EQ(forge.size(), unbeamed.size());
    int shadowed = 0, glowing = 0;
    for (size_t i = 0; i < forge.size(); ++i) {
        shadowed += sum(unshadowed[i]) - sum(forge[i]) > 60;
        glowing += sum(forge[i]) - sum(unbeamed[i]) > 30;
    }
    EXPECT_GT(shadowed, 500) << "the blade's shadow on the floor";
    EXPECT_GT(glowing, 300) << "the lamps' beams";
    // The chrome blob in the middle, sky-blue.
    const uint32_t blob = forge[(220 - 60) / 2 * 320 + 340 / 2];
    EXPECT_GT(static_cast<int>(blob & 0xFF), static_cast<int>(blob >> 16 & 0xFF) + 40);
}

TEST(QvnplayRender, WriteFailuresAreErrors) {
    const RunResult r =
        RunQvnplay("--headless --frame 1 --out /nonexistent/dir/still.tga " + kSampleScript);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot write /nonexistent/dir/still.tga"), std::string::npos) << r.out;
    const RunResult frames = RunQvnplay("--headless --frames /proc/forbidden " + kSampleScript);
    EXPECT_EQ(frames.exit_code, 1) << frames.out;
}

// A real window on a virtual X display: the demo plays to its end and qvnplay leaves by itself.
TEST(QvnplayWindow, PlaysToTheEndInAWindow) {
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    qvn::testing::TempDir::WriteFile(script,
                                     "FXINSTANCE BARS BORDER\nFXSTART BARS\nSYNCTIME 0.5\n");
    const RunResult r =
        qvn::testing::RunCommand(qvn::testing::WindowedCommandPrefix() + std::string(QVNPLAY_PATH) +
                                 " --no-sound --overlay " + script);
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// What the machine lacks: no sound card plays on silently, no OpenGL 3.3 stops with one clear
// message.
TEST(QvnplayWindow, AMissingSoundCardOrOpenGlIsTold) {
    struct Case {
        const char* environment;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {"SDL_AUDIODRIVER=no_such_driver", 0, "playing silently"},
        {"SDL_AUDIODRIVER=dummy MESA_GL_VERSION_OVERRIDE=3.1", 1,
         "cannot open an OpenGL 3.3 window"},
    };
    qvn::testing::TempDir dir;
    const std::string script = CopySample(dir);
    qvn::testing::TempDir::WriteFile(script,
                                     "FXINSTANCE BARS BORDER\nFXSTART BARS\nSYNCTIME 0.5\n");
    for (const Case& c : cases) {
        const RunResult r = qvn::testing::RunCommand(std::string(c.environment) + " " +
                                                     qvn::testing::WindowedCommandPrefix() +
                                                     QVNPLAY_PATH + " " + script);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.environment << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.environment << "\n" << r.out;
    }
}

TEST(QvnplayCommandLine, BadCommandLinesExitWithTwo) {
    for (const char* arguments : {"", "--nonsense x.txt", "--check", "--frame 2 x.txt"}) {
        const RunResult r = RunQvnplay(arguments);
        EXPECT_EQ(r.exit_code, 2) << arguments;
        EXPECT_NE(r.out.find("qvnplay --help"), std::string::npos) << r.out;
    }
    const RunResult help = RunQvnplay("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--frames DIR"), std::string::npos);
}

// Every mode mounts the archive first, so a missing or damaged one stops it before loading.
TEST(QvnplayArchive, MissingOrBadArchiveIsNamed) {
    qvn::testing::TempDir dir;
    const std::string bad = dir.Write("bad.zip", "not a zip at all\n");
    struct Case {
        std::string archive;
        std::string mode;
        const char* why;
    };
    const Case cases[] = {
        {(dir.Path() / "missing.zip").string(), "--check", "no such file"},
        {bad, "--check", "not a readable zip archive"},
        {bad, "--headless --frame 1 --out " + (dir.Path() / "x.tga").string(), "not a readable"},
        {bad, "--bench", "not a readable zip archive"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunQvnplay(c.mode + " --archive " + c.archive + " " + kSampleScript);
        EXPECT_EQ(r.exit_code, 1) << c.mode << ": " << r.out;
        EXPECT_NE(r.out.find(c.archive + ": " + c.why), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "x.tga"));
}

}  // namespace
