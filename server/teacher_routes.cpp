/*
 * Serves the whole teacher's site: handle() checks a request step by step, finds its route in a
 * table and calls the handler, whose Response goes out through a wrapped reply. Handlers work on
 * shared state in memory (rooms, lessons, pins), collect what changed in a vector and hand that to
 * the store, so memory and store must be changed together. Most changes answer with a redirect
 * carrying a "done" code, which statusOf turns into a sentence on the next page. Signing in is the
 * exception to the direct path: the password is checked elsewhere and the answer is given later on
 * the event loop.
 */
#include "teacher_routes.h"

#include "mailrooms.h"
#include "store.h"
#include "teacher_pages.h"
#include "text.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <ctime>
#include <optional>
#include <set>

namespace pelirow::server {

namespace {

// The note is for the log, not for the browser, so it should name the outcome without repeating
// what a pupil wrote.
Response page(unsigned status, std::string body, std::string_view note)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.note = std::string(note);
    return r;
}

Response message(unsigned status, std::string_view title, std::string_view text,
                 std::string_view note)
{
    return page(status, renderTeacherMessage(title, text), note);
}

// A page for a room there is none of; a post that named one changed nothing.
Response unknownRoom(bool post)
{
    return message(404, "部屋がありません",
                   post ? "その部屋はありません。何も変わっていません。" : "その部屋はありません。",
                   "unknown room");
}

// The log line of a teacher's change: which session, what, in which room; never mail text.
std::string action(const std::optional<TeacherSession>& session, std::string_view what,
                   std::string_view room)
{
    return "action by session " + (session ? session->label : std::string("-")) + ": " +
           std::string(what) + " in room '" + std::string(room) + "'";
}

// 303 makes the browser fetch the next page with GET, so reloading that page does not post the
// form a second time. The body is a short page for a client that does not follow by itself.
Response redirect(std::string location, std::string_view note)
{
    Response r = page(303, renderTeacherMessage("移動します", "次のページへ移動します。"), note);
    r.location = std::move(location);
    return r;
}

// The name is sent twice: a plain ASCII one for clients that know only "filename", and the UTF-8
// one, percent-encoded, in "filename*", which clients that understand it prefer. The ASCII name
// stands between quotes unescaped, so csvFileName must not put a quote or a line break into it.
Response csvDownload(std::string csv, const CsvFileName& name)
{
    Response r;
    r.contentType = "text/csv; charset=utf-8";
    r.body = std::move(csv);
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name.ascii +
                                                      "\"; filename*=UTF-8''" +
                                                      percentEncoded(name.utf8));
    r.note = "csv";
    return r;
}

// Filled by position: the number of computers first, then the four steps in the order in which
// StepCounts declares them. Swapping two of them would still compile and show wrong figures.
StepCounts stepCounts(const LessonCounts& counts)
{
    return {counts.computers, counts.of(LessonStep::OpenedOffer),
            counts.of(LessonStep::FollowedTrap), counts.of(LessonStep::SentMail),
            counts.of(LessonStep::Recognised)};
}

// The row's key goes to the page as opaqueId(key), and removeRow finds the row again by computing
// the same id. Both places must use the same function, or the buttons on the board would no longer
// find their rows.
std::vector<BoardRowView> rowViews(const std::vector<LessonRowPtr>& rows)
{
    std::vector<BoardRowView> views;
    views.reserve(rows.size());
    for (const LessonRowPtr& row : rows)
        views.push_back({opaqueId(row->key), shownComputer(*row), row->at(LessonStep::OpenedOffer),
                         row->at(LessonStep::FollowedTrap), row->at(LessonStep::SentMail),
                         row->at(LessonStep::Recognised), row->subject, row->body});
    return views;
}

LessonView lessonView(const ArchivedLesson& lesson)
{
    return {lesson.id, lesson.room, lesson.label, lesson.archivedAt, stepCounts(lesson.counts)};
}

// Calendar time in seconds, for what is stored or shown, such as archive times and mail dates.
// Sessions and the sign-in limiter use steady_clock instead, so that setting the computer's clock
// does not lengthen or shorten them.
std::int64_t wallClock()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

// What one request brings: its session, if signed in, and its form, if posted.
struct TeacherRoutes::Context {
    // The request is held by reference and the path as a view, so a Context is valid only while
    // handle() runs. Work that finishes later, as in signIn, must copy what it needs from it.
    const Request& request;
    std::string_view path;
    // Empty until handle() has found the session. Handlers in the route table run after that check
    // and may dereference it without testing; code that runs before it may not.
    std::optional<TeacherSession> session;
    std::vector<FormField> form;

    bool post() const { return request.method == "POST"; }
    // A form field; empty when missing.
    std::string field(std::string_view name) const
    {
        // The first field of a name wins if the form repeats it. A missing field and one sent
        // empty look the same to the caller.
        for (const FormField& f : form)
            if (f.name == name)
                return f.value;
        return {};
    }
    // The room a request names: the form's for a post, the query's otherwise.
    std::string room() const
    {
        // For a post, a room in the address is ignored, so the room that was checked and the room
        // that is changed both come from the form. A missing room gives the empty name.
        return post() ? field("room") : queryParameterIfAny(request.target, "room").value_or("");
    }
};

TeacherRoutes::TeacherRoutes(boost::asio::io_context& io, Settings settings, MailRooms& rooms,
                             LessonBoards& lessons, AddressPins& pins, Store& store,
                             MailReader& reader)
    : m_io(io), m_settings(std::move(settings)), m_rooms(rooms), m_lessons(lessons), m_pins(pins),
      m_store(store), m_reader(reader)
{
}

