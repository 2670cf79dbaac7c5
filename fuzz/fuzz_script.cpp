// Fuzz target: demo scripts through the parser and back through the line writer.
#include <cstdint>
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
    return 0;
}
