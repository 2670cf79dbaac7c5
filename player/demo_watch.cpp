/*
 * Compares snapshots of the data tree to decide when to reload: base_ is the state last acted on,
 * last_look_ the previous look. Poll passes the differences from base_ to Reload. Reload then
 * loads the whole demo or applies a plan to its declared instances.
 */
#include "player/demo_watch.h"

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "engine/reload_policy.h"
#include "runtime/demo_control.h"

namespace qvn::player {

DemoWatch::DemoWatch(std::string script) : script_(std::move(script)) {
    data_directory_ = DirectoryPart(script_);
    // A one-character path such as "/" stays whole.
    if (data_directory_.size() > 1) data_directory_.pop_back();
    base_ = SnapshotDataTree(data_directory_);
    last_look_ = base_;
}

int DemoWatch::Poll(DemoControl& host, uint64_t now_ms) {
    if (now_ms < next_look_ms_) return 0;
    next_look_ms_ = now_ms + kPollMs;
    DataSnapshot now = SnapshotDataTree(data_directory_);
    const bool settled = now == last_look_;
    last_look_ = now;
    // With looks at 400 and 600 ms, a save at 250 reloads at 600.
    if (!settled || now == base_) return 0;
    const std::vector<std::string> changed = ChangedFiles(base_, now);
    // Moved on before the reload, so a failed one is not retried until the tree changes again.
    base_ = std::move(now);
    return Reload(host, changed);
}

int DemoWatch::Reload(DemoControl& host, const std::vector<std::string>& changed) {
    std::string errors;
    const engine::ReloadPlan plan = engine::PlanReload(changed, FileNamePart(script_), errors);
    if (plan.script) {
        std::string why;
        if (engine::CheckScript(script_, why) != engine::ScriptCheck::kParses) {
            ErrorBox("%s does not read; the demo playing stays\n%s", script_.c_str(), why.c_str());
            return 0;
        }
        ++reloads_;
        Trace("Reloading the demo: %s changed\n", script_.c_str());
        return host.LoadDemo(script_) == 0 ? 1 : -1;
    }
    const engine::ReloadOutcome outcome =
        engine::ApplyReload(host, plan, DeclaredInstances(host.GetPlayer()), errors);
    // Errors can accompany a partial success, so they are reported before the outcome is judged.
    if (!errors.empty()) ErrorBox("%s", errors.c_str());
    if (outcome.reached == 0) return 0;
    ++reloads_;
    Trace("Reloaded for %zu changed file(s): %s%s\n", changed.size(), changed.front().c_str(),
          changed.size() > 1 ? ", ..." : "");
    return 1;
}

}  // namespace qvn::player
