// StopOnSignals in a child process each: how each run reacts to its signals, seen from the
// outside as its exit status, what it printed and what its forced end removed.
#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// A grace short enough that a watchdog that wrongly ends a run does so while the run waits.
constexpr std::chrono::milliseconds kShortGrace{50};

// Stands for a call that does not return: the run's only way out is the watchdog.
[[noreturn]] void Stuck() {
    for (;;) pause();
}

// The child's exit status, or -signal when a signal ended it; -1000 when it was still running
// after a minute (then killed), which no case takes.
int RunChild(const std::function<int()>& body, const std::string& errors) {
    const pid_t child = fork();
    if (child == 0) {
        if (!std::freopen(errors.c_str(), "w", stderr)) _exit(127);
        _exit(body());
    }
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1000;
}

TEST(StopOnSignals, RunsStopAsAskedOrAreEndedFromTheWatchdog) {
    testing::TempDir dir;
    const std::string partial = dir / "partial";
    struct Case {
        const char* what;
        std::function<int()> body;
        int exit_status;
        const char* said;  // on stderr, "" for nothing
        bool removed;      // the forced end ran
    };
    // Each run's forced end removes `partial` and says so.
    const auto watched = [partial](StopOnSignals& stop) {
        stop.SetForcedEnd([partial] {
            fs::remove(partial);
            return std::string("Stopped: partial removed");
        });
    };
    const Case cases[] = {
        {"honoured: the run ends as it chooses, however long it takes",
         [&]() -> int {
             StopOnSignals stop(kShortGrace);
             watched(stop);
             raise(SIGTERM);
             if (!stop.Requested() || stop.FirstSignal() != SIGTERM) return 3;
             stop.Honour();
             std::this_thread::sleep_for(kShortGrace * 10);
             return 0;
         },
         0, "", false},
        {"not honoured within the grace: ended at once",
         [&]() -> int {
             StopOnSignals stop(kShortGrace);
             watched(stop);
             raise(SIGINT);
             Stuck();
         },
         1, "ERROR: Stopped: partial removed\n", true},
        {"a second signal ends an honoured run",
         [&]() -> int {
             StopOnSignals stop(std::chrono::minutes(10));
             watched(stop);
             raise(SIGINT);
             stop.Honour();
             raise(SIGTERM);
             if (stop.FirstSignal() != SIGINT) return 3;
             Stuck();
         },
         1, "ERROR: Stopped: partial removed\n", true},
        {"without a forced end it still says it stopped",
         [&]() -> int {
             StopOnSignals stop(kShortGrace);
             raise(SIGTERM);
             Stuck();
         },
         1, "ERROR: Stopped\n", false},
        {"an INT the process was started to ignore stays ignored",
         [&]() -> int {
             std::signal(SIGINT, SIG_IGN);
             StopOnSignals stop(kShortGrace);
             watched(stop);
             raise(SIGINT);
             std::this_thread::sleep_for(kShortGrace * 10);
             return stop.Requested() ? 3 : 0;
         },
         0, "", false},
        {"gone, it gives the signals back to their handlers before",
         [&]() -> int {
             { StopOnSignals stop(kShortGrace); }
             raise(SIGTERM);
             return 3;
         },
         -SIGTERM, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir::WriteFile(partial, "half a picture");
        const std::string errors = dir / "errors.txt";
        EXPECT_EQ(RunChild(c.body, errors), c.exit_status);
        EXPECT_EQ(testing::ReadBytes(errors), c.said);
        EXPECT_EQ(fs::exists(partial), !c.removed);
    }
}

}  // namespace
}  // namespace qvn
