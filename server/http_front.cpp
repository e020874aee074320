#include "http_front.h"

#include "metrics.h"
#include "pages.h"
#include "proxy_protocol.h"
#include "request_log.h"

#include <algorithm>
#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace pelirow::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Bytes read and not yet parsed: a request line, a head, a chunk's size line or a trailer
// section that never ends is cut here.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
// A keep-alive connection waits this long for its next request: longer than the pupils'
// computers wait between polls, shorter than a head may take once it has begun.
constexpr auto kKeepAliveIdle = 40s;
constexpr auto kHeadTimeout = 60s;  // reading a request's head, from its first byte
constexpr auto kBodyTimeout = 60s;  // reading a request's body
constexpr auto kWriteTimeout = 20s; // writing a whole reply, however slowly read
constexpr auto kLingerTimeout = 2s; // draining an unread body before closing
// A TLS connection's first byte, and then its handshake, each within this: a browser takes
// milliseconds.
constexpr auto kHandshakeTimeout = 10s;
// Connections open at the peak of a burst before the memory they freed is handed back to the
// system once half of them have gone.
constexpr std::size_t kTrimAfterPeak = 256;
// The kernel's send buffer of a connection: a reader who reads nothing holds no more.
constexpr int kSendBufferBytes = 128 * 1024;
constexpr auto kLimitLogInterval = 60s; // one line a minute about a limit reached
constexpr auto kTlsCloseTimeout = 1s;   // waiting for the peer's close_notify
constexpr std::size_t kLingerLimit = 64 * 1024 * 1024;
constexpr std::size_t kDiscardBytes = 16 * 1024;

std::string_view reasonPhrase(unsigned status)
{
    return http::obsolete_reason(static_cast<http::status>(status));
}

const std::string& httpDate()
{
    static thread_local std::time_t last = 0;
    static thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                      kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900,
                      utc.tm_hour, utc.tm_min, utc.tm_sec);
        text = buffer;
        last = now;
    }
    return text;
}

// The peer went away or was too slow: nothing to answer.
bool isNetworkEnd(const beast::error_code& ec)
{
    if (!ec)
        return false;
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == beast::error::timeout || ec == asio::error::operation_aborted ||
           ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe ||
           ec.category() != beast::error_code(http::error::end_of_stream).category();
}

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What the front needs of a session of either transport.
class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void stopIfIdle() = 0;
};

// One line about a limit reached, then at most one a minute, with how often it was reached.
class LimitNotice {
public:
    explicit LimitNotice(const char* what) : m_what(what) {}
    void reached()
    {
        ++m_count;
        const auto now = std::chrono::steady_clock::now();
        if (m_logged && now - m_last < kLimitLogInterval)
            return;
        std::fprintf(stderr, "pelirow-server: %s (%llu times since the last such line)\n", m_what,
                     static_cast<unsigned long long>(m_count));
        m_logged = true;
        m_last = now;
        m_count = 0;
    }

private:
    const char* m_what;
    bool m_logged = false;
    std::chrono::steady_clock::time_point m_last;
    std::uint64_t m_count = 0;
};

} // namespace

bool headersAreSafe(const Response& response)
{
    auto safe = [](std::string_view value) {
        return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    };
    if (!safe(response.contentType) || !safe(response.location) || !safe(response.allow))
        return false;
    return std::all_of(response.headers.begin(), response.headers.end(), [&](const auto& header) {
        return safe(header.first) && safe(header.second) &&
               header.first.find(':') == std::string::npos;
    });
}

struct HttpFront::Shared {
    RequestHandler& handler;
    RequestLog& log;
    Metrics& metrics;
    Settings settings;
    bool stopping = false;
    std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions = {};
    std::unordered_map<std::string, std::size_t> connectionsFrom = {}; // by network address
    std::unordered_map<std::string, std::size_t> handshakesFrom = {};  // unfinished, by address
    std::size_t peakSessions = 0; // since memory was last handed back
    LimitNotice connectionCap{"a network address reached --max-connections-per-address; "
                              "further connections from it are closed"};
    LimitNotice handshakeCap{"a network address has too many TLS handshakes under way; "
                             "further connections from it are closed"};

