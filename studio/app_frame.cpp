// The application frame.
//
// Sections: the application object · arguments · message boxes · start and shutdown.
#include "studio/app_frame.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSplashScreen>
#include <QSurfaceFormat>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "engine/engine.h"
#include "gfx/display_device.h"
#include "studio/effect_dialogs.h"
#include "studio/main_window.h"
#include "studio/settings_store.h"
#include "studio/splash_picture.h"

namespace qvn::studio {

namespace {

// Runs the studio program from command line to exit status. RunStudio parses the arguments,
// creates the Qt application, brings up the engine and file system, then hands control to a
// StudioFrame, whose Start, Run and Shutdown are called in that order. Start installs the error
// sinks first so that later failures reach the user as message boxes. This pointer is the state
// they share: Start sets it and Shutdown clears it, so the error boxes can find their owner window
// without holding the frame.
MainWindow* g_main_window = nullptr;

QWidget* MainWindowWidget() {
    // Null before the window is created and after shutdown; the box then opens without an owner.
    return g_main_window ? g_main_window->GetHandle() : nullptr;
}

// The one user-visible error report: modal, over the main window when there is one.
void ShowErrorBox(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("ERROR"), QString::fromStdString(text),
                    QMessageBox::Ok, MainWindowWidget());
    box.exec();
}

// The plain start-up failures of the demo host: no owner.
void ShowPlainError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace

// ---- The application object ------------------------------------------------------------------

std::unique_ptr<QApplication> CreateStudioApplication(int& argc, char** argv) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    // Qt keeps the reference to argc and removes the options it recognises from argv, so both must
    // outlive the application object, and the caller sees the shortened list afterwards.
    auto application = std::make_unique<QApplication>(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("qvnstudio"));
    return application;
}

// ---- Arguments -------------------------------------------------------------------------------

StudioArguments ParseStudioArguments(const std::vector<std::string>& arguments) {
    // Parsing never stops early: a later error overwrites an earlier one, and help or version can
    // be set alongside an error. The caller decides which takes precedence.
    StudioArguments parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--sync-port") {
            bool digits = false;
            const int port =
                i + 1 < arguments.size() ? ParseDecimalInt(arguments[++i], &digits) : 0;
            if (!digits || port < 1 || port > 65535)
                parsed.error = "--sync-port needs a port from 1 to 65535";
            else
                parsed.sync_port = port;
        } else if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--version") {
            parsed.version = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            parsed.error = "unknown option " + argument;
        } else if (parsed.script.empty()) {
            parsed.script = argument;
        } else {
            parsed.error = "only one script can be opened";
        }
    }
    return parsed;
}

std::string StudioUsage() {
    return "Usage: qvnstudio [SCRIPT]\n"
           "Opens the demo studio, with SCRIPT (a demo's data/NAME.txt) loaded when given.\n"
           "  --sync-port PORT  be a Rocket editor: demos connect on PORT of the loopback\n"
           "              address (View > Rocket Editor uses 1338)\n"
           "  --help      this text\n"
           "  --version   the version\n";
}

// ---- Effect resources ------------------------------------------------------------------------

// The effects' pickers are the studio's dialogs.
int LoadEffectResources() {
    SetOptionPicker(QtOptionPicker);
    return 0;
}
int FreeEffectResources() {
    // The owner is the main window's widget, so it must not stay registered once the window is
    // gone.
    SetPickerOwner(nullptr);
    SetOptionPicker(nullptr);
    return 0;
}

// ---- Start and shutdown ----------------------------------------------------------------------

StudioFrame::StudioFrame() : StudioFrame(Options{}) {}

StudioFrame::StudioFrame(const Options& options) : options_(options) {}

StudioFrame::~StudioFrame() {
    Shutdown();
}

void StudioFrame::CloseSplash() {
    if (!splash_) return;
    splash_->close();
    splash_.reset();
}

