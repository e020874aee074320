#pragma once

#include "http_message.h"

#include <string>
#include <string_view>

namespace pelirow::server {

class Classroom;
class ComputerCookies;
struct Computer;

// The cookie that names a classroom computer: set by the mail page, it comes back with the
// lesson pages (the client's two browsers share their cookies), so the teacher's board knows
// which computer did what. It never changes what a page lists.
inline constexpr std::string_view kComputerCookie = "pelirow_pc";

// The pages a pupil's computer asks for, in a room the school has: the start page, the mail
// page and its presses, and the lesson's pages, whose steps go on the teacher's board. Each
// reads the request, calls one use case of the classroom and renders what it says.
class PupilPages {
public:
    PupilPages(Classroom& classroom, const ComputerCookies& cookies, bool encrypted);

    // `path`: "", "index.php" or "index.asp"; its link names the mail page of the same kind.
    Response start(const std::string& room, std::string_view path) const;
    // `fileName`: webmail.php or webmail.asp, which the page's form posts back to.
    Response mailPage(const Request& request, const std::string& room,
                      std::string_view fileName) const;
    // Calls `reply` once: at once when refused, else once the press's changes are committed.
    void press(const Request& request, const std::string& room, std::string_view fileName,
               Reply reply);
    // `path`: "lesson/", "lesson/index.html", "lesson/offer.html", "lesson/send_spam_mail.html"
    // or "lesson/report.html".
    Response lesson(const Request& request, const std::string& room, std::string_view path);

    // The mail page again, with the refusal's status text; `token` passed on, `own` kept.
    Response refusedPress(const std::string& room, std::string_view fileName,
                          const Refusal& refusal, std::string_view token,
                          std::string_view own) const;
    // Whether the request carries a computer cookie this server gave.
    bool hasComputerCookie(const Request& request) const;
    // The Set-Cookie value that gives the computer a new cookie for the room's pages.
    std::string newComputerCookie(const std::string& room) const;

private:
    // The computer that asked: its cookie only when this server gave it.
    Computer computerOf(const Request& request) const;

    Classroom& m_classroom;
    const ComputerCookies& m_cookies;
    bool m_encrypted;
};

} // namespace pelirow::server
