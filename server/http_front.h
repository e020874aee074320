#pragma once

#include "http_message.h"
#include "proxy_protocol.h"
#include "result.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pelirow::server {

class Metrics;
class RequestLog;

// Whether no value of the head the server writes could end a line early or the head itself: the
// values the handlers set are the server's own, but some carry names a page was asked for. A
// response that fails it is answered 500 instead, and its connection closed.
bool headersAreSafe(const Response& response);

// Binds `acceptor` to HOST:PORT and listens.
Result<> openListener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                      std::uint16_t port);

// A server-side TLS context from PEM files, or the one problem to report (exit code 1):
// TLS 1.2 or later, no compression, no renegotiation. The key must match the certificate and
// carry no passphrase: nobody is there to type one.
Result<std::unique_ptr<boost::asio::ssl::context>>
makeTlsContext(const std::string& certificateFile, const std::string& keyFile);

// The HTTP/1.1 front on one event loop (Boost.Beast): keep-alive connections, each reading one
// request at a time, with timeouts so that idle or slow peers cost nothing but a socket. Given a
// TLS context, every connection first completes a TLS handshake and then speaks HTTP inside it.
class HttpFront {
public:
    struct Settings {
        // Connections one network address may hold open: a terminal server's pupils fit.
        std::size_t maxConnectionsPerAddress = 256;
        // Of those, TLS handshakes not yet finished (each holds the TLS state, some 80 KiB):
        // a room behind one address starting at once fits, a flood of handshakes does not.
        std::size_t maxHandshakesPerAddress = 64;
        // The load balancers in front: each connection from one of these opens with a PROXY
        // header that names the client, whose address then counts. Empty: no balancer.
        NetworkList proxies;
    };
    // `tls`, when given, must outlive the front.
    HttpFront(boost::asio::io_context& io, RequestHandler& handler, RequestLog& log,
              Metrics& metrics, Settings settings, boost::asio::ssl::context* tls = nullptr);
    ~HttpFront();

    Result<> listen(const std::string& host, std::uint16_t port);
    boost::asio::ip::tcp::endpoint localEndpoint() const;
    std::size_t openConnections() const;

    // Stops accepting; idle connections close now, busy ones after their reply.
    void stop();

    struct Shared;

private:
    void accept();

    boost::asio::io_context& m_io;
    boost::asio::ssl::context* m_tls;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::shared_ptr<Shared> m_shared;
};

} // namespace pelirow::server
