/*
 * Reports an export's progress in a modal dialog and passes a cancel back to the export. The
 * constructor shows the dialog and starts the clock that the estimates in Step use. The export's
 * loop then calls Step, which redraws text and bar, runs pending events and answers whether to go
 * on; SetTotal can change the total between calls.
 */
#include "studio/export_progress.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/text.h"

namespace qvn::studio {

ExportProgress::ExportProgress(QWidget* owner, const std::string& title, size_t frames,
                               const std::string& unit)
    : dialog_(std::make_unique<QProgressDialog>(owner)),
      frames_(frames),
      unit_(unit),
      start_(std::chrono::steady_clock::now()) {
    dialog_->setObjectName(QString::fromLatin1(kObjectName));
    dialog_->setWindowTitle(QString::fromStdString(title));
    dialog_->setWindowModality(Qt::WindowModal);
    // With both off, a bar that reaches its maximum stays up until this object is destroyed.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(0);
    dialog_->setRange(0, static_cast<int>(std::min<size_t>(frames, INT_MAX)));
    dialog_->setValue(0);
    dialog_->setLabelText(QString::fromStdString(FormatText("%s 0 of %zu", unit_.c_str(), frames)));
    dialog_->show();
    QCoreApplication::processEvents();
}

ExportProgress::~ExportProgress() = default;

bool ExportProgress::Step(size_t done) {
    // A cancelled dialog is hidden; a new value would show it again.
    if (dialog_->wasCanceled()) return false;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string text = FormatText("%s %zu of %zu", unit_.c_str(), done, frames_);
    // The first frames pay for loading programs and textures: no estimate from them alone.
    if (done >= 2 && done < frames_ && elapsed > 0.0) {
        // Mean time per frame so far, times the frames left: 10 of 40 done in 5 s gives 0.5 x 30 =
        // 15 s. The test above also keeps the unsigned subtraction from wrapping.
        const double left =
            elapsed / static_cast<double>(done) * static_cast<double>(frames_ - done);
        text += ", " + FormatTimeLeft(left) + " left";
    }
    dialog_->setLabelText(QString::fromStdString(text));
    dialog_->setValue(static_cast<int>(std::min<size_t>(done, INT_MAX)));
    QCoreApplication::processEvents();
    return !dialog_->wasCanceled();
}

void ExportProgress::SetTotal(size_t frames) {
    frames_ = frames;
    dialog_->setMaximum(static_cast<int>(std::min<size_t>(frames, INT_MAX)));
}

bool ExportProgress::Cancelled() const {
    return dialog_->wasCanceled();
}

// Rounds before choosing the unit, so 59.6 gives "1 min 00 s", not "60 s". From an hour up the
// seconds are dropped: 3725 gives "1 h 02 min". Negative input gives "0 s".
std::string FormatTimeLeft(double seconds) {
    const long total = std::max(0L, std::lround(seconds));
    if (total < 60) return FormatText("%ld s", total);
    if (total < 3600) return FormatText("%ld min %02ld s", total / 60, total % 60);
    return FormatText("%ld h %02ld min", total / 3600, total % 3600 / 60);
}

}  // namespace qvn::studio
