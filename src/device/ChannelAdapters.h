#pragma once
// Carry the worker's calls and the bridge callbacks over a SyncCallChannel to the owner thread, where
// `inner` handles them. The caller waits for each; a call the channel drops (the owner has shut down)
// handles nothing, and a dropped parse request answers 0 so a running loop ends; so does a
// parse request that arrives once the loop was stopped.

#include "IMachineHost.h"
#include "ReceivePath.h"
#include "SharedState.h"
#include "SyncCallChannel.h"

class ChannelMachineHost : public IMachineHost
{
public:
    ChannelMachineHost(SyncCallChannel& channel, IMachineHost& inner) : m_channel(channel), m_inner(inner) {}

    void OnMachineState(bool busyChanged) override
    {
        m_channel.Call([&] { m_inner.OnMachineState(busyChanged); });
    }
    void OnReadData(const std::wstring& text) override
    {
        m_channel.Call([&] { m_inner.OnReadData(text); });
    }
    void OnTraceText(const std::wstring& text) override
    {
        m_channel.Call([&] { m_inner.OnTraceText(text); });
    }
    int OnParseCommand(const std::wstring& line) override
    {
        int result = 0;
        m_channel.Call([&] {
            // Checked on the owner thread, where Stop is pressed: once stopped, no further line becomes
            // an OUT row or goes out.
            if (g_bBusy != 0)
                result = m_inner.OnParseCommand(line);
        });
        return result;
    }
    void ShowMessage(const std::wstring& text) override
    {
        m_channel.Call([&] { m_inner.ShowMessage(text); });
    }
    void PostCall(std::function<void(IMachineHost&)> call) override
    {
        m_channel.Post([this, call = std::move(call)] { call(m_inner); });
    }
    void WaitForPostedCalls() override
    {
        m_channel.Call([] {});
    }

private:
    SyncCallChannel& m_channel;
    IMachineHost& m_inner;
};

class ChannelReceiveSink : public IReceiveSink
{
public:
    ChannelReceiveSink(SyncCallChannel& channel, IReceiveSink& inner) : m_channel(channel), m_inner(inner) {}

    void OnTextLine(const std::wstring& text) override
    {
        m_channel.Call([&] { m_inner.OnTextLine(text); });
    }
    void OnTimeStamp(int32_t ms, int32_t newRow) override
    {
        if (newRow == 0 && QueueSentStampsHere::Active()) {
            m_channel.Post([this, ms] { m_inner.OnTimeStamp(ms, 0); });
            return;
        }
        m_channel.Call([&] { m_inner.OnTimeStamp(ms, newRow); });
    }
    void OnStatusText(const std::string& text) override
    {
        m_channel.Call([&] { m_inner.OnStatusText(text); });
    }

private:
    SyncCallChannel& m_channel;
    IReceiveSink& m_inner;
};
