// The control panel at the top left of the studio: Load, Save, Export TGAs, the transport
// (Play, Pause, Stop), the time scale, and the switches (BPM Guide, No Sound, No Sound On Stop,
// View Debug Info). It keeps no state of its own: every user action becomes an event for the
// main window. Only the user's clicks and choices send events; setting a box from code
// (a project's settings) sends nothing.
//
// Controls are found by object name, the identifiers their events were always known by:
// "1006" Load, "1007" Save, "1008" Import, "1011" Export, "1019" Export TGAs, "1002" Play,
// "1003" Pause, "1004" Stop, "1013" the time scale, "1021" BPM Guide, "1016" No Sound,
// "1017" No Sound On Stop, "1015" View Debug Info.
#pragma once

#include "studio/gui_window.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QPushButton;

namespace qvn::studio {

// The boxes SetCheck knows, in a project's settings order.
enum PanelCheck : int {
    kCheckBpmGuide = 0,
    kCheckNoSound = 1,
    kCheckNoSoundOnStop = 2,
    kCheckDebugInfo = 3,
};

// The time scales offered, in list order: text and ticks per 8 pixels.
struct TimeScaleChoice {
    const char* text;
    int scale;
};
inline constexpr TimeScaleChoice kTimeScales[] = {
    {"0.01 sec", 1}, {"0.05 sec", 5}, {"0.1 sec", 10}, {"1 sec", 100}, {"5 sec", 500},
};
// "1 sec", the timeline's scale at start.
inline constexpr int kInitialTimeScaleIndex = 3;

class ControlPanel final : public GuiWindow {
  public:
    static constexpr int kWidth = 139;

    ~ControlPanel() override;
    int Open(GuiWindow* parent) override;
    int Close() override;
    MessageResult OnMessage(GuiMessage& message) override;

    // Checks or clears a box without sending an event.
    void SetCheck(int which, bool checked);
    bool IsChecked(int which) const;
    // Play shown pushed in while the demo plays.
    void SetPlayPushed(bool pushed);
    bool PlayPushed() const;
    // "Export TGAs" works only with a project loaded.
    void SetExportEnabled(bool enabled);
    // Selects the list entry of `scale` without sending an event (nothing for other scales).
    void ShowTimeScale(int scale);

  private:
    QCheckBox* Box(int which) const;
    void SendCommand(int command);
    void SendSoundFlags();

    QPushButton* play_ = nullptr;
    QPushButton* export_frames_ = nullptr;
    QComboBox* time_scale_ = nullptr;
    QCheckBox* bpm_guide_ = nullptr;
    QCheckBox* no_sound_ = nullptr;
    QCheckBox* no_sound_on_stop_ = nullptr;
    QCheckBox* debug_info_ = nullptr;
};

}  // namespace qvn::studio
