/*
 * Formats printf-style messages for two replaceable sinks, each held in a function-local static
 * built on first use, so even code running during static initialisation can report.
 */
#include "app/diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include "app/text.h"

namespace qvn {
namespace {

void PrintErrorToStderr(const std::string& text) {
    std::fprintf(stderr, "ERROR: %s\n", text.c_str());
}

MessageSink& ErrorSinkSlot() {
    static MessageSink sink = PrintErrorToStderr;
    return sink;
}

MessageSink& TraceSinkSlot() {
    static MessageSink sink;
    return sink;
}

}  // namespace

void ErrorBox(const char* format, ...) {
    // The extra byte holds the terminator: a 2000-character message keeps its first 1023
    // characters.
    char buffer[kMaxErrorText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    const std::string text(buffer);
    if (TraceSinkSlot()) TraceSinkSlot()(text);
    ErrorSinkSlot()(text);
}

void Trace(const char* format, ...) {
    MessageSink& sink = TraceSinkSlot();
    if (!sink) return;  // the common case: nobody listens, so nothing is formatted
    va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    sink(text);
}

MessageSink SetErrorSink(MessageSink sink) {
    MessageSink previous = ErrorSinkSlot();
    // ErrorBox calls this slot without testing it, so null becomes the stderr printer; an empty
    // std::function would throw when called.
    ErrorSinkSlot() = sink ? std::move(sink) : MessageSink(PrintErrorToStderr);
    return previous;
}

MessageSink SetTraceSink(MessageSink sink) {
    MessageSink previous = TraceSinkSlot();
    TraceSinkSlot() = std::move(sink);
    return previous;
}

}  // namespace qvn
