// The log pane.
//
// Sections: the lines · the sinks · the dock.
#include "studio/log_pane.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/text.h"

namespace qvn::studio {

namespace {

// Strips every trailing '\n' and '\r', so "done\r\n" becomes "done", while line breaks inside the
// text stay. Text made only of line ends comes back empty.
std::string WithoutTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string Displayed(const LogEntry& entry) {
    return entry.error ? "ERROR: " + entry.text : entry.text;
}

}  // namespace

// ---- The lines -------------------------------------------------------------------------------

void LogLines::Push(LogEntry entry) {
    entries_.push_back(std::move(entry));
    // Neither a drop nor a fold takes anything off this count, so it can exceed entries_.size():
    // after 5001 traces it is 5001 while 5000 entries remain.
    ++added_;
    while (entries_.size() > kMaxEntries) entries_.pop_front();
}

void LogLines::AddTrace(const std::string& text) {
    Push({false, WithoutTrailingNewlines(text)});
}

void LogLines::AddError(const std::string& text) {
    LogEntry entry{true, WithoutTrailingNewlines(text)};
    // Walks back over the traces just before the error and drops those whose text the error
    // contains: the trace "No file" and then the error "No file: a.png" leave one entry. An
    // earlier error or an unrelated trace ends the walk. So does an empty trace, which would
    // otherwise match, since an empty string is found in every text.
    while (!entries_.empty() && !entries_.back().error && !entries_.back().text.empty() &&
           entry.text.find(entries_.back().text) != std::string::npos)
        entries_.pop_back();
    Push(std::move(entry));
}

// Filtered and OnMessage both ask here, so a full redraw and a single appended line follow the
// same rule. The search sees the entry's own text without the prefix from Displayed: the filter
// "error" does not match an entry just because it is an error.
bool LogLines::Shows(const LogEntry& entry, const std::string& filter, bool errors_only) {
    if (errors_only && !entry.error) return false;
    if (filter.empty()) return true;
    return ToLowerAscii(entry.text).find(ToLowerAscii(filter)) != std::string::npos;
}

std::vector<std::string> LogLines::Filtered(const std::string& filter, bool errors_only) const {
    std::vector<std::string> shown;
    for (const LogEntry& entry : entries_)
        if (Shows(entry, filter, errors_only)) shown.push_back(Displayed(entry));
    return shown;
}

// ---- The sinks -------------------------------------------------------------------------------

struct LogPane::View {
    // A QPointer goes null by itself when the frame deletes the dock. The destructor's delete then
    // does nothing, and Show builds a new dock.
    QPointer<QDockWidget> dock;
    QLineEdit* filter = nullptr;
    QCheckBox* errors_only = nullptr;
    QPlainTextEdit* text = nullptr;
};

LogPane::LogPane() : view_(std::make_unique<View>()) {}

LogPane::~LogPane() {
    // The installed sinks capture this, so they must be out before the members go.
    Detach();
    delete view_->dock.data();
}

void LogPane::Attach() {
    // Attaching twice would save the pane's own sinks as the previous ones, and each trace would
    // then call itself without end.
    if (attached_) return;
    attached_ = true;
    previous_trace_ = SetTraceSink([this](const std::string& text) { OnMessage(false, text); });
    previous_error_ = SetErrorSink([this](const std::string& text) {
        OnMessage(true, text);
        if (!errors_held_ && previous_error_) previous_error_(text);
    });
}

void LogPane::Detach() {
    if (!attached_) return;
    attached_ = false;
    // This puts back what Attach found, whatever is installed now. A sink set by someone else in
    // between is replaced too.
    SetTraceSink(previous_trace_);
    SetErrorSink(previous_error_);
    previous_trace_ = nullptr;
    previous_error_ = nullptr;
}

void LogPane::AddError(const std::string& text) {
    // Bypasses the installed error sink, so no earlier listener hears this error even while errors
    // are not held.
    OnMessage(true, text);
}

void LogPane::OnMessage(bool error, const std::string& text) {
    // Whoever listened before still hears the traces (tests capture them).
    if (!error && previous_trace_) previous_trace_(text);
    // Below the cap a plain add raises the size by one, so a size that has not grown means a fold:
    // with 10 entries, an error that swallows one trace leaves 10.
    const size_t before = lines_.Entries().size();
    error ? lines_.AddError(text) : lines_.AddTrace(text);
    // Nothing is drawn for a hidden dock; Show draws the text from the lines again.
    if (!view_->text || !view_->dock || !view_->dock->isVisible()) return;
    const LogEntry& added = lines_.Entries().back();
    // A folded trace is already on screen: the whole view is drawn again.
    if (lines_.Entries().size() <= before && before < LogLines::kMaxEntries) {
        Rebuild();
        return;
    }
    if (LogLines::Shows(added, view_->filter->text().toStdString(),
                        view_->errors_only->isChecked()))
        view_->text->appendPlainText(QString::fromStdString(Displayed(added)));
}

// ---- The dock --------------------------------------------------------------------------------

void LogPane::Show(QMainWindow* frame) {
    if (!view_->dock) {
        auto* dock = new QDockWidget(QStringLiteral("Log"), frame);
        dock->setObjectName(QStringLiteral("LogPane"));
        auto* body = new QWidget(dock);
        auto* column = new QVBoxLayout(body);
        auto* row = new QHBoxLayout();
        view_->filter = new QLineEdit(body);
        view_->filter->setObjectName(QStringLiteral("LogFilter"));
        view_->filter->setPlaceholderText(QStringLiteral("Filter"));
        view_->filter->setClearButtonEnabled(true);
        view_->errors_only = new QCheckBox(QStringLiteral("Errors only"), body);
        view_->errors_only->setObjectName(QStringLiteral("LogErrorsOnly"));
        row->addWidget(view_->filter);
        row->addWidget(view_->errors_only);
        view_->text = new QPlainTextEdit(body);
        view_->text->setObjectName(QStringLiteral("LogText"));
        view_->text->setReadOnly(true);
        view_->text->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Counts lines of text, not entries, to leave room for messages of several lines: 5000 * 4
        // = 20000, past which Qt drops lines from the top.
        view_->text->setMaximumBlockCount(static_cast<int>(LogLines::kMaxEntries) * 4);
        column->addLayout(row);
        column->addWidget(view_->text);
        dock->setWidget(body);
        QObject::connect(view_->filter, &QLineEdit::textChanged, dock, [this] { Rebuild(); });
        QObject::connect(view_->errors_only, &QCheckBox::toggled, dock, [this] { Rebuild(); });
        frame->addDockWidget(Qt::BottomDockWidgetArea, dock);
        view_->dock = dock;
    }
    view_->dock->show();
    Rebuild();
}

void LogPane::Hide() {
    if (view_->dock) view_->dock->hide();
}

bool LogPane::IsShown() const {
    return view_->dock && view_->dock->isVisible();
}

QWidget* LogPane::Dock() const {
    return view_->dock.data();
}

void LogPane::SetFilter(const std::string& text, bool errors_only) {
    if (!view_->dock) return;
    view_->filter->setText(QString::fromStdString(text));
    view_->errors_only->setChecked(errors_only);
    // The two setters redraw through their signals only when a value changes; this covers the case
    // where neither did.
    Rebuild();
}

std::string LogPane::ShownText() const {
    return view_->text ? view_->text->toPlainText().toStdString() : std::string();
}

void LogPane::Rebuild() {
    if (!view_->text) return;
    const std::vector<std::string> shown =
        lines_.Filtered(view_->filter->text().toStdString(), view_->errors_only->isChecked());
    std::string all;
    for (const std::string& line : shown) {
        if (!all.empty()) all += '\n';
        all += line;
    }
    view_->text->setPlainText(QString::fromStdString(all));
    view_->text->moveCursor(QTextCursor::End);
}

}  // namespace qvn::studio
