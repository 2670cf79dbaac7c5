/*
 * Builds a column of buttons, check boxes and a time scale list, and turns what the user does with
 * them into events passed to Notify. Open creates the window first and then the widgets inside it;
 * the connected signals lead through lambdas to an event each. The setters work the other way and
 * change widgets without an event. The widget pointers are null before Open and after Close, and
 * the setters and getters test them, so they may be called at either time.
 */
#include "studio/control_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWidget>

namespace qvn::studio {

namespace {

// Dialog units of the panel's layout in pixels at its 8-point font: 1.5 px across, 1.625 down.
QRect Place(int x, int y, int width, int height) {
    // Integer division drops the fraction: Save, Place(7, 21, 78, 14), becomes x 10, y 34, 117
    // wide and 22 high. Load above it starts at y 11 and is also 22 high, so the two do not
    // overlap.
    return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

template <typename Widget>
Widget* Make(QWidget* parent, const char* id, const char* text, QRect where) {
    // The parent owns the widget, so the pointers kept from here must not be deleted.
    auto* widget = new Widget(QString::fromUtf8(text), parent);
    widget->setObjectName(QString::fromUtf8(id));
    widget->setGeometry(where);
    return widget;
}

}  // namespace

ControlPanel::~ControlPanel() {
    Close();
}

int ControlPanel::Open(GuiWindow* parent) {
    if (CreateHandle("Control Panel", parent) != 0) return -1;
    QWidget* panel = handle_;
    // The layout is measured for a small 8-point face; the desktop's default would cut the
    // texts of the labels and check boxes.
    QFont font = panel->font();
    font.setPixelSize(11);
    panel->setFont(font);

    // A negative command leaves the button without a connection, as for Import and Export, which
    // are also disabled.
    const auto button = [&](const char* id, const char* text, QRect where, int command) {
        QPushButton* b = Make<QPushButton>(panel, id, text, where);
        if (command >= 0)
            QObject::connect(b, &QPushButton::clicked, [this, command] { SendCommand(command); });
        return b;
    };
    button("1006", "Load", Place(7, 7, 78, 14), kPanelLoad);
    button("1007", "Save", Place(7, 21, 78, 14), kPanelSave);
    button("1008", "Import", Place(7, 35, 78, 14), -1)->setEnabled(false);
    button("1011", "Export", Place(7, 49, 78, 14), -1)->setEnabled(false);
    export_frames_ = button("1019", "Export TGAs", Place(7, 63, 78, 14), kPanelExportFrames);
    // Nothing to export until a project is loaded.
    export_frames_->setEnabled(false);
    play_ = button("1002", "Play", Place(7, 79, 25, 14), kPanelPlay);
    // A checkable button flips itself on each click, before clicked arrives; SendCommand then sets
    // it, so a second click on Play leaves it pushed in.
    play_->setCheckable(true);
    button("1003", "Pause", Place(33, 79, 25, 14), kPanelPause);
    button("1004", "Stop", Place(58, 79, 27, 14), kPanelStop);

    Make<QLabel>(panel, "TimeScaleLabel", "Time Scale", Place(7, 100, 40, 8));
    time_scale_ = new QComboBox(panel);
    time_scale_->setObjectName(QStringLiteral("1013"));
    time_scale_->setGeometry(Place(47, 98, 38, 14));
    // Each entry carries its scale as item data, which the handler below sends and ShowTimeScale
    // searches.
    for (const TimeScaleChoice& choice : kTimeScales)
        time_scale_->addItem(QString::fromUtf8(choice.text), choice.scale);
    time_scale_->setCurrentIndex(kInitialTimeScaleIndex);
    // `activated` is the user's choice only, as a confirmed selection was.
    QObject::connect(time_scale_, &QComboBox::activated, [this](int index) {
        if (index < 0 || index >= time_scale_->count()) return;
        const ValueEvent chosen{{&kTimeScaleChosen}, time_scale_->itemData(index).toInt()};
        Notify(&chosen);
    });

    bpm_guide_ = Make<QCheckBox>(panel, "1021", "BPM Guide", Place(7, 115, 84, 10));
    no_sound_ = Make<QCheckBox>(panel, "1016", "No Sound", Place(7, 129, 84, 10));
    no_sound_on_stop_ = Make<QCheckBox>(panel, "1017", "No Sound On Stop", Place(7, 142, 84, 10));
    debug_info_ = Make<QCheckBox>(panel, "1015", "View Debug Info", Place(7, 154, 84, 10));
    QObject::connect(bpm_guide_, &QCheckBox::clicked, [this](bool checked) {
        const ToggleEvent toggled{{&kBpmGuideToggled}, static_cast<uint8_t>(checked ? 1 : 0)};
        Notify(&toggled);
    });
    QObject::connect(debug_info_, &QCheckBox::clicked, [this](bool checked) {
        const ToggleEvent toggled{{&kDebugInfoToggled}, static_cast<uint8_t>(checked ? 1 : 0)};
        Notify(&toggled);
    });
    QObject::connect(no_sound_, &QCheckBox::clicked, [this] { SendSoundFlags(); });
    QObject::connect(no_sound_on_stop_, &QCheckBox::clicked, [this] { SendSoundFlags(); });

    created_ = true;
    Show();
    return 0;
}

// The widgets belong to the window, so their pointers are cleared before the base class closes it;
// methods called later find null and leave the widgets alone. The destructor runs this again after
// an earlier Close.
int ControlPanel::Close() {
    play_ = nullptr;
    export_frames_ = nullptr;
    time_scale_ = nullptr;
    bpm_guide_ = no_sound_ = no_sound_on_stop_ = debug_info_ = nullptr;
    return GuiWindow::Close();
}

MessageResult ControlPanel::OnMessage(GuiMessage& message) {
    if (message.kind == MessageKind::kPaint && handle_ && message.painter) {
        message.painter->fillRect(handle_->rect(), handle_->palette().window());
        return MessageResult::kHandled;
    }
    return MessageResult::kDefault;
}

void ControlPanel::SendCommand(int command) {
    // The button shows the state the main window is asked for; it answers with SetPlayPushed.
    if (play_ && command == kPanelPlay) play_->setChecked(true);
    if (play_ && (command == kPanelPause || command == kPanelStop)) play_->setChecked(false);
    // The event lives on the stack, so a receiver can use it only during Notify.
    const ValueEvent sent{{&kPanelCommand}, command};
    Notify(&sent);
}

// Either sound box sends both flags, read from the widgets after the click has changed them, so
// the receiver gets the whole state.
void ControlPanel::SendSoundFlags() {
    const SoundFlagsEvent flags{{&kSoundFlagsChanged},
                                static_cast<uint8_t>(IsChecked(kCheckNoSound) ? 1 : 0),
                                static_cast<uint8_t>(IsChecked(kCheckNoSoundOnStop) ? 1 : 0)};
    Notify(&flags);
}

// Null for an unknown number as well as for a closed panel; SetCheck then does nothing and
// IsChecked gives false.
QCheckBox* ControlPanel::Box(int which) const {
    switch (which) {
        case kCheckBpmGuide:
            return bpm_guide_;
        case kCheckNoSound:
            return no_sound_;
        case kCheckNoSoundOnStop:
            return no_sound_on_stop_;
        case kCheckDebugInfo:
            return debug_info_;
        default:
            return nullptr;
    }
}

void ControlPanel::SetCheck(int which, bool checked) {
    // Only `clicked` sends events, and setChecked does not click.
    if (QCheckBox* box = Box(which)) box->setChecked(checked);
}

bool ControlPanel::IsChecked(int which) const {
    const QCheckBox* box = Box(which);
    return box && box->isChecked();
}

void ControlPanel::SetPlayPushed(bool pushed) {
    if (play_) play_->setChecked(pushed);
}

bool ControlPanel::PlayPushed() const {
    return play_ && play_->isChecked();
}

void ControlPanel::SetExportEnabled(bool enabled) {
    if (export_frames_) export_frames_->setEnabled(enabled);
}

void ControlPanel::ShowTimeScale(int scale) {
    if (!time_scale_) return;
    // findData gives -1 for a scale not in the list: 100 finds entry 3, while 50 finds nothing and
    // the selection stays.
    const int index = time_scale_->findData(scale);
    if (index >= 0) time_scale_->setCurrentIndex(index);
}

}  // namespace qvn::studio
