// The studio's main window: owns the five panes, the project document and the demo runtime,
// and turns the panes' events into actions: loading and saving projects, seeking, playing,
// pausing, rebuilding the playing script after every edit.
//
// Time is counted in ticks of 1/100 second; the engine takes seconds (tick x 0.01, float32).
// States: Empty (nothing loaded), Stopped (the frame at the current tick is shown and
// re-rendered after every change), Playing (a frame at current tick + elapsed time on every
// turn of the event loop). The current tick, which is the timeline's cursor, does not move
// during playback: Pause moves it to the frame shown (Play resumes there), Stop leaves it
// where playback started. Playback stops at the demo's end with the cursor there, or with
// View > Loop on goes round again from the start. The status bar's time is the picture's.
//
// Playback is driven by a zero-interval timer that runs only while playing; a frame never
// starts inside another (a message box raised during a frame runs a nested event loop). Every
// engine call the window makes runs with the preview's GL context current.
//
// What it does not do: paint the panes (each pane paints itself) or ask the user directly:
// questions and file choices go through UserDialogs, so tests answer them.
//
// Ownership: the window owns its panes, the document and the DemoControl. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/av_clock.h"
#include "runtime/demo_control.h"
#include "studio/data_watcher.h"
#include "studio/gui_window.h"
#include "studio/log_pane.h"
#include "studio/panes.h"
#include "studio/preview_window.h"
#include "studio/project_files.h"
#include "studio/status_bar.h"
#include "studio/user_dialogs.h"

class QTimer;

namespace qvn {
class FrameSink;
class Image;
class ScriptPlayer;
}  // namespace qvn
namespace qvn::engine {
struct ReloadPlan;
}

namespace qvn::studio {

class MainWindow;
class RocketServer;
class WaveformFeed;

// Places the five panes in the main window's client area.
class MainLayout final : public WindowLayout {
  public:
    explicit MainLayout(MainWindow& window) : window_(window) {}
    void Arrange() override;

  private:
    MainWindow& window_;
};

// Menu command identifiers.
enum MenuCommand : int {
    kMenuNew = 57600,
    kMenuLoad = 40014,
    kMenuSave = 57603,
    kMenuSaveAs = 57604,
    kMenuImport = 40012,
    kMenuExport = 40006,
    kMenuExportVideo = 40040,
    kMenuExit = 40005,
    kMenuPreview = 40008,
    kMenuToolbar = 59392,
    kMenuAbout = 40007,
    kMenuUndo = 57643,
    kMenuRedo = 57644,
    kMenuInsertEffect = 40025,
    kMenuDeleteItem = 40028,
    kMenuLog = 40041,
    kMenuRelease = 40042,
    kMenuProjectSettings = 40043,
};

// The player whose instances the studio edits: null until a project has loaded, and again
// after a failed load.
ScriptPlayer* ActivePlayer();

class MainWindow final : public GuiWindow {
  public:
    static constexpr const char* kTitle = "quorvane studio";

    MainWindow();
    ~MainWindow() override;

    void OnEvent(const GuiEvent* event) override;
    int Open(GuiWindow* parent) override;
    // Ends the project: rows, display, placement saved. The window itself stays until deleted.
    int Close() override;
    void Refresh() override;
    MessageResult OnMessage(GuiMessage& message) override;

    bool IsPlaying() const { return state_ == State::kPlaying; }
    // One playback step: the frame at current tick + elapsed time.
    void PlayFrame();
    // File flows; 0 success (a cancelled dialog included), -1 failure (already reported).
    int LoadProject();
    // Loading without the open dialog (the command line): the same flow from the file on.
    int LoadProjectFile(const std::string& path);
    // Save writes the project's own file in place, asking for a place only when it has none;
    // Save As always asks. Either makes the file the project's own.
    int SaveProject();
    int SaveProjectAs();
    // New: a place for the new script (a file that is not there yet), then an empty project
    // loaded from it; failures are reported. Open Recent: one of the files last loaded or saved,
    // newest first.
    int NewProject();
    int OpenRecent(const std::string& path);
    std::vector<std::string> RecentFiles() const;
    // The window's title: the script's name, "*" before it while there is unsaved work.
    std::string TitleText() const;
    int RebuildScript();
    // Loads `path` as soon as the preview's GL context exists (it does once the window is
    // shown); reports a failure like the Load menu does.
    void LoadWhenReady(const std::string& path);
    // Menu and shortcut actions.
    void OnMenuCommand(int command);
    // View > Rocket Editor, and --sync-port: demos built on Rocket's library connect on `port`
    // of the loopback address and play with the studio's tracks, its cursor and pause. False,
    // with the error shown, when the port cannot be had.
    bool SetRocketEditor(bool on, uint16_t port = kRocketPort);
    static constexpr uint16_t kRocketPort = 1338;
    RocketServer* GetRocketEditor() { return rocket_.get(); }

