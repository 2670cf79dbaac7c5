// BlockPool: slabs, the free list and its lock, and the poisoning of free blocks under ASan.
#include "app/block_pool.h"

#include <algorithm>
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
    std::free(free_);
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
    if (slab_count_ + 1 > SIZE_MAX / sizeof(void*) / blocks_per_slab_) return false;
    const size_t blocks_bytes = block_size_ * blocks_per_slab_;
    // Room on the free stack first, so that a block can always be given back. It grows by
    // doubling, so that a pool of many slabs is not copied once a slab.
    const size_t needed = (slab_count_ + 1) * blocks_per_slab_;
    if (needed > free_capacity_) {
        const size_t capacity = needed > SIZE_MAX / sizeof(void*) / 2 ? needed : needed * 2;
        auto* stack = static_cast<void**>(std::realloc(free_, capacity * sizeof(void*)));
        if (!stack) return false;
        free_ = stack;
        free_capacity_ = capacity;
    }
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

size_t BlockPool::AllocateMany(void** blocks, size_t count) {
    Lock();
    size_t made = 0;
    for (; made < count; ++made) {
        if (free_count_ != 0) {
            blocks[made] = free_[--free_count_];
        } else if (unused_ != unused_end_ || AddSlab()) {
            blocks[made] = unused_;
            unused_ += block_size_;
        } else {
            break;
        }
        ASAN_UNPOISON_MEMORY_REGION(blocks[made], block_size_);
    }
    Unlock();
    std::reverse(blocks, blocks + made);
    return made;
}

void BlockPool::FreeMany(void* const* blocks, size_t count) {
    Lock();
    QVN_ASSERT(count <= free_capacity_ - free_count_, "a block freed twice or not from this pool");
    for (size_t i = 0; i < count; ++i) {
        free_[free_count_++] = blocks[i];
        ASAN_POISON_MEMORY_REGION(blocks[i], block_size_);
    }
    Unlock();
}

size_t BlockPool::SlabCount() const {
    Lock();
    const size_t count = slab_count_;
    Unlock();
    return count;
}

}  // namespace qvn
