// The registry of effect types: one factory per type, in a list that a type keyword such as
// "MUSIC" is looked up in.
//
// Types are registered explicitly at start-up (RegisterBuiltinEffects, builtin_effects.h) in
// the system's fixed order MUSIC, BORDER, VIDEOSTREAM, IMAGE, SOUNDSYNCER, 3DSCENE, FILTER.
// Each registration pushes onto the head, so enumeration reads the reverse: FILTER first.
// Factories are static objects; the registry never owns or frees them.
#pragma once

#include <new>

namespace qvn {

class Effect;

class EffectFactory {
  public:
    virtual ~EffectFactory() = default;
    virtual const char* GetName() = 0;         // the type keyword, as the effect's own GetName
    virtual const char* GetDescription() = 0;  // as the effect's own GetDescription
    virtual Effect* Create() = 0;              // a new, unloaded instance, or null

    EffectFactory* Next() const { return next_; }

  private:
    friend void RegisterEffectFactory(EffectFactory* factory);
    friend void ResetEffectRegistry();
    EffectFactory* next_ = nullptr;
};

// A factory for an effect class with a default constructor and static Name/Description.
template <typename EffectClass>
class EffectFactoryOf final : public EffectFactory {
  public:
    const char* GetName() override { return EffectClass::kTypeName; }
    const char* GetDescription() override { return EffectClass::kTypeDescription; }
    Effect* Create() override { return new (std::nothrow) EffectClass(); }
};

// Pushes the factory onto the head of the list; a factory already in the list stays where it is.
void RegisterEffectFactory(EffectFactory* factory);
// Empties the list, so tests can register their own sets.
void ResetEffectRegistry();

EffectFactory* FirstEffectFactory();
// The first factory whose keyword equals `keyword` byte for byte (case-sensitive), or null.
EffectFactory* FindFactory(const char* keyword);

// Writes the enumeration traces: "Enumerating available effects...", each keyword, "Enumerating
// ended...".
void TraceEffectFactories();

}  // namespace qvn
