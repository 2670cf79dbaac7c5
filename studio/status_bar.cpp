/*
 * Builds a Qt status bar with three labels and guards access to them. Open creates the handle
 * first and then the labels inside it; the setters and getters check both the label and the
 * handle, so before Open or after Close they do nothing or return an empty string.
 */
#include "studio/status_bar.h"

#include <QLabel>
#include <QStatusBar>

namespace qvn::studio {

StatusBar::~StatusBar() {
    // Called here because the base destructor can no longer reach this override.
    Close();
}

int StatusBar::Open(GuiWindow* parent) {
    // A stock status bar: Qt draws it and handles its events alone.
    const WidgetFactory make = [](QWidget* parent_widget) -> QWidget* {
        auto* bar = new QStatusBar(parent_widget);
        bar->setSizeGripEnabled(true);
        return bar;
    };
    if (CreateHandle("Status Bar", parent, make, false) != 0) return -1;
    auto* bar = static_cast<QStatusBar*>(handle_);
    parts_[0] = new QLabel(QStringLiteral("quorvane"));
    parts_[1] = new QLabel(QString());
    bar->addWidget(parts_[0]);
    // The stretch of 1 gives this label the width the others leave.
    bar->addWidget(parts_[1], 1);
    sync_ = new QLabel(QString());
    sync_->setObjectName(QStringLiteral("AvSync"));
    bar->addPermanentWidget(sync_);
    created_ = true;
    Show();
    return 0;
}

int StatusBar::Close() {
    parts_[0] = parts_[1] = nullptr;  // the bar deletes its labels
    sync_ = nullptr;
    return GuiWindow::Close();
}

void StatusBar::SetText(int part, const char* text) {
    if (part < 0 || part > 1 || !parts_[part] || !handle_) return;
    // A null text empties the label.
    parts_[part]->setText(QString::fromUtf8(text ? text : ""));
}

std::string StatusBar::GetText(int part) const {
    if (part < 0 || part > 1 || !parts_[part] || !handle_) return {};
    return parts_[part]->text().toStdString();
}

void StatusBar::SetSyncText(const std::string& text) {
    if (sync_ && handle_) sync_->setText(QString::fromStdString(text));
}

std::string StatusBar::GetSyncText() const {
    return sync_ && handle_ ? sync_->text().toStdString() : std::string();
}

void StatusBar::SetParts(int first_part_edge) {
    // A negative edge becomes a width of 0.
    if (parts_[0] && handle_) parts_[0]->setFixedWidth(first_part_edge > 0 ? first_part_edge : 0);
}

}  // namespace qvn::studio
