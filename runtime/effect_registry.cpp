/*
 * Keeps the effect factories in a linked list threaded through the factories themselves, so
 * registering one allocates nothing. Registration, lookup and tracing all start from the same head
 * pointer.
 */
#include "runtime/effect_registry.h"

#include <cstring>

#include "app/diagnostics.h"

namespace qvn {
namespace {
EffectFactory* g_first_factory = nullptr;
}

void RegisterEffectFactory(EffectFactory* factory) {
    if (!factory) return;
    // Registering twice would make the list a cycle.
    for (EffectFactory* f = g_first_factory; f; f = f->next_)
        if (f == factory) return;
    factory->next_ = g_first_factory;
    g_first_factory = factory;
}

void ResetEffectRegistry() {
    EffectFactory* f = g_first_factory;
    while (f) {
        // Saved before the link is cleared; otherwise the walk would end at the first factory.
        EffectFactory* next = f->next_;
        f->next_ = nullptr;
        f = next;
    }
    g_first_factory = nullptr;
}

EffectFactory* FirstEffectFactory() {
    return g_first_factory;
}

EffectFactory* FindFactory(const char* keyword) {
    if (!keyword) return nullptr;
    // Searches from the head, so of two factories with the same keyword the one registered last
    // wins.
    for (EffectFactory* f = g_first_factory; f; f = f->Next())
        if (std::strcmp(f->GetName(), keyword) == 0) return f;
    return nullptr;
}

void TraceEffectFactories() {
    Trace("Enumerating available effects...\n");
    for (EffectFactory* f = g_first_factory; f; f = f->Next()) Trace("%s\n", f->GetName());
    Trace("Enumerating ended...\n");
}

}  // namespace qvn
