/*
 * Reads a binary PROXY v2 header in two steps and keeps the list of networks that an address is
 * tested against. proxyHeaderRest checks the fixed 16 bytes and says how many more to read;
 * proxyHeaderClient then takes both parts and gives the client's address as text, relying on the
 * first check having passed. IPv6 addresses from a header, list entries and the addresses looked
 * up all go through plain(), so an IPv4 client matches an IPv4 entry however its address was
 * written.
 */
#include "proxy_protocol.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace pelirow::server {

namespace asio = boost::asio;

namespace {

// Has a zero byte in the middle, so it must be compared by length and not as a C string.
constexpr unsigned char kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                          0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr unsigned kCommandLocal = 0x0;
constexpr unsigned kCommandProxy = 0x1;
constexpr unsigned kFamilyUnspec = 0x0;
constexpr unsigned kFamilyInet = 0x1;
constexpr unsigned kFamilyInet6 = 0x2;
constexpr unsigned kFamilyUnix = 0x3;
constexpr std::size_t kInetAddressBytes = 12; // source, destination, their ports
constexpr std::size_t kInet6AddressBytes = 36;
// Two socket paths of 108 bytes each, and no ports.
constexpr std::size_t kUnixAddressBytes = 216;

// An IPv4 address in IPv6's mapped form (::ffff:a.b.c.d) is the IPv4 address, as a direct
// connection to an IPv4 listener would show it.
asio::ip::address plain(const asio::ip::address& address)
{
    // The order matters: to_v6() throws on an IPv4 address, so is_v6() has to be asked first.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

} // namespace

Result<std::size_t> proxyHeaderRest(const std::array<unsigned char, kProxyHeaderFixedBytes>& fixed)
{
    if (std::memcmp(fixed.data(), kSignature, sizeof kSignature) != 0)
        return failure("no PROXY protocol v2 header");
    if ((fixed[12] >> 4) != 2)
        return failure("PROXY protocol version " + std::to_string(fixed[12] >> 4) +
                       ", only 2 is spoken");
    // The length is big-endian: bytes 0x01 0x2C give 256 + 44 = 300. Two bytes can claim up to
    // 65535, hence the bound below; exactly 1024 still passes.
    const std::size_t rest = (std::size_t{fixed[14]} << 8) | fixed[15];
    if (rest > kProxyHeaderMaxBytes)
        return failure("PROXY header of " + std::to_string(rest) + " bytes, more than " +
                       std::to_string(kProxyHeaderMaxBytes));
    return rest;
}

Result<std::string>
proxyHeaderClient(const std::array<unsigned char, kProxyHeaderFixedBytes>& fixed,
                  std::string_view rest)
{
    const unsigned command = fixed[12] & 0x0F;
    const unsigned family = fixed[13] >> 4;
    // LOCAL is answered before the family is looked at, so whatever addresses follow it are
    // ignored. The empty text is a success, not a failure.
    if (command == kCommandLocal)
        return std::string();
    if (command != kCommandProxy)
        return failure("PROXY header with unknown command " + std::to_string(command));
    const auto* bytes = reinterpret_cast<const unsigned char*>(rest.data());
    switch (family) {
    case kFamilyUnspec:
        return std::string();
    case kFamilyInet: {
        // Only a lower bound: TLVs may follow the addresses, so a longer rest is normal.
        if (rest.size() < kInetAddressBytes)
            return failure("PROXY header too short for IPv4 addresses");
        asio::ip::address_v4::bytes_type source;
        std::copy_n(bytes, source.size(), source.begin());
        return asio::ip::address_v4(source).to_string();
    }
    case kFamilyInet6: {
        if (rest.size() < kInet6AddressBytes)
            return failure("PROXY header too short for IPv6 addresses");
        asio::ip::address_v6::bytes_type source;
        std::copy_n(bytes, source.size(), source.begin());
        return plain(asio::ip::address_v6(source)).to_string();
    }
    case kFamilyUnix:
        if (rest.size() < kUnixAddressBytes)
            return failure("PROXY header too short for Unix socket addresses");
        return std::string();
    default:
        return failure("PROXY header with unknown address family " + std::to_string(family));
    }
}

Result<NetworkList> NetworkList::parse(std::string_view text)
{
    NetworkList list;
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view item = text.substr(0, comma);
        text.remove_prefix(std::min(comma + 1, text.size()));
        if (item.empty())
            continue;
        const std::size_t slash = item.find('/');
        boost::system::error_code ec;
        const auto address = plain(asio::ip::make_address(std::string(item.substr(0, slash)), ec));
        if (ec)
            return failure("'" + std::string(item) + "' is no network address");
        const unsigned bits = address.is_v4() ? 32 : 128;
        unsigned prefix = bits;
        if (slash != std::string_view::npos) {
            const std::string_view digits = item.substr(slash + 1);
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            // from_chars stops at the first character that is no digit, so the end is compared as
            // well: "8x" is refused.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                prefix > bits)
                return failure("'" + std::string(item) + "': the prefix must be 0 to " +
                               std::to_string(bits));
        }
        list.m_networks.push_back({address, prefix});
    }
    if (list.m_networks.empty())
        return failure("no network address given");
    return list;
}

bool NetworkList::contains(const asio::ip::address& given) const
{
    const asio::ip::address address = plain(given);
    // The leading `prefix` bits of both, byte by byte.
    const auto samePrefix = [](const auto& a, const auto& b, unsigned prefix) {
        // A prefix of 20 compares 8, 8 and then 4 bits, with masks 0xFF, 0xFF and 0xF0. A prefix
        // of 0 matches every address of the family. parse() caps the prefix at the address's
        // width, which keeps `i` inside the arrays.
        for (std::size_t i = 0; prefix > 0; ++i, prefix -= std::min(prefix, 8u)) {
            const unsigned take = std::min(prefix, 8u);
            const unsigned mask = (0xFFu << (8 - take)) & 0xFFu;
            if ((a[i] & mask) != (b[i] & mask))
                return false;
        }
        return true;
    };
    return std::any_of(m_networks.begin(), m_networks.end(), [&](const Network& network) {
        if (network.address.is_v4() != address.is_v4())
            return false;
        if (address.is_v4())
            return samePrefix(network.address.to_v4().to_bytes(), address.to_v4().to_bytes(),
                              network.prefix);
        return samePrefix(network.address.to_v6().to_bytes(), address.to_v6().to_bytes(),
                          network.prefix);
    });
}

} // namespace pelirow::server
