// The window framework every studio window is built on.
//
// What it does: a GuiWindow is a plain object with virtual operations; Open gives it a Qt
// widget (its handle) whose paint, pointer, wheel, size and close events are forwarded to the
// object's OnMessage as GuiMessages, from the widget's creation on. Windows talk to each other
// only through events: every window is an EventSource, other windows register as listeners,
// and Notify calls them synchronously, head to tail. The main window listens to its panes and
// is the one place where their events become actions; panes never call each other.
//
// What it does not do: lay windows out by itself (a WindowLayout attached to a window does it
// from Refresh), or own its parent, its layout or its listeners.
//
// Ownership: the object owns its widget; closing or destroying the object deletes it. A widget
// destroyed by Qt first (with its parent) is noticed, and the object forgets it.
// Single-threaded: everything runs on the thread of Qt's event loop.
#pragma once

#include <cstdint>
#include <functional>

#include "app/pool_list.h"
#include "studio/gui_events.h"

class QPainter;
class QWidget;
class QEvent;

namespace qvn::studio {

class GuiWindow;

// What the widget tells its object. Coordinates are in the widget's client area, in pixels.
enum class MessageKind {
    kCreate,         // the widget exists (first message)
    kDestroy,        // the widget is going away
    kSize,           // width, height: the new client size
    kPaint,          // painter: open on the widget (null for GL widgets: their context is current)
    kPointerMove,    // x, y, buttons
    kButtonPress,    // x, y, button
    kButtonRelease,  // x, y, button
    kDoubleClick,    // x, y, button
    kWheel,          // x, y, wheel_delta (120 per notch, positive away from the user)
    kCloseRequest,   // the user asks to close a top-level window
};

enum PointerButton : uint32_t {
    kNoButton = 0,
    kLeftButton = 1,
    kRightButton = 2,
    kMiddleButton = 4,
};

struct GuiMessage {
    MessageKind kind = MessageKind::kCreate;
    int x = 0, y = 0;
    int width = 0, height = 0;
    uint32_t button = kNoButton;   // the button that changed
    uint32_t buttons = kNoButton;  // the buttons held
    int wheel_delta = 0;
    bool shift = false, control = false;
    QPainter* painter = nullptr;
};

// kDefault: let the widget do what it does by default (for kCloseRequest: close).
// kHandled: done (for kCloseRequest: the window stays open).
enum class MessageResult { kDefault, kHandled };

// Arranges a fixed set of child windows inside their parent.
class WindowLayout {
  public:
    virtual ~WindowLayout() = default;
    virtual void Arrange() = 0;
};

class EventSource {
  public:
    virtual ~EventSource() = default;
    // -1 when memory runs out, else 0.
    virtual int AddListener(GuiWindow* window);
    // Removes the first entry holding the window; -1 when it is not a listener.
    virtual int RemoveListener(GuiWindow* window);
    // Calls OnEvent of every listener, head to tail, with the same event.
    virtual void Notify(const GuiEvent* event);

  protected:
    PoolList<GuiWindow*> listeners_{1};
};

// Makes the widget a window's handle. The framework's own widget is used when none is given.
using WidgetFactory = std::function<QWidget*(QWidget* parent)>;

class GuiWindow : public EventSource {
  public:
    GuiWindow() = default;
    GuiWindow(const GuiWindow&) = delete;
    GuiWindow& operator=(const GuiWindow&) = delete;

    // The operations in their fixed order.
    virtual void OnEvent(const GuiEvent* event);
    ~GuiWindow() override;
    virtual int Open(GuiWindow* parent);  // 0 or -1; the base creates nothing
    virtual int Close();                  // deletes the widget; 0
    virtual void Refresh();               // the attached layout's Arrange
    virtual MessageResult OnMessage(GuiMessage& message);
    virtual int OnDialogMessage(GuiMessage& message);  // nonzero: handled
    virtual bool IsClassRegistered();

    // Creates the widget: the framework's own (forwarding every event to OnMessage), or the one
    // `factory` makes. Forgets listeners added before (windows add theirs after opening).
    // `routed` false: a stock widget whose events Qt handles alone (the status bar).
    int CreateHandle(const char* title, GuiWindow* parent, const WidgetFactory& factory = {},
                     bool routed = true);
    void Show();
    void Resize(int width, int height);
    void Move(int x, int y);
    void GetOuterSize(int* width, int* height) const;
    void GetOuterPosition(int* x, int* y) const;
    void GetClientSize(int* width, int* height) const;
    GuiWindow* GetParentWindow() const { return parent_; }
    QWidget* GetHandle() const { return handle_; }
    bool IsCreated() const { return created_; }
    void SetLayout(WindowLayout* layout) { layout_ = layout; }
    // The widget child windows are placed in: the handle, unless the window has a separate
    // client area (a main window's, below its menu bar).
    QWidget* GetClientWidget() const { return client_ ? client_ : handle_; }

    // Turns a Qt event of a routed widget into a message for `window`. True when the message
    // was handled and Qt's own handling must be skipped. Widgets made by a factory call it
    // from their event().
    static bool Route(GuiWindow* window, QWidget* widget, QEvent* event);
    // Delivers a message as the router would (for widgets that paint outside event()).
    static MessageResult Deliver(GuiWindow* window, GuiMessage& message);

  protected:
    bool created_ = false;
    QWidget* handle_ = nullptr;
    WindowLayout* layout_ = nullptr;
    GuiWindow* parent_ = nullptr;
    QWidget* client_ = nullptr;

  private:
    void ForgetHandle();
    void DestroyHandle();
};

}  // namespace qvn::studio
