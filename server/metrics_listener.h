#pragma once

#include "result.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelirow::server {

// The metrics page on a listener of its own (GET /metrics), apart from the pupils' and the
// teacher's pages: a monitor may reach it where no browser may, it never shares their limits,
// and the pupils' traffic never holds it up. A few connections at a time; each may ask again
// (keep-alive) until it has been idle for a minute.
class MetricsListener {
public:
    using Page = std::function<std::string()>;
    static constexpr std::size_t kMaxConnections = 8;

    // `page` runs on the event loop, once for each request of /metrics.
    MetricsListener(boost::asio::io_context& io, Page page);
    ~MetricsListener();

    Result<> listen(const std::string& host, std::uint16_t port);
    boost::asio::ip::tcp::endpoint localEndpoint() const;
    // Stops accepting and closes every connection.
    void stop();

    struct Connection;

private:
    void accept();

    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace pelirow::server