// The order of the checks matters: the form is decoded before the sign-in, which needs its
// password field, and before the token check, which needs its token. The session comes before the
// token because the token belongs to the session, and rooms are looked up last, so that someone
// not signed in can't learn which rooms exist.
void TeacherRoutes::handle(const Request& request, std::string_view path, Reply reply)
{
    Context context{request, path, std::nullopt, {}};
    const bool read = request.method == "GET" || request.method == "HEAD";
    // Every page of the teacher's: never kept by a cache, its own policy, and a referrer only to
    // its own site (so that its posts name their origin, which the service checks).
    reply = [reply = std::move(reply)](Response response) {
        // Wrapping the reply itself, and not each response, gives the same headers to answers sent
        // at the end of handle() and to those that signIn sends later.
        response.noStore = true;
        response.headers.emplace_back("Content-Security-Policy", teacherPagePolicy());
        response.headers.emplace_back("Referrer-Policy", "same-origin");
        reply(std::move(response));
    };
    // Set when the request is a sign-in. The lambda below must return a Response at once, but a
    // sign-in has none yet, so it returns an empty one that is dropped, and this value says to go
    // on with signIn instead.
    std::optional<std::string> signInHash;
    Response response = [&]() -> Response {
        // Answered before the password and the session are looked at, because the script holds
        // nothing about a class and the request for it should not depend on being signed in.
        if (path == "board.js") {
            Response r = page(200, std::string(boardScript()), "script");
            r.contentType = "text/javascript; charset=utf-8";
            return r;
        }
        // Three cases are kept apart: a file that can't be read is an error (500), no password yet
        // shows the page about setting one, and a hash lets the request go on. Treating an
        // unreadable file as "no password" would tell the teacher the wrong thing.
        const TeacherPasswordResult password = loadTeacherPassword(m_settings.dataFolder);
        if (!password.ok())
            return message(500, "先生のページ", "先生のパスワードのファイルが読めません。",
                           "password file unreadable");
        if (!password.hash)
            return page(context.post() ? 403 : 200, renderSetPasswordPage(), "no password set");
        if (!read && !context.post())
            return message(405, "使えない操作です", "GET と POST だけを受け付けます。",
                           "method not allowed");

        if (context.post()) {
            // The content type is tested before the body is decoded, so a body of another kind is
            // not read as a form. All names and values must be valid UTF-8, since they may end up
            // in pages, log lines and the store. One bad field refuses the whole form.
            if (!isFormContentType(request.contentType))
                return message(400, "送信の形式が正しくありません", "何も変わっていません。",
                               "form encoding");
            auto form = decodeForm(request.body);
            if (!form || std::any_of(form->begin(), form->end(), [](const FormField& f) {
                    return !isValidUtf8(f.name) || !isValidUtf8(f.value);
                }))
                return message(400, "送信の形式が正しくありません", "何も変わっていません。",
                               "malformed form");
            context.form = std::move(*form);
        }
        // Sign-in leaves here, before the session and token checks, because a browser that is
        // signing in has neither. A GET of this path, for example after a reload, is sent to the
        // start page, which shows the form.
        if (path == "sign-in") {
            if (!context.post())
                return redirect("/teacher/", "sign-in page");
            signInHash = password.hash;
            return {};
        }

        const auto now = std::chrono::steady_clock::now();
        context.session = m_sessions.find(cookieValue(request.cookie, kTeacherCookie), now);
        // Without a session the answer depends on the request. A post is refused and says that
        // nothing changed; the start page becomes the sign-in form; a refresh gets a plain 403;
        // other addresses are redirected to the start page.
        if (!context.session) {
            if (context.post())
                return message(403, "サインインしてください",
                               "サインインしていないため、何も変わっていません。", "not signed in");
            if (path.empty())
                return page(200, renderSignInPage({}, m_settings.encrypted), "sign-in page");
            // The board's refresh is answered, not redirected: the script must not put the
            // sign-in page inside the board.
            if (queryParameterIfAny(request.target, "part"))
                return message(403, "サインインしてください", "サインインしていません。",
                               "not signed in");
            return redirect("/teacher/", "not signed in");
        }
        // The cookie alone does not prove that the post came from one of our pages, because the
        // browser attaches it by itself. The token is written into the forms we render, so a post
        // without it, or with one from an earlier session, changes nothing.
        if (context.post() &&
            !TeacherSessions::checkFormToken(*context.session, context.field("token")))
            return message(403, "フォームが古くなっています",
                           "ページを開きなおしてから、もう一度ためしてください。何も変わって"
                           "いません。",
                           "form token");
        // A change made now would be lost when the state is made again from the store.
        if (context.post() && path != "sign-out" && m_store.failed())
            return message(503, "保存できません",
                           "サーバーがデータを保存できない状態です。しばらくしてからもう一度"
                           "ためしてください。何も変わっていません。",
                           "store failed");

        // Which room a page needs: none of its own, one the teacher can see (the school's, or
        // one with archived lessons), or one the school has now.
        enum class Needs { NoRoom, SeenRoom, SchoolRoom };
        // A row is matched on path and method together, so a path that asks first and then acts
        // has two rows leading to one handler, which looks at post() itself. A new handler needs a
        // row here with the right need, because the room check happens before it is called.
        struct Route {
            std::string_view path;
            bool post;
            Needs needs;
            Response (TeacherRoutes::*handler)(const Context&);
        };
        using N = Needs;
        // NoRoom does not mean that a handler ignores the room. makeRoom names one that may not
        // exist yet, while removeRoom, withdraw and history check theirs themselves because they
        // answer in their own way.
        static const Route routes[] = {
            {"", false, N::NoRoom, &TeacherRoutes::home},
            {"sign-out", true, N::NoRoom, &TeacherRoutes::signOut},
            {"board", false, N::SeenRoom, &TeacherRoutes::board},
            {"board.csv", false, N::SeenRoom, &TeacherRoutes::boardCsv},
            {"projector", false, N::SeenRoom, &TeacherRoutes::projector},
            {"remove-row", false, N::SeenRoom, &TeacherRoutes::removeRow}, // asks first
            {"remove-row", true, N::SeenRoom, &TeacherRoutes::removeRow},
            {"new-lesson", true, N::SeenRoom, &TeacherRoutes::newLesson},
            {"history", false, N::NoRoom, &TeacherRoutes::history},
            {"make-room", true, N::NoRoom, &TeacherRoutes::makeRoom},
            {"addresses", false, N::SchoolRoom, &TeacherRoutes::addresses},
            {"release-address", true, N::SchoolRoom, &TeacherRoutes::releaseAddress},
            {"give-address", true, N::SchoolRoom, &TeacherRoutes::giveAddress},
            {"remove-address", true, N::SchoolRoom, &TeacherRoutes::removeAddress},
            {"remove-room", false, N::NoRoom, &TeacherRoutes::removeRoom}, // asks first
            {"remove-room", true, N::NoRoom, &TeacherRoutes::removeRoom},
            {"pause-sending", true, N::SchoolRoom, &TeacherRoutes::pauseSending},
            {"mail", false, N::SchoolRoom, &TeacherRoutes::roomMail},
            {"withdraw", true, N::NoRoom, &TeacherRoutes::withdraw},
            {"notice", true, N::SchoolRoom, &TeacherRoutes::notice},
            {"clear-room", false, N::SchoolRoom, &TeacherRoutes::clearRoom}, // asks first
            {"clear-room", true, N::SchoolRoom, &TeacherRoutes::clearRoom},
            {"keep-days", true, N::NoRoom, &TeacherRoutes::setKeepDays},
            {"lesson", false, N::NoRoom, &TeacherRoutes::archivedPage},
            {"lesson.csv", false, N::NoRoom, &TeacherRoutes::archivedCsv},
        };
        // Remembers a row whose path fits but whose method does not, which tells a 405 from a 404.
        // A GET of "withdraw" finds the POST row and is told that the page takes POST;
        // "remove-row" has a row for both methods and does not get that far.
        const Route* named = nullptr;
        for (const Route& route : routes) {
            if (route.path != path)
                continue;
            if (route.post != context.post()) {
                named = &route;
                continue;
            }
            // SeenRoom uses the wider knowsRoom of this class, so the board and history of a room
            // that was removed can still be opened. SchoolRoom asks m_rooms alone, because
            // addresses, mail and sending exist just for rooms the school has now.
            const bool roomKnown = route.needs == N::NoRoom ||
                                   (route.needs == N::SeenRoom ? knowsRoom(context.room())
                                                               : m_rooms.knowsRoom(context.room()));
            return roomKnown ? (this->*route.handler)(context) : unknownRoom(context.post());
        }
        if (named)
            return message(405, "使えない操作です",
                           named->post ? "このページは POST だけを受け付けます。何も変わって"
                                         "いません。"
                                       : "このページは GET だけを受け付けます。",
                           "method not allowed");
        return message(404, "ページが見つかりません", "このアドレスのページはありません。",
                       "not found");
    }();
    if (signInHash)
        return signIn(context, *signInHash, std::move(reply));
    reply(std::move(response));
}

