#pragma once

#include "http_message.h"
#include "lesson.h"
#include "pins.h"
#include "teacher_auth.h"

#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace pelirow::server {

class MailReader;
class MailRooms;
class Store;

// The session cookie of a signed-in teacher, sent back to /teacher/ alone.
inline constexpr std::string_view kTeacherCookie = "pelirow_teacher";

// The teacher's side of the server, under /teacher/: sign-in, each room's lesson board, a new
// lesson, the history and CSV downloads. Single-threaded, on the HTTP thread, but for the
// password checks of sign-ins, which run on threads of their own. Every change is a POST that
// carries the session's form token; anything else is refused and changes nothing.
class TeacherRoutes {
public:
    struct Settings {
        std::string dataFolder; // where the teacher's password is kept
        bool encrypted = false; // the server speaks HTTPS
        // Delivered mail and archived lessons older than this many days are deleted; 0 keeps
        // everything. The teacher's page can change it.
        int keepDays = 0;
    };

    // `reader` reads the rooms' mail for the teacher's mail pages; `io` runs the HTTP thread.
    TeacherRoutes(boost::asio::io_context& io, Settings settings, MailRooms& rooms,
                  LessonBoards& lessons, AddressPins& pins, Store& store, MailReader& reader);

    // `path`: the request's path after "/teacher/". Calls `reply` exactly once, on the HTTP
    // thread: at once, or for a sign-in once its password is checked.
    void handle(const Request& request, std::string_view path, Reply reply);

    // Deletes what is older than the days to keep, if any are set: at start and once a day.
    void expireOld(std::int64_t now);
    // Sign-ins refused for a wrong password since the start.
    std::uint64_t signInFailures() const { return m_limiter.failuresInAll(); }
    int keepDays() const { return m_settings.keepDays; }

private:
    struct Context;

    // Checks the password off the HTTP thread, then replies.
    void signIn(const Context& context, const std::string& hash, Reply reply);
    Response signOut(const Context& context);
    Response home(const Context& context);
    Response board(const Context& context);
    Response boardCsv(const Context& context);
    // The status line of the change that led to a page (its query's "done"), or empty.
    std::string statusOf(const Context& context) const;
    Response projector(const Context& context);
    Response removeRow(const Context& context);
    Response newLesson(const Context& context);
    Response history(const Context& context);
    Response makeRoom(const Context& context);
    Response addresses(const Context& context);
    Response releaseAddress(const Context& context);
    Response giveAddress(const Context& context);
    Response removeAddress(const Context& context);
    Response removeRoom(const Context& context);
    Response pauseSending(const Context& context);
    Response roomMail(const Context& context);
    Response withdraw(const Context& context);
    Response notice(const Context& context);
    Response clearRoom(const Context& context);
    Response setKeepDays(const Context& context);
    Response archivedPage(const Context& context);
    Response archivedCsv(const Context& context);
    Response archivedLesson(const Context& context, bool csv);

    // The rooms the teacher can see: every room the school has, and every room with archived
    // lessons.
    std::vector<std::string> roomNames() const;
    bool knowsRoom(const std::string& room) const;
    Response boardPage(const std::string& room, const std::string& formToken, unsigned status,
                       std::string_view message);

    boost::asio::io_context& m_io;
    Settings m_settings;
    MailRooms& m_rooms;
    LessonBoards& m_lessons;
    AddressPins& m_pins;
    Store& m_store;
    MailReader& m_reader;
    TeacherSessions m_sessions;
    SignInLimiter m_limiter;
    // Last, so that its threads end before anything their replies reach.
    PasswordChecks m_checks;
};

} // namespace pelirow::server
