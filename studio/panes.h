// The panes the main window arranges around the preview: the timeline strip, the worksheet
// and the control panel. Each is a GuiWindow with the operations the main window calls on it;
// painting and editing grow inside these classes without the main window changing.
#pragma once

#include "studio/control_panel.h"
#include "studio/gui_window.h"
#include "studio/timeline.h"

namespace qvn::studio {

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

}  // namespace qvn::studio
