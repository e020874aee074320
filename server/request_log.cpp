#include "request_log.h"

#include "text.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace pelirow::server {

namespace {

constexpr std::size_t kHandOverAt = 32 * 1024;
// Memory the log may hold while its output does not keep up; past it, lines are counted, not kept.
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

void writeAll(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // an output that cannot be written loses the lines, never the server
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

RequestLog::RequestLog() : m_writer([this] { writerLoop(); }) {}

RequestLog::~RequestLog()
{
    stop();
}

void RequestLog::line(std::string_view peer, std::string_view method, std::string_view path,
                      unsigned status, std::size_t bytes, double milliseconds,
                      std::string_view note)
{
    const std::time_t now = std::time(nullptr);
    if (now != m_stampSecond) {
        m_stamp = localTimeText(now, "%Y-%m-%d %H:%M:%S");
        m_stampSecond = now;
    }
    char numbers[64];
    const int n =
        std::snprintf(numbers, sizeof numbers, " %u %zu %.2fms", status, bytes, milliseconds);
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
    ++m_bufferLines;
    if (m_buffer.size() >= kHandOverAt)
        flush();
}

void RequestLog::flush()
{
    if (m_buffer.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_queuedBytes + m_buffer.size() > kMaxQueuedBytes) {
            m_dropped += m_bufferLines;
            m_droppedInAll += m_bufferLines;
        } else {
            m_queuedBytes += m_buffer.size();
            m_queue.push_back(std::move(m_buffer));
        }
    }
    m_buffer = std::string();
    m_buffer.reserve(kHandOverAt + 512);
    m_bufferLines = 0;
    m_wake.notify_one();
}

std::uint64_t RequestLog::droppedLines() const
{
    std::lock_guard lock(m_mutex);
    return m_droppedInAll;
}

void RequestLog::stop()
{
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_writer.joinable())
        m_writer.join();
}

void RequestLog::writerLoop()
{
    std::vector<std::string> blocks;
    for (;;) {
        std::size_t dropped = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_dropped || m_stopping; });
            if (m_queue.empty() && !m_dropped && m_stopping)
                return;
            blocks.swap(m_queue);
            m_queuedBytes = 0;
            dropped = m_dropped;
            m_dropped = 0;
        }
        for (const std::string& block : blocks)
            writeAll(block);
        blocks.clear();
        if (dropped)
            writeAll("pelirow-server: " + std::to_string(dropped) +
                     " log lines dropped: the log output did not keep up\n");
    }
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
