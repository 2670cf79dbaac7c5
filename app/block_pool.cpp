// BlockPool: slabs, the free list and its lock, and the poisoning of free blocks under ASan.
#include "app/block_pool.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace qvn {

BlockPool::~BlockPool() {
    for (Slab* slab = slabs_; slab;) {
        Slab* next = slab->next;
        ASAN_UNPOISON_MEMORY_REGION(slab, slab_header_ + block_size_ * blocks_per_slab_);
        std::free(slab);
        slab = next;
    }
}

void BlockPool::WaitForLock() const {
    // Test before exchanging: a waiting thread spins on its cached copy of the flag, not on
    // the bus. The holder keeps the lock for a few instructions, so waiting is rare and short.
    for (int spins = 0;; ++spins) {
        if (!locked_.load(std::memory_order_relaxed) &&
            !locked_.exchange(true, std::memory_order_acquire))
            return;
        if (spins >= 64) {
            std::this_thread::yield();
            spins = 0;
        }
    }
}

bool BlockPool::AddSlab() {
    if (max_slabs_ != 0 && slab_count_ >= max_slabs_) return false;
    if (blocks_per_slab_ > (SIZE_MAX - slab_header_) / block_size_) return false;
    const size_t blocks_bytes = block_size_ * blocks_per_slab_;
    // malloc aligns to max_align_t, which the constructor's contract keeps `alignment` within.
    auto* slab = static_cast<Slab*>(std::malloc(slab_header_ + blocks_bytes));
    if (!slab) return false;
    slab->next = slabs_;
    slabs_ = slab;
    ++slab_count_;
    unused_ = reinterpret_cast<char*>(slab) + slab_header_;
    unused_end_ = unused_ + blocks_bytes;
    ASAN_POISON_MEMORY_REGION(unused_, blocks_bytes);
    return true;
}

void* BlockPool::AllocateOrAddSlab() {
    Lock();
    void* block = nullptr;
    if (free_) {
        ASAN_UNPOISON_MEMORY_REGION(free_, block_size_);
        block = free_;
        free_ = free_->next;
    } else if (unused_ != unused_end_ || AddSlab()) {
        block = unused_;
        unused_ += block_size_;
        ASAN_UNPOISON_MEMORY_REGION(block, block_size_);
    }
    Unlock();
    return block;
}

void BlockPool::FreeAndPoison(void* block) {
    auto* free_block = static_cast<FreeBlock*>(block);
    Lock();
    free_block->next = free_;
    free_ = free_block;
    ASAN_POISON_MEMORY_REGION(block, block_size_);
    Unlock();
}

size_t BlockPool::SlabCount() const {
    Lock();
    const size_t count = slab_count_;
    Unlock();
    return count;
}

}  // namespace qvn
