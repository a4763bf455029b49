#include "CallbackRecorder.h"

#include "device/BridgeLibrary.h"

#include <cstring>

CallbackRecorder& CallbackRecorder::Instance()
{
    static CallbackRecorder recorder;
    return recorder;
}

void CallbackRecorder::Install()
{
    SetHook(nullptr);
    Clear();
    SetGetTimeFun(&CallbackRecorder::OnTime);
    SetPassiveReadFunc(&CallbackRecorder::OnText);
    SetStatusTextFunc(&CallbackRecorder::OnStatus);
}

void CallbackRecorder::Uninstall()
{
    SetGetTimeFun(nullptr);
    SetPassiveReadFunc(nullptr);
    SetStatusTextFunc(nullptr);
    SetHook(nullptr);
}

int CallbackRecorder::OnTime(int32_t ms, int32_t newRow)
{
    Instance().Add({CallbackEvent::Time, ms, newRow, {}, std::this_thread::get_id()});
    return 1;
}

void CallbackRecorder::OnText(const char* text)
{
    Instance().Add({CallbackEvent::Text, 0, 0, text ? text : "", std::this_thread::get_id()});
}

void CallbackRecorder::OnStatus(const char* text)
{
    Instance().Add({CallbackEvent::Status, 0, 0, text ? text : "", std::this_thread::get_id()});
}

std::vector<std::string> CallbackRecorder::Statuses()
{
    std::vector<std::string> texts;
    for (const CallbackEvent& event : Events())
        if (event.kind == CallbackEvent::Status)
            texts.push_back(event.text);
    return texts;
}

void CallbackRecorder::Add(CallbackEvent event)
{
    std::function<void(const CallbackEvent&)> hook;
    {
        std::lock_guard lock(m_mutex);
        if (event.kind == CallbackEvent::Text) {
            ++m_texts;
            m_textBytes += event.text.size();
        }
        m_events.push_back(event);
        hook = m_hook;
    }
    m_changed.notify_all();
    if (hook)
        hook(event);
}

void CallbackRecorder::Clear()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_texts = 0;
    m_textBytes = 0;
}

std::vector<CallbackEvent> CallbackRecorder::Events()
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<CallbackEvent> CallbackRecorder::Texts()
{
    std::vector<CallbackEvent> out;
    for (const CallbackEvent& e : Events()) {
        if (e.kind == CallbackEvent::Text)
            out.push_back(e);
    }
    return out;
}

std::vector<CallbackEvent> CallbackRecorder::Stamps(int32_t flag)
{
    std::vector<CallbackEvent> out;
    for (const CallbackEvent& e : Events()) {
        if (e.kind == CallbackEvent::Time && e.flag == flag)
            out.push_back(e);
    }
    return out;
}

uint64_t CallbackRecorder::TextCount()
{
    std::lock_guard lock(m_mutex);
    return m_texts;
}

uint64_t CallbackRecorder::TextBytes()
{
    std::lock_guard lock(m_mutex);
    return m_textBytes;
}

bool CallbackRecorder::WaitFor(const std::function<bool(const std::vector<CallbackEvent>&)>& done,
                               std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_events); });
}

bool CallbackRecorder::WaitForTexts(uint64_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_texts >= n; });
}

void CallbackRecorder::SetHook(std::function<void(const CallbackEvent&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

bool CallbackRecorder::WaitForTextBytes(uint64_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_textBytes >= n; });
}
