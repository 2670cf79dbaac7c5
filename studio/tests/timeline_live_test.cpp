// The timeline in the main window with a demo loaded: the waveform lane drawn from the
// music where the script plays it, the beats heard in it, zooming to fit and around the
// pointer, the cursor keys, the play line turning the page, and View > Snap.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_layer.h"
#include "audio/music_effect.h"
#include "runtime/demo_clock.h"
#include "studio/main_window.h"
#include "studio/settings_store.h"
#include "studio/tests/studio_fixture.h"
#include "studio/timeline.h"
#include "studio/timeline_math.h"
#include "studio/waveform.h"
#include "studio/waveform_feed.h"
#include "tools/music/music_synth.h"

namespace qvn::studio::testing {
namespace {

// A 16-bit mono WAV at 44100 Hz: a 440 Hz tone where `sounding` says, silence elsewhere.
std::string ToneWav(double seconds, const std::function<bool(double)>& sounding) {
    const int rate = 44100;
    // One frame is one 16-bit sample, so the data takes frames * 2 bytes: 10 s give 441000 frames
    // and 882000 bytes.
    const auto frames = static_cast<uint32_t>(seconds * rate);
    std::string wav;
    const auto put32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto put16 = [&wav](uint32_t v) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>((v >> 8) & 0xFF);
    };
    wav += "RIFF";
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the format chunk, 8
    // for the data chunk's header, then the samples.
    put32(36 + frames * 2);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(frames * 2);
    for (uint32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double value = sounding(t) ? 0.8 * std::sin(2.0 * M_PI * 440.0 * t) : 0.0;
        // Going through int16_t keeps the sign bits, so -1 is written as FF FF. The 0.8 factor
        // keeps the peak near 26214, well inside the 16-bit range.
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767.0))));
    }
    return wav;
}