// Checks the password without holding up the event loop, then answers on it. By the time the
// result arrives, handle() has returned and its context is gone, so the address and the old cookie
// are captured as copies.
void TeacherRoutes::signIn(const Context& context, const std::string& hash, Reply reply)
{
    const std::string& peer = context.request.peer;
    // Asked before the check is queued, so a slowed-down address costs no password check. The
    // refusal is not counted as another failure.
    if (!m_limiter.allowed(peer, std::chrono::steady_clock::now()))
        return reply(page(429,
                          renderSignInPage("まちがいが続いたため、しばらく受け付けません。1分ほど"
                                           "待ってから、もう一度ためしてください。",
                                           m_settings.encrypted),
                          "sign-in slowed down"));
    // A session this browser had before ends with the new sign-in: one browser, one session.
    std::string before(cookieValue(context.request.cookie, kTeacherCookie));
    // The reply is needed in two places, by the callback and by the "busy" answer below, and a
    // moved-in Reply could serve just one. Sharing it leaves both able to answer, and exactly one
    // of them may: check() must not call back when it returns false.
    auto answer = std::make_shared<Reply>(std::move(reply));
    auto checked = [this, peer, before = std::move(before), answer](bool right) {
        const auto now = std::chrono::steady_clock::now();
        // A wrong password counts against the address and leaves the browser's earlier session as
        // it was. The old session is ended only after the right password, so a typing error does
        // not sign the teacher out.
        if (!right) {
            m_limiter.failed(peer, now);
            return (*answer)(page(403,
                                  renderSignInPage("パスワードが違います。", m_settings.encrypted),
                                  "wrong password"));
        }
        m_limiter.succeeded(peer);
        if (!before.empty())
            m_sessions.end(before);
        // A new session is made with its own token instead of reusing the cookie that came in, so
        // a value known before the sign-in opens nothing afterwards.
        const TeacherSession session = m_sessions.create(now);
        Response r = redirect("/teacher/", "signed in");
        // No Max-Age or Expires is given, so the browser drops the cookie when its own session
        // ends. HttpOnly keeps it from scripts, SameSite=Strict from requests started by other
        // sites, and Secure is added just for HTTPS, because over plain HTTP a browser would not
        // keep such a cookie.
        r.headers.emplace_back("Set-Cookie", std::string(kTeacherCookie) + "=" +
                                                 session.cookieToken +
                                                 "; Path=/teacher/; HttpOnly; SameSite=Strict" +
                                                 (m_settings.encrypted ? "; Secure" : ""));
        (*answer)(std::move(r));
    };
    // The answer comes back to this thread; until then the event loop has work to wait for.
    auto work = boost::asio::make_work_guard(m_io);
    const bool queued = m_checks.check(
        hash, context.field("password"), [this, work, checked = std::move(checked)](bool right) {
            // The result is posted to the event loop and not handled where it arrives, so
            // m_sessions and m_limiter are touched on that loop's thread. The work guard travels
            // with the callback, which keeps the loop from running out of work while a check is
            // under way.
            boost::asio::post(m_io, [work, checked, right] { checked(right); });
        });
    // A full queue is not the teacher's mistake: nothing is counted as failed and no session is
    // changed, so trying again is enough.
    if (!queued)
        (*answer)(page(503,
                       renderSignInPage("サインインが混み合っています。少し待ってから、もう一度"
                                        "ためしてください。",
                                        m_settings.encrypted),
                       "sign-in busy"));
}

