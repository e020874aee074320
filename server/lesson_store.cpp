// The lesson's records in the store: the boards' rows, the computers' names and the archived
// lessons, written by the store's writer thread like every other change.

#include "store.h"
#include "store_statements.h"

#include <map>

namespace pelirow::server {

namespace {

// The columns key, name, offer_at, trap_at, sent_at, subject, body, recognised_at from `first`.
LessonRow rowFrom(const SqlRow& s, int first)
{
    // Eight columns in a row are read here. With `first` = 1, after a leading room or lesson id,
    // the key is column 1 and recognised_at column 8. The subject and body stand between sent_at
    // and recognised_at, so a SELECT that feeds this has to keep that order.
    LessonRow row;
    row.key = s.text(first);
    row.name = s.text(first + 1);
    row.firstAt[stepIndex(LessonStep::OpenedOffer)] = s.integer(first + 2);
    row.firstAt[stepIndex(LessonStep::FollowedTrap)] = s.integer(first + 3);
    row.firstAt[stepIndex(LessonStep::SentMail)] = s.integer(first + 4);
    row.subject = s.text(first + 5);
    row.body = s.text(first + 6);
    row.firstAt[stepIndex(LessonStep::Recognised)] = s.integer(first + 7);
    return row;
}

// The counts from the column `first` on: computers, then each step's, in stepIndex order.
LessonCounts countsFrom(const SqlRow& s, int first)
{
    LessonCounts counts;
    counts.computers = static_cast<std::size_t>(s.integer(first));
    // With `first` = 2, the computers are column 2 and the steps start at column 3. The query has
    // to name its step columns in stepIndex order, or the counts land on the wrong steps.
    for (std::size_t i = 0; i < kLessonStepCount; ++i)
        counts.steps[i] = static_cast<std::size_t>(s.integer(first + 1 + int(i)));
    return counts;
}

// The counts of the anonymous board of `room` (lesson 0) or of a lesson filed from one.
bool putCounts(StoreStatements& sql, const std::string& room, std::int64_t lessonId,
               const LessonCounts& counts)
{
    // The counts are unsigned sizes, while the statement takes signed 64-bit integers.
    const auto number = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    return sql.putAnonymousCounts.runWith(
        room, lessonId, number(counts.computers), number(counts.of(LessonStep::OpenedOffer)),
        number(counts.of(LessonStep::FollowedTrap)), number(counts.of(LessonStep::SentMail)),
        number(counts.of(LessonStep::Recognised)));
}

// The board of `room` holds `row` under row.key, in place of any row before.
bool putBoardRow(StoreStatements& sql, const std::string& room, const LessonRow& row)
{
    return sql.putLessonRow.runWith(room, row.key, row.name, row.at(LessonStep::OpenedOffer),
                                    row.at(LessonStep::FollowedTrap), row.at(LessonStep::SentMail),
                                    row.subject, row.body, row.at(LessonStep::Recognised));
}

} // namespace

bool ChangeWriter::operator()(const StepRecorded& change) const
{
    // A change without a row gives false before any statement runs, just as a failed statement
    // does.
    return change.row && putBoardRow(sql, change.room, *change.row);
}

bool ChangeWriter::operator()(const RowRemoved& change) const
{
    return sql.removeLessonRow.runWith(change.room, change.key);
}

bool ChangeWriter::operator()(const ComputerNamed& change) const
{
    // Here a missing row is no error, unlike in StepRecorded: the name is stored alone. When there
    // is a row, it is written only after the name went in.
    return sql.putLessonName.runWith(change.room, change.key, change.name) &&
           (!change.row || putBoardRow(sql, change.room, *change.row));
}

bool ChangeWriter::operator()(const NameForgotten& change) const
{
    return sql.forgetLessonName.runWith(change.room, change.key);
}

bool ChangeWriter::operator()(const LessonArchived& change) const
{
    // Nothing can be filed without the lesson, so a null pointer counts as a failed write.
    if (!change.lesson)
        return false;
    const ArchivedLesson& lesson = *change.lesson;
    // The lesson goes in first, then its rows and counts. Each failure returns at once, so the
    // room's board is cleared only after all of the archive has been written.
    if (!sql.putLesson.runWith(lesson.id, lesson.room, lesson.label, lesson.archivedAt))
        return false;
    // Numbers the rows 0, 1, 2 in the order of lesson.rows. loadLessons sorts on this position, so
    // an archived lesson comes back in the same order.
    std::int64_t position = 0;
    for (const LessonRowPtr& row : lesson.rows) {
        if (!sql.putArchivedRow.runWith(
                lesson.id, position++, row->key, row->name, row->at(LessonStep::OpenedOffer),
                row->at(LessonStep::FollowedTrap), row->at(LessonStep::SentMail), row->subject,
                row->body, row->at(LessonStep::Recognised)))
            return false;
    }
    // Filed under the lesson's own id; id 0 would overwrite the counts of the room's current
    // anonymous board.
    if (lesson.anonymous && !putCounts(sql, lesson.room, lesson.id, lesson.counts))
        return false;
    // Both boards are cleared whichever kind the lesson was. The chain stops at the first
    // statement that fails, and its false is the result.
    return sql.clearLessonBoard.runWith(lesson.room) &&
           sql.clearAnonymousBoard.runWith(lesson.room) &&
           sql.fileSpamMail.runWith(lesson.id, lesson.room);
}

// Each statement is keyed by the lesson id alone. The lesson itself goes last, after what hangs on
// it, and a failure on the way stops the chain before that.
bool ChangeWriter::operator()(const LessonDropped& change) const
{
    // The mail to spam_Mail filed under it goes with it.
    return sql.dropArchivedRows.runWith(change.lessonId) &&
           sql.dropFiledSpamMail.runWith(change.lessonId) &&
           sql.dropAnonymousCounts.runWith(change.lessonId) &&
           sql.dropLesson.runWith(change.lessonId);
}

bool ChangeWriter::operator()(const LessonAnonymitySet& change) const
{
    // Only the switch to anonymous drops the unfiled mail to spam_Mail; switching back runs a
    // single statement and leaves mail alone.
    if (!change.anonymous)
        return sql.endRoomAnonymous.runWith(change.room);
    return sql.makeRoomAnonymous.runWith(change.room, now) &&
           sql.dropUnfiledSpamMail.runWith(change.room);
}

bool ChangeWriter::operator()(const AnonymousCounted& change) const
{
    // An anonymous board with no computers is kept as no board at all, not as a row of zeros.
    if (!change.counts || change.counts->computers == 0)
        return sql.clearAnonymousBoard.runWith(change.room);
    return putCounts(sql, change.room, 0, *change.counts);
}

Result<> Store::loadLessons(StoredState& state, const std::string* room)
{
    Result<> ok;
    // Without a room the span below is empty and no value is bound, which has to agree with the
    // flag given to roomScoped. The view points into *room, so the string must live until the last
    // query.
    const SqlValue roomValue[] = {room ? std::string_view(*room) : std::string_view()};
    const std::span<const SqlValue> values(roomValue, room ? 1 : 0);
    auto query = [&](const char* sql, const SqlRowReader& row) {
        ok = m_db->query(roomScoped(sql, room != nullptr).c_str(), values, row);
        return ok.has_value();
    };
    // Later queries have to find a lesson by its id to add rows and counts to it, so the lessons
    // are gathered here first. The map also puts them into state.lessons in rising id order.
    std::map<std::int64_t, ArchivedLesson> lessons;
    // `ok` says why the first query that failed did; the rest are not run.
    const bool read =
        query(m_db->pick("SELECT room, key, name FROM lesson_name ORDER BY rowid",
                         "SELECT room, key, name FROM lesson_name ORDER BY seq"),
              [&](const SqlRow& s) {
                  state.lessonNames.push_back({s.text(0), s.text(1), s.text(2)});
              }) &&
        query("SELECT room, key, name, offer_at, trap_at, sent_at, subject, body, recognised_at "
              "FROM lesson_row",
              [&](const SqlRow& s) {
                  state.lessonRows.push_back({s.text(0), rowFrom(s, 1)});
              }) &&
        query("SELECT id, room, label, archived_at FROM lesson",
              [&](const SqlRow& s) {
                  // This is the one query that creates entries in the map; those after it only
                  // look them up.
                  ArchivedLesson& lesson = lessons[s.integer(0)];
                  lesson.id = s.integer(0);
                  lesson.room = s.text(1);
                  lesson.label = s.text(2);
                  lesson.archivedAt = s.integer(3);
              }) &&
        query("SELECT lesson_id, key, name, offer_at, trap_at, sent_at, subject, body, "
              "recognised_at FROM lesson_archived_row AS a JOIN (SELECT id, room FROM lesson) "
              "AS l ON l.id = a.lesson_id ORDER BY lesson_id, position",
              [&](const SqlRow& s) {
                  // A row whose lesson was not loaded is passed over, since creating an entry here
                  // would give a lesson without room or label.
                  const auto found = lessons.find(s.integer(0));
                  if (found != lessons.end())
                      found->second.rows.push_back(
                          std::make_shared<const LessonRow>(rowFrom(s, 1)));
              }) &&
        query("SELECT room FROM anonymous_room ORDER BY room",
              [&](const SqlRow& s) { state.anonymousRooms.push_back(s.text(0)); }) &&
        // Lesson 0 is a room's anonymous board; any other, a lesson filed from one.
        query("SELECT room, lesson_id, computers, offer_count, trap_count, sent_count, "
              "recognised_count FROM anonymous_count ORDER BY room, lesson_id",
              [&](const SqlRow& s) {
                  const std::int64_t id = s.integer(1);
                  if (id == 0) {
                      state.anonymousCounts.emplace_back(s.text(0), countsFrom(s, 2));
                  } else if (const auto found = lessons.find(id); found != lessons.end()) {
                      // The lesson query selects no such flag: having a row of counts is what
                      // marks a lesson as anonymous. LessonArchived writes that row only for
                      // anonymous lessons.
                      found->second.anonymous = true;
                      found->second.counts = countsFrom(s, 2);
                  }
              });
    // After a failed query the gathered lessons are not handed over, but names and rows already
    // appended stay in `state`, so the caller must look at the result first.
    if (read)
        for (auto& [id, lesson] : lessons)
            state.lessons.push_back(std::move(lesson));
    return ok;
}

} // namespace pelirow::server
