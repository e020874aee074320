/*
 * Common ground for the handlers behind the teacher's pages: it reads what a request brings,
 * decides what its account may do and see, and builds the responses they send. A handler takes the
 * room and fields from a TeacherCall, asks may(), and ends in a page, a refusal, a download or a
 * redirect whose query names the change. The page reached by that redirect turns the query back
 * into words through doneStatus(). The last functions reshape lesson data for the renderers.
 * Nothing here keeps state between requests.
 */
#include "teacher_door.h"

#include "classroom.h"
#include "secrets.h"

namespace pelirow::server {

std::string TeacherCall::field(std::string_view name) const
{
    // A name posted twice gives its first value; later ones are ignored.
    for (const FormField& f : form)
        if (f.name == name)
            return f.value;
    return {};
}

bool seesRoom(const Classroom& classroom, const std::string& room)
{
    // A room that the classroom does not know still counts while lessons are archived for it, so
    // its history stays within reach.
    return classroom.knowsRoom(room) || !classroom.lessons().history(room).empty();
}

RoomRef roomRef(const Classroom& classroom, const std::string& room)
{
    return {room, classroom.schoolOf(room)};
}

bool TeacherCall::may(Action action, const Classroom& classroom, const std::string& room) const
{
    const RoomRef ref = roomRef(classroom, room);
    // Without a signed-in account the answer is no, and the account is not touched. The qualified
    // name is needed because the member may() hides the function of the namespace.
    return account && pelirow::server::may(*account, action, &ref);
}

Response teacherPage(unsigned status, std::string body, std::string_view note)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.note = std::string(note);
    return r;
}

Response teacherRefusal(Language language, const Refusal& refusal)
{
    return teacherPage(
        refusal.status,
        renderTeacherMessage(language, tr(language, refusal.title), tr(language, refusal.text)),
        refusal.note);
}

Response seeOther(Language language, std::string location, std::string_view note)
{
    // A 303 makes the browser fetch the new page with GET, so reloading it does not post the form
    // again. The body is for a client that does not follow the redirect.
    Response r = teacherPage(303,
                             renderTeacherMessage(language, tr(language, "redirect.title"),
                                                  tr(language, "redirect.text")),
                             note);
    r.location = std::move(location);
    return r;
}

Response csvDownload(std::string csv, const CsvFileName& name)
{
    Response r;
    r.contentType = "text/csv; charset=utf-8";
    r.body = std::move(csv);
    // The plain name is for clients that cannot read filename*, which carries the UTF-8 name
    // percent-encoded. The plain one stands between quotes as it is, so it must hold no quote
    // itself.
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name.ascii +
                                                      "\"; filename*=UTF-8''" +
                                                      percentEncoded(name.utf8));
    r.note = "csv";
    return r;
}

std::string actionNote(const TeacherCall& call, std::string_view what, std::string_view room)
{
    return "action by " + (call.account ? call.account->name : std::string("-")) + " in session " +
           (call.session ? call.session->session.label : std::string("-")) + ": " +
           std::string(what) + " in room '" + std::string(room) + "'";
}

std::string doneStatus(const TeacherCall& call, const Classroom& classroom)
{
    const std::string done = call.query("done").value_or("");
    const Language language = call.language();
    static constexpr std::string_view kSaid[] = {
        "row-removed",     "withdrawn",    "cleared",       "keep-days",     "released",
        "address-removed", "given",        "paused",        "resumed",       "anonymous-on",
        "anonymous-off",   "language",     "room-language", "address-added", "address-renamed",
        "browsers-on",     "browsers-off", "room-school",
    };
    // done comes from the address bar, so a catalog key is built here only from a code in the
    // list. A new redirect with a fixed text needs its code added there, or its page shows no
    // status.
    for (const std::string_view code : kSaid)
        if (done == code)
            return std::string(tr(language, "status." + done));
    if (const std::optional<std::int64_t> count = wholeNumber(call.query("count").value_or(""));
        done == "notice" && count)
        return tr(language, "status.notice", {{"count", std::to_string(*count)}});
    if (const std::string room = call.query("room").value_or("");
        (done == "room-removed" || done == "room-made") && isRoomName(room))
        return tr(language, "status." + done, {{"room", room}});
    // The label is looked up by the lesson's number, so the page shows a stored label and not text
    // from the query.
    if (const std::optional<std::int64_t> id = wholeNumber(call.query("lesson").value_or(""));
        done == "lesson-filed" && id)
        if (const ArchivedLessonPtr filed = classroom.lessons().archived(*id))
            return tr(language, "status.lesson-filed", {{"label", filed->label}});
    return {};
}

StepCounts stepCounts(const LessonCounts& counts)
{
    // The values go in by position: the computers, then the steps in the lesson's order.
    return {counts.computers, counts.of(LessonStep::OpenedOffer),
            counts.of(LessonStep::FollowedTrap), counts.of(LessonStep::SentMail),
            counts.of(LessonStep::Recognised)};
}

std::vector<BoardRowView> rowViews(Language language, const std::vector<LessonRowPtr>& rows)
{
    std::vector<BoardRowView> views;
    views.reserve(rows.size());
    for (const LessonRowPtr& row : rows)
        views.push_back({opaqueId(row->key), shownComputer(language, *row),
                         row->at(LessonStep::OpenedOffer), row->at(LessonStep::FollowedTrap),
                         row->at(LessonStep::SentMail), row->at(LessonStep::Recognised),
                         row->subject, row->body});
    return views;
}

std::vector<LessonRowPtr> rowsFor(const TeacherCall& call, const Classroom& classroom,
                                  const std::string& room, std::vector<LessonRowPtr> rows)
{
    if (call.may(Action::SeePupilsText, classroom, room))
        return rows;
    // Each row is replaced by a copy before its text is cleared, because the pointers share their
    // rows with whoever passed them in. The step times stay.
    for (LessonRowPtr& row : rows) {
        auto bare = std::make_shared<LessonRow>(*row);
        bare->subject.clear();
        bare->body.clear();
        row = std::move(bare);
    }
    return rows;
}

LessonView lessonView(const ArchivedLesson& lesson)
{
    return {
        lesson.id,       lesson.room, lesson.label, lesson.archivedAt, stepCounts(lesson.counts),
        lesson.anonymous};
}

} // namespace pelirow::server
