#pragma once

#include "lesson.h"
#include "mailrooms.h"
#include "pins.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pelirow::server {

struct NewMail {
    std::string room;
    std::string sender;
    std::string recipient;
    std::string dateText;
    std::int64_t sentAt = 0; // seconds since the epoch
    std::string subject;
    std::string body;
};

struct StoredMail {
    std::int64_t id = 0;
    std::string room;
    std::string sender;
    std::string recipient;
    std::string dateText;
    std::string subject;
    std::string body;
};

struct StoredPage {
    std::string room;
    std::string address;
    std::string token;
    std::vector<std::int64_t> mailIds;
};

struct StoredLessonName {
    std::string room;
    std::string key;
    std::string name;
};

struct StoredLessonRow {
    std::string room;
    LessonRow row;
};

struct StoredPin {
    std::string room;
    std::string address;
    AddressPin pin;
};

struct StoredState {
    std::vector<std::string> rooms; // made on the teacher's page
    std::vector<StoredPin> pins;
    std::vector<std::pair<std::string, std::string>> addresses; // room, address
    std::vector<StoredMail> undelivered;                        // ascending id
    std::vector<StoredPage> openPages;                          // oldest first
    std::vector<StoredLessonName> lessonNames;                  // named longest ago first
    std::vector<StoredLessonRow> lessonRows;
    std::vector<ArchivedLesson> lessons;
};

struct SendResult {
    bool ok = false;
    std::int64_t id = 0;
};

// The SQLite store in FOLDER/pelirow.db (WAL, synchronous=FULL). One writer thread runs every
// write, many per transaction: a send's completion runs only after the commit that holds it,
// while the changes of polls are recorded in the background. Mail to spam_Mail goes to a table
// of its own.
class Store {
public:
    static std::unique_ptr<Store> open(const std::string& folder, std::string& error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Before start(): everything that is not yet delivered.
    bool load(StoredState& state, std::string& error);

    void start();
    // `done` runs on the writer thread once the mail is committed (or failed).
    void send(NewMail mail, std::function<void(SendResult)> done);
    void record(std::vector<Change> changes);
    // The lesson's records, kept in tables of their own (lesson_store.cpp). Archiving a lesson
    // also files the room's mail to spam_Mail under it.
    void recordLessons(std::vector<LessonChange> changes);
    void recordPins(std::vector<PinChange> changes);
    // Finishes every queued job, then closes the database.
    void stop();

    std::string databasePath() const { return m_path; }

private:
    struct Job {
        std::unique_ptr<NewMail> mail;
        std::function<void(SendResult)> done;
        std::vector<Change> changes;
        std::vector<LessonChange> lessonChanges;
        std::vector<PinChange> pinChanges;
    };
    struct Statement;

    Store() = default;
    // Hands a job to the writer thread.
    void enqueue(Job job);
    void writerLoop();
    void runBatch(std::vector<Job>& jobs);
    bool exec(const char* sql);
    bool insertMail(const NewMail& mail, std::int64_t& id);
    bool applyChange(const Change& change, std::int64_t now);
    Statement* prepare(const char* sql);
    // Runs a query, handing every row to `row`; false with `error` when it fails.
    bool readRows(const char* sql, const std::function<void(sqlite3_stmt*)>& row,
                  std::string& error);
    bool migrate(int fromVersion);
    bool makeLessonTables();
    bool prepareLessonStatements();
    bool applyLessonChange(const LessonChange& change);
    bool applyPinChange(const PinChange& change);
    bool loadLessons(StoredState& state, std::string& error);
    void logError(const char* what);

    std::string m_path;
    int m_lockFd = -1;
    sqlite3* m_db = nullptr;
    std::vector<std::unique_ptr<Statement>> m_statements;
    Statement* m_insertMail = nullptr;
    Statement* m_insertSpam = nullptr;
    Statement* m_insertAddress = nullptr;
    Statement* m_markDelivered = nullptr;
    Statement* m_insertPage = nullptr;
    Statement* m_deletePage = nullptr;
    Statement* m_insertRoom = nullptr;
    Statement* m_deleteRoom = nullptr;
    Statement* m_deleteRoomAddresses = nullptr;
    Statement* m_deleteRoomPages = nullptr;
    Statement* m_putPin = nullptr;
    Statement* m_deletePin = nullptr;
    Statement* m_deleteRoomPins = nullptr;
    Statement* m_deleteAddress = nullptr;
    struct LessonStatements;
    std::unique_ptr<LessonStatements> m_lessons;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Job> m_queue;
    bool m_stopping = false;
    std::thread m_writer;
};

} // namespace pelirow::server
