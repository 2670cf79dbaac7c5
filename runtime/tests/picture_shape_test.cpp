// The picture shape: what a project's settings declare, and where a picture of each shape goes
// in a frame of another.
#include "runtime/picture_shape.h"

#include <gtest/gtest.h>

#include <string>

#include "app/diagnostics.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

TEST(PictureShape, SettingsDeclareWideWithAnElement) {
    struct Case {
        const char* text;
        bool ok;
        PictureShape shape;
    };
    const Case cases[] = {
        {"<CONFIG>\n</CONFIG>\n", true, PictureShape::kStandard},
        {"<CONFIG>\n\t<WIDESCREEN>\n\t</WIDESCREEN>\n</CONFIG>\n", true, PictureShape::kWide},
        // Beside the studio's other settings.
        {"<CONFIG>\n\t<NOMUSIC>\n\t</NOMUSIC>\n\t<WIDESCREEN>\n\t</WIDESCREEN>\n</CONFIG>\n", true,
         PictureShape::kWide},
        {"<OTHER>\n</OTHER>\n", false, PictureShape::kWide},
        {"<CONFIG>\n", false, PictureShape::kWide},
        {"", false, PictureShape::kWide},
    };
    for (const Case& c : cases) {
        // Seeding with wide gives the first row its meaning: a valid text without the element has
        // to write kStandard over it, while a refused text must leave the variable untouched.
        PictureShape shape = PictureShape::kWide;  // what a refused text leaves alone
        EXPECT_EQ(ParsePictureShape(c.text, &shape), c.ok) << c.text;
        EXPECT_EQ(shape, c.shape) << c.text;
    }
    EXPECT_FLOAT_EQ(VirtualWidthOf(PictureShape::kStandard), 640.0f);
    // 853.333 is 640 x 4 / 3 cut to three decimals, so the check needs a tolerance, whereas 640
    // can be compared as an ordinary float.
    EXPECT_NEAR(VirtualWidthOf(PictureShape::kWide), 853.333f, 1e-3f);
}

// The steps share one script path and one message capture, so their order matters: the error count
// runs on from step to step, and each write to the settings file replaces the one before.
TEST(PictureShape, ADamagedSettingsFileIsNamedAndPlays4By3) {
    testing::TempDir dir;
    const std::string script = dir.Write("data/demo.txt", "SYNCTIME 1\n");
    testing::CapturedMessages messages;
    EXPECT_EQ(ReadPictureShape(script), PictureShape::kStandard);  // no file: nothing said
    EXPECT_TRUE(messages.Errors().empty());
    // The settings sit beside the script, under its whole name plus ".cfg". The root element is
    // never closed here, which makes the text damaged even though the wide element is in it.
    dir.Write("data/demo.txt.cfg", "<CONFIG>\n\t<WIDESCREEN>\n");
    EXPECT_EQ(ReadPictureShape(script), PictureShape::kStandard);
    ASSERT_EQ(messages.Errors().size(), 1u);
    EXPECT_NE(messages.Errors()[0].find(script + ".cfg"), std::string::npos);
    // With false as the second argument the damaged file still yields 4:3 but adds no message, so
    // the count stays at the one error from the call before.
    EXPECT_EQ(ReadPictureShape(script, false), PictureShape::kStandard);
    EXPECT_EQ(messages.Errors().size(), 1u);
    // The same path now holds a sound file, and the answer changes at once: an earlier failure on
    // this script must not stick.
    dir.Write("data/demo.txt.cfg", "<CONFIG>\n\t<WIDESCREEN>\n\t</WIDESCREEN>\n</CONFIG>\n");
    EXPECT_EQ(ReadPictureShape(script), PictureShape::kWide);
}

TEST(PictureShape, APictureGoesCentredAsLargeAsTheFrameAllows) {
    struct Case {
        PictureShape shape;
        int width, height;
        PictureRect picture;
    };
    // Each rectangle is x, y, width, height. The side that limits the picture fills the frame and
    // the other is centred: 4:3 in 16 x 16 is 16 wide and 16 x 3 / 4 = 12 high, which leaves 2
    // above and 2 below.
    const Case cases[] = {
        {PictureShape::kStandard, 640, 480, {0, 0, 640, 480}},
        // Pillarboxed: 1080 x 4 / 3 = 1440, 240 each side.
        {PictureShape::kStandard, 1920, 1080, {240, 0, 1440, 1080}},
        {PictureShape::kStandard, 1280, 720, {160, 0, 960, 720}},
        {PictureShape::kWide, 1920, 1080, {0, 0, 1920, 1080}},
        {PictureShape::kWide, 3840, 2160, {0, 0, 3840, 2160}},
        // Letterboxed: 640 x 9 / 16 = 360, 60 above and below.
        {PictureShape::kWide, 640, 480, {0, 60, 640, 360}},
        // 854 x 9 / 16 = 480.4: even sizes, within a pixel of the frame.
        {PictureShape::kWide, 854, 480, {0, 0, 854, 480}},
        {PictureShape::kStandard, 16, 16, {0, 2, 16, 12}},
    };
    for (const Case& c : cases) {
        const PictureRect got = FitPicture(c.shape, c.width, c.height);
        const std::string what = std::string(ShapeName(c.shape)) + " in " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(got.x, c.picture.x) << what;
        EXPECT_EQ(got.y, c.picture.y) << what;
        EXPECT_EQ(got.width, c.picture.width) << what;
        EXPECT_EQ(got.height, c.picture.height) << what;
    }
}

}  // namespace
}  // namespace qvn
