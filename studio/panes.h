// The panes the main window arranges around the preview: the timeline strip, the worksheet
// and the control panel. Each is a GuiWindow with the operations the main window calls on it;
// painting and editing grow inside these classes without the main window changing.
#pragma once

#include "studio/gui_window.h"

namespace qvn::studio {

// The time ruler above the worksheet. It owns the studio's view of time and sends the whole
// view as ViewChanged after every change.
class TimelineWindow final : public GuiWindow {
  public:
    ~TimelineWindow() override;
    int Open(GuiWindow* parent) override;
    void Refresh() override;
    MessageResult OnMessage(GuiMessage& message) override;

    void SetLength(int ticks);
    void SetScale(int ticks_per_8_pixels);
    void SetGuide(bool on);
    const TimelineView& View() const { return view_; }

  private:
    void ApplyView();
    TimelineView view_;
};

// The effect rows under the timeline. It draws the view the main window gives it.
class WorksheetWindow final : public GuiWindow {
  public:
    ~WorksheetWindow() override;
    int Open(GuiWindow* parent) override;
    MessageResult OnMessage(GuiMessage& message) override;

    void SetView(const TimelineView& view);
    const TimelineView& View() const { return view_; }
    // A project is shown (false: the empty state, drawn hatched).
    void SetProjectLoaded(bool loaded);
    bool ProjectLoaded() const { return project_loaded_; }
    // Drops everything that points into the rows (selection, clipboard, the item under the
    // pointer): the rows are about to go.
    void ForgetProject();

  private:
    TimelineView view_;
    bool project_loaded_ = false;
};

// The buttons and boxes at the top left; every click becomes an event for the main window.
class ControlPanel final : public GuiWindow {
  public:
    ~ControlPanel() override;
    int Open(GuiWindow* parent) override;
    MessageResult OnMessage(GuiMessage& message) override;
};

}  // namespace qvn::studio
