// Error and trace sinks: the one place user-visible errors and debug traces go.
//
// ErrorBox formats a message (at most 1023 characters), passes it to the trace sink and then
// to the error sink. The default error sink prints "ERROR: <text>" to stderr; the studio
// replaces it with a modal message box, tests with a capture. Trace goes to the trace sink,
// which discards by default. Sinks are process-wide; setting one returns the previous one so a
// caller can restore it. Single-threaded, like the rest of the engine.
#pragma once

#include <functional>
#include <string>

namespace qvn {

using MessageSink = std::function<void(const std::string& text)>;

// The longest message ErrorBox keeps; longer texts are cut to this many characters.
inline constexpr int kMaxErrorText = 1023;

void ErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

MessageSink SetErrorSink(MessageSink sink);  // null restores the default (stderr)
MessageSink SetTraceSink(MessageSink sink);  // null restores the default (discard)

}  // namespace qvn
