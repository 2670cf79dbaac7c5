// The main window with a real GL preview, under Xvfb: layout, playback with an injected clock,
// the prompts with scripted answers, loading and failing to load, window placement.
#include "studio/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "audio/music_effect.h"
#include "runtime/demo_clock.h"
#include "runtime/effect.h"
#include "runtime/script_player.h"
#include "studio/main_layout.h"
#include "studio/settings_store.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

// Each test drives one real main window through its public calls and Qt events, then reads back
// its state and its panes. The fixture supplies the inputs: panel commands, seeks, GUI events,
// queued dialog answers, and a log of errors and traces. In the timed tests now_ is the only
// source of time. A test installs it with SetClock, presses Play, advances now_, and a frame then
// turns the elapsed milliseconds into 10 ms ticks, whether PlayFrame is called by hand or by the
// event loop. A project has to be loaded first, since Play is ignored without one.
PaneRect GeometryOf(const GuiWindow& pane) {
    const QRect g = pane.GetHandle()->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

// Matches whole strings, not parts of them, so a message that is logged with a trailing newline
// must be looked up with it.
bool Contains(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

class MainWindowTest : public StudioTest {
  protected:
    // Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function that
    // returns a reference. A failed load is reported, but the test goes on with an empty window.
    MainWindow& OpenLoaded() {
        MainWindow& window = OpenWindow();
        EXPECT_EQ(window.LoadProjectFile(SampleDemo()), 0) << messages_.LastError();
        return window;
    }
    // Each menu action carries its command number, in decimal, as its Qt object name. A command
    // without an action gives null.
    QAction* MenuAction(int command) {
        return window_->GetHandle()->findChild<QAction*>(QString::number(command));
    }
    // A demo whose script loads no further than instantiation.
    std::string BrokenDemo() {
        return CopyOfSampleDemo("broken.txt",
                                "FXINSTANCE GHOST NOSUCHTYPE\nSYNCTIME 1.0\nFXSTART GHOST\n");
    }

    // Forty days of uptime: a float32 count of seconds would step in quarter seconds by now.
    uint64_t now_ = 40ull * 24 * 3600 * 1000;
};

TEST_F(MainWindowTest, PanesFollowTheLayoutOfTheClientArea) {
    MainWindow& window = OpenWindow();
    auto* frame = static_cast<QMainWindow*>(window.GetHandle());
    // Size the frame so that its client area below the menu bar is 939 x 800.
    const int menu = frame->menuBar()->height();
    frame->resize(939, 800 + menu);
    ASSERT_TRUE(WaitFor([&] { return frame->centralWidget()->size() == QSize(939, 800); }))
        << frame->centralWidget()->width() << " x " << frame->centralWidget()->height();
    ProcessEvents();
    EXPECT_EQ(GeometryOf(window.Preview()), (PaneRect{139, 0, 640, 480}));
    EXPECT_EQ(GeometryOf(window.Timeline()), (PaneRect{139, 480, 800, 72}));
    EXPECT_EQ(GeometryOf(window.Worksheet()), (PaneRect{0, 552, 939, 228}));
    EXPECT_EQ(GeometryOf(window.Panel()), (PaneRect{0, 0, 139, 480}));
    EXPECT_EQ(GeometryOf(window.Status()), (PaneRect{0, 780, 939, 20}));
    EXPECT_EQ(window.Status().GetText(0), "quorvane");
    EXPECT_EQ(window.Status().GetText(1), "") << "no stray text";
    EXPECT_EQ(frame->windowTitle().toStdString(), "quorvane studio");
}

TEST_F(MainWindowTest, SpacePlaysAndPausesWhereThePictureIsAndEscapeGoesBack) {
    MainWindow& window = OpenLoaded();
    QWidget* frame = window.GetHandle();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    window.SetClock([this] { return now_; });
    window.Timeline().MoveCursorTo(1000);
    EXPECT_EQ(window.CurrentTick(), 1000);
    EXPECT_FLOAT_EQ(GetDemoTime(), 10.0f);

    QTest::keyClick(frame, Qt::Key_Space);
    EXPECT_TRUE(window.IsPlaying());
    EXPECT_TRUE(window.PumpRunning());
    now_ += 2500;
    window.PlayFrame();
    EXPECT_EQ(GetDemoTime(), 12.5f);
    EXPECT_EQ(window.Worksheet().View().play_mark, 1250);
    EXPECT_EQ(window.Status().GetText(0), "0:12.50");
    EXPECT_EQ(window.CurrentTick(), 1000) << "the cursor does not move during playback";

    // Space pauses: the cursor, the picture and the time shown stay where playback was.
    QTest::keyClick(frame, Qt::Key_Space);
    EXPECT_FALSE(window.IsPlaying());
    EXPECT_FALSE(window.PumpRunning());
    EXPECT_EQ(window.CurrentTick(), 1250);
    EXPECT_EQ(window.Timeline().View().cursor, 1250);
    EXPECT_FLOAT_EQ(GetDemoTime(), 12.5f);
    EXPECT_EQ(window.Status().GetText(0), "0:12.50");
    window.PlayFrame();  // paused: nothing moves
    EXPECT_FLOAT_EQ(GetDemoTime(), 12.5f);

    // Space again resumes there; Escape stops and goes back to where that play began.
    QTest::keyClick(frame, Qt::Key_Space);
    now_ += 700;
    window.PlayFrame();
    EXPECT_FLOAT_EQ(GetDemoTime(), 13.2f);
    messages_.Clear();
    QTest::keyClick(frame, Qt::Key_Escape);
    EXPECT_FALSE(window.IsPlaying());
    EXPECT_EQ(window.CurrentTick(), 1250);
    EXPECT_EQ(window.Timeline().View().cursor, 1250);
    EXPECT_FLOAT_EQ(GetDemoTime(), 12.5f);
    EXPECT_TRUE(Contains(messages_.Traces(), "DemoControl::RunToTime(12.500000)\n"));
    EXPECT_EQ(window.Status().GetText(0), "0:12.50");

    // The panel's Pause pauses as Space does, its Stop goes back as Escape does.
    PanelCommand(kPanelPlay);
    now_ += 300;
    window.PlayFrame();
    PanelCommand(kPanelPause);
    EXPECT_EQ(window.CurrentTick(), 1280);
    PanelCommand(kPanelPlay);
    now_ += 300;
    window.PlayFrame();
    PanelCommand(kPanelStop);
    EXPECT_EQ(window.CurrentTick(), 1280);
    EXPECT_FLOAT_EQ(GetDemoTime(), 12.8f);

    // A seek while playing restarts the clock at the new tick.
    PanelCommand(kPanelPlay);
    now_ += 300;
    SeekTo(200);
    now_ += 100;
    window.PlayFrame();
    EXPECT_FLOAT_EQ(GetDemoTime(), 2.1f);
    PanelCommand(kPanelStop);
}

TEST_F(MainWindowTest, PlaybackStopsAtTheEndOrGoesRoundWithViewLoop) {
    MainWindow& window = OpenLoaded();
    QWidget* frame = window.GetHandle();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    window.SetClock([this] { return now_; });
    const int end = window.EndTick();
    ASSERT_EQ(end, 5500) << "the sample demo's last SYNCTIME";
    window.Timeline().MoveCursorTo(end - 100);
    QTest::keyClick(frame, Qt::Key_Space);
    now_ += 2000;
    window.PlayFrame();
    EXPECT_FALSE(window.IsPlaying()) << "stopped at the end";
    EXPECT_FALSE(window.PumpRunning());
    EXPECT_EQ(window.CurrentTick(), end);
    EXPECT_EQ(window.Timeline().View().cursor, end);
    EXPECT_FLOAT_EQ(GetDemoTime(), 55.0f);
    EXPECT_EQ(window.Status().GetText(0), "0:55.00");
    // Play from the end starts over.
    QTest::keyClick(frame, Qt::Key_Space);
    EXPECT_TRUE(window.IsPlaying());
    EXPECT_EQ(window.Timeline().View().cursor, 0);
    now_ += 500;
    window.PlayFrame();
    EXPECT_FLOAT_EQ(GetDemoTime(), 0.5f);
    QTest::keyClick(frame, Qt::Key_Escape);

    QAction* loop = window.GetHandle()->findChild<QAction*>(QStringLiteral("Loop"));
    ASSERT_NE(loop, nullptr);
    EXPECT_FALSE(loop->isChecked()) << "off unless switched on";
    loop->trigger();
    EXPECT_TRUE(window.Looping());
    window.Timeline().MoveCursorTo(end - 100);
    QTest::keyClick(frame, Qt::Key_Space);
    now_ += 1500;
    window.PlayFrame();
    EXPECT_TRUE(window.IsPlaying()) << "round again";
    EXPECT_FLOAT_EQ(GetDemoTime(), 0.0f);
    now_ += 250;
    window.PlayFrame();
    EXPECT_FLOAT_EQ(GetDemoTime(), 0.25f);
    QTest::keyClick(frame, Qt::Key_Escape);
    EXPECT_EQ(window.CurrentTick(), end - 100) << "Stop goes back to where playback began";

    window_.reset();
    MainWindow& again = OpenWindow();
    EXPECT_TRUE(again.Looping()) << "remembered";
}

TEST_F(MainWindowTest, TheStatusBarShowsTheMusicToClockDifferenceWhilePlaying) {
    struct Case {
        const char* name;
        std::string script;
        const char* playing;  // the text's start while playing
        bool music;
    };
    const Case cases[] = {
        {"no music",
         CopyOfSampleDemo("quiet.txt",
                          "FXINSTANCE BARS BORDER\nSYNCTIME 0.0\n"
                          "FXSTART BARS\nSYNCTIME 30.0\n"),
         "-", false},
        {"music heard through the output", SampleDemo(), "A/V ", true},
    };
    // The studio's tests run without sound; here the music is heard through SDL's dummy
    // output, which takes sound in blocks at the real rate. The frames run on the test's clock,
    // first at once (the output may not have taken a block yet: the song is heard at its start)
    // and again once it has (its position has moved on).
    ASSERT_EQ(StartMusicSystem("dummy"), 0);
    SetMusicMuted(false);
    for (const Case& c : cases) {
        MainWindow& window = OpenWindow();
        ASSERT_EQ(window.LoadProjectFile(c.script), 0) << messages_.LastError();
        window.SetClock([this] { return now_; });
        EXPECT_EQ(window.Status().GetSyncText(), "") << c.name << ": nothing while stopped";
        PanelCommand(kPanelPlay);
        const auto five_frames = [&] {
            for (int frame = 0; frame < 5; ++frame) {
                now_ += 16;
                window.PlayFrame();
            }
        };
        five_frames();
        EXPECT_EQ(window.Status().GetSyncText().rfind(c.playing, 0), 0u)
            << c.name << ", at the start: " << window.Status().GetSyncText();
        if (c.music) {
            ASSERT_TRUE(WaitFor([&] {
                return HeardMusicTime(window.Demo().GetPlayer().Running()) > 0.0;
            })) << c.name;
            five_frames();
            EXPECT_EQ(window.Status().GetSyncText().rfind(c.playing, 0), 0u)
                << c.name << ", moving on: " << window.Status().GetSyncText();
        }
        PanelCommand(kPanelStop);
        EXPECT_EQ(window.Status().GetSyncText(), "") << c.name;
    }
    StopMusicSystem();
}

TEST_F(MainWindowTest, PlayWithNothingLoadedIsIgnoredAndStopAlwaysStops) {
    MainWindow& window = OpenWindow();
    PanelCommand(kPanelPlay);
    EXPECT_FALSE(window.IsPlaying());
    EXPECT_FALSE(window.PumpRunning());
    QAction* play_pause = window.GetHandle()->findChild<QAction*>(QStringLiteral("PlayPause"));
    play_pause->trigger();
    EXPECT_FALSE(window.IsPlaying());
    PanelCommand(kPanelStop);
    EXPECT_FALSE(window.IsPlaying());
    window.PlayFrame();  // safe with nothing loaded
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

TEST_F(MainWindowTest, PlaybackRunsFromTheEventLoop) {
    MainWindow& window = OpenLoaded();
    window.SetClock([this] { return now_; });
    PanelCommand(kPanelPlay);
    // The clock jumps once and then stands still. However many frames the event loop manages to
    // run, each one computes the same time, so the wait below settles on 1.23 s.
    now_ += 1234;
    // 1234 ms are 123 whole ticks.
    ASSERT_TRUE(WaitFor([] { return std::abs(GetDemoTime() - 1.23f) < 1e-4f; }, 5000))
        << GetDemoTime();
    PanelCommand(kPanelStop);
    EXPECT_FALSE(window.PumpRunning());
}

TEST_F(MainWindowTest, PointerOverThePreviewShowsPictureCoordinates) {
    MainWindow& window = OpenWindow();
    QWidget* preview = window.Preview().GetHandle();
    const auto move_to = [&](QPointF position) {
        // The event is built by hand and delivered synchronously, so the result does not depend on
        // where the real pointer is, and the status text can be read right after the call.
        QMouseEvent move(QEvent::MouseMove, position, preview->mapToGlobal(position), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &move);
    };
    // Picture coordinates are those of a 640 x 480 picture whatever the pane's size. At 320 x 240
    // each pixel counts double: 160 becomes 320 and 319 becomes 638.
    window.Preview().Resize(320, 240);
    move_to({160, 120});
    EXPECT_EQ(window.Status().GetText(1), "320 : 240");
    move_to({319, 0});
    EXPECT_EQ(window.Status().GetText(1), "638 : 0");
    // A pane squeezed to nothing has no coordinates, and nothing divides by zero.
    window.Preview().Resize(0, 0);
    // The text stays at the last valid position, which shows that the move over the empty pane was
    // dropped and not reported as 0 : 0.
    move_to({0, 0});
    EXPECT_EQ(window.Status().GetText(1), "638 : 0");
    int x = -1, y = -1;
    EXPECT_FALSE(PreviewWindow::ToPictureCoordinates(5, 5, 0, 480, &x, &y));
    EXPECT_FALSE(PreviewWindow::ToPictureCoordinates(5, 5, 640, 0, &x, &y));
}

// The unsaved-work prompt in front of a load: each row is one user's answers. Yes saves the
// project in place, without a file dialog; a save fails where the script's file has become a
// folder.
TEST_F(MainWindowTest, UnsavedWorkPromptBeforeLoading) {
    const std::string script = CopyOfSampleDemo();
    const std::string sample = ReadBytes(script);
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        bool save_fails;
        bool open_dialog_shown;  // the load went on
        bool unsaved_after;
        bool save_error_shown;
    };
    const Case cases[] = {
        {"cancel stops", {Answer::kCancel}, false, false, true, false},
        {"no goes on", {Answer::kNo}, false, true, true, false},
        {"failed save, keep the work", {Answer::kYes, Answer::kNo}, true, false, true, true},
        {"failed save, discard", {Answer::kYes, Answer::kYes}, true, true, true, true},
        {"yes saves in place and goes on", {Answer::kYes}, false, true, false, false},
    };
    MainWindow& window = OpenWindow();
    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(script);
        if (c.save_fails)
            std::filesystem::create_directory(script);
        else
            TempDir::WriteFile(script, sample);
        SendEvent(GuiEvent{&kWorkModified});
        ASSERT_TRUE(window.IsUnsaved());
        dialogs_.asked.clear();
        dialogs_.answers.assign(c.answers.begin(), c.answers.end());
        dialogs_.open_paths = {std::nullopt};  // the user then cancels the open dialog
        messages_.Clear();
        EXPECT_EQ(window.LoadProject(), 0);
        EXPECT_EQ(Contains(dialogs_.asked, "open"), c.open_dialog_shown);
        EXPECT_FALSE(Contains(dialogs_.asked, "save")) << "the project has its file";
        EXPECT_EQ(window.IsUnsaved(), c.unsaved_after);
        EXPECT_EQ(Contains(messages_.Errors(), "Failed to save demo\n"), c.save_error_shown);
        // Cancelling the open dialog leaves the project as it was.
        EXPECT_TRUE(window.IsLoaded());
        EXPECT_TRUE(dialogs_.answers.empty());
    }
    // What was saved is the loaded script, byte for byte, and it loads again.
    EXPECT_EQ(ReadBytes(script), sample);
    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    EXPECT_EQ(window.EndTick(), 5500);
}

TEST_F(MainWindowTest, ClosingWithUnsavedWorkAsksFirst) {
    const std::string script = CopyOfSampleDemo();
    MainWindow& window = OpenWindow();
    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    SendEvent(GuiEvent{&kWorkModified});
    dialogs_.answers = {Answer::kCancel};
    EXPECT_FALSE(window.GetHandle()->close());
    EXPECT_TRUE(window.IsAlive());
    EXPECT_TRUE(window.IsLoaded());
    dialogs_.answers = {Answer::kNo};
    EXPECT_TRUE(window.GetHandle()->close());
    EXPECT_FALSE(window.IsAlive());
    EXPECT_FALSE(window.IsLoaded());

    // Yes saves in place and closes.
    MainWindow& again = OpenWindow();
    ASSERT_EQ(again.LoadProjectFile(script), 0) << messages_.LastError();
    SendEvent(GuiEvent{&kWorkModified});
    std::filesystem::remove(script);
    dialogs_.asked.clear();
    dialogs_.answers = {Answer::kYes};
    EXPECT_TRUE(again.GetHandle()->close());
    EXPECT_FALSE(again.IsAlive());
    EXPECT_FALSE(ReadBytes(script).empty());
    EXPECT_EQ(dialogs_.asked.size(), 1u) << "the question, and no file dialog";
}

// Save writes the project's own file; Save As, New and Open Recent change which file that is;
// the title names it and marks unsaved work.
TEST_F(MainWindowTest, SaveInPlaceSaveAsNewAndOpenRecent) {
    const std::string script = CopyOfSampleDemo();
    const std::string sample = ReadBytes(script);
    MainWindow& window = OpenWindow();
    QWidget* frame = window.GetHandle();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    EXPECT_EQ(frame->windowTitle().toStdString(), "quorvane studio");
    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    EXPECT_EQ(frame->windowTitle().toStdString(), "demo.txt - quorvane studio");
    SendEvent(GuiEvent{&kWorkModified});
    EXPECT_EQ(frame->windowTitle().toStdString(), "*demo.txt - quorvane studio");

    // Ctrl+S, twice: no dialog, no question, the same file.
    std::filesystem::remove(script);
    QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ReadBytes(script), sample) << "an unedited project saves the bytes it read";
    QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(dialogs_.asked.empty());
    EXPECT_FALSE(window.IsUnsaved());
    EXPECT_EQ(frame->windowTitle().toStdString(), "demo.txt - quorvane studio");

    // Ctrl+Shift+S asks, and the new file is the project's from then on.
    const std::string copy = (std::filesystem::path(script).parent_path() / "copy.txt").string();
    dialogs_.save_paths = {copy};
    QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs_.asked, std::vector<std::string>{"save"});
    EXPECT_EQ(ReadBytes(copy), sample);
    EXPECT_EQ(window.ScriptPath(), copy);
    EXPECT_EQ(frame->windowTitle().toStdString(), "copy.txt - quorvane studio");
    SendEvent(GuiEvent{&kWorkModified});
    std::filesystem::remove(copy);
    QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ReadBytes(copy), sample);
    EXPECT_EQ(dialogs_.asked.size(), 1u);

    // New: a place for a file that is not there yet, then an empty project from it.
    const std::string fresh = (std::filesystem::path(script).parent_path() / "fresh.txt").string();
    dialogs_.save_paths = {script};  // taken: refused, nothing replaced
    messages_.Clear();
    window.OnMenuCommand(kMenuNew);
    EXPECT_NE(messages_.LastError().find("already exists"), std::string::npos);
    EXPECT_EQ(ReadBytes(script), sample);
    EXPECT_EQ(window.ScriptPath(), copy);
    dialogs_.save_paths = {fresh};
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(window.IsLoaded()) << messages_.LastError();
    EXPECT_EQ(window.ScriptPath(), fresh);
    EXPECT_TRUE(window.Document().Rows().empty());
    EXPECT_EQ(frame->windowTitle().toStdString(), "fresh.txt - quorvane studio");

    // Open Recent lists the files, newest first, and opens one.
    EXPECT_EQ(window.RecentFiles(), (std::vector<std::string>{fresh, copy, script}));
    auto* recent = frame->findChild<QMenu*>(QStringLiteral("OpenRecent"));
    ASSERT_NE(recent, nullptr);
    QMetaObject::invokeMethod(recent, "aboutToShow");
    ASSERT_EQ(recent->actions().size(), 3);
    EXPECT_EQ(recent->actions()[1]->text().toStdString(), copy);
    recent->actions()[2]->trigger();
    EXPECT_EQ(window.ScriptPath(), script);
    EXPECT_EQ(window.EndTick(), 5500);
    EXPECT_EQ(window.RecentFiles(), (std::vector<std::string>{script, fresh, copy}));
}

