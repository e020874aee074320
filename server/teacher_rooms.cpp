/*
 * Turns the teacher's requests about rooms into calls on the shared classroom and their results
 * into pages, redirects or refusals. A request reads its fields from the call, asks the classroom
 * for the change, and then maps the outcome. A finished change answers with a redirect whose
 * "done" code tells the next page what to say, so a code used here has to be one that doneStatus
 * knows. The classroom is held by reference and must outlive this object; nothing about a room is
 * cached here between requests.
 */
#include "teacher_rooms.h"

#include "classroom.h"
#include "refusals.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace pelirow::server {

namespace {

// Every room the school has, and every room with archived lessons, in natural order.
std::vector<std::string> roomNames(const Classroom& classroom)
{
    std::vector<std::string> rooms = classroom.rooms().roomNames();
    // The names are moved into a set, so a room that is both listed and has archived lessons
    // appears once. NaturalLess settles the order as well as which names count as equal.
    std::set<std::string, NaturalLess> names(std::make_move_iterator(rooms.begin()),
                                             std::make_move_iterator(rooms.end()));
    for (const LessonLabelGroup& group : classroom.lessons().history())
        for (const ArchivedLessonPtr& lesson : group.lessons)
            names.insert(lesson->room);
    return {names.begin(), names.end()};
}

// Where a change of a room's name leads, or why it was refused.
const Refusal* nameRefusal(Classroom::NameChange change)
{
    using C = Classroom::NameChange;
    // A null pointer means the change was made, and callers test for that before they dereference.
    // There is no default, so a compiler that warns about unhandled enumerators can point here
    // when NameChange grows.
    switch (change) {
    case C::Done:
        return nullptr;
    case C::BadName:
        return &kAddressBadName;
    case C::Listed:
        return &kAddressListed;
    case C::Full:
        return &kAddressListFull;
    case C::NotListed:
        return &kAddressNotListed;
    case C::FromFile:
        return &kAddressFromFile;
    case C::MailWaiting:
        break;
    }
    return &kAddressMailWaiting;
}

} // namespace

TeacherRooms::TeacherRooms(Classroom& classroom, bool encrypted)
    : m_classroom(classroom), m_encrypted(encrypted)
{
}

Response TeacherRooms::home(const TeacherCall& call) const
{
    const MailRooms& mailRooms = m_classroom.rooms();
    std::vector<RoomView> rooms;
    // The right is asked for room by room, so an account sees just the rooms whose board it may
    // see. The others are left out without a note.
    for (const std::string& room : roomNames(m_classroom))
        if (call.may(Action::SeeBoard, m_classroom, room))
            rooms.push_back(
                {room, stepCounts(m_classroom.lessons().counts(room, mailRooms.addresses(room))),
                 mailRooms.sendingPaused(room), m_classroom.lessons().anonymous(room)});
    // The server as the teacher's browser asked for it, port and all; a Host that is no plain
    // host name or address is not repeated.
    const std::string& host = call.request.host;
    // all_of is true for an empty string, hence the separate test for one. Colons and brackets let
    // a port or an IPv6 address through: "[::1]:8080" passes, while "a/b" fails and the page shows
    // the general wording instead.
    const bool plainHost =
        !host.empty() && host.size() <= 261 && std::all_of(host.begin(), host.end(), [](char c) {
            // isalnum is undefined for negative values, and a char above 127 may be negative, so
            // it is made unsigned first.
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                   c == ':' || c == '[' || c == ']';
        });
    const std::string server =
        std::string(m_encrypted ? "https://" : "http://") +
        (plainHost ? host : std::string(tr(call.language(), "home.this-server")));
    const Account& account = *call.account;
    // The fields are filled by position, so their order must follow HomeAccount's declaration. The
    // flags tell the page what to offer; an action still has to check the account's rights when it
    // is posted.
    const HomeAccount shown{account.name,
                            std::string(roleName(account.role)),
                            account.school,
                            roleMay(account.role, Action::ManageRooms),
                            account.role == Role::District,
                            may(account, Action::ChangeSettings, nullptr),
                            roleMay(account.role, Action::ManageTeachers),
                            roleMay(account.role, Action::SeeAuditTrail),
                            account.language};
    return teacherPage(200,
                       renderTeacherHome(call.language(), rooms, call.formToken(),
                                         m_classroom.keepDays(), doneStatus(call, m_classroom),
                                         server, shown),
                       "home");
}

