// The small modal dialog that asks for the BPM guide's beats per minute ("Type BPMs for
// guide"), opened by a double click on the guide's marker in the timeline.
#pragma once

#include <optional>

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qvn::studio {

class BpmDialog final : public QDialog {
  public:
    // The field starts with `bpm`. Object names: the field "1022", the buttons "1" (OK) and
    // "2" (Cancel).
    BpmDialog(int bpm, QWidget* parent);
    // What the field says: its leading digits, 0 when there are none.
    int Value() const;

  private:
    void UpdateOk();
    QLineEdit* field_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// Centres `dialog` over the top-level window of `owner` (over the screen without one).
void CentreOver(QWidget* dialog, QWidget* owner);

// Asks for a BPM starting from `bpm`. The typed value on OK; nothing on Cancel. OK stays
// disabled while the field gives less than 1 beat a minute, which would make the beat length
// infinite or negative.
std::optional<int> AskBpm(QWidget* owner, int bpm);

}  // namespace qvn::studio