    void opened(SessionBase* session, std::weak_ptr<SessionBase> weak)
    {
        sessions[session] = std::move(weak);
        peakSessions = std::max(peakSessions, sessions.size());
    }
    // After a burst (thousands of connections, say) glibc keeps what they freed: once half of
    // the peak has gone, it goes back to the system.
    void closed(SessionBase* session)
    {
        sessions.erase(session);
        if (peakSessions >= kTrimAfterPeak && sessions.size() * 2 < peakSessions) {
            malloc_trim(0);
            peakSessions = sessions.size();
        }
    }
    static void count(std::unordered_map<std::string, std::size_t>& table, const std::string& key,
                      int by)
    {
        if (by > 0) {
            ++table[key];
            return;
        }
        const auto found = table.find(key);
        if (found != table.end() && --found->second == 0)
            table.erase(found);
    }
    LimitNotice descriptorLimit{"out of file descriptors: new connections wait (raise the "
                                "server's descriptor limit, LimitNOFILE)"};
};

namespace {

// One connection. The HTTP logic is written once for both transports: `Stream` is a plain
// tcp_stream or an ssl_stream over one, and deadlines, shutdowns and draining go to the TCP
// stream underneath either way.
template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

public:
    // `streamArgs` follow the socket into the stream's constructor (the TLS context for TLS).
    template <class... StreamArgs>
    Session(std::shared_ptr<HttpFront::Shared> shared, tcp::socket socket, std::string peer,
            StreamArgs&... streamArgs)
        : m_stream(std::move(socket), streamArgs...), m_shared(std::move(shared)),
          m_peer(std::move(peer))
    {
        HttpFront::Shared::count(m_shared->connectionsFrom, m_peer, +1);
        if (kTls)
            HttpFront::Shared::count(m_shared->handshakesFrom, m_peer, +1);
        m_handshaking = kTls;
    }

    ~Session() override
    {
        handshakeOver();
        HttpFront::Shared::count(m_shared->connectionsFrom, m_peer, -1);
        m_shared->closed(this);
    }

    void start()
    {
        m_shared->opened(this, this->weak_from_this());
        if constexpr (kTls)
            handshake();
        else
            readHeader();
    }

    void stopIfIdle() override
    {
        if (!m_idle)
            return;
        if constexpr (kTls) {
            // Ending the wait for a request lets it close with close_notify (see onHeader).
            if (m_secured) {
                beast::error_code ec;
                tcpStream().socket().cancel(ec);
                return;
            }
        }
        closeNow();
    }

private:
    beast::tcp_stream& tcpStream() { return beast::get_lowest_layer(m_stream); }

