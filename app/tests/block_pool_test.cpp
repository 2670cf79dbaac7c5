#include "app/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace qvn {
namespace {

// Every block handed out is aligned, lies in no other live block, and keeps what was written
// into it while other blocks come and go: across several slabs, after frees, and for sizes
// that are not a multiple of the alignment.
TEST(BlockPool, LiveBlocksNeverOverlapAcrossSlabs) {
    struct Case {
        size_t size, alignment, per_slab;
    };
    for (const Case& c :
         {Case{1, 1, 3}, Case{3, 1, 4}, Case{24, 8, 5}, Case{40, 16, 7}, Case{112, 8, 512}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
        BlockPool pool(c.size, c.alignment, c.per_slab);
        EXPECT_GE(pool.BlockSize(), c.size);
        const size_t count = c.per_slab * 4 + 1;  // five slabs, the last barely begun
        std::vector<unsigned char*> blocks;
        auto fill = [&](size_t i) {
            blocks[i] = static_cast<unsigned char*>(pool.Allocate());
            ASSERT_NE(blocks[i], nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % c.alignment, 0u);
            std::memset(blocks[i], static_cast<int>(i & 0xff), c.size);
        };
        blocks.resize(count);
        for (size_t i = 0; i < count; ++i) fill(i);
        EXPECT_EQ(pool.SlabCount(), 5u);
        // Free every third block and take as many again: the freed ones come back and no
        // slab is added.
        for (size_t i = 0; i < count; i += 3) pool.Free(blocks[i]);
        for (size_t i = 0; i < count; i += 3) fill(i);
        EXPECT_EQ(pool.SlabCount(), 5u);

        for (size_t i = 0; i < count; ++i)
            for (size_t b = 0; b < c.size; ++b)
                ASSERT_EQ(blocks[i][b], static_cast<unsigned char>(i & 0xff)) << "block " << i;
        std::vector<unsigned char*> sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i)
            EXPECT_GE(static_cast<size_t>(sorted[i] - sorted[i - 1]), c.size);
        for (unsigned char* block : blocks) pool.Free(block);
    }
}

TEST(BlockPool, FreedBlockIsHandedOutFirst) {
    BlockPool pool(32, 8, 16);
    void* a = pool.Allocate();
    void* b = pool.Allocate();
    pool.Free(a);
    pool.Free(b);
    pool.Free(nullptr);
    EXPECT_EQ(pool.Allocate(), b);
    EXPECT_EQ(pool.Allocate(), a);
    pool.Free(a);
    pool.Free(b);
}

// A cache that takes batches from its end and gives back its oldest blocks first must see the
// very order single calls give (most recently freed first, fresh blocks in address order):
// any other order shuffles blocks that are freed and made again in bulk.
TEST(BlockPool, BatchesKeepTheOrderOfSingleCalls) {
    BlockPool pool(32, 8, 4);
    void* fresh[3];
    ASSERT_EQ(pool.AllocateMany(fresh, 3), 3u);
    EXPECT_LT(fresh[2], fresh[1]);
    EXPECT_LT(fresh[1], fresh[0]);
    void* single[5];
    for (void*& block : single) block = pool.Allocate();  // the fourth starts a new slab
    pool.FreeMany(fresh, 3);
    for (void* block : single) pool.Free(block);
    // Freed: fresh[0], fresh[1], fresh[2], single[0..4]; taken back newest first.
    void* batch[6];
    ASSERT_EQ(pool.AllocateMany(batch, 6), 6u);
    const void* newest_first[] = {single[4], single[3], single[2], single[1], single[0], fresh[2]};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(batch[5 - i], newest_first[i]) << i;
    EXPECT_EQ(pool.Allocate(), fresh[1]);
    EXPECT_EQ(pool.Allocate(), fresh[0]);
    pool.FreeMany(batch, 6);
    pool.Free(fresh[0]);
    pool.Free(fresh[1]);
}

// A bounded pool stands in for a slab the system refuses: Allocate says so with null, and a
// freed block can be had again.
TEST(BlockPool, FullPoolGivesNullUntilABlockIsFreed) {
    BlockPool pool(16, 8, 4, 2);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(pool.Allocate());
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), nullptr), 0);
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.SlabCount(), 2u);
    pool.Free(blocks[5]);
    EXPECT_EQ(pool.Allocate(), blocks[5]);
    EXPECT_EQ(pool.Allocate(), nullptr);
    // A batch gets what there is.
    pool.Free(blocks[2]);
    void* batch[3] = {};
    EXPECT_EQ(pool.AllocateMany(batch, 3), 1u);
    EXPECT_EQ(batch[0], blocks[2]);
    for (void* block : blocks) pool.Free(block);
}

// Blocks made on one thread and freed on another while a third allocates and frees: a block
// handed out twice would have its owner's mark overwritten.
TEST(BlockPool, ThreadsShareOnePool) {
    BlockPool pool(sizeof(uint64_t), alignof(uint64_t), 64);
    constexpr int kRounds = 20000;
    std::vector<uint64_t*> handed_over(kRounds);
    auto work = [&](uint64_t mark, bool hand_over) {
        for (int i = 0; i < kRounds; ++i) {
            auto* block = static_cast<uint64_t*>(pool.Allocate());
            ASSERT_NE(block, nullptr);
            *block = mark + static_cast<uint64_t>(i);
            auto* other = static_cast<uint64_t*>(pool.Allocate());
            ASSERT_NE(other, nullptr);
            *other = ~(mark + static_cast<uint64_t>(i));
            ASSERT_EQ(*block, mark + static_cast<uint64_t>(i));
            if (hand_over)
                handed_over[static_cast<size_t>(i)] = block;
            else
                pool.Free(block);
            ASSERT_EQ(*other, ~(mark + static_cast<uint64_t>(i)));
            pool.Free(other);
        }
    };
    std::thread maker(work, uint64_t{1} << 40, true);
    std::thread other(work, uint64_t{2} << 40, false);
    maker.join();
    std::thread freer([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(*handed_over[static_cast<size_t>(i)],
                      (uint64_t{1} << 40) + static_cast<uint64_t>(i));
            pool.Free(handed_over[static_cast<size_t>(i)]);
        }
    });
    other.join();
    freer.join();
}

TEST(BlockPoolDeathTest, FreedBlockIsCaughtOnUseUnderAddressSanitizer) {
    if (!kAddressSanitizer) GTEST_SKIP() << "only AddressSanitizer sees poisoned blocks";
    BlockPool pool(32, 8, 4);
    auto* block = static_cast<volatile char*>(pool.Allocate());
    block[0] = 1;
    pool.Free(const_cast<char*>(block));
    EXPECT_DEATH(block[1] = 2, "use-after-poison");
}

}  // namespace
}  // namespace qvn
