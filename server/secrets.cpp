/*
 * Makes random hex, computes BLAKE2b hashes and checks the form of tokens, cookies and argon2id
 * password strings. The random and hash functions all hand their raw bytes to hexOf, so their text
 * is twice as long as the bytes behind it. The form checks look at length and characters, not at
 * whether this server issued the value.
 */
#include "secrets.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sodium.h>
#include <stdexcept>
#include <sys/random.h>

namespace pelirow::server {

namespace {

// libsodium starts once, before anything can use it; without it nothing here is safe to use.
const bool kSodiumStarted = [] {
    // A negative result is the only failure; sodium_init returns 1 when the library was already
    // started.
    if (sodium_init() < 0)
        std::abort();
    return true;
}();

} // namespace

bool isTokenText(std::string_view text)
{
    return text.size() == kTokenHexLength && isLowerHex(text);
}

bool isComputerCookieText(std::string_view text)
{
    return text.size() == kComputerCookieHexLength && isLowerHex(text);
}

std::string opaqueId(std::string_view key)
{
    return keyedHash({}, key, 12);
}

std::string hexOf(std::span<const unsigned char> bytes)
{
    // sodium_bin2hex also writes a closing NUL, so the buffer has one extra character that
    // pop_back removes: 16 bytes need 33 and return 32.
    std::string hex(2 * bytes.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::string randomHex(std::size_t bytes)
{
    std::string random(bytes, '\0');
    auto* data = reinterpret_cast<unsigned char*>(random.data());
    randombytes_buf(data, bytes);
    std::string hex = hexOf({data, bytes});
    // The raw bytes are the secret in another form, so they are wiped in a way the compiler may
    // not drop.
    sodium_memzero(data, bytes);
    return hex;
}

std::string randomToken()
{
    // Kernel randomness in blocks; one getrandom call serves 256 tokens.
    static thread_local std::array<unsigned char, 4096> pool;
    // Starting at the pool's size makes each thread's first call fill its pool.
    static thread_local std::size_t used = pool.size();
    constexpr std::size_t kBytes = kTokenHexLength / 2;
    if (used + kBytes > pool.size()) {
        std::size_t filled = 0;
        // getrandom may return fewer bytes than asked when a signal interrupts it, so the rest is
        // requested until the block is full.
        while (filled < pool.size()) {
            const ssize_t n = getrandom(pool.data() + filled, pool.size() - filled, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error("getrandom failed");
            }
            filled += static_cast<std::size_t>(n);
        }
        used = 0;
    }
    std::string token = hexOf({pool.data() + used, kBytes});
    used += kBytes;
    return token;
}

std::string keyedHash(std::string_view key, std::string_view data, std::size_t bytes)
{
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), bytes, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
    return hexOf({hash.data(), bytes});
}

std::string framedHash(std::string_view key, std::initializer_list<std::string_view> parts,
                       std::size_t bytes)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                            bytes);
    for (std::string_view part : parts) {
        // With the 8-byte length ahead of each part, {"ab", "c"} and {"a", "bc"} feed different
        // bytes to the hash.
        const std::uint64_t size = part.size();
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size),
                                  sizeof size);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size());
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), bytes);
    return hexOf({hash.data(), bytes});
}

namespace {
// Base64 without padding of argon2id's 16-byte salt and 32-byte hash in libsodium's strings.
constexpr std::size_t kSaltFieldChars = 22;
constexpr std::size_t kHashFieldChars = 43;
} // namespace

// "$argon2id$v=19$m=...,t=...,p=...$SALT$HASH" as libsodium writes it, whole.
bool isPasswordHash(std::string_view text)
{
    if (text.size() >= crypto_pwhash_argon2id_STRBYTES ||
        text.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) != 0)
        return false;
    // Refusing control characters also refuses an embedded NUL, which would make the C string
    // below end early and leave the tail unchecked.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; }))
        return false;
    // The prefix holds two '$' signs, so both searches find one and the subtractions cannot wrap.
    const auto hashStart = text.rfind('$');
    const auto saltStart = text.rfind('$', hashStart - 1);
    if (text.size() - hashStart - 1 != kHashFieldChars ||
        hashStart - saltStart - 1 != kSaltFieldChars)
        return false;
    const std::string terminated(text);
    // -1: the parameters or encoding cannot be read. 1 (other limits) still verifies.
    return crypto_pwhash_argon2id_str_needs_rehash(
               terminated.c_str(), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
               crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) >= 0;
}

} // namespace pelirow::server