    void handshake()
    {
        // A stop need not wait for a peer that has not asked for anything yet.
        m_idle = true;
        m_started = std::chrono::steady_clock::now();
        tcpStream().expires_after(kHandshakeTimeout);
        m_stream.async_handshake(
            ssl::stream_base::server,
            [self = this->shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
    }

    void handshakeOver()
    {
        if (m_handshaking)
            HttpFront::Shared::count(m_shared->handshakesFrom, m_peer, -1);
        m_handshaking = false;
    }

    void onHandshake(beast::error_code ec)
    {
        handshakeOver();
        m_idle = false;
        if (ec) {
            // Plain HTTP, a client refusing the certificate, a port scan: one line, then close.
            // A peer that left without a word, or a stop, is not worth a line.
            if (ec != asio::error::eof && ec != asio::error::operation_aborted) {
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - m_started)
                                      .count();
                const std::string note = ec == beast::error::timeout
                                             ? std::string("tls handshake timed out")
                                             : "tls handshake failed: " + ec.message();
                m_shared->log.line(m_peer, "-", "-", 0, 0, ms, note);
            }
            return closeNow();
        }
        m_secured = true;
        readHeader();
    }

    void readHeader()
    {
        if (m_shared->stopping) {
            finish();
            return;
        }
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kMaxRequestBody);
        m_method = "-";
        m_target = "-";
        if (m_buffer.size() != 0 || bytesWaitingInTls()) {
            readHead(); // the next request came with the last one
            return;
        }
        // Waiting for the next request, the connection is idle: its first bytes end the wait.
        m_idle = true;
        tcpStream().expires_after(kKeepAliveIdle);
        m_stream.async_read_some(
            m_buffer.prepare(beast::read_size(m_buffer, 1536)),
            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                self->m_buffer.commit(n);
                if (ec == asio::error::operation_aborted && self->m_shared->stopping)
                    return self->finish(); // stopped while waiting for a request
                if (ec)
                    return self->closeNow();
                self->readHead();
            });
    }

    bool bytesWaitingInTls()
    {
        if constexpr (kTls)
            return SSL_pending(m_stream.native_handle()) > 0;
        return false;
    }

    // The rest of a head that has begun, within its own deadline.
    void readHead()
    {
        m_idle = false;
        tcpStream().expires_after(kHeadTimeout);
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        m_idle = false;
        m_started = std::chrono::steady_clock::now();
        if (ec == asio::error::operation_aborted && m_shared->stopping)
            return finish(); // stopped while waiting for a request
        if (ec == http::error::header_limit)
            return respondPlain(431, "request head too large");
        if (ec == http::error::buffer_overflow)
            return respondPlain(400, "request line too long");
        if (ec == http::error::body_limit) {
            // A Content-Length past the limit is refused as soon as the head is read.
            m_method = std::string(m_parser->get().method_string());
            m_target = std::string(m_parser->get().target());
            return respondTooLarge();
        }
        if (isNetworkEnd(ec))
            return closeNow();
        if (ec)
            return respondPlain(400, "malformed request");

        const auto& request = m_parser->get();
        m_method = std::string(request.method_string());
        m_target = std::string(request.target());
        if (const std::optional<std::string_view> fault = framingFault(request))
            return respondPlain(400, *fault);
        const auto length = m_parser->content_length();
        if (length && *length > kMaxRequestBody)
            return respondTooLarge();
        if (m_parser->is_done())
            return dispatch();

        const auto expect = request[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            tcpStream().expires_after(kWriteTimeout);
            asio::async_write(m_stream, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (ec)
                                      return self->closeNow();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody()
    {
        tcpStream().expires_after(kBodyTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->onBody(ec);
                         });
    }

    // What makes the request's framing ambiguous, so that a proxy in front could read it as
    // other requests than this server does.
    static std::optional<std::string_view>
    framingFault(const http::request<http::string_body>& request)
    {
        const auto hosts = request.count(http::field::host);
        if (hosts > 1 || (hosts == 0 && request.version() >= 11))
            return hosts > 1 ? "host repeated" : "host missing";
        const auto codings = request.count(http::field::transfer_encoding);
        if (codings == 0)
            return std::nullopt;
        // HTTP/1.0 has no chunked coding: a proxy of that version would read the body as the
        // next request.
        if (request.version() < 11)
            return "transfer encoding in HTTP/1.0";
        std::string_view coding = request[http::field::transfer_encoding];
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
            coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.remove_suffix(1);
        if (codings > 1 || !beast::iequals(coding, "chunked") ||
            request.count(http::field::content_length) != 0)
            return "transfer encoding";
        return std::nullopt;
    }

    void onBody(beast::error_code ec)
    {
        if (ec == http::error::body_limit)
            return respondTooLarge();
        if (ec == http::error::buffer_overflow)
            return respondPlain(400, "chunk line too long");
        if (isNetworkEnd(ec))
            return closeNow();
        if (ec)
            return respondPlain(400, "malformed request body");
        dispatch();
    }

    void dispatch()
    {
        auto& request = m_parser->get();
        m_keepAlive = request.keep_alive();
        m_http10 = request.version() < 11;
        m_head = request.method() == http::verb::head;
        Request r;
        r.method = m_method;
        r.target = m_target;
        r.contentType = std::string(request[http::field::content_type]);
        r.host = std::string(request[http::field::host]);
        r.origin = std::string(request[http::field::origin]);
        r.referer = std::string(request[http::field::referer]);
        r.acceptLanguage = std::string(request[http::field::accept_language]);
        for (const auto& field : request) {
            if (field.name() != http::field::cookie)
                continue;
            if (!r.cookie.empty())
                r.cookie += "; ";
            r.cookie += field.value();
        }
        r.peer = m_peer;
        r.body = std::move(request.body());
        m_parser.reset();
        // A send waits for the store; that wait has no deadline of its own.
        tcpStream().expires_never();
        m_awaitingReply = true;
        try {
            m_shared->handler.handle(std::move(r),
                                     [self = this->shared_from_this()](Response response) {
                                         self->respond(std::move(response), false, false);
                                     });
        } catch (...) {
            // No request may take the server down: answer it and carry on.
            if (m_awaitingReply)
                respondInternalError();
        }
    }

    void respondInternalError()
    {
        Response response;
        try {
            response = m_shared->handler.internalError(m_target);
        } catch (...) {
            response.body = "<!DOCTYPE html><html><body><p>internal error</p></body></html>\n";
        }
        response.status = 500;
        response.note = "internal error";
        respond(std::move(response), true, false);
    }

    void respondPlain(unsigned status, std::string_view note)
    {
        Response response;
        response.status = status;
        response.body = "<!DOCTYPE html><html><body><p>" + std::string(reasonPhrase(status)) +
                        "</p></body></html>\n";
        response.note = std::string(note);
        m_awaitingReply = true;
        respond(std::move(response), true, false);
    }

    void respondTooLarge()
    {
        // The body stays unread: answer, then drain what the peer still sends before closing,
        // so that it reads the answer instead of a reset connection.
        m_awaitingReply = true;
        Response response;
        try {
            response = m_shared->handler.tooLarge(m_target);
        } catch (...) {
            response.status = 413;
            response.note = "too large";
        }
        respond(std::move(response), true, true);
    }

    void respond(Response response, bool close, bool linger)
    {
        if (!m_awaitingReply)
            return;
        m_awaitingReply = false;
        if (!headersAreSafe(response)) {
            // A value that would end the head early is a fault of the server: nothing of it
            // goes out.
            Response fault;
            fault.status = 500;
            fault.body = "<!DOCTYPE html><html><body><p>internal error</p></body></html>\n";
            fault.note = "unsafe header value";
            response = std::move(fault);
            close = true;
        }
        const bool keepAlive = m_keepAlive && !close && !m_shared->stopping;
        m_response = std::move(response);

        // The head is written here rather than by Beast's serializer, which costs a quarter of a
        // poll's work; Beast gives the reason phrase.
        std::string& head = m_headText;
        head.clear();
        head += "HTTP/1.1 ";
        head += std::to_string(m_response.status);
        head += ' ';
        head += reasonPhrase(m_response.status);
        head += "\r\nDate: ";
        head += httpDate();
        head += "\r\nServer: pelirow-server\r\nContent-Type: ";
        head += m_response.contentType;
        head += "\r\nContent-Length: ";
        head += std::to_string(m_response.body.size());
        // Every page: no framing by other sites, no sniffing, and by default nothing loaded
        // but the page's own styles; the teacher's pages give their own policy.
        head += "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";
        const bool ownPolicy = std::any_of(
            m_response.headers.begin(), m_response.headers.end(),
            [](const auto& header) { return header.first == "Content-Security-Policy"; });
        if (!ownPolicy)
            head += "Content-Security-Policy: " + schoolPagePolicy() + "\r\n";
        if (m_response.noStore)
            head += "Cache-Control: no-store\r\n";
        // Over HTTPS, browsers are to come back only that way (a year).
        if (kTls)
            head += "Strict-Transport-Security: max-age=31536000\r\n";
        if (!m_response.location.empty())
            head += "Location: " + m_response.location + "\r\n";
        if (!m_response.allow.empty())
            head += "Allow: " + m_response.allow + "\r\n";
        for (const auto& [name, value] : m_response.headers)
            head += name + ": " + value + "\r\n";
        if (!keepAlive)
            head += "Connection: close\r\n";
        else if (m_http10)
            head += "Connection: keep-alive\r\n";
        head += "\r\n";

        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        const double ms = seconds * 1000;
        m_shared->metrics.answered(m_response.route, m_response.status, seconds,
                                   m_response.refusal);
        if (!m_response.unlogged)
            m_shared->log.line(m_peer, m_method, logPath(m_target), m_response.status,
                               m_response.body.size(), ms, m_response.note);

        std::array<asio::const_buffer, 2> buffers = {
            asio::buffer(head), m_head ? asio::const_buffer() : asio::buffer(m_response.body)};
        tcpStream().expires_after(kWriteTimeout);
        asio::async_write(m_stream, buffers,
                          [self = this->shared_from_this(), keepAlive, linger](beast::error_code ec,
                                                                               std::size_t) {
                              // What an idle connection keeps of its last answer: nothing.
                              self->m_response = Response{};
                              self->m_headText = std::string();
                              if (ec)
                                  return self->closeNow();
                              if (linger)
                                  return self->lingerClose();
                              if (!keepAlive)
                                  return self->finish();
                              self->m_head = false;
                              self->readHeader();
                          });
    }

    // The unread bytes are thrown away as they come, so over TLS they are read as raw TCP: no
    // need to decrypt them, and no TLS record is sent after the reply.
    void lingerClose()
    {
        beast::error_code ec;
        tcpStream().socket().shutdown(tcp::socket::shutdown_send, ec);
        tcpStream().expires_after(kLingerTimeout);
        drain();
    }

    void drain()
    {
        if (!m_discard)
            m_discard = std::make_unique<char[]>(kDiscardBytes);
        tcpStream().async_read_some(
            asio::buffer(m_discard.get(), kDiscardBytes),
            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                self->m_drained += n;
                if (ec || self->m_drained > kLingerLimit)
                    return self->closeNow();
                self->drain();
            });
    }

    // An orderly end after a reply or while idle: over TLS, close_notify first, waiting only
    // briefly for the peer's own.
    void finish()
    {
        if constexpr (kTls) {
            if (m_secured) {
                m_secured = false;
                tcpStream().expires_after(kTlsCloseTimeout);
                m_stream.async_shutdown(
                    [self = this->shared_from_this()](beast::error_code) { self->closeNow(); });
                return;
            }
        }
        closeNow();
    }

    void closeNow()
    {
        beast::error_code ec;
        tcpStream().socket().shutdown(tcp::socket::shutdown_both, ec);
        tcpStream().socket().close(ec);
    }

    Stream m_stream;
    std::shared_ptr<HttpFront::Shared> m_shared;
    beast::flat_buffer m_buffer{kReadBufferLimit};
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_peer;
    std::string m_method;
    std::string m_target;
    Response m_response;               // while it is written
    std::string m_headText;            // likewise
    std::unique_ptr<char[]> m_discard; // only while draining an unread body
    std::size_t m_drained = 0;
    std::chrono::steady_clock::time_point m_started;
    bool m_keepAlive = false;
    bool m_http10 = false;
    bool m_head = false;
    bool m_idle = false;
    bool m_awaitingReply = false;
    bool m_secured = false; // the TLS handshake is done and no shutdown begun
    bool m_handshaking = false;
};

