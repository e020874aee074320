#pragma once

#include "catalog.h"
#include "changes.h"
#include "mail_reader.h"
#include "request_log.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// The policy of the teacher's pages: their own style and script (the board's refresh), their
// own forms, nothing else.
const std::string& teacherPagePolicy();

// The teacher's pages, rendered on the server: plain HTML forms that work without script. Every
// text that came from outside (labels, names, mail text) is escaped here.

// How many computers took each step of the lesson.
struct StepCounts {
    std::size_t computers = 0;
    std::size_t openedOffer = 0;
    std::size_t followedTrap = 0;
    std::size_t sentMail = 0;
    std::size_t recognised = 0; // told the teacher that the offer looked suspicious
};

// One computer's row of a board or of an archived lesson. Times are seconds since the epoch,
// 0 for a step not taken.
struct BoardRowView {
    std::string id;   // names the row, for removing it
    std::string name; // the computer as the teacher knows it: its mail address
    std::int64_t openedOffer = 0;
    std::int64_t followedTrap = 0;
    std::int64_t sentMail = 0;
    std::int64_t recognised = 0;
    std::string subject;
    std::string body;
};

struct RoomView {
    std::string room; // "" is the root room
    StepCounts counts;
    bool sendingPaused = false;
    bool anonymous = false; // its lesson counts computers and keeps no row of one
};

// A listed address and the computer it belongs to (empty when no computer holds it).
struct AddressView {
    std::string address;
    bool pinned = false; // a computer holds it
    std::string networkAddress;
    std::int64_t lastSeen = 0;
    bool fromFile = false; // a name of the addresses file, which the page does not change
};

// A room's settings on its addresses page, and which of them the account may change.
struct RoomSettingsView {
    bool countsBrowsers = false; // browsers without the program put rows on the board too
    bool changeNames = false;    // list, rename and remove names, and count browsers
    bool changeSchool = false;   // set the room's school (a district account)
    std::string school;          // empty: none
};

// Presses refused because the address belongs to another computer.
struct ConflictView {
    std::string address;
    std::string computer; // names the computer that tried, for handing the address to it
    std::string networkAddress;
    std::int64_t at = 0;
    std::size_t presses = 0;
};

struct LessonView {
    std::int64_t id = 0;
    std::string room;
    std::string label;
    std::int64_t archivedAt = 0;
    StepCounts counts;
    bool anonymous = false; // counts alone, of the computers that took part
};

// "（最初の部屋）" for the root room, else the room's name.
std::string roomTitle(Language language, std::string_view room);

// Before any password is set: who can set one. No command line stands on a teacher's page.
std::string renderSetPasswordPage(Language language);

// The teachers' accounts an account manages, and the form that makes or changes one. `roles`:
// the roles it may give; `school`: the school every account it makes belongs to (empty: it
// names the school).
struct AccountView {
    std::string name;
    std::string role;
    std::string school;
    std::string rooms;
    std::string signIn;
    bool removable = false;
};
std::string renderAccountsPage(Language language, const std::vector<AccountView>& accounts,
                               const std::vector<std::string>& roles, std::string_view school,
                               std::string_view problem, std::string_view status,
                               std::string_view formToken);
// A page of the audit trail, newest first; `older`, when not 0, the row the next page is older
// than.
std::string renderAuditPage(Language language, const std::vector<AuditRow>& rows,
                            std::int64_t older, std::string_view formToken);
// `problem`: why the last sign-in failed, or empty. `encrypted`: the connection is HTTPS.
std::string renderSignInPage(Language language, std::string_view problem, bool encrypted);
// `keepDays`: how long delivered mail and archived lessons are kept; 0 for ever.
// `status`: what the change that led here did, or empty. `server`: the scheme and host (with its
// port) the page was asked for, which the classroom computers' url.txt names too.
// Who is signed in, and which of the home page's forms and links it may use.
struct HomeAccount {
    std::string name; // empty: no line that names it
    std::string role;
    std::string school;
    bool manageRooms = true;
    bool chooseSchool = false; // the district names a new room's school
    bool changeSettings = true;
    bool manageTeachers = false;
    bool seeAudit = false;
    std::optional<Language> language; // the pages' language it chose; none: the browser's
};
std::string renderTeacherHome(Language language, const std::vector<RoomView>& rooms,
                              std::string_view formToken, int keepDays, std::string_view status,
                              std::string_view server, const HomeAccount& account = {});
