#include "app/DeviceWatcher.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

namespace {
QString& StartFailure()
{
    static QString reason;
    return reason;
}
} // namespace

DeviceWatcher::DeviceWatcher(QObject* parent) : QObject(parent) {}

void DeviceWatcher::SetStartFailure(const QString& reason)
{
    StartFailure() = reason;
}

DeviceWatcher::~DeviceWatcher()
{
    Stop();
}

bool DeviceWatcher::Start(QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error =
                QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
        Stop();
        return false;
    };
    if (!StartFailure().isEmpty()) {
        if (error)
            *error = StartFailure();
        return false;
    }
    m_udev = udev_new();
    if (!m_udev)
        return fail("udev is not available");
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor)
        return fail("cannot create the udev monitor");
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "net", nullptr) < 0)
        return fail("cannot watch the tty, usb and net subsystems");
    if (udev_monitor_enable_receiving(m_monitor) < 0)
        return fail("cannot receive udev events");
    if (pipe2(m_stopPipe, O_CLOEXEC) < 0)
        return fail("cannot create the monitor's stop pipe");
    m_thread = std::thread([this] { Run(); });
    return true;
}

void DeviceWatcher::Stop()
{
    if (m_thread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = write(m_stopPipe[1], &byte, 1);
        m_thread.join();
    }
    for (int& fd : m_stopPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
}

void DeviceWatcher::Run()
{
    pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        udev_device* device = udev_monitor_receive_device(m_monitor);
        if (!device)
            continue;
        const char* action = udev_device_get_action(device);
        const bool arrival = action && std::strcmp(action, "add") == 0;
        const bool removal = action && std::strcmp(action, "remove") == 0;
        if (arrival || removal) {
            // udev carries the USB ids as properties; present them the way the rule expects them.
            const char* devpath = udev_device_get_devpath(device);
            const char* vendor = udev_device_get_property_value(device, "ID_VENDOR_ID");
            const char* model = udev_device_get_property_value(device, "ID_MODEL_ID");
            QString path = QString::fromLocal8Bit(devpath ? devpath : "");
            if (vendor && model)
                path += QStringLiteral("#VID_%1&PID_%2").arg(QString::fromLatin1(vendor), QString::fromLatin1(model));
            emit deviceChanged(path, arrival);
        }
        udev_device_unref(device);
    }
}
