#include "ReceivePath.h"

#include "command/NumberText.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<IReceiveSink*> g_sink{nullptr};
}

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

int TimeCallback(int32_t ms, int32_t newRow)
{
    if (IReceiveSink* sink = g_sink.load())
        sink->OnTimeStamp(ms, newRow);
    return 1;
}
