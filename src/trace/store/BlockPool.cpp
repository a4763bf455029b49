#include "BlockPool.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older C libraries lack the name
#endif

namespace {

constexpr size_t kMappingBytes = size_t{32} << 20;

} // namespace

BlockPool::BlockPool(size_t blockBytes) : m_blockBytes(blockBytes) {}

BlockPool::~BlockPool()
{
    ReleaseAll();
}

void* BlockPool::Take()
{
    if (!m_free.empty()) {
        void* block = m_free.back();
        m_free.pop_back();
        return block;
    }
    if (static_cast<size_t>(m_end - m_next) < m_blockBytes) {
        const size_t bytes = std::max(kMappingBytes, m_blockBytes);
        void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        m_mappings.emplace_back(mapping, bytes);
        m_next = static_cast<unsigned char*>(mapping);
        m_end = m_next + bytes;
    }
    void* block = m_next;
    m_next += m_blockBytes;
    // A kernel without it, or memory it cannot have now, leaves the pages to fault in as they are
    // touched; either way the block is usable.
    madvise(block, m_blockBytes, MADV_POPULATE_WRITE);
    return block;
}

void BlockPool::Give(void* block)
{
    m_free.push_back(block);
}

void BlockPool::ReleaseAll()
{
    for (const auto& [mapping, bytes] : m_mappings)
        munmap(mapping, bytes);
    m_mappings.clear();
    m_mappings.shrink_to_fit();
    m_free.clear();
    m_free.shrink_to_fit();
    m_next = m_end = nullptr;
}
