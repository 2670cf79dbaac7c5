// The questions the studio asks its user: message boxes with answers and the file dialogs.
//
// The main window asks through this interface only, so a test can answer in place of a user
// (ScriptedDialogs in the tests) and the flows run exactly as they do behind real dialogs.
#pragma once

#include <optional>
#include <string>

#include "studio/effect_dialogs.h"

class QWidget;

namespace qvn::studio {

enum class Answer { kYes, kNo, kCancel };
enum class QuestionKind { kYesNo, kYesNoCancel };
enum class QuestionIcon { kError, kWarning };

class UserDialogs {
  public:
    virtual ~UserDialogs() = default;
    virtual Answer Ask(const std::string& caption, const std::string& text, QuestionKind kind,
                       QuestionIcon icon) = 0;
    // The chosen path, or nothing when the user cancels. `initial` fills the name field.
    virtual std::optional<std::string> ChooseOpenPath(const std::string& title,
                                                      const std::string& initial) = 0;
    virtual std::optional<std::string> ChooseSavePath(const std::string& title,
                                                      const std::string& initial) = 0;
    // A folder to write into, which need not exist yet; nothing when the user cancels.
    // `initial` is offered.
    virtual std::optional<std::string> ChooseFolder(const std::string& title,
                                                    const std::string& initial) = 0;
    // A message the user reads and closes.
    virtual void Tell(const std::string& caption, const std::string& text) = 0;
    // The worksheet's Insert Effect and New Command Array dialogs (studio/effect_dialogs.h).
    virtual std::optional<EffectChoice> ChooseEffect() = 0;
    virtual std::optional<CommandArrayTexts> ChooseCommandArray() = 0;
};

// Real dialogs, modal over `owner`.
class QtUserDialogs final : public UserDialogs {
  public:
    explicit QtUserDialogs(QWidget* owner) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }
    Answer Ask(const std::string& caption, const std::string& text, QuestionKind kind,
               QuestionIcon icon) override;
    std::optional<std::string> ChooseOpenPath(const std::string& title,
                                              const std::string& initial) override;
    std::optional<std::string> ChooseSavePath(const std::string& title,
                                              const std::string& initial) override;
    std::optional<std::string> ChooseFolder(const std::string& title,
                                            const std::string& initial) override;
    void Tell(const std::string& caption, const std::string& text) override;
    std::optional<EffectChoice> ChooseEffect() override;
    std::optional<CommandArrayTexts> ChooseCommandArray() override;

  private:
    QWidget* owner_;
};

}  // namespace qvn::studio
