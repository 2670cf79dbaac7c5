// The preview pane: shows the demo's picture and tells the main window where the pointer is.
//
// The demo renders into the device's own 640 x 480 back buffer (854 x 480 for a wide demo), so
// an exported frame never depends on the pane's size; painting only draws that picture scaled
// into the pane. The pane
// is also the window the display device is created for: it makes its GL context (OpenGL 3.3
// core, depth 24, stencil 8) current for the engine.
//
// Events sent: PreviewPainted after every paint, PreviewPointer (in the picture's 2D
// coordinates, 640 or 853.33 x 480) for every pointer move. The pane owns no engine state.
#pragma once

#include <functional>

#include "gfx/display_device.h"
#include "studio/gui_window.h"

namespace qvn::studio {

class PreviewHost;

class PreviewWindow final : public GuiWindow, public gfx::DisplayWindow {
  public:
    PreviewWindow() = default;
    ~PreviewWindow() override;

    int Open(GuiWindow* parent) override;
    int Close() override;
    MessageResult OnMessage(GuiMessage& message) override;

    // gfx::DisplayWindow. The present target is empty: frames rendered outside painting must
    // not draw into the pane's framebuffer behind Qt's back; painting presents them.
    bool MakeContextCurrent() override;
    void Fit(uint32_t, uint32_t, bool) override {}  // the main layout decides the size
    gfx::PresentTarget GetPresentTarget() override { return {}; }

    // Whether the GL context exists (the pane has been shown once).
    bool HasContext() const;
    // Releases the context made current by MakeContextCurrent.
    void DoneContext();
    // Whether the device's back buffer holds a picture for this pane to show.
    void SetShowsPicture(bool shows) { shows_picture_ = shows; }
    bool ShowsPicture() const { return shows_picture_; }
    // Schedules a paint.
    void RequestPaint();
    // Called, with the context current, just before the GL context goes away for good.
    void SetContextLostHandler(std::function<void()> handler) {
        context_lost_ = std::move(handler);
    }
    // Called once the GL context exists.
    void SetContextReadyHandler(std::function<void()> handler) {
        context_ready_ = std::move(handler);
    }

    // The picture coordinates (640 x 480, or `picture_width` x 480) of a client position, or
    // false for an empty pane.
    static bool ToPictureCoordinates(int x, int y, int width, int height, int* picture_x,
                                     int* picture_y, double picture_width = 640.0);
    // The width of the 2D space the pointer is reported in: 640, or 853.33 for a wide demo.
    void SetPictureWidth(double width) { picture_width_ = width; }

  private:
    friend class PreviewHost;
    PreviewHost* Host() const;
    void PaintPicture();

    bool shows_picture_ = false;
    double picture_width_ = 640.0;
    std::function<void()> context_lost_;
    std::function<void()> context_ready_;
};

}  // namespace qvn::studio