Response TeacherRooms::makeRoom(const TeacherCall& call)
{
    const std::string room = call.room();
    // A school's account makes rooms of its school; the district's names the school, if any.
    const Account& account = *call.account;
    // The posted "school" field counts for the district's account alone. For other roles it is
    // ignored and the account's own school is used, so the form can't choose another one.
    const std::string school =
        account.role == Role::District ? call.field("school") : account.school;
    if (!school.empty() && !isRoomName(school))
        return teacherRefusal(call.language(), kBadRoomName);
    // A room that exists is judged by the school it already has, not by the one asked for. If
    // "3-b" belongs to "north" and an account of "south" posts "3-b", the right is checked against
    // "north"; otherwise naming an existing room would be judged by the asker's own school.
    const RoomRef ref{room, m_classroom.knowsRoom(room) ? m_classroom.schoolOf(room) : school};
    if (!may(account, Action::ManageRooms, &ref))
        return teacherRefusal(call.language(), kNotAllowedPost);
    // Made and Exists give the same answer, so pressing the button twice ends on the same page as
    // pressing it once.
    switch (m_classroom.makeRoom(room, school)) {
    case MailRooms::MakeResult::Made:
    case MailRooms::MakeResult::Exists:
        return seeOther(call.language(), "/teacher/?done=room-made&room=" + room, "room made");
    case MailRooms::MakeResult::BadName:
        break;
    case MailRooms::MakeResult::Full:
        return teacherRefusal(call.language(), kTooManyRooms);
    }
    return teacherRefusal(call.language(), kBadRoomName);
}

Response TeacherRooms::removeRoom(const TeacherCall& call)
{
    const std::string room = call.room();
    const Language language = call.language();
    // The question is shown for a room that exists and has a name. A GET for an unknown room or
    // for the empty name goes on to removeRoom below, whose result picks the refusal, so that call
    // must keep refusing both: on this path no confirmation has been given.
    if (!call.post() && m_classroom.knowsRoom(room) && !room.empty())
        return teacherPage(200,
                           renderConfirmPage(language,
                                             {tr(language, "confirm.remove-room-title",
                                                 {{"room", roomTitle(language, room)}}),
                                              tr(language, "confirm.remove-room", {{"room", room}}),
                                              "remove-room",
                                              room,
                                              {},
                                              std::string(tr(language, "common.remove-room")),
                                              "./"},
                                             call.formToken()),
                           "remove room?");
    if (call.post() && call.field("confirm") != "yes")
        return teacherRefusal(call.language(), kNotConfirmed);
    // The room may have changed since the question was shown, so the outcome is taken from the
    // removal itself. Unknown is answered differently for a post, which expected a change, than
    // for a read.
    switch (m_classroom.removeRoom(room)) {
    case MailRooms::RemoveResult::Removed:
        return seeOther(language, "/teacher/?done=room-removed&room=" + room, "room removed");
    case MailRooms::RemoveResult::Unknown:
        return teacherRefusal(language, call.post() ? kUnknownRoomPost : kUnknownRoomRead);
    case MailRooms::RemoveResult::RootRoom:
        break;
    case MailRooms::RemoveResult::MailWaiting:
        return teacherRefusal(call.language(), kRoomMailWaiting);
    }
    return teacherRefusal(call.language(), kRootRoom);
}

