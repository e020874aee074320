#pragma once

#include "directory.h"
#include "http_message.h"
#include "teacher_auth.h"
#include "teacher_door.h"

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelirow::server {

class Classroom;

// The door to the teacher's pages: the accounts, sign-in and sign-out, and the checks every
// request passes before any area sees it. The password checks run on threads of their own;
// their answers come back to the HTTP thread through `io`.
class TeacherSignIn {
public:
    struct Settings {
        std::string dataFolder; // where the teachers' accounts are kept
        bool encrypted = false; // the server speaks HTTPS
        // The school's directory, when teachers sign in through it too.
        std::shared_ptr<const DirectorySettings> directory = nullptr;
    };
    TeacherSignIn(boost::asio::io_context& io, Classroom& classroom, Settings settings);

    // What the door says about a request.
    // Reads the form of a post into `call` and, but for a sign-in, finds its session and
    // account. An answer: the request goes no further.
    std::optional<Response> admit(TeacherCall& call, bool signingIn);
    // Checks the name and password off the HTTP thread, then replies.
    void signIn(const TeacherCall& call, Reply reply);
    Response signOut(const TeacherCall& call);
    // Ends every session of the signed-in account, this one too.
    Response signOutEverywhere(const TeacherCall& call);
    // Sign-ins refused for a wrong password since the start.
    std::uint64_t signInFailures() const { return m_failures; }
    AccountBook& accounts() { return m_accounts; }
    // Hashes a new password off the HTTP thread; `done` runs on it. False when too many wait.
    bool hashPassword(std::string password, std::function<void(Result<std::string>)> done);

private:
    // `problem`: the catalog's key of why the last sign-in failed, or empty.
    Response signInPage(Language language, unsigned status, std::string_view problem,
                        std::string_view note) const;
    // Counts a wrong password against the address and the name, and says so.
    Response wrongPassword(Language language, const std::string& peer, const std::string& name,
                           std::string_view note);
    Response busyPage(Language language) const;
    // Opens the session of a right password, in place of the browser's `before`.
    void signedIn(Language language, const std::string& peer, const std::string& name,
                  const std::string& before, Reply& reply);
    // Asks the directory off the HTTP thread, then replies.
    void signInByDirectory(const TeacherCall& call, const std::string& name, Reply reply);

    boost::asio::io_context& m_io;
    Classroom& m_classroom;
    Settings m_settings;
    AccountBook m_accounts;
    // Wrong passwords per network address, and per account: a guesser is slowed down whether
    // it tries many names from one address or one name from many.
    SignInLimiter m_limiter;
    SignInLimiter m_accountLimiter;
    std::uint64_t m_failures = 0;
    // Last, so that its threads end before anything their replies reach.
    PasswordChecks m_checks;
};

} // namespace pelirow::server
