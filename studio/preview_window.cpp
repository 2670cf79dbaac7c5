// The preview pane.
#include "studio/preview_window.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <cmath>

#include "gfx/device.h"

namespace qvn::studio {

namespace {

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;

}  // namespace

// The pane's widget: a GL widget whose events go to the PreviewWindow.
class PreviewHost final : public QOpenGLWidget {
  public:
    PreviewHost(PreviewWindow* window, QWidget* parent) : QOpenGLWidget(parent), window_(window) {
        setMouseTracking(true);
        setMinimumSize(0, 0);
    }

    // The base class destroys the context after this object is gone: tell the window now, while
    // the whole object still exists, and not from the context's signal.
    ~PreviewHost() override {
        QObject::disconnect(context_lost_);
        if (initialised_ && window_ && window_->context_lost_) {
            makeCurrent();
            window_->context_lost_();
            doneCurrent();
        }
    }

    bool Initialised() const { return initialised_; }

    void ClearToBlack() {
        QOpenGLFunctions* gl = context()->functions();
        gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }

    // Qt expects its own framebuffer bound when painting ends.
    void RebindDefaultFramebuffer() {
        context()->functions()->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }

  protected:
    bool event(QEvent* event) override {
        // Painting goes through paintGL, with the context current.
        if (event->type() != QEvent::Paint && GuiWindow::Route(window_, this, event)) return true;
        return QOpenGLWidget::event(event);
    }

    void initializeGL() override {
        initialised_ = true;
        // Whatever the engine made in this context must go before the context does.
        context_lost_ = QObject::connect(
            context(), &QOpenGLContext::aboutToBeDestroyed, this,
            [this] {
                makeCurrent();
                if (window_ && window_->context_lost_) window_->context_lost_();
                doneCurrent();
                initialised_ = false;
            },
            Qt::DirectConnection);
        if (window_ && window_->context_ready_) window_->context_ready_();
    }

    void paintGL() override {
        if (!window_) return;
        GuiMessage message;
        message.kind = MessageKind::kPaint;
        GuiWindow::Deliver(window_, message);
    }

  private:
    friend class PreviewWindow;
    PreviewWindow* window_;
    bool initialised_ = false;
    QMetaObject::Connection context_lost_;
};

PreviewWindow::~PreviewWindow() {
    Close();
}

PreviewHost* PreviewWindow::Host() const {
    return static_cast<PreviewHost*>(handle_);
}

int PreviewWindow::Open(GuiWindow* parent) {
    const int created = CreateHandle("Preview", parent, [this](QWidget* parent_widget) -> QWidget* {
        return new PreviewHost(this, parent_widget);
    });
    if (created != 0) return -1;
    Resize(kPictureWidth, kPictureHeight);
    created_ = true;
    Show();
    return 0;
}

int PreviewWindow::Close() {
    // The widget outlives nothing of ours: stop it calling back into this object.
    if (PreviewHost* host = Host()) host->window_ = nullptr;
    shows_picture_ = false;
    return GuiWindow::Close();
}

MessageResult PreviewWindow::OnMessage(GuiMessage& message) {
    switch (message.kind) {
        case MessageKind::kSize:
            RequestPaint();
            return MessageResult::kDefault;
        case MessageKind::kPaint: {
            PaintPicture();
            const GuiEvent painted{&kPreviewPainted};
            Notify(&painted);
            return MessageResult::kDefault;
        }
        case MessageKind::kPointerMove: {
            int width = 0, height = 0;
            GetClientSize(&width, &height);
            PointerEvent pointer{{&kPreviewPointer}, 0, 0};
            if (ToPictureCoordinates(message.x, message.y, width, height, &pointer.x, &pointer.y,
                                     picture_width_))
                Notify(&pointer);
            return MessageResult::kHandled;
        }
        default:
            return MessageResult::kDefault;
    }
}

bool PreviewWindow::ToPictureCoordinates(int x, int y, int width, int height, int* picture_x,
                                         int* picture_y, double picture_width) {
    // A pane squeezed to nothing has no picture to point into.
    if (width <= 0 || height <= 0) return false;
    *picture_x = static_cast<int>(std::trunc(static_cast<double>(x) / width * picture_width));
    *picture_y = static_cast<int>(std::trunc(static_cast<double>(y) / height * kPictureHeight));
    return true;
}

void PreviewWindow::PaintPicture() {
    PreviewHost* host = Host();
    if (!host) return;
    gfx::Device* device = gfx::display::GetDevice();
    if (!device || !shows_picture_) {
        host->ClearToBlack();
        return;
    }
    // Qt has used the context since the engine last did: the device's shadow of GL state is
    // stale.
    device->ForgetGlState();
    const qreal ratio = host->devicePixelRatioF();
    gfx::PresentTarget target;
    target.framebuffer = host->defaultFramebufferObject();
    target.width = static_cast<int>(std::lround(host->width() * ratio));
    target.height = static_cast<int>(std::lround(host->height() * ratio));
    device->SetPresentTarget(target);
    device->Present();
    device->SetPresentTarget(GetPresentTarget());
    host->RebindDefaultFramebuffer();
}

bool PreviewWindow::MakeContextCurrent() {
    PreviewHost* host = Host();
    if (!host || !host->Initialised()) return false;
    host->makeCurrent();
    return host->context() && QOpenGLContext::currentContext() == host->context();
}

bool PreviewWindow::HasContext() const {
    const PreviewHost* host = Host();
    return host && host->Initialised();
}

void PreviewWindow::DoneContext() {
    if (PreviewHost* host = Host(); host && host->Initialised()) host->doneCurrent();
}

void PreviewWindow::RequestPaint() {
    if (handle_) handle_->update();
}

}  // namespace qvn::studio
