// The progress dialog of the studio's exports ("Export TGAs", "Export Video...", "Release..."):
// how many frames (or steps) are done, the time left, and Cancel.
//
// Exports render with the preview's GL context, so they run on the GUI thread; Step lets the
// event loop run between frames, which keeps the studio painting and the Cancel button
// working. The dialog is window-modal: nothing else in the studio can be edited or exported
// meanwhile.
//
// What it does not do: stop anything itself. The export asks Step after each frame and stops
// when it returns false.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class QProgressDialog;
class QWidget;

namespace qvn::studio {

class ExportProgress {
  public:
    // The dialog's object name, for tests that look for it.
    static constexpr const char* kObjectName = "exportProgress";

    // `unit` names what is counted in the text: "Frame 3 of 40", "Step 3 of 40".
    ExportProgress(QWidget* owner, const std::string& title, size_t frames,
                   const std::string& unit = "Frame");
    ~ExportProgress();
    ExportProgress(const ExportProgress&) = delete;
    ExportProgress& operator=(const ExportProgress&) = delete;

    // Shows `done` frames of the total with the time left and handles pending events; false
    // once the user has pressed Cancel (or closed the dialog).
    bool Step(size_t done);
    // For work that learns its size as it goes.
    void SetTotal(size_t frames);
    bool Cancelled() const;

  private:
    std::unique_ptr<QProgressDialog> dialog_;
    size_t frames_;
    std::string unit_;
    std::chrono::steady_clock::time_point start_;
};

// "12 s", "3 min 05 s", "1 h 02 min": a duration for the progress text.
std::string FormatTimeLeft(double seconds);

}  // namespace qvn::studio
