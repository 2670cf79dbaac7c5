// IMAGE through a recording observer at the tiled-image draw: commands and times in, the
// frame, position, blend, colour and zoom drawn out.
#include "effects2d/image_effect.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "audio/audio_layer.h"
#include "audio/beat_detector.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/tiled_images.h"
#include "tests/support/test_support.h"
#include "tools/music/music_synth.h"
#include "tracks/demo_tracks.h"

namespace qvn {
namespace {

// The defaults are an untouched draw: normal blend, opaque white, zoom 1. The observer in SetUp
// and See fill the fields by position, so both must change with their order.
struct Drawn {
    std::string picture;  // the tiled image's name
    float x = 0.0f, y = 0.0f;
    int blend = 0;
    uint32_t colour = 0xFFFFFFFF;
    float zoom = 1.0f;
};

// Members are public because RunCase, a free function, reads messages_ and calls DrawAt on the
// fixture.
class ImageEffectTest : public ::testing::Test {
  public:
    void SetUp() override {
        // The directories are made under dir_, and the relative paths below reach them because
        // cwd_ has already made dir_ the working directory by the time SetUp runs.
        std::filesystem::create_directories(dir_.Path() / "data/images");
        // The pictures are never painted, since the tests compare the name of the picture drawn
        // and not its pixels.
        for (const char* name : {"a", "b", "c"}) {
            Image picture;
            ASSERT_EQ(picture.Create({8, 8, 0, FormatXRGB32}), 0);
            ASSERT_EQ(picture.SaveTga(std::string("data/images/") + name + ".tga"), 0);
        }
        dir_.Write("data/images/broken.tga", "not a picture");
        // A PNG picture, and one cut short: PNG is read like the other formats.
        png_image png;
        // libpng's simplified API needs the struct zeroed and its version set before the write
        // call, which otherwise fails.
        std::memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        png.width = png.height = 8;
        png.format = PNG_FORMAT_RGBA;
        const std::vector<uint8_t> pixels(8 * 8 * 4, 0x80);
        std::string file(1024, '\0');
        // Size goes in as the buffer's capacity and comes back as the bytes written, so the resize
        // below drops the unused rest of the 1024 bytes. A picture that did not fit would return 0
        // and stop the set-up.
        png_alloc_size_t size = file.size();
        ASSERT_NE(png_image_write_to_memory(&png, file.data(), &size, 0, pixels.data(), 0, nullptr),
                  0);
        file.resize(size);
        dir_.Write("data/images/d.png", file);
        // The first half keeps the PNG signature but lacks the end of the data, so the loader
        // fails while decoding and not while recognising the format.
        dir_.Write("data/images/cut.png", file.substr(0, file.size() / 2));
        // Each layer is started on top of the one before: display, device, resources, tiled
        // images. TearDown shuts them down in the opposite order.
        gfx::display::Init(0);
        ASSERT_EQ(gfx::display::CreateDevice(gfx::DeviceRequest{}), 0);
        ASSERT_EQ(gfx::resources::Init(), 0);
        ASSERT_EQ(gfx::InitTiledImages(), 0);
        ResetBeatDetector();
        // The lambda holds a pointer to this fixture, which lasts for one test only, so the
        // observer it replaces is kept for TearDown to put back.
        previous_ = gfx::SetTiledImageDrawObserver([this](const gfx::TiledImageDraw& draw) {
            const gfx::TiledImage* image = gfx::GetTiledImage(draw.id);
            // An id without a tiled image is recorded as "?", which matches no expected name, so
            // the case fails on the comparison instead of on a null pointer.
            draws_.push_back(
                {image ? image->name : "?", draw.x, draw.y, draw.blend, draw.colour, draw.zoom});
        });
    }
    void TearDown() override {
        gfx::SetTiledImageDrawObserver(std::move(previous_));
        // The music tests point the detector at a stream of the audio layer, so the detector is
        // reset before that layer.
        ResetBeatDetector();
        audio::ResetForTesting();
        gfx::ShutdownTiledImages();
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
    }

    // What one Update at `time` draws.
    std::optional<Drawn> DrawAt(ImageEffect& effect, float time) {
        // Draws of earlier updates are dropped, so what remains belongs to this Update alone.
        // Update must return 1 even when it draws nothing, and a single effect may draw at most
        // once.
        draws_.clear();
        EXPECT_EQ(effect.Update(time), 1);
        EXPECT_LE(draws_.size(), 1u);
        if (draws_.empty()) return std::nullopt;
        return draws_.front();
    }

