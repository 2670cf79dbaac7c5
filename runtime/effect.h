// Effect: the base class of everything a demo shows or plays.
//
// An effect instance is created by the factory of its type (see effect_registry.h), loaded
// with an instance name and a parameter text, placed on one of sixteen layers, started and
// stopped at times and sent command texts. The virtual operations below keep a fixed order;
// every concrete effect lists its overrides in the same order.
//
// What it does not do: it draws nothing and owns no resources; concrete effects own what their
// Load acquired and free it in Unload and their destructor. The parameter and command pickers
// need a user interface, which the engine does not have: the studio installs one through
// SetOptionPicker; without it the pickers report "cancelled".
#pragma once

#include <cstdint>

namespace qvn {

class ScriptPlayer;

inline constexpr int kLayerCount = 16;

// One row a picker offers: the text (a keyword with a placeholder for its arguments) and a
// one-line description. Option tables are static arrays owned by their effect class.
struct OptionPair {
    const char* text;
    const char* description;
};

enum class PickerKind { kCommand, kLoadParameters };

// A modal picker over an option table. On entry `buffer` holds the current text; on success it
// holds the chosen text (at most size - 1 characters, terminated) and the result is 0; a
// cancelled picker leaves the buffer alone and returns -1.
using OptionPicker = int (*)(PickerKind kind, const OptionPair* options, int count, char* buffer,
                             int size);
OptionPicker SetOptionPicker(OptionPicker picker);  // returns the previous one; null removes it

class Effect {
  public:
    static constexpr int kMaxInstanceName = 127;

    Effect() = default;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    virtual ~Effect() = default;
    virtual int Load(const char* instance_name, const char* parameters);
    virtual int Unload();
    // Unload, then Load with the same instance name and new parameters.
    virtual int Reload(const char* parameters) final;
    virtual int Start(float time);
    virtual int Stop();
    virtual int Reset();
    virtual int SetDisabled(int disabled) final;
    virtual bool NeedsPrecache();
    // At load, between the precache's Start and Stop, once for each command the script sends
    // this instance: draws what the command switches on that needs GL programs or uploads of
    // its own (fog, shadows, a blend mode), so that the frame that sends it pays for none, and
    // leaves every state as it found it. The default prepares nothing.
    virtual void PrecacheCommand(const char* command);
    virtual void PreFrame(float time);
    virtual void PreDraw(float time);
    // Draws one frame while running; 0 means finished (the controller then stops the instance).
    virtual int Update(float time);
    virtual void PostDraw(float time);
    virtual void PostFrame(float time);
    virtual void BeginLayer(int layer, float time);
    virtual void EndLayer(int layer, float time);
    // The base handles "LAYER n" (0..15); concrete effects call it first, then parse their own.
    virtual int Command(float time, const char* command);
    // Frame export renders its frames in order and plays the script on from one frame to the
    // next, as live play does, so that what an effect carries from frame to frame (particles in
    // flight, feedback, a camera's shake) comes out as it plays. False when this effect cannot
    // follow a clock that stands still between frames (a song heard by the wall clock): the
    // export then seeks to every frame it runs in. True by default.
    virtual bool PlaysOnInFrameExport();
    // On a frame export plays on to, after the frame's commands ran and before it is drawn:
    // puts back what a seek to `time` rebuilds from the commands alone where drawing must not
    // carry it over (the post filter's passes that are over, a silent song's place). The
    // default keeps everything.
    virtual void PrepareAsASeek(float time);
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    virtual int ChooseCommand(char* buffer, int size);
    virtual int ChooseLoadParameters(char* buffer, int size);
    virtual int GetLoadOptions(const OptionPair** options);
    virtual int GetCommandOptions(const OptionPair** options);

    // Keeps the first 127 characters.
    void SetInstanceName(const char* name);
    const char* GetInstanceName() const { return instance_name_; }
    void SetLayer(int layer) { layer_ = layer; }
    int GetLayer() const { return layer_; }
    int IsDisabled() const { return disabled_; }
    ScriptPlayer* GetOwner() const { return owner_; }
    void SetOwner(ScriptPlayer* owner) { owner_ = owner; }

  protected:
    // Called by Reload with its parameters before it unloads, so an effect can drop what its
    // Load would otherwise reuse (a cached conversion, say). Reload itself stays final.
    virtual void PrepareReload(const char* parameters);

  private:
    ScriptPlayer* owner_ = nullptr;
    char instance_name_[kMaxInstanceName + 1] = {};
    int layer_ = 0;
    int disabled_ = 0;
};

}  // namespace qvn
