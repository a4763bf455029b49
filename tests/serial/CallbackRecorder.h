#pragma once
// Records what the bridge library's callbacks deliver, in order, with the delivering thread.
// Install() registers it with the library; one recorder per test process (the callbacks are plain
// functions). An optional hook runs after each event is recorded, outside the lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CallbackEvent
{
    enum Kind
    {
        Time,
        Text,
        Status,
    } kind = Time;
    int32_t ms = 0;
    int32_t flag = 0;
    std::string text;
    std::thread::id thread;
};

class CallbackRecorder
{
public:
    static CallbackRecorder& Instance();
    // Registers the callbacks with the library and clears what was recorded.
    void Install();
    void Uninstall();

    void Clear();
    std::vector<CallbackEvent> Events();
    std::vector<CallbackEvent> Texts();
    std::vector<CallbackEvent> Stamps(int32_t flag);
    std::vector<std::string> Statuses();
    uint64_t TextCount();
    uint64_t TextBytes();
    // Waits (generously) until the condition holds over the events so far.
    bool WaitFor(const std::function<bool(const std::vector<CallbackEvent>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitForTexts(uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitForTextBytes(uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs after each event; set it while no traffic flows.
    void SetHook(std::function<void(const CallbackEvent&)> hook);

private:
    static int OnTime(int32_t ms, int32_t newRow);
    static void OnText(const char* text);
    static void OnStatus(const char* text);
    void Add(CallbackEvent event);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CallbackEvent> m_events;
    uint64_t m_texts = 0;
    uint64_t m_textBytes = 0;
    std::function<void(const CallbackEvent&)> m_hook;
};
