/*
 * Gathers one text line per request in a buffer and has a separate thread write it out. The buffer
 * belongs to the calling thread and takes no lock. When it is large enough, or on request, it
 * moves as one block into a queue under the mutex, where the writer swaps out the whole queue and
 * writes it with the lock released. Stopping hands over the last block before it raises the stop
 * flag, so the writer drains the queue before it ends. The free functions shorten peer addresses
 * and paths for the log and find out where a descriptor leads.
 */
#include "request_log.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pelirow::server {

namespace {

constexpr std::size_t kHandOverAt = 32 * 1024;
// Memory the log may hold while its output does not keep up; past it, lines are counted, not kept.
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

constexpr std::pair<LogPeer, std::string_view> kLogPeerNames[] = {
    {LogPeer::Full, "full"}, {LogPeer::Prefix, "prefix"}, {LogPeer::None, "none"}};

} // namespace

std::optional<LogPeer> logPeerNamed(std::string_view name)
{
    for (const auto& [peer, peerName] : kLogPeerNames)
        if (name == peerName)
            return peer;
    return std::nullopt;
}

std::string_view logPeerName(LogPeer peer)
{
    for (const auto& [known, name] : kLogPeerNames)
        if (peer == known)
            return name;
    return {};
}

std::string networkPrefix(std::string_view text)
{
    namespace ip = boost::asio::ip;
    // The parser takes a C string and would stop at a NUL, accepting an address with anything
    // after it.
    if (text.find('\0') != std::string_view::npos)
        return "-";
    boost::system::error_code ec;
    const ip::address address = ip::make_address(std::string(text), ec);
    if (ec)
        return "-";
    if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
        ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
        std::fill(bytes.begin() + 6, bytes.end(), 0); // 48 bits stay
        return ip::address_v6(bytes).to_string() + "/48";
    }
    ip::address_v4::bytes_type bytes =
        address.is_v4() ? address.to_v4().to_bytes()
                        : ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_bytes();
    bytes[3] = 0;
    return ip::address_v4(bytes).to_string() + "/24";
}

std::string peerForLog(LogPeer form, std::string_view peer)
{
    switch (form) {
    case LogPeer::Prefix:
        return networkPrefix(peer);
    case LogPeer::None:
        return "-";
    case LogPeer::Full:
        break;
    }
    return std::string(peer);
}

LogOutput logOutputOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return {LogOutput::Kind::Discarded};
    // JOURNAL_STREAM is "DEVICE:INODE", in decimal.
    if (const char* journal = std::getenv("JOURNAL_STREAM")) {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        char rest = 0;
        // The %c catches trailing text: "8:123" converts two fields and may match, "8:123x"
        // converts three and is no match.
        if (std::sscanf(journal, "%llu:%llu%c", &device, &inode, &rest) == 2 &&
            device == static_cast<unsigned long long>(status.st_dev) &&
            inode == static_cast<unsigned long long>(status.st_ino))
            return {LogOutput::Kind::Journal};
    }
    if (::isatty(fd))
        return {LogOutput::Kind::Terminal};
    std::array<char, 4096> path{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size() - 1);
    const std::string target(path.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    if (S_ISREG(status.st_mode))
        return {LogOutput::Kind::File, target};
    if (S_ISCHR(status.st_mode) && target == "/dev/null")
        return {LogOutput::Kind::Discarded};
    return {LogOutput::Kind::Other};
}

// m_writer is declared last in the class, so the mutex, queue and flags exist before the thread
// starts using them.
RequestLog::RequestLog(LogPeer peers, int output)
    : m_peers(peers), m_output(output), m_writer([this] { writerLoop(); })
{
}

void RequestLog::writeAll(const std::string& text) const
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_output, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Lines lost here are not counted by droppedLines(), which knows only blocks refused by
        // flush().
        if (n <= 0)
            return; // an output that cannot be written loses the lines, never the server
        done += static_cast<std::size_t>(n);
    }
}

RequestLog::~RequestLog()
{
    stop();
}

void RequestLog::line(std::string_view peer, std::string_view method, std::string_view path,
                      unsigned status, std::size_t bytes, double milliseconds,
                      std::string_view note)
{
    const std::time_t now = std::time(nullptr);
    // The time is formatted again only when the second changes; lines within one second share the
    // stamp.
    if (now != m_stampSecond) {
        m_stamp = localTimeText(now, "%Y-%m-%d %H:%M:%S");
        m_stampSecond = now;
    }
    char numbers[64];
    const int n =
        std::snprintf(numbers, sizeof numbers, " %u %zu %.2fms", status, bytes, milliseconds);
    m_buffer += m_stamp;
    m_buffer += ' ';
    if (m_peers == LogPeer::Full)
        m_buffer += peer;
    else
        m_buffer += peerForLog(m_peers, peer);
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
        // A block is queued or dropped whole. With 16,760,000 bytes queued, a block of 32,800
        // would make 16,792,800, past 16,777,216, so all its lines are counted as dropped.
        if (m_queuedBytes + m_buffer.size() > kMaxQueuedBytes) {
            m_dropped += m_bufferLines;
            m_droppedInAll += m_bufferLines;
        } else {
            // The size is added before the move, which leaves m_buffer with unspecified contents.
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
    // This must come before m_stopping is set, or the writer could end with the last block still
    // unwritten. A second call finds an empty buffer and no joinable thread, so the destructor may
    // follow an explicit stop().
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
            // Stopping alone does not end the loop: queued blocks and an untold drop count are
            // written first.
            if (m_queue.empty() && !m_dropped && m_stopping)
                return;
            blocks.swap(m_queue);
            m_queuedBytes = 0;
            dropped = m_dropped;
            m_dropped = 0;
        }
        for (const std::string& block : blocks)
            writeAll(block);
        // Without this the next swap would put written blocks back into the queue, to be written
        // again.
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
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and turn
    // into '?'. Space is replaced too, as it separates the fields of a log line.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F)
            c = '?';
    if (cut)
        out += "...";
    return out;
}

} // namespace pelirow::server
