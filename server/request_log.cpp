#include "request_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pelirow::server {

namespace {
constexpr std::size_t kFlushAt = 32 * 1024;
}

void RequestLog::line(std::string_view peer, std::string_view method, std::string_view path,
                      unsigned status, std::size_t bytes, double milliseconds,
                      std::string_view note)
{
    const std::time_t now = std::time(nullptr);
    if (now != m_stampSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        char buffer[32];
        m_stamp.assign(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local));
        m_stampSecond = now;
    }
    char numbers[64];
    const int n = std::snprintf(numbers, sizeof numbers, " %u %zu %.2fms", status, bytes,
                                milliseconds);
    m_buffer += m_stamp;
    m_buffer += ' ';
    m_buffer += peer;
    m_buffer += ' ';
    m_buffer += method;
    m_buffer += ' ';
    m_buffer += path;
    m_buffer.append(numbers, static_cast<std::size_t>(n > 0 ? n : 0));
    if (!note.empty()) {
        m_buffer += ' ';
        m_buffer += note;
    }
    m_buffer += '\n';
    if (m_buffer.size() >= kFlushAt)
        flush();
}

void RequestLog::flush()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(STDERR_FILENO, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a log that cannot be written is dropped, never waited for
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
}

std::string logPath(std::string_view target)
{
    std::string_view path = target.substr(0, target.find('?'));
    const bool cut = path.size() > 200;
    if (cut)
        path = path.substr(0, 200);
    std::string out(path);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F)
            c = '?';
    if (cut)
        out += "...";
    return out;
}

} // namespace pelirow::server
