#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace pelirow::server {

class Service;
class RequestLog;

// The HTTP/1.1 front on one event loop (Boost.Beast): keep-alive connections, each reading one
// request at a time, with timeouts so that idle or slow peers cost nothing but a socket.
class HttpFront {
public:
    HttpFront(boost::asio::io_context& io, Service& service, RequestLog& log);
    ~HttpFront();

    bool listen(const std::string& host, std::uint16_t port, std::string& error);
    boost::asio::ip::tcp::endpoint localEndpoint() const;

    // Stops accepting; idle connections close now, busy ones after their reply.
    void stop();

    struct Shared;

private:
    void accept();

    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::shared_ptr<Shared> m_shared;
};

} // namespace pelirow::server
