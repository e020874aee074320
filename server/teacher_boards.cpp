/*
 * Answers a teacher's requests about a room's lesson board, live or already archived, as pages,
 * page parts, CSV downloads and redirects. Handlers that show rows fetch them from the classroom,
 * pass them through rowsFor together with the call, and only then render them, so what a teacher
 * gets depends on who is asking. Changes are made through the classroom: a successful one ends in
 * a redirect to the board with a `done` word in the query, while one the classroom turns down
 * redraws the board at once with the reason.
 */
#include "teacher_boards.h"

#include "classroom.h"
#include "pins.h"
#include "refusals.h"
#include "secrets.h"

namespace pelirow::server {

namespace {

// How long a preview link of the board works: a school day.
constexpr std::int64_t kPreviewSeconds = 12 * 3600;

} // namespace

TeacherBoards::TeacherBoards(Classroom& classroom, const ComputerCookies& cookies)
    : m_classroom(classroom), m_cookies(cookies)
{
}

// Shared by the plain view and by the changes that were turned down, which is why the status, the
// text and the note come from the caller. Everything else is read afresh from the classroom, so a
// redrawn board shows the state that still holds.
Response TeacherBoards::boardPage(const TeacherCall& call, unsigned status, std::string_view text,
                                  std::string_view note) const
{
    const std::string room = call.room();
    const Language language = call.language();
    const LessonBoards& lessons = m_classroom.lessons();
    const std::vector<std::string> listed = m_classroom.rooms().addresses(room);
    // The preview link is built here: room "7b" gives /7b/lesson/?preview=MARK, and the empty room
    // gives /lesson/?preview=MARK, without a doubled slash. The mark's time is 43200 seconds after
    // the classroom's clock, counted from this rendering.
    return teacherPage(
        status,
        renderBoardPage(
            language, room, stepCounts(lessons.counts(room, listed)),
            rowViews(language, rowsFor(call, m_classroom, room, lessons.board(room, listed))),
            call.formToken(), text, m_classroom.rooms().sendingPaused(room),
            lessons.anonymous(room), m_classroom.languageOf(room),
            {(room.empty() ? std::string("/") : "/" + room + "/") + "lesson/?preview=" +
                 m_cookies.previewMark(room, m_classroom.now() + kPreviewSeconds),
             m_classroom.rooms().unreadByTeacher(room),
             call.may(Action::SeePupilsText, m_classroom, room)}),
        note);
}

Response TeacherBoards::board(const TeacherCall& call) const
{
    // The mere presence of `part` selects the fragment, whatever its value. It takes counts and
    // rows the same way boardPage does, so a change to one belongs in the other too; the preview
    // link and the status text exist only in the full page.
    if (call.query("part")) {
        const std::string room = call.room();
        const Language language = call.language();
        const LessonBoards& lessons = m_classroom.lessons();
        const std::vector<std::string> listed = m_classroom.rooms().addresses(room);
        return teacherPage(200,
                           renderBoardPart(language, room, stepCounts(lessons.counts(room, listed)),
                                           rowViews(language, rowsFor(call, m_classroom, room,
                                                                      lessons.board(room, listed))),
                                           call.formToken(), lessons.anonymous(room)),
                           "board part");
    }
    return boardPage(call, 200, doneStatus(call, m_classroom));
}

// Only the step counts are handed to the renderers, never the rows, so no single pupil's row can
// reach the projected page.
Response TeacherBoards::projector(const TeacherCall& call) const
{
    const std::string room = call.room();
    const StepCounts counts =
        stepCounts(m_classroom.lessons().counts(room, m_classroom.rooms().addresses(room)));
    const bool anonymous = m_classroom.lessons().anonymous(room);
    if (call.query("part"))
        return teacherPage(200, renderProjectorPart(call.language(), counts, anonymous),
                           "projector part");
    return teacherPage(200, renderProjectorPage(call.language(), room, counts, anonymous),
                       "projector");
}

Response TeacherBoards::boardCsv(const TeacherCall& call) const
{
    const std::string room = call.room();
    const LessonBoards& lessons = m_classroom.lessons();
    const std::vector<std::string> listed = m_classroom.rooms().addresses(room);
    const Language language = call.language();
    // For an anonymous room the rows are not even fetched: the file holds the counts alone. The
    // live board has no label yet, hence the empty one in the file name.
    return csvDownload(
        lessons.anonymous(room)
            ? lessonCountsCsv(language, lessons.counts(room, listed))
            : lessonCsv(language, rowsFor(call, m_classroom, room, lessons.board(room, listed))),
        csvFileName(room, {}, m_classroom.now()));
}

// Works in two steps: a GET shows a confirmation page and changes nothing, and a POST with
// confirm=yes removes the row.
Response TeacherBoards::removeRow(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string id = call.post() ? call.field("row") : call.query("row").value_or("");
    LessonRowPtr row;
    // The request names a row by the opaque id of its key, so the key is found again by hashing or
    // mapping each row now on this room's board with opaqueId and comparing. An id that matches
    // none of them leaves `row` null.
    for (const LessonRowPtr& shown :
         m_classroom.lessons().board(room, m_classroom.rooms().addresses(room)))
        if (opaqueId(shown->key) == id)
            row = shown;
    if (!row)
        return teacherRefusal(call.language(), kUnknownRow);
    const Language language = call.language();
    const std::string who = shownComputer(language, *row);
    if (!call.post())
        return teacherPage(200,
                           renderConfirmPage(language,
                                             {tr(language, "confirm.remove-row-title",
                                                 {{"room", roomTitle(language, room)}}),
                                              tr(language, "confirm.remove-row", {{"who", who}}),
                                              "remove-row",
                                              room,
                                              {{"row", id}},
                                              std::string(tr(language, "rows.remove-row")),
                                              "board?room=" + room},
                                             call.formToken()),
                           "remove row?");
    // Reached only by a POST whose row is still on the board: if it went away after the question
    // was shown, the answer is the unknown row above.
    if (call.field("confirm") != "yes")
        return teacherRefusal(call.language(), kNotConfirmed);
    m_classroom.removeRow(room, row->key);
    // Redirecting makes a reload of the browser repeat the board's GET, not the removal.
    return seeOther(language, "/teacher/board?room=" + room + "&done=row-removed", "row removed");
}

Response TeacherBoards::newLesson(const TeacherCall& call)
{
    const std::string room = call.room();
    const LessonBoards::ArchiveResult result = m_classroom.archiveLesson(room, call.field("label"));
    // There is no default case, so a compiler can point out an outcome added later.
    // `result.lesson` is read only for Archived.
    switch (result.outcome) {
    case LessonBoards::ArchiveResult::Outcome::Archived:
        // Back to the board, empty for the next class, saying where the results went.
        return seeOther(call.language(),
                        "/teacher/board?room=" + room +
                            "&done=lesson-filed&lesson=" + std::to_string(result.lesson->id),
                        "lesson archived");
    case LessonBoards::ArchiveResult::Outcome::EmptyBoard:
        // An empty board is answered with 200 and a message, unlike a bad label, which leaves the
        // switch and gets 400.
        return boardPage(call, 200, tr(call.language(), "board.nothing-to-file"));
    case LessonBoards::ArchiveResult::Outcome::BadLabel:
        break;
    }
    return boardPage(call, 400, tr(call.language(), "board.bad-label"));
}

Response TeacherBoards::setAnonymous(const TeacherCall& call)
{
    const std::string room = call.room();
    // Only the exact value "1" turns anonymity on; anything else, a missing field included, asks
    // for it to be off.
    const bool anonymous = call.field("anonymous") == "1";
    if (m_classroom.setAnonymous(room, anonymous) == LessonBoards::AnonymityResult::BoardNotEmpty)
        return boardPage(call, kAnonymityBoardNotEmpty.status,
                         tr(call.language(), kAnonymityBoardNotEmpty.text),
                         kAnonymityBoardNotEmpty.note);
    return seeOther(
        call.language(),
        "/teacher/board?room=" + room + (anonymous ? "&done=anonymous-on" : "&done=anonymous-off"),
        actionNote(call, anonymous ? "anonymous lesson on" : "anonymous lesson off", room));
}

// An absent `room` lists the lessons of all rooms the teacher may see, while `?room=` with nothing
// after it still asks for one room, the one with the empty name. Both give the page an empty room
// name, so `!room` is passed along to tell them apart.
Response TeacherBoards::history(const TeacherCall& call) const
{
    const std::optional<std::string> room = call.query("room");
    std::vector<LessonView> lessons;
    if (room) {
        if (!seesRoom(m_classroom, *room))
            return teacherRefusal(call.language(), kUnknownRoomRead);
        if (!call.may(Action::SeeBoard, m_classroom, *room))
            return teacherRefusal(call.language(), kNotAllowedRead);
        for (const ArchivedLessonPtr& lesson : m_classroom.lessons().history(*room))
            lessons.push_back(lessonView(*lesson));
    } else {
        // Lessons the teacher may not see are left out silently here, whereas asking for such a
        // room by name is refused.
        for (const LessonLabelGroup& group : m_classroom.lessons().history())
            for (const ArchivedLessonPtr& lesson : group.lessons)
                if (call.may(Action::SeeBoard, m_classroom, lesson->room))
                    lessons.push_back(lessonView(*lesson));
    }
    return teacherPage(200, renderHistoryPage(call.language(), lessons, room.value_or(""), !room),
                       "history");
}

Response TeacherBoards::archivedLesson(const TeacherCall& call, bool csv) const
{
    const std::optional<std::int64_t> id = wholeNumber(call.query("id").value_or(""));
    const ArchivedLessonPtr lesson = id ? m_classroom.lessons().archived(*id) : nullptr;
    if (!lesson)
        return teacherRefusal(call.language(), kUnknownLesson);
    // Permission depends on the lesson's own room, not on one named in the request, so it can be
    // checked only once the lesson is found.
    if (!call.may(Action::SeeBoard, m_classroom, lesson->room))
        return teacherRefusal(call.language(), kNotAllowedRead);
    const std::vector<LessonRowPtr> rows = rowsFor(call, m_classroom, lesson->room, lesson->rows);
    const Language language = call.language();
    // An anonymous lesson is exported from the counts stored with it, and its rows stay out of the
    // file.
    if (csv)
        return csvDownload(lesson->anonymous ? lessonCountsCsv(language, lesson->counts)
                                             : lessonCsv(language, rows),
                           csvFileName(lesson->room, lesson->label, lesson->archivedAt));
    return teacherPage(
        200, renderLessonPage(language, lessonView(*lesson), rowViews(language, rows)), "lesson");
}

} // namespace pelirow::server