TEST_F(MainWindowTest, FailedLoadAfterAGoodOneEndsEmptyAndClean) {
    MainWindow& window = OpenLoaded();
    ASSERT_TRUE(window.IsLoaded());
    ASSERT_EQ(ActivePlayer(), &window.Demo().GetPlayer());
    // Starts playback so that the failing load has something to stop: the pump must not go on
    // running frames of a demo that has been torn down.
    PanelCommand(kPanelPlay);
    ASSERT_TRUE(window.IsPlaying());

    messages_.Clear();
    EXPECT_EQ(window.LoadProjectFile(BrokenDemo()), -1);
    EXPECT_TRUE(Contains(messages_.Errors(), "Failed to instantiate effect GHOST"))
        << messages_.LastError();
    EXPECT_FALSE(window.IsLoaded());
    EXPECT_FALSE(window.IsPlaying());
    EXPECT_FALSE(window.PumpRunning());
    EXPECT_TRUE(window.Document().Empty());
    // The active player is a global pointer into this window's demo. It has to be reset, or other
    // code would keep reaching a player that has no commands.
    EXPECT_EQ(ActivePlayer(), nullptr);
    EXPECT_FALSE(window.Worksheet().ProjectLoaded());
    EXPECT_FALSE(window.Preview().ShowsPicture());
    EXPECT_EQ(window.Demo().GetPlayer().GetCommands(), nullptr);

    // Everything a user can do next is safe: paint, play, save, the menus, another failure.
    window.Preview().GetHandle()->grab();
    window.GetHandle()->repaint();
    PanelCommand(kPanelPlay);
    EXPECT_FALSE(window.IsPlaying());
    window.PlayFrame();
    SeekTo(300);
    dialogs_.save_paths = {(demos_.Path() / "empty.txt").string()};
    // Saving an empty project is allowed and counts as a success.
    EXPECT_EQ(window.SaveProject(), 0);
    dialogs_.save_paths = {std::nullopt};
    window.OnMenuCommand(kMenuSave);
    dialogs_.open_paths = {std::nullopt};
    window.OnMenuCommand(kMenuLoad);
    // The worksheet too: painting, a right click, undo, Delete and Insert Effect do nothing.
    QWidget* sheet = window.Worksheet().GetHandle();
    sheet->grab();
    for (const QPoint at : {QPoint(60, 10), QPoint(300, 10)}) {
        QMouseEvent press(QEvent::MouseButtonPress, at, sheet->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(sheet, &press);
    }
    for (const int command : {kMenuUndo, kMenuRedo, kMenuDeleteItem, kMenuInsertEffect})
        window.OnMenuCommand(command);
    // A second failure, this time with no project to tear down and a file that does not exist.
    EXPECT_EQ(window.LoadProjectFile((demos_.Path() / "missing.txt").string()), -1);
    ProcessEvents();

    // And a good load afterwards works as ever.
    messages_.Clear();
    ASSERT_EQ(window.LoadProjectFile(SampleDemo()), 0) << messages_.LastError();
    EXPECT_TRUE(window.IsLoaded());
    EXPECT_EQ(ActivePlayer(), &window.Demo().GetPlayer());
    EXPECT_TRUE(window.Preview().ShowsPicture());
}

TEST_F(MainWindowTest, LoadRemembersTheFileAndRebuildsTheScript) {
    MainWindow& window = OpenWindow();
    dialogs_.open_paths = {SampleDemo()};
    ASSERT_EQ(window.LoadProject(), 0) << messages_.LastError();
    std::string last_opened;
    EXPECT_TRUE(ReadSettingString("", "LastOpened", last_opened));
    EXPECT_EQ(last_opened, SampleDemo());
    EXPECT_FALSE(window.IsUnsaved());
    // The sample's last SYNCTIME is 55 s: the timeline shows 5 s beyond it.
    EXPECT_EQ(window.EndTick(), 5500);
    EXPECT_EQ(window.Timeline().View().length, 6000);
    EXPECT_NE(window.Demo().GetPlayer().GetCommands(), nullptr);

    // Cancelling the open dialog changes nothing, the unsaved flag included.
    SendEvent(GuiEvent{&kWorkModified});
    // The load asks about the modified work first. No skips the save, and the cancelled open
    // dialog then ends the load before anything is replaced, so the flag stays set.
    dialogs_.answers = {Answer::kNo};
    dialogs_.open_paths = {std::nullopt};
    EXPECT_EQ(window.LoadProject(), 0);
    EXPECT_TRUE(window.IsLoaded());
    EXPECT_TRUE(window.IsUnsaved());
}

TEST_F(MainWindowTest, MenusActOrAreDisabled) {
    MainWindow& window = OpenWindow();
    const struct {
        int command;
        bool enabled;
    } items[] = {{kMenuNew, true},      {kMenuLoad, true},     {kMenuSave, true},
                 {kMenuImport, false},  {kMenuExport, false},  {kMenuExit, true},
                 {kMenuPreview, false}, {kMenuToolbar, false}, {kMenuAbout, true}};
    for (const auto& item : items) {
        QAction* action = MenuAction(item.command);
        ASSERT_NE(action, nullptr) << item.command;
        EXPECT_EQ(action->isEnabled(), item.enabled) << action->text().toStdString();
    }
    EXPECT_EQ(MenuAction(kMenuLoad)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(MenuAction(kMenuSave)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(MenuAction(kMenuSaveAs)->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_EQ(MenuAction(kMenuNew)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(MenuAction(kMenuExit)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(MenuAction(kMenuExportVideo)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_EQ(MenuAction(kMenuLog)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_EQ(window.GetHandle()->findChild<QAction*>(QStringLiteral("ZoomToFit"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_0));

    dialogs_.open_paths = {SampleDemo()};
    MenuAction(kMenuLoad)->trigger();
    EXPECT_TRUE(window.IsLoaded());
    const std::string saved = (demos_.Path() / "menu.txt").string();
    dialogs_.save_paths = {saved};
    MenuAction(kMenuSaveAs)->trigger();
    EXPECT_FALSE(ReadBytes(saved).empty());
    MenuAction(kMenuExit)->trigger();
    EXPECT_FALSE(window.IsAlive());
}

TEST_F(MainWindowTest, PlacementIsSavedOnCloseAndRestoredClamped) {
    {
        MainWindow& window = OpenWindow();
        window.GetHandle()->setGeometry(40, 50, 900, 700);
        // Lets the new geometry take effect before Close stores it.
        ProcessEvents();
        window.Close();
    }
    int32_t x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(ReadSettingInt("", "X", x) && ReadSettingInt("", "Y", y) &&
                ReadSettingInt("", "Width", width) && ReadSettingInt("", "Height", height));
    EXPECT_EQ((PaneRect{x, y, width, height}), (PaneRect{40, 50, 900, 700}));

    // Destroys the first window, so that the next one has to take its placement from the settings.
    window_.reset();
    OpenWindow();
    EXPECT_EQ(window_->GetHandle()->geometry(), QRect(40, 50, 900, 700));
    // Must come before the settings are edited: closing stores the window's geometry and would
    // overwrite the values written below.
    window_->Close();

    // A placement from a bigger screen comes back on this one.
    WriteSettingInt("", "X", 5000);
    // Only X and Width are changed; Y and Height keep their stored 50 and 700. The width is first
    // cut to the screen's, and X then has to move back to the screen's left edge for the window to
    // fit.
    WriteSettingInt("", "Width", 99999);
    window_.reset();
    OpenWindow();
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    // QRect::contains wants the whole rectangle inside, so this fails if either the size or the
    // position was left unclamped.
    EXPECT_TRUE(screen.contains(window_->GetHandle()->geometry()))
        << window_->GetHandle()->geometry().x() << " " << window_->GetHandle()->geometry().width();
}

}  // namespace
}  // namespace qvn::studio::testing
