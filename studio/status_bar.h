// The status bar: two text parts along the bottom of the main window. The first (0) names the
// program; the main window writes the second (1): pointer position, worksheet hints. At the
// right end, while a demo plays, how far the music and the demo clock are apart.
#pragma once

#include <string>

#include "studio/gui_window.h"

class QLabel;

namespace qvn::studio {

class StatusBar final : public GuiWindow {
  public:
    ~StatusBar() override;
    int Open(GuiWindow* parent) override;
    int Close() override;
    void SetText(int part, const char* text);
    std::string GetText(int part) const;
    // The first part ends at `first_part_edge` pixels; the second runs to the end of the bar.
    void SetParts(int first_part_edge);
    // The music-to-clock difference ("A/V 0.4 ms", "-", or empty while stopped).
    void SetSyncText(const std::string& text);
    std::string GetSyncText() const;

  private:
    QLabel* parts_[2] = {nullptr, nullptr};
    QLabel* sync_ = nullptr;
};

}  // namespace qvn::studio
