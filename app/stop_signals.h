// Stopping a long run on TERM or INT: a request the run takes up between its steps, and a
// watchdog for the calls it cannot leave.
//
// What it does: while a StopOnSignals is alive, TERM and INT no longer go to whoever handled
// them before (SDL turns them into a quit event nobody reads in a headless run). The first one
// sets a request that the run asks for between its steps (frames, passes, files); the run then
// calls Honour, finishes what it must (writes the frames already rendered, closes a video),
// says that it stopped and returns. A run can be inside a call nothing interrupts: a shader
// compile or a slow draw in the GL driver. When the request has not been honoured within the
// grace, or at a second signal whether honoured or not, the watchdog thread runs the run's
// forced end (which removes the file being written and words the message), prints that message
// as the default error sink would ("ERROR: text" on stderr) and ends the process with status 1.
//
// What it does not do: interrupt a call, or stop a run that never asks (window play keeps
// SDL's quit event). A signal the process inherited as ignored (a shell's background job and
// INT) stays ignored.
//
// Threads and signals: the handler only stores into lock-free atomics and posts a semaphore,
// both safe in a signal handler; everything else happens on the watchdog, an ordinary thread,
// so the forced end may allocate and use the file system. The forced end runs while the run's
// own threads go on, so it reads only what they publish through atomics or never change.
//
// Ownership: one StopOnSignals at a time in a process. It owns the watchdog thread and the two
// handlers while alive, and its copy of the forced end, whose captures must outlive it; the
// destructor stops the watchdog and puts the previous handlers back.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qvn {

class StopOnSignals {
  public:
    using ForcedEnd = std::function<std::string()>;  // cleans up; the message, without "ERROR: "

    static constexpr std::chrono::milliseconds kGrace{2000};

    explicit StopOnSignals(std::chrono::milliseconds grace = kGrace);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // A signal has arrived.
    bool Requested() const;
    // The first signal that arrived (SIGINT or SIGTERM); 0 before any.
    int FirstSignal() const;
    // The run has seen the request and is stopping: from now on only a second signal forces
    // the end.
    void Honour();
    // What a forced end does; replaces the one before. Without one it says "Stopped".
    void SetForcedEnd(ForcedEnd forced_end);

  private:
    struct Watchdog;
    std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace qvn