Response TeacherRoutes::signOut(const Context& context)
{
    // Ending the session on the server is what signs out; a copy of the cookie stops working too.
    // Clearing the browser's cookie comes second, and works only with the same name and Path that
    // signIn used.
    m_sessions.end(context.session->cookieToken);
    Response r = redirect("/teacher/", "signed out");
    r.headers.emplace_back("Set-Cookie", std::string(kTeacherCookie) +
                                             "=; Path=/teacher/; Max-Age=0; HttpOnly; "
                                             "SameSite=Strict");
    return r;
}

// Archived lessons can outlive their room, so their room names are added to the listed ones. The
// set merges a name found in both and sorts naturally, so that with numbered rooms "2" comes
// before "10".
std::vector<std::string> TeacherRoutes::roomNames() const
{
    std::vector<std::string> rooms = m_rooms.roomNames();
    std::set<std::string, NaturalLess> names(std::make_move_iterator(rooms.begin()),
                                             std::make_move_iterator(rooms.end()));
    for (const LessonLabelGroup& group : m_lessons.history())
        for (const ArchivedLessonPtr& lesson : group.lessons)
            names.insert(lesson->room);
    return {names.begin(), names.end()};
}

// True also for a room that is no longer listed but has archived lessons. This is the wider of the
// two tests in the route table; use m_rooms.knowsRoom where the room must exist now.
bool TeacherRoutes::knowsRoom(const std::string& room) const
{
    return m_rooms.knowsRoom(room) || !m_lessons.history(room).empty();
}

Response TeacherRoutes::home(const Context& context)
{
    std::vector<RoomView> rooms;
    for (const std::string& room : roomNames())
        rooms.push_back({room, stepCounts(m_lessons.counts(room, m_rooms.addresses(room))),
                         m_rooms.sendingPaused(room)});
    // The server as the teacher's browser asked for it, port and all; a Host that is no plain
    // host name or address is not repeated.
    const std::string& host = context.request.host;
    const bool plainHost =
        !host.empty() && host.size() <= 261 && std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                   c == ':' || c == '[' || c == ']';
        });
    const std::string server = std::string(m_settings.encrypted ? "https://" : "http://") +
                               (plainHost ? host : std::string("このサーバー"));
    return page(200,
                renderTeacherHome(rooms, context.session->formToken, m_settings.keepDays,
                                  statusOf(context), server),
                "home");
}

// Turns the "done" code of a redirect into the sentence shown on the next page. The address is
// open to anyone who writes a link, so the sentences are our own, and a part taken from the
// address is first checked as a number, a room name or a known lesson. An unknown code gives an
// empty text.
std::string TeacherRoutes::statusOf(const Context& context) const
{
    const std::string_view target = context.request.target;
    const std::string done = queryParameterIfAny(target, "done").value_or("");
    // Codes whose sentence needs nothing else. A handler that redirects with a new code needs an
    // entry here, or one of the cases below if the text carries a value; without it the change
    // happens but the page says nothing.
    static constexpr std::pair<std::string_view, std::string_view> kSaid[] = {
        {"row-removed", "行を消しました。"},
        {"withdrawn", "メールを取り消しました。届くことはありません。"},
        {"cleared", "この部屋のメールとレッスンの記録をすべて消しました。"},
        {"keep-days", "残す日数を決めました。"},
        {"released", "アドレスを解放しました。次に使ったコンピュータのものになります。"},
        {"address-removed", "アドレスを一覧から消しました。"},
        {"given", "アドレスを、選んだコンピュータに渡しました。"},
        {"paused", "この部屋のメールの送信を止めました（受け取りは続きます）。"},
        {"resumed", "この部屋のメールの送信を再開しました。"},
    };
    for (const auto& [code, said] : kSaid)
        if (done == code)
            return std::string(said);
    // The count is parsed to a number and written out again, so count=30 gives "30 台" and
    // count=abc gives no sentence.
    if (const std::optional<std::int64_t> count =
            wholeNumber(queryParameterIfAny(target, "count").value_or(""));
        done == "notice" && count)
        return "お知らせを " + std::to_string(*count) + " 台に送りました。";
    if (const std::string room = queryParameterIfAny(target, "room").value_or("");
        (done == "room-removed" || done == "room-made") && isRoomName(room))
        return "部屋「" + room + (done == "room-made" ? "」を作りました。" : "」を消しました。");
    // The address carries the lesson's number, and the label is looked up from it. If the lesson
    // has been dropped since, the lookup finds nothing and the page shows no status.
    if (const std::optional<std::int64_t> id =
            wholeNumber(queryParameterIfAny(target, "lesson").value_or(""));
        done == "lesson-filed" && id)
        if (const ArchivedLessonPtr filed = m_lessons.archived(*id))
            return "結果を「" + filed->label +
                   "」として履歴に記録しました。表は次のクラスのために空になっています。";
    return {};
}

// Shared by the board itself and by newLesson, which shows the board again with a message and its
// own status instead of redirecting. The counts are made from the same rows that fill the table,
// so the two agree.
Response TeacherRoutes::boardPage(const std::string& room, const std::string& formToken,
                                  unsigned status, std::string_view text)
{
    const auto rows = m_lessons.board(room, m_rooms.addresses(room));
    return page(status,
                renderBoardPage(room, stepCounts(countRows(rows)), rowViews(rows), formToken, text,
                                m_rooms.sendingPaused(room)),
                "board");
}

