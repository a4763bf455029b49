#include "VirtualPeer.h"

#include <QCanBus>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QVariant>

VirtualPeer::VirtualPeer(const QString& interfaceName)
{
    m_context.moveToThread(&m_thread);
    m_thread.start();
    Run([&] {
        m_device = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interfaceName);
        if (!m_device)
            return;
        // It sends CAN FD frames too (virtualcan refuses them without the key); classic ones are unchanged.
        m_device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
        QObject::connect(m_device, &QCanBusDevice::framesReceived, &m_context, [this] {
            const QList<QCanBusFrame> frames = m_device->readAllFrames();
            std::lock_guard lock(m_mutex);
            m_frames.insert(m_frames.end(), frames.begin(), frames.end());
            m_changed.notify_all();
        });
        QEventLoop loop;
        QObject::connect(m_device, &QCanBusDevice::stateChanged, &loop, [&](QCanBusDevice::CanBusDeviceState state) {
            if (state == QCanBusDevice::ConnectedState || state == QCanBusDevice::UnconnectedState)
                loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (m_device->connectDevice() && m_device->state() != QCanBusDevice::ConnectedState)
            loop.exec();
        m_connected = m_device->state() == QCanBusDevice::ConnectedState;
    });
}

VirtualPeer::~VirtualPeer()
{
    Run([&] {
        delete m_device;
        m_device = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
}

bool VirtualPeer::Send(const QCanBusFrame& frame)
{
    bool written = false;
    Run([&] { written = m_device && m_device->writeFrame(frame); });
    return written;
}

bool VirtualPeer::WaitForFrames(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= n; });
}

std::vector<QCanBusFrame> VirtualPeer::Frames()
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void VirtualPeer::Clear()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
}

quint16 FreeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
