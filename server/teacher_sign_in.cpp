#include "teacher_sign_in.h"

#include "classroom.h"
#include "refusals.h"
#include "teacher_pages.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <memory>

namespace pelirow::server {

TeacherSignIn::TeacherSignIn(boost::asio::io_context& io, const Classroom& classroom,
                             Settings settings)
    : m_io(io), m_classroom(classroom), m_settings(std::move(settings))
{
}

Response TeacherSignIn::signInPage(unsigned status, std::string_view problem,
                                   std::string_view note) const
{
    return teacherPage(status, renderSignInPage(problem, m_settings.encrypted), note);
}

TeacherSignIn::Admission TeacherSignIn::admit(TeacherCall& call, bool signingIn)
{
    const Request& request = call.request;
    const Result<std::optional<std::string>> password = loadTeacherPassword(m_settings.dataFolder);
    if (!password)
        return {teacherRefusal(kTeacherPasswordUnreadable)};
    if (!*password)
        return {teacherPage(call.post() ? 403 : 200, renderSetPasswordPage(), "no password set")};
    if (request.method != "GET" && request.method != "HEAD" && !call.post())
        return {teacherRefusal(kTeacherMethod)};

    if (call.post()) {
        if (!isFormContentType(request.contentType))
            return {teacherRefusal(kTeacherFormEncoding)};
        auto form = decodeForm(request.body);
        if (!form || std::any_of(form->begin(), form->end(), [](const FormField& f) {
                return !isValidUtf8(f.name) || !isValidUtf8(f.value);
            }))
            return {teacherRefusal(kTeacherMalformedForm)};
        call.form = std::move(*form);
    }
    if (signingIn) {
        if (!call.post())
            return {seeOther("/teacher/", "sign-in page")};
        return {std::nullopt, **password};
    }

    call.session = m_sessions.find(cookieValue(request.cookie, kTeacherCookie),
                                   std::chrono::steady_clock::now());
    if (!call.session) {
        if (call.post())
            return {teacherRefusal(kNotSignedInPost)};
        if (call.path.empty())
            return {signInPage(200, {}, "sign-in page")};
        // The board's refresh is answered, not redirected: the script must not put the
        // sign-in page inside the board.
        if (call.query("part"))
            return {teacherRefusal(kNotSignedIn)};
        return {seeOther("/teacher/", "not signed in")};
    }
    if (call.post() && !TeacherSessions::checkFormToken(*call.session, call.field("token")))
        return {teacherRefusal(kFormTokenOld)};
    // A change made now would be lost when the state is made again from the store.
    if (call.post() && call.path != "sign-out" && !m_classroom.writable())
        return {teacherRefusal(kTeacherStoreFailed)};
    return {};
}

void TeacherSignIn::signIn(const TeacherCall& call, const std::string& hash, Reply reply)
{
    const std::string& peer = call.request.peer;
    if (!m_limiter.allowed(peer, std::chrono::steady_clock::now()))
        return reply(signInPage(429,
                                "まちがいが続いたため、しばらく受け付けません。1分ほど待ってから、"
                                "もう一度ためしてください。",
                                "sign-in slowed down"));
    // A session this browser had before ends with the new sign-in: one browser, one session.
    std::string before(cookieValue(call.request.cookie, kTeacherCookie));
    auto answer = std::make_shared<Reply>(std::move(reply));
    auto checked = [this, peer, before = std::move(before), answer](bool right) {
        const auto now = std::chrono::steady_clock::now();
        if (!right) {
            m_limiter.failed(peer, now);
            return (*answer)(signInPage(403, "パスワードが違います。", "wrong password"));
        }
        m_limiter.succeeded(peer);
        if (!before.empty())
            m_sessions.end(before);
        const TeacherSession session = m_sessions.create(now);
        Response r = seeOther("/teacher/", "signed in");
        r.headers.emplace_back("Set-Cookie", std::string(kTeacherCookie) + "=" +
                                                 session.cookieToken +
                                                 "; Path=/teacher/; HttpOnly; SameSite=Strict" +
                                                 (m_settings.encrypted ? "; Secure" : ""));
        (*answer)(std::move(r));
    };
    // The answer comes back to this thread; until then the event loop has work to wait for.
    auto work = boost::asio::make_work_guard(m_io);
    const bool queued = m_checks.check(
        hash, call.field("password"), [this, work, checked = std::move(checked)](bool right) {
            boost::asio::post(m_io, [work, checked, right] { checked(right); });
        });
    if (!queued)
        (*answer)(signInPage(
            503, "サインインが混み合っています。少し待ってから、もう一度ためしてください。",
            "sign-in busy"));
}

Response TeacherSignIn::signOut(const TeacherCall& call)
{
    m_sessions.end(call.session->cookieToken);
    Response r = seeOther("/teacher/", "signed out");
    r.headers.emplace_back("Set-Cookie", std::string(kTeacherCookie) +
                                             "=; Path=/teacher/; Max-Age=0; HttpOnly; "
                                             "SameSite=Strict");
    return r;
}

} // namespace pelirow::server
