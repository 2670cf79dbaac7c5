/*
 * Settles how a release is played and reports when it cannot start. SetUpRelease builds one
 * SetupChoice in layers: defaults from the desktop, the remembered choice, the command line, and
 * last the user's answers in ShowSetupDialog. It then copies the result into Options. Both the
 * dialog and ShowStartFailure ask DisplayForQt first and hold a DialogApplication while they show
 * anything.
 */
#include "player/setup_dialog.h"

#include <SDL.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSize>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/diagnostics.h"

namespace qvn::player {

namespace {

// Qt aborts the whole process when it cannot reach a display; SDL only says so. Ask SDL
// before making the application.
bool DisplayForQt() {
    if (QApplication::instance()) return true;
    // With none of these variables set there is nothing to reach, and SDL need not be started.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // SDL falls back to drawing off screen when the display named cannot be reached.
    const char* driver = SDL_GetCurrentVideoDriver();
    // The driver is judged while video is still up, since SDL names none after the shutdown. Any
    // driver but these two counts as no display.
    const bool reached =
        driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return reached;
}

// The application object for one dialog: the program's own when it has one, else made here
// and destroyed with this.
class DialogApplication {
  public:
    DialogApplication() {
        if (QApplication::instance()) return;
        // Static because QApplication keeps referring to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "qvnplay";
        static char* argv[] = {name, nullptr};
        owned_ = std::make_unique<QApplication>(argc, argv);
        // Qt takes the user's locale; the engine reads and writes numbers in the C locale.
        std::setlocale(LC_NUMERIC, "C");
    }

  private:
    // Null when the program already had an application, which is then left alone.
    std::unique_ptr<QApplication> owned_;
};

// The display's sizes as SDL lists them, and the desktop's; empty and {0, 0} without video.
std::vector<ScreenSize> MachineModes(ScreenSize& desktop) {
    desktop = {0, 0};
    std::vector<ScreenSize> modes;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return modes;
    // Negative on failure, in which case the loop does not run and the desktop's size is still
    // asked for.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        // Only width and height are kept, so modes that differ in refresh rate alone yield the
        // same size more than once.
        if (SDL_GetDisplayMode(0, i, &mode) == 0) modes.push_back({mode.w, mode.h});
    }
    SDL_DisplayMode current{};
    if (SDL_GetDesktopDisplayMode(0, &current) == 0) desktop = {current.w, current.h};
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return modes;
}

}  // namespace

// `choice` supplies the initial state of the controls and receives the answers, but only on Play;
// after Quit it is unchanged.
SetupAnswer ShowSetupDialog(const std::string& title, const std::vector<ScreenSize>& sizes,
                            SetupChoice& choice) {
    // Declared before the dialog so that it is destroyed after it: widgets must not outlive the
    // application.
    DialogApplication application;
    QDialog dialog;
    dialog.setObjectName("setupDialog");
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setMinimumWidth(320);

    auto* heading = new QLabel(QString::fromStdString(title), &dialog);
    heading->setObjectName("title");
    QFont large = heading->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    heading->setFont(large);
    heading->setAlignment(Qt::AlignCenter);

    auto* resolution = new QComboBox(&dialog);
    resolution->setObjectName("resolution");
    std::vector<ScreenSize> offered = sizes;
    // The remembered size stays on offer, even on a screen that does not list it.
    const ScreenSize remembered{choice.width, choice.height};
    if (std::find(offered.begin(), offered.end(), remembered) == offered.end())
        offered.push_back(remembered);
    for (const ScreenSize& size : offered) {
        // The size travels as the item's data, so reading the answer does not depend on the
        // label's wording.
        resolution->addItem(QString("%1 x %2").arg(size.first).arg(size.second),
                            QVariant(QSize(size.first, size.second)));
        if (size == remembered) resolution->setCurrentIndex(resolution->count() - 1);
    }
    auto check = [&dialog](const char* name, const QString& text, bool checked) {
        auto* box = new QCheckBox(text, &dialog);
        box->setObjectName(name);
        box->setChecked(checked);
        return box;
    };
    QCheckBox* full_screen = check("fullScreen", "Full screen", choice.full_screen);
    QCheckBox* vsync = check("vsync", "Wait for the vertical sync", choice.vsync);
    QCheckBox* stretch = check("stretch", "Stretch the picture to the screen", choice.stretch);
    QCheckBox* sound = check("sound", "Sound", choice.sound);
    QCheckBox* loop = check("loop", "Loop", choice.loop);

    auto* msaa = new QComboBox(&dialog);
    msaa->setObjectName("msaa");
    for (const int samples : {0, 2, 4, 8}) {
        msaa->addItem(samples ? QString("%1x").arg(samples) : QString("Off"), samples);
        // A sample count that is not listed leaves the first entry, Off, selected.
        if (samples == choice.msaa) msaa->setCurrentIndex(msaa->count() - 1);
    }

    auto* form = new QFormLayout;
    form->addRow("Resolution", resolution);
    form->addRow("Anti-aliasing", msaa);
    form->addRow(full_screen);
    form->addRow(vsync);
    form->addRow(stretch);
    form->addRow(sound);
    form->addRow(loop);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* play = buttons->addButton("Play", QDialogButtonBox::AcceptRole);
    play->setObjectName("play");
    play->setDefault(true);
    QPushButton* quit = buttons->addButton("Quit", QDialogButtonBox::RejectRole);
    quit->setObjectName("quit");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    // Escape and closing the window also reject the dialog, so they count as Quit.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addWidget(buttons);
    play->setFocus();

    if (dialog.exec() != QDialog::Accepted) return SetupAnswer::kQuit;
    const QSize size = resolution->currentData().toSize();
    choice.width = size.width();
    choice.height = size.height();
    choice.full_screen = full_screen->isChecked();
    choice.vsync = vsync->isChecked();
    choice.stretch = stretch->isChecked();
    choice.sound = sound->isChecked();
    choice.loop = loop->isChecked();
    choice.msaa = msaa->currentData().toInt();
    return SetupAnswer::kPlay;
}