Response TeacherRoutes::board(const Context& context)
{
    const std::string room = context.room();
    // The board's script asks for this part to refresh itself: just the counts and the table,
    // without the frame or the status line. The token goes along because the replaced part holds
    // the buttons that post it.
    if (queryParameterIfAny(context.request.target, "part")) {
        const auto rows = m_lessons.board(room, m_rooms.addresses(room));
        return page(200,
                    renderBoardPart(room, stepCounts(countRows(rows)), rowViews(rows),
                                    context.session->formToken),
                    "board part");
    }
    return boardPage(room, context.session->formToken, 200, statusOf(context));
}

Response TeacherRoutes::projector(const Context& context)
{
    const std::string room = context.room();
    // The class looks at this page, so it gets the counts alone: no rows, no mail text and no form
    // token. The part for the refresh shows the same figures.
    const StepCounts counts = stepCounts(m_lessons.counts(room, m_rooms.addresses(room)));
    if (queryParameterIfAny(context.request.target, "part"))
        return page(200, renderProjectorPart(counts), "projector part");
    return page(200, renderProjectorPage(room, counts), "projector");
}

Response TeacherRoutes::boardCsv(const Context& context)
{
    const std::string room = context.room();
    return csvDownload(lessonCsv(m_lessons.board(room, m_rooms.addresses(room))),
                       csvFileName(room, {}, wallClock()));
}

// Asks on GET and removes on POST, and both look the row up again on the board as it is now. A row
// that has disappeared between the two, for example because the lesson was filed, is answered with
// 404.
Response TeacherRoutes::removeRow(const Context& context)
{
    const std::string room = context.room();
    const std::string id = context.post()
                               ? context.field("row")
                               : queryParameterIfAny(context.request.target, "row").value_or("");
    LessonRowPtr row;
    // The id can't be turned back into a key, so the rows are searched for the one whose id
    // matches. An empty or unknown id leaves the pointer null.
    for (const LessonRowPtr& shown : m_lessons.board(room, m_rooms.addresses(room)))
        if (opaqueId(shown->key) == id)
            row = shown;
    if (!row)
        return message(404, "行がありません", "その行は表にありません。何も変わっていません。",
                       "unknown row");
    const std::string who = shownComputer(*row);
    // The row's id is carried through the question in the extra field "row", so that the post
    // names the same row. The last field is where cancelling leads, here back to the board.
    if (!context.post())
        return page(200,
                    renderConfirmPage({"行を消す — " + roomTitle(room),
                                       who + " の行の記録（開いたページ、押したリンク、送った"
                                             "メール）を消します。元にはもどせません。先生の"
                                             "練習の記録を消すときに使います。",
                                       "remove-row",
                                       room,
                                       {{"row", id}},
                                       "この行を消す",
                                       "board?room=" + room},
                                      context.session->formToken),
                    "remove row?");
    if (context.field("confirm") != "yes")
        return message(400, "消していません", "確認がないため、何も変わっていません。",
                       "remove row: not confirmed");
    std::vector<LessonChange> changes;
    m_lessons.removeRow(room, row->key, changes);
    m_store.recordLessons(std::move(changes));
    return redirect("/teacher/board?room=" + room + "&done=row-removed", "row removed");
}

Response TeacherRoutes::newLesson(const Context& context)
{
    const std::string room = context.room();
    std::vector<LessonChange> changes;
    // The board is put into the history under the typed label, and archive() itself judges the
    // label and whether there is anything to file. Its changes are recorded before the outcome is
    // looked at, and result.lesson is used in the Archived case alone.
    const LessonBoards::ArchiveResult result = m_lessons.archive(
        room, context.field("label"), wallClock(), changes, m_rooms.addresses(room));
    m_store.recordLessons(std::move(changes));
    switch (result.outcome) {
    case LessonBoards::ArchiveResult::Outcome::Archived:
        // The rooms are told only after the lesson has really been filed. Doing so for an empty
        // board or a bad label would touch the room's mail although no lesson ended.
        m_rooms.lessonFiled(room); // its mail to spam_Mail went with it
        // Back to the board, empty for the next class, saying where the results went.
        return redirect("/teacher/board?room=" + room +
                            "&done=lesson-filed&lesson=" + std::to_string(result.lesson->id),
                        "lesson archived");
    case LessonBoards::ArchiveResult::Outcome::EmptyBoard:
        // Nothing to file is not an error, so the board comes back with status 200 and a note; a
        // label that breaks the rules gets 400. Neither is a redirect, as nothing was filed that a
        // "done" code could report.
        return boardPage(room, context.session->formToken, 200,
                         "表に記録がないため、履歴には何も残していません。");
    case LessonBoards::ArchiveResult::Outcome::BadLabel:
        break;
    }
    return boardPage(room, context.session->formToken, 400,
                     "クラス名は1〜40文字で入力してください（制御文字は使えません）。何も変わって"
                     "いません。");
}

Response TeacherRoutes::makeRoom(const Context& context)
{
    // The change list is recorded whatever the result, so that memory and store do not drift
    // apart. A room that exists already counts as made, which makes a second press end on the same
    // page.
    std::vector<Change> changes;
    const MailRooms::MakeResult made = m_rooms.makeRoom(context.room(), &changes);
    m_store.record(std::move(changes));
    switch (made) {
    case MailRooms::MakeResult::Made:
    case MailRooms::MakeResult::Exists:
        return redirect("/teacher/?done=room-made&room=" + context.room(), "room made");
    case MailRooms::MakeResult::BadName:
        break;
    case MailRooms::MakeResult::Full:
        return message(503, "部屋を作れません",
                       "部屋の数が上限に達しています。何も変わっていません。", "too many rooms");
    }
    return message(400, "部屋を作れません",
                   "部屋の名前は英字・数字・- と _ で32文字までです（webmail, lesson, teacher は"
                   "使えません）。何も変わっていません。",
                   "bad room name");
}

