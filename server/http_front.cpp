#include "http_front.h"

#include "request_log.h"
#include "service.h"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pelirow::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr auto kIdleTimeout = 60s;  // keep-alive wait and reading a request's head
constexpr auto kBodyTimeout = 60s;  // reading a request's body
constexpr auto kWriteTimeout = 60s; // writing a reply
constexpr auto kLingerTimeout = 2s; // draining an unread body before closing
constexpr std::size_t kLingerLimit = 64 * 1024 * 1024;
constexpr std::size_t kDiscardBytes = 16 * 1024;

std::string_view reasonPhrase(unsigned status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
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

class Session;

} // namespace

struct HttpFront::Shared {
    Service& service;
    RequestLog& log;
    bool stopping = false;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpFront::Shared> shared)
        : m_stream(std::move(socket)), m_shared(std::move(shared))
    {
        beast::error_code ec;
        const auto peer = m_stream.socket().remote_endpoint(ec);
        m_peer = ec ? std::string("-") : peer.address().to_string();
    }

    ~Session() { m_shared->sessions.erase(this); }

    void start()
    {
        m_shared->sessions[this] = weak_from_this();
        readHeader();
    }

    void stopIfIdle()
    {
        if (!m_idle)
            return;
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }

private:
    void readHeader()
    {
        if (m_shared->stopping) {
            closeNow();
            return;
        }
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kMaxRequestBody);
        m_method = "-";
        m_target = "-";
        m_idle = m_buffer.size() == 0;
        m_stream.expires_after(kIdleTimeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        m_idle = false;
        m_started = std::chrono::steady_clock::now();
        if (ec == http::error::header_limit)
            return respondPlain(431, "request head too large");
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
        const auto length = m_parser->content_length();
        if (length && *length > kMaxRequestBody)
            return respondTooLarge();
        if (m_parser->is_done())
            return dispatch();

        const auto expect = request[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            m_stream.expires_after(kWriteTimeout);
            asio::async_write(m_stream, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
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
        m_stream.expires_after(kBodyTimeout);
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec)
    {
        if (ec == http::error::body_limit)
            return respondTooLarge();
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
        m_stream.expires_never();
        m_awaitingReply = true;
        try {
            m_shared->service.handle(std::move(r), [self = shared_from_this()](Response response) {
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
            response = m_shared->service.internalError(m_target);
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
            response = m_shared->service.tooLarge(m_target);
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
        const bool keepAlive = m_keepAlive && !close && !m_shared->stopping;
        m_response = std::move(response);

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
        head += "\r\nX-Content-Type-Options: nosniff\r\n";
        if (m_response.noStore)
            head += "Cache-Control: no-store\r\n";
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

        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started)
                .count();
        m_shared->log.line(m_peer, m_method, logPath(m_target), m_response.status,
                           m_response.body.size(), ms, m_response.note);

        std::array<asio::const_buffer, 2> buffers = {
            asio::buffer(head), m_head ? asio::const_buffer() : asio::buffer(m_response.body)};
        m_stream.expires_after(kWriteTimeout);
        asio::async_write(
            m_stream, buffers,
            [self = shared_from_this(), keepAlive, linger](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->closeNow();
                if (linger)
                    return self->lingerClose();
                if (!keepAlive)
                    return self->closeNow();
                self->m_head = false;
                self->readHeader();
            });
    }

    void lingerClose()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.expires_after(kLingerTimeout);
        drain();
    }

    void drain()
    {
        if (!m_discard)
            m_discard = std::make_unique<char[]>(kDiscardBytes);
        m_stream.async_read_some(asio::buffer(m_discard.get(), kDiscardBytes),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     self->m_drained += n;
                                     if (ec || self->m_drained > kLingerLimit)
                                         return self->closeNow();
                                     self->drain();
                                 });
    }

    void closeNow()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }

    beast::tcp_stream m_stream;
    std::shared_ptr<HttpFront::Shared> m_shared;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_peer;
    std::string m_method;
    std::string m_target;
    Response m_response;
    std::string m_headText;
    std::unique_ptr<char[]> m_discard; // only while draining an unread body
    std::size_t m_drained = 0;
    std::chrono::steady_clock::time_point m_started;
    bool m_keepAlive = false;
    bool m_http10 = false;
    bool m_head = false;
    bool m_idle = false;
    bool m_awaitingReply = false;
};

} // namespace

HttpFront::HttpFront(asio::io_context& io, Service& service, RequestLog& log)
    : m_io(io), m_acceptor(io), m_retry(io),
      m_shared(std::make_shared<Shared>(Shared{service, log, false, {}}))
{
}

HttpFront::~HttpFront() = default;

bool HttpFront::listen(const std::string& host, std::uint16_t port, std::string& error)
{
    beast::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) {
        error = "'" + host + "' is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, port);
    const std::string where =
        (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (m_acceptor.open(endpoint.protocol(), ec), ec) {
        error = "cannot open a socket: " + ec.message();
        return false;
    }
    m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (m_acceptor.bind(endpoint, ec), ec) {
        error = "cannot listen on " + where + ": " + ec.message();
        m_acceptor.close(ec);
        return false;
    }
    if (m_acceptor.listen(asio::socket_base::max_listen_connections, ec), ec) {
        error = "cannot listen on " + where + ": " + ec.message();
        m_acceptor.close(ec);
        return false;
    }
    accept();
    return true;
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
            m_retry.expires_after(100ms);
            m_retry.async_wait([this](beast::error_code waitError) {
                if (!waitError && m_acceptor.is_open())
                    accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Session>(std::move(socket), m_shared)->start();
        accept();
    });
}

void HttpFront::stop()
{
    m_shared->stopping = true;
    beast::error_code ec;
    m_acceptor.close(ec);
    m_retry.cancel();
    std::vector<std::weak_ptr<Session>> sessions;
    for (auto& entry : m_shared->sessions)
        sessions.push_back(entry.second);
    for (auto& weak : sessions)
        if (auto session = weak.lock())
            session->stopIfIdle();
}

} // namespace pelirow::server
