// The worksheet: where a demo is edited. One row per effect instance, its name and layer in
// the left column (139 pixels, level with the control panel) and its timed items along the
// time axis the timeline gives it: ranges (a start and the stop that ends it) as red bars with
// a handle at each end, commands as yellow diamonds.
//
// The user drags items, bars and rows (items and bar ends snap to the marks near them: the
// BPM guide's beats, the beats heard in the music, other items and the cursor; Shift or
// SetSnapping(false) turns that off), edits commands with a double click, and works through
// two context menus: "Effect Command" in the name column, "Worksheet Command" in the time
// area. Every edit sends ScriptChanged (the main window rebuilds the playing script at once)
// and WorkModified (saving is due); every edit can be undone, a whole drag as one step.
//
// Sections of worksheet.cpp: life of the window · rows and view · layout (the hit list) ·
// painting · pointer · menus · flows · undo.
//
// What it does not do: load or save files (project_files.h), change the rows itself (every
// edit is the WorksheetEditor's, worksheet_edits.h: the window asks the questions, then hands
// the answers over), or own the rows (the document does) or the instances (the script player
// does). Questions go through UserDialogs; effects are loaded, reloaded and destroyed through
// the runner the main window gives, which makes the preview's GL context current.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QRegion>

#include "studio/gui_window.h"
#include "studio/worksheet_edits.h"
#include "studio/worksheet_model.h"

class QMenu;
class QScrollBar;

namespace qvn::studio {

class UserDialogs;

// Menu item identifiers.
enum WorksheetCommand : int {
    kCommandNewRange = 40023,
    kCommandNewCommand = 40024,
    kCommandNewCommandArray = 40031,
    kCommandCopy = 40029,
    kCommandPaste = 40030,
    kCommandDelete = 40028,
    kCommandInsertEffect = 40025,
    kCommandReload = 40027,
    kCommandRemoveEffect = 40026,
};
// The identifier of the "Layer" menu's item for `layer` (0..15).
int LayerCommand(int layer);

// Bits of HitRegion::kind.
enum HitKind : int { kHitItem = 1, kHitRow = 2, kHitBar = 4 };

struct HitRegion {
    int kind = 0;
    int row = -1;   // index in the rows
    int item = -1;  // index in the row's items; -1 for a row record
    QRegion region;
};

class WorksheetWindow final : public GuiWindow {
  public:
    static constexpr int kNameColumn = 139;
    static constexpr int kRowHeight = 20;

    ~WorksheetWindow() override;
    int Open(GuiWindow* parent) override;
    int Close() override;
    MessageResult OnMessage(GuiMessage& message) override;

    void SetView(const TimelineView& view);
    const TimelineView& View() const { return view_; }
    // A project is shown (false: the empty state, drawn hatched; right clicks do nothing).
    void SetProjectLoaded(bool loaded);
    bool ProjectLoaded() const { return project_loaded_; }
    // The rows to edit and the player owning their instances; both outlive the worksheet's use
    // of them (ForgetProject ends it).
    void SetRows(EffectRows* rows, ScriptPlayer* player);
    // Drops everything that points into the rows (selection, clipboard, the item under the
    // pointer, the undo steps): the rows are about to go.
    void ForgetProject();

    // Seams: the questions (not owned), and the runner of effect work (Load, Reload, destroy)
    // with the engine's context current; without one the work runs as it is.
    void SetDialogs(UserDialogs* dialogs) { dialogs_ = dialogs; }
    void SetEffectRunner(std::function<int(const std::function<int()>&)> runner);
    // Context menus are shown through this (tests trigger an item instead of a user); without
    // it they pop up at the pointer.
    void SetMenuRunner(std::function<void(QMenu&)> runner);

    // The context menus as a right press leaves the state, with their enabled states.
    std::unique_ptr<QMenu> BuildEffectMenu();
    std::unique_ptr<QMenu> BuildWorksheetMenu();
    void RunCommand(int command);

    // The Insert Effect flow (also the control panel's and the Edit menu's).
    void InsertEffect();
    // Deletes the item last picked with the pointer, after the same question as the menu's.
    void DeletePickedItem();
    bool Undo();
    bool Redo();
    bool CanUndo() const { return editor_.CanUndo(); }
    bool CanRedo() const { return editor_.CanRedo(); }

    // Ctrl + wheel over the time area zooms the time axis, which the timeline owns: the
    // handler hears the x on the timeline's axis (worksheet x less the name column) and the
    // notches (above 0: in).
    void SetZoomHandler(std::function<void(int x, int notches)> zoom) { zoom_ = std::move(zoom); }

