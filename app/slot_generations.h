// Generation-checked handles over a table of reusable slots (PoolList indices, for example).
//
// Tables hand out small integers that callers keep: resource ids, shader indices. A slot is
// reused once its entry goes, so a handle kept too long would quietly reach the newer entry.
// Where QVN_ASSERT is live (Debug and sanitizer builds) a handle carries its slot's generation
// above kHandleSlotBits and a lookup through a stale handle asserts; release builds hand out
// the bare slot, so ids, their order and everything that depends on them stay as they are.
//
// What it does not do: own the table or decide what a free slot reads as (the table does).
// Ownership: plain values; the generations outlive the table's own resets on purpose, so a
// handle kept across a reload is stale too.
#pragma once

#include <cstdint>
#include <vector>

namespace qvn {

inline constexpr int kHandleSlotBits = 20;

#ifdef NDEBUG
inline constexpr bool kGenerationHandles = false;
#else
inline constexpr bool kGenerationHandles = true;
#endif

// The slot a handle names; negative handles (none) stay as they are.
constexpr int HandleSlot(int handle) {
    if constexpr (!kGenerationHandles) return handle;
    return handle < 0 ? handle : handle & ((1 << kHandleSlotBits) - 1);
}

class SlotGenerations {
  public:
    // The handle of `slot` as it is now; a negative slot (a failed insert) passes through.
    int Handle(int slot) const;
    // Asserts that `handle`, which names a slot in use, was made for its current entry.
    void Check(int handle, const char* what) const;
    // The slot's entry went: handles made for it go stale.
    void Retire(int slot);

  private:
    int Generation(int slot) const;
    std::vector<uint16_t> generations_;
};

}  // namespace qvn
