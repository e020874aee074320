/*
 * Sends state messages as datagrams to the Unix socket that the environment names. The constructor
 * settles the socket name and the watchdog interval once; without a name, send() returns false
 * before any system call, so ready(), watchdog() and stopping() do nothing.
 */
#include "service_notify.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pelirow::server {

ServiceNotify::ServiceNotify()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    // The name has to be shorter than sun_path because send() copies its whole size there.
    if (socket && (socket[0] == '/' || socket[0] == '@') &&
        std::strlen(socket) < sizeof(sockaddr_un::sun_path)) {
        m_socket = socket;
        if (m_socket[0] == '@')
            m_socket[0] = '\0';
    }
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    if (active() && usec && (!pid || std::strtol(pid, nullptr, 10) == ::getpid())) {
        const long long value = std::strtoll(usec, nullptr, 10);
        // Half the time given: 30000000 microseconds become 15 seconds. Text that is no number
        // parses as 0 and leaves the interval at zero.
        if (value > 0)
            m_watchdogInterval = std::chrono::microseconds(value / 2);
    }
}

bool ServiceNotify::send(std::string_view message) const
{
    if (!active())
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_socket.data(), m_socket.size());
    // Counts the name's own bytes only: an abstract name runs to the given length, so trailing
    // zeros would become part of it.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_socket.size());
    const bool sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address),
                               length) == static_cast<ssize_t>(message.size());
    ::close(fd);
    return sent;
}

void ServiceNotify::ready(std::string_view status) const
{
    send("READY=1\nSTATUS=" + std::string(status));
}

void ServiceNotify::watchdog() const
{
    send("WATCHDOG=1");
}

void ServiceNotify::stopping() const
{
    send("STOPPING=1\nSTATUS=stopping");
}

} // namespace pelirow::server
