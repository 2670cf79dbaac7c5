/*
 * Turns a list of changed files into the smallest reload that covers them, and carries it out.
 * PlanReload sorts the paths by how far each change reaches, and ApplyReload acts on the resulting
 * shader-table flag and instance files. A plan with `script` set holds nothing else, and
 * ApplyReload does not look at that flag: the script is the caller's to handle, with CheckScript
 * telling whether it parses.
 */
#include "engine/reload_policy.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/picture_reload.h"
#include "runtime/demo_control.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "shaders/shader_manager.h"

namespace qvn::engine {

ReloadPlan PlanReload(const std::vector<std::string>& changed, std::string_view script_name,
                      std::string& errors) {
    ReloadPlan plan;
    // The script brings every instance and file with it.
    plan.script = std::any_of(changed.begin(), changed.end(), [&](const std::string& path) {
        return ReachOf(path, script_name) == ChangeReach::kScript;
    });
    if (plan.script) return plan;
    for (const std::string& path : changed) {
        const ChangeReach reach = ReachOf(path, script_name);
        if (reach == ChangeReach::kNone) continue;
        // A picture that no longer decodes would only give its users the fallback.
        if (CheckPictureFile(path, errors) != 0) continue;
        if (reach == ChangeReach::kShaderTables)
            plan.shader_tables = true;
        else
            plan.instance_files.push_back(path);
    }
    return plan;
}

// The stream test catches a file that did not open; an empty file that opens goes on to the
// parser.
ScriptCheck CheckScript(const std::string& path, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file) return ScriptCheck::kUnreadable;
    const int parsed = CollectErrors(why, [&text] {
        CommandList commands;
        return ParseScript(text, commands);
    });
    // A parse that returns 0 but reported something still counts as failed.
    return parsed == 0 && why.empty() ? ScriptCheck::kParses : ScriptCheck::kDoesNotParse;
}

ReloadOutcome ApplyReload(DemoControl& host, const ReloadPlan& plan,
                          const std::vector<InstanceLoad>& loads, std::string& errors) {
    ReloadOutcome outcome;
    if (!plan.shader_tables && plan.instance_files.empty()) return outcome;
    shaders::CurrentShadersScope current(host.GetPlayer().Shaders());
    // Shared pictures come first, or the instances loading below would get the old ones from the
    // cache. A failure only adds to `errors`.
    for (const std::string& file : plan.instance_files) ReloadSharedPicture(file, errors);
    if (plan.shader_tables) {
        // The shader tables are shared by every scene: every instance loads again.
        outcome.reached = 1;
        outcome.shader_tables_reloaded = host.ReloadSharedData(loads, errors) == 0;
        return outcome;
    }
    // An instance naming several changed files still loads once. `reached` counts attempts and
    // `reloaded` holds successes: three named with one failing gives 3 and two entries.
    for (const InstanceLoad& load : loads) {
        const bool named = std::any_of(
            plan.instance_files.begin(), plan.instance_files.end(),
            [&](const std::string& file) { return ParametersNameFile(load.parameters, file); });
        if (!named) continue;
        ++outcome.reached;
        if (ReloadInstanceChecked(*load.instance, load.parameters, errors) == 0)
            outcome.reloaded.push_back(load.instance);
    }
    return outcome;
}

}  // namespace qvn::engine