// A connection before its session: its socket, a deadline, and its place among the front's
// connections, so that a stop closes it.
class Greeting : public SessionBase {
public:
    void stopIfIdle() override { close(); }

protected:
    Greeting(std::shared_ptr<HttpFront::Shared> shared, tcp::socket socket)
        : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_shared(std::move(shared))
    {
    }
    ~Greeting() override { m_shared->closed(this); }

    void close()
    {
        beast::error_code ec;
        m_timer.cancel();
        m_socket.close(ec);
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::shared_ptr<HttpFront::Shared> m_shared;
};

// A TLS connection until its first byte: just a socket and a timer. Its TLS state (a Session)
// is made only when the peer begins the handshake, so that connections that never do cost
// no more than a plain one; they are closed after the handshake's deadline.
class TlsGreeting final : public Greeting, public std::enable_shared_from_this<TlsGreeting> {
public:
    TlsGreeting(std::shared_ptr<HttpFront::Shared> shared, tcp::socket socket, std::string peer,
                ssl::context& tls)
        : Greeting(std::move(shared), std::move(socket)), m_peer(std::move(peer)), m_tls(tls)
    {
        HttpFront::Shared::count(m_shared->connectionsFrom, m_peer, +1);
        HttpFront::Shared::count(m_shared->handshakesFrom, m_peer, +1);
    }

