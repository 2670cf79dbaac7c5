// BlockPool: memory for many small objects of one size, handed out and taken back one block at
// a time for much less than the general allocator costs.
//
// Blocks are cut from slabs of many blocks. A freed block goes on a free list and is handed out
// again before any fresh one (the most recently freed first); slabs are kept for reuse and only
// given back when the pool itself is destroyed. A program that once held N blocks at a time
// therefore keeps the memory of N blocks.
//
// What it does not do: construct or destroy objects (a class's own operator new and delete put
// it underneath), find leaks (a block never freed is still reachable through its slab), or check
// that a freed pointer came from this pool.
//
// Threads: every call takes a spin lock around the free list, so blocks may be allocated on one
// thread and freed on another. The lock is held for a few instructions; uncontended it costs
// one atomic exchange per call.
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
        : block_size_(RoundUp(Larger(block_size, sizeof(FreeBlock)),
                              Larger(alignment, alignof(FreeBlock)))),
          slab_header_(RoundUp(sizeof(Slab), Larger(alignment, alignof(FreeBlock)))),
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
            void* block = free_;
            if (free_) {
                free_ = free_->next;
            } else if (unused_ != unused_end_) {
                block = unused_;
                unused_ += block_size_;
            }
            Unlock();
            if (block) return block;
        }
        return AllocateOrAddSlab();
    }
    // Gives back a block this pool handed out; null is ignored.
    void Free(void* block) {
        if (!block) return;
        if constexpr (kAddressSanitizer) {
            FreeAndPoison(block);
        } else {
            auto* free_block = static_cast<FreeBlock*>(block);
            Lock();
            free_block->next = free_;
            free_ = free_block;
            Unlock();
        }
    }

    size_t BlockSize() const { return block_size_; }
    size_t SlabCount() const;

  private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Slab {
        Slab* next;
    };

    static constexpr size_t Larger(size_t a, size_t b) { return a > b ? a : b; }
    static constexpr size_t RoundUp(size_t value, size_t alignment) {
        return (value + alignment - 1) / alignment * alignment;
    }

    void* AllocateOrAddSlab();
    void FreeAndPoison(void* block);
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
    FreeBlock* free_ = nullptr;
    // The part of the newest slab no block has been cut from yet: filled lazily, so a slab's
    // pages are touched only as blocks are used.
    char* unused_ = nullptr;
    char* unused_end_ = nullptr;
    Slab* slabs_ = nullptr;
    size_t slab_count_ = 0;
};

}  // namespace qvn
