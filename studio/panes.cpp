/*
 * Paints the worksheet's background from the stored project flag; the setters only store state and
 * schedule a repaint, which reaches OnMessage later as kPaint.
 */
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

// ---- Worksheet -------------------------------------------------------------------------------

WorksheetWindow::~WorksheetWindow() {
    Close();
}

int WorksheetWindow::Open(GuiWindow* parent) {
    // On failure created_ stays as it was and nothing is shown.
    if (CreateHandle("Worksheet", parent) != 0) return -1;
    created_ = true;
    Show();
    return 0;
}

MessageResult WorksheetWindow::OnMessage(GuiMessage& message) {
    if (message.kind == MessageKind::kPaint) {
        FillClient(message.painter, handle_, QBrush(Qt::white));
        // BDiagPattern draws only the grey lines and leaves the gaps untouched, so the white fill
        // has to come first.
        if (!project_loaded_)
            FillClient(message.painter, handle_, QBrush(QColor(192, 192, 192), Qt::BDiagPattern));
        return MessageResult::kHandled;
    }
    return MessageResult::kDefault;
}

void WorksheetWindow::SetView(const TimelineView& view) {
    view_ = view;
    // Without a handle the view is just kept.
    if (handle_) handle_->update();
}

void WorksheetWindow::SetProjectLoaded(bool loaded) {
    project_loaded_ = loaded;
    if (handle_) handle_->update();
}

// Leaves view_ as it was; only the hatching returns.
void WorksheetWindow::ForgetProject() {
    project_loaded_ = false;
    if (handle_) handle_->update();
}

}  // namespace qvn::studio
