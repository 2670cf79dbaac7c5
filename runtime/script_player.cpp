// The script player.
//
// Sections: loading and instances · reset and command execution · drawing passes · editing.
#include "runtime/script_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/diagnostics.h"
#include "app/random.h"
#include "app/text.h"
#include "runtime/demo_clock.h"
#include "runtime/effect.h"
#include "runtime/effect_registry.h"
#include "runtime/post_filter.h"
#include "shaders/shader_manager.h"

namespace qvn {

// Defined here and not in the header, which only forward-declares ShaderManager: creating and
// destroying the unique_ptr needs the complete type.
ScriptPlayer::ScriptPlayer() : shaders_(std::make_unique<shaders::ShaderManager>()) {}

ScriptPlayer::~ScriptPlayer() {
    // instances_ holds plain pointers that the list's own destructor would not free, so they are
    // deleted here, while shaders_ still exists.
    UnloadScript();
}

// ---- Loading and instances -------------------------------------------------------------------

int ScriptPlayer::LoadScript(char* text, bool looping) {
    if (loaded_) UnloadScript();
    looping_ = looping;
    commands_.Clear();
    running_.clear();
    seeking = false;
    last_sync_point = 0.0f;
    if (shaders_->Init() != 0 || shaders::LoadShaderDirectory(*shaders_, "data/shaders/") != 0) {
        ErrorBox("Error initializing Shader Manager");
        return -1;
    }
    TraceEffectFactories();
    // On a parse error loaded_ stays false and the records read before the error remain in
    // commands_; the Clear above drops them on the next load.
    if (ParseScript(text, commands_) != 0) {
        ErrorBox("%s\n", "Error parsing script. Quitting");
        return -1;
    }
    // Zero stands for "not computed yet"; LoopLength works it out on demand.
    loop_length_ = 0.0f;
    loaded_ = true;
    return 0;
}

int ScriptPlayer::UnloadScript() {
    // Instances added by hand (the studio's Insert Effect) are owned as well, script or not.
    if (!loaded_ && instances_.empty()) return 0;
    shaders::CurrentShadersScope current(*shaders_);
    commands_.Clear();
    // running_ only points at instances, so it is emptied before they are deleted. RemoveInstance
    // takes its argument out of instances_, which is what ends the loop below.
    running_.clear();
    while (!instances_.empty()) RemoveInstance(instances_.front());
    // Cleared after the instances, whose destructors run with this manager still current.
    shaders_->Clear();
    loaded_ = false;
    return 0;
}

// Counts the declarations first, so that progress can report a total, then creates them in script
// order. The first failure ends the pass with -1; instances made before it stay owned and are
// freed by UnloadScript.
int ScriptPlayer::Instantiate(ProgressCallback progress) {
    shaders::CurrentShadersScope current(*shaders_);
    int total = 0;
    for (ScriptCommand* c = commands_.Head(); c; c = c->next)
        if (c->GetKind() == CommandKind::kInstance) ++total;
    int number = 0;
    for (ScriptCommand* c = commands_.Head(); c; c = c->next) {
        if (c->GetKind() != CommandKind::kInstance) continue;
        if (progress) progress(++number, total);
        // A declaration needs a name and a type; without them the pass fails.
        const char* target = c->GetTarget();
        const char* text = c->GetText() ? c->GetText() : "";
        // The text holds the type and then its parameters: "TRAIL WALLCLOCK" gives type_length 5,
        // type "TRAIL" and parameters "WALLCLOCK". With a type alone, parameters points at the
        // terminator and Load receives an empty string.
        const char* type_start = text + std::strspn(text, " \t");
        const size_t type_length = std::strcspn(type_start, " \t");
        if (!target || type_length == 0) return -1;
        const std::string type(type_start, type_length);
        const char* parameters = type_start + type_length;
        // Only one character is skipped, so further blanks reach Load as part of the parameters.
        if (*parameters) ++parameters;  // the separator

        EffectFactory* factory = FindFactory(type.c_str());
        Effect* instance = factory ? factory->Create() : nullptr;
        // Until Load succeeds the instance is in no list, so this is the one place that can free
        // it. It has no owner yet either, so Load cannot look up other instances through the
        // player.
        if (instance && instance->Load(target, parameters) != 0) {
            delete instance;
            instance = nullptr;
        }
        if (!instance) {
            ErrorBox("Failed to instantiate effect %s", target);
            return -1;
        }
        // Newest first: FindInstance relies on this order to let the latest of several equal names
        // win, and Precache therefore visits the last declared instance first.
        instances_.push_front(instance);
        instance->SetOwner(this);
        InstanceNamesChanged();
    }
    return 0;
}

// Starts each instance that asks for it, updates it once at time 0, prepares its commands and
// stops it. The instances never enter running_, so the drawing passes do not see them.
int ScriptPlayer::Precache() {
    shaders::CurrentShadersScope current(*shaders_);
    for (Effect* instance : instances_) {
        if (!instance->NeedsPrecache()) continue;
        instance->Start(0.0f);
        instance->Update(0.0f);
        // What the commands will switch on is drawn once more here; the frames must still get
        // the random numbers they got before.
        const uint32_t random = RandomState();
        // Targets are resolved through FindInstance, as in playback, so when two instances share a
        // name only the newest is prepared with the commands.
        for (ScriptCommand* c = commands_.Head(); c; c = c->next)
            if (c->GetKind() == CommandKind::kCommand && c->GetTarget() &&
                FindInstance(c->GetTarget()) == instance)
                instance->PrecacheCommand(c->GetText() ? c->GetText() : "");
        // The state was saved after Start and Update, so only the numbers drawn by PrecacheCommand
        // are taken back.
        SeedRandom(random);
        instance->Stop();
    }
    return 0;
}

// ---- Reset and command execution -------------------------------------------------------------

float ScriptPlayer::LoopLength() {
    // The length is the largest SYNCTIME, not the last, because the script is not sorted. The
    // result is kept until something sets loop_length_ back to zero; a script without a positive
    // SYNCTIME is scanned again on each call.
    if (loop_length_ == 0.0f)
        for (ScriptCommand* c = commands_.Head(); c; c = c->next)
            if (c->GetKind() == CommandKind::kSyncTime)
                loop_length_ = std::max(loop_length_, c->GetTime());
    return loop_length_;
}

float ScriptPlayer::PlayTime() {
    const float clock = GetDemoTime();
    if (!looping_) return clock;
    // With a length of 10, a clock of 23 plays at 3.
    const float length = LoopLength();
    // Without a positive loop length there is nothing to wrap around.
    return length > 0.0f ? std::fmod(clock, length) : clock;
}

int ScriptPlayer::Reset() {
    // An instance's reset may undo what its commands did to the script's shaders.
    shaders::CurrentShadersScope current(*shaders_);
    commands_.SetCursor(commands_.Head());
    seeking = false;
    last_sync_point = 0.0f;
    waiting_at_sync_ = false;
    drawing_enabled_ = true;
    loop_length_ = 0.0f;
    // Instances leave the running set without a Stop; each one, running or not, gets a Reset
    // instead.
    running_.clear();
    for (Effect* instance : instances_) instance->Reset();
    return 0;
}

// Walks the list from the cursor and runs commands until it meets a SYNCTIME still ahead of the
// play time, where the cursor stays for the next call.
int ScriptPlayer::ExecuteCommands() {
    // Commands may name the script's shaders (the filter's SHADER modifiers, say).
    shaders::CurrentShadersScope current(*shaders_);
    // Read once, before the clock is moved. During the walk the demo clock is set to each SYNCTIME
    // passed, and when seeking it starts from 0, so effects that read it see the script's time;
    // the exits from the walk set it back to this value.
    const float now = PlayTime();
    if (seeking) SetDemoTime(0.0f);
    ScriptCommand* c = commands_.Cursor();
    if (!c) return 0;
    for (; c; c = c->next) {
        commands_.SetCursor(c);
        const char* target = c->GetTarget();
        switch (c->GetKind()) {
            case CommandKind::kStart:
            case CommandKind::kStop: {
                const bool start = c->GetKind() == CommandKind::kStart;
                // This compares the instance's name, not its type. A post filter declared under
                // another name gets through and is left out in DrawLayers instead.
                if (target && std::strcmp(target, "FILTER") == 0) {
                    Trace("ERROR: Ignoring FXSTART FXFILTER\n");
                    break;
                }
                Effect* instance = target ? FindInstance(target) : nullptr;
                if (!instance) {
                    Trace("ScriptPlayer: %s names no instance: %s\n", start ? "FXSTART" : "FXSTOP",
                          target ? target : "");
                    break;
                }
                // Done for a start as well: a second FXSTART moves the instance to the end of
                // running_ instead of listing it twice, and that order is the drawing order within
                // a layer.
                RemoveFromRunning(instance);
                if (!start) {
                    Trace("FXSTOP %s\n", target);
                    instance->Stop();
                    break;
                }
                Trace("FXSTART %s\n", target);
                running_.push_back(instance);
                // While seeking, the instance is told it started at the last sync point, but the
                // clock shows the target time during the call. Seeking to 5 past SYNCTIME 2 calls
                // Start(2) with the clock at 5, then puts the clock back to 2.
                if (seeking) {
                    const float clock = GetDemoTime();
                    SetDemoTime(now);
                    instance->Start(last_sync_point);
                    SetDemoTime(clock);
                } else {
                    instance->Start(now);
                }
                break;
            }
            // Already handled by Instantiate before playback.
            case CommandKind::kInstance:
                break;
            case CommandKind::kLayer: {
                Effect* instance = target ? FindInstance(target) : nullptr;
                // Stays false when the line has no text, so a missing number is ignored and not
                // taken for layer 0.
                bool digits = false;
                const int layer = c->GetText() ? ParseDecimalInt(c->GetText(), &digits) : 0;
                if (!instance || !digits || layer < 0 || layer >= kLayerCount) {
                    Trace("ScriptPlayer: FXLAYER %s %s ignored\n", target ? target : "",
                          c->GetText() ? c->GetText() : "");
                    break;
                }
                instance->SetLayer(layer);
                break;
            }
            case CommandKind::kCommand: {
                Effect* instance = target ? FindInstance(target) : nullptr;
                if (!instance) {
                    Trace("ScriptPlayer: FXCOMMAND names no instance: %s\n", target ? target : "");
                    break;
                }
                const char* text = c->GetText() ? c->GetText() : "";
                const float time = seeking ? last_sync_point : now;
                Trace("FXCOMMAND (%.2f) %s %s\n", time, target, text);
                // A failing command is reported, but the walk goes on with the next one.
                if (instance->Command(time, text) != 0)
                    ErrorBox("%s : %s", target, "Error sending command to");
                break;
            }
            case CommandKind::kSyncTime: {
                const float t = c->GetTime();
                // Equal times count as reached. Written as a negation, the test also lets a NaN
                // through, where waiting for it would never end.
                if (!(now < t)) {
                    Trace("FXSYNC: %.2f Sync End\n", t);
                    waiting_at_sync_ = false;
                    if (seeking) {
                        Trace("Setting last sync point to %f\n", t);
                        last_sync_point = t;
                    }
                    SetDemoTime(t);
                    break;
                }
                // The first SYNCTIME still ahead means the seek has caught up; from here commands
                // get the play time again.
                seeking = false;
                // The wait is traced once, not on every frame that finds the script still waiting
                // here.
                if (!waiting_at_sync_) {
                    Trace("FXSYNC: %.2f Sync Start\n", t);
                    waiting_at_sync_ = true;
                }
                SetDemoTime(now);
                return 1;
            }
            default:
                // Reported once: the cursor moves past the bad command, so the next frame goes on.
                commands_.SetCursor(c->next);
                SetDemoTime(now);
                return -1;
        }
    }
    SetDemoTime(now);
    if (looping_) {
        commands_.SetCursor(commands_.Head());
        return 1;
    }
    // A null cursor marks the script as finished: later calls return 0 at once until Reset rewinds
    // it.
    commands_.SetCursor(nullptr);
    return 0;
}

// ---- Drawing passes --------------------------------------------------------------------------

bool ScriptPlayer::IsRunning(const Effect* instance) const {
    return std::find(running_.begin(), running_.end(), instance) != running_.end();
}

void ScriptPlayer::RemoveFromRunning(const Effect* instance) {
    // Keeps the order of the others and only compares the pointer.
    running_.erase(std::remove(running_.begin(), running_.end(), instance), running_.end());
}

template <typename Call>
void ScriptPlayer::ForEachRunningOnLayer(int layer, Call call) {
    // A snapshot: a call may stop an instance or start another without upsetting the walk.
    const std::vector<Effect*> snapshot = running_;
    // IsRunning must come first: an earlier call may have removed and deleted this instance, and
    // only the pointer comparison is valid then. Instances started during the walk are not in the
    // snapshot and wait for the next pass.
    for (Effect* instance : snapshot)
        if (IsRunning(instance) && !instance->IsDisabled() && instance->GetLayer() == layer)
            call(instance);
}

int ScriptPlayer::PreFramePass(int first_layer, int end_layer) {
    const float t = PlayTime();
    for (int layer = first_layer; layer < end_layer; ++layer)
        ForEachRunningOnLayer(layer, [t](Effect* e) { e->PreFrame(t); });
    return 0;
}

int ScriptPlayer::PostFramePass(int first_layer, int end_layer) {
    const float t = PlayTime();
    for (int layer = first_layer; layer < end_layer; ++layer)
        ForEachRunningOnLayer(layer, [t](Effect* e) { e->PostFrame(t); });
    return 0;
}

int ScriptPlayer::DrawLayers(int first_layer, int end_layer) {
    if (!drawing_enabled_) return 1;
    shaders::CurrentShadersScope current(*shaders_);
    const float t = PlayTime();
    // The host drives the post filter around the layers; started as well, it would be driven
    // twice a frame (pushed twice, faded twice).
    const Effect* host_driven = GetPostFilter();
    auto drawn = [host_driven](const Effect* e) { return e != host_driven; };
    // Every PreDraw in the range is finished before the first layer is drawn.
    for (int layer = first_layer; layer < end_layer; ++layer)
        ForEachRunningOnLayer(layer, [&](Effect* e) {
            if (drawn(e)) e->PreDraw(t);
        });
    for (int layer = first_layer; layer < end_layer; ++layer) {
        // BeginLayer and EndLayer go to the whole running set for every layer, whatever layer an
        // instance is on and even if it is disabled; Update goes only to enabled instances of this
        // layer.
        for (Effect* e : std::vector<Effect*>(running_))
            if (drawn(e)) e->BeginLayer(layer, t);
        ForEachRunningOnLayer(layer, [&](Effect* e) {
            // An Update that returns 0 ends the instance: it is out of running_ at once, so it
            // gets neither this layer's EndLayer nor PostDraw.
            if (drawn(e) && e->Update(t) == 0) {
                e->Stop();
                RemoveFromRunning(e);
            }
        });
        for (Effect* e : std::vector<Effect*>(running_))
            if (drawn(e)) e->EndLayer(layer, t);
    }
    for (int layer = 0; layer < kLayerCount; ++layer)
        ForEachRunningOnLayer(layer, [&](Effect* e) {
            if (drawn(e)) e->PostDraw(t);
        });
    return 1;
}

// ---- Editing ---------------------------------------------------------------------------------

Effect* ScriptPlayer::FindInstance(const char* name) const {
    if (!name) return nullptr;
    if (!names_indexed_) {
        // The old keys are views into name buffers that may have changed or been freed, so the
        // index is emptied and built anew. emplace leaves an existing key alone, which is how the
        // newest instance keeps its name.
        instances_by_name_.clear();
        // The list holds the newest first: the first of a name wins.
        for (Effect* instance : instances_)
            instances_by_name_.emplace(instance->GetInstanceName(), instance);
        names_indexed_ = true;
    }
    const auto found = instances_by_name_.find(std::string_view(name));
    return found == instances_by_name_.end() ? nullptr : found->second;
}

int ScriptPlayer::AddInstance(Effect* instance) {
    if (!instance) return -1;
    instances_.push_front(instance);
    // Effects look other instances up through their owner.
    instance->SetOwner(this);
    InstanceNamesChanged();
    return 0;
}

int ScriptPlayer::RemoveInstance(Effect* instance) {
    // The pointer is searched for before it is used, so one the player does not own is refused
    // untouched.
    auto it = std::find(instances_.begin(), instances_.end(), instance);
    if (it == instances_.end()) return -1;
    RemoveFromRunning(instance);
    instances_.erase(it);
    // The index still holds a view into this instance's name, so it must be marked stale when the
    // instance goes.
    InstanceNamesChanged();
    delete instance;
    return 0;
}

void ScriptPlayer::AppendCommand(ScriptCommand* command) {
    commands_.Append(command);
}

void ScriptPlayer::ClearCommands() {
    commands_.Clear();
    // The kept length came from the SYNCTIME lines just deleted.
    loop_length_ = 0.0f;
}

Effect* ScriptPlayer::FirstRunning() {
    // The position is a single index kept in the player, so two walks cannot be nested, and
    // removing an entry already returned makes the walk skip one.
    running_iterator_ = 0;
    return NextRunning();
}

Effect* ScriptPlayer::NextRunning() {
    if (running_iterator_ >= running_.size()) return nullptr;
    return running_[running_iterator_++];
}

}  // namespace qvn
