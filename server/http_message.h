#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelirow::server {

// The largest request body read. A mail page post within it can still be refused by the text
// limits (subject 200 characters, body 64 KiB); anything larger is answered 413 unread.
inline constexpr std::size_t kMaxRequestBody = 256 * 1024;

// What kind of request was answered: the only label a request's figures carry, so that they
// stay a handful of series however many rooms, addresses and computers there are.
enum class RouteClass : std::uint8_t {
    Unknown, // the front answered it before any page did (a malformed request, say)
    Start,
    MailPage, // the mail page read (GET)
    MailPoll, // a press of the mail page that sends nothing
    MailSend, // a press that sends a mail
    Lesson,
    Teacher,
    Health, // /livez, /readyz
    Other,  // not found, redirects
};
inline constexpr std::size_t kRouteClasses = 9;

// A request as the HTTP front read it.
struct Request {
    std::string method;
    std::string target;
    std::string contentType;
    std::string cookie; // the Cookie header (several are joined with "; ")
    std::string host;   // the Host header, as the browser asked for the server
    std::string origin; // the Origin header: the site whose page made the request
    std::string referer;
    std::string acceptLanguage; // the languages the browser asks for, as it sent them
    std::string peer;           // the network address of the computer that asked
    std::string body;
};

// What a handler answers; the front adds the date, framing and security headers.
struct Response {
    unsigned status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::string location;
    std::string allow;
    // Further header lines the server itself makes (no outside text without checking it).
    std::vector<std::pair<std::string, std::string>> headers;
    bool noStore = false;
    std::string note; // for the log; never mail text
    // Not in the request log: a probe's answer, asked every second, and a step of an anonymous
    // lesson.
    bool unlogged = false;
    // For the metrics: what kind of request it was, and for a refused press why, in the
    // log's words (always the server's own, never outside text).
    RouteClass route = RouteClass::Unknown;
    std::string refusal;
};

// Why a request is refused: its status, the catalog's key of the text the user is shown, and the
// log's short words (which the metrics count refused sends by); on a page of its own, the key of
// its title. A refusal changes nothing.
struct Refusal {
    unsigned status;
    std::string_view text;
    std::string_view note;
    std::string_view title = {};
};

// Called exactly once with a request's response: at once, or once what it waits for is done.
using Reply = std::function<void(Response)>;

// What the HTTP front hands every request to.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual void handle(Request request, Reply reply) = 0;
    // A request whose body was too large to read: 413.
    virtual Response tooLarge(std::string_view target) = 0;
    // 500 for a request whose handling failed.
    virtual Response internalError(std::string_view target) = 0;
};

} // namespace pelirow::server
