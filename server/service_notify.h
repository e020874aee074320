#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pelirow::server {

// Tells the service manager how the server stands, as systemd's Type=notify services do: a
// datagram to the socket in NOTIFY_SOCKET, without libsystemd. Nothing at all when the server
// was not started that way.
class ServiceNotify {
public:
    // From the environment: NOTIFY_SOCKET, and WATCHDOG_USEC when WATCHDOG_PID is unset or
    // this process.
    ServiceNotify();

    bool active() const { return !m_socket.empty(); }
    // How often the watchdog wants to hear from the server (half its time), or zero.
    std::chrono::microseconds watchdogInterval() const { return m_watchdogInterval; }

    void ready(std::string_view status) const;
    // From the event loop: it still turns.
    void watchdog() const;
    void stopping() const;

    // One message, "KEY=VALUE" lines; false when it could not be sent.
    bool send(std::string_view message) const;

private:
    std::string m_socket; // a path, or '\0' and an abstract name
    std::chrono::microseconds m_watchdogInterval{0};
};

} // namespace pelirow::server
