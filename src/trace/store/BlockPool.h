#pragma once
// Fixed-size memory blocks for the trace's rows, carved from large mappings. A growing trace takes
// fresh memory at hundreds of megabytes a second, and on a virtual machine each first touch of a page
// is a costly fault: one per 4 KiB was the largest single cost of an append. A new block's pages are
// made present in one call instead (about a tenth of the cost, and no multi-millisecond stall as a
// huge page's first touch can bring). Blocks given back are kept for the next Take (a spill frees
// and the appends that follow take about as much again), and ReleaseAll returns every mapping to
// the system.
//
// One thread, like the rows that own it; ReleaseAll only once none of its blocks is in use.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class BlockPool
{
public:
    explicit BlockPool(size_t blockBytes);
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // An uninitialised block of the pool's size; throws std::bad_alloc when no memory can be mapped.
    void* Take();
    void Give(void* block);
    void ReleaseAll();

    // A block owned through its pool; a null pool means one from new[] (sizes the pool does not make).
    struct Deleter
    {
        BlockPool* pool = nullptr;
        void operator()(void* block) const
        {
            if (pool)
                pool->Give(block);
            else
                delete[] static_cast<unsigned char*>(block);
        }
    };
    template <typename T> using Owned = std::unique_ptr<T[], Deleter>;
    // Raw memory used as an array of T: only for types that need no constructor or destructor.
    template <typename T> Owned<T> TakeOwned()
    {
        static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
        return Owned<T>(static_cast<T*>(Take()), Deleter{this});
    }

private:
    size_t m_blockBytes;
    std::vector<void*> m_free;
    std::vector<std::pair<void*, size_t>> m_mappings;
    unsigned char* m_next = nullptr; // the unused rest of the newest mapping
    unsigned char* m_end = nullptr;
};
