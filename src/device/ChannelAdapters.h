#pragma once
// Carry the worker's calls and the link's received traffic over a SyncCallChannel to the owner thread, where
// `inner` handles them. The caller waits for each; a call the channel drops (the owner has shut down)
// handles nothing, and a dropped parse request answers nothing so a running loop ends; so does a
// parse request that arrives once the loop was stopped.

#include "BridgeLibrary.h"
#include "SyncCallChannel.h"
#include "device/ILinkWorkerHost.h"
#include "device/LinkWorker.h"

class ChannelWorkerHost : public ILinkWorkerHost
{
public:
    ChannelWorkerHost(SyncCallChannel& channel, ILinkWorkerHost& inner) : m_channel(channel), m_inner(inner) {}

    // The worker whose Stop ends its parse requests; set before it is sent any request.
    void SetWorker(const LinkWorker* worker) { m_worker = worker; }

    void OnMachineState(const LinkState& state, bool busyChanged) override
    {
        m_channel.Call([&] { m_inner.OnMachineState(state, busyChanged); });
    }
    void OnReadData(const std::wstring& text) override
    {
        m_channel.Call([&] { m_inner.OnReadData(text); });
    }
    void OnTraceText(const std::wstring& text) override
    {
        m_channel.Call([&] { m_inner.OnTraceText(text); });
    }
    std::optional<Command> OnParseCommand(const std::wstring& line, const Command& current, bool batch) override
    {
        std::optional<Command> result;
        m_channel.Call([&] {
            // Checked on the owner thread, where Stop is pressed: once stopped, no further line becomes
            // an OUT row or goes out.
            if (m_worker && m_worker->Busy())
                result = m_inner.OnParseCommand(line, current, batch);
        });
        return result;
    }
    void ShowMessage(const std::wstring& text) override
    {
        m_channel.Call([&] { m_inner.ShowMessage(text); });
    }
    void PostCall(std::function<void(ILinkWorkerHost&)> call) override
    {
        m_channel.Post([this, call = std::move(call)] { call(m_inner); });
    }
    void WaitForPostedCalls() override
    {
        m_channel.Call([] {});
    }

private:
    SyncCallChannel& m_channel;
    ILinkWorkerHost& m_inner;
    const LinkWorker* m_worker = nullptr;
};

// Received traffic: each batch is queued on the channel without waiting, in order with the worker's
// calls, and handled on the owner thread by the channel's received handler. Frames the channel drops
// (a backlog past its bound) are counted as lost; the batch says where.
class ChannelReceiveSink : public IReceiveBatchSink
{
public:
    explicit ChannelReceiveSink(SyncCallChannel& channel) : m_channel(channel) {}

    void OnReceived(ReceiveBatch& batch) override
    {
        if (const uint64_t dropped = m_channel.PostReceived(batch))
            BridgeNoteFramesLost(dropped);
    }

private:
    SyncCallChannel& m_channel;
};
