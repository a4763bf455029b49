#pragma once
// The two callbacks the bridge library calls with what the bridge sends unasked. They hold no state:
// each forwards synchronously to the registered sink, the owner of the trace, and returns when the
// sink has handled it. Without a sink (before the trace exists) the text is lost.

#include <cstdint>
#include <string>

class IReceiveSink
{
public:
    virtual ~IReceiveSink() = default;
    virtual void OnTextLine(const std::wstring& text) = 0;    // received traffic
    virtual void OnTimeStamp(int32_t ms, int32_t newRow) = 0; // a trace time stamp
    virtual void OnStatusText(const std::string& text) = 0;   // a status row (8-bit text)
};

// While one lives on a thread, the time stamps of frames this thread sends (newRow 0) may be queued
// by the sink instead of waited for (ChannelReceiveSink does): a replay's next frame must not wait on
// the window. A queued stamp still lands after the OUT row queued before its frame was sent.
class QueueSentStampsHere
{
public:
    QueueSentStampsHere();
    ~QueueSentStampsHere();
    QueueSentStampsHere(const QueueSentStampsHere&) = delete;
    QueueSentStampsHere& operator=(const QueueSentStampsHere&) = delete;

    static bool Active(); // on the calling thread

private:
    bool m_bBefore;
};

// The sink must outlive every callback: unregister it only after the bridge's threads have stopped.
void SetReceiveSink(IReceiveSink* sink);

void PassiveReadCallback(const char* text);
int TimeCallback(int32_t ms, int32_t newRow);
void StatusTextCallback(const char* text);
// Registers the three callbacks above with the bridge library.
void RegisterReceiveCallbacks();
