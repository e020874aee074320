// The lesson's records in the store: the boards' rows, the computers' names and the archived
// lessons, written by the store's writer thread like every other change.

#include "sql_statement.h"
#include "store.h"

#include <map>

namespace pelirow::server {

namespace {

// Version 2: the lesson's tables, and mail to spam_Mail filed under the lesson it belongs to.
const char* const kLessonSchema = R"sql(
ALTER TABLE spam_mail ADD COLUMN lesson_id INTEGER;
CREATE TABLE IF NOT EXISTS lesson_name (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (room, key)
);
CREATE TABLE IF NOT EXISTS lesson_row (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at INTEGER NOT NULL,
    trap_at INTEGER NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (room, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS lesson (
    id INTEGER PRIMARY KEY,
    room TEXT NOT NULL,
    label TEXT NOT NULL,
    archived_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS lesson_archived_row (
    lesson_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at INTEGER NOT NULL,
    trap_at INTEGER NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (lesson_id, position)
) WITHOUT ROWID;
)sql";

// Version 5: the pupils who told the teacher that the offer looked suspicious.
const char* const kRecognisedSchema = R"sql(
ALTER TABLE lesson_row ADD COLUMN recognised_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE lesson_archived_row ADD COLUMN recognised_at INTEGER NOT NULL DEFAULT 0;
)sql";

// The columns key, name, offer_at, trap_at, sent_at, subject, body, recognised_at from `first`.
LessonRow rowFrom(sqlite3_stmt* s, int first)
{
    LessonRow row;
    row.key = columnText(s, first);
    row.name = columnText(s, first + 1);
    row.firstAt[stepIndex(LessonStep::OpenedOffer)] = sqlite3_column_int64(s, first + 2);
    row.firstAt[stepIndex(LessonStep::FollowedTrap)] = sqlite3_column_int64(s, first + 3);
    row.firstAt[stepIndex(LessonStep::SentMail)] = sqlite3_column_int64(s, first + 4);
    row.subject = columnText(s, first + 5);
    row.body = columnText(s, first + 6);
    row.firstAt[stepIndex(LessonStep::Recognised)] = sqlite3_column_int64(s, first + 7);
    return row;
}

} // namespace

bool Store::makeLessonTables()
{
    return exec(kLessonSchema);
}

bool Store::addRecognisedColumns()
{
    return exec(kRecognisedSchema);
}

bool Store::prepareLessonStatements()
{
    auto s = std::make_unique<LessonStatements>();
    // A name named again moves to the end of the naming order (its rowid is new).
    s->putName =
        prepare("INSERT OR REPLACE INTO lesson_name (room, key, name) VALUES (?1, ?2, ?3)");
    s->forgetName = prepare("DELETE FROM lesson_name WHERE room = ?1 AND key = ?2");
    s->putRow = prepare("INSERT OR REPLACE INTO lesson_row (room, key, name, offer_at, trap_at, "
                        "sent_at, subject, body, recognised_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    s->removeRow = prepare("DELETE FROM lesson_row WHERE room = ?1 AND key = ?2");
    s->clearBoard = prepare("DELETE FROM lesson_row WHERE room = ?1");
    s->putLesson =
        prepare("INSERT INTO lesson (id, room, label, archived_at) VALUES (?1, ?2, ?3, ?4)");
    s->putArchivedRow = prepare(
        "INSERT INTO lesson_archived_row (lesson_id, position, key, name, offer_at, trap_at, "
        "sent_at, subject, body, recognised_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    s->fileSpamMail =
        prepare("UPDATE spam_mail SET lesson_id = ?1 WHERE room = ?2 AND lesson_id IS NULL");
    s->dropLesson = prepare("DELETE FROM lesson WHERE id = ?1");
    s->dropArchivedRows = prepare("DELETE FROM lesson_archived_row WHERE lesson_id = ?1");
    s->dropFiledSpamMail = prepare("DELETE FROM spam_mail WHERE lesson_id = ?1");
    for (Statement* statement : {s->putName, s->forgetName, s->putRow, s->removeRow, s->clearBoard,
                                 s->putLesson, s->putArchivedRow, s->fileSpamMail, s->dropLesson,
                                 s->dropArchivedRows, s->dropFiledSpamMail}) {
        if (!statement)
            return false;
    }
    m_lessons = std::move(s);
    return true;
}

bool Store::applyLessonChange(const LessonChange& change)
{
    LessonStatements& s = *m_lessons;
    const auto putRow = [&](const LessonRow& row) {
        return s.putRow->runWith(change.room, row.key, row.name, row.at(LessonStep::OpenedOffer),
                                 row.at(LessonStep::FollowedTrap), row.at(LessonStep::SentMail),
                                 row.subject, row.body, row.at(LessonStep::Recognised));
    };
    switch (change.kind) {
    case LessonChange::Kind::StepRecorded:
        return change.row && putRow(*change.row);
    case LessonChange::Kind::RowRemoved:
        return s.removeRow->runWith(change.room, change.key);
    case LessonChange::Kind::ComputerNamed:
        return s.putName->runWith(change.room, change.key, change.name) &&
               (!change.row || putRow(*change.row));
    case LessonChange::Kind::NameForgotten:
        return s.forgetName->runWith(change.room, change.key);
    case LessonChange::Kind::LessonArchived: {
        if (!change.lesson)
            return false;
        const ArchivedLesson& lesson = *change.lesson;
        if (!s.putLesson->runWith(lesson.id, lesson.room, lesson.label, lesson.archivedAt))
            return false;
        std::int64_t position = 0;
        for (const LessonRowPtr& row : lesson.rows) {
            if (!s.putArchivedRow->runWith(
                    lesson.id, position++, row->key, row->name, row->at(LessonStep::OpenedOffer),
                    row->at(LessonStep::FollowedTrap), row->at(LessonStep::SentMail), row->subject,
                    row->body, row->at(LessonStep::Recognised)))
                return false;
        }
        return s.clearBoard->runWith(lesson.room) &&
               s.fileSpamMail->runWith(lesson.id, lesson.room);
    }
    case LessonChange::Kind::LessonDropped:
        // The mail to spam_Mail filed under it goes with it.
        return s.dropArchivedRows->runWith(change.lessonId) &&
               s.dropFiledSpamMail->runWith(change.lessonId) &&
               s.dropLesson->runWith(change.lessonId);
    }
    return false;
}

bool Store::loadLessons(StoredState& state, std::string& error)
{
    auto query = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
        return readRows(sql, row, error);
    };
    std::map<std::int64_t, ArchivedLesson> lessons;
    const bool ok =
        query(
            "SELECT room, key, name FROM lesson_name ORDER BY rowid",
            [&](sqlite3_stmt* s) {
                state.lessonNames.push_back({columnText(s, 0), columnText(s, 1), columnText(s, 2)});
            }) &&
        query("SELECT room, key, name, offer_at, trap_at, sent_at, subject, body, recognised_at "
              "FROM lesson_row",
              [&](sqlite3_stmt* s) {
                  state.lessonRows.push_back({columnText(s, 0), rowFrom(s, 1)});
              }) &&
        query("SELECT id, room, label, archived_at FROM lesson",
              [&](sqlite3_stmt* s) {
                  ArchivedLesson& lesson = lessons[sqlite3_column_int64(s, 0)];
                  lesson.id = sqlite3_column_int64(s, 0);
                  lesson.room = columnText(s, 1);
                  lesson.label = columnText(s, 2);
                  lesson.archivedAt = sqlite3_column_int64(s, 3);
              }) &&
        query("SELECT lesson_id, key, name, offer_at, trap_at, sent_at, subject, body, "
              "recognised_at FROM lesson_archived_row ORDER BY lesson_id, position",
              [&](sqlite3_stmt* s) {
                  const auto found = lessons.find(sqlite3_column_int64(s, 0));
                  if (found != lessons.end())
                      found->second.rows.push_back(
                          std::make_shared<const LessonRow>(rowFrom(s, 1)));
              });
    for (auto& [id, lesson] : lessons)
        state.lessons.push_back(std::move(lesson));
    return ok;
}

} // namespace pelirow::server