int StudioFrame::Start() {
    // The flag records that this frame set the sinks. With message boxes off, Shutdown leaves
    // alone whatever sinks a test has installed.
    if (options_.message_boxes && !sinks_installed_) {
        SetErrorSink(ShowErrorBox);
        SetErrorMessageSink(ShowPlainError);
        sinks_installed_ = true;
    }
    // Set before the first step that can fail, so that Shutdown, or the destructor, also cleans up
    // after a start that stopped halfway.
    started_ = true;

    // There is no installer to create the root: the first run does, and only a location that
    // cannot be created or written keeps the studio from starting.
    std::string why;
    // Creation is tried only when opening fails, and only then is the reason filled in.
    if (!OpenSettingsRoot(kStudioSettingsRoot) && !CreateSettingsRoot(&why)) {
        ErrorBox(
            "Error: Registry hive HKEY_LOCAL_MACHINE/software/quorvane/studio/ not "
            "initialized!\nThe settings file %s cannot be written: %s",
            SettingsFilePath().c_str(), why.c_str());
        return kExitStartFailed;
    }
    int32_t no_splash = 0;
    ReadSettingInt("", "Nosplash", no_splash);
    splash_shown_ = false;
    if (no_splash == 0) {
        splash_ = std::make_unique<QSplashScreen>(DrawSplashPicture(), Qt::WindowStaysOnTopHint);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            // The screen's own origin is added because a primary screen need not start at 0, 0 in
            // desktop coordinates; without it the splash could land on another monitor.
            splash_->move(area.x() + (area.width() - kSplashWidth) / 2,
                          area.y() + (area.height() - kSplashHeight) / 2);
        }
        splash_->show();
        splash_->repaint();
        // The event loop is not running yet, so pending events are handled here to get the splash
        // on screen before the slower steps begin.
        QApplication::processEvents();
        splash_shown_ = true;
    }

    bool failed = false;
    if (gfx::display::Init(0) != 0) {
        // The splash stays on top of other windows and would cover the modal error box, so it goes
        // first.
        CloseSplash();
        ErrorBox("Error initializing d3d ");
        failed = true;
    } else if (LoadEffectResources() != 0) {
        CloseSplash();
        ErrorBox("Error initializing effect resources");
        failed = true;
    } else {
        window_ = std::make_unique<MainWindow>();
        // Published before Open, so that an error reported while the window opens can already look
        // up its owner.
        g_main_window = window_.get();
        if (window_->Open(nullptr) != 0) failed = true;
        SetPickerOwner(window_->GetHandle());
    }
    CloseSplash();
    if (failed) {
        ShowErrorMessage("QsAppInit() Failed");
        return kExitStartFailed;
    }
    return 0;
}

int StudioFrame::Run(const std::string& script) {
    // Fails when Start has not succeeded or the window has already been closed; the event loop
    // would otherwise have no main window to end it.
    if (!window_ || !window_->IsAlive()) return kExitStartFailed;
    if (!script.empty()) window_->LoadWhenReady(script);
    QApplication::exec();
    return 0;
}

void StudioFrame::Shutdown() {
    // Makes a second call harmless: RunStudio shuts down explicitly and the destructor then calls
    // this again.
    if (!started_) return;
    CloseSplash();
    if (window_) {
        window_->Close();
        // Cleared after Close, which may still report errors over the window, but before the
        // object is destroyed, so the pointer never dangles.
        g_main_window = nullptr;
        window_.reset();
    }
    FreeEffectResources();
    gfx::display::Shutdown();
    if (sinks_installed_) {
        SetErrorSink(nullptr);
        SetErrorMessageSink(nullptr);
        sinks_installed_ = false;
    }
    started_ = false;
}

int RunStudio(int argc, char** argv) {
    // Help and version need no display.
    const std::vector<std::string> given(argv + 1, argv + argc);
    // The error of this first pass is ignored, because Qt's own options are still in the list:
    // "-platform offscreen" would be rejected here as an unknown option. The second pass, after Qt
    // has removed them, is the one that counts.
    const StudioArguments early = ParseStudioArguments(given);
    if (early.help) {
        std::fputs(StudioUsage().c_str(), stdout);
        return 0;
    }
    if (early.version) {
        std::puts("qvnstudio 0.1");
        return 0;
    }
    // Without any display Qt aborts the process; say what is missing instead.
    const bool platform_chosen = std::getenv("QT_QPA_PLATFORM") ||
                                 std::find(given.begin(), given.end(), "-platform") != given.end();
    if (!platform_chosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs("qvnstudio: no display to open a window on (DISPLAY is not set)\n", stderr);
        return kExitStartFailed;
    }
    std::unique_ptr<QApplication> application = CreateStudioApplication(argc, argv);
    // Qt has taken its own options out of argv.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const StudioArguments parsed = ParseStudioArguments(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "qvnstudio: %s\n%s", parsed.error.c_str(), StudioUsage().c_str());
        return kExitUsage;
    }
    engine::InitEngine({engine::AudioOutput::kDevice});
    InitFileSystem(".");
    int status = 0;
    {
        StudioFrame frame;
        status = frame.Start();
        // The port is -1 unless the option was given, and parsing has limited it to 65535, so the
        // cast loses nothing. A refusal skips the event loop and ends with the start-up failure
        // status.
        if (status == 0 && parsed.sync_port > 0 && g_main_window &&
            !g_main_window->SetRocketEditor(true, static_cast<uint16_t>(parsed.sync_port)))
            status = kExitStartFailed;
        if (status == 0) status = frame.Run(parsed.script);
        frame.Shutdown();
    }
    ShutdownFileSystem();
    return status;
}

}  // namespace qvn::studio
