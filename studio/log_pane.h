// The log pane (View > Log): the engine's traces and errors as they happen, newest last, with
// a text filter and an errors-only switch, bounded to the last kMaxEntries messages.
//
// What it does: LogLines is the pane's document, with no widget code: it keeps the messages,
// folds the trace ErrorBox sends ahead of each error into that error, and answers which
// messages a filter shows. LogPane installs the trace and error sinks (app/diagnostics.h) while
// attached: every message goes into the lines; errors also go on to the error sink that was
// there before (the studio's message box) unless they are held back (reload errors belong in
// the log and the status bar, not in a box per save). Its widget is a dock of the main frame,
// made when it is first shown.
//
// What it does not do: write the log to a file, or colour or group messages.
//
// Ownership: the pane owns its lines and its dock (parented to the frame it was shown in);
// Detach puts the previous sinks back. GUI thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/diagnostics.h"

class QMainWindow;
class QWidget;

namespace qvn::studio {

struct LogEntry {
    bool error = false;
    std::string text;  // without its trailing newline
};

class LogLines {
  public:
    static constexpr size_t kMaxEntries = 5000;

    void AddTrace(const std::string& text);
    // Traces just before it that are part of its text (ErrorBox traces every error first) are
    // folded into it.
    void AddError(const std::string& text);
    const std::deque<LogEntry>& Entries() const { return entries_; }
    // Counts every entry added, dropped ones included: a view catches up from its own count.
    size_t AddedCount() const { return added_; }
    void Clear() { entries_.clear(); }

    // Whether `entry` shows under a filter: the text (case aside) and errors only.
    static bool Shows(const LogEntry& entry, const std::string& filter, bool errors_only);
    std::vector<std::string> Filtered(const std::string& filter, bool errors_only) const;

  private:
    void Push(LogEntry entry);
    std::deque<LogEntry> entries_;
    size_t added_ = 0;
};

class LogPane {
  public:
    LogPane();
    ~LogPane();
    LogPane(const LogPane&) = delete;
    LogPane& operator=(const LogPane&) = delete;

    void Attach();
    void Detach();
    // While held, errors go into the log only.
    void HoldErrors(bool held) { errors_held_ = held; }
    bool ErrorsHeld() const { return errors_held_; }
    void AddError(const std::string& text);

    const LogLines& Lines() const { return lines_; }
    // Shows the dock in `frame`, making it the first time; Hide keeps it for the next Show.
    void Show(QMainWindow* frame);
    void Hide();
    bool IsShown() const;
    void SetFilter(const std::string& text, bool errors_only);
    // What the dock's text shows now, one entry a line (tests read it).
    std::string ShownText() const;
    QWidget* Dock() const;

  private:
    struct View;
    void OnMessage(bool error, const std::string& text);
    void Rebuild();

    LogLines lines_;
    bool attached_ = false;
    bool errors_held_ = false;
    MessageSink previous_error_;
    MessageSink previous_trace_;
    std::unique_ptr<View> view_;
};

}  // namespace qvn::studio
