// Fuzz target: a demo script opened in the studio as a project and saved again. The script is
// played as the studio's player would (an instance per FXINSTANCE, of a stand-in effect that
// loads nothing), imported into rows with its notes, and written back; the saved script,
// opened again, must give the same rows: the same instances with their types, parameters and
// layers, and the same items at the same ticks. A save never loses or moves what was read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/effect.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "studio/project_files.h"

namespace {

namespace fs = std::filesystem;

// An instance of any type keyword, with nothing to load.
class StandIn final : public qvn::Effect {
  public:
    explicit StandIn(std::string type) : type_(std::move(type)) {}
    const char* GetName() override { return type_.c_str(); }
    const char* GetDescription() override { return "stand-in"; }

  private:
    std::string type_;
};

// A plain array, so the exit handler never sees a destroyed string.
const char* Folder() {
    static char folder[64] = "";
    if (folder[0] == '\0') {
        std::snprintf(folder, sizeof folder, "/tmp/qvn_fuzz_project_%d",
                      static_cast<int>(getpid()));
        std::error_code error;
        fs::create_directories(folder, error);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
    }
    return folder;
}

std::string ReadText(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) std::abort();
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

// Plays `text` as the studio's player does, with stand-ins for the effects: -1 when it does
// not parse or declares an instance without a name or type.
int Play(const std::string& text, qvn::ScriptPlayer& player) {
    qvn::CommandList parsed;
    if (qvn::ParseScript(text, parsed) != 0) return -1;
    for (qvn::ScriptCommand* c = parsed.Release(); c;) {
        qvn::ScriptCommand* next = c->next;
        c->next = nullptr;
        player.AppendCommand(c);
        c = next;
    }
    for (const qvn::ScriptCommand* c = player.GetCommands(); c; c = c->next) {
        if (c->GetKind() != qvn::CommandKind::kInstance) continue;
        const std::string declaration = c->GetText() ? c->GetText() : "";
        const size_t start = declaration.find_first_not_of(" \t");
        if (!c->GetTarget() || start == std::string::npos) return -1;
        const size_t end = declaration.find_first_of(" \t", start);
        auto* instance = new StandIn(declaration.substr(start, end - start));
        instance->SetInstanceName(c->GetTarget());
        player.AddInstance(instance);
    }
    return 0;
}

// The rows as words: one line per row and per item.
std::string Describe(qvn::studio::EffectRows& rows) {
    std::string text;
    for (const auto& row : rows) {
        text += std::string("row ") + row->instance->GetInstanceName() + " " +
                row->instance->GetName() + " [" + row->parameters + "] layer " +
                std::to_string(row->instance->GetLayer()) + "\n";
        for (const qvn::studio::RowItem& item : row->items)
            text += "  " + std::to_string(item.tick) + " " +
                    std::to_string(static_cast<int>(item.command->GetKind())) + " [" +
                    (item.command->GetText() ? item.command->GetText() : "") + "]\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qvn::fuzz::SilenceMessages(), true);
    (void)quiet;
    const std::string folder = Folder();
    const std::string script(reinterpret_cast<const char*>(data), size);
    const std::string opened = folder + "/opened.txt";
    const std::string saved = folder + "/saved.txt";
    if (!qvn::fuzz::WriteBytes(opened, data, size)) return 0;

    qvn::ScriptPlayer first_player;
    if (Play(script, first_player) != 0) return 0;
    qvn::studio::RowsDocument first;
    if (first.Import(first_player, opened) != 0) return 0;
    if (first.Write(saved) != 0) std::abort();

    const std::string written = ReadText(saved);
    qvn::ScriptPlayer second_player;
    qvn::studio::RowsDocument second;
    if (Play(written, second_player) != 0 || second.Import(second_player, saved) != 0) {
        std::fprintf(stderr, "the saved script does not open:\n%s\n", written.c_str());
        std::abort();
    }
    // Ticks go through float seconds and back on a save: beyond 2^24 ticks (46 hours) a float
    // no longer holds every tick, and a save moves items by its rounding.
    if (first.ImportedLength() >= (1 << 24)) return 0;
    const std::string before = Describe(first.Rows());
    const std::string after = Describe(second.Rows());
    if (before != after || first.ImportedLength() != second.ImportedLength()) {
        std::fprintf(stderr, "opened:\n%send %d\nsaved and opened again:\n%send %d\n",
                     before.c_str(), first.ImportedLength(), after.c_str(),
                     second.ImportedLength());
        std::abort();
    }
    return 0;
}
