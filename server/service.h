#pragma once

#include "http_message.h"
#include "lesson.h"
#include "mailrooms.h"
#include "pins.h"
#include "store.h"

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelirow::server {

// The cookie that names a classroom computer: set by the mail page, it comes back with the
// lesson pages (the client's two browsers share their cookies), so the teacher's board knows
// which computer did what. It never changes what a page lists.
inline constexpr std::string_view kComputerCookie = "pelirow_pc";

class ComputerCookies;
class TeacherRoutes;

// Whether a POST came from a page of another site (its Origin, or without one its Referer, is
// not this server as the request names it): a page that any browser of a pupil's computer
// opens must not press the mail page or the teacher's forms in that pupil's name. A request
// that names neither (a script, an old browser) is no page of another site.
bool fromAnotherSite(const Request& request, bool encrypted);

// The pages of the school: routing, the mail page's presses and the lesson, whose steps it
// records for the teacher's board; /teacher/ is handed to the teacher's routes. Runs on the HTTP
// thread; a send answers only after its mail is durably stored.
class Service : public RequestHandler {
public:
    struct Settings {
        bool encrypted = false; // the server speaks HTTPS
    };
    Service(boost::asio::io_context& io, MailRooms& rooms, Store& store, LessonBoards& lessons,
            AddressPins& pins, const ComputerCookies& cookies, TeacherRoutes& teacher,
            Settings settings);

    // Calls reply exactly once: at once, or for a send after the store has committed the mail.
    void handle(Request request, Reply reply) override;
    // From now on /readyz says the server is stopping.
    void stopping() { m_stopping = true; }

    // A request whose body was too large to read: 413, on the mail page with a usable form.
    Response tooLarge(std::string_view target) override;
    // 500 for a request whose handling failed; on the mail page with a usable form.
    Response internalError(std::string_view target) override;

private:
    struct Route {
        enum class Page {
            Start,
            Mail,
            LessonIndex,
            LessonOffer,
            LessonTrap,
            LessonReport,
            Live,  // /livez: the event loop turns
            Ready, // /readyz: the store takes writes and the server is not stopping
            Teacher,
            Redirect,
            NotFound
        };
        Page page = Page::NotFound;
        std::string room;
        std::string fileName; // the mail page's own name, which its form posts back to
        std::string location;
        std::string teacherPath; // what follows /teacher/
    };
    static Route parseRoute(std::string_view target);
    static RouteClass routeClassOf(const Route& route, std::string_view method);
    // A reply that marks its response as of `route`, unless a more precise wrapper inside the
    // handling has marked it already.
    static Reply markedAs(RouteClass route, Reply reply);

    // A reply that also gives the computer its cookie.
    Reply withComputerCookie(const std::string& room, Reply reply) const;
    // The computer that asked: its cookie only when this server gave it.
    Computer computerOf(const Request& request) const;
    Response mailPageGet(const Route& route, std::string_view target);
    void mailPagePost(const Route& route, Request& request, Reply& reply);
    // The mail page again, with the refusal's status text; `token` passed on, `own` kept.
    Response refusedPress(const Route& route, const Refusal& refusal, std::string_view token,
                          std::string_view own);
    Response pressPage(const Route& route, const std::string& own,
                       const MailRooms::Listing& listing, std::string_view status,
                       std::string_view note);

    // What a press's reply waits for: its changes (and mail) committed; then `afterCommit`.
    struct Pending {
        Route route;
        std::string own;
        std::string pressedToken; // passed on by a refusal
        std::vector<Change> changes;
        std::vector<NewMail> mails;
        std::function<void()> afterCommit;
    };
    // Commits, then runs `then` on this (the HTTP) thread with the outcome.
    void whenCommitted(std::vector<Change> changes, std::vector<NewMail> mails,
                       std::function<void(bool committed)> then);
    // Replies with `response` once everything recorded before is committed.
    void replyWhenCommitted(Response response, Reply reply);
    // Replies with `response` once the press's changes are committed, at once when it has
    // none; with a refusal (503) when the commit failed.
    void replyWhenStored(Pending pending, Response response, Reply reply);

    // A step of the lesson, for a room the school has. True when it is the computer's first.
    bool recordStep(const std::string& room, const Computer& computer, LessonStep step,
                    std::string_view subject = {}, std::string_view body = {});
    // The lesson's end for the pupil at `address`: a mail from the teacher that explains what
    // the offer page was. Stored like the teacher's notices; the next poll brings it.
    void explainLesson(const std::string& room, const std::string& address);

    boost::asio::io_context& m_io;
    MailRooms& m_rooms;
    Store& m_store;
    LessonBoards& m_lessons;
    AddressPins& m_pins;
    const ComputerCookies& m_cookies;
    TeacherRoutes& m_teacher;
    Settings m_settings;
    bool m_stopping = false;
};

} // namespace pelirow::server
