#pragma once
// A second client on a virtual CAN bus (Qt's virtualcan plugin), on a thread of its own with its own
// event loop: it sends frames onto the bus and keeps every frame it receives. Used to check the CAN
// interface backend from the other end of the bus.

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class VirtualPeer
{
public:
    // interfaceName: what virtualcan takes, e.g. "tcp://127.0.0.1:40123/can0". The first client in a
    // process starts the bus's server on that port.
    explicit VirtualPeer(const QString& interfaceName);
    ~VirtualPeer();
    VirtualPeer(const VirtualPeer&) = delete;
    VirtualPeer& operator=(const VirtualPeer&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(const QCanBusFrame& frame);
    // Waits (generously) until n frames have arrived; false on time-out.
    bool WaitForFrames(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<QCanBusFrame> Frames();
    void Clear();

private:
    template <typename F> void Run(F f) { QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection); }

    QThread m_thread;
    QObject m_context;
    QCanBusDevice* m_device = nullptr;
    bool m_connected = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QCanBusFrame> m_frames;
};

// A TCP port nobody listens on right now, for a virtual bus of the test's own.
quint16 FreeTcpPort();
