#include "PortLock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

BridgeError OpenErrorOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return kErrPermission;
    case EBUSY: // TIOCEXCL set by the program that holds it
        return kErrInUse;
    case EISDIR:
        return kErrNotSerial;
    default: // ENOENT, ENXIO, ENODEV: nothing (or nothing any more) behind the name
        return kErrNoSuchPort;
    }
}

} // namespace

BridgeError PortLock::Acquire(const std::string& portName)
{
    Release();
    char resolved[PATH_MAX];
    if (!realpath(portName.c_str(), resolved))
        return OpenErrorOf(errno);
    struct stat info
    {
    };
    if (stat(resolved, &info) != 0)
        return OpenErrorOf(errno);
    if (!S_ISCHR(info.st_mode))
        return kErrNotSerial;
    const int fd = open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenErrorOf(errno);
    if (!isatty(fd)) { // /dev/null, /dev/zero and other character devices
        close(fd);
        return kErrNotSerial;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? kErrInUse : kErrNoSuchPort;
    }
    m_fd = fd;
    m_resolved = resolved;
    return kErrNone;
}

void PortLock::Release()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_resolved.clear();
}
