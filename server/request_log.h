#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace pelirow::server {

// One line per request on standard error: time, peer, method, path, status, size, duration and a
// short note. Never mail text. Lines are gathered and written in blocks; flush() writes the rest.
class RequestLog {
public:
    void line(std::string_view peer, std::string_view method, std::string_view path,
              unsigned status, std::size_t bytes, double milliseconds, std::string_view note);
    // Writes whatever is gathered.
    void flush();
    bool pending() const { return !m_buffer.empty(); }

private:
    std::string m_buffer;
    std::time_t m_stampSecond = 0;
    std::string m_stamp;
};

// Printable form of a request path for the log: no query, at most 200 bytes, controls as '?'.
std::string logPath(std::string_view target);

} // namespace pelirow::server
