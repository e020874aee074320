#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace pelirow::server {

// The server's randomness and hashing, on libsodium (started once, when the program starts),
// and the forms of what they make.

// A mail page's token: 128 random bits as hex.
inline constexpr std::size_t kTokenHexLength = 32;
bool isTokenText(std::string_view text);
// The cookie that names a computer (ComputerCookies): a token and its signature.
inline constexpr std::size_t kComputerCookieHexLength = 64;
bool isComputerCookieText(std::string_view text);
// How a page names something whose key must not be shown (a computer's cookie): a keyless hash
// of `key`, 24 hex digits, the same for the same key.
std::string opaqueId(std::string_view key);

// Lower-case hex of `bytes`, in constant time (it is used on secrets).
std::string hexOf(std::span<const unsigned char> bytes);
// `bytes` random bytes from the system's generator, as lower-case hex.
std::string randomHex(std::size_t bytes);
// A fresh token for a mail page (kTokenHexLength hex digits). Many are made a second, so the
// kernel's randomness is taken in blocks.
std::string randomToken();
// A BLAKE2b hash of `data` under `key` (empty: none), `bytes` (1 to 64) long, as hex.
std::string keyedHash(std::string_view key, std::string_view data, std::size_t bytes);
// The same of several parts, each framed by its length so that no two different lists hash the
// same input.
std::string framedHash(std::string_view key, std::initializer_list<std::string_view> parts,
                       std::size_t bytes);

// Whether `text` is a whole argon2id password hash as libsodium writes it
// ("$argon2id$v=19$m=...,t=...,p=...$SALT$HASH"), with parameters it can verify.
bool isPasswordHash(std::string_view text);

} // namespace pelirow::server
