// The release's set-up dialog on a virtual X display: what the widgets show, what they give
// back, and what is remembered for the next start.
#include "player/setup_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace qvn::player {
namespace {

// Runs `act` on the dialog named `name` once it is shown, from inside its event loop.
void WhenShown(const QString& name, std::function<void(QWidget&)> act) {
    // On the heap because the timer has to outlive this call: it fires later, inside the event
    // loop that the dialog under test runs, and it deletes itself once the dialog is found.
    auto* timer = new QTimer;
    timer->setInterval(20);
    // Checks every 20 ms until a match turns up. The captures are copies, since the arguments are
    // gone by the first tick.
    QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // A widget is listed among the top-level ones as soon as it is built, so the name
            // alone is not enough: it must also be on screen.
            if (widget->objectName() != name || !widget->isVisible()) continue;
            // Stopped before acting, so that an event loop run within `act` cannot start it a
            // second time. deleteLater, not delete, because this code runs inside the timer's own
            // signal and still uses the captures it holds.
            timer->stop();
            timer->deleteLater();
            act(*widget);
            return;
        }
    });
    timer->start();
}

QCheckBox& Box(QWidget& dialog, const char* name) {
    auto* box = dialog.findChild<QCheckBox*>(name);
    EXPECT_NE(box, nullptr) << name;
    return *box;
}

QComboBox& Sizes(QWidget& dialog) {
    return *dialog.findChild<QComboBox*>("resolution");
}

void Click(QWidget& dialog, const char* button) {
    dialog.findChild<QAbstractButton*>(button)->click();
}

// Picks a size by its pixels; false when it is not offered.
bool Pick(QWidget& dialog, int width, int height) {
    // Each entry carries its QSize as item data, so the search does not depend on how the label is
    // worded. findData gives -1 when nothing matches.
    const int index = Sizes(dialog).findData(QVariant(QSize(width, height)));
    if (index < 0) return false;
    Sizes(dialog).setCurrentIndex(index);
    return true;
}

// Sets XDG_CONFIG_HOME to a fresh folder for the life of the object.
class ScopedConfigHome {
  public:
    // dir_ is a member, so the folder exists before this body runs. The final 1 replaces a value
    // already in the environment.
    ScopedConfigHome() { setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1); }
    // Runs before dir_ is destroyed, so the variable is cleared while the folder object is still
    // alive.
    ~ScopedConfigHome() { unsetenv("XDG_CONFIG_HOME"); }
    const std::filesystem::path& Path() const { return dir_.Path(); }

  private:
    qvn::testing::TempDir dir_;
};

