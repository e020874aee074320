#include "routes.h"

#include "audit.h"
#include "classroom.h"
#include "pages.h"
#include "pupil_pages.h"
#include "refusals.h"
#include "teacher_accounts.h"
#include "teacher_boards.h"
#include "teacher_mail.h"
#include "teacher_privacy.h"
#include "teacher_rooms.h"
#include "teacher_sign_in.h"

#include <array>
#include <memory>
#include <optional>
#include <type_traits>

namespace pelirow::server {

namespace {

// Who may ask for a page, and what it checks before its handler runs.
enum class Door : std::uint8_t {
    Pupils,  // a page of a room the school has made
    Probe,   // the server's health, for load balancers and monitors
    Moved,   // a page that moved: 301 to where it is
    Script,  // a script of the teacher's pages: no sign-in needed
    SignIn,  // the teacher's sign-in: the password, no session
    Teacher, // a teacher's page: a session, and a form token for a post
};
enum class Method : std::uint8_t {
    Get, // and HEAD
    Post,
    GetOrPost,
    Any,
};
// Which room a page needs: none of its own; for a pupil's page the room its path names, which the
// school must have made; for a teacher's page the room its query names (its form's for a post),
// one the teacher can see (the school's, or one with archived lessons) or one the school has, or
// one the teacher's form makes.
enum class Needs : std::uint8_t { NoRoom, PathRoom, SeenRoom, SchoolRoom, NewRoom };

// What a teacher's account must be allowed to do for a page, and where: in the room the page
// names (its query's, its form's for a post), in the whole server, or nowhere at the door, for
// a page that shows or changes only what the account reaches and checks each room itself.
enum class RightIn : std::uint8_t { Room, Server, Page };
struct Right {
    Action action;
    RightIn in;
};

struct Route {
    std::string_view path; // after the room's name and slash; the teacher's and probes' at the root
    Method method;
    Door door;
    Needs needs;
    Right right;        // a teacher's page's; nothing for the others
    bool waitsForStore; // the reply goes once everything before it is committed
    RouteClass kind;
    Routes::Handler handler;
};

} // namespace

// One request on its way: the page it asked for, and what the door found out.
struct Routes::Call {
    Request request;
    const Route* route = nullptr;
    std::string room;
    std::string path;     // the route's path (the teacher's without "teacher/")
    std::string location; // where a moved page is now
    bool stopping = false;
    bool reached = false; // its room was taken for it: the page goes on
    std::optional<TeacherCall> teacher;
};

namespace {

using Handlers = Routes::Handlers;
using Call = Routes::Call;
using Reach = Classroom::Reach;

// A page of the server's own, for what no page of a room or the teacher's answers.
Response refusalPage(Language language, const Refusal& refusal)
{
    Response r;
    r.status = refusal.status;
    r.body = renderMessagePage(language, tr(language, refusal.title), tr(language, refusal.text));
    r.note = std::string(refusal.note);
    return r;
}

// The page's room is served by another server of the store, or is moving here.
Response roomElsewhere(Language language)
{
    Response r = refusalPage(language, kRoomElsewherePage);
    r.headers.emplace_back("Retry-After", "1");
    return r;
}

void start(const Handlers& h, Call& c, Reply& reply)
{
    reply(h.pupils.start(c.room, c.path));
}

// The mail page's own name, which its form posts back to.
std::string_view mailFileName(std::string_view path)
{
    return path.substr(path.find('/') + 1);
}

void mailPage(const Handlers& h, Call& c, Reply& reply)
{
    if (c.request.method == "POST")
        return h.pupils.press(c.request, c.room, mailFileName(c.path), std::move(reply));
    reply(h.pupils.mailPage(c.request, c.room, mailFileName(c.path)));
}

void lesson(const Handlers& h, Call& c, Reply& reply)
{
    reply(h.pupils.lesson(c.request, c.room, c.path));
}

void moved(const Handlers& h, Call& c, Reply& reply)
{
    Response r = refusalPage(h.classroom.languageOf(c.room),
                             {301, "refusal.moved", "redirect", "refusal-title.moved"});
    r.location = c.location;
    reply(std::move(r));
}

// Cheap enough for a probe every second; a pupil's or teacher's use is none of it.
void probe(const Handlers& h, Call& c, Reply& reply)
{
    const char* problem = c.path == "livez"         ? nullptr
                          : c.stopping              ? "stopping"
                          : !h.classroom.writable() ? "the store cannot write; presses are refused"
                                                    : nullptr;
    Response r;
    r.status = problem ? 503 : 200;
    r.contentType = "text/plain; charset=utf-8";
    r.body = problem ? std::string("not ready: ") + problem + "\n" : "ok\n";
    r.noStore = true;
    r.unlogged = true;
    reply(std::move(r));
}

void boardScript(const Handlers&, Call&, Reply& reply)
{
    Response r = teacherPage(200, std::string(pelirow::server::boardScript()), "script");
    r.contentType = "text/javascript; charset=utf-8";
    reply(std::move(r));
}

void signIn(const Handlers& h, Call& c, Reply& reply)
{
    h.signIn.signIn(*c.teacher, std::move(reply));
}

void signOut(const Handlers& h, Call& c, Reply& reply)
{
    reply(h.signIn.signOut(*c.teacher));
}

void addAccount(const Handlers& h, Call& c, Reply& reply)
{
    h.accounts.add(*c.teacher, std::move(reply));
}

void signOutEverywhere(const Handlers& h, Call& c, Reply& reply)
{
    reply(h.signIn.signOutEverywhere(*c.teacher));
}

// A teacher's page of one area: the area is the class whose member `page` is.
template <typename Member> struct AreaOf;
template <typename Area, typename... Arguments> struct AreaOf<Response (Area::*)(Arguments...)> {
    using type = Area;
};
template <typename Area, typename... Arguments>
struct AreaOf<Response (Area::*)(Arguments...) const> {
    using type = Area;
};
template <auto page> void teacherArea(const Handlers& h, Call& c, Reply& reply)
{
    using Area = typename AreaOf<decltype(page)>::type;
    Area* area = nullptr;
    if constexpr (std::is_same_v<Area, TeacherBoards>)
        area = &h.boards;
    else if constexpr (std::is_same_v<Area, TeacherRooms>)
        area = &h.rooms;
    else if constexpr (std::is_same_v<Area, TeacherPrivacy>)
        area = &h.privacy;
    else if constexpr (std::is_same_v<Area, TeacherAccounts>)
        area = &h.accounts;
    else
        area = &h.mail;
    reply((area->*page)(*c.teacher));
}

using N = Needs;
using K = RouteClass;
using A = Action;
constexpr Right kNoRight{A::SeeBoard, RightIn::Page}; // pupils' pages, probes, the sign-in
constexpr Right kOwn{A::SeeBoard, RightIn::Page};     // shows only what the account reaches
constexpr Right kSee{A::SeeBoard, RightIn::Room};
constexpr Right kText{A::SeePupilsText, RightIn::Room};
constexpr Right kRun{A::RunLesson, RightIn::Room};
constexpr Right kManage{A::ManageRooms, RightIn::Room};
constexpr Right kManageOwn{A::ManageRooms, RightIn::Page}; // a new room: of the form's school
constexpr Right kTeachers{A::ManageTeachers, RightIn::Page};
constexpr Right kAudit{A::SeeAuditTrail, RightIn::Page};
constexpr Right kSettings{A::ChangeSettings, RightIn::Server};
// Pupils' pages follow a room's name ("/ROOM/…") or stand at the root, which is a room too;
// the rest stand at the root alone. A path with two methods has a row for each.
constexpr Route kRoutes[] = {
    // path, method, door, needs, right, waits for the store, kind, handler
    {"", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false, K::Start, &start},
    {"index.php", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false, K::Start, &start},
    {"index.asp", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false, K::Start, &start},
    {"webmail/webmail.php", Method::GetOrPost, Door::Pupils, N::PathRoom, kNoRight, false,
     K::MailPage, &mailPage},
    {"webmail/webmail.asp", Method::GetOrPost, Door::Pupils, N::PathRoom, kNoRight, false,
     K::MailPage, &mailPage},
    {"lesson", Method::Any, Door::Moved, N::NoRoom, kNoRight, false, K::Other, &moved},
    {"lesson/", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false, K::Lesson, &lesson},
    {"lesson/index.html", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false, K::Lesson,
     &lesson},
    {"lesson/offer.html", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false, K::Lesson,
     &lesson},
    {"lesson/send_spam_mail.html", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false,
     K::Lesson, &lesson},
    {"lesson/report.html", Method::Get, Door::Pupils, N::PathRoom, kNoRight, false, K::Lesson,
     &lesson},

    {"livez", Method::Any, Door::Probe, N::NoRoom, kNoRight, false, K::Health, &probe},
    {"readyz", Method::Any, Door::Probe, N::NoRoom, kNoRight, false, K::Health, &probe},
    {"teacher", Method::Any, Door::Moved, N::NoRoom, kNoRight, false, K::Other, &moved},

    {"teacher/board.js", Method::Get, Door::Script, N::NoRoom, kNoRight, false, K::Teacher,
     &boardScript},
    {"teacher/sign-in", Method::Post, Door::SignIn, N::NoRoom, kNoRight, false, K::Teacher,
     &signIn},
    {"teacher/sign-out", Method::Post, Door::Teacher, N::NoRoom, kOwn, false, K::Teacher, &signOut},
    {"teacher/sign-out-everywhere", Method::Post, Door::Teacher, N::NoRoom, kOwn, false, K::Teacher,
     &signOutEverywhere},
    // The teachers' accounts, and the audit trail of what they changed.
    {"teacher/accounts", Method::Get, Door::Teacher, N::NoRoom, kTeachers, false, K::Teacher,
     &teacherArea<&TeacherAccounts::page>},
    {"teacher/add-account", Method::Post, Door::Teacher, N::NoRoom, kTeachers, false, K::Teacher,
     &addAccount}, // its own row of the audit trail, once the password is hashed
    {"teacher/remove-account", Method::Post, Door::Teacher, N::NoRoom, kTeachers, true, K::Teacher,
     &teacherArea<&TeacherAccounts::remove>},
    {"teacher/room-school", Method::Post, Door::Teacher, N::SchoolRoom, kSettings, true, K::Teacher,
     &teacherArea<&TeacherAccounts::setRoomSchool>},
    {"teacher/audit", Method::Get, Door::Teacher, N::NoRoom, kAudit, false, K::Teacher,
     &teacherArea<&TeacherAccounts::audit>},
    {"teacher/audit.csv", Method::Get, Door::Teacher, N::NoRoom, kAudit, false, K::Teacher,
     &teacherArea<&TeacherAccounts::auditCsv>},
    // The school's rooms.
    {"teacher/", Method::Get, Door::Teacher, N::NoRoom, kOwn, false, K::Teacher,
     &teacherArea<&TeacherRooms::home>},
    {"teacher/make-room", Method::Post, Door::Teacher, N::NewRoom, kManageOwn, true, K::Teacher,
     &teacherArea<&TeacherRooms::makeRoom>},
    {"teacher/remove-room", Method::Get, Door::Teacher, N::NoRoom, kManage, false, K::Teacher,
     &teacherArea<&TeacherRooms::removeRoom>}, // asks first
    {"teacher/remove-room", Method::Post, Door::Teacher, N::NoRoom, kManage, true, K::Teacher,
     &teacherArea<&TeacherRooms::removeRoom>},
    {"teacher/addresses", Method::Get, Door::Teacher, N::SchoolRoom, kRun, false, K::Teacher,
     &teacherArea<&TeacherRooms::addresses>},
    {"teacher/release-address", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::releaseAddress>},
    {"teacher/give-address", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::giveAddress>},
    {"teacher/remove-address", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::removeAddress>},
    {"teacher/add-address", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::addAddress>},
    {"teacher/rename-address", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::renameAddress>},
    {"teacher/count-browsers", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::setCountsBrowsers>},
    {"teacher/pause-sending", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::pauseSending>},
    {"teacher/language", Method::Post, Door::Teacher, N::NoRoom, kOwn, true, K::Teacher,
     &teacherArea<&TeacherAccounts::setLanguage>},
    {"teacher/room-language", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherRooms::setRoomLanguage>},
    {"teacher/keep-days", Method::Post, Door::Teacher, N::NoRoom, kSettings, true, K::Teacher,
     &teacherArea<&TeacherRooms::setKeepDays>},
    // What the server stores, where, and for how long.
    {"teacher/privacy", Method::Get, Door::Teacher, N::NoRoom, kOwn, false, K::Teacher,
     &teacherArea<&TeacherPrivacy::page>},
    // The lesson's boards and history.
    {"teacher/board", Method::Get, Door::Teacher, N::SeenRoom, kSee, false, K::Teacher,
     &teacherArea<&TeacherBoards::board>},
    {"teacher/board.csv", Method::Get, Door::Teacher, N::SeenRoom, kSee, false, K::Teacher,
     &teacherArea<&TeacherBoards::boardCsv>},
    {"teacher/projector", Method::Get, Door::Teacher, N::SeenRoom, kSee, false, K::Teacher,
     &teacherArea<&TeacherBoards::projector>},
    {"teacher/remove-row", Method::Get, Door::Teacher, N::SeenRoom, kRun, false, K::Teacher,
     &teacherArea<&TeacherBoards::removeRow>}, // asks first
    {"teacher/remove-row", Method::Post, Door::Teacher, N::SeenRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherBoards::removeRow>},
    {"teacher/new-lesson", Method::Post, Door::Teacher, N::SeenRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherBoards::newLesson>},
    {"teacher/anonymous-lesson", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherBoards::setAnonymous>},
    {"teacher/history", Method::Get, Door::Teacher, N::NoRoom, kOwn, false, K::Teacher,
     &teacherArea<&TeacherBoards::history>},
    {"teacher/lesson", Method::Get, Door::Teacher, N::NoRoom, kOwn, false, K::Teacher,
     &teacherArea<&TeacherBoards::archivedPage>},
    {"teacher/lesson.csv", Method::Get, Door::Teacher, N::NoRoom, kOwn, false, K::Teacher,
     &teacherArea<&TeacherBoards::archivedCsv>},
    // A room's mail.
    {"teacher/mail", Method::Get, Door::Teacher, N::SchoolRoom, kText, false, K::Teacher,
     &teacherArea<&TeacherMail::roomMail>},
    {"teacher/withdraw", Method::Post, Door::Teacher, N::NoRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherMail::withdraw>},
    {"teacher/notice", Method::Post, Door::Teacher, N::SchoolRoom, kRun, true, K::Teacher,
     &teacherArea<&TeacherMail::notice>},
    {"teacher/clear-room", Method::Get, Door::Teacher, N::SchoolRoom, kManage, false, K::Teacher,
     &teacherArea<&TeacherMail::clearRoom>}, // asks first
    {"teacher/clear-room", Method::Post, Door::Teacher, N::SchoolRoom, kManage, true, K::Teacher,
     &teacherArea<&TeacherMail::clearRoom>},
};

// What each change of the teacher's pages writes in the audit trail once it is made: the key of
// its words and the fields of its form they name, read as its handler reads them (the first of
// a name). A field the poster adds is never read; a password, a token or a notice's text is
// never named. The room is the row's own. Adding an account writes its row itself, once the
// password is hashed, with what was stored.
struct AuditedFields {
    std::string_view path;
    std::string_view key;
    std::array<std::string_view, 3> fields;
};
constexpr AuditedFields kAuditedFields[] = {
    {"teacher/remove-account", "remove-account", {"name"}},
    {"teacher/room-school", "room-school", {"school"}},
    {"teacher/make-room", "make-room", {"school"}},
    {"teacher/remove-room", "remove-room", {}},
    {"teacher/release-address", "release-address", {"address"}},
    {"teacher/give-address", "give-address", {"address"}},
    {"teacher/remove-address", "remove-address", {"address"}},
    {"teacher/add-address", "add-address", {"address"}},
    {"teacher/rename-address", "rename-address", {"address", "to"}},
    {"teacher/count-browsers", "count-browsers", {"counted"}},
    {"teacher/pause-sending", "pause-sending", {"paused"}},
    {"teacher/language", "language", {"language"}},
    {"teacher/room-language", "room-language", {"language"}},
    {"teacher/keep-days", "keep-days", {"days"}},
    {"teacher/remove-row", "remove-row", {"row"}},
    {"teacher/new-lesson", "new-lesson", {"label"}},
    {"teacher/anonymous-lesson", "anonymous-lesson", {"anonymous"}},
    {"teacher/withdraw", "withdraw", {"id"}},
    {"teacher/notice", "notice", {"to"}},
    {"teacher/clear-room", "clear-room", {}},
};

const AuditedFields* auditedFieldsOf(std::string_view path)
{
    for (const AuditedFields& audited : kAuditedFields)
        if (audited.path == path)
            return &audited;
    return nullptr;
}

// Pupils' pages, and the lesson's moved page, follow a room's name.
bool inRoom(const Route& route)
{
    return route.door == Door::Pupils || route.path == "lesson";
}

bool takes(Method method, std::string_view asked)
{
    const bool read = asked == "GET" || asked == "HEAD";
    switch (method) {
    case Method::Get:
        return read;
    case Method::Post:
        return asked == "POST";
    case Method::GetOrPost:
        return read || asked == "POST";
    case Method::Any:
        break;
    }
    return true;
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

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}

// The route a target asks for, with its room and path in `call`; null when no page has that
// path. The teacher's route is the first of its path: the method is checked behind the door.
const Route* findRoute(std::string_view target, Call& call)
{
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (startsWithNoCase(path, "http://") || startsWithNoCase(path, "https://")) {
        const std::size_t slash = path.find('/', path.find("//") + 2);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    if (path.empty() || path.front() != '/')
        return nullptr;
    path.remove_prefix(1);

    for (const Route& route : kRoutes) {
        if (route.door != Door::Probe && route.path != "teacher")
            continue;
        if (route.path != path)
            continue;
        call.path = route.path;
        if (route.door == Door::Moved)
            call.location = "/teacher/";
        return &route;
    }
    if (path.substr(0, 8) == "teacher/") {
        call.path = path.substr(8);
        for (const Route& route : kRoutes)
            if (route.path.substr(0, 8) == "teacher/" && route.path.substr(8) == call.path)
                return &route;
        // Unknown to the teacher's pages, which say so behind their door.
        static constexpr Route kTeacherNotFound{"teacher/", Method::Any, Door::Teacher, N::NoRoom,
                                                kOwn,       false,       K::Teacher,    nullptr};
        return &kTeacherNotFound;
    }

    const std::size_t slash = path.find('/');
    const std::string_view first = path.substr(0, slash);
    if (isRoomName(first)) {
        if (slash == std::string_view::npos) {
            // Relative links of the room's pages need the trailing slash.
            static constexpr Route kRoom{"",       Method::Any, Door::Moved, N::NoRoom,
                                         kNoRight, false,       K::Other,    &moved};
            call.location = "/" + std::string(first) + "/";
            return &kRoom;
        }
        call.room = std::string(first);
        path.remove_prefix(slash + 1);
    }
    for (const Route& route : kRoutes) {
        if (!inRoom(route) || route.path != path)
            continue;
        call.path = route.path;
        if (route.door == Door::Moved)
            call.location = (call.room.empty() ? "/" : "/" + call.room + "/") + "lesson/";
        return &route;
    }
    return nullptr;
}

// Whether the signed-in account may ask for a page with this right.
bool allowed(Right right, const TeacherCall& call, const Classroom& classroom)
{
    switch (right.in) {
    case RightIn::Room:
        return call.may(right.action, classroom, call.room());
    case RightIn::Server:
        return may(*call.account, right.action, nullptr);
    case RightIn::Page:
        break;
    }
    // Its handler checks each room; the role must allow the action somewhere.
    return roleMay(call.account->role, right.action);
}

// Whether the account would reach the call's room but for the room's school, which is none: a
// room of no school is the district's alone.
bool lacksSchool(const TeacherCall& call, const Classroom& classroom)
{
    const Account& account = *call.account;
    const std::string room = call.room();
    if (account.role == Role::District || !classroom.schoolOf(room).empty())
        return false;
    return account.role == Role::School || account.rooms.count(room) != 0;
}

// What a teacher's change was, for the audit trail: its key and the fields its route names.
std::string auditWhat(const Route& route, const TeacherCall& call)
{
    const AuditedFields* audited = auditedFieldsOf(route.path);
    if (!audited)
        return auditText(route.path.substr(8), {});
    std::vector<AuditParam> params;
    for (std::string_view field : audited->fields)
        if (!field.empty())
            params.push_back({std::string(field), call.field(field)});
    return auditText(audited->key, params);
}

} // namespace

std::vector<std::string> changesWithoutAuditedFields()
{
    std::vector<std::string> missing;
    for (const Route& route : kRoutes)
        if (route.door == Door::Teacher && route.method == Method::Post && route.waitsForStore &&
            !auditedFieldsOf(route.path))
            missing.emplace_back(route.path);
    return missing;
}

bool fromAnotherSite(const Request& request, bool encrypted)
{
    const std::string own = (encrypted ? "https://" : "http://") + request.host;
    if (!request.origin.empty())
        return !equalsNoCase(request.origin, own); // "null" too: an opaque origin is no site
    if (!request.referer.empty())
        return !equalsNoCase(siteOf(request.referer), own);
    return false;
}

Routes::Routes(Handlers handlers, bool encrypted) : m_handlers(handlers), m_encrypted(encrypted) {}

void Routes::handle(Request request, Reply reply)
{
    // Kept until the page is answered: a page may wait for its room to be taken.
    auto shared = std::make_shared<Call>();
    Call& call = *shared;
    call.request = std::move(request);
    call.stopping = m_stopping;
    const Route* route = findRoute(call.request.target, call);
    call.route = route;
    const bool post = call.request.method == "POST";
    const bool mail = route && route->handler == &mailPage;

    // Every answer says what kind of request it was; a press that sends says so itself.
    RouteClass kind = route ? route->kind : RouteClass::Other;
    if (mail && post)
        kind = RouteClass::MailPoll;
    const bool teacherDoor = route && (route->door == Door::Teacher ||
                                       route->door == Door::SignIn || route->door == Door::Script);
    reply = [kind, teacherDoor, reply = std::move(reply)](Response response) {
        if (response.route == RouteClass::Unknown)
            response.route = kind;
        if (teacherDoor) {
            // Never kept by a cache, its own policy, and a referrer only to its own site (so
            // that its posts name their origin, which is checked).
            response.noStore = true;
            response.headers.emplace_back("Content-Security-Policy", teacherPagePolicy());
            response.headers.emplace_back("Referrer-Policy", "same-origin");
        }
        reply(std::move(response));
    };
    serve(std::move(shared), std::move(reply));
}

void Routes::serve(std::shared_ptr<Call> shared, Reply reply)
{
    Call& call = *shared;
    const Route* route = call.route;
    const bool post = call.request.method == "POST";
    const bool mail = route && route->handler == &mailPage;
    const bool teacherDoor = route && (route->door == Door::Teacher ||
                                       route->door == Door::SignIn || route->door == Door::Script);
    // A room of a store that servers share is served here only while this server holds it.
    if (route && route->door == Door::Pupils && !call.reached &&
        !m_handlers.classroom.serves(call.room))
        return reach(call.room, false, std::move(shared), std::move(reply), &Routes::serve);

    // The server's own pages speak the room's language; Japanese outside a room the school has.
    const Language language = m_handlers.classroom.languageOf(call.room);
    // Pages of a room the school has not made are not served, and nothing of them is stored.
    if (route && route->needs == N::PathRoom && !m_handlers.classroom.knowsRoom(call.room))
        return reply(refusalPage(language, kUnknownRoomPage));
    // A page of another site that a pupil opens must not post in the pupil's name, nor use up
    // the teacher's tries at the password.
    if (post && fromAnotherSite(call.request, m_encrypted)) {
        if (mail)
            return reply(
                m_handlers.pupils.refusedPress(call.room, mailFileName(call.path), kFromAnotherSite,
                                               queryParameter(call.request.target, "t"), {}));
        return reply(refusalPage(language, kFromAnotherSitePage));
    }
    if (!route)
        return reply(refusalPage(language, kNotFound));
    if (teacherDoor)
        return teacher(std::move(shared), std::move(reply));
    // The mail page gives a computer that has none its cookie.
    if (mail && !m_handlers.pupils.hasComputerCookie(call.request))
        reply = [cookie = m_handlers.pupils.newComputerCookie(call.room),
                 reply = std::move(reply)](Response response) {
            response.headers.emplace_back("Set-Cookie", cookie);
            reply(std::move(response));
        };
    if (!takes(route->method, call.request.method)) {
        Response r = refusalPage(language, mail ? kGetAndPostOnly : kGetOnly);
        r.allow = mail ? "GET, HEAD, POST" : "GET, HEAD";
        return reply(std::move(r));
    }
    route->handler(m_handlers, call, reply);
}

void Routes::reach(const std::string& room, bool mayBeNew, std::shared_ptr<Call> call, Reply reply,
                   Next next)
{
    m_handlers.classroom.reach(
        room, mayBeNew,
        [this, call = std::move(call), reply = std::move(reply), next](Reach reached) {
            const Language language = m_handlers.classroom.languageOf(call->room);
            switch (reached) {
            case Reach::Held:
                call->reached = true;
                return (this->*next)(call, reply);
            case Reach::NoSuchRoom:
                if (call->route->door == Door::Pupils)
                    return reply(refusalPage(language, kUnknownRoomPage));
                return reply(teacherRefusal(call->teacher->language(), call->teacher->post()
                                                                           ? kUnknownRoomPost
                                                                           : kUnknownRoomRead));
            case Reach::Elsewhere:
            case Reach::Failed:
                break;
            }
            // Its server, or this one in a moment, serves it: the browser or the balancer asks
            // again.
            if (call->route->handler != &mailPage)
                return reply(roomElsewhere(call->teacher ? call->teacher->language() : language));
            Response r =
                m_handlers.pupils.refusedPress(call->room, mailFileName(call->path), kRoomElsewhere,
                                               queryParameter(call->request.target, "t"), {});
            r.headers.emplace_back("Retry-After", "1");
            reply(std::move(r));
        });
}

void Routes::teacher(std::shared_ptr<Call> shared, Reply reply)
{
    Call& call = *shared;
    if (call.route->door == Door::Script)
        return call.route->handler(m_handlers, call, reply);
    call.teacher.emplace(TeacherCall{call.request, call.path});
    if (std::optional<Response> answer =
            m_handlers.signIn.admit(*call.teacher, call.route->door == Door::SignIn))
        return reply(std::move(*answer));
    if (call.route->door == Door::SignIn)
        return call.route->handler(m_handlers, call, reply);

    // The route of this path and method; a path known with the other method is refused.
    const Route* route = nullptr;
    const Route* named = nullptr;
    for (const Route& candidate : kRoutes) {
        if (candidate.door != Door::Teacher || candidate.path.substr(8) != call.path ||
            candidate.path.substr(0, 8) != "teacher/")
            continue;
        if (takes(candidate.method, call.request.method))
            route = &candidate;
        else
            named = &candidate;
        if (route)
            break;
    }
    const TeacherCall& teacherCall = *call.teacher;
    const Language language = teacherCall.language();
    if (!route) {
        if (named)
            return reply(teacherRefusal(language, named->method == Method::Post ? kTeacherPostOnly
                                                                                : kGetOnly));
        return reply(teacherRefusal(language, kNotFound));
    }
    // The room the page shows or changes is served here alone while this server holds it.
    const bool ofRoom = route->needs != N::NoRoom || route->right.in == RightIn::Room;
    if (ofRoom && !call.reached && !m_handlers.classroom.serves(teacherCall.room()))
        return reach(teacherCall.room(), route->needs == N::NewRoom, std::move(shared),
                     std::move(reply), &Routes::teacher);
    const bool roomKnown =
        route->needs == N::NoRoom || route->needs == N::NewRoom ||
        (route->needs == N::SeenRoom ? seesRoom(m_handlers.classroom, teacherCall.room())
                                     : m_handlers.classroom.knowsRoom(teacherCall.room()));
    if (!roomKnown)
        return reply(
            teacherRefusal(language, teacherCall.post() ? kUnknownRoomPost : kUnknownRoomRead));
    if (!allowed(route->right, teacherCall, m_handlers.classroom)) {
        if (route->right.in == RightIn::Room && lacksSchool(teacherCall, m_handlers.classroom))
            return reply(
                teacherRefusal(language, teacherCall.post() ? kNeedsSchoolPost : kNeedsSchoolRead));
        return reply(
            teacherRefusal(language, teacherCall.post() ? kNotAllowedPost : kNotAllowedRead));
    }
    if (!route->waitsForStore)
        return route->handler(m_handlers, call, reply);
    // A teacher's change is on disk before the page that shows it is asked for, and so is its
    // row of the audit trail.
    Reply afterStored = [this, &teacherCall, language, route, ofRoom,
                         reply = std::move(reply)](Response response) {
        if (response.status == 303)
            m_handlers.classroom.audit(*teacherCall.account, teacherCall.room(),
                                       auditWhat(*route, teacherCall));
        auto waiting =
            std::make_shared<std::pair<Response, Reply>>(std::move(response), std::move(reply));
        // A change of a room that moved to another server meanwhile was not made.
        const std::optional<std::string> room =
            ofRoom ? std::optional(teacherCall.room()) : std::nullopt;
        m_handlers.classroom.afterStored([this, room, waiting, language](bool stored) {
            auto& [response, reply] = *waiting;
            if (room && !m_handlers.classroom.holds(*room))
                return reply(roomElsewhere(language));
            reply(stored ? std::move(response) : refusalPage(language, kStoreFailedPage));
        });
    };
    route->handler(m_handlers, call, afterStored);
}

Response Routes::tooLarge(std::string_view target)
{
    Call call;
    const Route* route = findRoute(target, call);
    // Only a mail's text makes a press that large.
    if (route && route->handler == &mailPage) {
        Response r = m_handlers.pupils.refusedPress(call.room, mailFileName(call.path), kTooLarge,
                                                    queryParameter(target, "t"), {});
        r.route = RouteClass::MailSend;
        return r;
    }
    Response r = refusalPage(m_handlers.classroom.languageOf(call.room), kPageTooLarge);
    r.route = route ? route->kind : RouteClass::Other;
    return r;
}

Response Routes::internalError(std::string_view target)
{
    Call call;
    const Route* route = findRoute(target, call);
    if (route && route->handler == &mailPage) {
        Response r = m_handlers.pupils.refusedPress(
            call.room, mailFileName(call.path), kInternalError, queryParameter(target, "t"), {});
        r.route = RouteClass::MailPoll;
        return r;
    }
    Response r = refusalPage(m_handlers.classroom.languageOf(call.room), kInternalErrorPage);
    r.route = route ? route->kind : RouteClass::Other;
    return r;
}

} // namespace pelirow::server
