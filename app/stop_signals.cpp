// Stopping a long run on TERM or INT.
//
// Sections: what the handler shares; the watchdog; the public face.
#include "app/stop_signals.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "app/assert.h"

namespace qvn {

// ---- What the handler shares ---------------------------------------------------------------

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into these");
std::atomic<int> g_first_signal{0};
std::atomic<int> g_signals{0};
// Posted by the handler and by the destructor: the watchdog wakes to look again. Made once and
// never destroyed, since a handler already running on another thread may still post to it
// after the destructor; a StopOnSignals drains what is left when it starts.
sem_t g_wake;
std::once_flag g_wake_made;
std::atomic<bool> g_alive{false};

void OnStopSignal(int signal) {
    const int saved = errno;
    int none = 0;
    g_first_signal.compare_exchange_strong(none, signal);
    g_signals.fetch_add(1);
    sem_post(&g_wake);
    errno = saved;
}

// Everything the message needs is written in one call, so it is not mixed with another
// thread's output half-way.
void WriteError(const std::string& text) {
    const std::string line = "ERROR: " + text + "\n";
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

timespec MonotonicDeadline(std::chrono::milliseconds from_now) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds =
        static_cast<long long>(now.tv_nsec) +
        std::chrono::duration_cast<std::chrono::nanoseconds>(from_now).count();
    now.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
    now.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return now;
}

}  // namespace

// ---- The watchdog ----------------------------------------------------------------------------

struct StopOnSignals::Watchdog {
    std::chrono::milliseconds grace;
    std::atomic<bool> honoured{false};
    std::atomic<bool> closing{false};
    std::mutex forced_end_mutex;  // held while a forced end runs, which never returns
    ForcedEnd forced_end;
    struct sigaction previous[std::size(kSignals)] = {};
    bool installed[std::size(kSignals)] = {};
    std::thread thread;

    void Run() {
        // The handler runs on some other thread; this one only waits.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : kSignals) sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

        while (!closing && g_signals == 0) Wait(nullptr);
        if (closing) return;
        const timespec deadline = MonotonicDeadline(grace);
        for (;;) {
            if (closing) return;
            if (g_signals >= 2) break;
            if (honoured) {
                Wait(nullptr);
                continue;
            }
            if (!Wait(&deadline) && !honoured) break;  // the grace is over
        }
        std::lock_guard<std::mutex> lock(forced_end_mutex);
        std::string message = "Stopped";
        try {
            if (forced_end) message = forced_end();
        } catch (...) {
            // Out of memory or a file system error: the process still ends, saying so.
        }
        WriteError(message);
        // The run's own state is in the middle of a call: nothing of it may run on, not even
        // the destructors of static objects.
        _exit(1);
    }

    // False when the deadline passed without a post.
    static bool Wait(const timespec* deadline) {
        for (;;) {
            const int result =
                deadline ? sem_clockwait(&g_wake, CLOCK_MONOTONIC, deadline) : sem_wait(&g_wake);
            if (result == 0) return true;
            if (errno == ETIMEDOUT) return false;
        }
    }
};

// ---- The public face -------------------------------------------------------------------------

StopOnSignals::StopOnSignals(std::chrono::milliseconds grace)
    : watchdog_(std::make_unique<Watchdog>()) {
    const bool another = g_alive.exchange(true);
    QVN_ASSERT(!another, "one StopOnSignals at a time");
    (void)another;
    Watchdog& w = *watchdog_;
    w.grace = grace;
    g_first_signal = 0;
    g_signals = 0;
    std::call_once(g_wake_made, [] { sem_init(&g_wake, 0, 0); });
    while (sem_trywait(&g_wake) == 0) {
    }
    w.thread = std::thread([&w] { w.Run(); });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A signal that lands in a system call of the GL driver or the encoder must not fail it.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction before = {};
        sigaction(kSignals[i], nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;
        w.installed[i] = sigaction(kSignals[i], &action, &w.previous[i]) == 0;
    }
}

StopOnSignals::~StopOnSignals() {
    Watchdog& w = *watchdog_;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (w.installed[i]) sigaction(kSignals[i], &w.previous[i], nullptr);
    w.closing = true;
    sem_post(&g_wake);
    w.thread.join();
    g_alive = false;
}

bool StopOnSignals::Requested() const {
    return g_signals != 0;
}

int StopOnSignals::FirstSignal() const {
    return g_first_signal;
}

void StopOnSignals::Honour() {
    watchdog_->honoured = true;
}

void StopOnSignals::SetForcedEnd(ForcedEnd forced_end) {
    std::lock_guard<std::mutex> lock(watchdog_->forced_end_mutex);
    watchdog_->forced_end = std::move(forced_end);
}

}  // namespace qvn