Response TeacherRoutes::pauseSending(const Context& context)
{
    const std::string room = context.room();
    // Just "1" pauses; any other value, or none, resumes. The form states the wanted state and is
    // no switch, so posting it twice has the same effect as once.
    const bool paused = context.field("paused") == "1";
    std::vector<Change> changes;
    m_rooms.pauseSending(room, paused, &changes);
    m_store.record(std::move(changes));
    // Back to the room's page it was pressed on.
    const std::string back = context.field("back");
    // The value goes into the redirect's path, so just the two known names are taken over;
    // anything else leads to the board. This string hides the helper page() within this function.
    const std::string page = back == "mail" || back == "addresses" ? back : "board";
    return redirect("/teacher/" + page + "?room=" + room +
                        (paused ? "&done=paused" : "&done=resumed"),
                    action(context.session, paused ? "pause sending" : "resume sending", room));
}

Response TeacherRoutes::roomMail(const Context& context)
{
    const std::string room = context.room();
    const std::string& target = context.request.target;
    // With an id in the address, one mail is shown and nothing is marked as read. Text that is no
    // number and a number not found in this room get the same 404; the room is passed to the
    // reader so that a number from another room does not open its mail here.
    if (const auto id = queryParameterIfAny(target, "id")) {
        const std::optional<std::int64_t> number = wholeNumber(*id);
        const std::optional<RoomMail> mail = number ? m_reader.read(room, *number) : std::nullopt;
        if (!mail)
            return message(404, "メールがありません", "そのメールはありません。", "no such mail");
        return page(200, renderMailReadPage(room, *mail, context.session->formToken), "mail");
    }
    constexpr std::size_t kPerPage = 50;
    RoomMailView view;
    view.room = room;
    view.addresses = m_rooms.addresses(room);
    view.sendingPaused = m_rooms.sendingPaused(room);
    view.status = statusOf(context);
    view.address = queryParameterIfAny(target, "address").value_or("");
    // A page starts just older (before=ID) or just newer (after=ID) than a mail, or at the newest.
    MailReader::From from;
    // If both are given, "before" wins. If neither is a number, the starting point keeps its
    // default, and the page begins at the newest mail.
    if (const auto id = wholeNumber(queryParameterIfAny(target, "before").value_or("")))
        from = {MailReader::From::Side::OlderThan, *id};
    else if (const auto newer = wholeNumber(queryParameterIfAny(target, "after").value_or("")))
        from = {MailReader::From::Side::NewerThan, *newer};
    // Every mail to the teacher not read yet is shown, and counts as read from now on.
    const std::size_t unread = m_rooms.unreadByTeacher(room);
    // Both lists must be read before anything is marked as read. When either fails, the function
    // returns here and the teacher's mails stay unread for the next try.
    if (!m_reader.list(room, std::string(kTeacherAddress), true, {},
                       std::max<std::size_t>(20, unread), view.toTeacher) ||
        !m_reader.list(room, view.address, false, from, kPerPage + 1, view.mails))
        return message(503, "メールを読めません", "メールを読み出せませんでした。", "read failed");
    std::vector<Change> read;
    m_rooms.teacherRead(room, read);
    m_store.record(std::move(read));
    // One more than a page was read: it says whether there is more on the side read towards.
    const bool more = view.mails.size() > kPerPage;
    // Reading towards newer mails, the extra one is at the front, farthest from the starting ID,
    // and is dropped there. With 51 read, the first goes, 50 stay and hasNewer is true. There are
    // older mails in any case, as the page began next to one.
    if (from.side == MailReader::From::Side::NewerThan) {
        if (more)
            view.mails.erase(view.mails.begin());
        view.hasNewer = more;
        view.hasOlder = true;
    } else {
        // In the other direction the extra mail is the last. A page that began at OlderThan has
        // the mail it started from on its newer side; a page that began at the newest has none.
        if (more)
            view.mails.pop_back();
        view.hasOlder = more;
        view.hasNewer = from.side == MailReader::From::Side::OlderThan;
    }
    // Refines the state for display; the mails here are the view's own and nothing is stored. A
    // waiting mail to the teacher is shown as new, because this page is where it gets read, and a
    // pupil's waiting mail is marked once a computer may have shown it, which is the case that
    // withdraw refuses.
    for (std::vector<RoomMail>* mails : {&view.toTeacher, &view.mails}) {
        for (RoomMail& mail : *mails) {
            if (mail.state != RoomMail::State::Waiting)
                continue;
            if (mail.recipient == kTeacherAddress)
                mail.state = RoomMail::State::New;
            // "取り消す" only where it can work.
            else if (m_rooms.listedOnAPage(room, mail.id))
                mail.state = RoomMail::State::Listed;
        }
    }
    return page(200, renderRoomMailPage(view, context.session->formToken), "room mail");
}

Response TeacherRoutes::withdraw(const Context& context)
{
    const std::string room = context.room();
    const std::string id = context.field("id");
    const std::optional<std::int64_t> number = wholeNumber(id);
    // The route asks for no room, so the room is checked here: an unknown room, a bad number and a
    // missing mail all read as "no such mail" to the teacher.
    if (!m_rooms.knowsRoom(room) || !number)
        return message(404, "メールがありません", "そのメールはありません。何も変わっていません。",
                       "no such mail");
    std::vector<Change> changes;
    // The state is judged again now and not taken from the page, which may be old: the mail may
    // have been listed or delivered since it was rendered. Those two outcomes get different
    // explanations, both with 409.
    const MailRooms::WithdrawResult result = m_rooms.withdraw(room, *number, changes);
    m_store.record(std::move(changes));
    switch (result) {
    case MailRooms::WithdrawResult::Withdrawn:
        return redirect("/teacher/mail?room=" + room + "&done=withdrawn",
                        action(context.session, "withdraw mail " + id, room));
    case MailRooms::WithdrawResult::Listed:
        return message(
            409, "取り消せません",
            "このメールは相手のコンピュータに表示されたかもしれないため、取り消せません。",
            "withdraw: listed");
    case MailRooms::WithdrawResult::NotWaiting:
        break;
    }
    return message(409, "取り消せません",
                   "届いたメールや取り消したメールは変えられません。何も変わっていません。",
                   "withdraw: not waiting");
}