TEST(SetupDialog, ShowsTheChoiceAndGivesBackWhatWasSet) {
    SetupChoice choice;
    choice.width = 800;
    choice.height = 600;
    choice.loop = true;
    bool seen = false;
    WhenShown("setupDialog", [&](QWidget& dialog) {
        seen = true;
        EXPECT_EQ(dialog.findChild<QLabel*>("title")->text(), "Forge");
        EXPECT_EQ(Sizes(dialog).currentData().toSize(), QSize(800, 600));
        EXPECT_EQ(Sizes(dialog).count(), 3);
        EXPECT_FALSE(Box(dialog, "fullScreen").isChecked());
        EXPECT_TRUE(Box(dialog, "vsync").isChecked());
        EXPECT_FALSE(Box(dialog, "stretch").isChecked());
        EXPECT_TRUE(Box(dialog, "sound").isChecked());
        EXPECT_TRUE(Box(dialog, "loop").isChecked());
        EXPECT_TRUE(Pick(dialog, 1920, 1080));
        Box(dialog, "fullScreen").setChecked(true);
        Box(dialog, "vsync").setChecked(false);
        Box(dialog, "stretch").setChecked(true);
        Box(dialog, "sound").setChecked(false);
        Box(dialog, "loop").setChecked(false);
        Click(dialog, "play");
    });
    ASSERT_EQ(ShowSetupDialog("Forge", {{1920, 1080}, {1024, 768}, {800, 600}}, choice),
              SetupAnswer::kPlay);
    EXPECT_TRUE(seen);
    SetupChoice expected;
    expected.width = 1920;
    expected.height = 1080;
    expected.full_screen = true;
    expected.vsync = false;
    expected.stretch = true;
    expected.sound = false;
    expected.loop = false;
    EXPECT_EQ(choice, expected);

    // A remembered size the screen does not list is still offered, and chosen.
    WhenShown("setupDialog", [](QWidget& dialog) {
        EXPECT_EQ(Sizes(dialog).currentData().toSize(), QSize(1920, 1080));
        EXPECT_EQ(Sizes(dialog).count(), 2);
        EXPECT_TRUE(Box(dialog, "stretch").isChecked());
        Click(dialog, "play");
    });
    EXPECT_EQ(ShowSetupDialog("Forge", {{640, 480}}, choice), SetupAnswer::kPlay);
    EXPECT_EQ(choice, expected);

    // Quit leaves the choice as it was.
    WhenShown("setupDialog", [](QWidget& dialog) {
        Box(dialog, "loop").setChecked(true);
        Click(dialog, "quit");
    });
    EXPECT_EQ(ShowSetupDialog("Forge", {{640, 480}}, choice), SetupAnswer::kQuit);
    EXPECT_EQ(choice, expected);

    // Escape, pressed where the keyboard is (the Play button), is Quit too.
    WhenShown("setupDialog", [](QWidget& dialog) {
        Box(dialog, "loop").setChecked(true);
        QWidget* focus = dialog.focusWidget();
        EXPECT_EQ(focus, dialog.findChild<QWidget*>("play"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(focus ? focus : &dialog, &press);
        if (dialog.isVisible()) {
            ADD_FAILURE() << "Escape left the dialog open";
            Click(dialog, "play");
        }
    });
    EXPECT_EQ(ShowSetupDialog("Forge", {{640, 480}}, choice), SetupAnswer::kQuit);
    EXPECT_EQ(choice, expected);
}

// The desktop as Qt sees it, a witness independent of the SDL calls the set-up makes.
QSize DesktopSize() {
    return QGuiApplication::primaryScreen()->geometry().size();
}

TEST(SetupDialog, RemembersWhatWasPlayedWithPerDemo) {
    ScopedConfigHome home;
    const std::string remembered = (home.Path() / "qvnplay/Forge.conf").string();
    const QSize desktop = DesktopSize();

    // First start: full screen at the desktop's size, on offer with nothing larger than it;
    // changed and played.
    Options options;
    WhenShown("setupDialog", [desktop](QWidget& dialog) {
        EXPECT_EQ(Sizes(dialog).currentData().toSize(), desktop);
        for (int i = 0; i < Sizes(dialog).count(); ++i) {
            const QSize size = Sizes(dialog).itemData(i).toSize();
            EXPECT_TRUE(size.width() <= desktop.width() && size.height() <= desktop.height())
                << size.width() << "x" << size.height();
        }
        EXPECT_TRUE(Box(dialog, "fullScreen").isChecked());
        EXPECT_TRUE(Box(dialog, "vsync").isChecked());
        EXPECT_FALSE(Box(dialog, "stretch").isChecked());
        EXPECT_TRUE(Pick(dialog, 640, 480));
        Box(dialog, "fullScreen").setChecked(false);
        Box(dialog, "stretch").setChecked(true);
        Box(dialog, "sound").setChecked(false);
        Box(dialog, "loop").setChecked(true);
        // Anti-aliasing: 4x where nothing is remembered; 2x chosen.
        auto* msaa = dialog.findChild<QComboBox*>("msaa");
        ASSERT_NE(msaa, nullptr);
        EXPECT_EQ(msaa->currentData().toInt(), 4);
        msaa->setCurrentIndex(msaa->findData(2));
        Click(dialog, "play");
    });
    ASSERT_EQ(SetUpRelease("Forge", options), SetupAnswer::kPlay);
    EXPECT_EQ(options.msaa, 2);
    EXPECT_EQ(options.width, 640);
    EXPECT_EQ(options.height, 480);
    EXPECT_FALSE(options.sound);
    EXPECT_TRUE(options.loop);
    EXPECT_FALSE(options.full_screen);
    EXPECT_TRUE(options.vsync);
    EXPECT_TRUE(options.stretch);
    EXPECT_EQ(qvn::testing::ReadBytes(remembered),
              "width=640\nheight=480\nfullscreen=0\nvsync=1\nsound=0\nloop=1\nstretch=1\nmsaa=2\n");

    // Next start: preselected; Quit plays nothing and forgets nothing.
    Options again;
    WhenShown("setupDialog", [](QWidget& dialog) {
        EXPECT_EQ(Sizes(dialog).currentData().toSize(), QSize(640, 480));
        EXPECT_FALSE(Box(dialog, "fullScreen").isChecked());
        EXPECT_TRUE(Box(dialog, "stretch").isChecked());
        EXPECT_FALSE(Box(dialog, "sound").isChecked());
        EXPECT_TRUE(Box(dialog, "loop").isChecked());
        Box(dialog, "loop").setChecked(false);
        Click(dialog, "quit");
    });
    EXPECT_EQ(SetUpRelease("Forge", again), SetupAnswer::kQuit);
    EXPECT_NE(qvn::testing::ReadBytes(remembered).find("loop=1"), std::string::npos);

    // --no-dialog: no dialog, the remembered choice with the command line's over it, and
    // nothing written.
    Options straight;
    straight.no_dialog = true;
    straight.full_screen = true;
    ASSERT_EQ(SetUpRelease("Forge", straight), SetupAnswer::kPlay);
    EXPECT_EQ(straight.width, 640);
    EXPECT_TRUE(straight.full_screen);
    EXPECT_TRUE(straight.loop);
    EXPECT_TRUE(straight.stretch);
    EXPECT_NE(qvn::testing::ReadBytes(remembered).find("fullscreen=0"), std::string::npos);

    // Another demo has a set-up of its own: with nothing remembered, --no-dialog plays full
    // screen at the desktop's size, and --stretch is taken as --loop is.
    Options other;
    other.no_dialog = true;
    other.stretch = true;
    ASSERT_EQ(SetUpRelease("Other", other), SetupAnswer::kPlay);
    EXPECT_EQ(QSize(other.width, other.height), desktop);
    EXPECT_TRUE(other.full_screen);
    EXPECT_TRUE(other.vsync);
    EXPECT_TRUE(other.sound);
    EXPECT_FALSE(other.loop);
    EXPECT_TRUE(other.stretch);
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "qvnplay/Other.conf"));
}

TEST(SetupDialog, StartFailuresAreShownInAMessageBox) {
    QString shown;
    // WhenShown looks for an object name; the message box is recognised by its type instead, so it
    // gets a timer of its own.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &shown] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            // The text is copied before accept() closes the box and lets ShowStartFailure return.
            shown = box->text();
            box->accept();
            return;
        }
    });
    timer->start();
    ShowStartFailure("No OpenGL 3.3 here.");
    EXPECT_EQ(shown, "No OpenGL 3.3 here.");
}

}  // namespace
}  // namespace qvn::player

// A main of its own, since widgets need a QApplication that lives as long as the tests. GoogleTest
// goes first to take its own flags out of argv.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so it returns before QApplication would try to connect
    // to one.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    // Each dialog here is the last window when it closes. With the default setting that would ask
    // the application to quit, which could end the next dialog's event loop early.
    application.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