    ~TlsGreeting() override
    {
        HttpFront::Shared::count(m_shared->handshakesFrom, m_peer, -1);
        HttpFront::Shared::count(m_shared->connectionsFrom, m_peer, -1);
    }

    void start()
    {
        m_shared->opened(this, weak_from_this());
        m_timer.expires_after(kHandshakeTimeout);
        m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->close();
        });
        m_socket.async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
                self->m_timer.cancel();
                if (ec || self->m_shared->stopping || !self->m_socket.is_open())
                    return self->close();
                try {
                    std::make_shared<Session<TlsStream>>(self->m_shared, std::move(self->m_socket),
                                                         self->m_peer, self->m_tls)
                        ->start();
                } catch (const std::exception&) {
                    // No memory for the TLS state: this one is dropped.
                }
            });
    }

private:
    std::string m_peer;
    ssl::context& m_tls;
};

// Serves `socket` for the network address `peer`, unless that address is past one of its caps:
// then the connection is closed at once.
void admit(const std::shared_ptr<HttpFront::Shared>& shared, tcp::socket socket, std::string peer,
           ssl::context* tls)
{
    const auto atCap = [&](const std::unordered_map<std::string, std::size_t>& counts,
                           std::size_t cap, LimitNotice& notice) {
        const auto count = counts.find(peer);
        if (count == counts.end() || count->second < cap)
            return false;
        notice.reached();
        return true;
    };
    beast::error_code ignored;
    if (atCap(shared->connectionsFrom, shared->settings.maxConnectionsPerAddress,
              shared->connectionCap) ||
        (tls && atCap(shared->handshakesFrom, shared->settings.maxHandshakesPerAddress,
                      shared->handshakeCap))) {
        socket.close(ignored);
        return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
    try {
        if (tls)
            std::make_shared<TlsGreeting>(shared, std::move(socket), std::move(peer), *tls)
                ->start();
        else
            std::make_shared<Session<PlainStream>>(shared, std::move(socket), std::move(peer))
                ->start();
    } catch (const std::exception&) {
        // No memory for the connection's TLS state, say: drop this one, keep accepting.
    }
}

// A connection from a load balancer, until its PROXY header has named the client it speaks
// for; then that client's connection as any other (its caps, its TLS, its address in the log
// and at its pins). A balancer's connection without a good header is closed: a balancer set up
// without the header would otherwise show every pupil as one address.
class ProxyGreeting final : public Greeting, public std::enable_shared_from_this<ProxyGreeting> {
public:
    ProxyGreeting(std::shared_ptr<HttpFront::Shared> shared, tcp::socket socket, std::string proxy,
                  ssl::context* tls)
        : Greeting(std::move(shared), std::move(socket)), m_proxy(std::move(proxy)), m_tls(tls)
    {
    }

    void start()
    {
        m_shared->opened(this, weak_from_this());
        m_started = std::chrono::steady_clock::now();
        m_timer.expires_after(kHandshakeTimeout);
        m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->m_timedOut = true;
            self->close();
        });
        asio::async_read(
            m_socket, asio::buffer(m_fixed),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onFixed(ec); });
    }

