/*
 * Packs a count of each slot's retirements above the slot number in its handle, so that Check can
 * tell a handle made before the latest Retire from a current one.
 */
#include "app/slot_generations.h"

#include <cstddef>

#include "app/assert.h"

namespace qvn {
namespace {
// With 20 slot bits this leaves 11, so generations run from 0 to 2047 and then repeat; slot 5 in
// generation 2 gives the handle 2097157.
constexpr int kGenerationMask = (1 << (31 - kHandleSlotBits)) - 1;  // handles stay positive
}  // namespace

int SlotGenerations::Handle(int slot) const {
    if (!kGenerationHandles || slot < 0) return slot;
    QVN_ASSERT(slot < (1 << kHandleSlotBits), "table larger than a handle's slot bits");
    return slot | Generation(slot) << kHandleSlotBits;
}

int SlotGenerations::Generation(int slot) const {
    const auto index = static_cast<size_t>(slot);
    // A slot never retired is in its first generation.
    return index < generations_.size() ? generations_[index] & kGenerationMask : 0;
}

void SlotGenerations::Check(int handle, [[maybe_unused]] const char* what) const {
    if (!kGenerationHandles || handle < 0) return;
    QVN_ASSERT((handle >> kHandleSlotBits) == Generation(HandleSlot(handle)), what);
}

void SlotGenerations::Retire(int slot) {
    if (!kGenerationHandles || slot < 0) return;
    const auto index = static_cast<size_t>(slot);
    if (generations_.size() <= index) generations_.resize(index + 1, 0);
    ++generations_[index];
}

}  // namespace qvn
