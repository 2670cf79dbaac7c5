// The studio's watch on a demo's data tree: once a burst of saves has settled, says which files
// changed.
//
// What it does: listens (QFileSystemWatcher) on data/ and every folder below it, and on their
// files: an editor that writes a temporary file and renames it over the old one changes the
// folder, one that writes in place changes the file. Each event restarts a short settling
// timer; when it runs out, a stat snapshot of the tree (runtime/data_reload.h) is compared with
// the last one and the changed paths, relative to data/, go to the handler, once per burst.
// Nothing changed (a file saved with the same stamp, a folder touched) reports nothing.
//
// What it does not do: decide what to reload (the main window does) or read file contents.
//
// Ownership: owns its watcher and timer; the handler is the caller's and is not called after
// Stop or destruction. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvn::studio {

class DataWatcher {
  public:
    using ChangeHandler = std::function<void(const std::vector<std::string>& changed)>;
    // Quiet time after the last event before a burst counts as settled.
    static constexpr int kSettleMs = 250;

    DataWatcher();
    ~DataWatcher();
    DataWatcher(const DataWatcher&) = delete;
    DataWatcher& operator=(const DataWatcher&) = delete;

    // Watches `data_directory` (replacing any earlier watch); the current files are the base.
    void Start(const std::string& data_directory, ChangeHandler handler);
    void Stop();
    bool IsWatching() const;
    // Takes the file at `path` (absolute) as it is now into the base without reporting it:
    // what the studio wrote itself. Other changes still waiting are reported as usual.
    void Acknowledge(const std::string& path);
    // Bursts reported so far (every call of the handler).
    int ReportCount() const { return reports_; }

  private:
    struct Impl;
    void OnEvent();
    void OnSettled();
    void WatchTree();

    std::unique_ptr<Impl> impl_;
    ChangeHandler handler_;
    int reports_ = 0;
};

}  // namespace qvn::studio
