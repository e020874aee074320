/*
 * Guards the teacher's pages: decides whether a request may go on, checks passwords, and opens and
 * ends the cookie-held sessions. A request passes through admit first, which fills the call with
 * its decoded form, session and account; signIn and the sign-outs then work from that call.
 * Password work and directory queries run through m_checks, and their results are posted back to
 * m_io, where accounts, limiters and sessions are changed. A right password, from either source,
 * ends in signedIn, which answers only after the classroom reports whether the new session was
 * stored.
 */
#include "teacher_sign_in.h"

#include "classroom.h"
#include "refusals.h"
#include "teacher_pages.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <memory>

namespace pelirow::server {

namespace {

// A browser replaces a cookie only when name and path match, so both must stay as signedIn sets
// them. Max-Age=0 makes it drop the cookie at once.
std::string clearedCookie()
{
    return std::string(kTeacherCookie) + "=; Path=/teacher/; Max-Age=0; HttpOnly; SameSite=Strict";
}

} // namespace

// The accounts take their folder from m_settings, not from the parameter, which has been moved
// from by then. This needs m_settings to be declared before m_accounts in the class.
TeacherSignIn::TeacherSignIn(boost::asio::io_context& io, Classroom& classroom, Settings settings)
    : m_io(io), m_classroom(classroom), m_settings(std::move(settings)),
      m_accounts(m_settings.dataFolder),
      // One name's tries in all addresses count together; no limit of their own in all.
      m_accountLimiter(SignInLimiter::kDefaultMaxFailures, SignInLimiter::kDefaultWindow,
                       SignInLimiter::kDefaultCapacity, std::size_t(-1))
{
}

// The problem is a message key that is translated here, or empty for a plain form. The note is not
// translated and goes to teacherPage beside the rendered page.
Response TeacherSignIn::signInPage(Language language, unsigned status, std::string_view problem,
                                   std::string_view note) const
{
    return teacherPage(status,
                       renderSignInPage(language, problem.empty() ? problem : tr(language, problem),
                                        m_settings.encrypted),
                       note);
}

// Returns the answer when the request ends here, or nothing when the caller may go on. After an
// empty result the form of a POST is decoded; the session and account are set too, unless
// signingIn is true.
std::optional<Response> TeacherSignIn::admit(TeacherCall& call, bool signingIn)
{
    const Request& request = call.request;
    if (Result<> read = m_accounts.refresh(); !read) {
        std::fprintf(stderr, "pelirow-server: %s\n", read.error().c_str());
        return teacherRefusal(call.language(), kTeacherPasswordUnreadable);
    }
    // While there are no accounts every request stops here, sign-ins included. A POST gets 403
    // with the page because it was not carried out.
    if (m_accounts.empty())
        return teacherPage(call.post() ? 403 : 200, renderSetPasswordPage(call.language()),
                           "no password set");
    if (request.method != "GET" && request.method != "HEAD" && !call.post())
        return teacherRefusal(call.language(), kTeacherMethod);

    // The form is decoded before the session is looked at, since both signing in and the token
    // check below read its fields.
    if (call.post()) {
        if (!isFormContentType(request.contentType))
            return teacherRefusal(call.language(), kTeacherFormEncoding);
        // One name or value that is not UTF-8 refuses the whole form, so later steps never see
        // part of it.
        auto form = decodeForm(request.body);
        if (!form || std::any_of(form->begin(), form->end(), [](const FormField& f) {
                return !isValidUtf8(f.name) || !isValidUtf8(f.value);
            }))
            return teacherRefusal(call.language(), kTeacherMalformedForm);
        call.form = std::move(*form);
    }
    // Signing in needs neither a session nor a form token, so it leaves before those checks.
    if (signingIn) {
        if (!call.post())
            return seeOther(call.language(), "/teacher/", "sign-in page");
        return std::nullopt;
    }

    const std::string_view cookie = cookieValue(request.cookie, kTeacherCookie);
    call.session = m_classroom.findSession(cookie);
    if (call.session) {
        // An account removed, or no longer able to sign in, is signed out at its next page.
        const AccountEntry* entry = m_accounts.find(call.session->session.account);
        // Entries from the directory are kept with an empty hash, so the directory flag has to
        // count by itself; a local account without a hash cannot hold a session.
        if (entry && (entry->directory || !entry->passwordHash.empty())) {
            call.account = entry->account;
        } else {
            // The session is ended in the classroom as well as here, so the same cookie finds
            // nothing next time. Resetting it lets the block below answer as for any visitor who
            // is not signed in.
            m_classroom.endSession(cookie);
            call.session.reset();
        }
    }
    if (!call.session) {
        if (call.post())
            return teacherRefusal(call.language(), kNotSignedInPost);
        // The start page shows the form itself; redirecting it to /teacher/ like the other paths
        // would loop.
        if (call.path.empty())
            return signInPage(call.language(), 200, {}, "sign-in page");
        // The board's refresh is answered, not redirected: the script must not put the
        // sign-in page inside the board.
        if (call.query("part"))
            return teacherRefusal(call.language(), kNotSignedIn);
        return seeOther(call.language(), "/teacher/", "not signed in");
    }
    // The session is set by now, as the block above returns without one.
    if (call.post() && !TeacherSessions::checkFormToken(*call.session, call.field("token")))
        return teacherRefusal(call.language(), kFormTokenOld);
    // A change made now would be lost when the state is made again from the store.
    if (call.post() && call.path != "sign-out" && !m_classroom.writable())
        return teacherRefusal(call.language(), kTeacherStoreFailed);
    return std::nullopt;
}

// Needs the form that admit decoded. The limits come first, then the choice between directory and
// local check, then the password check off this thread.
void TeacherSignIn::signIn(const TeacherCall& call, Reply reply)
{
    const std::string& peer = call.request.peer;
    const Language language = call.language();
    // A form of the release before accounts names no one: its password was admin's.
    const std::string name =
        call.field("name").empty() ? std::string(kFirstAccountName) : call.field("name");
    // Both the address and the name must be within their limits. A try turned away here is not
    // counted as another failure, and costs no password check.
    const auto now = std::chrono::steady_clock::now();
    if (!m_limiter.allowed(peer, now) || !m_accountLimiter.allowed(name, now))
        return reply(signInPage(language, 429, "sign-in.slowed-down", "sign-in slowed down"));
    // The entry is also null for text that cannot be an account name.
    const AccountEntry* entry = isAccountName(name) ? m_accounts.find(name) : nullptr;
    // A name the directory vouches for, or one unknown here, is the directory's to check.
    if (m_settings.directory && (!entry || entry->directory))
        return signInByDirectory(call, name, std::move(reply));
    // A name with no password here is checked as long as one with, and fails alike.
    std::string hash = entry ? entry->passwordHash : std::string();

    // A session this browser had before ends with the new sign-in: one browser, one session.
    std::string before(cookieValue(call.request.cookie, kTeacherCookie));
    // Shared because both the callback and the busy answer below need the reply, and only one of
    // them gets to use it.
    auto answer = std::make_shared<Reply>(std::move(reply));
    // Address and name are captured as copies, since the answer comes after this function has
    // returned and the call may be gone.
    auto checked = [this, language, peer, name, before = std::move(before), answer](bool right) {
        if (!right)
            return (*answer)(wrongPassword(language, peer, name, "wrong password"));
        signedIn(language, peer, name, before, *answer);
    };
    // The answer comes back to this thread; until then the event loop has work to wait for.
    auto work = boost::asio::make_work_guard(m_io);
    // The inner callback only posts. The limiters and sessions are touched in checked, back on the
    // event loop, so they need no lock.
    const bool queued =
        m_checks.check(std::move(hash), call.field("password"),
                       [this, work, checked = std::move(checked)](bool right) {
                           boost::asio::post(m_io, [work, checked, right] { checked(right); });
                       });
    if (!queued)
        (*answer)(busyPage(language));
}

// Asks the directory off this thread and handles its answer back on the event loop. Only a wrong
// password counts against the limits; a missing role or an unreachable directory leaves them as
// they were.
void TeacherSignIn::signInByDirectory(const TeacherCall& call, const std::string& name, Reply reply)
{
    const std::string& peer = call.request.peer;
    const Language language = call.language();
    std::string before(cookieValue(call.request.cookie, kTeacherCookie));
    auto answer = std::make_shared<Reply>(std::move(reply));
    auto asked = [this, language, peer, name, before = std::move(before),
                  answer](DirectoryAnswer given) {
        switch (given.outcome) {
        case DirectoryOutcome::SignedIn:
            break;
        case DirectoryOutcome::WrongPassword:
            return (*answer)(wrongPassword(language, peer, name, "wrong password (directory)"));
        case DirectoryOutcome::NoRole:
            return (*answer)(
                signInPage(language, 403, "sign-in.no-role", "no role in the directory"));
        case DirectoryOutcome::Unreachable:
            std::fprintf(stderr, "pelirow-server: directory: %s\n", given.reason.c_str());
            return (*answer)(signInPage(language, 503, "sign-in.directory-unreachable",
                                        "directory unreachable"));
        }
        // The account as its groups give it now, kept so that its rooms and role hold until
        // its next sign-in; no password of it is kept.
        AccountEntry entry{given.account, {}, true};
        // Replaces the entry of the same name, or adds one at a first sign-in. Running on the
        // event loop, it sees the accounts as they are now, not as they were when the directory
        // was asked.
        const Result<> kept = m_accounts.change([&](AccountList& entries) -> Result<> {
            for (AccountEntry& other : entries)
                if (other.account.name == entry.account.name) {
                    // A local account may have appeared in the meantime. Overwriting it would lose
                    // its password hash, as the new entry has none.
                    if (!other.directory)
                        return failure("a local account has that name");
                    // The pages' language is the account's own choice, not the directory's.
                    entry.account.language = other.account.language;
                    // The language must be copied before this line, which overwrites everything
                    // else. An account whose role changed in the directory gets the new role but
                    // keeps its language.
                    other = entry;
                    return {};
                }
            entries.push_back(entry);
            return {};
        });
        // Without a kept entry, admit would find no account for the session and end it, so none is
        // opened.
        if (!kept) {
            std::fprintf(stderr, "pelirow-server: directory account %s: %s\n", name.c_str(),
                         kept.error().c_str());
            return (*answer)(
                signInPage(language, 503, "sign-in.not-kept", "directory account not kept"));
        }
        signedIn(language, peer, name, before, *answer);
    };
    auto work = boost::asio::make_work_guard(m_io);
    const bool queued = m_checks.run(
        call.field("password"), [this, work, name, directory = m_settings.directory,
                                 asked = std::move(asked)](const std::string& password) {
            // The qualified name is needed: inside the class the plain one finds the member
            // function, not the directory query.
            DirectoryAnswer given = pelirow::server::signInByDirectory(*directory, name, password);
            boost::asio::post(m_io, [work, asked, given = std::move(given)] { asked(given); });
        });
    if (!queued)
        (*answer)(busyPage(language));
}

// Counting by address and by name slows both one address trying many names and many addresses
// trying one name. The total in m_failures is not lowered by a later success.
Response TeacherSignIn::wrongPassword(Language language, const std::string& peer,
                                      const std::string& name, std::string_view note)
{
    const auto now = std::chrono::steady_clock::now();
    m_limiter.failed(peer, now);
    m_accountLimiter.failed(name, now);
    ++m_failures;
    return signInPage(language, 403, "sign-in.wrong-password", note);
}

Response TeacherSignIn::busyPage(Language language) const
{
    return signInPage(language, 503, "sign-in.busy", "sign-in busy");
}

// Moves the reply out of the caller's reference, so the caller must not use it afterwards. The
// browser's former session, if it sent a cookie, is ended before the new one opens.
void TeacherSignIn::signedIn(Language language, const std::string& peer, const std::string& name,
                             const std::string& before, Reply& reply)
{
    m_limiter.succeeded(peer);
    m_accountLimiter.succeeded(name);
    if (!before.empty())
        m_classroom.endSession(before);
    const TeacherSessions::Opened opened = m_classroom.openSession(name);
    Response r = seeOther(language, "/teacher/", "signed in as " + name);
    // Without Max-Age the cookie lasts for the browser session. Secure is added only under HTTPS,
    // because browsers do not send such a cookie over plain HTTP.
    r.headers.emplace_back("Set-Cookie", std::string(kTeacherCookie) + "=" + opened.cookieToken +
                                             "; Path=/teacher/; HttpOnly; SameSite=Strict" +
                                             (m_settings.encrypted ? "; Secure" : ""));
    // The session is stored before its first page is asked for, which any server of the store
    // may answer.
    auto signedIn = std::make_shared<std::pair<Response, Reply>>(std::move(r), std::move(reply));
    m_classroom.afterStored([signedIn, language](bool stored) {
        // Both values are moved out, so this may run only once. If storing failed, the prepared
        // response is dropped along with its cookie.
        auto& [response, reply] = *signedIn;
        reply(stored ? std::move(response) : teacherRefusal(language, kTeacherStoreFailed));
    });
}

// Hashes off this thread and calls done on the event loop. False means the work was not queued,
// and the caller has to answer by itself.
bool TeacherSignIn::hashPassword(std::string password,
                                 std::function<void(Result<std::string>)> done)
{
    auto work = boost::asio::make_work_guard(m_io);
    return m_checks.run(std::move(password), [this, work,
                                              done = std::move(done)](const std::string& password) {
        boost::asio::post(m_io, [work, done, hash = hashTeacherPassword(password)] { done(hash); });
    });
}

// Ends the session on the server and clears the cookie in the browser; clearing alone would leave
// the token valid.
Response TeacherSignIn::signOut(const TeacherCall& call)
{
    m_classroom.endSession(cookieValue(call.request.cookie, kTeacherCookie));
    Response r = seeOther(call.language(), "/teacher/", "signed out");
    r.headers.emplace_back("Set-Cookie", clearedCookie());
    return r;
}

// Needs the account that admit set. The sessions are found by account name, so those in other
// browsers end too; with three open, the note says "signed out of 3 sessions".
Response TeacherSignIn::signOutEverywhere(const TeacherCall& call)
{
    const std::size_t ended = m_classroom.endSessions(call.account->name);
    Response r = seeOther(call.language(), "/teacher/",
                          "signed out of " + std::to_string(ended) + " sessions");
    r.headers.emplace_back("Set-Cookie", clearedCookie());
    return r;
}

} // namespace pelirow::server
