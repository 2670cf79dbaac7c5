// BlockPool: memory for many small objects of one size, handed out and taken back one block at
// a time for much less than the general allocator costs.
//
// Blocks are cut from slabs of many blocks. A freed block goes on a free stack and is handed out
// again before any fresh one (the most recently freed first); slabs are kept for reuse and only
// given back when the pool itself is destroyed. A program that once held N blocks at a time
// therefore keeps the memory of N blocks, plus a pointer for each on the free stack.
//
// The free stack is an array of pointers, not a list threaded through the free blocks: taking
// or giving back blocks never reads a free block's memory, which is often long out of the cache
// (a script's records are freed all at once, and a list walked to take a batch of them would
// wait on one cache miss after another).
//
// What it does not do: construct or destroy objects (a class's own operator new and delete put
// it underneath), find leaks (a block never freed is still reachable through its slab), or check
// that a freed pointer came from this pool.
//
// Threads: every call takes a spin lock around the free stack, so blocks may be allocated on one
// thread and freed on another. The lock is held for a few instructions, but even uncontended it
// costs an atomic exchange, which is dear next to the rest of a call (for script records, a
// quarter of a parse): AllocateMany and FreeMany pay it once for a batch.
//
// Ownership: the pool owns its slabs; the caller owns each block from Allocate to Free. Every
// block must be freed before the pool is destroyed. A pool that serves objects with static
// owners is best never destroyed.
//
// Under AddressSanitizer free blocks are poisoned, so a read or write through a freed pointer is
// reported until the block is handed out again.
#pragma once

#include <atomic>
#include <cstddef>

#include "app/assert.h"

namespace qvn {

// Builds with AddressSanitizer, whose own allocator finds more (leaks, a freed block used after
// it was handed out again) than poisoned pool blocks can.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

class BlockPool {
  public:
    // Blocks of `block_size` bytes aligned to `alignment` (a power of two no larger than the
    // alignment of std::max_align_t), `blocks_per_slab` to a slab. `max_slabs` bounds the memory
    // the pool may take (0: no bound); Allocate fails once that many slabs are full. Allocates
    // nothing, and a pool can be constant-initialized (constinit), so it is ready before any
    // static constructor runs.
    constexpr BlockPool(size_t block_size, size_t alignment, size_t blocks_per_slab,
                        size_t max_slabs = 0)
        : block_size_(RoundUp(Larger(block_size, 1), Larger(alignment, 1))),
          slab_header_(RoundUp(sizeof(Slab), Larger(alignment, alignof(Slab)))),
          blocks_per_slab_(Larger(blocks_per_slab, 1)),
          max_slabs_(max_slabs) {
        QVN_ASSERT(alignment != 0 && (alignment & (alignment - 1)) == 0 &&
                       alignment <= alignof(std::max_align_t),
                   "a block alignment malloc does not give");
    }
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block, or null when no block is free and a new slab cannot be had. Never throws.
    void* Allocate() {
        // Inline for the common case, out of line for a new slab and for poisoning.
        if constexpr (!kAddressSanitizer) {
            Lock();
            void* block = nullptr;
            if (free_count_ != 0) {
                block = free_[--free_count_];
            } else if (unused_ != unused_end_) {
                block = unused_;
                unused_ += block_size_;
            }
            Unlock();
            if (block) return block;
        }
        void* block = nullptr;
        return AllocateMany(&block, 1) == 1 ? block : nullptr;
    }
    // Gives back a block this pool handed out; null is ignored.
    void Free(void* block) {
        if (!block) return;
        if constexpr (kAddressSanitizer) {
            FreeMany(&block, 1);
        } else {
            Lock();
            // Every slab reserved a place on the free stack for each of its blocks.
            QVN_ASSERT(free_count_ < free_capacity_, "a block freed twice or not from this pool");
            free_[free_count_++] = block;
            Unlock();
        }
    }

    // Many blocks for one lock, for a caller that keeps a few free blocks of its own (one per
    // thread, say): fills `blocks` with up to `count` blocks and returns how many, fewer only
    // when memory runs out. The last is the one Allocate would have given first, and so on
    // down, and FreeMany takes blocks in the order Free would: a cache that takes from its end
    // and gives back its oldest blocks first reuses memory in the same order as single calls.
    // That order matters: most recently freed first keeps a list of blocks freed in one go and
    // made again in one go (a script's records) in address order, where a shuffled order
    // would miss the cache on every block.
    size_t AllocateMany(void** blocks, size_t count);
    // Gives back `count` blocks (none null) for one lock, as Free would one after the other.
    void FreeMany(void* const* blocks, size_t count);

    size_t BlockSize() const { return block_size_; }
    size_t SlabCount() const;

  private:
    struct Slab {
        Slab* next;
    };

    static constexpr size_t Larger(size_t a, size_t b) { return a > b ? a : b; }
    static constexpr size_t RoundUp(size_t value, size_t alignment) {
        return (value + alignment - 1) / alignment * alignment;
    }

    bool AddSlab();  // with the lock held
    void Lock() const {
        if (!locked_.exchange(true, std::memory_order_acquire)) return;
        WaitForLock();
    }
    void WaitForLock() const;
    void Unlock() const { locked_.store(false, std::memory_order_release); }

    size_t block_size_;
    size_t slab_header_;  // the slab link, rounded up so the first block is aligned
    size_t blocks_per_slab_;
    size_t max_slabs_;

    mutable std::atomic<bool> locked_{false};
    void** free_ = nullptr;  // the free stack, room for every block of every slab
    size_t free_count_ = 0;
    size_t free_capacity_ = 0;
    // The part of the newest slab no block has been cut from yet: filled lazily, so a slab's
    // pages are touched only as blocks are used.
    char* unused_ = nullptr;
    char* unused_end_ = nullptr;
    Slab* slabs_ = nullptr;
    size_t slab_count_ = 0;
};

}  // namespace qvn