    // Runs `work` with the preview's context and the player's shader manager current: every
    // effect the studio loads, reloads, unloads or destroys goes through here.
    int WithEffects(const std::function<int()>& work);

    // Seams: a millisecond clock (monotonic), the dialogs (not owned; null: real dialogs), the
    // frame exporter behind "Export TGAs".
    void SetClock(std::function<uint64_t()> milliseconds);
    void SetDialogs(UserDialogs* dialogs);
    // The dialogs every question goes through (the exports ask theirs too).
    UserDialogs& Dialogs();
    void SetFrameExporter(std::function<int(MainWindow&)> exporter);
    // While set, every seek copies its frame into `image`.
    void SetCaptureTarget(Image* image) { capture_target_ = image; }

    bool IsLoaded() const { return state_ != State::kEmpty; }
    bool IsUnsaved() const { return unsaved_; }
    // The loaded script's absolute path; empty with nothing loaded.
    const std::string& ScriptPath() const { return script_path_; }
    bool IsAlive() const { return alive_; }
    int CurrentTick() const { return current_tick_; }
    int EndTick() const { return end_tick_; }
    DemoControl& Demo() { return demo_; }
    RowsDocument& Document() { return document_; }
    PreviewWindow& Preview() { return preview_; }
    TimelineWindow& Timeline() { return timeline_; }
    WorksheetWindow& Worksheet() { return worksheet_; }
    ControlPanel& Panel() { return control_panel_; }
    StatusBar& Status() { return status_bar_; }
    // The waveform lane's computations (tests wait for them).
    WaveformFeed& Waveforms() { return *waveform_feed_; }
    // View > Snap: snapping of drags in the worksheet and on the ruler; remembered.
    void SetSnapping(bool on);
    bool Snapping() const { return snapping_; }
    // View > Loop: playback goes round instead of stopping at the end; remembered.
    void SetLooping(bool on);
    bool Looping() const { return loop_; }
    LogPane& Log() { return log_; }
    DataWatcher& Watcher() { return watcher_; }
    // Reloads for changed data files since the project loaded (every burst the watcher
    // reported that reached something).
    int ReloadCount() const { return reload_count_; }
    // What the data watcher reports: `changed` relative to the demo's data/ folder. Reloads
    // what the files reach, keeping the time and the play state.
    void OnDataChanged(const std::vector<std::string>& changed);
    // Whether the pump timer runs.
    bool PumpRunning() const;

    // Frame export (studio/frame_export.h) drives the window through these: the flag behind
    // "No Sound On Stop"; ending playback with Play released, before any refresh; a still at
    // `tick` that becomes the current tick, copied into `capture` when given (RunToTime's
    // result, -1 with nothing loaded).
    bool NoSoundOnStop() const { return no_sound_on_stop_; }
    void SetNoSoundOnStop(bool on) { no_sound_on_stop_ = on; }
    void SetCurrentTick(int tick) { current_tick_ = tick; }
    void StopPlaying();
    int RenderStill(int tick, Image* capture);
    // The frames at `ticks` (or `times`) in order through the shared export path into `sink`;
    // each becomes the current tick as it is rendered. `go_on` (optional) hears of every frame
    // handed over (frames done) and may let the event loop run; false stops the export after
    // that frame. RenderFrameSequenceWhile's result (1: stopped), -1 with nothing loaded.
    using FramesDone = std::function<bool(size_t done)>;
    int RenderFrames(const std::vector<int>& ticks, FrameSink& sink, const FramesDone& go_on = {});
    int RenderFrameTimes(const std::vector<float>& times, FrameSink& sink,
                         const FramesDone& go_on = {});

