#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace pelirow::server {

// What start-up and I/O give back: the value, or why there is none, in words for the log or the
// person who started the server (never a secret). Result<> is an outcome with no value.
// A refused request is no failure of this kind: it is a Refusal (http_message.h).
template <typename T = void> using Result = tl::expected<T, std::string>;

// Why a Result has no value.
inline tl::unexpected<std::string> failure(std::string why)
{
    return tl::unexpected<std::string>(std::move(why));
}

} // namespace pelirow::server
