/*
 * Answers the HTTP requests for the start page, the mail page, the lesson, the health probes and
 * the teacher's area. A request's target is parsed into a Route, and the reply callback is then
 * wrapped in layers that add the route class and, on the mail page, a cookie. A press of the mail
 * page is checked, claims its address, and gathers its changes and new mail in a Pending. Its page
 * is rendered at once but sent after the store reports the commit, so a failed commit can still
 * turn it into a refusal. The store's answers are posted back to the io_context.
 */
#include "service.h"

#include "pages.h"
#include "secrets.h"
#include "teacher_routes.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <ctime>
#include <memory>
#include <tuple>

namespace pelirow::server {

namespace {

constexpr std::string_view kSent = "送信しました。";
// The teacher's answer to a pupil's first mail to spam_Mail: the lesson's explanation.
constexpr std::string_view kLessonEndSubject = "さっきの「会員登録」のメールについて";
// Lines end in CR LF. The literal without one runs on into the next, so those two source lines
// make one line of the mail.
constexpr std::string_view kLessonEndBody =
    "さっきの「無料会員登録」のページは、学習用のわなのページでした。\r\n"
    "あなたが送ったメールは、ほかのだれにも届いていません。先生だけが見ています。\r\n"
    "\r\n"
    "本当のインターネットでは、このようなページにメールを送ったり名前や電話番号を書いたりすると、"
    "迷惑メールがたくさん届いたり、書いたことを悪用されたりすることがあります。\r\n"
    "\r\n"
    "・「無料」「当選」「今すぐ登録」ということばに、すぐに飛びつかない\r\n"
    "・知らないページに、名前・住所・電話番号・メールアドレスを書かない\r\n"
    "・あやしいと思ったら、先生やおうちの人に知らせる\r\n"
    "\r\n"
    "これで今日のレッスンはおしまいです。";
// Every way a press of the mail page is refused. Nothing is stored.
constexpr std::string_view kBadFormText = "送信の形式が正しくありません。";
constexpr std::string_view kLooksReservedText =
    "「先生」や学習用のアドレスとまぎらわしいアドレスは使えません。";
constexpr std::string_view kControlCharacterText = "件名か本文に使えない文字が入っています。";
constexpr std::string_view kStoreFailedText =
    "メールを保存できませんでした。しばらくしてからもう一度送ってください。";
constexpr std::string_view kInternalErrorText =
    "サーバーで問題が起きました。もう一度ためしてください。";
constexpr std::string_view kFromAnotherSiteText =
    "ほかのページからの送信は受け付けません。メールのページから送ってください。";
// Each refusal holds the HTTP status, the text the pupil reads on the page and a short note for
// the response's refusal and note fields. The first three show the same text, so the note is what
// tells them apart.
constexpr Refusal kFormEncoding{400, kBadFormText, "form encoding"};
constexpr Refusal kMalformedForm{400, kBadFormText, "malformed form"};
constexpr Refusal kRepeatedField{400, kBadFormText, "repeated field"};
constexpr Refusal kBadEncoding{400, "文字コードが正しくありません（UTF-8で送ってください）。",
                               "invalid UTF-8"};
constexpr Refusal kTooLarge{413, "送信が大きすぎます。本文を短くしてください。", "too large"};
constexpr Refusal kOwnInvalid{
    400, "自分のアドレスが正しくありません（1〜15バイト、空白・#・制御文字は使えません）。",
    "own address"};
constexpr Refusal kOwnReserved{400, "このアドレスは自分のアドレスには使えません。",
                               "own address reserved"};
constexpr Refusal kOwnLooksReserved{400, kLooksReservedText, "own address looks reserved"};
constexpr Refusal kOwnLooksLikeAnother{
    403, "一覧にあるほかのアドレスとまぎらわしいため、このアドレスは使えません。",
    "own address looks like another"};
constexpr Refusal kFromAnotherSite{403, kFromAnotherSiteText, "post from another site"};
constexpr Refusal kAddressHeld{
    403, "このアドレスはほかのコンピュータが使っています。先生に知らせてください。",
    "address held"};
constexpr Refusal kTooManyNewAddresses{
    429, "このコンピュータから新しいアドレスが多すぎます。しばらくしてからためしてください。",
    "too many new addresses"};
// Used in two ways: as a refusal when the claim of an address finds the room full, and as a text
// that pressPage adds to the status of a press that did go through.
constexpr Refusal kListFull{503, "アドレス一覧がいっぱいのため、このアドレスは一覧にのりません。",
                            "pins full"};
constexpr Refusal kRecipientInvalid{
    400, "宛先のアドレスが正しくありません（1〜15バイト、空白・#・制御文字は使えません）。",
    "recipient"};
constexpr Refusal kRecipientLooksReserved{400, kLooksReservedText, "recipient looks reserved"};
constexpr Refusal kDiskFull{
    503, "サーバーの空きが少ないため、いまは送れません。先生に知らせてください。",
    "disk nearly full"};
constexpr Refusal kSubjectTooLong{400, "件名が長すぎます（200文字まで）。", "subject too long"};
constexpr Refusal kSubjectCharacters{400, kControlCharacterText, "subject characters"};
constexpr Refusal kBodyTooLong{400, "本文が長すぎます（64KiBまで）。", "body too long"};
constexpr Refusal kBodyCharacters{400, kControlCharacterText, "body characters"};
constexpr Refusal kStoreFailed{503, kStoreFailedText, "store failed"};
constexpr Refusal kInternalError{500, kInternalErrorText, "internal error"};
// Past the room's bounds (MailRooms::Listing::Refusal).
constexpr Refusal kRecipientFull{503, "宛先に届いていないメールが多すぎるため、いまは送れません。",
                                 "recipient full"};
constexpr Refusal kRoomFull{503, "この部屋に届いていないメールが多すぎるため、いまは送れません。",
                            "room's waiting mail full"};
constexpr Refusal kServerFull{503, "サーバーに届いていないメールが多すぎるため、いまは送れません。",
                              "server's waiting mail full"};
constexpr Refusal kSpamFull{
    503,
    "学習用のアドレスに送られたメールが多すぎるため、いまは送れません。先生に知らせてください。",
    "spam_Mail full"};
constexpr Refusal kPaused{
    503, "先生が送信を止めています。メールを受け取ることはできます。あとでもう一度送ってください。",
    "sending paused"};
constexpr Refusal kTeacherFull{
    503, "先生がまだ読んでいないメールが多すぎるため、いまは先生に送れません。",
    "teacher's unread mail full"};
constexpr Refusal kTooFast{429, "送信が多すぎます。しばらくしてからもう一度送ってください。",
                           "sends too fast"};

// How a send past one of the room's bounds is refused.
const Refusal& sendRefusal(MailRooms::Listing::Refusal refusal)
{
    using R = MailRooms::Listing::Refusal;
    // TooFast shares the final return with None, which mailPagePost rules out before it calls
    // this. The return after the switch also gives a value that has no case here an answer.
    switch (refusal) {
    case R::RecipientFull:
        return kRecipientFull;
    case R::RoomFull:
        return kRoomFull;
    case R::ServerFull:
        return kServerFull;
    case R::SpamFull:
        return kSpamFull;
    case R::Paused:
        return kPaused;
    case R::TeacherFull:
        return kTeacherFull;
    case R::TooFast:
    case R::None:
        break;
    }
    return kTooFast;
}

// "scheme://host[:port]" of an absolute URL, or empty.
std::string_view siteOf(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// The size check turns a prefix test into a full comparison. Without it an origin whose host
// merely begins with this server's host would pass as the same site.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}

Response messageResponse(unsigned status, std::string_view title, std::string_view message,
                         std::string_view note)
{
    Response r;
    r.status = status;
    r.body = renderMessagePage(title, message);
    r.note = std::string(note);
    return r;
}

} // namespace

bool fromAnotherSite(const Request& request, bool encrypted)
{
    const std::string own = (encrypted ? "https://" : "http://") + request.host;
    if (!request.origin.empty())
        return !equalsNoCase(request.origin, own); // "null" too: an opaque origin is no site
    // A Referer without "://" gives an empty site, which differs from the own one, so it counts as
    // another site.
    if (!request.referer.empty())
        return !equalsNoCase(siteOf(request.referer), own);
    return false;
}

Service::Service(boost::asio::io_context& io, MailRooms& rooms, Store& store, LessonBoards& lessons,
                 AddressPins& pins, const ComputerCookies& cookies, TeacherRoutes& teacher,
                 Settings settings)
    : m_io(io), m_rooms(rooms), m_store(store), m_lessons(lessons), m_pins(pins),
      m_cookies(cookies), m_teacher(teacher), m_settings(settings)
{
}

// A cookie that is not genuine is dropped, and the computer is then known by its peer alone. That
// includes the request whose reply brings the first cookie, because the new cookie goes into the
// response and not into this request.
Computer Service::computerOf(const Request& request) const
{
    const std::string_view cookie = cookieValue(request.cookie, kComputerCookie);
    return {m_cookies.genuine(cookie) ? std::string(cookie) : std::string(), request.peer};
}

// Works on views into the target and copies what the Route keeps. What matches no branch keeps the
// page a new Route starts with. The order matters: the probes and the teacher's area are matched
// before room names, so a room called "teacher" could not be reached.
Service::Route Service::parseRoute(std::string_view target)
{
    Route route;
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    // HTTP also allows a whole URL as the target, as clients send it to a proxy. The search for
    // the path starts after the "//", or it would find the scheme's slashes. A URL with no path
    // means "/".
    if (startsWithNoCase(path, "http://") || startsWithNoCase(path, "https://")) {
        const std::size_t slash = path.find('/', path.find("//") + 2);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    // A target such as the "*" of an OPTIONS request has no path to match.
    if (path.empty() || path.front() != '/')
        return route;
    path.remove_prefix(1);

    // For load balancers and monitors, at the server's root only.
    if (path == "livez" || path == "readyz") {
        route.page = path == "livez" ? Route::Page::Live : Route::Page::Ready;
        return route;
    }
    if (path == "teacher") {
        route.page = Route::Page::Redirect;
        route.location = "/teacher/";
        return route;
    }
    // On a path shorter than eight characters substr gives what there is, so the comparison just
    // fails. "/teacher/" itself leaves teacherPath empty.
    if (path.substr(0, 8) == "teacher/") {
        route.page = Route::Page::Teacher;
        route.teacherPath = std::string(path.substr(8));
        return route;
    }

    std::string_view prefix;
    // If the first segment is a room name it is cut off, and the rest is matched like a path at
    // the root. Otherwise the path stays whole and route.room stays empty, which stands for the
    // pages at the server's root.
    const std::size_t slash = path.find('/');
    const std::string_view first = path.substr(0, slash);
    if (isRoomName(first)) {
        if (slash == std::string_view::npos) {
            // Relative links of the room's pages need the trailing slash.
            route.page = Route::Page::Redirect;
            route.location = "/" + std::string(first) + "/";
            return route;
        }
        route.room = std::string(first);
        path.remove_prefix(slash + 1);
        prefix = first;
    }
    // The redirect to the lesson has to stay in its room: "/lesson" goes to "/lesson/", and with a
    // room r1 "/r1/lesson" goes to "/r1/lesson/".
    auto base = [&] { return prefix.empty() ? std::string("/") : "/" + std::string(prefix) + "/"; };

    if (path.empty() || path == "index.php" || path == "index.asp") {
        route.page = Route::Page::Start;
        // The start page leads to the mail page with the same ending it was opened with: index.asp
        // to webmail.asp, the other two forms to webmail.php.
        route.fileName = path == "index.asp" ? "webmail/webmail.asp" : "webmail/webmail.php";
    } else if (path == "webmail/webmail.php" || path == "webmail/webmail.asp") {
        route.page = Route::Page::Mail;
        // Drops the eight characters of "webmail/", which leaves "webmail.php" or "webmail.asp"
        // for the rendered page.
        route.fileName = std::string(path.substr(8));
    } else if (path == "lesson") {
        route.page = Route::Page::Redirect;
        route.location = base() + "lesson/";
    } else if (path == "lesson/" || path == "lesson/index.html") {
        route.page = Route::Page::LessonIndex;
    } else if (path == "lesson/offer.html") {
        route.page = Route::Page::LessonOffer;
    } else if (path == "lesson/send_spam_mail.html") {
        route.page = Route::Page::LessonTrap;
    } else if (path == "lesson/report.html") {
        route.page = Route::Page::LessonReport;
    }
    return route;
}

// A POST to the mail page counts as a poll here, since its form has not been read yet.
// mailPagePost marks the reply as a send once it finds a recipient.
RouteClass Service::routeClassOf(const Route& route, std::string_view method)
{
    switch (route.page) {
    case Route::Page::Start:
        return RouteClass::Start;
    case Route::Page::Mail:
        return method == "POST" ? RouteClass::MailPoll : RouteClass::MailPage;
    case Route::Page::LessonIndex:
    case Route::Page::LessonOffer:
    case Route::Page::LessonTrap:
    case Route::Page::LessonReport:
        return RouteClass::Lesson;
    case Route::Page::Live:
    case Route::Page::Ready:
        return RouteClass::Health;
    case Route::Page::Teacher:
        return RouteClass::Teacher;
    case Route::Page::Redirect:
    case Route::Page::NotFound:
        break;
    }
    return RouteClass::Other;
}

// Wrappers can be nested, and the one added last sees the response first. As a class that is
// already set is left alone, the MailSend mark added later in mailPagePost wins over the MailPoll
// mark from handle. A handler that sets the class itself wins over both.
Reply Service::markedAs(RouteClass route, Reply reply)
{
    return [route, reply = std::move(reply)](Response response) {
        if (response.route == RouteClass::Unknown)
            response.route = route;
        reply(std::move(response));
    };
}

// Every path ends in one use of reply, either here or in the handler it is passed to. The checks
// for an unknown room and for a post from another site come before the switch, so such a request
// gets no cookie, reaches no teacher handler and records no lesson step.
void Service::handle(Request request, Reply reply)
{
    const Route route = parseRoute(request.target);
    reply = markedAs(routeClassOf(route, request.method), std::move(reply));
    const bool read = request.method == "GET" || request.method == "HEAD";
    Response response;
    // Pages of a room the school has not made are not served, and nothing of them is stored.
    const bool roomPage = route.page != Route::Page::Teacher &&
                          route.page != Route::Page::Redirect &&
                          route.page != Route::Page::NotFound && route.page != Route::Page::Live &&
                          route.page != Route::Page::Ready;
    if (roomPage && !m_rooms.knowsRoom(route.room)) {
        reply(messageResponse(404, "部屋がありません",
                              "この部屋はありません。先生に部屋を作ってもらってください。",
                              "unknown room"));
        return;
    }
    // A page of another site that a pupil opens must not post in the pupil's name, nor use up
    // the teacher's tries at the password.
    if (request.method == "POST" && fromAnotherSite(request, m_settings.encrypted)) {
        // The mail page is refused with a mail page that carries the pressed page's token on. The
        // address field is left empty because the form has not been read.
        if (route.page == Route::Page::Mail)
            reply(refusedPress(route, kFromAnotherSite, queryParameter(request.target, "t"), {}));
        else
            reply(messageResponse(403, "受け付けられません", kFromAnotherSiteText,
                                  kFromAnotherSite.note));
        return;
    }
    // A case that breaks has filled in response, which is sent after the switch. A case that
    // returns has already passed the reply on.
    switch (route.page) {
    case Route::Page::Mail:
        // Wrapping the reply before the method is looked at puts the cookie on whatever the mail
        // page answers from here on, refusals and the 405 included.
        if (!m_cookies.genuine(cookieValue(request.cookie, kComputerCookie)))
            reply = withComputerCookie(route.room, std::move(reply));
        if (request.method == "POST") {
            mailPagePost(route, request, reply);
            return;
        }
        if (!read) {
            response = messageResponse(405, "使えない操作です",
                                       "このページは GET と POST だけを受け付けます。",
                                       "method not allowed");
            // HTTP requires a 405 to name the methods that are allowed.
            response.allow = "GET, HEAD, POST";
            break;
        }
        response = mailPageGet(route, request.target);
        break;
    case Route::Page::Teacher: {
        // A teacher's change is on disk before the page that shows it is asked for.
        const bool change = request.method == "POST" && route.teacherPath != "sign-in" &&
                            route.teacherPath != "sign-out";
        // Signing in and out are answered straight away. Other posts wait for the store, and if
        // the commit fails the teacher gets a 503 in place of the page that reports the change.
        m_teacher.handle(request, route.teacherPath,
                         [this, change, reply = std::move(reply)](Response response) {
                             if (change)
                                 replyWhenCommitted(std::move(response), reply);
                             else
                                 reply(std::move(response));
                         });
        return;
    }
    case Route::Page::Live:
    case Route::Page::Ready: {
        // Cheap enough for a probe every second; a pupil's or teacher's use is none of it.
        const char* problem = route.page == Route::Page::Live ? nullptr
                              : m_stopping                    ? "stopping"
                              : m_store.failed() ? "the store cannot write; presses are refused"
                                                 : nullptr;
        // Liveness has no problem to report, so it answers 200 even with a failed store. Readiness
        // turns to 503 while the server stops or the store has failed, and names the stop if both
        // hold.
        response.status = problem ? 503 : 200;
        response.contentType = "text/plain; charset=utf-8";
        response.body = problem ? std::string("not ready: ") + problem + "\n" : "ok\n";
        response.noStore = true;
        response.unlogged = true;
        break;
    }
    case Route::Page::Redirect:
        // Redirects skip the check for unknown rooms: a room that does not exist is first sent to
        // its address with the slash, and the page there answers 404.
        response = messageResponse(301, "移動しました", "このページは移動しました。", "redirect");
        response.location = route.location;
        break;
    case Route::Page::NotFound:
        response = messageResponse(404, "ページが見つかりません",
                                   "このアドレスのページはありません。", "not found");
        break;
    // The start page and the four lesson pages come here. The trap page is the last else below, so
    // a new page that reaches this default needs its own branch, or it would show the trap and
    // record that step.
    default:
        if (!read) {
            response =
                messageResponse(405, "使えない操作です", "このページは GET だけを受け付けます。",
                                "method not allowed");
            response.allow = "GET, HEAD";
            break;
        }
        if (route.page == Route::Page::Start) {
            response.body = renderStartPage(route.fileName);
        } else if (route.page == Route::Page::LessonIndex) {
            response.body = renderLessonIndex();
        } else if (route.page == Route::Page::LessonOffer) {
            response.body = renderLessonOffer();
            recordStep(route.room, computerOf(request), LessonStep::OpenedOffer);
        } else if (route.page == Route::Page::LessonReport) {
            response.body = renderLessonReport();
            recordStep(route.room, computerOf(request), LessonStep::Recognised);
        } else {
            response.body = renderLessonTrap();
            recordStep(route.room, computerOf(request), LessonStep::FollowedTrap);
        }
        break;
    }
    reply(std::move(response));
}

// Returns true only if the board reports the step as recorded, and mailPagePost sends the
// teacher's explanation on that answer alone. The changes go to the store without a callback, so
// no page waits for them.
bool Service::recordStep(const std::string& room, const Computer& computer, LessonStep step,
                         std::string_view subject, std::string_view body)
{
    // A room removed while a send to spam_Mail was being stored keeps no records, and nothing
    // is recorded while the store is being recovered.
    if (!m_rooms.knowsRoom(room) || m_store.failed())
        return false;
    std::vector<LessonChange> changes;
    const auto result =
        m_lessons.record(room, computer, step, static_cast<std::int64_t>(std::time(nullptr)),
                         changes, subject, body);
    m_store.recordLessons(std::move(changes));
    return result == LessonBoards::RecordResult::Recorded;
}

// Puts the explanation in the room as a notice to one address. The clock is read once, so the date
// shown and the stored time agree. If the room makes no mail of it, nothing is committed, and no
// caller learns whether the commit worked.
void Service::explainLesson(const std::string& room, const std::string& address)
{
    if (!m_rooms.knowsRoom(room) || m_store.failed())
        return;
    const std::time_t now = std::time(nullptr);
    std::vector<Change> changes;
    const auto mails = m_rooms.notice(room, {address}, mailDateText(now), kLessonEndSubject,
                                      kLessonEndBody, changes);
    if (!mails.empty())
        m_store.commit(std::move(changes), noticeMails(room, mails, static_cast<std::int64_t>(now)),
                       {});
}

// The cookie is issued when the wrapper is made, not when the reply is sent. Its path is the
// room's, so for a room r1 browsers send it back under "/r1/" only. It lasts 31536000 seconds,
// which is 365 days. Secure is added just for encrypted servers, because browsers keep such
// cookies off plain HTTP.
Reply Service::withComputerCookie(const std::string& room, Reply reply) const
{
    const std::string path = room.empty() ? "/" : "/" + room + "/";
    return [cookie = std::string(kComputerCookie) + "=" + m_cookies.issue() + "; Path=" + path +
                     "; Max-Age=31536000; HttpOnly; SameSite=Lax" +
                     (m_settings.encrypted ? "; Secure" : ""),
            reply = std::move(reply)](Response response) {
        response.headers.emplace_back("Set-Cookie", cookie);
        reply(std::move(response));
    };
}

Response Service::mailPageGet(const Route& route, std::string_view target)
{
    // A load lists addresses and no mail: nobody is known yet. A client that opens the page
    // again after an outage asks with the token of the page it has (its form's address): the
    // page carries that token on, so the next press still confirms what that page listed.
    std::string token = queryParameter(target, "t");
    // Text that does not have the form of a token is replaced, not echoed into the page.
    if (!isTokenText(token))
        token = randomToken();
    MailPageContent content;
    content.fileName = route.fileName;
    content.addressList = m_rooms.addressListText(route.room);
    content.token = token;
    Response r;
    r.body = renderMailPage(content);
    r.noStore = true;
    r.note = "page";
    return r;
}

// Builds the mail page again with the reason as its status and without a list of mails. It serves
// refusals before the form is read, with an empty own address, as well as those after a failed
// commit.
Response Service::refusedPress(const Route& route, const Refusal& refusal, std::string_view token,
                               std::string_view own)
{
    // Nothing changes, and the page passes the pressed page's token on: what that page listed
    // is confirmed by the next press instead.
    const std::string fresh = isTokenText(token) ? std::string(token) : randomToken();
    MailPageContent content;
    content.fileName = route.fileName;
    content.addressList = m_rooms.addressListText(route.room);
    // The typed address is put back in the field only if it passes checkAddress, so a refused one
    // is not offered again.
    content.ownAddress = checkAddress(own) == AddressProblem::None ? own : std::string_view();
    content.token = fresh;
    content.status = refusal.text;
    Response r;
    r.status = refusal.status;
    r.body = renderMailPage(content);
    r.noStore = true;
    r.refusal = std::string(refusal.note);
    r.note = "refused: " + r.refusal;
    return r;
}

// The content points into the listing, which is enough because the page is rendered before this
// returns. A full address list does not undo the press; it only adds a sentence to the status. The
// note ends in the number of mails, as in "poll listed=3".
Response Service::pressPage(const Route& route, const std::string& own,
                            const MailRooms::Listing& listing, std::string_view status,
                            std::string_view note)
{
    std::string statusText(status);
    if (listing.addressListFull)
        statusText += kListFull.text;
    MailPageContent content;
    content.fileName = route.fileName;
    content.addressList = m_rooms.addressListText(route.room);
    content.mails = &listing.mails;
    content.ownAddress = own;
    content.token = listing.token;
    content.status = statusText;
    Response r;
    r.body = renderMailPage(content);
    r.noStore = true;
    r.note = std::string(note) + " listed=" + std::to_string(listing.mails.size());
    return r;
}

// The store calls back on a thread of its choosing, so the result is posted to m_io and then()
// runs where the event loop runs. The work guard goes along into the posted handler: without it,
// run() could return for lack of work while a commit is pending, and the reply would be lost.
void Service::whenCommitted(std::vector<Change> changes, std::vector<NewMail> mails,
                            std::function<void(bool committed)> then)
{
    auto work = boost::asio::make_work_guard(m_io);
    m_store.commit(std::move(changes), std::move(mails),
                   [this, work, then = std::move(then)](bool committed) {
                       boost::asio::post(m_io, [work, then, committed] { then(committed); });
                   });
}

void Service::replyWhenCommitted(Response response, Reply reply)
{
    // A std::function must be copyable and may be copied on its way through the store. The shared
    // pointer keeps one response and one reply however often that happens, and lets the callback
    // change them and move them out.
    auto waiting =
        std::make_shared<std::pair<Response, Reply>>(std::move(response), std::move(reply));
    // Jobs are committed in order: once this empty one is, everything before it is.
    whenCommitted({}, {}, [waiting](bool committed) {
        auto& [response, reply] = *waiting;
        if (!committed)
            response = messageResponse(503, "保存できません",
                                       "サーバーがデータを保存できませんでした。しばらくして"
                                       "からもう一度ためしてください。",
                                       "store failed");
        reply(std::move(response));
    });
}

// With nothing to store the reply goes out at once, which keeps a poll that changes nothing from
// waiting for the disk.
void Service::replyWhenStored(Pending pending, Response response, Reply reply)
{
    if (pending.changes.empty() && pending.mails.empty()) {
        reply(std::move(response));
        return;
    }
    // The changes and mails are taken out before pending moves into the tuple. What stays in it,
    // the route, token and address, is needed to build the refusal if the commit fails.
    std::vector<Change> changes = std::move(pending.changes);
    std::vector<NewMail> mails = std::move(pending.mails);
    auto waiting = std::make_shared<std::tuple<Pending, Response, Reply>>(
        std::move(pending), std::move(response), std::move(reply));
    whenCommitted(std::move(changes), std::move(mails), [this, waiting](bool committed) {
        auto& [pending, response, reply] = *waiting;
        if (!committed) {
            // The refusal carries the pressed page's token, so what that page listed can still be
            // confirmed by the next press.
            reply(refusedPress(pending.route, kStoreFailed, pending.pressedToken, pending.own));
            return;
        }
        // Runs before the reply is sent. An exception must not escape here, or a pupil whose mail
        // is stored would get no answer.
        try {
            if (pending.afterCommit)
                pending.afterCommit();
        } catch (...) {
            // The mail is stored; only the lesson's record of it is missing.
        }
        reply(std::move(response));
    });
}

// Works from the target alone, so the token comes from the query and the own address is unknown.
// It does not pass through handle(), so it has to set the route class itself.
Response Service::tooLarge(std::string_view target)
{
    const Route route = parseRoute(target);
    Response response =
        route.page != Route::Page::Mail
            ? messageResponse(413, "大きすぎます", "送られたデータが大きすぎます。", "too large")
            : refusedPress(route, kTooLarge, queryParameter(target, "t"), {});
    // Only a mail's text makes a press that large.
    response.route =
        route.page == Route::Page::Mail ? RouteClass::MailSend : routeClassOf(route, "POST");
    return response;
}

Response Service::internalError(std::string_view target)
{
    const Route route = parseRoute(target);
    Response response =
        route.page != Route::Page::Mail
            ? messageResponse(500, "エラー", kInternalErrorText, kInternalError.note)
            : refusedPress(route, kInternalError, queryParameter(target, "t"), {});
    // Without the form a send cannot be told from a poll, so a failed press of the mail page is
    // counted as a poll.
    response.route = routeClassOf(route, "POST");
    return response;
}

// Checks run from the cheap and stateless to those that change something. Up to the claim of the
// address a refusal leaves no trace. The claim and the computer's name on the board are recorded
// before the recipient and the text are checked, so they stay even if the send is then refused.
// The mail itself enters the room in the single call to press, after all checks of its text.
void Service::mailPagePost(const Route& route, Request& request, Reply& reply)
{
    const std::string queryToken = queryParameter(request.target, "t");
    if (m_store.failed()) {
        // What is in memory is being made again from the store: nothing is read or changed.
        reply(refusedPress(route, kStoreFailed, queryToken, {}));
        return;
    }
    if (!isFormContentType(request.contentType)) {
        reply(refusedPress(route, kFormEncoding, queryToken, {}));
        return;
    }
    auto fields = decodeForm(request.body);
    if (!fields) {
        reply(refusedPress(route, kMalformedForm, queryToken, {}));
        return;
    }
    // Fields with unknown names are checked too, so this loop comes before the one that sorts
    // them.
    for (const FormField& field : *fields) {
        if (!isValidUtf8(field.name) || !isValidUtf8(field.value)) {
            reply(refusedPress(route, kBadEncoding, queryToken, {}));
            return;
        }
    }
    // These point into the decoded fields, which must stay unchanged until the press is answered.
    const FormField* own = nullptr;
    const FormField* to = nullptr;
    const FormField* subject = nullptr;
    const FormField* body = nullptr;
    const FormField* token = nullptr;
    for (const FormField& field : *fields) {
        // Picks the pointer that belongs to the field's name. Unknown names are skipped. A name
        // that comes twice, as in "own=a&own=b", is refused, because either choice would be a
        // guess.
        const FormField** slot = field.name == "own"       ? &own
                                 : field.name == "to"      ? &to
                                 : field.name == "subject" ? &subject
                                 : field.name == "body"    ? &body
                                 : field.name == "token"   ? &token
                                                           : nullptr;
        if (!slot)
            continue;
        if (*slot) {
            reply(refusedPress(route, kRepeatedField, queryToken, {}));
            return;
        }
        *slot = &field;
    }
    // From here on refusals count as a send too, not as a poll.
    if (to && !to->value.empty())
        reply = markedAs(RouteClass::MailSend, std::move(reply));
    static const std::string kNone;
    const std::string& ownText = own ? own->value : kNone;
    // A copy, unlike the others, because it may be replaced by the listed name it resembles.
    std::string toText = to ? to->value : kNone;
    const std::string& subjectText = subject ? subject->value : kNone;
    const std::string& bodyText = body ? body->value : kNone;
    // The form's token goes before the one in the address, which serves when the form has none or
    // a malformed one.
    const std::string pageToken = token && isTokenText(token->value) ? token->value : queryToken;

    // Returns nothing, so "return refuse(...)" both answers and leaves. It must not be called
    // after reply has been moved away.
    auto refuse = [&](const Refusal& refusal) {
        reply(refusedPress(route, refusal, pageToken, ownText));
    };
    // A missing field is checked as empty text. The exact reserved names are tested before their
    // lookalikes, so that each gets its own message.
    if (checkAddress(ownText) != AddressProblem::None)
        return refuse(kOwnInvalid);
    if (ownText == kSpamAddress || ownText == kTeacherAddress)
        return refuse(kOwnReserved);
    if (posesAs(ownText, kTeacherAddress) || posesAs(ownText, kSpamAddress))
        return refuse(kOwnLooksReserved);
    if (!m_rooms.lookalikeOf(route.room, ownText).empty())
        return refuse(kOwnLooksLikeAnother);
    const Computer computer = computerOf(request);
    // An address belongs to the computer that uses it: a press from another computer reads,
    // registers and confirms nothing.
    std::vector<PinChange> pinChanges;
    const AddressPins::ClaimResult claim =
        m_pins.claim(route.room, ownText, computer, std::time(nullptr), pinChanges);
    // Recorded before the result is looked at, so whatever the claim changed is kept even when the
    // press is refused.
    m_store.recordPins(std::move(pinChanges));
    switch (claim) {
    case AddressPins::ClaimResult::Pinned:
    case AddressPins::ClaimResult::Accepted:
        break;
    case AddressPins::ClaimResult::Refused:
        return refuse(kAddressHeld);
    case AddressPins::ClaimResult::TooManyNew:
        return refuse(kTooManyNewAddresses);
    case AddressPins::ClaimResult::RoomFull:
        return refuse(kListFull);
    }
    // A computer without a genuine cookie is not named. Its reply brings a cookie, and the next
    // press that sends it back is.
    if (!computer.cookie.empty()) {
        // The board shows each computer under the address it presses as.
        std::vector<LessonChange> changes;
        m_lessons.nameComputer(route.room, computerKey(computer), ownText, changes);
        m_store.recordLessons(std::move(changes));
    }

    // Holds its own copies of the address and token, since the commit may finish after this call
    // has returned and the request is gone.
    Pending pending{route, ownText, pageToken, {}, {}, {}};
    // No recipient means the press only fetches mail. It still confirms what the page with this
    // token listed, and those changes are stored before the new page is sent.
    if (toText.empty()) {
        const MailRooms::Listing listing =
            m_rooms.press(route.room, ownText, pageToken, pending.changes);
        Response page = pressPage(route, ownText, listing, {}, "poll");
        replyWhenStored(std::move(pending), std::move(page), std::move(reply));
        return;
    }

    if (checkAddress(toText) != AddressProblem::None)
        return refuse(kRecipientInvalid);
    // Unlike the own address, the recipient is not refused for being a reserved address itself:
    // mail to spam_Mail is a step of the lesson and is handled below.
    if (posesAs(toText, kTeacherAddress) || posesAs(toText, kSpamAddress))
        return refuse(kRecipientLooksReserved);
    // Typed in another form of a listed name (full-width, say), it means that name.
    if (std::string listed = m_rooms.lookalikeOf(route.room, toText); !listed.empty())
        toText = std::move(listed);
    // Tested for sends only, so pupils can still fetch their mail while space is short.
    if (m_store.lowOnSpace())
        return refuse(kDiskFull);
    switch (checkSubject(subjectText)) {
    case TextProblem::None:
        break;
    case TextProblem::TooLong:
        return refuse(kSubjectTooLong);
    default:
        return refuse(kSubjectCharacters);
    }
    switch (checkBody(bodyText)) {
    case TextProblem::None:
        break;
    case TextProblem::TooLong:
        return refuse(kBodyTooLong);
    default:
        return refuse(kBodyCharacters);
    }

    // Read once, so the date in the mail and the stored time are the same moment.
    const std::time_t now = std::time(nullptr);
    NewMail mail;
    mail.room = route.room;
    mail.sender = ownText;
    mail.recipient = toText;
    mail.dateText = mailDateText(now);
    mail.sentAt = static_cast<std::int64_t>(now);
    mail.subject = subjectText;
    mail.body = bodyText;
    const bool toSpam = toText == kSpamAddress;
    // The served form of the mail is made here, once; the rooms give it its id.
    MailRooms::Outgoing outgoing;
    // The digest is made from the recipient after a lookalike was replaced by its listed name, so
    // the same mail typed with either form gives the same digest.
    outgoing.digest = sendDigest(toText, subjectText, bodyText);
    outgoing.sentAt = mail.sentAt;
    // Mail to spam_Mail gets no served form; its text reaches the teacher's board through the
    // lesson record instead. The 0 holds the place of the id.
    if (!toSpam)
        outgoing.mail = makeMail(0, ownText, toText, mail.dateText, subjectText, bodyText);
    const MailRooms::Listing listing =
        m_rooms.press(route.room, ownText, pageToken, pending.changes, &outgoing);
    // Returning here drops pending, so a refused send commits nothing.
    if (listing.refusal != MailRooms::Listing::Refusal::None)
        return refuse(sendRefusal(listing.refusal));
    std::string_view note = toSpam ? "send to spam_Mail" : "send";
    if (listing.repeatedSend) {
        // Its reply was lost: it is answered as it was the first time, and stored once.
        note = "send made again";
    } else {
        // The stored mail takes the id the room gave, so that both name the same mail. A repeated
        // send skips this branch and so adds neither a second mail nor a second lesson step.
        mail.id = listing.mailId;
        pending.mails.push_back(std::move(mail));
        if (toSpam) {
            // A mail to spam_Mail is the lesson's last step; its text goes on the teacher's board.
            // The pupil's first one is answered by the teacher's explanation.
            pending.afterCommit = [this, room = route.room, computer, own = ownText, subjectText,
                                   bodyText] {
                // Runs after the commit, when the request is gone, which is why the lambda holds
                // copies. The explanation follows only if the step was recorded.
                if (recordStep(room, computer, LessonStep::SentMail, subjectText, bodyText))
                    explainLesson(room, own);
            };
        }
    }
    Response page = pressPage(route, ownText, listing, kSent, note);
    replyWhenStored(std::move(pending), std::move(page), std::move(reply));
}

} // namespace pelirow::server
