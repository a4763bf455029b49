// The row blocks' memory: distinct whole blocks, reused once given back, and mapped afresh after
// ReleaseAll.

#include "trace/store/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Fills each block with its own byte and checks that none overwrote another: blocks from one mapping
// and from the next, with sizes that do and do not divide the mapping.
TEST(BlockPoolTest, BlocksAreWholeAndApart)
{
    for (const size_t size : {size_t{48} << 10, size_t{64} << 10, size_t{40} << 20}) {
        SCOPED_TRACE(size);
        BlockPool pool(size);
        const size_t count = size > (size_t{1} << 20) ? 3 : 1200; // 1200 blocks span two mappings
        std::vector<unsigned char*> blocks;
        for (size_t i = 0; i < count; ++i) {
            blocks.push_back(static_cast<unsigned char*>(pool.Take()));
            std::memset(blocks.back(), static_cast<int>(i & 0xFF), size);
        }
        std::vector<unsigned char*> sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i)
            ASSERT_GE(static_cast<size_t>(sorted[i] - sorted[i - 1]), size);
        for (size_t i = 0; i < count; ++i) {
            const auto expected = static_cast<unsigned char>(i & 0xFF);
            ASSERT_EQ(blocks[i][0], expected);
            ASSERT_EQ(blocks[i][size - 1], expected);
        }
    }
}

TEST(BlockPoolTest, GivenBlocksAreTakenAgainAndReleaseAllStartsOver)
{
    BlockPool pool(4096);
    void* a = pool.Take();
    void* b = pool.Take();
    pool.Give(a);
    EXPECT_EQ(pool.Take(), a);
    EXPECT_NE(pool.Take(), b);

    pool.ReleaseAll();
    auto* fresh = static_cast<unsigned char*>(pool.Take());
    std::memset(fresh, 0x5A, 4096); // mapped again, writable
    EXPECT_EQ(fresh[4095], 0x5A);
}

TEST(BlockPoolTest, OwnedBlocksGoBackToTheirPool)
{
    BlockPool pool(1024);
    void* first = nullptr;
    {
        BlockPool::Owned<uint32_t> block = pool.TakeOwned<uint32_t>();
        first = block.get();
        block[255] = 7;
    }
    EXPECT_EQ(pool.Take(), first);
    // Without a pool the block is new[]'s; the deleter gives it back there (the sanitizers check).
    BlockPool::Owned<uint8_t> own(new uint8_t[100], BlockPool::Deleter{});
    own[99] = 1;
}

} // namespace