private:
    void onFixed(beast::error_code ec)
    {
        if (ec)
            return fail(ec, "");
        const Result<std::size_t> rest = proxyHeaderRest(m_fixed);
        if (!rest)
            return fail(ec, rest.error());
        m_rest.resize(*rest);
        asio::async_read(
            m_socket, asio::buffer(m_rest),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRest(ec); });
    }

    void onRest(beast::error_code ec)
    {
        if (ec)
            return fail(ec, "");
        const Result<std::string> client = proxyHeaderClient(m_fixed, m_rest);
        if (!client)
            return fail(ec, client.error());
        m_timer.cancel();
        if (m_shared->stopping)
            return close();
        admit(m_shared, std::move(m_socket), client->empty() ? m_proxy : *client, m_tls);
    }

    // One line for the log, unless the balancer just left or the server is stopping.
    void fail(beast::error_code ec, std::string why)
    {
        if (m_timedOut)
            why = "timed out";
        if (!why.empty() || (ec != asio::error::eof && ec != asio::error::operation_aborted)) {
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - m_started)
                                  .count();
            m_shared->log.line(m_proxy, "-", "-", 0, 0, ms,
                               why.empty() ? "proxy header not read: " + ec.message()
                                           : "proxy header refused: " + why);
        }
        close();
    }

    std::string m_proxy;
    ssl::context* m_tls;
    std::chrono::steady_clock::time_point m_started;
    bool m_timedOut = false;
    std::array<unsigned char, kProxyHeaderFixedBytes> m_fixed{};
    std::string m_rest;
};

} // namespace

