#pragma once
// The bridge library's text callbacks, for a receiver that wants what the bridge sends unasked as
// text (the front ends take binary batches instead: SetReceiveBatchSink). They hold no state: each
// forwards synchronously to the registered sink and returns when the sink has handled it. Without a
// sink the text is lost.

#include <cstdint>
#include <string>

class IReceiveSink
{
public:
    virtual ~IReceiveSink() = default;
    virtual void OnTextLine(const std::wstring& text) = 0; // received traffic
    // A trace time stamp in the bridge library's 32-bit form: the low 32 bits of the link's (GetTimeFunc).
    virtual void OnTimeStamp(int32_t ms, int32_t newRow) = 0;
    virtual void OnStatusText(const std::string& text) = 0; // a status row (8-bit text)
};

// The sink must outlive every callback: unregister it only after the bridge's threads have stopped.
void SetReceiveSink(IReceiveSink* sink);

void PassiveReadCallback(const char* text);
int TimeCallback(int32_t ms, int32_t newRow);
void StatusTextCallback(const char* text);
// Registers the three callbacks above with the bridge library.
void RegisterReceiveCallbacks();
