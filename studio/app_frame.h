// The application frame: start-up, the event loop and shutdown of qvnstudio.
//
// Start-up, in order: the settings root (created on the first run; a location that cannot be
// created or written stops the program), the splash picture unless the setting "Nosplash" is
// nonzero, the display module, the effect resources, the main window. The splash never
// outlives start-up. Then Qt's event loop runs until the main window closes; playback is
// driven from inside it by the main window. Shutdown runs in reverse.
//
// Exit status: 0 after a normal end, 1 when start-up failed (the user has been told why),
// 2 for a bad command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QApplication;
class QSplashScreen;

namespace qvn::studio {

class MainWindow;

inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitUsage = 2;

// The application object the studio needs: the GL surface format (OpenGL 3.3 core, depth 24,
// stencil 8) set before it exists, and numbers in the C locale right after, because Qt adopts
// the user's locale and scripts and settings files must never get decimal commas.
std::unique_ptr<QApplication> CreateStudioApplication(int& argc, char** argv);

struct StudioArguments {
    std::string script;  // empty: start without a project
    bool help = false;
    bool version = false;
    std::string error;   // a bad command line
    int sync_port = -1;  // --sync-port: the studio serves Rocket demos on this port
};
StudioArguments ParseStudioArguments(const std::vector<std::string>& arguments);
std::string StudioUsage();

// The effect pickers' resources. They are built in code, so loading cannot fail.
int LoadEffectResources();
int FreeEffectResources();

class StudioFrame {
  public:
    struct Options {
        // Errors as modal message boxes; off when a test captures them.
        bool message_boxes = true;
    };

    StudioFrame();
    explicit StudioFrame(const Options& options);
    ~StudioFrame();
    StudioFrame(const StudioFrame&) = delete;
    StudioFrame& operator=(const StudioFrame&) = delete;

    // Everything up to an open main window; 0, or the exit status of a failed start.
    int Start();
    // Opens `script` (if any) once the window can show it, then runs the event loop.
    int Run(const std::string& script);
    // Closes the main window and shuts the modules down; Start may run again after it.
    void Shutdown();

    MainWindow* Window() { return window_.get(); }
    bool SplashShown() const { return splash_shown_; }

  private:
    void CloseSplash();

    Options options_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<QSplashScreen> splash_;
    bool splash_shown_ = false;
    bool started_ = false;
    bool sinks_installed_ = false;
};

// The whole life of the program.
int RunStudio(int argc, char** argv);

}  // namespace qvn::studio
