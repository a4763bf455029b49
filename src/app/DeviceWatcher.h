#pragma once
// Watches device arrival and removal (udev, subsystems tty, usb and net) on a thread of its own and
// reports each event with its device path, which carries the device's USB ids in the form
// VID_xxxx&PID_xxxx, so the main window applies one rule to it (a network interface's path holds
// "/net/"). The signal is emitted from the monitor thread: connect
// it queued, so it is handled on the GUI thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

struct udev;
struct udev_monitor;

class DeviceWatcher : public QObject
{
    Q_OBJECT
public:
    explicit DeviceWatcher(QObject* parent = nullptr);
    ~DeviceWatcher() override;

    // False with the reason when the monitor cannot be set up; the tool goes on without hot-plug.
    bool Start(QString* error);
    // Tests make every Start fail with this reason, as a system without udev would; empty: real starts.
    static void SetStartFailure(const QString& reason);
    void Stop();

signals:
    void deviceChanged(const QString& path, bool arrival);

private:
    void Run();

    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};
