#pragma once
// Claims a serial port for this program by the device itself, not by its name: the port is resolved
// (symlinks such as /dev/serial/by-id/... followed) and an exclusive flock is taken on the device, so
// a second program cannot reach a held port through another name. On the way it tells why a port
// cannot be used: no such device, not a serial port, permission denied, or in use.
//
// Lives on the serial I/O thread; the lock is held until Release() or destruction.

#include "device/BridgeLibrary.h"

#include <string>

class PortLock
{
public:
    PortLock() = default;
    ~PortLock() { Release(); }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // kErrNone with the lock held and ResolvedPath() set; otherwise the reason and nothing held.
    BridgeError Acquire(const std::string& portName);
    void Release();
    const std::string& ResolvedPath() const { return m_resolved; }

private:
    int m_fd = -1;
    std::string m_resolved;
};
