/*
 * Serves the teachers' account pages: it lists accounts, adds, replaces and removes them, sets an
 * account's language and a room's school, and shows or downloads the audit trail. Each edit of the
 * account list is a function handed to the sign-in's `change`, which finds the entry, tests the
 * caller's rights and either edits it or returns a failure that becomes the reply. Adding an
 * account with a password has two halves, because the hash is made elsewhere and the entry is
 * stored from its callback. The other handlers return their response directly. Successful edits
 * end in a redirect whose `done` value picks the status line.
 */
#include "teacher_accounts.h"

#include "audit.h"
#include "classroom.h"
#include "lesson.h"
#include "mail_reader.h"
#include "refusals.h"
#include "teacher_sign_in.h"

#include <algorithm>
#include <memory>

namespace pelirow::server {

namespace {

// Whether `account` manages `entry`: gives its role in its school.
bool manages(const Account& account, const AccountEntry& entry)
{
    return mayGrant(account, entry.account.role, entry.account.school);
}

// Splits on commas and spaces alike and skips empty pieces, so "a, b" gives "a" and "b". The comma
// added to the text closes the last name, which would otherwise be left in `room`.
std::vector<std::string> roomList(std::string_view text)
{
    std::vector<std::string> rooms;
    std::string room;
    for (char c : std::string(text) + ",") {
        if (c == ',' || c == ' ') {
            if (!room.empty())
                rooms.push_back(std::move(room));
            // A moved-from string has no guaranteed content, so it is emptied before the next name
            // is collected.
            room.clear();
        } else {
            room.push_back(c);
        }
    }
    return rooms;
}

// The audit trail as CSV, like a lesson's: a byte order mark, a header row, CRLF line ends.
std::string auditCsvOf(Language language, const std::vector<AuditRow>& rows)
{
    std::string csv = "\xEF\xBB\xBF";
    for (const std::string_view column :
         {"common.when", "common.account", "common.role", "common.school", "common.room"})
        csv += csvCell(tr(language, column)) + ",";
    csv += csvCell(tr(language, "audit.what")) + "\r\n";
    for (const AuditRow& r : rows)
        csv += csvCell(lessonTimeText(r.at)) + "," + csvCell(r.account) + "," +
               csvCell(auditRoleWords(language, r.role)) + "," + csvCell(r.school) + "," +
               csvCell(r.room) + "," + csvCell(auditWords(language, r)) + "\r\n";
    return csv;
}

} // namespace

TeacherAccounts::TeacherAccounts(Classroom& classroom, TeacherSignIn& signIn, MailReader& reader)
    : m_classroom(classroom), m_signIn(signIn), m_reader(reader)
{
}

// Draws the list for `page` and for the refusals of the other handlers, which differ in status,
// problem text and note. What the caller sees and may choose is worked out anew from its own role
// and school.
Response TeacherAccounts::accountsPage(const TeacherCall& call, unsigned status,
                                       std::string_view problem, std::string_view note) const
{
    const Account& me = *call.account;
    const Language language = call.language();
    std::vector<AccountView> views;
    for (const AccountEntry& entry : m_signIn.accounts().entries()) {
        // A district account sees every entry; any other sees just those of its own school,
        // including entries it may not manage. The last field of the view tells the two apart.
        if (me.role != Role::District && entry.account.school != me.school)
            continue;
        views.push_back(
            {entry.account.name, std::string(roleName(entry.account.role)), entry.account.school,
             roomsText(entry.account),
             std::string(tr(language, entry.directory              ? "accounts.directory"
                                      : entry.passwordHash.empty() ? "accounts.sign-in-none"
                                                                   : "accounts.sign-in-password")),
             manages(me, entry)});
    }
    // The roles offered in the form. `mayGrant` is asked with the caller's own school, or with
    // none for the district role. A district caller is also offered each role below its own, since
    // the school comes with the form and `add` tests the pair then.
    std::vector<std::string> roles;
    for (Role role : {Role::District, Role::School, Role::Teacher, Role::Observer})
        if (mayGrant(me, role, role == Role::District ? std::string() : me.school) ||
            (me.role == Role::District && role != Role::District))
            roles.emplace_back(roleName(role));
    const std::string done = call.query("done").value_or("");
    // The query's word becomes part of a text key only when it is one of the two known here;
    // anything else gives an empty status line.
    const std::string statusLine =
        done == "saved" || done == "removed" ? std::string(tr(language, "accounts." + done)) : "";
    return teacherPage(status,
                       renderAccountsPage(language, views, roles,
                                          me.role == Role::District ? "" : me.school, problem,
                                          statusLine, call.formToken()),
                       note);
}

// Answers 409 with the whole page, so that the caller sees the reason above the list as it still
// stands.
Response TeacherAccounts::unchanged(const TeacherCall& call, const std::string& why,
                                    std::string_view note) const
{
    return accountsPage(call, 409, tr(call.language(), "accounts.unchanged", {{"why", why}}), note);
}

Response TeacherAccounts::page(const TeacherCall& call) const
{
    return accountsPage(call, 200, {}, "accounts");
}

// Builds the entry from the form and tests it in order: role, school, the caller's right to grant
// both, then the entry as a whole. The password is hashed only after these have passed, since that
// is the costly step. `reply` may therefore be called before this returns or later, from the
// hash's callback.
void TeacherAccounts::add(const TeacherCall& call, Reply reply)
{
    const Account& me = *call.account;
    AccountEntry entry;
    entry.account.name = call.field("name");
    const std::optional<Role> role = roleNamed(call.field("role"));
    if (!role)
        return reply(unchanged(call, std::string(tr(call.language(), "accounts.choose-role")),
                               "accounts unchanged: no role"));
    entry.account.role = *role;
    // Only a district caller's school field is read. For everyone else the account goes to the
    // caller's own school, whatever the form says.
    entry.account.school = me.role == Role::District ? call.field("school") : me.school;
    for (std::string& room : roomList(call.field("rooms")))
        entry.account.rooms.insert(std::move(room));
    // Any value but "directory" means a password kept here, which then has to be hashed below.
    entry.directory = call.field("sign-in") == "directory";
    // Every account but the district's belongs to a school: say so rather than that it may not.
    if (entry.account.role != Role::District && entry.account.school.empty())
        return reply(unchanged(call, std::string(tr(call.language(), "common.needs-school")),
                               "accounts unchanged: no school"));
    if (!mayGrant(me, entry.account.role, entry.account.school))
        return reply(teacherRefusal(call.language(), kNotAllowedPost));
    if (Result<> whole = checkAccountEntry(entry); !whole)
        return reply(unchanged(call, whole.error()));
    // A directory account has no password to hash, so it is stored and answered at once.
    if (entry.directory)
        return reply(store(call, std::move(entry)));

    // The call, request and path too, outlives this function: the reply comes once the hash is
    // made, when the request's own storage is gone.
    struct KeptCall {
        explicit KeptCall(const TeacherCall& from)
            : request(from.request),
              path(from.path), call{request, path, from.session, from.account, from.form}
        {
        }
        // `request` and `path` have to stay declared before `call`: members are initialised in the
        // order of declaration, and `call` is built from these two copies rather than from the
        // caller's.
        Request request;
        std::string path;
        TeacherCall call;
    };
    auto owned = std::make_shared<KeptCall>(call);
    // Points at the call inside `owned` but shares ownership of the whole KeptCall, so the copied
    // request and path live as long as the callback holds `kept`.
    std::shared_ptr<const TeacherCall> kept(owned, &owned->call);
    const bool queued = m_signIn.hashPassword(
        call.field("password"), [this, kept, entry = std::move(entry),
                                 reply = std::move(reply)](Result<std::string> hash) mutable {
            // A password that could not be hashed is reported on the accounts page, and `store` is
            // never reached.
            if (!hash)
                return reply(unchanged(*kept, hash.error()));
            entry.passwordHash = std::move(*hash);
            reply(store(*kept, std::move(entry)));
        });
    if (!queued)
        reply(accountsPage(call, 503, tr(call.language(), "accounts.busy"), "accounts busy"));
}

// Replaces the entry of the same name or appends a new one. The rights are tested inside the
// change, against the list being edited, because a hash may have taken time since `add` looked at
// the form.
Response TeacherAccounts::store(const TeacherCall& call, AccountEntry entry)
{
    const Account& me = *call.account;
    const Language language = call.language();
    const Result<> changed = m_signIn.accounts().change([&](AccountList& entries) -> Result<> {
        for (AccountEntry& before : entries) {
            if (before.account.name != entry.account.name)
                continue;
            // `add` has tested the right to grant the new role and school; this tests the right
            // over the account as it was. Without it, a caller could take over another school's
            // account by reusing its name.
            if (!manages(me, before))
                return failure(
                    tr(language, "accounts.not-changeable", {{"name", before.account.name}}));
            // Replacing the only district account with a lower role would leave nobody to manage
            // the district. Giving it the district role again, such as with a new password,
            // passes.
            if (entry.account.role != Role::District && isLastDistrict(entries, before))
                return failure(std::string(tr(language, "accounts.last-district")));
            // The pages' language stays the account's own choice.
            entry.account.language = before.account.language;
            before = entry;
            return {};
        }
        entries.push_back(entry);
        return {};
    });
    if (!changed)
        return unchanged(call, changed.error());
    // Reached only once the change has succeeded, so the trail gets no row for a refused one. The
    // password's kind is noted, never the password or its hash.
    m_classroom.audit(
        me, {},
        auditText("add-account", {{"name", entry.account.name},
                                  {"role", std::string(roleName(entry.account.role))},
                                  {"school", entry.account.school},
                                  {"rooms", roomsText(entry.account)},
                                  {"sign-in", entry.directory ? "directory" : "password"}}));
    return seeOther(language, "/teacher/accounts?done=saved", "account saved");
}

// Looks the account up, tests the caller's right over it and keeps the last district account, in
// that order, so that an unknown name gets its own message.
Response TeacherAccounts::remove(const TeacherCall& call)
{
    const Account& me = *call.account;
    const Language language = call.language();
    const std::string name = call.field("name");
    const Result<> changed = m_signIn.accounts().change([&](AccountList& entries) -> Result<> {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const AccountEntry& e) { return e.account.name == name; });
        if (it == entries.end())
            return failure(std::string(tr(language, "accounts.no-such-account")));
        if (!manages(me, *it))
            return failure(tr(language, "accounts.not-removable", {{"name", name}}));
        if (isLastDistrict(entries, *it))
            return failure(std::string(tr(language, "accounts.last-district-not-removable")));
        entries.erase(it);
        return {};
    });
    if (!changed)
        return unchanged(call, changed.error());
    // Comes after the removal has succeeded; a refused one leaves the account's sessions open.
    m_classroom.endSessions(name);
    return seeOther(language, "/teacher/accounts?done=removed", "account removed");
}