namespace {

// The whole of a small file in `content` (which the caller may wipe), or why not. A
// certificate or key is never near this size.
Result<> readSmallFile(const std::string& path, std::string& content)
{
    constexpr std::size_t kLimit = 1024 * 1024;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return failure(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    content.clear();
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && content.size() <= kLimit)
        content.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (failed) {
        return failure(path + ": cannot be read");
    }
    if (content.size() > kLimit) {
        return failure(path + ": larger than 1 MiB");
    }
    return {};
}

// Whether `text` has a PEM block whose label ends in `labelEnd`: "CERTIFICATE", "PRIVATE KEY"
// (which also covers "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY").
bool hasPemBlock(std::string_view text, std::string_view labelEnd)
{
    constexpr std::string_view kBegin = "-----BEGIN ";
    for (auto at = text.find(kBegin); at != std::string_view::npos;
         at = text.find(kBegin, at + 1)) {
        const auto labelStart = at + kBegin.size();
        const auto close = text.find("-----", labelStart);
        if (close == std::string_view::npos)
            return false;
        const std::string_view label = text.substr(labelStart, close - labelStart);
        if (label.size() >= labelEnd.size() &&
            label.substr(label.size() - labelEnd.size()) == labelEnd)
            return true;
    }
    return false;
}

// Key material is wiped before its memory goes back.
struct CleansedString {
    std::string text;
    ~CleansedString() { OPENSSL_cleanse(text.data(), text.size()); }
};

} // namespace

Result<std::unique_ptr<ssl::context>> makeTlsContext(const std::string& certificateFile,
                                                     const std::string& keyFile)
{
    std::string certificate;
    CleansedString key;
    if (Result<> read = readSmallFile(certificateFile, certificate); !read)
        return failure(read.error());
    if (Result<> read = readSmallFile(keyFile, key.text); !read)
        return failure(read.error());

    try {
        auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
        SSL_CTX* native = context->native_handle();
        context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::no_compression |
                             ssl::context::single_dh_use);
        SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
        SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        // Forward secrecy and AEAD only for TLS 1.2; TLS 1.3 suites are all of that already.
        SSL_CTX_set_cipher_list(native,
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
        // Idle keep-alive connections keep no TLS buffers.
        SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);

        if (!hasPemBlock(certificate, "CERTIFICATE")) {
            return failure(certificateFile + ": holds no PEM certificate "
                                             "(-----BEGIN CERTIFICATE-----)");
        }
        if (!hasPemBlock(key.text, "PRIVATE KEY")) {
            return failure(keyFile + ": holds no PEM private key (-----BEGIN PRIVATE KEY-----)");
        }
        beast::error_code ec;
        context->use_certificate_chain(asio::buffer(certificate), ec);
        if (ec) {
            ERR_clear_error();
            return failure(certificateFile + ": not a PEM certificate (" + ec.message() + ")");
        }
        // Asked for a passphrase: there is nobody to type one, so the key cannot be used.
        bool askedPassphrase = false;
        context->set_password_callback(
            [&askedPassphrase](std::size_t, ssl::context::password_purpose) {
                askedPassphrase = true;
                return std::string();
            });
        context->use_private_key(asio::buffer(key.text), ssl::context::pem, ec);
        context->set_password_callback(
            [](std::size_t, ssl::context::password_purpose) { return std::string(); });
        if (askedPassphrase) {
            ERR_clear_error();
            return failure(keyFile + ": the key is protected by a passphrase; give the server "
                                     "a key without one");
        }
        const bool mismatch =
            ec && ERR_GET_LIB(static_cast<unsigned long>(ec.value())) == ERR_LIB_X509 &&
            ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH;
        if (ec && !mismatch) {
            ERR_clear_error();
            return failure(keyFile + ": not a usable PEM private key (" + ec.message() + ")");
        }
        // A key of another type than the certificate's passes loading but fails this check.
        if (mismatch || SSL_CTX_check_private_key(native) != 1) {
            ERR_clear_error();
            return failure(keyFile + ": the key does not match the certificate in " +
                           certificateFile);
        }
        return context;
    } catch (const std::exception& e) {
        ERR_clear_error();
        return failure(std::string("cannot set up TLS: ") + e.what());
    }
}

