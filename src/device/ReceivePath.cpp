#include "ReceivePath.h"

#include "BridgeLibrary.h"
#include "command/NumberText.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<IReceiveSink*> g_sink{nullptr};
} // namespace

void SetReceiveSink(IReceiveSink* sink)
{
    g_sink = sink;
}

void PassiveReadCallback(const char* text)
{
    IReceiveSink* sink = g_sink.load();
    if (!sink)
        return;
    sink->OnTextLine(text ? WidenBytes(std::string_view(text, std::strlen(text))) : std::wstring());
}

void StatusTextCallback(const char* text)
{
    if (IReceiveSink* sink = g_sink.load())
        sink->OnStatusText(text ? text : "");
}

void RegisterReceiveCallbacks()
{
    SetPassiveReadFunc(PassiveReadCallback);
    SetGetTimeFun(TimeCallback);
    SetStatusTextFunc(StatusTextCallback);
}

int TimeCallback(int32_t ms, int32_t newRow)
{
    if (IReceiveSink* sink = g_sink.load())
        sink->OnTimeStamp(ms, newRow);
    return 1;
}
