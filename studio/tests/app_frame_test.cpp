// The application frame: start-up with and without a splash, the settings root, the locale,
// the command line, and the studio showing the sample demo (kept as a screenshot).
#include "studio/app_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>

#include <clocale>
#include <cstdio>
#include <filesystem>

#include "gfx/image.h"
#include "runtime/demo_control.h"
#include "studio/main_window.h"
#include "studio/settings_store.h"
#include "studio/splash_picture.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

class AppFrameTest : public StudioTest {
  protected:
    // Errors are read from `messages_` in these tests, so no box has to wait for a click.
    StudioFrame::Options Quiet() {
        StudioFrame::Options options;
        options.message_boxes = false;
        return options;
    }
};

TEST(StudioApplicationTest, NumbersAreWrittenInTheCLocale) {
    // The application object adopted the user's locale for everything else.
    ASSERT_TRUE(g_comma_locale) << "de_DE.UTF-8 is missing (scripts/deps.sh generates it)";
    // Proves that a locale other than "C" is in force, without which the numeric checks below
    // would pass trivially.
    EXPECT_STRNE(std::setlocale(LC_MONETARY, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[32];
    // With a decimal comma in force this would print "15,000000", and strtod would stop at the
    // point in "2.5" and return 2.
    std::snprintf(text, sizeof text, "%f", 15.0);
    EXPECT_STREQ(text, "15.000000");
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
}

TEST(StudioArgumentsTest, CommandLine) {
    // With two scripts the first is kept and an error is still reported, so `script` alone does
    // not tell whether parsing succeeded.
    const struct {
        std::vector<std::string> arguments;
        std::string script;
        bool help, version, error;
    } cases[] = {
        {{}, "", false, false, false},
        {{"examples/demo/data/demo.txt"}, "examples/demo/data/demo.txt", false, false, false},
        {{"--help"}, "", true, false, false},
        {{"--version"}, "", false, true, false},
        {{"a.txt", "b.txt"}, "a.txt", false, false, true},
        {{"--frobnicate"}, "", false, false, true},
    };
    for (const auto& c : cases) {
        const StudioArguments parsed = ParseStudioArguments(c.arguments);
        EXPECT_EQ(parsed.script, c.script);
        EXPECT_EQ(parsed.help, c.help);
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(!parsed.error.empty(), c.error) << parsed.error;
    }
}

TEST_F(AppFrameTest, FirstRunCreatesTheSettingsAndShowsTheSplash) {
    // A machine that never ran the studio: no settings file at all.
    std::filesystem::remove_all(config_.Path() / "qvnstudio");
    // The root is held in memory apart from the file, so deleting the directory alone would not
    // give a first-run state.
    ResetSettingsRoot();
    StudioFrame frame(Quiet());
    ASSERT_EQ(frame.Start(), 0) << messages_.LastError();
    EXPECT_TRUE(frame.SplashShown());
    EXPECT_TRUE(std::filesystem::exists(SettingsFilePath()));
    ASSERT_NE(frame.Window(), nullptr);
    EXPECT_TRUE(frame.Window()->IsAlive());
    // The splash is gone once the window is there.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Qt can keep hidden top-level widgets around; only what the user could see matters here.
        if (!top->isVisible()) continue;
        EXPECT_EQ(top, frame.Window()->GetHandle()) << top->metaObject()->className();
    }
    // Shutting down before the check lets it cover errors raised while closing as well.
    frame.Shutdown();
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();

    const QPixmap splash = DrawSplashPicture();
    EXPECT_EQ(splash.size(), QSize(355, 409));
}

TEST_F(AppFrameTest, NosplashSettingDecides) {
    // Any nonzero number suppresses the splash, negative ones included; only 0 lets it show.
    const struct {
        int32_t value;
        bool splash;
    } cases[] = {{1, false}, {7, false}, {-1, false}, {0, true}};
    for (const auto& c : cases) {
        // The empty sub-path addresses the root key itself. The value is written before the frame
        // is built, so that Start finds it.
        WriteSettingInt("", "Nosplash", c.value);
        StudioFrame frame(Quiet());
        ASSERT_EQ(frame.Start(), 0);
        EXPECT_EQ(frame.SplashShown(), c.splash) << "Nosplash " << c.value;
        frame.Shutdown();
    }
    // Stored as text, the value is not a number: the splash shows.
    WriteSettingString("", "Nosplash", "1");
    StudioFrame frame(Quiet());
    ASSERT_EQ(frame.Start(), 0);
    EXPECT_TRUE(frame.SplashShown());
}

TEST_F(AppFrameTest, SettingsLocationThatCannotBeWrittenStopsTheStart) {
    // A regular file in place of the configuration directory makes creating anything below it
    // fail, whatever the user's permissions.
    const std::string blocker = config_.Write("blocked", "a file where a directory must go");
    // The settings path follows the environment at every call, so changing the variable is enough
    // to redirect the store.
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    ResetSettingsRoot();
    StudioFrame frame(Quiet());
    EXPECT_EQ(frame.Start(), kExitStartFailed);
    ASSERT_FALSE(messages_.Errors().empty());
    // rfind with position 0 can match only at the very beginning, so a result of 0 means that the
    // message starts with this text.
    EXPECT_EQ(
        messages_.Errors().front().rfind(
            "Error: Registry hive HKEY_LOCAL_MACHINE/software/quorvane/studio/ not initialized!",
            0),
        0u)
        << messages_.Errors().front();
    // The message must also name the location that failed, so that the user can find it.
    EXPECT_NE(messages_.Errors().front().find(blocker), std::string::npos);
    EXPECT_EQ(frame.Window(), nullptr) << "nothing else runs";
    EXPECT_FALSE(frame.SplashShown());
}

// The studio opened on the sample demo from the command line, seeked to 5 s with the statistics
// overlay on: the screenshot of the window holds, in the preview, exactly the frame the engine
// rendered for that time.
TEST_F(AppFrameTest, OpensTheSampleDemoAndShowsItsPicture) {
    StudioFrame frame(Quiet());
    ASSERT_EQ(frame.Start(), 0);
    MainWindow& window = *frame.Window();
    auto* main = static_cast<QMainWindow*>(window.GetHandle());
    main->move(0, 0);
    main->resize(939, 800 + main->menuBar()->height());
    // A window system may apply the resize later, so the test waits for the central area to reach
    // its size; the menu bar's height was added to leave 800 pixels for it.
    ASSERT_TRUE(WaitFor([&] { return main->centralWidget()->size() == QSize(939, 800); }));

    GetFrameStats().overlay = true;
    window.LoadWhenReady(SampleDemo());
    ASSERT_TRUE(WaitFor([&] { return window.IsLoaded(); })) << messages_.LastError();

    Image frame_at_5s;
    // The target is a local image, so it is detached again as soon as the event has been handled.
    window.SetCaptureTarget(&frame_at_5s);
    ViewEvent picked{{&kCursorPicked}, {}};
    // The cursor counts hundredths of a second: 500 is 5 s.
    picked.view.cursor = 500;
    // The frame has to be rendered within this call, because the capture target is removed on the
    // next line.
    window.OnEvent(&picked);
    window.SetCaptureTarget(nullptr);
    // The overlay flag is shared state; it is cleared before the size checks, so that a failure
    // there does not leave it on for later tests.
    GetFrameStats().overlay = false;
    ASSERT_EQ(frame_at_5s.width, 640u);
    ASSERT_EQ(frame_at_5s.height, 480u);
    // Gives the window time to reach the screen, since the grab below reads the screen and not the
    // engine's image.
    ProcessEvents(500);

    const QImage shot =
        main->screen()->grabWindow(main->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(QVN_ARTIFACT_DIR));
    const QString artefact = QStringLiteral(QVN_ARTIFACT_DIR "/studio_sample_demo_5s.png");
    // Saved before the comparison, so a run with differing pixels still leaves the picture to look
    // at.
    ASSERT_TRUE(shot.save(artefact)) << artefact.toStdString();

    // The grab starts at the main window's corner, so the preview's own corner is translated into
    // those coordinates to line up the two images.
    const QPoint origin = window.Preview().GetHandle()->mapTo(main, QPoint(0, 0));
    ASSERT_EQ(window.Preview().GetHandle()->size(), QSize(640, 480));
    int differing = 0, lit = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint8_t* engine =
                frame_at_5s.PixelAddress(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            const QRgb seen = shot.pixel(origin.x() + x, origin.y() + y);
            // The engine stores blue first, then green and red, hence index 2 for red.
            const int dr = std::abs(qRed(seen) - engine[2]);
            const int dg = std::abs(qGreen(seen) - engine[1]);
            const int db = std::abs(qBlue(seen) - engine[0]);
            // A pixel counts once, by its worst channel: differences of 1, 2 and 0 pass, while 0,
            // 3 and 0 count as differing.
            if (std::max({dr, dg, db}) > 2) ++differing;
            if (engine[0] + engine[1] + engine[2] > 300) ++lit;
        }
    }
    EXPECT_EQ(differing, 0) << "see " << artefact.toStdString();
    // The overlay's "Time: 5.00 ..." line is in the picture.
    EXPECT_GT(lit, 100);
    frame.Shutdown();
}

}  // namespace
}  // namespace qvn::studio::testing
