#pragma once
// What a link received, in arrival order, as binary records: frames with their stamps, received text
// that is not a frame (a late answer, garbage from the device), the stamps of frames the tool sent,
// status texts and counts of frames lost. A link hands a whole batch on at once, and batches join
// while their consumer is busy, so a loaded machine moves more frames per hand-off instead of
// waiting once per frame.
//
// Stamps are milliseconds since the link's channel opened, in 64 bits: a session of any length keeps
// rising times (a 32-bit millisecond count would wrap after 49.7 days, or turn negative after 24.8).
//
// A value: one thread at a time.

#include "command/CanFrame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ReceiveBatch
{
public:
    enum class Kind : uint8_t
    {
        kFrame,     // a received frame (ms: its stamp)
        kText,      // received text that is not one frame record (ms: its stamp)
        kSentStamp, // the stamp of the frame the tool sent last (ms)
        kStatus,    // a status row of its own (text)
        kLost,      // frames lost at this point (count)
    };
    struct Item
    {
        Kind kind = Kind::kFrame;
        uint32_t textOffset = 0; // kText, kStatus: the text in the batch's arena
        uint32_t textLength = 0;
        int64_t ms = 0;
        uint64_t count = 0; // kLost
        CanFrame frame;     // kFrame
    };

    void AddFrame(int64_t ms, const CanFrame& frame);
    void AddText(int64_t ms, std::string_view text);
    void AddSentStamp(int64_t ms);
    void AddStatus(std::string_view text);
    // Joins a loss right before it, so a run of losses says one count.
    void AddLost(uint64_t count);
    // Moves other's items after this batch's; other is left empty.
    void Append(ReceiveBatch& other);
    // Keeps the items that fit in `room` bytes, in order; of the rest it keeps the stamps, status rows
    // and losses and turns every received frame and text into a loss at its place: for a backlog at
    // its bound. Returns how many were dropped.
    uint64_t DropReceivedBeyond(size_t room);
    void Clear();

    bool Empty() const { return m_items.empty(); }
    const std::vector<Item>& Items() const { return m_items; }
    std::string_view Text(const Item& item) const
    {
        return std::string_view(m_arena).substr(item.textOffset, item.textLength);
    }
    // Frames and texts received (what a drop would lose).
    uint64_t ReceivedCount() const { return m_received; }
    // Memory the batch's records take, for a bound on a backlog.
    size_t Bytes() const { return m_items.size() * sizeof(Item) + m_arena.size(); }

private:
    void AddTextItem(Kind kind, int64_t ms, std::string_view text);

    std::vector<Item> m_items;
    std::string m_arena;
    uint64_t m_received = 0;
};

// A link's stamp for what happens at `now`: whole milliseconds since its channel opened at `opened`,
// never negative (a clock read before the open counts as the open).
int64_t LinkStampMs(std::chrono::steady_clock::time_point opened, std::chrono::steady_clock::time_point now);