// On kQuit `options` is untouched and nothing is saved. On kPlay the settings the dialog covers
// are overwritten, whether or not it was shown.
SetupAnswer SetUpRelease(const std::string& title, Options& options) {
    const std::string path = SetupChoicePath(title);
    // The desktop's size is the default even without the dialog.
    ScreenSize desktop;
    const std::vector<ScreenSize> modes = MachineModes(desktop);
    std::vector<std::string> problems;
    SetupChoice choice = LoadSetupChoice(path, DefaultSetupChoice(desktop), &problems);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "qvnplay: the remembered set-up %s: %s; ignored\n", path.c_str(),
                     problem.c_str());
    // Without this test the 640x480 that Options starts with would replace the remembered size on
    // each run.
    if (options.size_given) {
        choice.width = options.width;
        choice.height = options.height;
    }
    // These flags work in one direction: --loop turns looping on, but its absence says nothing and
    // leaves the remembered value. Sound is the mirror case, where the command line can only turn
    // it off.
    if (options.full_screen) choice.full_screen = true;
    if (options.loop) choice.loop = true;
    if (options.stretch) choice.stretch = true;
    if (!options.sound) choice.sound = false;
    // -1 means not given. 1 becomes 0 because the dialog offers Off, 2, 4 and 8, and 0 is what
    // selects Off.
    if (options.msaa >= 0) choice.msaa = options.msaa == 1 ? 0 : options.msaa;
    // When no dialog is shown, the merged choice is used for this run but not saved. After Play it
    // is saved, including whatever the command line had preset and the user left standing.
    if (!options.no_dialog && DisplayForQt()) {
        if (ShowSetupDialog(title, OfferedSizes(modes, desktop), choice) == SetupAnswer::kQuit)
            return SetupAnswer::kQuit;
        std::string error;
        // Not remembering is no reason not to play.
        if (!SaveSetupChoice(path, choice, &error))
            std::fprintf(stderr, "qvnplay: the set-up is not remembered: %s\n", error.c_str());
    }
    options.width = choice.width;
    options.height = choice.height;
    options.full_screen = choice.full_screen;
    options.vsync = choice.vsync;
    options.stretch = choice.stretch;
    options.sound = choice.sound;
    options.loop = choice.loop;
    options.msaa = choice.msaa;
    Trace("Set-up of %s: %dx%d, %s, vsync %s, sound %s, loop %s, stretch %s, msaa %d\n",
          title.c_str(), choice.width, choice.height, choice.full_screen ? "full screen" : "window",
          choice.vsync ? "on" : "off", choice.sound ? "on" : "off", choice.loop ? "on" : "off",
          choice.stretch ? "on" : "off", choice.msaa);
    return SetupAnswer::kPlay;
}

// Writes to stderr first, so the text is out even when no display can be reached. The message box
// then blocks until it is dismissed.
void ShowStartFailure(const std::string& text) {
    std::fprintf(stderr, "qvnplay: %s\n", text.c_str());
    if (!DisplayForQt()) return;
    DialogApplication application;
    QMessageBox::critical(nullptr, "qvnplay", QString::fromStdString(text));
}

}  // namespace qvn::player
