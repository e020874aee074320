#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelirow::server {

// One line per request on standard error: time, peer, method, path, status, size, duration and a
// short note. Never mail text. The HTTP thread gathers lines; a thread of the log's own writes
// them, so that a slow disk or pipe never holds up a request.
class RequestLog {
public:
    RequestLog();
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void line(std::string_view peer, std::string_view method, std::string_view path,
              unsigned status, std::size_t bytes, double milliseconds, std::string_view note);
    // Hands what is gathered to the writing thread.
    void flush();
    // Writes everything handed over, then ends the writing thread.
    void stop();
    // Lines given up since the start because the output did not keep up.
    std::uint64_t droppedLines() const;

private:
    void writerLoop();

    std::string m_buffer;
    std::size_t m_bufferLines = 0;
    std::time_t m_stampSecond = 0;
    std::string m_stamp;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    std::size_t m_dropped = 0; // lines given up while the output was stuck, not yet told
    std::uint64_t m_droppedInAll = 0;
    bool m_stopping = false;
    std::thread m_writer;
};

// Printable form of a request path for the log: no query, at most 200 bytes, controls as '?'.
std::string logPath(std::string_view target);

} // namespace pelirow::server
