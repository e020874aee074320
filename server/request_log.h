#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelirow::server {

// What the request log writes of the network address of the computer that asked. Only the log:
// pins, limits and the teacher's pages always use the whole address.
enum class LogPeer : std::uint8_t {
    Full,   // all of it
    Prefix, // its network alone: the /24 of IPv4, the /48 of IPv6
    None,   // "-"
};
// "full", "prefix" or "none" (as --log-peer takes them); nothing for any other text.
std::optional<LogPeer> logPeerNamed(std::string_view name);
std::string_view logPeerName(LogPeer peer);
// The network of a numeric address: "192.0.2.0/24" for 192.0.2.7, "2001:db8:1::/48" for
// 2001:db8:1:2::5. An IPv4-mapped IPv6 address (a dual-stack listener's IPv4 client) counts as
// IPv4. "-" for anything that is no address, so that nothing else ever stands in its place.
std::string networkPrefix(std::string_view address);
// `peer` as the log writes it under `form`.
std::string peerForLog(LogPeer form, std::string_view peer);

// Where the log's lines end up, for the teacher's page that says so: standard error leads to
// systemd's journal, a file, a terminal, nowhere (/dev/null), or another program (a pipe).
struct LogOutput {
    enum class Kind : std::uint8_t { Journal, File, Terminal, Discarded, Other };
    Kind kind = Kind::Other;
    std::string path = {}; // a file's
};
// Where the descriptor `fd` leads. The journal is known by JOURNAL_STREAM, which systemd sets to
// the device and inode of the stream it gave the service.
LogOutput logOutputOf(int fd);

inline constexpr int kStandardError = 2;

// One line per request on standard error (or `output`): time, peer (as `peers` says), method,
// path, status, size, duration and a short note. Never mail text. The HTTP thread gathers
// lines; a thread of the log's own writes them, so that a slow disk or pipe never holds up a
// request.
class RequestLog {
public:
    explicit RequestLog(LogPeer peers = LogPeer::Full, int output = kStandardError);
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
    void writeAll(const std::string& text) const;

    const LogPeer m_peers;
    const int m_output;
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