Response TeacherRooms::addresses(const TeacherCall& call) const
{
    const std::string room = call.room();
    std::vector<AddressView> views;
    // The pins are read once, before the loop, so that all rows describe the same moment. They are
    // matched to the listed addresses by name, and an address without a pin keeps the unpinned
    // values its view starts with.
    const std::vector<PinView> pins = m_classroom.pins().pins(room, m_classroom.now());
    for (const std::string& address : m_classroom.rooms().addresses(room)) {
        AddressView view{address, false, {}, 0};
        view.fromFile = m_classroom.rooms().isFixed(room, address);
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
    for (const PinConflict& conflict : m_classroom.pins().conflicts(room))
        conflicts.push_back({conflict.address, conflict.computer, conflict.networkAddress,
                             conflict.at, conflict.presses});
    const RoomSettingsView settings{
        m_classroom.countsBrowsers(room), call.may(Action::RunLesson, m_classroom, room),
        may(*call.account, Action::ChangeSettings, nullptr), m_classroom.schoolOf(room)};
    return teacherPage(200,
                       renderAddressesPage(call.language(), room, views, conflicts,
                                           m_classroom.rooms().sendingPaused(room),
                                           doneStatus(call, m_classroom), call.formToken(),
                                           m_classroom.languageOf(room), settings),
                       "addresses");
}

Response TeacherRooms::releaseAddress(const TeacherCall& call)
{
    const std::string room = call.room();
    m_classroom.releaseAddress(room, call.field("address"));
    return seeOther(call.language(), "/teacher/addresses?room=" + room + "&done=released",
                    "address released");
}

Response TeacherRooms::giveAddress(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string address = call.field("address");
    // The conflict may be gone by the time the form is posted, for instance when the page was left
    // open. The classroom's false covers that, and the teacher is told instead of being sent on
    // with "given".
    if (!m_classroom.giveAddress(room, address, call.field("computer")))
        return teacherRefusal(call.language(), kNoSuchConflict);
    return seeOther(call.language(), "/teacher/addresses?room=" + room + "&done=given",
                    actionNote(call, "give address " + address, room));
}

Response TeacherRooms::removeAddress(const TeacherCall& call)
{
    const std::string room = call.room();
    // A name not listed is gone already.
    if (const Classroom::NameChange removed =
            m_classroom.removeAddress(room, call.field("address"));
        removed == Classroom::NameChange::FromFile)
        return teacherRefusal(call.language(), *nameRefusal(removed));
    return seeOther(call.language(), "/teacher/addresses?room=" + room + "&done=address-removed",
                    "address removed");
}

Response TeacherRooms::addAddress(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string address = call.field("address");
    // nameRefusal gives null on success, so the body runs for refusals only and the pointer is
    // known to be set where it is dereferenced.
    if (const Refusal* refused = nameRefusal(m_classroom.addAddress(room, address)))
        return teacherRefusal(call.language(), *refused);
    return seeOther(call.language(), "/teacher/addresses?room=" + room + "&done=address-added",
                    actionNote(call, "add address " + address, room));
}

Response TeacherRooms::renameAddress(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string address = call.field("address");
    const std::string to = call.field("to");
    if (const Refusal* refused = nameRefusal(m_classroom.renameAddress(room, address, to)))
        return teacherRefusal(call.language(), *refused);
    return seeOther(call.language(), "/teacher/addresses?room=" + room + "&done=address-renamed",
                    actionNote(call, "rename address " + address + " to " + to, room));
}

Response TeacherRooms::setCountsBrowsers(const TeacherCall& call)
{
    const std::string room = call.room();
    // Just the text "1" turns counting on. A missing field reads as something else and turns it
    // off.
    const bool counted = call.field("counted") == "1";
    m_classroom.setCountsBrowsers(room, counted);
    return seeOther(
        call.language(),
        "/teacher/addresses?room=" + room + (counted ? "&done=browsers-on" : "&done=browsers-off"),
        actionNote(call, counted ? "count browsers" : "count the program's computers", room));
}

Response TeacherRooms::pauseSending(const TeacherCall& call)
{
    const std::string room = call.room();
    const bool paused = call.field("paused") == "1";
    m_classroom.pauseSending(room, paused);
    // Back to the room's page it was pressed on.
    const std::string back = call.field("back");
    // The name becomes part of a redirect's path, so it is matched against the known pages and is
    // not copied from the form unchecked. With back=mail the teacher returns to "/teacher/mail";
    // an unknown or missing value leads to the board.
    const std::string page = back == "mail" || back == "addresses" ? back : "board";
    return seeOther(call.language(),
                    "/teacher/" + page + "?room=" + room +
                        (paused ? "&done=paused" : "&done=resumed"),
                    actionNote(call, paused ? "pause sending" : "resume sending", room));
}

Response TeacherRooms::setRoomLanguage(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string tag = call.field("language");
    const std::optional<Language> language = languageOfTag(tag);
    // The length test keeps longer forms out even if languageOfTag would accept them: "ja" passes,
    // "ja-JP" does not. The tag goes into the log note as typed, so this also bounds what is
    // written there.
    if (!language || tag.size() != 2)
        return teacherRefusal(call.language(), kTeacherMalformedForm);
    m_classroom.setRoomLanguage(room, *language);
    const std::string back = call.field("back");
    const std::string page = back == "mail" || back == "addresses" ? back : "board";
    return seeOther(call.language(), "/teacher/" + page + "?room=" + room + "&done=room-language",
                    actionNote(call, "pupils' pages in " + tag, room));
}

Response TeacherRooms::setKeepDays(const TeacherCall& call)
{
    const std::string days = call.field("days");
    const std::optional<std::int64_t> number = wholeNumber(days);
    // The order of the test matters: the number is dereferenced only once the text has parsed. The
    // allowed range is the classroom's to decide, and its false gives the same refusal as text
    // that is no number.
    if (!number || !m_classroom.setKeepDays(*number))
        return teacherRefusal(call.language(), kBadKeepDays);
    return seeOther(call.language(), "/teacher/?done=keep-days",
                    actionNote(call, "keep " + days + " days", "*"));
}

} // namespace pelirow::server
