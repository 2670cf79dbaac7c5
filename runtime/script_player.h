// The script player: owns a parsed demo script and plays it.
//
// What it does: creates the effect instances the script declares, keeps the set of running
// instances in start order, walks the command list as the demo time advances (waiting at each
// SYNCTIME until the time is reached), dispatches FXSTART, FXSTOP, FXCOMMAND and FXLAYER, and
// calls the per-frame and per-layer operations of the running instances in a fixed order:
// layers in increasing order and, within a layer, the running set in its order. It seeks
// (RunToTime of the host sets `seeking`), loops, and lets the studio edit instances and
// commands.
//
// Ownership: the player owns its commands, its instances and its shader manager; the running
// set only points at instances. Single-threaded.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/script.h"

namespace qvn {

class Effect;
namespace shaders {
class ShaderManager;
}

class ScriptPlayer {
  public:
    // Called before each instance is created: (number counting from 1, total).
    using ProgressCallback = void (*)(int number, int total);

    ScriptPlayer();
    ~ScriptPlayer();
    ScriptPlayer(const ScriptPlayer&) = delete;
    ScriptPlayer& operator=(const ScriptPlayer&) = delete;

    // Loads shaders from "data/shaders/" and parses the script (modified in place); 0 or -1.
    int LoadScript(char* text, bool looping);
    int UnloadScript();
    int Instantiate(ProgressCallback progress);
    int Precache();
    int Reset();
    // Runs the commands that are due: 1 still running, 0 finished, -1 a bad command (reported
    // once; the next call goes on after it).
    int ExecuteCommands();
    int PreFramePass(int first_layer, int end_layer);
    int DrawLayers(int first_layer, int end_layer);
    int PostFramePass(int first_layer, int end_layer);

    // The newest instance of that name. Looked up in an index of the names, which every change
    // of the instances (added, removed, renamed: InstanceNamesChanged) makes rebuild on the
    // next lookup; a seek looks up every command's target.
    Effect* FindInstance(const char* name) const;
    void InstanceNamesChanged() { names_indexed_ = false; }
    int AddInstance(Effect* instance);           // takes ownership
    int RemoveInstance(Effect* instance);        // destroys it; -1 when it is not ours
    void AppendCommand(ScriptCommand* command);  // takes ownership
    void ClearCommands();
    ScriptCommand* GetCommands() const { return commands_.Head(); }

    Effect* FirstRunning();
    Effect* NextRunning();
    const std::vector<Effect*>& Running() const { return running_; }
    const std::list<Effect*>& Instances() const { return instances_; }

    // The play time: the demo clock, or the clock modulo the loop length when looping.
    float PlayTime();
    float LoopLength();
    bool IsLoaded() const { return loaded_; }
    bool IsLooping() const { return looping_; }
    void SetLooping(bool looping) { looping_ = looping; }
    shaders::ShaderManager& Shaders() { return *shaders_; }

    bool seeking = false;
    float last_sync_point = 0.0f;

  private:
    bool IsRunning(const Effect* instance) const;
    void RemoveFromRunning(const Effect* instance);
    // Calls `call` on running, enabled instances of layer `layer`, safe against changes.
    template <typename Call>
    void ForEachRunningOnLayer(int layer, Call call);

    float loop_length_ = 0.0f;
    bool drawing_enabled_ = true;
    bool waiting_at_sync_ = false;
    bool looping_ = false;
    bool loaded_ = false;
    CommandList commands_;
    std::vector<Effect*> running_;
    std::list<Effect*> instances_;
    // Views into the instances' own name buffers, valid while names_indexed_.
    mutable std::unordered_map<std::string_view, Effect*> instances_by_name_;
    mutable bool names_indexed_ = false;
    size_t running_iterator_ = 0;
    std::unique_ptr<shaders::ShaderManager> shaders_;
};

}  // namespace qvn
