// The window framework.
//
// Sections: events · the routed widget · GuiWindow.
#include "studio/gui_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cstring>

#include "studio/routed_widget.h"

namespace qvn::studio {

namespace {

// Set once the framework has made its first widget of its own.
bool g_class_registered = false;

// Maps Qt's flags to the framework's own bits, which add up: left and middle held give 1 | 4 = 5.
// Other buttons, such as back and forward, are dropped.
uint32_t ButtonsOf(Qt::MouseButtons buttons) {
    uint32_t result = kNoButton;
    if (buttons & Qt::LeftButton) result |= kLeftButton;
    if (buttons & Qt::RightButton) result |= kRightButton;
    if (buttons & Qt::MiddleButton) result |= kMiddleButton;
    return result;
}

void FillPointer(GuiMessage& message, const QPointF& position, Qt::KeyboardModifiers modifiers) {
    // Client pixels, truncated as the pointer's own coordinates are.
    message.x = static_cast<int>(position.x());
    message.y = static_cast<int>(position.y());
    message.shift = modifiers & Qt::ShiftModifier;
    message.control = modifiers & Qt::ControlModifier;
}

}  // namespace

// ---- Events ----------------------------------------------------------------------------------

bool SameKind(const EventKind* a, const EventKind& b) {
    // A null `a` matches no kind. The bytes are compared, not the addresses, so a copy of an
    // identifier still matches.
    return a && std::memcmp(a->bytes.data(), b.bytes.data(), b.bytes.size()) == 0;
}

// Does not look for the window in the list first: one added twice is called twice per event and
// needs two removals.
int EventSource::AddListener(GuiWindow* window) {
    return listeners_.Append(window) == PoolList<GuiWindow*>::kNone ? -1 : 0;
}

int EventSource::RemoveListener(GuiWindow* window) {
    // Returns straight after the removal, so the walk never steps on from an entry that is gone.
    for (int i = listeners_.Head(); i != PoolList<GuiWindow*>::kNone; i = listeners_.Next(i))
        if (*listeners_.Get(i) == window) return listeners_.Remove(i);
    return -1;
}

void EventSource::Notify(const GuiEvent* event) {
    for (GuiWindow* listener : listeners_)
        if (listener) listener->OnEvent(event);
}

// ---- The routed widget -----------------------------------------------------------------------

RoutedWidget::RoutedWidget(GuiWindow* window, QWidget* parent) : QWidget(parent), window_(window) {
    // Pointer moves arrive with no button held too, so hover feedback works.
    setMouseTracking(true);
}

// True from Route ends the event here; otherwise QWidget dispatches it to its usual handlers.
bool RoutedWidget::event(QEvent* event) {
    if (GuiWindow::Route(window_, this, event)) return true;
    return QWidget::event(event);
}

MessageResult GuiWindow::Deliver(GuiWindow* window, GuiMessage& message) {
    return window ? window->OnMessage(message) : MessageResult::kDefault;
}

bool GuiWindow::Route(GuiWindow* window, QWidget* widget, QEvent* event) {
    if (!window) return false;
    GuiMessage message;
    switch (event->type()) {
        case QEvent::Resize: {
            const auto* resize = static_cast<QResizeEvent*>(event);
            message.kind = MessageKind::kSize;
            message.width = resize->size().width();
            message.height = resize->size().height();
            Deliver(window, message);
            return false;  // the widget's own resize handling always runs
        }
        case QEvent::Paint: {
            // The painter lives only until this case returns, so OnMessage must finish drawing
            // with it and not keep the pointer. The message's result is ignored: the paint counts
            // as done either way.
            QPainter painter(widget);
            message.kind = MessageKind::kPaint;
            message.painter = &painter;
            Deliver(window, message);
            return true;
        }
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            message.kind = event->type() == QEvent::MouseMove          ? MessageKind::kPointerMove
                           : event->type() == QEvent::MouseButtonPress ? MessageKind::kButtonPress
                           : event->type() == QEvent::MouseButtonRelease
                               ? MessageKind::kButtonRelease
                               : MessageKind::kDoubleClick;
            FillPointer(message, mouse->position(), mouse->modifiers());
            // For a move Qt reports no changed button, so this is kNoButton and only `buttons`
            // tells of a drag. On a release, `buttons` no longer holds the button let go.
            message.button = ButtonsOf(mouse->button());
            message.buttons = ButtonsOf(mouse->buttons());
            // On kDefault the event goes on to QWidget, whose handlers ignore it, so Qt offers it
            // to the parent widget.
            return Deliver(window, message) == MessageResult::kHandled;
        }
        case QEvent::Wheel: {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            message.kind = MessageKind::kWheel;
            FillPointer(message, wheel->position(), wheel->modifiers());
            message.wheel_delta = wheel->angleDelta().y();
            message.buttons = ButtonsOf(wheel->buttons());
            return Deliver(window, message) == MessageResult::kHandled;
        }
        case QEvent::Close: {
            message.kind = MessageKind::kCloseRequest;
            if (Deliver(window, message) == MessageResult::kHandled) {
                // Qt closes the window unless the event is ignored, so returning true alone would
                // not keep it open.
                event->ignore();
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// ---- GuiWindow -------------------------------------------------------------------------------

void GuiWindow::OnEvent(const GuiEvent*) {}

// The derived part is already destroyed here, so the kDestroy message reaches only the base
// OnMessage. A window that must act on kDestroy has to be closed before this point.
GuiWindow::~GuiWindow() {
    DestroyHandle();
}

int GuiWindow::Open(GuiWindow*) {
    return 0;
}

int GuiWindow::Close() {
    DestroyHandle();
    return 0;
}

void GuiWindow::Refresh() {
    if (layout_) layout_->Arrange();
}

MessageResult GuiWindow::OnMessage(GuiMessage&) {
    return MessageResult::kDefault;
}

int GuiWindow::OnDialogMessage(GuiMessage&) {
    return 0;
}

bool GuiWindow::IsClassRegistered() {
    return g_class_registered;
}

// Also serves to reopen a window: an existing widget is destroyed before the new one is made. If
// the factory returns null the result is -1, with no handle and no kCreate sent, though the parent
// is already recorded.
int GuiWindow::CreateHandle(const char* title, GuiWindow* parent, const WidgetFactory& factory,
                            bool routed) {
    listeners_ = PoolList<GuiWindow*>(1);
    DestroyHandle();
    parent_ = parent;
    QWidget* parent_widget = parent ? parent->GetClientWidget() : nullptr;
    QWidget* widget = factory ? factory(parent_widget) : new RoutedWidget(this, parent_widget);
    if (!widget) return -1;
    if (!factory) g_class_registered = true;
    handle_ = widget;
    if (title) widget->setWindowTitle(QString::fromUtf8(title));
    // Qt may delete the widget with its parent before this object is done with it.
    QObject::connect(widget, &QObject::destroyed, widget, [this, widget] {
        // The comparison skips a widget that is no longer the handle: DestroyHandle clears handle_
        // before deleting, and a later widget must not be forgotten in its place.
        if (handle_ == widget) ForgetHandle();
    });
    // Sent last, so that OnMessage can already use the handle, the parent and the title.
    if (routed) {
        GuiMessage created;
        created.kind = MessageKind::kCreate;
        OnMessage(created);
    }
    return 0;
}

void GuiWindow::ForgetHandle() {
    handle_ = nullptr;
    client_ = nullptr;
    created_ = false;
}

// The order matters: kDestroy goes out while the widget still exists, then the pointers are
// cleared, then the widget is deleted, so nothing reached from the deletion finds a dying handle.
// If Qt deleted the widget first, handle_ is already null and no kDestroy is sent.
void GuiWindow::DestroyHandle() {
    QWidget* widget = handle_;
    if (!widget) {
        created_ = false;
        return;
    }
    GuiMessage destroyed;
    destroyed.kind = MessageKind::kDestroy;
    OnMessage(destroyed);
    ForgetHandle();
    delete widget;
}

void GuiWindow::Show() {
    if (handle_) handle_->show();
}

void GuiWindow::Resize(int width, int height) {
    if (handle_) handle_->resize(width, height);
}

void GuiWindow::Move(int x, int y) {
    if (handle_) handle_->move(x, y);
}

// Includes the frame the window system draws around a top-level window. Without a widget both
// values are -1, the size of a default QSize; either pointer may be null.
void GuiWindow::GetOuterSize(int* width, int* height) const {
    const QSize size = handle_ ? handle_->frameGeometry().size() : QSize();
    if (width) *width = size.width();
    if (height) *height = size.height();
}

// Without a widget this gives 0, 0, which is also a valid position; GetHandle tells the two apart.
void GuiWindow::GetOuterPosition(int* x, int* y) const {
    const QPoint position = handle_ ? handle_->frameGeometry().topLeft() : QPoint();
    if (x) *x = position.x();
    if (y) *y = position.y();
}

// Measures the separate client area when the window has one, else the whole widget without its
// frame. As in GetOuterSize, no widget gives -1 by -1.
void GuiWindow::GetClientSize(int* width, int* height) const {
    const QWidget* client = GetClientWidget();
    const QSize size = client ? client->size() : QSize();
    if (width) *width = size.width();
    if (height) *height = size.height();
}

}  // namespace qvn::studio
