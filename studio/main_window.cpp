// The studio's main window.
//
// Sections: the frame widget · layout · life of the window · engine calls · events · playback ·
// frame export · project settings · project flows · saving · data reload · menus.
#include "studio/main_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "app/atomic_file.h"
#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "audio/music_effect.h"
#include "engine/reload_policy.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "runtime/data_reload.h"
#include "runtime/frame_export.h"
#include "runtime/picture_shape.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "shaders/shader_manager.h"
#include "studio/demo_copy.h"
#include "studio/frame_export.h"
#include "studio/main_layout.h"
#include "studio/project_files.h"
#include "studio/project_settings_dialog.h"
#include "studio/release_export.h"
#include "studio/rocket_server.h"
#include "studio/routed_widget.h"
#include "studio/settings_store.h"
#include "studio/splash_picture.h"
#include "studio/timeline_math.h"
#include "studio/video_export.h"
#include "studio/waveform.h"
#include "studio/waveform_feed.h"
#include "tracks/demo_tracks.h"
#include "tracks/sync_import.h"
#include "tracks/track_export.h"

namespace qvn::studio {

namespace {

// Points into the demo_ of the window that has a project loaded and owns nothing. LoadProjectFile
// sets it once the demo has loaded, TearDownProject clears it, and the destructor clears it again
// if it still names this window's player.
ScriptPlayer* g_active_player = nullptr;

constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;
// How long a script given at start waits for the preview's GL context.
constexpr int kContextWaitMs = 10000;

// The steady clock does not jump when the system time is changed. Its zero point means nothing, so
// callers may use differences between two readings but not a reading by itself.
uint64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A tick is a hundredth of a second: tick 250 is 2.5 seconds. The tick positions in this class use
// this unit, and milliseconds are ticks times ten.
float TickToSeconds(int tick) {
    return static_cast<float>(tick) * 0.01f;
}

// Paths given to the engine must survive its change of working directory.
std::string AbsolutePath(const std::string& path) {
    // The error_code overload reports failure without throwing, and the path then comes back as it
    // was given. On success "." and ".." parts are folded without touching the disk, so two
    // spellings of one path compare equal, which SaveTo relies on when it compares with
    // script_path_.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// Holds a flag true for one scope. The destructor sets it to false rather than to its earlier
// value, so a nested guard on the same flag would clear it too early: test the flag before making
// a guard, as the users of in_frame_ and reloading_ do.
class FrameGuard {
  public:
    explicit FrameGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FrameGuard() { flag_ = false; }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

  private:
    bool& flag_;
};

}  // namespace

ScriptPlayer* ActivePlayer() {
    return g_active_player;
}

// ---- The frame widget ------------------------------------------------------------------------

// The top-level window: a menu bar above a client area where the panes live. Its close
// request goes to the MainWindow; the client area's size changes arrange the panes.
class MainFrame final : public QMainWindow {
  public:
    // The central widget is the area the panes are laid out in; it passes its events to the same
    // GuiWindow as the frame does.
    explicit MainFrame(GuiWindow* window) : window_(window) {
        setCentralWidget(new RoutedWidget(window, this));
    }
    // Cuts the link back to the MainWindow. The destructor calls it before it closes the panes, so
    // a late close event no longer reaches an object that is being destroyed.
    void Detach() { window_ = nullptr; }

  protected:
    bool event(QEvent* event) override {
        // A true result ends the event here and QMainWindow does not see it, which keeps the
        // window open. Otherwise the base class handles the close in the usual way.
        if (event->type() == QEvent::Close && GuiWindow::Route(window_, this, event)) return true;
        return QMainWindow::event(event);
    }