  private:
    friend class MainLayout;
    class GlScope;
    enum class SaveResult { kSaved, kCancelled, kFailed };
    enum class PromptResult { kGoOn, kStop };

    void BuildMenu();
    void RestorePlacement();
    void SavePlacement();
    // The project's ".cfg" settings from and to the window, the timeline and the panel.
    void StoreProjectSettings();
    // Project > Settings: the picture shape, into the document's settings.
    void EditProjectSettings();
    void ApplyProjectSettings();
    PromptResult PromptUnsavedWork();
    static constexpr int kRecentFiles = 8;
    SaveResult SaveTo(const std::string& path);
    SaveResult SaveInPlace();
    SaveResult SaveAsWithDialog();
    void RememberProjectFile(const std::string& path);
    void StoreRecentFiles(const std::vector<std::string>& files);
    void SetUnsaved(bool unsaved);
    void UpdateTitle();
    // Watches the data folder of the script for changes made outside the studio.
    void WatchDataFolder();
    // A save inside a demo whose folder cannot be written (an installed one) goes into a copy
    // of the demo's folder, in a new folder the user chooses: `path` is moved there. kSaved
    // when the save may go on (to `path`), kCancelled or kFailed (said why) when not.
    SaveResult PlaceInWritableCopy(std::string& path);
    void TearDownProject();
    void ShutdownDisplay();
    int ShowFrameAt(int tick, Image* capture);
    void UpdatePump();
    // The demo time (ms) the first heard MUSIC instance's position stands for, if one is heard.
    std::optional<double> HeardMusicMs();
    void OnPanelCommand(int command);
    // Puts the timeline's cursor, and with it the current tick, at `tick`.
    void MoveCursor(int tick);
    // The debug overlay, switched from the panel's box or the View menu; both show it.
    void SetDebugOverlay(bool on);
    void OnPreviewContextLost();
    void ShowAbout();
    // The play position: current tick + elapsed time while playing, else the current tick.
    int PlayPositionTick() const;
    // `errors`: what the plan already found wrong (pictures that do not decode).
    void ReloadDataFiles(const engine::ReloadPlan& plan, std::string errors);
    void ReloadChangedScript();
    // Shows the frame at the play position again after a reload; playback goes on from it.
    void ShowReloadedFrame();
    void ReportReload(const std::string& what, const std::string& errors);

    MainLayout layout_{*this};
    PreviewWindow preview_;
    bool wide_ = false;  // the loaded demo's picture is 16:9 (its project settings)
    TimelineWindow timeline_;
    WorksheetWindow worksheet_;
    ControlPanel control_panel_;
    StatusBar status_bar_;
    Image* capture_target_ = nullptr;
    DemoControl demo_;
    RowsDocument document_;

    bool alive_ = false;
    // The three states of the header's opening.
    enum class State { kEmpty, kStopped, kPlaying };
    State state_ = State::kEmpty;
    bool unsaved_ = false;
    bool no_sound_ = false;
    bool no_sound_on_stop_ = false;
    bool bpm_guide_ = false;
    bool display_up_ = false;
    bool in_frame_ = false;
    uint64_t play_start_ms_ = 0;
    AvClock av_clock_;  // the playing demo's time, kept to the music
    int end_tick_ = 1800;
    int current_tick_ = 0;
    int play_start_tick_ = 0;  // where the play clock last started
    int play_tick_ = 0;        // the frame playback showed last
    bool loop_ = false;

    std::function<uint64_t()> clock_;
    std::unique_ptr<QtUserDialogs> qt_dialogs_;
    UserDialogs* dialogs_ = nullptr;
    std::function<int(MainWindow&)> frame_exporter_;
    std::unique_ptr<QTimer> pump_;
    std::unique_ptr<WaveformFeed> waveform_feed_;
    std::unique_ptr<RocketServer> rocket_;
    // The studio's time as a Rocket row, sent to a connected demo as the cursor or play moves.
    void SendRocketRow(int tick);
    bool snapping_ = true;
    std::string pending_script_;
    // The loaded script, for the watch on its data folder.
    std::string script_path_;
    DataWatcher watcher_;
    LogPane log_;
    int reload_count_ = 0;
    bool reloading_ = false;
};

}  // namespace qvn::studio
