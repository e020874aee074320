#pragma once

#include "result.h"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// Behind a load balancer every connection comes from the balancer. With the PROXY protocol
// (version 2, HAProxy's binary form) the balancer opens each connection with a header that names
// the client it speaks for; the server takes that header only from the addresses it is told are
// its balancers, so that nobody else can claim another's address.

// The header's fixed part: the signature, version and command, family, and the length of the rest.
inline constexpr std::size_t kProxyHeaderFixedBytes = 16;
// The rest is the addresses (at most 216 bytes, for Unix sockets) and what the balancer adds
// (TLVs): a balancer that sends more than this is set up to send what the server never reads.
inline constexpr std::size_t kProxyHeaderMaxBytes = 1024;

// From the header's fixed part: how many bytes of it follow, or why it is no PROXY v2 header.
Result<std::size_t> proxyHeaderRest(const std::array<unsigned char, kProxyHeaderFixedBytes>& fixed);

// From the fixed part and the rest: the client's network address as the server writes it
// ("10.1.2.3", "2001:db8::5"; an IPv4 client seen over IPv6 as its IPv4 form), or an empty
// text when the balancer speaks for itself (its health checks: LOCAL) or names no IP client
// (UNSPEC, a Unix socket); or why the header is broken.
Result<std::string>
proxyHeaderClient(const std::array<unsigned char, kProxyHeaderFixedBytes>& fixed,
                  std::string_view rest);

// Network addresses and prefixes ("10.0.0.5", "10.0.0.0/8", "::1", "fd00::/8").
class NetworkList {
public:
    // Parses a list separated by commas; nothing in it is a problem too.
    static Result<NetworkList> parse(std::string_view text);

    bool contains(const boost::asio::ip::address& address) const;
    bool empty() const { return m_networks.empty(); }

private:
    struct Network {
        boost::asio::ip::address address;
        unsigned prefix = 0;
    };
    std::vector<Network> m_networks;
};

} // namespace pelirow::server
