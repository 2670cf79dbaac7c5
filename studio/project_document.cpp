/*
 * Keeps clones of a script's commands and turns them back into a playable list or into script
 * text. Import replaces the stored list and drops the loaded mark, so a Merge without `everything`
 * yields nothing until MarkLoaded is called. Merge and Write both walk the list in stored order
 * and leave it as it was, so either can be repeated.
 */
#include "studio/project_document.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/diagnostics.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "studio/atomic_file.h"

namespace qvn::studio {

namespace {

class ScriptDocument final : public ProjectDocument {
  public:
    int Import(ScriptPlayer& player) override {
        Clear();
        for (const ScriptCommand* c = player.GetCommands(); c; c = c->next) {
            ScriptCommand* copy = c->Clone();
            // A failed clone empties the document, so a later Write cannot save the first half of
            // a script.
            if (!copy) {
                Clear();
                return -1;
            }
            commands_.Append(copy);
        }
        return 0;
    }

    int Merge(CommandList& output, bool everything) override {
        if (!loaded_ && !everything) return 0;
        int end_tick = 0;
        for (const ScriptCommand* c = commands_.Head(); c; c = c->next) {
            ScriptCommand* copy = c->Clone();
            if (!copy) {
                output.Clear();
                return -1;
            }
            output.Append(copy);
            // Seconds become ticks by truncation: 2.509 gives 250. Taking the maximum means a
            // smaller time further down the list cannot pull the end back.
            if (c->GetKind() == CommandKind::kSyncTime)
                end_tick = std::max(end_tick, static_cast<int>(std::trunc(c->GetTime() * 100.0f)));
        }
        return end_tick;
    }

    void MarkLoaded() override { loaded_ = true; }

    int Write(const std::string& path) override {
        std::string text;
        for (const ScriptCommand* c = commands_.Head(); c; c = c->next) {
            if (c->GetKind() == CommandKind::kLayer) {
                text += std::string("FXLAYER ") + (c->GetTarget() ? c->GetTarget() : "") + " " +
                        (c->GetText() ? c->GetText() : "") + "\n";
            } else {
                // Nothing is added after the text, so FormatLine has to end its own line.
                text += c->FormatLine();
            }
        }
        std::string error;
        // The text is complete before the file is touched.
        if (WriteFileAtomically(path, text, &error)) return 0;
        Trace("ScriptDocument::Write: %s\n", error.c_str());
        return -1;
    }

    int ReadConfig(const std::string&) override { return -1; }

    void Clear() override {
        commands_.Clear();
        loaded_ = false;
    }

    bool Empty() const override { return commands_.Count() == 0; }

  private:
    CommandList commands_;
    bool loaded_ = false;
};

}  // namespace

std::unique_ptr<ProjectDocument> MakeScriptDocument() {
    return std::make_unique<ScriptDocument>();
}

}  // namespace qvn::studio
