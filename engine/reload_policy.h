// The live-reload policy both programs follow (the studio's data watcher, `qvnplay --watch`):
// what a set of changed data files asks for, and carrying it out in a loaded demo.
//
// What it does: sorts the changed files by what they reach (runtime/data_reload.h): the script
// (the whole demo loads again, once it reads and parses), the shared shader tables and textures
// (every instance loads again), or the instances whose load parameters name a file. A picture
// that no longer decodes reaches nothing, so its users keep the picture they show. Then, with
// the demo's shader manager current, it loads changed pictures into the caches that share them,
// and reloads the shader tables or each named instance, each only after a fresh instance of its
// type loaded the new files without an error.
//
// What it does not do: watch the tree, load the script again, report, or redraw. Each program
// decides when to look, how the script loads (the studio asks about unsaved edits first), says
// what happened in its own way and shows the frame at its time again.
//
// Ownership: nothing is kept between calls; the instances stay the demo's. Drawing thread only,
// with the demo's device up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/data_reload.h"

namespace qvn {
class DemoControl;
class Effect;
}  // namespace qvn

namespace qvn::engine {

struct ReloadPlan {
    bool script = false;         // the demo's script changed: nothing else needs reloading
    bool shader_tables = false;  // data/shaders/*.txt or data/textures/: every instance
    std::vector<std::string> instance_files;  // the files the instances' parameters may name
};
// `changed`: paths below data/, as ChangedFiles gives them; `script_name`: the script's file
// name there. A picture that does not decode is left out, its reason added to `errors`.
ReloadPlan PlanReload(const std::vector<std::string>& changed, std::string_view script_name,
                      std::string& errors);

enum class ScriptCheck { kParses, kUnreadable, kDoesNotParse };
// Whether the script file at `path` would load: read, and parsed without a message. The
// parser's messages go to `why`, not to the error sink.
ScriptCheck CheckScript(const std::string& path, std::string& why);

struct ReloadOutcome {
    int reached = 0;                      // instances reloaded or tried; 1 for the shader tables
    bool shader_tables_reloaded = false;  // the tables and every instance loaded again
    std::vector<Effect*> reloaded;        // instances that took their new files, in `loads` order
};
// Carries out the instance and shader-table part of `plan` in `host` over `loads`, the
// instances with their load parameters. Errors are added to `errors`; what failed to load keeps
// what it had.
ReloadOutcome ApplyReload(DemoControl& host, const ReloadPlan& plan,
                          const std::vector<InstanceLoad>& loads, std::string& errors);

}  // namespace qvn::engine