Response TeacherRoutes::notice(const Context& context)
{
    const std::string room = context.room();
    const std::string to = context.field("to");
    const std::string subject = context.field("subject");
    const std::string body = context.field("body");
    std::vector<std::string> recipients;
    // An empty "to" means everyone: the list of recipients stays empty and m_rooms.notice works
    // out who that is. A named recipient must be on the room's list and must not be the teacher,
    // so a notice can't create mail to an unlisted name.
    if (!to.empty()) {
        const std::vector<std::string> listed = m_rooms.addresses(room);
        if (std::find(listed.begin(), listed.end(), to) == listed.end() || to == kTeacherAddress)
            return message(400, "送れません",
                           "宛先がこの部屋の一覧にありません。何も変わって"
                           "いません。",
                           "notice: unknown recipient");
        recipients.push_back(to);
    }
    // Checked before m_rooms is touched, so a text that is too long or has forbidden characters
    // leaves no half-made notice behind.
    if (checkSubject(subject) != TextProblem::None || checkBody(body) != TextProblem::None)
        return message(400, "送れません",
                       "件名は200文字、本文は64KiBまでで、制御文字は使えません。何も変わって"
                       "いません。",
                       "notice: bad text");
    // Read once and used for the date in the mails as well as for the stored time, so the two
    // can't differ.
    const std::int64_t now = wallClock();
    std::vector<Change> changes;
    const auto mails =
        m_rooms.notice(room, std::move(recipients), mailDateText(now), subject, body, changes);
    if (mails.empty())
        return message(503, "送れません",
                       "宛先がないか、届いていないメールが多すぎます。何も変わっていません。",
                       "notice: refused");
    // The changes and the mails' contents are handed over in one commit, so the store gets them
    // together. Splitting it could leave a mail recorded without its text.
    m_store.commit(std::move(changes), noticeMails(room, mails, now), {});
    return redirect("/teacher/mail?room=" + room +
                        "&done=notice&count=" + std::to_string(mails.size()),
                    action(context.session,
                           "notice to " + (to.empty() ? std::string("everyone") : to) + " (" +
                               std::to_string(mails.size()) + " mails)",
                           room));
}

Response TeacherRoutes::clearRoom(const Context& context)
{
    const std::string room = context.room();
    if (!context.post())
        return page(
            200,
            renderConfirmPage({"すべて消す — " + roomTitle(room),
                               "この部屋のメール（まだ届いていないものも）、レッスンの結果と"
                               "履歴をすべて消します。元にはもどせません。部屋とアドレスの"
                               "一覧は残ります。",
                               "clear-room",
                               room,
                               {},
                               "すべて消す",
                               "mail?room=" + room},
                              context.session->formToken),
            "clear room?");
    if (context.field("confirm") != "yes")
        return message(400, "消していません", "確認がないため、何も変わっていません。",
                       "clear room: not confirmed");
    std::vector<Change> changes;
    // Mail goes first and lessons second, each with its own list because the store takes them
    // through different calls. The room and its addresses stay. The confirmation above must come
    // before both, as neither can be undone.
    m_rooms.clearMail(room, changes);
    m_store.record(std::move(changes));
    std::vector<LessonChange> lessonChanges;
    m_lessons.clearRoom(room, lessonChanges);
    m_store.recordLessons(std::move(lessonChanges));
    return redirect("/teacher/mail?room=" + room + "&done=cleared",
                    action(context.session, "clear all mail and lessons", room));
}

Response TeacherRoutes::setKeepDays(const Context& context)
{
    const std::string days = context.field("days");
    const std::optional<std::int64_t> number = wholeNumber(days);
    // The range is checked before the cast, which would otherwise cut a large number down to an
    // int. 0 is allowed and means that everything is kept; 3651 or a negative number changes
    // nothing.
    if (!number || *number < 0 || *number > 3650)
        return message(400, "変えていません", "日数は0〜3650で入力してください（0はすべて残す）。",
                       "keep days: bad number");
    m_settings.keepDays = static_cast<int>(*number);
    // The setting is recorded so that it survives a restart, and the new limit is applied at once.
    // Going from 90 to 30 days therefore deletes what is older than 30 days with this very post.
    m_store.record({{Change::Kind::KeepDaysSet, {}, {}, days}});
    expireOld(wallClock());
    return redirect("/teacher/?done=keep-days",
                    action(context.session, "keep " + days + " days", "*"));
}

void TeacherRoutes::expireOld(std::int64_t now)
{
    // 0 means keeping everything. Without this test the limit would be the present moment, and all
    // delivered mail and archived lessons up to now would go.
    if (m_settings.keepDays <= 0)
        return;
    // The limit in seconds: for 30 days it lies 30 * 24 * 3600 = 2592000 before now. The days are
    // widened first, so that the product is worked out in 64 bits. Mail and lessons use the same
    // limit.
    const std::int64_t before = now - std::int64_t(m_settings.keepDays) * 24 * 3600;
    m_store.record({{Change::Kind::DeliveredMailExpired, {}, {}, {}, {before}}});
    std::vector<LessonChange> changes;
    m_lessons.dropLessonsBefore(before, changes);
    m_store.recordLessons(std::move(changes));
}

Response TeacherRoutes::addresses(const Context& context)
{
    const std::string room = context.room();
    std::vector<AddressView> views;
    // Pins and listed addresses come from two separate objects and are joined here by name. The
    // list of addresses decides the rows: one without a pin is shown as free, and a pin whose
    // address is not listed gets no row.
    const std::vector<PinView> pins = m_pins.pins(room, wallClock());
    for (const std::string& address : m_rooms.addresses(room)) {
        AddressView view{address, false, {}, 0};
        for (const PinView& pin : pins) {
            if (pin.address == address) {
                view.pinned = true;
                view.networkAddress = pin.networkAddress;
                view.lastSeen = pin.lastSeen;
            }
        }
        views.push_back(std::move(view));
    }
    std::vector<ConflictView> conflicts;
    for (const PinConflict& conflict : m_pins.conflicts(room))
        conflicts.push_back({conflict.address, conflict.computer, conflict.networkAddress,
                             conflict.at, conflict.presses});
    return page(200,
                renderAddressesPage(room, views, conflicts, m_rooms.sendingPaused(room),
                                    statusOf(context), context.session->formToken),
                "addresses");
}