  private:
    GuiWindow* window_;
};

// ---- Layout ----------------------------------------------------------------------------------

void MainLayout::Arrange() {
    int width = 0, height = 0;
    window_.GetClientSize(&width, &height);
    // The border is passed as 0, so the worksheet ends exactly where the status bar begins: with a
    // height of 768 in 4:3 it runs from 532 to 748, and the bar takes the last 20 pixels.
    const MainLayoutRects rects = ComputeMainLayout(width, height, 0, window_.wide_);
    const auto place = [](GuiWindow& pane, const PaneRect& rect) {
        pane.Move(rect.x, rect.y);
        pane.Resize(rect.width, rect.height);
    };
    place(window_.preview_, rects.preview);
    place(window_.timeline_, rects.timeline);
    place(window_.worksheet_, rects.worksheet);
    place(window_.control_panel_, rects.control_panel);
    place(window_.status_bar_, rects.status_bar);
    window_.status_bar_.SetParts(rects.status_part_edge);
}

// ---- Life of the window ----------------------------------------------------------------------

MainWindow::MainWindow() : clock_(SteadyMilliseconds) {}

MainWindow::~MainWindow() {
    // When a close request has already run Close, both flags are false and the teardown is not
    // repeated.
    if (alive_ || display_up_) Close();
    watcher_.Stop();
    // The panes go before the frame; nothing may call back into this object meanwhile.
    preview_.SetContextLostHandler(nullptr);
    preview_.SetContextReadyHandler(nullptr);
    if (auto* frame = static_cast<MainFrame*>(handle_)) frame->Detach();
    pump_.reset();
    status_bar_.Close();
    control_panel_.Close();
    preview_.Close();
    worksheet_.Close();
    timeline_.Close();
    // The player lives inside demo_, so the pointer would dangle once this object is gone. The
    // comparison leaves another window's player in place.
    if (g_active_player == &demo_.GetPlayer()) g_active_player = nullptr;
    log_.Detach();
}

// Builds the frame, then the panes, then the wiring between them. alive_ stays false until the
// end, so size messages that arrive while the panes are still being opened arrange nothing, and a
// failure that returns -1 leaves no placement to be saved by Close.
int MainWindow::Open(GuiWindow*) {
    MainFrame* frame = nullptr;
    // The factory also hands the new frame out through the captured local, so the code below can
    // use it as a MainFrame without casting handle_.
    const WidgetFactory make_frame = [this, &frame](QWidget*) -> QWidget* {
        frame = new MainFrame(this);
        return frame;
    };
    if (CreateHandle(kTitle, nullptr, make_frame) != 0) return -1;
    client_ = frame->centralWidget();
    frame->setWindowIcon(
        QIcon(DrawSplashPicture().scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    int32_t snap = 1;
    ReadSettingInt("", "Snap", snap);
    snapping_ = snap != 0;
    int32_t loop = 0;
    ReadSettingInt("", "Loop", loop);
    loop_ = loop != 0;
    log_.Attach();
    // The Snap and Loop actions take their check marks from snapping_ and loop_, so both settings
    // must have been read before this call.
    BuildMenu();
    RestorePlacement();

    document_.Clear();
    if (timeline_.Open(this) != 0 || worksheet_.Open(this) != 0 || preview_.Open(this) != 0 ||
        control_panel_.Open(this) != 0 || status_bar_.Open(this) != 0)
        return -1;
    timeline_.AddListener(this);
    worksheet_.AddListener(this);
    worksheet_.SetDialogs(&Dialogs());
    // Effect work started by the worksheet runs through WithEffects, so it finds the preview's
    // context and the player's shaders current.
    worksheet_.SetEffectRunner(
        [this](const std::function<int()>& work) { return WithEffects(work); });
    worksheet_.SetSnapping(snapping_);
    // The timeline owns the scale. A zoom asked for over the worksheet goes to the timeline first,
    // and the worksheet gets its new view back through the kViewChanged branch of OnEvent.
    worksheet_.SetZoomHandler([this](int x, int notches) { timeline_.ZoomAt(x, notches); });
    timeline_.SetSnapping(snapping_);
    // The cursor snaps to every item and to the beats heard in the music.
    timeline_.SetSnapMarks([this] {
        std::vector<int> marks = worksheet_.ItemTicks();
        if (const WaveformResult* waveform = timeline_.Waveform())
            marks.insert(marks.end(), waveform->beat_ticks.begin(), waveform->beat_ticks.end());
        return marks;
    });
    waveform_feed_ = std::make_unique<WaveformFeed>(timeline_, worksheet_);
    preview_.AddListener(this);
    control_panel_.AddListener(this);
    preview_.SetContextLostHandler([this] { OnPreviewContextLost(); });
    preview_.SetContextReadyHandler([this] {
        // A context that becomes ready with no script waiting needs no action; a later load finds
        // it through HasContext.
        if (pending_script_.empty()) return;
        // Not from inside the widget's initialisation: loading renders and may show boxes.
        QTimer::singleShot(0, handle_, [this] {
            // A moved-from string has an unspecified value, so it is cleared explicitly. The
            // timeout in LoadWhenReady tests the same string, and whichever of the two runs first
            // takes the path and leaves the other nothing to load.
            const std::string path = std::move(pending_script_);
            pending_script_.clear();
            if (!path.empty() && LoadProjectFile(path) != 0) ErrorBox("Failed to load demo\n");
        });
    });

    pump_ = std::make_unique<QTimer>();
    // An interval of 0 fires once per pass of the event loop. Frames then come as fast as the loop
    // turns, while input and paints are still handled between them.
    pump_->setInterval(0);
    // The connection has no context object, so it lasts as long as the timer. That is why the
    // destructor resets pump_ before it closes the panes PlayFrame draws into.
    QObject::connect(pump_.get(), &QTimer::timeout, [this] { PlayFrame(); });

    SetLayout(&layout_);
    created_ = true;
    // Set before Show, so that size messages caused by showing the window already arrange the
    // panes. The explicit Arrange below covers sizes that were reported before this point.
    alive_ = true;
    Show();
    layout_.Arrange();
    return 0;
}

// The project goes before the display because its instances use the device. A second call finds
// display_up_ and alive_ false, so the display is not shut down again and the placement is not
// written again.
int MainWindow::Close() {
    TearDownProject();
    ShutdownDisplay();
    if (alive_) SavePlacement();
    alive_ = false;
    return 0;
}

void MainWindow::RestorePlacement() {
    // These are the values for a first start: a 1024 x 768 client area at the screen's origin.
    int32_t x = 0, y = 0, width = kDefaultWidth, height = kDefaultHeight;
    ReadSettingInt("", "X", x);
    ReadSettingInt("", "Y", y);
    ReadSettingInt("", "Width", width);
    ReadSettingInt("", "Height", height);
    PaneRect placement{x, y, width, height};
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Only the primary screen is considered. With an available width of 1920, a window 1024
        // wide saved at x = 3000 comes back at 1920 - 1024 = 896.
        placement = ClampToScreen(
            placement, {available.x(), available.y(), available.width(), available.height()});
    }
    handle_->setGeometry(placement.x, placement.y, placement.width, placement.height);
}

void MainWindow::SavePlacement() {
    // Without a handle there is no geometry to read.
    if (!handle_) return;
    // A maximised or minimised window comes back at its normal place and size.
    const bool normal =
        !handle_->isMaximized() && !handle_->isMinimized() && !handle_->isFullScreen();
    const QRect placement = normal ? handle_->geometry() : handle_->normalGeometry();
    bool saved = WriteSettingInt("", "X", placement.x());
    // The write stands on the left of && so that it is carried out even when an earlier one
    // failed; the other way round, the first failure would skip the remaining values.
    saved = WriteSettingInt("", "Y", placement.y()) && saved;
    saved = WriteSettingInt("", "Width", placement.width()) && saved;
    saved = WriteSettingInt("", "Height", placement.height()) && saved;
    if (!saved) Trace("MainWindow: the window placement could not be saved\n");
}

// ---- Engine calls ----------------------------------------------------------------------------

// Makes the preview's context current for engine calls. Qt has used the context in between,
// so the device's shadow of GL state is stale.
class MainWindow::GlScope {
  public:
    // Test the scope before making engine calls, since the context may not be available. There is
    // no destructor: the context stays current after the scope ends, and RenderFrameTimes depends
    // on that.
    explicit GlScope(MainWindow& window) : current_(window.preview_.MakeContextCurrent()) {
        // The device is asked only when the context is current, and it may not exist yet:
        // LoadProjectFile opens a scope before the display is initialised.
        if (current_)
            if (gfx::Device* device = gfx::display::GetDevice()) device->ForgetGlState();
    }
    explicit operator bool() const { return current_; }

  private:
    bool current_;
};

// Runs engine work outside a frame and returns its result. Without a context it returns -1 and the
// work is not called, so anything the work would have filled in keeps its initial value.
int MainWindow::WithEffects(const std::function<int()>& work) {
    GlScope gl(*this);
    if (!gl) return -1;
    // The scope lasts until the work has returned, so shader lookups made inside it go to this
    // demo's shaders.
    shaders::CurrentShadersScope current(demo_.GetPlayer().Shaders());
    return work();
}

void MainWindow::ShutdownDisplay() {
    // Makes the call harmless when the display is already down, so Close and the failure paths of
    // LoadProjectFile can call it without checking first.
    if (!display_up_) return;
    GlScope gl(*this);
    demo_.ShutdownDisplay();
    display_up_ = false;
    preview_.SetShowsPicture(false);
    preview_.RequestPaint();
}

// Brings the demo to a tick and, when `capture` is given, passes it on to receive the picture. The
// status bar's time is written even when no frame can be drawn.
int MainWindow::ShowFrameAt(int tick, Image* capture) {
    // The time shown is always the picture's.
    status_bar_.SetText(0, TimeText(tick).c_str());
    // A call that arrives during another frame, or with no display, is dropped and counts as
    // success, so event handlers need not tell these cases apart. The same holds for a missing
    // context below.
    if (in_frame_ || !display_up_) return 0;
    FrameGuard guard(in_frame_);
    GlScope gl(*this);
    if (!gl) return 0;
    // RunToTime serves jumps to a tick; the successive frames of playback go through RenderFrame
    // in PlayFrame instead.
    const int result = demo_.RunToTime(TickToSeconds(tick), capture);
    preview_.RequestPaint();
    return result;
}

// Everything that points into the old project goes before the engine destroys its instances.
void MainWindow::TearDownProject() {
    // Stopped first, so that no change report for the old folder arrives while the rest is taken
    // apart.
    watcher_.Stop();
    // A caller that still needs the path must copy it before calling, as ReloadChangedScript does.
    script_path_.clear();
    state_ = State::kEmpty;
    // The state is kEmpty by now, so this stops the frame timer before the rows and the player go
    // away.
    UpdatePump();
    // The worksheet was given a pointer to document_'s rows, so it must let go of them before the
    // document is cleared.
    worksheet_.ForgetProject();
    if (waveform_feed_) waveform_feed_->Forget();
    document_.Clear();
    g_active_player = nullptr;
    control_panel_.SetPlayPushed(false);
    control_panel_.SetExportEnabled(false);
    UpdateTitle();
}

void MainWindow::OnPreviewContextLost() {
    // The device and every GL object of the demo live in this context; the context is current.
    TearDownProject();
    if (display_up_) {
        // The demo is shut down directly here. MainWindow's own ShutdownDisplay would ask for the
        // context again and request a paint of a preview that is losing its context.
        demo_.ShutdownDisplay();
        display_up_ = false;
    }
    // Outside the test above, so the preview stops claiming a picture even if the display was
    // already down.
    preview_.SetShowsPicture(false);
}

// ---- Events ----------------------------------------------------------------------------------

void MainWindow::OnEvent(const GuiEvent* event) {
    if (!event) return;
    // The kind tells which event type the pointer really has, so each static_cast below is valid
    // only within its own branch.
    const EventKind* kind = event->kind;
    if (SameKind(kind, kViewChanged)) {
        TimelineView view = static_cast<const ViewEvent*>(event)->view;
        // The worksheet draws its mark at the cursor after a view change. During playback
        // PlayFrame puts the mark back at the play position with its next frame.
        view.play_mark = view.cursor;
        worksheet_.SetView(view);
        // A zoom from the wheel or Zoom to Fit shows in the panel when it is one of its scales.
        control_panel_.ShowTimeScale(view.scale);
    } else if (SameKind(kind, kCursorPicked)) {
        if (IsLoaded()) {
            // While playing, the new tick takes effect through Refresh below, which restarts the
            // clock from current_tick_: picking a tick during playback continues the demo from
            // there. While stopped, the frame is drawn at the picked tick.
            current_tick_ = static_cast<const ViewEvent*>(event)->view.cursor;
            if (!IsPlaying()) ShowFrameAt(current_tick_, capture_target_);
            SendRocketRow(current_tick_);
        }
        Refresh();
    } else if (SameKind(kind, kPreviewPainted)) {
        // The device's back buffer keeps the last frame, so a paint needs no new one.
    } else if (SameKind(kind, kPreviewPointer)) {
        const auto* pointer = static_cast<const PointerEvent*>(event);
        status_bar_.SetText(1, FormatText("%i : %i", pointer->x, pointer->y).c_str());
    } else if (SameKind(kind, kTimeScaleChosen)) {
        timeline_.SetScale(static_cast<const ValueEvent*>(event)->value);
    } else if (SameKind(kind, kPanelCommand)) {
        OnPanelCommand(static_cast<const ValueEvent*>(event)->value);
    } else if (SameKind(kind, kDebugInfoToggled)) {
        SetDebugOverlay(static_cast<const ToggleEvent*>(event)->checked != 0);
    } else if (SameKind(kind, kBpmGuideToggled)) {
        bpm_guide_ = static_cast<const ToggleEvent*>(event)->checked != 0;
        timeline_.SetGuide(bpm_guide_);
        // The guide is saved with the project.
        if (IsLoaded()) SetUnsaved(true);
        if (IsLoaded() && !IsPlaying()) ShowFrameAt(current_tick_, capture_target_);
    } else if (SameKind(kind, kSoundFlagsChanged)) {
        const auto* flags = static_cast<const SoundFlagsEvent*>(event);
        no_sound_ = flags->no_sound != 0;
        no_sound_on_stop_ = flags->no_sound_on_stop != 0;
        Refresh();
    } else if (SameKind(kind, kStatusText)) {
        status_bar_.SetText(1, static_cast<const StatusTextEvent*>(event)->text);
    } else if (SameKind(kind, kScriptChanged)) {
        // The merged commands must be rebuilt before the frame is drawn, or the picture would
        // still show the script as it was before the edit.
        RebuildScript();
        Refresh();
    } else if (SameKind(kind, kWorkModified)) {
        // With nothing loaded there is nothing to save.
        if (IsLoaded()) SetUnsaved(true);
    }
}

void MainWindow::OnPanelCommand(int command) {
    switch (command) {
        case kPanelLoad:
            // LoadProject returns 0 when the user cancels, so the box appears for real failures
            // alone.
            if (LoadProject() != 0) ErrorBox("Failed to load demo\n");
            break;
        case kPanelSave:
            if (SaveProject() != 0) ErrorBox("Failed to save demo\n");
            break;
        case kPanelExportFrames:
            if (!IsLoaded()) break;
            // An exporter given through SetFrameExporter replaces the built-in one.
            frame_exporter_ ? frame_exporter_(*this) : ExportFrames(*this);
            break;
        case kPanelPlay:
            // Nothing to play: "playing" would stay set with no way to clear it.
            if (!IsLoaded() || IsPlaying()) break;
            // From the end there is nothing left to play: playback starts over.
            if (current_tick_ >= end_tick_ && end_tick_ > 0) MoveCursor(0);
            // Set after the possible MoveCursor(0), so that the move is handled as for a stopped
            // demo. Refresh then starts the clock from current_tick_.
            state_ = State::kPlaying;
            play_tick_ = current_tick_;
            Refresh();
            break;
        case kPanelInsertEffect:
            if (IsLoaded()) worksheet_.InsertEffect();
            break;
        case kPanelPause:
            // The cursor stays where the picture is; the next Play resumes there.
            if (!IsPlaying()) break;
            // The state changes before the cursor moves: with kPlaying still set, the cursor event
            // would make Refresh restart the playback clock. Played from tick 100 and paused at
            // 340, the cursor and the next start are both 340.
            state_ = State::kStopped;
            MoveCursor(play_tick_);
            Refresh();
            break;
        case kPanelStop:
            // Back to where playback started: the cursor did not move while playing.
            if (state_ == State::kPlaying) state_ = State::kStopped;
            // Shows current_tick_, which PlayFrame leaves alone. Played from tick 100 and stopped
            // at 340, the picture goes back to 100.
            Refresh();
            break;
        default:
            break;
    }
    // Play shows pushed in exactly while playing: also after a Play with nothing to play.
    control_panel_.SetPlayPushed(IsPlaying());
}

MessageResult MainWindow::OnMessage(GuiMessage& message) {
    switch (message.kind) {
        case MessageKind::kSize:
            // alive_ is false until Open has made the panes, and again after Close.
            if (alive_) layout_.Arrange();
            return MessageResult::kDefault;
        case MessageKind::kCloseRequest:
            // The question comes before Close has touched anything, so a user who decides to stay
            // keeps the project as it was.
            if (unsaved_ && PromptUnsavedWork() == PromptResult::kStop)
                return MessageResult::kHandled;
            // The project and the display go while the window still exists; the default handling
            // then closes the window itself.
            Close();
            return MessageResult::kDefault;
        default:
            return MessageResult::kDefault;
    }
}

// Brings sound, play mark, picture, clock and frame timer into line with the current state. Call
// it after changing state_, the sound flags or the commands. During playback it is more than a
// repaint: it restarts the clock at current_tick_, so a call without a new tick jumps back to
// where playback started.
void MainWindow::Refresh() {
    // The "on stop" flag counts only while not playing. With that flag alone set, the music is
    // muted when stopped and heard during playback.
    SetMusicMuted(no_sound_ || (!IsPlaying() && no_sound_on_stop_));
    if (!IsPlaying()) {
        timeline_.HidePlayMark();
        status_bar_.SetSyncText(std::string());
    }
    if (IsLoaded() && !IsPlaying()) {
        ShowFrameAt(current_tick_, capture_target_);
    } else if (IsPlaying()) {
        Trace("MainWindow::PlayDemo()\n");
        play_start_ms_ = clock_();
        // The clock works in milliseconds of demo time: tick 250 starts it at 2500.0. The same
        // reading of clock_ goes into play_start_ms_, so PlayPositionTick measures from the same
        // moment.
        av_clock_.Start(static_cast<double>(current_tick_) * 10.0,
                        static_cast<double>(play_start_ms_));
        play_start_tick_ = current_tick_;
        play_tick_ = current_tick_;
        ShowFrameAt(current_tick_, nullptr);
    }
    // Comes last, so the timer starts after the clock has been set and the first frame has been
    // drawn.
    UpdatePump();
}

// ---- Playback --------------------------------------------------------------------------------

void MainWindow::PlayFrame() {
    // The timer can fire while an export runs events between its frames; in_frame_ makes such a
    // call do nothing.
    if (!IsLoaded() || !IsPlaying() || in_frame_) return;
    // The wall clock runs the demo, kept to the music while a song is heard.
    const double demo_ms = av_clock_.Advance(static_cast<double>(clock_()), HeardMusicMs());
    // Rounds down to whole ticks, so 12349.9 ms is tick 1234. The limit is applied while the value
    // is still a double, because converting a double that does not fit the integer type is
    // undefined.
    const int64_t tick = static_cast<int64_t>(std::min(
        std::floor(demo_ms / 10.0), static_cast<double>(std::numeric_limits<int32_t>::max())));
    int t = static_cast<int>(tick);
    // The second test lets playback that began at or after the end run on. Otherwise it would
    // stop, or loop, with its first frame.
    if (t >= end_tick_ && play_start_tick_ < end_tick_) {
        if (!loop_) {
            // The end is where playback stops, with its frame and the cursor there.
            state_ = State::kStopped;
            // state_ is already kStopped here, so the cursor event shows the end frame rather than
            // restarting the clock.
            MoveCursor(end_tick_);
            Refresh();
            // The end is reached without a panel command, so the Play button has to be released
            // here; Refresh does not touch it.
            control_panel_.SetPlayPushed(false);
            return;
        }
        // Round again from the start, on the same clock.
        t = 0;
        play_start_tick_ = 0;
        // Demo time restarts at zero from the present clock reading. Without this the next call
        // would find the tick past the end again.
        av_clock_.Start(0.0, static_cast<double>(clock_()));
    }
    play_tick_ = t;
    SendRocketRow(t);
    {
        // The guard ends with this block, before the panes are updated below: a page turn in the
        // timeline sends events back to this window, and they should not find a frame in progress.
        FrameGuard guard(in_frame_);
        GlScope gl(*this);
        // Without a context no picture was drawn, so the play mark and the time shown are left
        // where they were.
        if (!gl) return;
        demo_.RenderFrame(TickToSeconds(t), nullptr);
        preview_.RequestPaint();
    }
    // The timeline first: when the play line leaves its view it turns the page, and the
    // worksheet follows that view.
    timeline_.ShowPlayMark(t);
    // Read after ShowPlayMark, because a page turn has given the worksheet a new view by then. A
    // copy taken earlier would undo the turn.
    TimelineView view = worksheet_.View();
    view.play_mark = t;
    worksheet_.SetView(view);
    status_bar_.SetText(0, TimeText(t).c_str());
    status_bar_.SetSyncText(FormatAvDifference(av_clock_.Difference()));
}

std::optional<double> MainWindow::HeardMusicMs() {
    const double seconds = HeardMusicTime(demo_.GetPlayer().Running());
    // A negative time means that no music is heard. The clock then gets no value to follow and
    // runs on the wall clock alone; 1.5 seconds of music is passed on as 1500.0 ms.
    return seconds >= 0.0 ? std::optional<double>(seconds * 1000.0) : std::nullopt;
}

// Keeps the frame timer running exactly while a loaded project plays. Call it after changing
// state_ directly. It does nothing while pump_ is null, before Open has made the timer.
void MainWindow::UpdatePump() {
    if (!pump_) return;
    const bool run = IsLoaded() && IsPlaying();
    // The timer is touched only when its state has to change, so repeated calls during playback do
    // not restart it.
    if (run && !pump_->isActive()) pump_->start();
    if (!run && pump_->isActive()) pump_->stop();
}

bool MainWindow::PumpRunning() const {
    return pump_ && pump_->isActive();
}

// Replaces the source of time, which must count milliseconds. An empty function restores the
// steady clock, so clock_ can be called without a check.
void MainWindow::SetClock(std::function<uint64_t()> milliseconds) {
    clock_ = milliseconds ? std::move(milliseconds) : std::function<uint64_t()>(SteadyMilliseconds);
}

// ---- Frame export ----------------------------------------------------------------------------

void MainWindow::SetDebugOverlay(bool on) {
    // The overlay flag lives in the shared frame statistics. The panel's check box and the menu
    // item are copies of it, and both are set here whichever of them was clicked.
    GetFrameStats().overlay = on;
    control_panel_.SetCheck(kCheckDebugInfo, on);
    // setChecked emits toggled but not triggered, and the menu item is connected to triggered, so
    // this does not call back into SetDebugOverlay.
    if (handle_)
        if (auto* action = handle_->findChild<QAction*>(QStringLiteral("DebugInfo")))
            action->setChecked(on);
    if (IsLoaded() && !IsPlaying()) ShowFrameAt(current_tick_, capture_target_);
}

// Ends playback without Refresh: no frame is drawn, the cursor does not move and the muting stays
// as it is. A caller that wants those brought up to date must call Refresh itself.
void MainWindow::StopPlaying() {
    if (state_ == State::kPlaying) state_ = State::kStopped;
    UpdatePump();
    control_panel_.SetPlayPushed(false);
}

// Moves current_tick_ but not the timeline's cursor. Returns -1 when nothing is loaded or the
// display is down; otherwise the result is ShowFrameAt's.
int MainWindow::RenderStill(int tick, Image* capture) {
    if (!IsLoaded() || !display_up_) return -1;
    current_tick_ = tick;
    return ShowFrameAt(tick, capture);
}

int MainWindow::RenderFrames(const std::vector<int>& ticks, FrameSink& sink,
                             const FramesDone& go_on) {
    std::vector<float> times;
    times.reserve(ticks.size());
    for (const int tick : ticks) times.push_back(TickToSeconds(tick));
    return RenderFrameTimes(times, sink, go_on);
}

// Renders a sequence of times into `sink`. `go_on` is called with a frame's number and ends the
// sequence by returning false; it may run events in between. An empty `go_on` lets the sequence
// run through.
int MainWindow::RenderFrameTimes(const std::vector<float>& times, FrameSink& sink,
                                 const FramesDone& go_on) {
    if (!IsLoaded() || !display_up_ || in_frame_) return -1;
    // Held for the whole sequence, so a timer tick or cursor event handled inside `go_on` cannot
    // draw a frame of its own between two exported ones.
    FrameGuard guard(in_frame_);
    {
        // Checks for the context once before any frame is rendered. The scope closes at once, but
        // the context stays current for the sequence below.
        GlScope gl(*this);
        if (!gl) return -1;
    }
    bool context_lost = false;
    const int result = RenderFrameSequenceWhile(demo_, times, sink, [&](size_t number, float time) {
        // Rounds rather than truncates, because a float time times 100 can land just under the
        // whole tick: 28.999998 must give 29, not 28.
        current_tick_ = static_cast<int>(std::lround(time * 100.0f));
        if (!go_on) return true;
        if (!go_on(number)) return false;
        // The events go_on let run may have painted the preview with the same context.
        GlScope gl(*this);
        // Remembered apart from the return value, since false alone would look the same as a stop
        // asked for by `go_on`.
        context_lost = !gl;
        return !context_lost;
    });
    preview_.RequestPaint();
    // A lost context is a failure whatever the sequence itself reported.
    return context_lost ? -1 : result;
}

// ---- Project settings ------------------------------------------------------------------------

void MainWindow::StoreProjectSettings() {
    // Copies the window's live values into the document, so SaveTo must call this before it
    // writes. The picture shape is not among them, because EditProjectSettings puts that into the
    // document directly.
    ProjectSettings& settings = document_.Settings();
    settings.bpm_guide = bpm_guide_;
    settings.guide_start = timeline_.View().guide_start;
    settings.bpm = timeline_.View().bpm;
    settings.no_sound = no_sound_;
    settings.no_sound_on_stop = no_sound_on_stop_;
}

// The reverse of StoreProjectSettings: the document's values go into the members, the timeline and
// the panel's check boxes. LoadProjectFile calls Refresh afterwards, which is what makes the sound
// flags take effect.
void MainWindow::ApplyProjectSettings() {
    const ProjectSettings& settings = document_.Settings();
    bpm_guide_ = settings.bpm_guide;
    timeline_.SetGuide(bpm_guide_);
    timeline_.SetGuideSettings(settings.guide_start, settings.bpm);
    control_panel_.SetCheck(kCheckBpmGuide, bpm_guide_);
    no_sound_ = settings.no_sound;
    no_sound_on_stop_ = settings.no_sound_on_stop;
    control_panel_.SetCheck(kCheckNoSound, no_sound_);
    control_panel_.SetCheck(kCheckNoSoundOnStop, no_sound_on_stop_);
}

void MainWindow::EditProjectSettings() {
    ProjectSettings& settings = document_.Settings();
    const std::optional<ProjectSettingsChoice> choice =
        AskProjectSettings(handle_, ProjectSettingsChoice{settings.widescreen});
    // A cancelled dialog or an unchanged choice leaves the project as it was and does not mark it
    // unsaved.
    if (!choice || choice->widescreen == settings.widescreen) return;
    // wide_ stays as it is, because the back buffer and the layout were made for the shape found
    // at load. LoadProjectFile reads the shape again from the saved project.
    settings.widescreen = choice->widescreen;
    unsaved_ = true;
    status_bar_.SetText(1, choice->widescreen
                               ? "Picture 16:9: shown in the preview once saved and loaded again"
                               : "Picture 4:3: shown in the preview once saved and loaded again");
}

// ---- Project flows ---------------------------------------------------------------------------

UserDialogs& MainWindow::Dialogs() {
    // Dialogs set from outside take precedence. The Qt ones are made on first use, and their owner
    // is renewed on each call because the frame may have been created since.
    if (dialogs_) return *dialogs_;
    if (!qt_dialogs_) qt_dialogs_ = std::make_unique<QtUserDialogs>(handle_);
    qt_dialogs_->SetOwner(handle_);
    return *qt_dialogs_;
}

void MainWindow::SetDialogs(UserDialogs* dialogs) {
    // The pointer is not owned and must outlive its use. Null goes back to the Qt dialogs, and the
    // worksheet is handed the same choice so that both ask through one place.
    dialogs_ = dialogs;
    worksheet_.SetDialogs(&Dialogs());
}

void MainWindow::SetFrameExporter(std::function<int(MainWindow&)> exporter) {
    frame_exporter_ = std::move(exporter);
}

// Settles what happens to unsaved edits before the project is replaced or closed. kGoOn means they
// were saved or given up, kStop that the caller must leave the project alone. "No" gives them up,
// "Yes" goes on after a successful save, and a failed save leads to a second question.
MainWindow::PromptResult MainWindow::PromptUnsavedWork() {
    switch (Dialogs().Ask("You have unsaved work", "Do you want to save?",
                          QuestionKind::kYesNoCancel, QuestionIcon::kError)) {
        case Answer::kNo:
            return PromptResult::kGoOn;
        case Answer::kCancel:
            return PromptResult::kStop;
        case Answer::kYes:
            break;
    }
    switch (SaveInPlace()) {
        case SaveResult::kSaved:
            return PromptResult::kGoOn;
        // Nothing was saved: going on would lose the work the user just asked to keep.
        case SaveResult::kCancelled:
            return PromptResult::kStop;
        case SaveResult::kFailed:
            break;
    }
    ErrorBox("Failed to save demo\n");
    return Dialogs().Ask("You have unsaved work",
                         "Failed to save... do you want to discard changes?", QuestionKind::kYesNo,
                         QuestionIcon::kError) == Answer::kYes
               ? PromptResult::kGoOn
               : PromptResult::kStop;
}

// Returns 0 for a cancelled question or file dialog too, since the callers show an error box for
// anything else.
int MainWindow::LoadProject() {
    if (unsaved_ && PromptUnsavedWork() == PromptResult::kStop) {
        RebuildScript();
        Refresh();
        return 0;
    }
    std::string last_opened;
    ReadSettingString("", "LastOpened", last_opened);
    const std::optional<std::string> path = Dialogs().ChooseOpenPath("Open Project", last_opened);
    if (!path) return 0;
    return LoadProjectFile(*path);
}

int MainWindow::LoadProjectFile(const std::string& chosen) {
    // A copy, made before TearDownProject clears script_path_, so the load still works if `chosen`
    // refers to that string.
    const std::string path = AbsolutePath(chosen);
    // From here on the old project is gone, whatever happens to the new one.
    TearDownProject();
    int result = 0;
    {
        // Covers the whole setup, because initialising the display, loading the demo and importing
        // it all happen with the preview's context. Its result is tested further down, just before
        // InitDisplay.
        GlScope gl(*this);
        // The picture's shape decides the back buffer's: 854 x 480 holds a wide demo's 2D
        // space (853.33 x 480) pixel for unit, as 640 x 480 holds a 4:3 one's.
        wide_ = ReadPictureShape(path, false) == PictureShape::kWide;
        preview_.SetPictureWidth(
            VirtualWidthOf(wide_ ? PictureShape::kWide : PictureShape::kStandard));
        // The new shape changes the panes at once. In a client area of 1024 x 768 the preview is
        // 613 x 460 for a 4:3 demo and 817 x 460 for a wide one.
        layout_.Arrange();
        if (wide_) {
            // The usual modes do not list 854 x 480: the adapter is told of it, once the old
            // demo has given back everything it held of the device.
            ShutdownDisplay();
            // The extra mode has to be known before InitDisplay asks for 854 x 480, so the adapter
            // is replaced and the display layer initialised again first.
            gfx::Adapter adapter = gfx::display::SyntheticAdapter();
            adapter.modes.push_back({854, 480, 60, gfx::FMT_X8R8G8B8});
            gfx::display::SetAdapter(adapter);
            gfx::display::Init(0);
        }
        gfx::DeviceRequest request;
        request.window = &preview_;
        request.width = wide_ ? 854 : 640;
        request.height = 480;
        // Multisampling from the preferences ("Msaa" int32: 0, 2, 4 or 8). Off unless set, so
        // that Export TGAs writes the frames `qvnplay --frames` writes.
        int32_t samples = 0;
        // Other stored values, such as 3, are ignored and leave the request's own default in
        // place.
        if (ReadSettingInt("", "Msaa", samples) && (samples == 2 || samples == 4 || samples == 8))
            request.samples = static_cast<uint32_t>(samples);
        request.bits_per_pixel = 32;
        request.full_screen = false;
        request.fit_window = false;
        // Without a context InitDisplay is not called at all; both cases share the same error
        // path.
        if (!gl || demo_.InitDisplay(request) != 0) {
            ErrorBox("Error initializing display");
            display_up_ = true;  // whatever InitDisplay got to must be shut down
            // ShutdownDisplay returns at once while display_up_ is false, hence the assignment
            // above it.
            ShutdownDisplay();
            result = -1;
        } else {
            display_up_ = true;
            if (demo_.LoadDemo(path) != 0) {
                // A failed load takes the display down again, so an error leaves neither a device
                // nor a half-loaded demo behind.
                ShutdownDisplay();
                result = -1;
            } else {
                // Set before Import, so ActivePlayer already answers while the document is being
                // filled. The failure branch takes it back.
                g_active_player = &demo_.GetPlayer();
                if (document_.Import(demo_.GetPlayer(), path) != 0) {
                    g_active_player = nullptr;
                    document_.Clear();
                    ShutdownDisplay();
                    result = -1;
                }
            }
        }
    }
    // The window enters its loaded state here, after display, demo and document have all
    // succeeded. On a failure it keeps the empty state TearDownProject gave it.
    if (result == 0) {
        document_.MarkLoaded();
        state_ = State::kStopped;
        // Hands over a pointer to the document's rows, not a copy: they must stay valid until
        // ForgetProject is called.
        worksheet_.SetRows(&document_.Rows(), &demo_.GetPlayer());
        worksheet_.SetProjectLoaded(true);
        preview_.SetShowsPicture(true);
        control_panel_.SetExportEnabled(true);
        RememberProjectFile(path);
        // Must be set before WatchDataFolder, which derives the folder from it.
        script_path_ = path;
        WatchDataFolder();
    }
    SetUnsaved(false);
    // Runs after a failure as well; the document is empty then, so no command of the old project
    // stays in the player.
    RebuildScript();
    // After the rebuild, which gives the timeline the demo's length: a guide start is limited
    // to the demo.
    if (result == 0 && document_.ReadConfig(path) == 0) ApplyProjectSettings();
    // Comes after the settings have been applied, so the first frame and the muting follow the
    // project's own flags.
    Refresh();
    return result;
}

void MainWindow::LoadWhenReady(const std::string& path) {
    // With a context present the load happens at once. Otherwise the path waits in pending_script_
    // for the context-ready handler or for the timeout below.
    if (preview_.HasContext()) {
        if (LoadProjectFile(path) != 0) ErrorBox("Failed to load demo\n");
        return;
    }
    pending_script_ = path;
    // A machine without a usable OpenGL never gives the preview a context: say so rather than
    // wait forever.
    QTimer::singleShot(kContextWaitMs, handle_, [this] {
        // An empty string means the context arrived in time and its handler took the script.
        if (pending_script_.empty()) return;
        const std::string waiting = std::move(pending_script_);
        pending_script_.clear();
        // Loads even though no context has come: LoadProjectFile then fails at its display step
        // and shows the error.
        if (LoadProjectFile(waiting) != 0) ErrorBox("Failed to load demo\n");
    });
}

// ---- Saving ----------------------------------------------------------------------------------
//
// Every save of the project ends in SaveTo; SaveInPlace decides whether a place must be asked
// for first.

MainWindow::SaveResult MainWindow::SaveTo(const std::string& chosen) {
    // Not const, because PlaceInWritableCopy may redirect the path into a copied demo. Its kSaved
    // means "go on with this path", not that anything was written yet.
    std::string path = AbsolutePath(chosen);
    if (const SaveResult placed = PlaceInWritableCopy(path); placed != SaveResult::kSaved)
        return placed;
    // The document must hold the current guide and sound settings before it is written.
    StoreProjectSettings();
    const int written = document_.Write(path);
    // What the studio wrote is no change to reload, even when the write failed halfway.
    watcher_.Acknowledge(path);
    watcher_.Acknowledge(path + ".cfg");
    // The unsaved mark and script_path_ stay as they were, so the user can try again.
    if (written != 0) return SaveResult::kFailed;
    RememberProjectFile(path);
    // After a save to another place the project belongs to the new file, so the watcher moves to
    // that file's folder. A save in place keeps the running watch.
    if (IsLoaded() && path != script_path_) {
        script_path_ = path;
        WatchDataFolder();
    }
    SetUnsaved(false);
    return SaveResult::kSaved;
}

MainWindow::SaveResult MainWindow::SaveInPlace() {
    // Only a project with a file of its own is saved without a question.
    if (!IsLoaded() || script_path_.empty()) return SaveAsWithDialog();
    return SaveTo(script_path_);
}

MainWindow::SaveResult MainWindow::SaveAsWithDialog() {
    std::string initial = script_path_;
    // Without a file of its own, the project starts the dialog at the last opened one.
    if (initial.empty()) ReadSettingString("", "LastOpened", initial);
    const std::optional<std::string> path = Dialogs().ChooseSavePath("Save Project As", initial);
    if (!path) return SaveResult::kCancelled;
    return SaveTo(*path);
}

// Decides where a save can go. It returns kSaved with `path` unchanged when nothing needs doing,
// and kSaved with `path` inside the new copy after the demo's folder was copied. Any other result
// ends the save.
MainWindow::SaveResult MainWindow::PlaceInWritableCopy(std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string root = DemoRootOfScript(script_path_);
    if (script_path_.empty() || FolderWritable(folder)) return SaveResult::kSaved;
    // Only a place inside the demo being edited is moved into a copy; any other folder that
    // cannot be written fails the save as it is.
    const std::filesystem::path inside = std::filesystem::path(path).lexically_relative(root);
    // The relative path starts with ".." when the target lies outside the demo: from /demos/a, the
    // file /demos/b/x becomes ../b/x. Such a path is left alone, and the write itself decides
    // whether the save fails.
    if (inside.empty() || *inside.begin() == "..") return SaveResult::kSaved;
    if (Dialogs().Ask("Save a copy of the demo",
                      "The demo's folder " + root +
                          " cannot be written.\nSave the demo as a copy of its whole folder, in "
                          "a new folder of your choice?",
                      QuestionKind::kYesNo, QuestionIcon::kWarning) != Answer::kYes)
        return SaveResult::kCancelled;
    const char* home = std::getenv("HOME");
    // HOME is used only when it is an absolute path; otherwise the suggestion is relative to the
    // current folder. The demo's folder name is kept.
    const std::string suggested = (std::filesystem::path(home && home[0] == '/' ? home : ".") /
                                   std::filesystem::path(root).filename())
                                      .string();
    const std::optional<std::string> target =
        Dialogs().ChooseSavePath("New Folder for the Copy of the Demo", suggested);
    if (!target) return SaveResult::kCancelled;
    std::string error;
    if (!CopyDemoFolder(root, AbsolutePath(*target), error)) {
        ErrorBox("Cannot copy the demo: %s", error.c_str());
        return SaveResult::kFailed;
    }
    path = (std::filesystem::path(AbsolutePath(*target)) / inside).string();
    Trace("MainWindow: the demo was copied to %s; the script is saved as %s\n",
          AbsolutePath(*target).c_str(), path.c_str());
    return SaveResult::kSaved;
}

int MainWindow::SaveProject() {
    // A cancelled save is not an error, so the caller shows no box. Code that must know whether
    // the work was really saved uses SaveInPlace, as PromptUnsavedWork does.
    return SaveInPlace() == SaveResult::kFailed ? -1 : 0;
}

int MainWindow::SaveProjectAs() {
    return SaveAsWithDialog() == SaveResult::kFailed ? -1 : 0;
}

// Creates an empty script file and loads it like any other, so a new project has a file from the
// start and later saves need no question. Failures are reported here; the menu ignores the result.
int MainWindow::NewProject() {
    if (unsaved_ && PromptUnsavedWork() == PromptResult::kStop) return 0;
    std::string last_opened;
    ReadSettingString("", "LastOpened", last_opened);
    const std::optional<std::string> chosen =
        Dialogs().ChooseSavePath("New Project", DirectoryPart(last_opened));
    if (!chosen) return 0;
    const std::string path = AbsolutePath(*chosen);
    // A new project never replaces a file: that would be a script lost.
    std::error_code ec;
    // If the check itself fails, exists returns false instead of throwing, and the write below
    // then reports the problem.
    if (std::filesystem::exists(path, ec)) {
        ErrorBox("%s already exists: a new project needs a new file (File > Load opens it)",
                 path.c_str());
        return -1;
    }
    std::string error;
    if (!WriteFileAtomically(path, std::string(), &error)) {
        ErrorBox("Cannot create %s: %s", path.c_str(), error.c_str());
        return -1;
    }
    if (LoadProjectFile(path) != 0) {
        ErrorBox("Failed to load demo\n");
        return -1;
    }
    return 0;
}

int MainWindow::OpenRecent(const std::string& path) {
    if (unsaved_ && PromptUnsavedWork() == PromptResult::kStop) return 0;
    std::error_code ec;
    // A folder of that name also counts as missing. The entry is removed from the stored list, so
    // it is not offered again.
    if (!std::filesystem::is_regular_file(path, ec)) {
        ErrorBox("%s no longer exists", path.c_str());
        std::vector<std::string> recent = RecentFiles();
        recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
        StoreRecentFiles(recent);
        return -1;
    }
    return LoadProjectFile(path);
}

std::vector<std::string> MainWindow::RecentFiles() const {
    std::vector<std::string> files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        std::string path;
        // Empty slots are skipped, so the result has no gaps even when StoreRecentFiles has
        // blanked some.
        if (ReadSettingString("Recent", "File" + std::to_string(i), path) && !path.empty())
            files.push_back(path);
    }
    return files;
}

void MainWindow::StoreRecentFiles(const std::vector<std::string>& files) {
    bool stored = true;
    for (int i = 1; i <= kRecentFiles; ++i) {
        const size_t at = static_cast<size_t>(i - 1);
        // Writes all the slots, with an empty string for those past the end; a shortened list
        // would otherwise leave old entries behind. The write stands before `&& stored` so that
        // one failure does not skip the rest.
        stored = WriteSettingString("Recent", "File" + std::to_string(i),
                                    at < files.size() ? files[at] : std::string()) &&
                 stored;
    }
    if (!stored) Trace("MainWindow: the recent files could not be saved\n");
}

void MainWindow::RememberProjectFile(const std::string& path) {
    if (!WriteSettingString("", "LastOpened", path))
        Trace("MainWindow: LastOpened could not be saved\n");
    std::vector<std::string> recent = RecentFiles();
    // Removing the path before inserting it at the front avoids duplicates: with a, b, c stored,
    // opening b gives b, a, c. The oldest entries fall off beyond kRecentFiles.
    recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
    recent.insert(recent.begin(), path);
    if (recent.size() > static_cast<size_t>(kRecentFiles)) recent.resize(kRecentFiles);
    StoreRecentFiles(recent);
}

// Changes the flag and the title together, so the star in the title stays true to it.
void MainWindow::SetUnsaved(bool unsaved) {
    unsaved_ = unsaved;
    UpdateTitle();
}

std::string MainWindow::TitleText() const {
    if (!IsLoaded()) return kTitle;
    const std::string name = script_path_.empty() ? "untitled" : FileNamePart(script_path_);
    // An edited project from intro.txt reads "*intro.txt - " followed by kTitle; without a project
    // the title is kTitle alone.
    return (unsaved_ ? "*" : "") + name + " - " + kTitle;
}

void MainWindow::UpdateTitle() {
    if (handle_) handle_->setWindowTitle(QString::fromStdString(TitleText()));
}

void MainWindow::WatchDataFolder() {
    watcher_.Stop();
    std::string data_directory = DirectoryPart(script_path_);
    // Takes off the last character, the separator after the folder's name, but leaves a single "/"
    // whole.
    if (data_directory.size() > 1) data_directory.pop_back();
    watcher_.Start(data_directory,
                   [this](const std::vector<std::string>& changed) { OnDataChanged(changed); });
}

// Gives the player a fresh command list merged from the document, and the timeline and waveform
// the new length. Call it after an edit to the rows; it draws nothing, so Refresh has to follow.
int MainWindow::RebuildScript() {
    ScriptPlayer& player = demo_.GetPlayer();
    player.ClearCommands();
    CommandList merged;
    const int end_tick = document_.Merge(merged, false);
    // A negative end tick means that the merge failed; the length in use is then kept.
    if (end_tick < 0) return -1;
    // The merged commands move into the player: no second copy of every command per edit.
    for (ScriptCommand* c = merged.Release(); c;) {
        // Read before the command is handed over, since the player owns it from then on and may
        // change its link.
        ScriptCommand* next = c->next;
        player.AppendCommand(c);
        c = next;
    }
    end_tick_ = end_tick;
    // Leaves 500 ticks, five seconds, of room after the end: a demo ending at 6000 gets a timeline
    // of 6500. The waveform below uses the same length.
    timeline_.SetLength(end_tick_ + 500);
    if (IsLoaded() && waveform_feed_) waveform_feed_->Update(document_.Rows(), end_tick_ + 500);
    return 0;
}

// ---- Data reload -----------------------------------------------------------------------------

int MainWindow::PlayPositionTick() const {
    // While playing, current_tick_ is where playback started, and the elapsed wall time is added
    // to it: from tick 100, 2345 ms later, the position is 100 + 234 = 334. A clock reading before
    // the start counts as no time elapsed, and the sum stops at the largest int.
    if (!IsPlaying()) return current_tick_;
    const uint64_t now = clock_();
    const uint64_t elapsed_ticks = now >= play_start_ms_ ? (now - play_start_ms_) / 10 : 0;
    return static_cast<int>(std::min<int64_t>(current_tick_ + static_cast<int64_t>(elapsed_ticks),
                                              std::numeric_limits<int32_t>::max()));
}

void MainWindow::OnDataChanged(const std::vector<std::string>& changed) {
    if (!IsLoaded() || !display_up_ || changed.empty()) return;
    // Not inside a frame or another reload (a question runs a nested event loop): once it ends.
    if (in_frame_ || reloading_) {
        // The list is captured by value because the caller's will be gone when the timer fires.
        // The new call makes the same tests, so it waits another 100 ms if the window is still
        // busy.
        QTimer::singleShot(100, handle_, [this, changed] { OnDataChanged(changed); });
        return;
    }
    FrameGuard guard(reloading_);
    std::string errors;
    const engine::ReloadPlan plan = engine::PlanReload(changed, FileNamePart(script_path_), errors);
    // A changed script reloads the whole project, so the other changed files need no handling of
    // their own in that case.
    if (plan.script)
        ReloadChangedScript();
    else
        ReloadDataFiles(plan, errors);
}

void MainWindow::ReloadDataFiles(const engine::ReloadPlan& plan, std::string errors) {
    std::vector<InstanceLoad> loads;
    // Rows without an instance have nothing to reload. The others pass their current parameters
    // along, so edits that are not saved yet survive the reload.
    for (const auto& row : document_.Rows())
        if (row->instance) loads.push_back({row->instance, row->parameters});
    engine::ReloadOutcome outcome;
    // Runs with the context and shaders current. If there is no context, `outcome` keeps its
    // initial value.
    WithEffects([&] {
        outcome = engine::ApplyReload(demo_, plan, loads, errors);
        return 0;
    });
    // Changes that touched nothing in this demo and raised no error pass without a frame or a
    // message.
    if (outcome.reached == 0 && errors.empty()) return;
    std::string reloaded = outcome.shader_tables_reloaded ? "shaders and textures" : "";
    for (const auto& row : document_.Rows()) {
        // Picks the rows whose instance is in the reloaded list; these are marked as loaded, and
        // their names go into the status text.
        if (!row->instance || std::find(outcome.reloaded.begin(), outcome.reloaded.end(),
                                        row->instance) == outcome.reloaded.end())
            continue;
        row->loaded = true;
        reloaded += reloaded.empty() ? "" : ", ";
        reloaded += row->instance->GetInstanceName();
    }
    ++reload_count_;
    ShowReloadedFrame();
    ReportReload(reloaded, errors);
}

void MainWindow::ReloadChangedScript() {
    // A copy, because LoadProjectFile clears script_path_ on its way.
    const std::string path = script_path_;
    if (unsaved_) {
        const Answer answer = Dialogs().Ask(
            "Script changed on disk",
            FileNamePart(path) +
                " was changed outside the studio.\nLoad it and drop your unsaved edits? (No keeps "
                "your edits; saving them replaces the file on disk.)",
            QuestionKind::kYesNo, QuestionIcon::kWarning);
        if (answer != Answer::kYes) {
            ReportReload("", "");
            status_bar_.SetText(1, "Script changed on disk: your unsaved edits were kept");
            Trace("%s changed on disk; the unsaved edits were kept\n", path.c_str());
            return;
        }
    }
    // A script that does not parse would end the project: the one playing stays.
    std::string why;
    // Checked before loading, since LoadProjectFile gives up the old project at its very start and
    // could not return to it.
    switch (engine::CheckScript(path, why)) {
        case engine::ScriptCheck::kParses:
            break;
        case engine::ScriptCheck::kUnreadable:
            ReportReload("", path + ": cannot be read; the script in use stays\n");
            return;
        case engine::ScriptCheck::kDoesNotParse:
            ReportReload("", path + ": does not parse; the script in use stays\n" + why);
            return;
    }
    // The load leaves the window stopped, so the play state, the tick and the start time are kept
    // here and put back afterwards.
    const bool was_playing = IsPlaying();
    const int tick = current_tick_;
    const uint64_t play_start = play_start_ms_;
    // The hold covers the load alone and is released before the result is looked at, so the
    // failure branch below does not leave it on.
    log_.HoldErrors(true);
    const int result = LoadProjectFile(path);
    log_.HoldErrors(false);
    ++reload_count_;
    if (result != 0) {
        ReportReload("", path + ": the script did not load again\n");
        return;
    }
    current_tick_ = tick;
    if (was_playing) {
        state_ = State::kPlaying;
        // With the old start time back, PlayPositionTick includes the time the load took, and
        // playback goes on where it would have been. Refresh is not used here because it would
        // restart the clock at current_tick_.
        play_start_ms_ = play_start;
        control_panel_.SetPlayPushed(true);
        // The load muted the music if the project is silent when stopped; during playback only
        // no_sound_ counts.
        SetMusicMuted(no_sound_);
    }
    ShowReloadedFrame();
    // Tearing down the old project stopped the frame timer, so it has to be started again if the
    // demo was playing.
    UpdatePump();
    ReportReload("the script", "");
}

void MainWindow::ShowReloadedFrame() {
    const int tick = PlayPositionTick();
    // The picture is captured only while stopped, as in Refresh.
    ShowFrameAt(tick, IsPlaying() ? nullptr : capture_target_);
    TimelineView view = worksheet_.View();
    view.play_mark = tick;
    worksheet_.SetView(view);
}

void MainWindow::ReportReload(const std::string& what, const std::string& errors) {
    // Errors take precedence over success. The log gets the full text, the status bar its first
    // line. With both strings empty nothing is shown, which lets the caller write its own message.
    if (!errors.empty()) {
        log_.AddError(errors);
        const std::string first = errors.substr(0, errors.find('\n'));
        status_bar_.SetText(1, ("Reload: " + first).c_str());
    } else if (!what.empty()) {
        Trace("Reloaded %s\n", what.c_str());
        status_bar_.SetText(1, ("Reloaded " + what).c_str());
    }
}

// ---- Menus -----------------------------------------------------------------------------------

void MainWindow::BuildMenu() {
    auto* frame = static_cast<QMainWindow*>(handle_);
    QMenuBar* bar = frame->menuBar();
    const auto add = [this, frame](QMenu* menu, const char* text, int command, bool enabled,
                                   const QKeySequence& shortcut = {}) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        // The command number doubles as the object name. The aboutToShow handlers below find their
        // actions by that name, so both must use the same number.
        action->setObjectName(QString::number(command));
        action->setEnabled(enabled);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        // The frame is the connection's context object, so the connection ends when the frame is
        // destroyed.
        QObject::connect(action, &QAction::triggered, frame,
                         [this, command] { OnMenuCommand(command); });
    };
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    add(file, "&New...", kMenuNew, true, QKeySequence(Qt::CTRL | Qt::Key_N));
    add(file, "&Load", kMenuLoad, true, QKeySequence(Qt::CTRL | Qt::Key_O));
    QMenu* recent = file->addMenu(QStringLiteral("Open &Recent"));
    recent->setObjectName(QStringLiteral("OpenRecent"));
    // The list is read from the settings whenever the submenu opens, so it reflects projects
    // opened since the last time.
    QObject::connect(recent, &QMenu::aboutToShow, frame, [this, recent] {
        recent->clear();
        for (const std::string& path : RecentFiles()) {
            QAction* action = recent->addAction(QString::fromStdString(path));
            // Captures a copy of the path, because the list it came from is a temporary that ends
            // with the loop.
            QObject::connect(action, &QAction::triggered, handle_, [this, path] {
                if (OpenRecent(path) != 0) ErrorBox("Failed to load demo\n");
            });
        }
        recent->setEnabled(true);
        if (recent->isEmpty()) recent->addAction(QStringLiteral("(none)"))->setEnabled(false);
    });
    add(file, "&Save", kMenuSave, true, QKeySequence(Qt::CTRL | Qt::Key_S));
    add(file, "Save &As...", kMenuSaveAs, true, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    add(file, "&Import", kMenuImport, false);
    add(file, "&Export", kMenuExport, false);
    add(file, "Export &Video...", kMenuExportVideo, true, QKeySequence(Qt::CTRL | Qt::Key_E));
    add(file, "&Release...", kMenuRelease, true);
    // Rocket's player-mode files beside the sync document, for demos built on Rocket's library.
    QAction* export_tracks = file->addAction(QStringLiteral("Export Rocket &Tracks"));
    export_tracks->setObjectName(QStringLiteral("ExportRocketTracks"));
    QObject::connect(export_tracks, &QAction::triggered, frame, [this] {
        std::string error;
        if (!tracks::WriteTrackFiles(tracks::DemoTrackList(), tracks::kTrackFileBase, &error))
            ErrorBox("Export Rocket Tracks: %s", error.c_str());
        else
            status_bar_.SetText(
                0, FormatText("%zu tracks written as %s_*.track", tracks::DemoTrackList().size(),
                              tracks::kTrackFileBase)
                       .c_str());
    });
    // A Rocket editor's document into the demo's data/tracks/sync.rocket.
    QAction* import_tracks = file->addAction(QStringLiteral("Import Rocket Trac&ks..."));
    import_tracks->setObjectName(QStringLiteral("ImportRocketTracks"));
    QObject::connect(import_tracks, &QAction::triggered, frame, [this] {
        const std::optional<std::string> path =
            Dialogs().ChooseOpenPath("Import Rocket tracks", "");
        if (!path) return;
        std::string error;
        if (!tracks::ImportSyncDocument(*path, tracks::kSyncDocumentPath, tracks::kDefaultBpm,
                                        &error)) {
            ErrorBox("Import Rocket Tracks: %s", error.c_str());
            return;
        }
        // A stopped picture has to be drawn again to show the imported tracks; during playback the
        // next frame follows by itself.
        if (!IsPlaying()) ShowFrameAt(current_tick_, capture_target_);
    });
    add(file, "E&xit", kMenuExit, true, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Without a demo there is nothing to export, as the panel's Export TGAs shows.
    QObject::connect(file, &QMenu::aboutToShow, frame, [this, file] {
        for (const int command : {kMenuExportVideo, kMenuRelease})
            if (auto* action = file->findChild<QAction*>(QString::number(command)))
                action->setEnabled(IsLoaded());
        for (const char* name : {"ExportRocketTracks", "ImportRocketTracks"})
            if (auto* action = file->findChild<QAction*>(QString::fromLatin1(name)))
                action->setEnabled(IsLoaded());
    });
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    add(edit, "&Undo", kMenuUndo, true, QKeySequence(Qt::CTRL | Qt::Key_Z));
    add(edit, "&Redo", kMenuRedo, true, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    add(edit, "&Insert Effect...", kMenuInsertEffect, true);
    add(edit, "&Delete Item", kMenuDeleteItem, true, QKeySequence(Qt::Key_Delete));
    // Shortcuts of disabled actions do nothing, so the states are only shown while the menu is.
    QObject::connect(edit, &QMenu::aboutToShow, frame, [this, edit] {
        // Looks the action up by its command number, the name `add` gave it, and does nothing if
        // the menu has no such item.
        const auto set = [edit](int command, bool enabled) {
            if (auto* action = edit->findChild<QAction*>(QString::number(command)))
                action->setEnabled(enabled);
        };
        set(kMenuUndo, worksheet_.CanUndo());
        set(kMenuRedo, worksheet_.CanRedo());
        set(kMenuInsertEffect, IsLoaded());
    });
    // Enabled again so that the shortcuts work while the menu is closed. They can therefore arrive
    // when there is nothing to act on, so the commands may not rely on the state the menu showed.
    QObject::connect(edit, &QMenu::aboutToHide, frame, [edit] {
        for (QAction* action : edit->actions()) action->setEnabled(true);
    });
    QMenu* project = bar->addMenu(QStringLiteral("&Project"));
    add(project, "&Settings...", kMenuProjectSettings, true);
    QObject::connect(project, &QMenu::aboutToShow, frame, [this, project] {
        if (auto* action = project->findChild<QAction*>(QString::number(kMenuProjectSettings)))
            action->setEnabled(IsLoaded());
    });
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    add(view, "&Preview", kMenuPreview, false);
    add(view, "&Toolbar", kMenuToolbar, false);
    add(view, "&Log", kMenuLog, true, QKeySequence(Qt::CTRL | Qt::Key_L));
    QAction* debug_info = view->addAction(QStringLiteral("&Debug Info"));
    debug_info->setObjectName(QStringLiteral("DebugInfo"));
    debug_info->setCheckable(true);
    QObject::connect(debug_info, &QAction::triggered, frame,
                     [this](bool checked) { SetDebugOverlay(checked); });
    view->addSeparator();
    QAction* snap = view->addAction(QStringLiteral("&Snap"));
    snap->setObjectName(QStringLiteral("Snap"));
    snap->setCheckable(true);
    snap->setChecked(snapping_);
    QObject::connect(snap, &QAction::triggered, frame,
                     [this](bool checked) { SetSnapping(checked); });
    QAction* loop = view->addAction(QStringLiteral("L&oop"));
    loop->setObjectName(QStringLiteral("Loop"));
    loop->setCheckable(true);
    loop->setChecked(loop_);
    QObject::connect(loop, &QAction::triggered, frame,
                     [this](bool checked) { SetLooping(checked); });
    QAction* rocket = view->addAction(QStringLiteral("&Rocket Editor (port 1338)"));
    rocket->setObjectName(QStringLiteral("RocketEditor"));
    rocket->setCheckable(true);
    QObject::connect(rocket, &QAction::triggered, frame, [this, rocket](bool checked) {
        // The tick shows the real state: if the port could not be opened, SetRocketEditor returns
        // false and the item is unticked again. Switching off returns true, and `checked` is false
        // then.
        rocket->setChecked(SetRocketEditor(checked) && checked);
    });
    QAction* fit = view->addAction(QStringLiteral("Zoom to &Fit"));
    fit->setObjectName(QStringLiteral("ZoomToFit"));
    fit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    QObject::connect(fit, &QAction::triggered, frame, [this] { timeline_.ZoomToFit(); });
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add(help, "&About", kMenuAbout, true);

    // From anywhere in the window: Space plays and pauses where the picture is; Escape stops
    // and goes back to where playback started, as the panel's Stop does.
    auto* play_pause = new QAction(QStringLiteral("Play/Pause"), frame);
    play_pause->setObjectName(QStringLiteral("PlayPause"));
    play_pause->setShortcut(QKeySequence(Qt::Key_Space));
    play_pause->setShortcutContext(Qt::WindowShortcut);
    frame->addAction(play_pause);
    QObject::connect(play_pause, &QAction::triggered, frame,
                     [this] { OnPanelCommand(IsPlaying() ? kPanelPause : kPanelPlay); });
    auto* stop = new QAction(QStringLiteral("Stop and Go Back"), frame);
    stop->setObjectName(QStringLiteral("StopGoBack"));
    stop->setShortcut(QKeySequence(Qt::Key_Escape));
    stop->setShortcutContext(Qt::WindowShortcut);
    frame->addAction(stop);
    QObject::connect(stop, &QAction::triggered, frame, [this] {
        // Escape while stopped does nothing; it neither moves the cursor nor draws the frame
        // again.
        if (IsPlaying()) OnPanelCommand(kPanelStop);
    });

    // The time cursor's keys, from anywhere in the window: start, end, a tick either way, or
    // (Shift) a beat of the BPM guide.
    const auto key = [this, frame](const char* name, const QKeySequence& sequence,
                                   std::function<void()> move) {
        auto* action = new QAction(QString::fromUtf8(name), frame);
        action->setObjectName(QString::fromUtf8(name));
        action->setShortcut(sequence);
        action->setShortcutContext(Qt::WindowShortcut);
        frame->addAction(action);
        // The shortcut's action stays enabled without a project, so the test is made at the moment
        // the key is pressed.
        QObject::connect(action, &QAction::triggered, frame, [this, move = std::move(move)] {
            if (IsLoaded()) move();
        });
    };
    key("CursorHome", QKeySequence(Qt::Key_Home), [this] { timeline_.MoveCursorTo(0); });
    // Goes to the demo's end as of the latest rebuild, not to the timeline's, which is 500 ticks
    // longer. end_tick_ is read when the key is pressed.
    key("CursorEnd", QKeySequence(Qt::Key_End), [this] { timeline_.MoveCursorTo(end_tick_); });
    key("CursorLeft", QKeySequence(Qt::Key_Left), [this] { timeline_.StepCursor(-1, false); });
    key("CursorRight", QKeySequence(Qt::Key_Right), [this] { timeline_.StepCursor(1, false); });
    key("BeatLeft", QKeySequence(Qt::SHIFT | Qt::Key_Left),
        [this] { timeline_.StepCursor(-1, true); });
    key("BeatRight", QKeySequence(Qt::SHIFT | Qt::Key_Right),
        [this] { timeline_.StepCursor(1, true); });
}

// Carries out a menu command by its number. Shortcuts arrive here too, so commands that need a
// project test IsLoaded themselves instead of trusting the item's enabled state.
void MainWindow::OnMenuCommand(int command) {
    switch (command) {
        case kMenuLoad:
            if (LoadProject() != 0) ErrorBox("Failed to load demo\n");
            break;
        case kMenuSave:
            if (SaveProject() != 0) ErrorBox("Failed to save demo\n");
            break;
        case kMenuSaveAs:
            if (SaveProjectAs() != 0) ErrorBox("Failed to save demo\n");
            break;
        case kMenuNew:
            NewProject();  // it says what failed
            break;
        case kMenuExportVideo:
            if (IsLoaded()) ExportVideoFromDialog(*this);
            break;
        case kMenuRelease:
            if (IsLoaded()) MakeReleaseFromDialog(*this);
            break;
        case kMenuProjectSettings:
            if (IsLoaded()) EditProjectSettings();
            break;
        case kMenuExit:
            // Closing the frame sends the same close event as its title bar button, so unsaved
            // work is asked about in OnMessage.
            if (handle_) handle_->close();
            break;
        case kMenuAbout:
            ShowAbout();
            break;
        case kMenuUndo:
            worksheet_.Undo();
            break;
        case kMenuRedo:
            worksheet_.Redo();
            break;
        case kMenuInsertEffect:
            if (IsLoaded()) worksheet_.InsertEffect();
            break;
        case kMenuDeleteItem:
            worksheet_.DeletePickedItem();
            break;
        case kMenuLog:
            log_.Show(static_cast<QMainWindow*>(handle_));
            break;
        default:
            break;
    }
}

void MainWindow::SetLooping(bool on) {
    loop_ = on;
    // Keeps the menu item in step when looping is set by other code. The item reacts to triggered,
    // which setChecked does not emit, so there is no loop back here.
    if (handle_)
        if (auto* action = handle_->findChild<QAction*>(QStringLiteral("Loop")))
            action->setChecked(on);
    if (!WriteSettingInt("", "Loop", on ? 1 : 0)) Trace("MainWindow: Loop could not be saved\n");
}

// Moves the timeline's cursor and current_tick_ together. During playback the cursor event makes
// Refresh restart the clock, so a caller that ends playback sets state_ to kStopped first.
void MainWindow::MoveCursor(int tick) {
    // The timeline owns the cursor; its CursorPicked sets the current tick and the picture.
    timeline_.MoveCursorTo(tick);
    current_tick_ = tick;
}

bool MainWindow::SetRocketEditor(bool on, uint16_t port) {
    if (!on) {
        // Destroying the server is what switches the connection off; this case cannot fail.
        rocket_.reset();
        return true;
    }
    // Already listening on the wanted port: the running server is kept.
    if (rocket_ && rocket_->Listening() && rocket_->Port() == port) return true;
    // The new server replaces rocket_ only after Listen has succeeded, so a failure leaves an
    // earlier server as it was.
    auto server = std::make_unique<RocketServer>();
    std::string error;
    if (!server->Listen(port, false, &error)) {
        ErrorBox("Rocket editor: %s", error.c_str());
        return false;
    }
    // A demo's cursor moves the studio's, as Rocket's editor follows a playing demo.
    server->on_row = [this](int32_t row) {
        // During playback the studio sets the time, so rows from the editor are ignored.
        if (!IsLoaded() || IsPlaying()) return;
        const double seconds = tracks::DemoRowRate().SecondsAt(row);
        // Seconds become ticks by rounding: a row at 2.504 seconds moves the cursor to tick 250.
        MoveCursor(static_cast<int>(std::lround(seconds * 100.0)));
    };
    server->on_error = [this](const std::string& message) {
        status_bar_.SetText(0, message.c_str());
    };
    rocket_ = std::move(server);
    return true;
}

void MainWindow::SendRocketRow(int tick) {
    if (!rocket_) return;
    const double row = tracks::DemoRowRate().RowAt(TickToSeconds(tick));
    // Sends whole rows, rounded down: row 33.7 is still row 33. Positions before the first row are
    // sent as 0.
    rocket_->SetRow(static_cast<int32_t>(std::floor(std::max(0.0, row))));
}

void MainWindow::SetSnapping(bool on) {
    snapping_ = on;
    // Both panes keep their own snapping flag, so they must be set together, or dragging an item
    // and moving the cursor would follow different rules.
    worksheet_.SetSnapping(on);
    timeline_.SetSnapping(on);
    if (!WriteSettingInt("", "Snap", on ? 1 : 0)) Trace("MainWindow: Snap could not be saved\n");
}

void MainWindow::ShowAbout() {
    QMessageBox::about(handle_, QStringLiteral("About quorvane studio"),
                       QStringLiteral("<b>quorvane studio</b><p>A demo studio: effects on a "
                                      "timeline, previewed in step with the music.</p>"));
}

}  // namespace qvn::studio
