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

BlockPool::BlockPool(size_t blockBytes) : m_nBlockBytes(blockBytes) {}

BlockPool::~BlockPool()
{
    ReleaseAll();
}

void* BlockPool::Take()
{
    if (!m_arrFree.empty()) {
        void* block = m_arrFree.back();
        m_arrFree.pop_back();
        return block;
    }
    if (static_cast<size_t>(m_pEnd - m_pNext) < m_nBlockBytes) {
        const size_t bytes = std::max(kMappingBytes, m_nBlockBytes);
        void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        m_arrMappings.emplace_back(mapping, bytes);
        m_pNext = static_cast<unsigned char*>(mapping);
        m_pEnd = m_pNext + bytes;
    }
    void* block = m_pNext;
    m_pNext += m_nBlockBytes;
    // A kernel without it, or memory it cannot have now, leaves the pages to fault in as they are
    // touched; either way the block is usable.
    madvise(block, m_nBlockBytes, MADV_POPULATE_WRITE);
    return block;
}

void BlockPool::Give(void* block)
{
    m_arrFree.push_back(block);
}

void BlockPool::ReleaseAll()
{
    for (const auto& [mapping, bytes] : m_arrMappings)
        munmap(mapping, bytes);
    m_arrMappings.clear();
    m_arrMappings.shrink_to_fit();
    m_arrFree.clear();
    m_arrFree.shrink_to_fit();
    m_pNext = m_pEnd = nullptr;
}