TEST(WaveformTest, PlacedMusicSoundsOnlyWhereTheScriptPlaysIt) {
    // A module of steady notes and a stream of a steady tone, each placed from 1 s to 5 s of
    // a 7 s demo, the stream from 2 s into its song.
    auto module = std::make_shared<SongAudio>();
    module->module_data = music::WriteMod(music::SteadyModule(2));
    auto stream = std::make_shared<SongAudio>();
    stream->channels = 1;
    stream->rate = 22050;
    stream->pcm.resize(22050 * 3);  // 3 s: runs out at 2 s + 1 s of the demo = 2 s demo time
    // A square wave with a period of 50 samples, about 441 Hz, so any stretch longer than a few
    // milliseconds holds both extremes.
    for (size_t n = 0; n < stream->pcm.size(); ++n)
        stream->pcm[n] = static_cast<int16_t>(n % 50 < 25 ? 16000 : -16000);
    struct Case {
        const char* what;
        std::shared_ptr<const SongAudio> song;
        double song_seconds;
        int sounds_until;  // tick
    };
    // The module is expected to sound up to its placement's stop at tick 500. The stream starts 2
    // s into its 3 s, so it has 1 s left and falls silent at tick 200, long before the same stop.
    const Case cases[] = {{"module", module, 0.0, 500}, {"stream", stream, 2.0, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveformInput input;
        input.placements.push_back({c.song, 100, 500, c.song_seconds});
        input.length_ticks = 700;
        const WaveformResult result = ComputeWaveform(input);
        // The loudest level between two ticks, whichever side of zero it lies on. Both limits
        // start at 0, so silence gives exactly 0.
        const auto peak = [&](int from_tick, int to_tick) {
            float low = 0.0f, high = 0.0f;
            result.envelope.MinMax(int64_t{from_tick} * kSamplesPerTick,
                                   int64_t{to_tick} * kSamplesPerTick, low, high);
            return std::max(-low, high);
        };
        EXPECT_EQ(peak(0, 99), 0.0f) << "before its start";
        // The sounding checks stay 10 ticks inside the edges, while the silent ones come within a
        // tick of them and demand exact zeros.
        EXPECT_GT(peak(110, c.sounds_until - 10), 0.1f);
        // The check above passes if there is sound anywhere in its range; this one looks at the
        // last stretch alone, ticks 180 to 190 for the stream, so music cut off early is noticed.
        EXPECT_GT(peak(c.sounds_until - 20, c.sounds_until - 10), 0.1f) << "up to its end";
        EXPECT_EQ(peak(c.sounds_until + 1, 700), 0.0f) << "after its stop or its end";
        // The envelope covers the full length of the demo, silence included, not just the placed
        // music.
        EXPECT_EQ(result.envelope.Samples(), 700 * kSamplesPerTick);
    }
}

TEST(WaveformTest, TheSampleModuleBeatsOnTheHalfSecondsFromItsStart) {
    // MUSIC starts a module at its first row (the whole second below its lead), and PlaceMusic
    // places it so: the sample module's kicks then fall on the half seconds after its start,
    // as the MP3's do (the live test below), for its whole 32 s. A module's ticks are whole
    // samples at 120 BPM, a little short: the kicks run early by up to 2 ticks at the end, and
    // the beat test's centred window may add one.
    auto module = std::make_shared<SongAudio>();
    module->module_data =
        ReadBytes(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/music/tune.mod");
    ASSERT_FALSE(module->module_data.empty());
    WaveformInput input;
    input.placements.push_back({module, 0, 3300, 0.0});
    input.length_ticks = 3300;
    // The module sounds quieter than the MP3: a lower threshold than the sample demo's.
    input.beat_peak = 0.02f;
    input.beat_amplitude = 0.08f;
    const std::vector<int> beats = ComputeWaveform(input).beat_ticks;
    for (const int beat : beats) {
        const int from_kick = beat % 50;
        EXPECT_LE(std::min(from_kick, 50 - from_kick), 3) << "a beat at " << beat;
    }
    EXPECT_EQ(beats.size(), 64u) << "one beat per kick";
}

class TimelineLiveTest : public StudioTest {
  protected:
    MainWindow& OpenWith(const std::string& script) {
        MainWindow& window = OpenWindow();
        // A failed load is reported with the last captured message, and the window is returned all
        // the same, so the test goes on.
        EXPECT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
        return window;
    }
    // Waits for the lane's computation to end; false when it never showed anything.
    bool WaitForWaveform(MainWindow& window) {
        // Both conditions are needed: an idle feed may have produced nothing, and a waveform on
        // show may still be in the middle of its computation.
        return WaitFor(
            [&] { return !window.Waveforms().Busy() && window.Timeline().Waveform() != nullptr; },
            20000);
    }
    QAction* Action(const char* name) {
        // Looks the action up by object name among all the descendants of the main window and
        // gives null when there is none.
        return window_->GetHandle()->findChild<QAction*>(QString::fromUtf8(name));
    }
    QImage Timeline() {
        QWidget* widget = window_->Timeline().GetHandle();
        // repaint() paints at once instead of queuing an update, so the image reflects a scale set
        // just before. Tests use widget x as image x, which holds at a device pixel ratio of 1.
        widget->repaint();
        return widget->grab().toImage();
    }
    // The waveform's pixels in column x of the lane.
    static int WavePixels(const QImage& image, int x) {
        int count = 0;
        for (int y = TimelineWindow::kRulerHeight;
             y < TimelineWindow::kRulerHeight + TimelineWindow::kLaneHeight; ++y)
            if (image.pixelColor(x, y) == QColor(60, 90, 150)) ++count;
        return count;
    }
    void ResizeClient(int width, int height) {
        auto* frame = static_cast<QMainWindow*>(window_->GetHandle());
        // The menu bar takes its height from the frame, so it is added here to leave the central
        // widget exactly the size asked for.
        frame->resize(width, height + frame->menuBar()->height());
        // The new size may arrive only after some events, hence the wait. A failed ASSERT leaves
        // this helper only, not the test that called it.
        ASSERT_TRUE(
            WaitFor([&] { return frame->centralWidget()->size() == QSize(width, height); }));
        ProcessEvents(20);
    }
};

TEST_F(TimelineLiveTest, WaveformShowsTheSilencesWhereTheyAreAtTwoZooms) {
    // MUSIC starts a stream 0.3 s in: song 0.3-2.3 s and 4.3-6.3 s sound at demo 0-2 s and
    // 4-6 s. The script stops it at 8 s; the demo runs to 13 s (its end + 5 s).
    const std::string script = CopyOfSampleDemo(
        "tone.txt",
        "FXINSTANCE TONE MUSIC MP3 tone.wav\nSYNCTIME 0.0\nFXSTART TONE\nSYNCTIME 8.0\n"
        "FXSTOP TONE\n");
    // The tone has to be on disk before OpenWith loads the script that names it.
    TempDir::WriteFile(
        (demos_.Path() / "data" / "music" / "tone.wav").string(),
        ToneWav(10.0, [](double t) { return (t >= 0.3 && t < 2.3) || (t >= 4.3 && t < 6.3); }));
    MainWindow& window = OpenWith(script);
    ASSERT_TRUE(WaitForWaveform(window));
    ResizeClient(1024, 768);

    struct Span {
        int first_tick, last_tick;
        bool sound;
    };
    // Spans are in demo ticks, 100 to the second: song time 2.3 s less the 0.3 s lead is tick 200.
    // The last span runs through the stop at tick 800 to the end of the demo.
    const Span spans[] = {
        {0, 200, true},
        {200, 400, false},
        {400, 600, true},
        {600, 1300, false},
    };
    // At scale 100 a pixel covers 12.5 ticks, so the first span is 16 pixels wide and columns 2 to
    // 13 are checked; at scale 25 it is 64 pixels wide and columns 2 to 61 are.
    for (const int scale : {100, 25}) {
        SCOPED_TRACE(scale);
        window.Timeline().SetScale(scale);
        const QImage image = Timeline();
        const TimelineView& view = window.Timeline().View();
        for (const Span& span : spans) {
            // Two pixels in from each edge: a column on the edge holds both.
            for (int x = FineX(view, span.first_tick) + 2;
                 x <= FineX(view, span.last_tick) - 3 && x < image.width(); ++x) {
                if (span.sound)
                    EXPECT_GT(WavePixels(image, x), 20) << "sound at x " << x;
                else
                    EXPECT_EQ(WavePixels(image, x), 1) << "silence at x " << x;
            }
        }
    }
}

TEST_F(TimelineLiveTest, BeatsOfTheSampleTuneFallOnTheScriptsHalfSeconds) {
    MainWindow& window = OpenWith(SampleDemo());
    ASSERT_TRUE(WaitForWaveform(window));
    const std::vector<int>& beats = window.Timeline().Waveform()->beat_ticks;
    // 120 BPM from the song's start as heard (its data lead past): a kick on every whole and
    // half second of the demo clock, where the script cuts, so a drag that snaps to a beat
    // lands on a cut's time: ticks 0, 50, 100 ... up to the last half second before the end.
    // The beat test's window is centred on its tick, so a kick may turn it on a tick early,
    // as it turns the engine's on.
    for (const int beat : beats) {
        const int from_kick = beat % 50;
        EXPECT_LE(std::min(from_kick, 50 - from_kick), 1) << "a beat at " << beat;
    }
    EXPECT_EQ(beats.size(), 110u) << "one beat per kick, 0 to 54.5 s";

    // Drawn as ticks along the lane's bottom edge.
    window.Timeline().SetScale(10);
    const QImage image = Timeline();
    const int x = FineX(window.Timeline().View(), beats.front());
    EXPECT_EQ(image.pixelColor(x, TimelineWindow::kRulerHeight + TimelineWindow::kLaneHeight - 2),
              QColor(230, 120, 0));
}

TEST_F(TimelineLiveTest, LanePlacesTheSongWhereTheEngineSoundsIt) {
    // A stream started off the beat grid, and seeks about the demo: at each, the moment of the
    // song the lane shows at the cursor is the one the MUSIC effect is playing there (read from
    // the audio layer, silently at the cursor's time), the start lead included.
    const std::string script = CopyOfSampleDemo(
        "tone.txt",
        "FXINSTANCE TONE MUSIC MP3 tone.wav\nSYNCTIME 1.37\nFXSTART TONE\nSYNCTIME 12.0\n");
    TempDir::WriteFile((demos_.Path() / "data" / "music" / "tone.wav").string(),
                       ToneWav(15.0, [](double) { return true; }));
    MainWindow& window = OpenWith(script);
    window.SetNoSoundOnStop(true);
    const EffectRows& rows = window.Document().Rows();
    MusicEffect* music = nullptr;
    for (const auto& row : rows)
        if (auto* found = dynamic_cast<MusicEffect*>(row->instance)) music = found;
    ASSERT_NE(music, nullptr);
    const std::vector<SongPlacement> placements = PlaceMusic(
        rows, window.EndTick(), [](const EffectRow&) { return std::make_shared<SongAudio>(); });
    ASSERT_EQ(placements.size(), 1u);
    const SongPlacement& lane = placements.front();
    for (const int tick : {137, 200, 505, 999, 1190}) {
        SCOPED_TRACE(tick);
        SeekTo(tick);
        const double heard =
            audio::GetChannelPosition(music->GetChannel(), static_cast<float>(tick) * 0.01f);
        const double shown = lane.song_seconds + (tick - lane.start_tick) * 0.01;
        EXPECT_NEAR(shown, heard, 0.002);
    }
}

TEST_F(TimelineLiveTest, ZoomToFitShowsTheWholeDemoAtTwoWindowSizes) {
    MainWindow& window = OpenWith(SampleDemo());
    for (const int width : {800, 1300}) {
        SCOPED_TRACE(width);
        ResizeClient(width, 700);
        // Starts each round from a scale chosen by hand, so the second width cannot pass on the
        // zoom left by the first.
        window.Timeline().SetScale(3);
        Action("ZoomToFit")->trigger();
        const TimelineView& view = window.Timeline().View();
        const int client = window.Timeline().GetHandle()->width();
        EXPECT_EQ(view.scroll, 0);
        EXPECT_EQ(window.Timeline().Page(), view.length) << "everything is shown";
        EXPECT_LE(TimelineX(view, view.length), client);
        // And no more than that: one tick less per step would not fit.
        EXPECT_LT(int64_t{view.scale - 1} * (client / kPixelsPerStep), view.length);
        EXPECT_EQ(window.Worksheet().View().scale, view.scale) << "the worksheet follows";
    }
}

TEST_F(TimelineLiveTest, CtrlWheelZoomsAroundThePointer) {
    MainWindow& window = OpenWith(SampleDemo());
    ResizeClient(1024, 768);
    QWidget* ruler = window.Timeline().GetHandle();
    struct Case {
        int x, delta, scale;  // the scale it leaves
    };
    // A delta of 120 is one notch. From scale 10, one notch in takes a fifth off and gives 8, one
    // out adds a quarter and gives 12 after rounding down, and two in go by way of 8 to 6.
    const Case cases[] = {{400, 120, 8}, {400, -120, 12}, {100, 240, 6}, {650, -120, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        window.Timeline().SetScale(10);
        // Moves the view by way of the scroll bar, as a dragged thumb does. 2000 is a whole number
        // of 10-tick steps, so rounding to a step does not shift it.
        window.Timeline().ScrollBar()->setSliderPosition(2000);
        window.Timeline().ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
        ASSERT_EQ(window.Timeline().View().scroll, 2000);
        // At x 400 this is 50 steps of 10 ticks past 2000, tick 2500. After zooming to scale 8 the
        // same column spans 400 ticks, so the scroll has to become 2100 to keep it there.
        const int before = TickAtX(window.Timeline().View(), c.x);
        const QPointF at(c.x, 30);
        QWheelEvent wheel(at, ruler->mapToGlobal(at), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(ruler, &wheel);
        EXPECT_EQ(window.Timeline().View().scale, c.scale);
        EXPECT_EQ(TickAtX(window.Timeline().View(), c.x), before);
    }
    // Over the worksheet's time area too, on the same axis (x less the name column).
    {
        window.Timeline().SetScale(10);
        window.Timeline().ScrollBar()->setSliderPosition(2000);
        window.Timeline().ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
        QWidget* sheet = window.Worksheet().GetHandle();
        const int before = TickAtX(window.Timeline().View(), 400);
        // 139 is the width of the name column, so this point lies over the timeline's x 400.
        const QPointF at(139 + 400, 30);
        QWheelEvent wheel(at, sheet->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(sheet, &wheel);
        EXPECT_EQ(window.Timeline().View().scale, 8);
        EXPECT_EQ(TickAtX(window.Timeline().View(), 400), before);
        EXPECT_EQ(window.Worksheet().TickAt(139 + 400), before);
        EXPECT_EQ(window.Worksheet().FirstRow(), 0) << "and the rows do not scroll";
    }
    // Without Ctrl the wheel leaves the zoom alone.
    const QPointF at(400, 30);
    QWheelEvent wheel(at, ruler->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(ruler, &wheel);
    // 8 is the scale left by the worksheet zoom above, so this check depends on running after it.
    EXPECT_EQ(window.Timeline().View().scale, 8);
}

TEST_F(TimelineLiveTest, KeysMoveTheCursor) {
    MainWindow& window = OpenWith(SampleDemo());
    QWidget* frame = window.GetHandle();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    window.Timeline().SetGuideSettings(10, 120);  // beats at 10, 60, 110 ... 510, 560
    struct Case {
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int to;  // -1: the demo's end
    };
    const Case cases[] = {
        {500, Qt::Key_Home, Qt::NoModifier, 0},       {0, Qt::Key_End, Qt::NoModifier, -1},
        {500, Qt::Key_Right, Qt::NoModifier, 501},    {500, Qt::Key_Left, Qt::NoModifier, 499},
        {0, Qt::Key_Left, Qt::NoModifier, 0},         {500, Qt::Key_Right, Qt::ShiftModifier, 510},
        {510, Qt::Key_Right, Qt::ShiftModifier, 560}, {510, Qt::Key_Left, Qt::ShiftModifier, 460},
        {5, Qt::Key_Left, Qt::ShiftModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " key " << c.key);
        window.Timeline().MoveCursorTo(c.from);
        QTest::keyClick(frame, c.key, c.modifiers);
        const int expected = c.to < 0 ? window.EndTick() : c.to;
        EXPECT_EQ(window.Timeline().View().cursor, expected);
        EXPECT_EQ(window.CurrentTick(), expected) << "the picture follows";
        EXPECT_FLOAT_EQ(GetDemoTime(), static_cast<float>(expected) * 0.01f);
        EXPECT_EQ(window.Status().GetText(0), TimeText(expected)) << "and the time shown";
    }
}

TEST_F(TimelineLiveTest, PlayLineTurnsThePageWhilePlaying) {
    MainWindow& window = OpenWith(SampleDemo());
    uint64_t now = 1000;
    // Installed before Play, so playback starts at clock time 1000 and the test alone moves it on.
    window.SetClock([&now] { return now; });
    window.Timeline().SetScale(10);
    const int page = window.Timeline().Page();
    ASSERT_GT(page, 0);
    PanelCommand(kPanelPlay);
    // The frames lie 6 s, or 600 ticks, apart, so the play line can leave the page between two of
    // them without ever touching its edge.
    for (const int seconds : {3, 9, 15, 21}) {
        now = 1000 + static_cast<uint64_t>(seconds) * 1000;
        window.PlayFrame();
        const TimelineView& view = window.Timeline().View();
        const int tick = seconds * 100;
        EXPECT_LE(view.scroll, tick) << seconds;
        // The page is half open: a play line at scroll + page is already off it and should have
        // turned the page.
        EXPECT_LT(tick, view.scroll + page) << seconds;
        EXPECT_EQ(window.Worksheet().View().scroll, view.scroll);
        EXPECT_EQ(window.Worksheet().View().play_mark, tick) << "the worksheet's play line";
    }
    // Stops playback while `now`, which the clock reads by reference, still exists.
    PanelCommand(kPanelStop);
}

TEST_F(TimelineLiveTest, SnapIsRememberedAndReachesBothPanes) {
    MainWindow& window = OpenWindow();
    QAction* snap = Action("Snap");
    ASSERT_NE(snap, nullptr);
    // Every test starts with a fresh settings directory, so this is the default and not a
    // remembered choice.
    EXPECT_TRUE(snap->isChecked()) << "on unless switched off";
    snap->trigger();
    EXPECT_FALSE(window.Snapping());
    EXPECT_FALSE(window.Worksheet().Snapping());
    EXPECT_FALSE(window.Timeline().Snapping());
    // Starts at a value that is neither on nor off, so the 0 below must have come from the store.
    int32_t stored = -1;
    ASSERT_TRUE(ReadSettingInt("", "Snap", stored));
    EXPECT_EQ(stored, 0);

    // Closed explicitly, because OpenWindow builds the new window before it lets go of an old one.
    // `window` and `snap` must not be used after this, so the action is looked up again below.
    window_.reset();
    MainWindow& again = OpenWindow();
    EXPECT_FALSE(again.Snapping());
    EXPECT_FALSE(Action("Snap")->isChecked());
}

}  // namespace
}  // namespace qvn::studio::testing
