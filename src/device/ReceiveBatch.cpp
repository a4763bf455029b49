#include "ReceiveBatch.h"

#include <algorithm>

void ReceiveBatch::AddFrame(int64_t ms, const CanFrame& frame)
{
    Item& item = m_items.emplace_back();
    item.kind = Kind::kFrame;
    item.ms = ms;
    item.frame = frame;
    ++m_received;
}

void ReceiveBatch::AddTextItem(Kind kind, int64_t ms, std::string_view text)
{
    Item& item = m_items.emplace_back();
    item.kind = kind;
    item.ms = ms;
    item.textOffset = static_cast<uint32_t>(m_arena.size());
    item.textLength = static_cast<uint32_t>(text.size());
    m_arena.append(text);
}

void ReceiveBatch::AddText(int64_t ms, std::string_view text)
{
    AddTextItem(Kind::kText, ms, text);
    ++m_received;
}

void ReceiveBatch::AddSentStamp(int64_t ms)
{
    Item& item = m_items.emplace_back();
    item.kind = Kind::kSentStamp;
    item.ms = ms;
}

void ReceiveBatch::AddStatus(std::string_view text)
{
    AddTextItem(Kind::kStatus, 0, text);
}

void ReceiveBatch::AddLost(uint64_t count)
{
    if (count == 0)
        return;
    if (!m_items.empty() && m_items.back().kind == Kind::kLost) {
        m_items.back().count += count;
        return;
    }
    Item& item = m_items.emplace_back();
    item.kind = Kind::kLost;
    item.count = count;
}

void ReceiveBatch::Append(ReceiveBatch& other)
{
    if (m_items.empty()) {
        std::swap(m_items, other.m_items);
        std::swap(m_arena, other.m_arena);
        std::swap(m_received, other.m_received);
        other.Clear();
        return;
    }
    const auto base = static_cast<uint32_t>(m_arena.size());
    m_arena.append(other.m_arena);
    m_items.reserve(m_items.size() + other.m_items.size());
    for (Item item : other.m_items) {
        if (item.kind == Kind::kText || item.kind == Kind::kStatus)
            item.textOffset += base;
        if (item.kind == Kind::kLost && !m_items.empty() && m_items.back().kind == Kind::kLost)
            m_items.back().count += item.count;
        else
            m_items.push_back(item);
    }
    m_received += other.m_received;
    other.Clear();
}

uint64_t ReceiveBatch::DropReceivedBeyond(size_t room)
{
    if (Bytes() <= room)
        return 0;
    ReceiveBatch kept;
    uint64_t dropped = 0;
    for (const Item& item : m_items) {
        if (kept.Bytes() + sizeof(Item) + item.textLength <= room) {
            kept.m_items.push_back(item);
            if (item.kind == Kind::kText || item.kind == Kind::kStatus) {
                kept.m_items.back().textOffset = static_cast<uint32_t>(kept.m_arena.size());
                kept.m_arena.append(Text(item));
            }
            if (item.kind == Kind::kFrame || item.kind == Kind::kText)
                ++kept.m_received;
            continue;
        }
        if (item.kind == Kind::kFrame || item.kind == Kind::kText)
            ++dropped;
        switch (item.kind) {
        case Kind::kFrame:
        case Kind::kText:
            kept.AddLost(1);
            break;
        case Kind::kSentStamp:
            kept.AddSentStamp(item.ms);
            break;
        case Kind::kStatus:
            kept.AddStatus(Text(item));
            break;
        case Kind::kLost:
            kept.AddLost(item.count);
            break;
        }
    }
    *this = std::move(kept);
    return dropped;
}

void ReceiveBatch::Clear()
{
    m_items.clear();
    m_arena.clear();
    m_received = 0;
}

int64_t LinkStampMs(std::chrono::steady_clock::time_point opened, std::chrono::steady_clock::time_point now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - opened).count();
    return std::max<int64_t>(ms, 0);
}