    // Snapping of dragged items and bars, and the beats heard in the music to snap to.
    void SetSnapping(bool on) { snapping_ = on; }
    bool Snapping() const { return snapping_; }
    void SetBeatMarks(std::vector<int> ticks) { beat_marks_ = std::move(ticks); }
    // Every item's time, in row order (the cursor snaps to them).
    std::vector<int> ItemTicks() const;

    // State the tests look at.
    int SelectedRow() const { return selected_row_; }
    int FirstRow() const { return first_row_; }
    int PointerTick() const { return pointer_tick_; }
    const std::vector<HitRegion>& Hits() const { return hits_; }
    QScrollBar* ScrollBar() const { return scroll_bar_; }
    // The tick at client x, and the x of a tick, on the worksheet's own axis.
    int TickAt(int x) const;
    int XOf(int tick) const;

  private:
    struct Pick {
        int row = -1;
        int item = -1;
    };

    // Layout and painting.
    int DrawWidth() const;
    void Layout();
    void Paint(QPainter& painter);
    void PaintRow(QPainter& painter, const EffectRow& row, int row_index, int y);
    void PaintGuide(QPainter& painter);
    void Repaint();
    std::pair<int, int> RangeEnds(const EffectRow& row, int start, int stop) const;
    const HitRegion* HitAt(int wanted_kind, int x, int y) const;
    const HitRegion* FindHit(int kind, int row, int item) const;
    void RefreshScrollRange();
    void ScrollTo(int first_row);

    // Pointer.
    void OnLeftPress(int x, int y);
    void OnPointerMove(int x, int y, bool left_down);
    void OnLeftRelease();
    void OnDoubleClick(int x, int y);
    void OnRightPress(int x, int y);
    void EndRowDrag();
    void DragItem(int x);
    void DragBar(int x);
    void DragRow(int x, int y);
    void Hover(int x, int y);
    // What a drag of the items `skip_a` and `skip_b` of `row` snaps `tick` to.
    int Snapped(int tick, int row, int skip_a, int skip_b) const;
    std::vector<int> MarksNear(int tick, int radius, int row, int skip_a, int skip_b) const;

    // Flows.
    void NewRange();
    void NewCommand(int item);
    void NewCommandArray();
    void CopyCommand();
    void PasteCommand();
    void DeleteItem(int row, int item);
    void ReloadEffect();
    void RemoveEffect();
    void ChangeLayer(int layer);
    // Shows the edit's message; after an edit, Changed.
    void Edited(const EditResult& result, bool modified);
    // WorkModified when `modified`, ScriptChanged (the player follows the rows), a new layout
    // and a repaint.
    void Changed(bool modified);
    bool Restore(const EditResult& result);
    EffectRows* Rows() const { return editor_.Rows(); }
    EffectRow* Row(int index) const { return editor_.Row(index); }
    void Send(const GuiEvent& event) { Notify(&event); }
    void SendStatus(const char* text);
    // The dragged item's time and line, in the status bar.
    void ShowDraggedTime();
    void ForgetRowReferences();

    WorksheetEditor editor_;
    UserDialogs* dialogs_ = nullptr;
    std::function<void(QMenu&)> menu_runner_;
    QScrollBar* scroll_bar_ = nullptr;  // a child of the handle

    std::vector<HitRegion> hits_;
    int first_row_ = 0;
    int page_rows_ = 0;
    int wheel_rest_ = 0;  // wheel movement short of a row, in 1/120 rows
    TimelineView view_;
    int selected_row_ = -1;
    HitRegion current_hit_;
    Pick picked_;  // the item of the last press on one, for Delete, Copy and highlighting
    bool picked_by_right_press_ = false;
    int press_x_ = 0;
    int pointer_tick_ = 0;
    bool project_loaded_ = false;
    bool item_drag_ = false;
    bool row_drag_ = false;
    bool snapping_ = true;
    bool shift_held_ = false;    // during the message being handled
    bool control_held_ = false;  // the same
    // A press becomes a drag once the pointer has moved this far along the time axis.
    static constexpr int kDragThreshold = 3;
    bool drag_started_ = false;
    // The commands inside the range whose bar was pressed: they move with it.
    std::vector<const ScriptCommand*> carried_;
    std::vector<int> beat_marks_;
    std::function<void(int, int)> zoom_;
    int zoom_rest_ = 0;  // Ctrl + wheel movement short of a notch, in 1/120 notches
    // A bar drag: the pointer's tick and the range's ends at the press. The range follows the
    // pointer from there, so snapping never makes it drift away from the pointer.
    int press_tick_ = 0;
    int press_start_ = 0;
    int press_stop_ = -1;
};

}  // namespace qvn::studio
