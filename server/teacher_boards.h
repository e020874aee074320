#pragma once

#include "http_message.h"
#include "teacher_door.h"

namespace pelirow::server {

class Classroom;
class ComputerCookies;

// The teacher's pages of the lesson: each room's board (its rows, refreshed part, CSV and the
// projector's view), removing a row, filing the board as a lesson, switching the room's lesson
// anonymous (counts alone), and the history of lessons.
class TeacherBoards {
public:
    // `cookies` sign the links of the board's preview of the lesson's pages.
    TeacherBoards(Classroom& classroom, const ComputerCookies& cookies);

    Response board(const TeacherCall& call) const;
    Response boardCsv(const TeacherCall& call) const;
    Response projector(const TeacherCall& call) const;
    // Asks first (GET), then removes (POST).
    Response removeRow(const TeacherCall& call);
    Response newLesson(const TeacherCall& call);
    // On (anonymous=1) or off, while the board is empty; else the board says why.
    Response setAnonymous(const TeacherCall& call);
    Response history(const TeacherCall& call) const;
    Response archivedPage(const TeacherCall& call) const { return archivedLesson(call, false); }
    Response archivedCsv(const TeacherCall& call) const { return archivedLesson(call, true); }

private:
    Response boardPage(const TeacherCall& call, unsigned status, std::string_view text,
                       std::string_view note = "board") const;
    Response archivedLesson(const TeacherCall& call, bool csv) const;

    Classroom& m_classroom;
    const ComputerCookies& m_cookies;
};

} // namespace pelirow::server
