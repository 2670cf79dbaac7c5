// Shared pieces of the studio's widget tests: a temporary settings location, a user who answers
// from a script, waiting for Qt, and a copy of the sample demo to break.
#pragma once

#include <gtest/gtest.h>

#include <QEvent>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "studio/main_window.h"

class QWidget;
#include "studio/user_dialogs.h"
#include "tests/support/test_support.h"

namespace qvn::studio::testing {

using namespace qvn::testing;

// Whether the program runs under a locale with decimal commas.
extern bool g_comma_locale;

// Answers in order; a question nobody scripted fails the test and is answered Cancel.
class ScriptedDialogs final : public UserDialogs {
  public:
    std::deque<Answer> answers;
    std::deque<std::optional<std::string>> open_paths;
    std::deque<std::optional<std::string>> save_paths;
    // Folder questions take these in order; with none left, the folder offered.
    std::deque<std::optional<std::string>> folders;
    std::vector<std::string> offered_folders;
    // "caption: text" of every message told.
    std::vector<std::string> told;
    std::deque<std::optional<EffectChoice>> effects;
    std::deque<std::optional<CommandArrayTexts>> command_arrays;
    // "caption: text"; "open" / "save" for file dialogs; "effect" and "array" for the worksheet's
    std::vector<std::string> asked;

    Answer Ask(const std::string& caption, const std::string& text, QuestionKind,
               QuestionIcon) override;
    std::optional<std::string> ChooseOpenPath(const std::string& title,
                                              const std::string& initial) override;
    std::optional<std::string> ChooseSavePath(const std::string& title,
                                              const std::string& initial) override;
    std::optional<std::string> ChooseFolder(const std::string& title,
                                            const std::string& initial) override;
    void Tell(const std::string& caption, const std::string& text) override;
    std::optional<EffectChoice> ChooseEffect() override;
    std::optional<CommandArrayTexts> ChooseCommandArray() override;
};

// Pumps Qt's events until `done` holds or the time runs out.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 10000);
void ProcessEvents(int milliseconds = 50);
// Answers the next modal dialog, once it is up, with `answer`; one still open afterwards is
// cancelled, so a test never hangs on it.
void WhenDialogOpens(std::function<void(QWidget*)> answer);

// Sends a pointer event at client (x, y) of `widget`, as the window system would.
void SendMouse(QWidget* widget, QEvent::Type type, int x, int y, Qt::MouseButton button,
               Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Left-button gestures on the widget a test names.
class PointerDriver {
  public:
    virtual ~PointerDriver() = default;
    virtual QWidget* PointerTarget() = 0;
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons held) {
        SendMouse(PointerTarget(), type, x, y, button, held);
    }
    void Press(int x, int y) {
        Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
    }
    void DragTo(int x, int y, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        SendMouse(PointerTarget(), QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton,
                  modifiers);
    }
    void Release(int x, int y) {
        Mouse(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton);
    }
    void Hover(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::NoButton); }
    // Press, release, double click, release: what Qt delivers for a double click.
    void DoubleClick(int x, int y) {
        Press(x, y);
        Release(x, y);
        Mouse(QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, Qt::LeftButton);
        Release(x, y);
    }
};

std::string SampleDemo();

class StudioTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A main window opened and shown, with its preview ready for the engine.
    MainWindow& OpenWindow();
    // A copy of the sample demo's data below a temporary root; returns the path of `script`
    // there, written with `text` (empty: the sample script itself).
    std::string CopyOfSampleDemo(const std::string& script = "demo.txt",
                                 const std::string& text = "");
    void SendEvent(const GuiEvent& event) { window_->OnEvent(&event); }
    void SeekTo(int tick);
    void PanelCommand(int command);

    TempDir config_;
    TempDir demos_;
    CapturedMessages messages_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<MainWindow> window_;

  private:
    std::filesystem::path working_directory_;
    std::string sample_script_;
};

}  // namespace qvn::studio::testing