    testing::TempDir dir_;
    // Declared after dir_, whose path it takes: members are built in this order and destroyed in
    // reverse, so the directory is still there for as long as cwd_ exists.
    testing::ScopedWorkingDirectory cwd_{dir_.Path()};
    testing::CapturedMessages messages_;
    std::vector<Drawn> draws_;
    gfx::TiledImageDrawObserver previous_;
};

// One step of a case: a command at a time, or what an update at a time draws (nothing when
// `drawn` is empty).
struct Step {
    float time;
    const char* command = nullptr;
    std::optional<Drawn> drawn;
};
Step Do(float time, const char* command) {
    return {time, command, std::nullopt};
}
// The arguments run colour, blend, zoom so that the commonest ones can be left out at the end;
// Drawn has blend before colour, and the braces below swap them.
Step See(float time, const char* picture, float x = 0, float y = 0, uint32_t colour = 0xFFFFFFFF,
         int blend = 0, float zoom = 1.0f) {
    return {time, nullptr, Drawn{picture, x, y, blend, colour, zoom}};
}
// Differs from Do only in its null command, which is how RunCase tells an update from a command.
Step Nothing(float time) {
    return {time, nullptr, std::nullopt};
}

// Steps run in the order listed, and their times may go backwards, as a seek in the demo would.
struct Case {
    const char* what;
    const char* load;
    float start;
    std::vector<Step> steps;
    const char* error = nullptr;  // the one error the case reports, if any
};

// Each case gets a new effect and an empty message list, so nothing carries over between them. A
// failed ASSERT returns from this function only, and the caller goes on to the next case.
void RunCase(ImageEffectTest& test, const Case& c) {
    testing::CapturedMessages& messages = test.messages_;
    SCOPED_TRACE(c.what);
    messages.Clear();
    ImageEffect effect;
    ASSERT_EQ(effect.Load("PIC", c.load), 0) << messages.LastError();
    effect.Start(c.start);
    for (const Step& step : c.steps) {
        if (step.command) {
            // Command returns 0 for refused input too, such as POSITION 5 on two frames or TRACK
            // SIZE; the refusal shows only in the messages checked at the end.
            EXPECT_EQ(effect.Command(step.time, step.command), 0);
            continue;
        }
        const std::optional<Drawn> drawn = test.DrawAt(effect, step.time);
        // This has to be fatal, because the comparisons below dereference step.drawn. When both
        // sides are empty the step has passed and the loop moves on.
        ASSERT_EQ(drawn.has_value(), step.drawn.has_value()) << "at " << step.time;
        if (!drawn) continue;
        EXPECT_EQ(drawn->picture, step.drawn->picture) << "at " << step.time;
        EXPECT_FLOAT_EQ(drawn->x, step.drawn->x) << "at " << step.time;
        EXPECT_FLOAT_EQ(drawn->y, step.drawn->y) << "at " << step.time;
        EXPECT_EQ(drawn->blend, step.drawn->blend) << "at " << step.time;
        // Colours are compared exactly, so the expected values must be truncated as the effect
        // does it: a factor of 0.5 gives 127.5, hence 0x7F in all four bytes.
        EXPECT_EQ(drawn->colour, step.drawn->colour)
            << std::hex << "at " << step.time << ": " << drawn->colour;
        EXPECT_FLOAT_EQ(drawn->zoom, step.drawn->zoom) << "at " << step.time;
    }
    if (c.error) {
        ASSERT_EQ(messages.Errors().size(), 1u);
        EXPECT_EQ(messages.LastError(), c.error);
    } else {
        EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
    }
}

// Frames: at 12.25, started at 10 with half-second frames, 2.25 / 0.5 gives step 4, and 4 mod 3 is
// frame 1, "b"; a time before the start shows the first frame. Inversion: a FADEIN 2 from 1 s
// stands at 0.25 at 1.5 s, inverted 0.75, and 0.75 x 255 truncates to 0xBF. A finished fade stays
// in force, so going back before its start hides the picture again.
TEST_F(ImageEffectTest, CommandsAndTimesGiveWhatIsDrawn) {
    // Velocity: 10 a second from 2 to 4 s leaves x at 20, and -4 from 10 s brings it to 12 at 12
    // s. Numbers left out count as 1: "VELOCITY 5" moves y from 12 to 13 in a second, and a bare
    // ZOOM gives 1 + 1 x 0.5 = 1.5. POSITION restarts the motion: set to 100 at 5 s, x is 110 at 6
    // s. Zoom stops at 0, where 2 - 0.5 x 5 would be negative, and the picture is still drawn. An
    // unknown or missing blend keyword selects normal.
    const Case cases[] = {
        {"three frames of half a second, started at 10",
         "3 0.5 a b c",
         10.0f,
         {See(10.0f, "a"), See(10.49f, "a"), See(10.5f, "b"), See(10.99f, "b"), See(11.0f, "c"),
          See(11.5f, "a"), See(12.25f, "b"), See(9.0f, "a")}},
        {"an empty frame", "2 1 a _", 0.0f, {See(0.5f, "a"), Nothing(1.5f), See(2.5f, "a")}},
        {"a frame length of 0 shows the first frame",
         "2 0 a b",
         0.0f,
         {See(0.0f, "a"), See(5.0f, "a")}},
        {"a negative frame length shows the first frame", "2 -1 a b", 0.0f, {See(3.0f, "a")}},
        {"fade in",
         "1 1 a",
         0.0f,
         {See(3.0f, "a"), Do(4.0f, "FADEIN 2"), Nothing(4.0f), See(5.0f, "a", 0, 0, 0x7F7F7F7F),
          See(6.0f, "a"), See(9.0f, "a"), Nothing(3.0f)}},
        {"fade out",
         "1 1 a",
         0.0f,
         {Do(4.0f, "FADEOUT 2"), See(4.0f, "a"), See(5.0f, "a", 0, 0, 0x7F7F7F7F), Nothing(6.0f),
          Nothing(8.0f)}},
        {"a fade out of no length hides at once",
         "1 1 a",
         0.0f,
         {Do(1.0f, "FADEOUT 0"), Nothing(1.0f), Nothing(3.0f)}},
        {"alpha inversion",
         "1 1 a",
         0.0f,
         {Do(0.0f, "ALPHAINVERT ON"), Nothing(0.5f), Do(1.0f, "FADEIN 2"),
          See(1.5f, "a", 0, 0, 0xBFBFBFBF), Do(2.0f, "ALPHAINVERT OFF"),
          See(2.0f, "a", 0, 0, 0x7F7F7F7F)}},
        {"the music fades switch timed fades off",
         "1 1 a",
         0.0f,
         {Do(0.0f, "FADEIN 10"), Do(1.0f, "FADESOUNDSYNC OFF"), See(2.0f, "a")}},
        {"blend keywords",
         "1 1 a",
         0.0f,
         {Do(0, "BLEND ADDITIVE"), See(0, "a", 0, 0, 0xFFFFFFFF, 1), Do(0, "BLEND SUBSTRACTIVE"),
          See(0, "a", 0, 0, 0xFFFFFFFF, 2), Do(0, "BLEND MULTIPLY"),
          See(0, "a", 0, 0, 0xFFFFFFFF, 3), Do(0, "BLEND INVERT"), See(0, "a", 0, 0, 0xFFFFFFFF, 4),
          Do(0, "BLEND NORMAL"), See(0, "a"), Do(0, "BLEND INVERT"), Do(0, "BLEND additive"),
          See(0, "a"), Do(0, "BLEND INVERT"), Do(0, "BLEND"), See(0, "a")}},
        {"velocity changes keep the distance travelled",
         "1 1 a",
         0.0f,
         {Do(2.0f, "VELOCITY 10 0"), See(3.0f, "a", 10, 0), Do(4.0f, "VELOCITY 0 0"),
          See(10.0f, "a", 20, 0), Do(10.0f, "VELOCITY -4 6"), See(12.0f, "a", 12, 12),
          Do(12.0f, "VELOCITY 5"), See(13.0f, "a", 17, 13)}},
        {"positions",
         "2 1 a b",
         0.0f,
         {Do(0.0f, "POSITION 1 50 60"), See(0.5f, "a"), See(1.5f, "b", 50, 60),
          Do(2.0f, "POSITIONALL 7 8"), See(2.5f, "a", 7, 8), Do(3.0f, "POSITION 5 1 1"),
          See(3.5f, "b", 7, 8), Do(4.0f, "VELOCITY 10 0"), Do(5.0f, "POSITION 0 100 0"),
          See(6.0f, "a", 110, 0)},
         "Estas pasando un frame fuera de rango: POSITION 5 1 1"},
        {"zoom",
         "1 1 a",
         0.0f,
         {Do(0.0f, "ZOOM 2 -0.5"), See(1.0f, "a", 0, 0, 0xFFFFFFFF, 0, 1.5f),
          See(5.0f, "a", 0, 0, 0xFFFFFFFF, 0, 0.0f), Do(6.0f, "ZOOM"),
          See(6.5f, "a", 0, 0, 0xFFFFFFFF, 0, 1.5f)}},
        {"a beat fade of no length makes no NaN colour",
         "1 1 a",
         0.0f,
         {Do(0.0f, "FADESOUNDSYNC BEAT 0"), See(0.0f, "a"), Nothing(1.0f)}},
    };
    for (const Case& c : cases) RunCase(*this, c);
}

// Bound parameters follow their tracks (120 bpm, 8 rows a beat: row 16 is 1 s) in place of the
// commands' motion, zoom and fades.
TEST_F(ImageEffectTest, TrackBindingsGiveThePlaceZoomAndOpacity) {
    // Track names are lower case here and upper case in the commands, so the lookup must ignore
    // case. The last key of a track holds from there on: x stays at 160 at 2 s.
    tracks::SyncDocument document;
    document.tracks = {
        {"px", {{0, 0.0f, tracks::Interpolation::kLinear}, {16, 160.0f}}},
        {"zoom", {{0, 2.0f}}},
        {"alpha", {{0, 1.0f, tracks::Interpolation::kLinear}, {16, 0.0f}}},
    };
    tracks::SetDemoTracks(document, 120.0);
    // Each command alone would give another result: FADEIN 10 would stand at 0.05 at 0.5 s where
    // the track gives 0.5, and ZOOM 1 1 at 1.25 where the track gives 2. An axis without a track
    // keeps its velocity, so y is 7 x 0.5 = 3.5.
    const Case cases[] = {
        {"x follows its track over a velocity",
         "1 1 a",
         0.0f,
         {Do(0.0f, "VELOCITY 5 7"), Do(0.0f, "TRACK X PX"), See(0.5f, "a", 80, 3.5f),
          See(2.0f, "a", 160, 14)}},
        {"y and the zoom",
         "1 1 a",
         0.0f,
         {Do(0.0f, "ZOOM 1 1"), Do(0.0f, "TRACK Y PX"), Do(0.0f, "TRACK ZOOM ZOOM"),
          See(0.25f, "a", 0, 40, 0xFFFFFFFF, 0, 2.0f)}},
        {"the opacity over a fade",
         "1 1 a",
         0.0f,
         {Do(0.0f, "FADEIN 10"), Do(0.0f, "TRACK ALPHA ALPHA"), See(0.5f, "a", 0, 0, 0x7F7F7F7F),
          Nothing(1.0f)}},
        {"an unknown parameter",
         "1 1 a",
         0.0f,
         {Do(0.0f, "TRACK SIZE PX"), See(0.5f, "a")},
         "PIC: TRACK binds X, Y, ZOOM, ALPHA, not SIZE"},
    };
    for (const Case& c : cases) RunCase(*this, c);
    // The demo tracks are global and TearDown leaves them alone, so they are cleared here. A
    // failed case does not skip this line, as its ASSERT leaves only RunCase.
    tracks::ClearDemoTracks();
}

TEST_F(ImageEffectTest, ResetKeepsTheMusicFadesAndTheInversion) {
    ImageEffect effect;
    ASSERT_EQ(effect.Load("PIC", "1 1 a"), 0);
    effect.Start(0.0f);
    // Each command moves one setting off its default, so whatever Reset forgets shows up below.
    // Had the fade out survived, the inversion would draw a faint picture at 1 s, 1 - 0.9 = 0.1,
    // instead of none.
    for (const char* command : {"BLEND INVERT", "VELOCITY 5 5", "ZOOM 3 0", "POSITION 0 9 9",
                                "FADEOUT 10", "ALPHAINVERT ON"})
        effect.Command(0.0f, command);
    effect.Reset();
    const std::optional<Drawn> drawn = DrawAt(effect, 1.0f);
    // The fade is off and the inversion stays: f = 1 - 1 hides the picture.
    EXPECT_FALSE(drawn.has_value());
    // With the inversion lifted the picture can be seen again, and its fields show that the other
    // settings are back at their defaults.
    effect.Command(1.0f, "ALPHAINVERT OFF");
    const std::optional<Drawn> after = DrawAt(effect, 1.0f);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->blend, 0);
    EXPECT_EQ(after->x, 0.0f);
    EXPECT_EQ(after->y, 0.0f);
    EXPECT_EQ(after->zoom, 1.0f);
    EXPECT_EQ(after->colour, 0xFFFFFFFFu);
}

TEST_F(ImageEffectTest, LoadFailuresSayWhatIsWrongAndLeaveNothingLoaded) {
    const struct {
        const char* parameters;
        const char* error;
    } cases[] = {
        {"", "PIC: the frame length is missing in \"\""},
        {"3", "PIC: the frame length is missing in \"3\""},
        {"0 1", "PIC: the number of images must be at least 1 in \"0 1\""},
        {"-2 1 a", "PIC: the number of images must be at least 1 in \"-2 1 a\""},
        {"3 1 a b",
         "Numero de ficheros es menor que el numero de imagenes que has puesto: 3 1 a b"},
        {"2000000000 1 a",
         "Numero de ficheros es menor que el numero de imagenes que has puesto: 2000000000 1 a"},
        {"2 1 a missing",
         "Error loading data/images/missing: no such picture (looked for .tga, .bmp, .jpg and "
         ".png)"},
        {"1 1 folder/BROKEN.TGA",
         "Error loading data/images/BROKEN: the file is not a picture this program reads (TGA, "
         "BMP, JPEG or PNG)"},
        {"1 1 cut",
         "Error loading data/images/cut: the file is not a picture this program reads (TGA, BMP, "
         "JPEG or PNG)"},
    };
    for (const auto& c : cases) {
        messages_.Clear();
        ImageEffect effect;
        // A good load comes first, so the failing one must also drop the frames it finds:
        // FrameCount goes to 0, and Start and Update still run but draw nothing.
        ASSERT_EQ(effect.Load("PIC", "1 1 a"), 0);
        EXPECT_EQ(effect.Load("PIC", c.parameters), -1) << c.parameters;
        ASSERT_EQ(messages_.Errors().size(), 1u) << c.parameters;
        EXPECT_EQ(messages_.LastError(), c.error);
        EXPECT_EQ(effect.FrameCount(), 0);
        effect.Start(0.0f);
        EXPECT_FALSE(DrawAt(effect, 0.5f).has_value()) << c.parameters;
    }
    // Names are taken without folders and extensions, and upper case finds lower-case files.
    ImageEffect effect;
    EXPECT_EQ(effect.Load("PIC", "2 1 SOME/WHERE/A.JPG C"), 0) << messages_.LastError();
    effect.Start(0.0f);
    EXPECT_EQ(DrawAt(effect, 0.0f)->picture, "a");  // the picture the earlier loads made
    // No earlier load in this test asked for this picture, so its tiled image takes the name as
    // written here, though the file is c.tga.
    EXPECT_EQ(DrawAt(effect, 1.0f)->picture, "C");

    ImageEffect png_effect;
    EXPECT_EQ(png_effect.Load("PNG", "1 1 D.PNG"), 0) << messages_.LastError();
    png_effect.Start(0.0f);
    EXPECT_EQ(DrawAt(png_effect, 0.0f)->picture, "D");
}

// The fades that follow the music, on real audio through the beat detector: a sine whose
// spectrum peaks at bin 100, and a kick every second.
class ImageMusicFadeTest : public ImageEffectTest {
  protected:
    // Must run before GetSpectrum or IsBeat is called, as it gives the detector the stream they
    // analyse. Its ASSERTs end this function only, not the test that called it.
    void Listen(const music::Pcm& pcm) {
        const std::string wav = music::EncodeWav(pcm);
        const audio::Handle stream = audio::CreateStream(wav.data(), wav.size());
        ASSERT_NE(stream, audio::kNoHandle);
        ASSERT_EQ(audio::PlayStreamSilently(stream, 0.0f), 0);
        SetBeatInput(stream);
    }
};

TEST_F(ImageMusicFadeTest, RawFollowsTheLoudestBinOfTheBand) {
    // Bin k lies at k x rate / window hertz, so this frequency falls exactly on bin 100 and the
    // band cases know where the peak is.
    const double bin_100 = 100.0 * audio::kOutputRate / audio::kSpectrumWindow;
    Listen(music::Sine(bin_100, 0.5, 2.0));
    const float* bins = nullptr;
    // One second is well inside the two-second tone. The peak is measured here because the colours
    // are compared exactly and it is only near 0.5.
    ASSERT_TRUE(GetSpectrum(1.0f, &bins));
    const float peak = *std::max_element(bins, bins + kBeatSpectrumBins);
    ASSERT_EQ(std::max_element(bins, bins + kBeatSpectrumBins) - bins, 100);
    ASSERT_NEAR(peak, 0.5f, 0.05f);
    const uint32_t byte = static_cast<uint32_t>(peak * 255.0f);
    const uint32_t half = byte << 24 | byte << 16 | byte << 8 | byte;
    // The range 0.25 to 0.75 is stretched to 0 to 1, so a peak of 0.5 gives 0.5 and byte 127; the
    // multiplication copies that byte into all four channels.
    const uint32_t middle = static_cast<uint32_t>((peak - 0.25f) / 0.5f * 255.0f) * 0x01010101u;
    // A level above the range shows the picture in full, and one below it, or a band with no bins,
    // hides it. Crossed limits and a time without a spectrum also show it in full.
    const Case cases[] = {
        {"the whole spectrum",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 0 1 0 1"), See(1.0f, "a", 0, 0, half)}},
        {"an amplitude range around the peak",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 0.25 0.75 0 1"), See(1.0f, "a", 0, 0, middle)}},
        {"a band holding bin 100 (92 to 101)",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 0 1 0.09 0.1"), See(1.0f, "a", 0, 0, half)}},
        {"a range below the peak",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 0 0.25 0 1"), See(1.0f, "a")}},
        {"a band above the tone",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 0.1 1 0.5 1"), Nothing(1.0f)}},
        {"an empty band", "1 1 a", 0.0f, {Do(0, "FADESOUNDSYNC RAW 0 1 0.3 0.3"), Nothing(1.0f)}},
        {"limits clamped and crossed",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 2 -1 0 1"), See(1.0f, "a")}},
        {"no spectrum after the music ends",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 0 1 0 1"), See(5.0f, "a")}},
        {"switched off",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC RAW 0.1 1 0.5 1"), Do(0, "FADESOUNDSYNC OFF"), See(1.0f, "a")}},
    };
    for (const Case& c : cases) RunCase(*this, c);
}

TEST_F(ImageMusicFadeTest, BeatRestartsTheFadeOnEveryKick) {
    Listen(music::KickPattern(4.0, 1.0, 1.0, 0.8));
    SetBeatParameters(0.02f, 0.3f);
    // Checks the detector on its own first, so that a failure in the cases below points at the
    // effect.
    ASSERT_TRUE(IsBeat(1.02f));
    ASSERT_FALSE(IsBeat(1.27f));
    // The kick seen at 1.02 starts a fade of 0.5 s: at 1.27 half is left, 0x7F, at 1.6 it is over,
    // and the kick at 2.02 starts it again. FADEIN 0 is complete at once, so the last case shows
    // the full picture between kicks.
    const Case cases[] = {
        {"half a second",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC BEAT 0.5"), See(1.02f, "a"), See(1.27f, "a", 0, 0, 0x7F7F7F7F),
          Nothing(1.6f), See(2.02f, "a")}},
        {"no fade time: only the beat's own frames",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC BEAT 0"), See(1.02f, "a"), Nothing(1.27f), See(2.02f, "a")}},
        {"a timed fade ends the beat fade",
         "1 1 a",
         0.0f,
         {Do(0, "FADESOUNDSYNC BEAT 0.5"), Do(0.5f, "FADEIN 0"), See(1.6f, "a")}},
    };
    for (const Case& c : cases) RunCase(*this, c);
}

}  // namespace
}  // namespace qvn