Response TeacherAccounts::setLanguage(const TeacherCall& call)
{
    // "ja" or "en"; empty follows the browser again.
    const std::string tag = call.field("language");
    // An empty tag skips the test below. Any other must be known and exactly two characters long,
    // so a longer tag is refused even if `languageOfTag` can read it.
    const std::optional<Language> chosen = languageOfTag(tag);
    if (!tag.empty() && (!chosen || tag.size() != 2))
        return teacherRefusal(call.language(), kTeacherMalformedForm);
    const std::string& name = call.account->name;
    const Result<> changed = m_signIn.accounts().change([&](AccountList& entries) -> Result<> {
        for (AccountEntry& entry : entries)
            if (entry.account.name == name) {
                entry.account.language = chosen;
                return {};
            }
        return failure("no such account");
    });
    if (!changed)
        return teacherRefusal(call.language(), kAccountsUnchanged);
    // The redirect already speaks the new language. With the choice cleared, it falls back on the
    // language the browser asks for in this request.
    const Language shown = chosen.value_or(languageOfAcceptLanguage(call.request.acceptLanguage));
    return seeOther(shown, "/teacher/?done=language", "pages' language set");
}

Response TeacherAccounts::setRoomSchool(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string school = call.field("school");
    // An empty school skips the name test and is passed on as it is; the name test applies to any
    // other value.
    if (!school.empty() && !isSchoolName(school))
        return teacherRefusal(call.language(), kBadRoomName);
    m_classroom.setRoomSchool(room, school);
    // Back to the room's addresses page when it was set there.
    if (call.field("back") == "addresses")
        return seeOther(call.language(), "/teacher/addresses?room=" + room + "&done=room-school",
                        "room's school set");
    return seeOther(call.language(), "/teacher/?done=room-school&room=" + room,
                    "room's school set");
}

