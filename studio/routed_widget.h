// The framework's own widget: it forwards its paint, pointer, wheel, size and close events to a
// GuiWindow's OnMessage and does nothing else by itself.
#pragma once

#include <QWidget>

namespace qvn::studio {

class GuiWindow;

class RoutedWidget : public QWidget {
  public:
    RoutedWidget(GuiWindow* window, QWidget* parent);

  protected:
    bool event(QEvent* event) override;

  private:
    GuiWindow* window_;
};

}  // namespace qvn::studio