Response TeacherRoutes::releaseAddress(const Context& context)
{
    const std::string room = context.room();
    std::vector<PinChange> changes;
    // Frees the address from its computer but leaves it on the room's list, unlike removeAddress,
    // which drops both.
    m_pins.release(room, context.field("address"), changes);
    m_store.recordPins(std::move(changes));
    return redirect("/teacher/addresses?room=" + room + "&done=released", "address released");
}

Response TeacherRoutes::giveAddress(const Context& context)
{
    const std::string room = context.room();
    std::vector<PinChange> changes;
    // The chosen computer must still be among the address's recorded conflicts. When it is not,
    // nothing is recorded and the teacher is told; the address keeps the computer it had.
    if (!m_pins.giveTo(room, context.field("address"), context.field("computer"), wallClock(),
                       changes))
        return message(404, "渡せません",
                       "そのコンピュータの記録はもうありません。何も変わっていません。",
                       "give address: no such conflict");
    m_store.recordPins(std::move(changes));
    return redirect("/teacher/addresses?room=" + room + "&done=given",
                    action(context.session, "give address " + context.field("address"), room));
}

Response TeacherRoutes::removeAddress(const Context& context)
{
    const std::string room = context.room();
    const std::string address = context.field("address");
    std::vector<PinChange> pinChanges;
    // The pin goes together with the address. Left behind, it would still tie the name to a
    // computer if the address came back to the list later.
    m_pins.remove(room, address, pinChanges);
    m_store.recordPins(std::move(pinChanges));
    std::vector<Change> changes;
    m_rooms.removeAddress(room, address, changes);
    m_store.record(std::move(changes));
    return redirect("/teacher/addresses?room=" + room + "&done=address-removed", "address removed");
}

Response TeacherRoutes::removeRoom(const Context& context)
{
    const std::string room = context.room();
    // The question is for a room that exists and has a name. Other GETs go on to
    // m_rooms.removeRoom, which is relied on to refuse an unknown room and the first one, so the
    // cases are told apart in one place, the switch below.
    if (!context.post() && m_rooms.knowsRoom(room) && !room.empty())
        return page(200,
                    renderConfirmPage({"部屋を消す — " + roomTitle(room),
                                       "部屋「" + room +
                                           "」を消します。この部屋のコンピュータは、部屋を"
                                           "作りなおすまでメールを使えません。まだ届いていない"
                                           "メールがあるときは消せません。",
                                       "remove-room",
                                       room,
                                       {},
                                       "部屋を消す",
                                       "./"},
                                      context.session->formToken),
                    "remove room?");
    if (context.post() && context.field("confirm") != "yes")
        return message(400, "消していません", "確認がないため、何も変わっていません。",
                       "remove room: not confirmed");
    std::vector<Change> changes;
    // The removal itself decides, since mail may have arrived while the question was open. Waiting
    // mail gives 409 and not a loss of that mail.
    const MailRooms::RemoveResult removed = m_rooms.removeRoom(context.room(), changes);
    m_store.record(std::move(changes));
    switch (removed) {
    case MailRooms::RemoveResult::Removed:
        return redirect("/teacher/?done=room-removed&room=" + room, "room removed");
    case MailRooms::RemoveResult::Unknown:
        return unknownRoom(context.post());
    case MailRooms::RemoveResult::RootRoom:
        break;
    case MailRooms::RemoveResult::MailWaiting:
        return message(409, "部屋を消せません",
                       "この部屋にはまだ届いていないメールがあるため、消せません。何も変わって"
                       "いません。",
                       "mail waiting");
    }
    return message(400, "部屋を消せません", "最初の部屋は消せません。", "root room");
}

Response TeacherRoutes::history(const Context& context)
{
    // The optional keeps two cases apart: no "room" at all lists the lessons of every room, while
    // "room=" asks for the room with the empty name. The route does not check the room for that
    // reason, so it is done here.
    const std::optional<std::string> room = queryParameterIfAny(context.request.target, "room");
    std::vector<LessonView> lessons;
    if (room) {
        if (!knowsRoom(*room))
            return unknownRoom(context.post());
        for (const ArchivedLessonPtr& lesson : m_lessons.history(*room))
            lessons.push_back(lessonView(*lesson));
    } else {
        for (const LessonLabelGroup& group : m_lessons.history())
            for (const ArchivedLessonPtr& lesson : group.lessons)
                lessons.push_back(lessonView(*lesson));
    }
    return page(200, renderHistoryPage(lessons, room.value_or(""), !room), "history");
}

Response TeacherRoutes::archivedPage(const Context& context)
{
    return archivedLesson(context, false);
}

Response TeacherRoutes::archivedCsv(const Context& context)
{
    return archivedLesson(context, true);
}

// Both forms, page and CSV, find the lesson by its number alone, so they also work when its room
// has been removed. A number that does not parse and one not found give the same 404.
Response TeacherRoutes::archivedLesson(const Context& context, bool csv)
{
    const std::optional<std::int64_t> id =
        wholeNumber(queryParameterIfAny(context.request.target, "id").value_or(""));
    const ArchivedLessonPtr lesson = id ? m_lessons.archived(*id) : nullptr;
    if (!lesson)
        return message(404, "レッスンがありません", "その記録はありません。", "unknown lesson");
    // The file is named after the time the lesson was filed, not the time of the download as for
    // the live board, so fetching it again gives the same name.
    if (csv)
        return csvDownload(lessonCsv(lesson->rows),
                           csvFileName(lesson->room, lesson->label, lesson->archivedAt));
    return page(200, renderLessonPage(lessonView(*lesson), rowViews(lesson->rows)), "lesson");
}

} // namespace pelirow::server
