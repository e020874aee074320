#include "teacher_boards.h"

#include "classroom.h"
#include "refusals.h"
#include "secrets.h"

namespace pelirow::server {

TeacherBoards::TeacherBoards(Classroom& classroom) : m_classroom(classroom) {}

Response TeacherBoards::boardPage(const TeacherCall& call, unsigned status, std::string_view text,
                                  std::string_view note) const
{
    const std::string room = call.room();
    const LessonBoards& lessons = m_classroom.lessons();
    const std::vector<std::string> listed = m_classroom.rooms().addresses(room);
    return teacherPage(
        status,
        renderBoardPage(room, stepCounts(lessons.counts(room, listed)),
                        rowViews(rowsFor(call, m_classroom, room, lessons.board(room, listed))),
                        call.formToken(), text, m_classroom.rooms().sendingPaused(room),
                        lessons.anonymous(room)),
        note);
}

Response TeacherBoards::board(const TeacherCall& call) const
{
    if (call.query("part")) {
        const std::string room = call.room();
        const LessonBoards& lessons = m_classroom.lessons();
        const std::vector<std::string> listed = m_classroom.rooms().addresses(room);
        return teacherPage(
            200,
            renderBoardPart(room, stepCounts(lessons.counts(room, listed)),
                            rowViews(rowsFor(call, m_classroom, room, lessons.board(room, listed))),
                            call.formToken(), lessons.anonymous(room)),
            "board part");
    }
    return boardPage(call, 200, doneStatus(call, m_classroom));
}

Response TeacherBoards::projector(const TeacherCall& call) const
{
    const std::string room = call.room();
    const StepCounts counts =
        stepCounts(m_classroom.lessons().counts(room, m_classroom.rooms().addresses(room)));
    const bool anonymous = m_classroom.lessons().anonymous(room);
    if (call.query("part"))
        return teacherPage(200, renderProjectorPart(counts, anonymous), "projector part");
    return teacherPage(200, renderProjectorPage(room, counts, anonymous), "projector");
}

Response TeacherBoards::boardCsv(const TeacherCall& call) const
{
    const std::string room = call.room();
    const LessonBoards& lessons = m_classroom.lessons();
    const std::vector<std::string> listed = m_classroom.rooms().addresses(room);
    return csvDownload(lessons.anonymous(room) ? lessonCountsCsv(lessons.counts(room, listed))
                                               : lessonCsv(rowsFor(call, m_classroom, room,
                                                                   lessons.board(room, listed))),
                       csvFileName(room, {}, m_classroom.now()));
}

Response TeacherBoards::removeRow(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string id = call.post() ? call.field("row") : call.query("row").value_or("");
    LessonRowPtr row;
    for (const LessonRowPtr& shown :
         m_classroom.lessons().board(room, m_classroom.rooms().addresses(room)))
        if (opaqueId(shown->key) == id)
            row = shown;
    if (!row)
        return teacherRefusal(kUnknownRow);
    const std::string who = shownComputer(*row);
    if (!call.post())
        return teacherPage(200,
                           renderConfirmPage({"行を消す — " + roomTitle(room),
                                              who + " の行の記録（開いたページ、押したリンク、送っ"
                                                    "たメール）を消します。元にはもどせません。先生"
                                                    "の練習の記録を消すときに使います。",
                                              "remove-row",
                                              room,
                                              {{"row", id}},
                                              "この行を消す",
                                              "board?room=" + room},
                                             call.formToken()),
                           "remove row?");
    if (call.field("confirm") != "yes")
        return teacherRefusal(kNotConfirmed);
    m_classroom.removeRow(room, row->key);
    return seeOther("/teacher/board?room=" + room + "&done=row-removed", "row removed");
}

Response TeacherBoards::newLesson(const TeacherCall& call)
{
    const std::string room = call.room();
    const LessonBoards::ArchiveResult result = m_classroom.archiveLesson(room, call.field("label"));
    switch (result.outcome) {
    case LessonBoards::ArchiveResult::Outcome::Archived:
        // Back to the board, empty for the next class, saying where the results went.
        return seeOther("/teacher/board?room=" + room +
                            "&done=lesson-filed&lesson=" + std::to_string(result.lesson->id),
                        "lesson archived");
    case LessonBoards::ArchiveResult::Outcome::EmptyBoard:
        return boardPage(call, 200, "表に記録がないため、履歴には何も残していません。");
    case LessonBoards::ArchiveResult::Outcome::BadLabel:
        break;
    }
    return boardPage(call, 400,
                     "クラス名は1〜40文字で入力してください（制御文字は使えません）。何も変わって"
                     "いません。");
}

Response TeacherBoards::setAnonymous(const TeacherCall& call)
{
    const std::string room = call.room();
    const bool anonymous = call.field("anonymous") == "1";
    if (m_classroom.setAnonymous(room, anonymous) == LessonBoards::AnonymityResult::BoardNotEmpty)
        return boardPage(call, kAnonymityBoardNotEmpty.status, kAnonymityBoardNotEmpty.text,
                         kAnonymityBoardNotEmpty.note);
    return seeOther(
        "/teacher/board?room=" + room + (anonymous ? "&done=anonymous-on" : "&done=anonymous-off"),
        actionNote(call, anonymous ? "anonymous lesson on" : "anonymous lesson off", room));
}

Response TeacherBoards::history(const TeacherCall& call) const
{
    const std::optional<std::string> room = call.query("room");
    std::vector<LessonView> lessons;
    if (room) {
        if (!seesRoom(m_classroom, *room))
            return teacherRefusal(kUnknownRoomRead);
        if (!call.may(Action::SeeBoard, m_classroom, *room))
            return teacherRefusal(kNotAllowedRead);
        for (const ArchivedLessonPtr& lesson : m_classroom.lessons().history(*room))
            lessons.push_back(lessonView(*lesson));
    } else {
        for (const LessonLabelGroup& group : m_classroom.lessons().history())
            for (const ArchivedLessonPtr& lesson : group.lessons)
                if (call.may(Action::SeeBoard, m_classroom, lesson->room))
                    lessons.push_back(lessonView(*lesson));
    }
    return teacherPage(200, renderHistoryPage(lessons, room.value_or(""), !room), "history");
}

Response TeacherBoards::archivedLesson(const TeacherCall& call, bool csv) const
{
    const std::optional<std::int64_t> id = wholeNumber(call.query("id").value_or(""));
    const ArchivedLessonPtr lesson = id ? m_classroom.lessons().archived(*id) : nullptr;
    if (!lesson)
        return teacherRefusal(kUnknownLesson);
    if (!call.may(Action::SeeBoard, m_classroom, lesson->room))
        return teacherRefusal(kNotAllowedRead);
    const std::vector<LessonRowPtr> rows = rowsFor(call, m_classroom, lesson->room, lesson->rows);
    if (csv)
        return csvDownload(lesson->anonymous ? lessonCountsCsv(lesson->counts) : lessonCsv(rows),
                           csvFileName(lesson->room, lesson->label, lesson->archivedAt));
    return teacherPage(200, renderLessonPage(lessonView(*lesson), rowViews(rows)), "lesson");
}

} // namespace pelirow::server