Response TeacherAccounts::audit(const TeacherCall& call) const
{
    const Account& me = *call.account;
    // A missing or unreadable `before` becomes 0, the same value `auditCsv` passes to start
    // without a bound.
    const std::int64_t before = wholeNumber(call.query("before").value_or("")).value_or(0);
    std::vector<AuditRow> rows;
    // Asks for one row more than a page shows, to learn whether older ones exist without a second
    // query.
    if (!m_reader.audit(me.school, me.role == Role::District, before, kAuditPageRows + 1, rows))
        return teacherRefusal(call.language(), kTeacherStoreFailed);
    std::int64_t older = 0;
    // With 101 rows read, the extra one is dropped and the id of the 100th becomes the link to the
    // next page. With 100 or fewer, `older` stays 0.
    if (rows.size() > kAuditPageRows) {
        rows.pop_back();
        older = rows.back().id;
    }
    return teacherPage(200, renderAuditPage(call.language(), rows, older, call.formToken()),
                       "audit");
}

// Reads under the same limits of school and role as the page, but in one go, up to
// `kAuditCsvRows`. An account without a school gets "district" in the file name.
Response TeacherAccounts::auditCsv(const TeacherCall& call) const
{
    const Account& me = *call.account;
    std::vector<AuditRow> rows;
    if (!m_reader.audit(me.school, me.role == Role::District, 0, kAuditCsvRows, rows))
        return teacherRefusal(call.language(), kTeacherStoreFailed);
    // A school's name is plain ASCII already.
    const std::string name = "audit-" + (me.school.empty() ? std::string("district") : me.school) +
                             "-" + localTimeText(m_classroom.now(), "%Y-%m-%d") + ".csv";
    return csvDownload(auditCsvOf(call.language(), rows), {name, name});
}

} // namespace pelirow::server
