// Fuzz target: demo scripts through the parser and back through the line writer; and through
// the parse that keeps each line's notes, whose text written back must read as the same script.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/diagnostics.h"
#include "runtime/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        qvn::SetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    qvn::CommandList list;
    qvn::ParseScript(text, list);
    char line[64];
    for (const qvn::ScriptCommand* c = list.Head(); c; c = c->next) {
        c->FormatLine();
        c->WriteLine(line, sizeof line);
    }

    qvn::CommandList noted;
    std::string tail;
    if (qvn::ParseScriptKeepingNotes(text, noted, tail) != 0) return 0;
    std::string written;
    for (const qvn::ScriptCommand* c = noted.Head(); c; c = c->next)
        written += c->FormatNotedLine();
    written += tail;
    qvn::CommandList again;
    if (qvn::ParseScript(written, again) != 0) std::abort();
    const qvn::ScriptCommand* a = noted.Head();
    const qvn::ScriptCommand* b = again.Head();
    // A rest of line cut off by the end of the text is null, the same one written back with
    // its newline empty: both read as nothing.
    auto same = [](const char* x, const char* y) {
        return std::string(x ? x : "") == std::string(y ? y : "");
    };
    for (; a && b; a = a->next, b = b->next)
        if (a->GetKind() != b->GetKind() || !same(a->GetTarget(), b->GetTarget()) ||
            !same(a->GetText(), b->GetText()) || a->GetTime() != b->GetTime())
            std::abort();
    if (a || b) std::abort();
    return 0;
}