HttpFront::HttpFront(asio::io_context& io, RequestHandler& handler, RequestLog& log,
                     Metrics& metrics, Settings settings, ssl::context* tls)
    : m_io(io), m_tls(tls), m_acceptor(io), m_retry(io),
      m_shared(std::make_shared<Shared>(
          Shared{.handler = handler, .log = log, .metrics = metrics, .settings = settings}))
{
}

std::size_t HttpFront::openConnections() const
{
    return m_shared->sessions.size();
}

HttpFront::~HttpFront() = default;

Result<> openListener(tcp::acceptor& acceptor, const std::string& host, std::uint16_t port)
{
    beast::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec)
        return failure("'" + host + "' is not an IP address");
    const tcp::endpoint endpoint(address, port);
    const std::string where =
        (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (acceptor.open(endpoint.protocol(), ec), ec)
        return failure("cannot open a socket: " + ec.message());
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if ((acceptor.bind(endpoint, ec), ec) ||
        (acceptor.listen(asio::socket_base::max_listen_connections, ec), ec)) {
        std::string why = "cannot listen on " + where + ": " + ec.message();
        acceptor.close(ec);
        return failure(why);
    }
    return {};
}

Result<> HttpFront::listen(const std::string& host, std::uint16_t port)
{
    Result<> opened = openListener(m_acceptor, host, port);
    if (opened)
        accept();
    return opened;
}

tcp::endpoint HttpFront::localEndpoint() const
{
    beast::error_code ec;
    return m_acceptor.local_endpoint(ec);
}

void HttpFront::accept()
{
    m_acceptor.async_accept(m_io, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, say: try again shortly instead of spinning.
            if (ec == asio::error::no_descriptors || ec.value() == ENFILE)
                m_shared->descriptorLimit.reached();
            m_retry.expires_after(100ms);
            m_retry.async_wait([this](beast::error_code waitError) {
                if (!waitError && m_acceptor.is_open())
                    accept();
            });
            return;
        }
        beast::error_code ignored;
        const auto endpoint = socket.remote_endpoint(ignored);
        std::string peer = ignored ? std::string("-") : endpoint.address().to_string();
        if (!ignored && m_shared->settings.proxies.contains(endpoint.address())) {
            try {
                std::make_shared<ProxyGreeting>(m_shared, std::move(socket), std::move(peer), m_tls)
                    ->start();
            } catch (const std::exception&) {
            }
        } else {
            admit(m_shared, std::move(socket), std::move(peer), m_tls);
        }
        accept();
    });
}

void HttpFront::stop()
{
    m_shared->stopping = true;
    beast::error_code ec;
    m_acceptor.close(ec);
    m_retry.cancel();
    std::vector<std::weak_ptr<SessionBase>> sessions;
    for (auto& entry : m_shared->sessions)
        sessions.push_back(entry.second);
    for (auto& weak : sessions)
        if (auto session = weak.lock())
            session->stopIfIdle();
}

} // namespace pelirow::server
