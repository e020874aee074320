/*
 * Serves the metrics page over plain HTTP with asynchronous handlers on one io_context. An accept
 * loop turns each socket into a Connection, which alternates between read and answer until an
 * error, a timeout or a request without keep-alive ends it. The pending handler's shared_ptr is
 * what keeps a Connection alive; Shared lists the open ones by weak pointer, for the limit and for
 * stop. That list has no lock, so handlers and stop must not run at the same time.
 */
#include "metrics_listener.h"

#include "http_front.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <unordered_map>

namespace pelirow::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kIdleTimeout = 60s; // longer than a scrape interval, so keep-alive pays
// Bounds how long a client that stops reading can hold one of the few connections.
constexpr auto kWriteTimeout = 10s;
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 4 * 1024; // a request with more is not one for this page
// The format's version 0.0.4, which every Prometheus reads.
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

} // namespace

// Owned by the listener and by each Connection together, so a Connection that outlives the
// listener can still take itself off the list.
struct MetricsListener::Shared {
    Page page;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections = {};
};

struct MetricsListener::Connection : std::enable_shared_from_this<Connection> {
    Connection(std::shared_ptr<Shared> shared, tcp::socket socket)
        : m_shared(std::move(shared)), m_stream(std::move(socket))
    {
    }
    ~Connection() { m_shared->connections.erase(this); }

    // Not part of the constructor, because weak_from_this is empty until make_shared has finished.
    void start()
    {
        m_shared->connections[this] = weak_from_this();
        read();
    }

    // Pending operations end with an error, and their handlers then let go of the Connection,
    // whose destructor removes the entry.
    void close()
    {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

private:
    void read()
    {
        // A parser serves one message only, so each request gets a new one. m_buffer stays, as it
        // may already hold the start of the next request.
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kBodyLimit);
        m_stream.expires_after(kIdleTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             // On an error, a timeout or a broken limit nothing is sent: the
                             // handler drops the last reference and the socket closes.
                             if (!ec)
                                 self->answer();
                         });
    }

    void answer()
    {
        const auto& request = m_parser->get();
        const std::string_view target = request.target();
        // The query is ignored: /metrics?x=1 gives /metrics, and without a '?' the whole target is
        // kept.
        const std::string_view path = target.substr(0, target.find('?'));
        const bool read =
            request.method() == http::verb::get || request.method() == http::verb::head;
        m_response = {};
        m_response.version(11);
        m_response.set(http::field::server, "pelirow-server");
        m_response.set(http::field::cache_control, "no-store");
        if (path != "/metrics") {
            m_response.result(http::status::not_found);
            m_response.set(http::field::content_type, "text/plain; charset=utf-8");
            m_response.body() = "not found: the metrics are at /metrics\n";
        } else if (!read) {
            m_response.result(http::status::method_not_allowed);
            m_response.set(http::field::allow, "GET, HEAD");
            m_response.set(http::field::content_type, "text/plain; charset=utf-8");
            m_response.body() = "GET or HEAD only\n";
        } else {
            m_response.result(http::status::ok);
            m_response.set(http::field::content_type, kContentType);
            m_response.body() = m_shared->page();
        }
        // Comes after version(11), since the version decides how keep-alive is expressed in the
        // header.
        m_response.keep_alive(request.keep_alive());
        m_response.prepare_payload();
        if (request.method() == http::verb::head)
            m_response.body().clear(); // Content-Length stays that of the page
        m_stream.expires_after(kWriteTimeout);
        // The response is a member because it must stay in place until the write has finished.
        http::async_write(m_stream, m_response,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || !self->m_response.keep_alive())
                                  return self->close();
                              self->read();
                          });
    }

    std::shared_ptr<Shared> m_shared;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer{kHeaderLimit};
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
};

MetricsListener::MetricsListener(asio::io_context& io, Page page)
    : m_io(io), m_acceptor(io), m_retry(io),
      m_shared(std::make_shared<Shared>(Shared{std::move(page)}))
{
}

MetricsListener::~MetricsListener()
{
    stop();
}

Result<> MetricsListener::listen(const std::string& host, std::uint16_t port)
{
    Result<> opened = openListener(m_acceptor, host, port);
    if (opened)
        accept();
    return opened;
}

// Tells the port really taken when listen was given port 0; an acceptor that is not open yields an
// empty endpoint.
tcp::endpoint MetricsListener::localEndpoint() const
{
    beast::error_code ec;
    return m_acceptor.local_endpoint(ec);
}

void MetricsListener::accept()
{
    m_acceptor.async_accept(m_io, [this](beast::error_code ec, tcp::socket socket) {
        // An aborted accept returns before any member is touched, as the listener may be gone by
        // then.
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, say: try again shortly instead of spinning.
            m_retry.expires_after(1s);
            m_retry.async_wait([this](beast::error_code waitError) {
                if (!waitError && m_acceptor.is_open())
                    accept();
            });
            return;
        }
        // A monitor needs one or two connections: past a few, a new one is closed at once.
        if (m_shared->connections.size() < kMaxConnections)
            std::make_shared<Connection>(m_shared, std::move(socket))->start();
        accept();
    });
}

void MetricsListener::stop()
{
    beast::error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
    // Copied first: letting go of a Connection can erase its entry from the map while it is being
    // walked. A second call, as from the destructor after an explicit stop, finds nothing left to
    // do.
    std::vector<std::weak_ptr<Connection>> open;
    for (auto& entry : m_shared->connections)
        open.push_back(entry.second);
    for (auto& weak : open)
        if (auto connection = weak.lock())
            connection->close();
}

} // namespace pelirow::server
