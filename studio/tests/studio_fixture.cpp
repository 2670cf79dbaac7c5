/*
 * Lets tests drive a real main window with nobody at the screen. What the window asks is answered
 * from queues the test fills beforehand, and recorded so that the test can check it. SetUp
 * prepares temporary settings and the display; OpenWindow must then run before SeekTo or
 * PanelCommand, which send their events through window_. Waiting pumps Qt's events on the calling
 * thread, so timers and painting carry on meanwhile.
 */
#include "studio/tests/studio_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>

#include <cstdlib>

#include "gfx/display_device.h"
#include "runtime/demo_control.h"
#include "runtime/effect.h"
#include "studio/settings_store.h"

namespace qvn::studio::testing {

bool g_comma_locale = false;

Answer ScriptedDialogs::Ask(const std::string& caption, const std::string& text, QuestionKind,
                            QuestionIcon) {
    // Recorded before the queue is checked, so the failure below can quote the question.
    asked.push_back(caption + ": " + text);
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << asked.back();
        return Answer::kCancel;
    }
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogs::ChooseOpenPath(const std::string&, const std::string&) {
    asked.push_back("open");
    if (open_paths.empty()) {
        ADD_FAILURE() << "unexpected open dialog";
        return std::nullopt;
    }
    std::optional<std::string> path = open_paths.front();
    open_paths.pop_front();
    return path;
}

std::optional<std::string> ScriptedDialogs::ChooseSavePath(const std::string&, const std::string&) {
    asked.push_back("save");
    if (save_paths.empty()) {
        ADD_FAILURE() << "unexpected save dialog";
        return std::nullopt;
    }
    std::optional<std::string> path = save_paths.front();
    save_paths.pop_front();
    return path;
}

std::optional<std::string> ScriptedDialogs::ChooseFolder(const std::string&,
                                                         const std::string& initial) {
    offered_folders.push_back(initial);
    // Unlike the other choosers, an empty queue is no failure here.
    if (folders.empty()) return initial;
    std::optional<std::string> folder = folders.front();
    folders.pop_front();
    return folder;
}

void ScriptedDialogs::Tell(const std::string& caption, const std::string& text) {
    told.push_back(caption + ": " + text);
}

namespace {

// An empty queue and a scripted nullopt both return nullopt, but only the empty queue fails the
// test.
template <typename T>
std::optional<T> NextScripted(std::deque<std::optional<T>>& answers, const char* what) {
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected " << what << " dialog";
        return std::nullopt;
    }
    std::optional<T> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace

std::optional<EffectChoice> ScriptedDialogs::ChooseEffect() {
    asked.push_back("effect");
    return NextScripted(effects, "Insert Effect");
}

std::optional<CommandArrayTexts> ScriptedDialogs::ChooseCommandArray() {
    asked.push_back("array");
    return NextScripted(command_arrays, "New Command Array");
}

bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The time is checked after `done`, so a condition met during the last pump still counts,
        // even past the limit.
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Call this before the action that opens the dialog: a modal exec() blocks the caller, and the
// zero timer then fires inside the dialog's own event loop.
void WhenDialogOpens(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(0, [answer] {
        QWidget* dialog = nullptr;
        WaitFor([&dialog] { return (dialog = QApplication::activeModalWidget()) != nullptr; });
        // This leaves only the lambda; the test body goes on with the failure recorded.
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
        // `answer` may close the dialog but must not delete it, since it is read again here.
        if (dialog->isVisible())
            if (auto* open = qobject_cast<QDialog*>(dialog)) open->reject();
    });
}

// `held` is the state after the event: a left press includes the left button, its release does
// not. Delivery is synchronous, so the widget has handled the event on return.
void SendMouse(QWidget* widget, QEvent::Type type, int x, int y, Qt::MouseButton button,
               Qt::MouseButtons held, Qt::KeyboardModifiers modifiers) {
    const QPointF at(x, y);
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Runs for the whole time, having no condition to end it early; 0 pumps nothing.
void ProcessEvents(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string SampleDemo() {
    return std::string(QVN_SOURCE_DIR) + "/examples/demo/data/demo.txt";
}

void StudioTest::SetUp() {
    working_directory_ = std::filesystem::current_path();
    // Set before the settings root is opened, and replacing any value already in the environment.
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    ResetSettingsRoot();
    ASSERT_TRUE(OpenSettingsRoot(kStudioSettingsRoot) || CreateSettingsRoot());
    // No splash in window tests, and a fixed first placement.
    WriteSettingInt("", "Nosplash", 1);
    gfx::display::Init(0);
    GetFrameStats().overlay = false;
    sample_script_ = ReadBytes(SampleDemo());
}

void StudioTest::TearDown() {
    // The window goes while the display is still up; left to the fixture's destructor, it would
    // outlive the shutdown below.
    window_.reset();
    // Save writes a project's own file: a test that saved the sample it loaded would have
    // changed the showcase itself.
    EXPECT_EQ(ReadBytes(SampleDemo()), sample_script_) << "the sample demo's script was written";
    gfx::display::Shutdown();
    std::filesystem::current_path(working_directory_);
    ResetSettingsRoot();
    unsetenv("XDG_CONFIG_HOME");
}

// On a second call the new window is built before the old one is destroyed, so a test of reopening
// resets window_ first. Failures here don't stop the test, as ASSERT cannot be used in a function
// that returns a value.
MainWindow& StudioTest::OpenWindow() {
    window_ = std::make_unique<MainWindow>();
    // Set before Open, so that questions asked while opening also reach the script.
    window_->SetDialogs(&dialogs_);
    EXPECT_EQ(window_->Open(nullptr), 0);
    EXPECT_TRUE(WaitFor([this] { return window_->Preview().HasContext(); }))
        << "the preview never got its GL context";
    return *window_;
}

std::string StudioTest::CopyOfSampleDemo(const std::string& script, const std::string& text) {
    const std::filesystem::path sample = std::filesystem::path(SampleDemo()).parent_path();
    const std::filesystem::path data = demos_.Path() / "data";
    // The folders are copied once per test; later calls only add or overwrite a script beside
    // them.
    if (!std::filesystem::exists(data)) {
        std::filesystem::create_directories(data);
        // Everything the sample's script may name: shaders, textures, music, pictures, video.
        for (const auto& entry : std::filesystem::directory_iterator(sample))
            if (entry.is_directory())
                std::filesystem::copy(entry.path(), data / entry.path().filename(),
                                      std::filesystem::copy_options::recursive);
    }
    const std::string path = (data / script).string();
    TempDir::WriteFile(path, text.empty() ? ReadBytes(SampleDemo()) : text);
    return path;
}

// Ticks are hundredths of a second: 137 seeks to 1.37 s.
void StudioTest::SeekTo(int tick) {
    ViewEvent picked{{&kCursorPicked}, {}};
    picked.view.cursor = tick;
    SendEvent(picked);
}

void StudioTest::PanelCommand(int command) {
    SendEvent(ValueEvent{{&kPanelCommand}, command});
}

}  // namespace qvn::studio::testing
