#include "studio/panes.h"

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QWidget>

namespace qvn::studio {

namespace {

void FillClient(QPainter* painter, const QWidget* widget, const QBrush& brush) {
    if (painter && widget) painter->fillRect(widget->rect(), brush);
}

}  // namespace

// ---- Timeline --------------------------------------------------------------------------------

TimelineWindow::~TimelineWindow() {
    Close();
}

int TimelineWindow::Open(GuiWindow* parent) {
    if (CreateHandle("Timeline", parent) != 0) return -1;
    Resize(640, 32);
    created_ = true;
    ApplyView();
    Show();
    return 0;
}

void TimelineWindow::Refresh() {
    ApplyView();
}

MessageResult TimelineWindow::OnMessage(GuiMessage& message) {
    if (message.kind == MessageKind::kPaint) {
        FillClient(message.painter, handle_, QBrush(Qt::white));
        return MessageResult::kHandled;
    }
    return MessageResult::kDefault;
}

void TimelineWindow::SetLength(int ticks) {
    view_.length = ticks;
    ApplyView();
}

void TimelineWindow::SetScale(int ticks_per_8_pixels) {
    view_.scale = ticks_per_8_pixels;
    ApplyView();
}

void TimelineWindow::SetGuide(bool on) {
    view_.guide_on = on ? 1 : 0;
    ApplyView();
}

void TimelineWindow::ApplyView() {
    if (handle_) handle_->update();
    const ViewEvent changed{{&kViewChanged}, view_};
    Notify(&changed);
}

// ---- Worksheet -------------------------------------------------------------------------------

WorksheetWindow::~WorksheetWindow() {
    Close();
}

int WorksheetWindow::Open(GuiWindow* parent) {
    if (CreateHandle("Worksheet", parent) != 0) return -1;
    created_ = true;
    Show();
    return 0;
}

MessageResult WorksheetWindow::OnMessage(GuiMessage& message) {
    if (message.kind == MessageKind::kPaint) {
        FillClient(message.painter, handle_, QBrush(Qt::white));
        if (!project_loaded_)
            FillClient(message.painter, handle_, QBrush(QColor(192, 192, 192), Qt::BDiagPattern));
        return MessageResult::kHandled;
    }
    return MessageResult::kDefault;
}

void WorksheetWindow::SetView(const TimelineView& view) {
    view_ = view;
    if (handle_) handle_->update();
}

void WorksheetWindow::SetProjectLoaded(bool loaded) {
    project_loaded_ = loaded;
    if (handle_) handle_->update();
}

void WorksheetWindow::ForgetProject() {
    project_loaded_ = false;
    if (handle_) handle_->update();
}

// ---- Control panel ---------------------------------------------------------------------------

ControlPanel::~ControlPanel() {
    Close();
}

int ControlPanel::Open(GuiWindow* parent) {
    if (CreateHandle("Control Panel", parent) != 0) return -1;
    created_ = true;
    Show();
    return 0;
}

MessageResult ControlPanel::OnMessage(GuiMessage& message) {
    if (message.kind == MessageKind::kPaint && handle_) {
        FillClient(message.painter, handle_, handle_->palette().window());
        return MessageResult::kHandled;
    }
    return MessageResult::kDefault;
}

}  // namespace qvn::studio
