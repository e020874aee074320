#pragma once

#include "accounts.h"
#include "http_message.h"
#include "lesson.h"
#include "sessions.h"
#include "teacher_auth.h"
#include "teacher_pages.h"
#include "text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

class Classroom;

// The session cookie of a signed-in teacher, sent back to /teacher/ alone.
inline constexpr std::string_view kTeacherCookie = "pelirow_teacher";

// What one request to the teacher's pages brings: its session, once signed in, and its form,
// when posted.
struct TeacherCall {
    const Request& request;
    std::string_view path; // after "/teacher/"
    std::optional<TeacherSessions::Found> session = std::nullopt;
    // The signed-in teacher's account, as it stands now.
    std::optional<Account> account = std::nullopt;
    std::vector<FormField> form = {};

    bool post() const { return request.method == "POST"; }
    // A form field; empty when missing.
    std::string field(std::string_view name) const;
    // A query parameter, when the request names it.
    std::optional<std::string> query(std::string_view name) const
    {
        return queryParameterIfAny(request.target, name);
    }
    // The room a request names: the form's for a post, the query's otherwise.
    std::string room() const { return post() ? field("room") : query("room").value_or(""); }
    const std::string& formToken() const { return session->formToken; }
    // The language of the pages: the signed-in account's choice, else the browser's.
    Language language() const
    {
        return account && account->language ? *account->language
                                            : languageOfAcceptLanguage(request.acceptLanguage);
    }
    // Whether the signed-in teacher may do `action` in `room` (empty: a room of no school).
    bool may(Action action, const Classroom& classroom, const std::string& room) const;
};

// The rooms the teacher can see: every room the school has, and every room with archived
// lessons.
bool seesRoom(const Classroom& classroom, const std::string& room);
// The room as far as rights go: its name and its school.
RoomRef roomRef(const Classroom& classroom, const std::string& room);

// The answers every area of the teacher's pages gives.
Response teacherPage(unsigned status, std::string body, std::string_view note);
// A page that says only why the request was refused.
Response teacherRefusal(Language language, const Refusal& refusal);
Response seeOther(Language language, std::string location, std::string_view note);
Response csvDownload(std::string csv, const CsvFileName& name);
// The log line of a teacher's change: which session, what, in which room; never mail text.
std::string actionNote(const TeacherCall& call, std::string_view what, std::string_view room);
// The status line of the change that led to a page (its query's "done"), or empty.
std::string doneStatus(const TeacherCall& call, const Classroom& classroom);

// The lesson's figures as the pages show them.
StepCounts stepCounts(const LessonCounts& counts);
std::vector<BoardRowView> rowViews(Language language, const std::vector<LessonRowPtr>& rows);
LessonView lessonView(const ArchivedLesson& lesson);
// The rows as the signed-in teacher may see them: without what the pupils wrote for an account
// that may not read it.
std::vector<LessonRowPtr> rowsFor(const TeacherCall& call, const Classroom& classroom,
                                  const std::string& room, std::vector<LessonRowPtr> rows);

} // namespace pelirow::server
