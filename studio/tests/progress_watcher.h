// Watches an export's progress dialog from the event loop the export lets run between frames.
#pragma once

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "studio/export_progress.h"

namespace qvn::studio::testing {

// Watches the export's progress dialog from the event loop it lets run: the values it shows,
// and Cancel pressed once it shows `cancel_at` frames done (0: never).
class ProgressWatcher {
  public:
    explicit ProgressWatcher(int cancel_at) : cancel_at_(cancel_at) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }
    std::vector<int> values;
    int cancelled_at = 0;
    bool seen = false;

  private:
    void Look() {
        if (cancelled_at != 0) return;  // Cancel resets the dialog's value
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(widget);
            if (!dialog || dialog->objectName() != ExportProgress::kObjectName) continue;
            seen = seen || dialog->isVisible();
            if (values.empty() || values.back() != dialog->value())
                values.push_back(dialog->value());
            if (cancel_at_ > 0 && cancelled_at == 0 && dialog->value() >= cancel_at_) {
                cancelled_at = dialog->value();
                dialog->cancel();
            }
        }
    }
    int cancel_at_;
    QTimer timer_;
};

}  // namespace qvn::studio::testing