// What the board's head shows beside the room's pages.
struct BoardHead {
    std::string previewLink; // the lesson's pages, opened without taking a step; empty: none
    std::size_t unreadToTeacher = 0; // mail to the teacher not opened yet
    bool showsMail = false;          // the account may read the room's mail
};
// The board of one room: counts, chart and rows, which refresh themselves, and the forms that
// remove a row, start a new lesson and switch the anonymous lesson. An anonymous board says so,
// and shows counts alone.
std::string renderBoardPage(Language language, std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken,
                            std::string_view status, bool sendingPaused, bool anonymous = false,
                            Language roomLanguage = Language::Japanese, const BoardHead& head = {});
// The part of the board that refreshes itself.
std::string renderBoardPart(Language language, std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken,
                            bool anonymous = false);
// The board for the front of the class: large counts and bars, no pupil's text, nothing to
// press; it refreshes itself, and says when the lesson is anonymous.
std::string renderProjectorPage(Language language, std::string_view room, const StepCounts& counts,
                                bool anonymous = false);
// The part of it that refreshes itself.
std::string renderProjectorPart(Language language, const StepCounts& counts,
                                bool anonymous = false);
// `room`: the room whose lessons are listed, or all rooms when `allRooms`.
std::string renderHistoryPage(Language language, const std::vector<LessonView>& lessons,
                              std::string_view room, bool allRooms);
std::string renderLessonPage(Language language, const LessonView& lesson,
                             const std::vector<BoardRowView>& rows);
std::string renderTeacherMessage(Language language, std::string_view title,
                                 std::string_view message);
// A room's addresses with the computers they belong to, the refused presses, and the forms that
// free or remove a name.
std::string renderAddressesPage(Language language, std::string_view room,
                                const std::vector<AddressView>& addresses,
                                const std::vector<ConflictView>& conflicts, bool sendingPaused,
                                std::string_view status, std::string_view formToken,
                                Language roomLanguage = Language::Japanese,
                                const RoomSettingsView& settings = {});
// A room's mail for the teacher: a notice form, what pupils sent the teacher, and a page of
// the room's mail, newest first.
struct RoomMailView {
    std::string room;
    std::vector<std::string> addresses; // to choose a notice's recipient from
    std::vector<RoomMail> toTeacher;
    std::vector<RoomMail> mails;
    std::string address; // the search, if any
    // Whether there are newer or older mails than those shown (links to them by id).
    bool hasNewer = false;
    bool hasOlder = false;
    std::string status;
    bool sendingPaused = false;
    Language roomLanguage = Language::Japanese; // of the room's pupils' pages
};
std::string renderRoomMailPage(Language language, const RoomMailView& view,
                               std::string_view formToken);
// One mail; a pupil's mail to the teacher with a form that answers it (`replyable`).
std::string renderMailReadPage(Language language, std::string_view room, const RoomMail& mail,
                               std::string_view formToken, bool replyable = false);
// What the server stores, where, and for how long, as the running server is set.
struct PrivacyView {
    std::string dataFolder; // the whole path
    int keepDays = 0;       // 0: everything is kept until the teacher deletes it
    std::int64_t pinIdleHours = 0;
    std::int64_t sessionIdleMinutes = 0;
    std::int64_t sessionHours = 0;    // the absolute limit
    std::size_t conflictsPerRoom = 0; // refused presses kept in memory for the teacher
    LogPeer logPeer = LogPeer::Full;
    LogOutput logOutput;
};
std::string renderPrivacyPage(Language language, const PrivacyView& view,
                              std::string_view formToken);
// A question asked before a change that cannot be undone: what it will do, a button that does
// it (a post of `action` with the room, `fields`, the session's token and confirm=yes) and a
// way back.
struct Confirmation {
    std::string title;
    std::string question;
    std::string action;
    std::string room;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string button;
    std::string back; // where the way back leads
};
std::string renderConfirmPage(Language language, const Confirmation& confirmation,
                              std::string_view formToken);
// A bar chart of the counts, as an inline SVG.
std::string stepChartSvg(Language language, const StepCounts& counts);
// One class's lessons, oldest first, as groups of bars: each step's part of the room.
std::string classChartSvg(Language language, std::string_view label,
                          const std::vector<LessonView>& lessons);

// The board's refresh script, served as its own file so that the pages' policy allows no inline
// script.
std::string_view boardScript();

} // namespace pelirow::server
