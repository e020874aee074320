#pragma once

#include "http_message.h"
#include "teacher_auth.h"
#include "teacher_door.h"

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace pelirow::server {

class Classroom;

// The door to the teacher's pages: the password, sign-in and sign-out, the sessions, and the
// checks every request passes before any area sees it. The password checks run on threads of
// their own; their answers come back to the HTTP thread through `io`.
class TeacherSignIn {
public:
    struct Settings {
        std::string dataFolder; // where the teacher's password is kept
        bool encrypted = false; // the server speaks HTTPS
    };
    TeacherSignIn(boost::asio::io_context& io, const Classroom& classroom, Settings settings);

    // What the door says about a request.
    struct Admission {
        std::optional<Response> answer; // answered at the door: the request goes no further
        std::string passwordHash = {};  // for a sign-in: the hash its password is checked with
    };
    // Reads the form of a post into `call` and, but for a sign-in, finds its session.
    Admission admit(TeacherCall& call, bool signingIn);
    // Checks the password off the HTTP thread, then replies.
    void signIn(const TeacherCall& call, const std::string& hash, Reply reply);
    Response signOut(const TeacherCall& call);
    // Sign-ins refused for a wrong password since the start.
    std::uint64_t signInFailures() const { return m_limiter.failuresInAll(); }

private:
    Response signInPage(unsigned status, std::string_view problem, std::string_view note) const;

    boost::asio::io_context& m_io;
    const Classroom& m_classroom;
    Settings m_settings;
    TeacherSessions m_sessions;
    SignInLimiter m_limiter;
    // Last, so that its threads end before anything their replies reach.
    PasswordChecks m_checks;
};

} // namespace pelirow::server
