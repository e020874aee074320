/*
 * Checks that what the store is given is there again after its folder is closed and reopened, each
 * test working on a temporary folder of its own. Changes and mail go in through commit() or
 * record() on a started store, the store is stopped or destroyed, and the folder is then read back
 * through load() or by SQL straight from the file. An open store holds its folder, so that order
 * matters. State is compared as lines of text: boards, tables, rows, or everything a reload gives.
 * Two tests driven by tables cover each earlier schema and each kind of change, and fail when one
 * is added without its case.
 */
#include "ServerTestKit.h"
#include "store.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <future>
#include <optional>
#include <sqlite3.h>
#include <sys/resource.h>
#include <utility>
#include <variant>

using namespace pelirow::server;

// Lets a Change be a column of test data, put in with QTest::addColumn and taken out with QFETCH.
// The macro has to stand outside every namespace, which is why the name is written in full.
Q_DECLARE_METATYPE(pelirow::server::Change)

namespace {

// Commits `changes` (and `mail`) and waits for the outcome.
bool commitAndWait(Store& store, std::vector<Change> changes, std::optional<NewMail> mail = {})
{
    // The outcome arrives through a callback, so a promise carries it back to the waiting test.
    // The store has to be started, because a queued job is not committed before that.
    std::promise<bool> promise;
    auto future = promise.get_future();
    std::vector<NewMail> mails;
    if (mail)
        mails.push_back(std::move(*mail));
    store.commit(std::move(changes), std::move(mails),
                 [&promise](bool committed) { promise.set_value(committed); });
    // A callback that does not come within 20 seconds counts as a failed commit, so the test fails
    // instead of hanging.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return false;
    return future.get();
}

// A commit of one mail and no changes.
bool sendAndWait(Store& store, NewMail mail)
{
    return commitAndWait(store, {}, std::move(mail));
}

// A mail in the root room with fixed sender and times, so a test names just what it is about.
// deliveredAt keeps its default, that of a mail not yet delivered; the tests of retention set it
// themselves.
NewMail mail(const std::string& to, const std::string& subject = "lunch",
             const std::string& body = "see you at noon", std::int64_t id = 1)
{
    NewMail m;
    // Mail to spam_Mail is kept in a table of its own and takes no number from the sequence of
    // ordinary mail, so it goes in with id 0 whatever `id` says.
    m.id = to == kSpamAddress ? 0 : id;
    m.room = "";
    m.sender = "pc02";
    m.recipient = to;
    m.dateText = "2026/12/16 10:15";
    m.sentAt = 1797416100;
    m.subject = subject;
    m.body = body;
    return m;
}

// Like commitAndWait(), for recover(). The bool tells whether recovery succeeded; a timeout gives
// false with an empty state, the same as a failure.
std::pair<bool, StoredState> recoverAndWait(Store& store)
{
    std::promise<std::pair<bool, StoredState>> promise;
    auto future = promise.get_future();
    store.recover([&promise](bool ok, StoredState state) {
        promise.set_value({ok, std::move(state)});
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return {};
    return future.get();
}

// While it lives, no file of this process can grow (a disk that is full, as far as the store
// can tell): writes past the limit fail with EFBIG instead of raising SIGXFSZ.
class NoRoomOnDisk {
public:
    NoRoomOnDisk()
    {
        // The default action of SIGXFSZ ends the process, which would take the whole test run with
        // it. It has to be ignored before the limit below is set.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Just the soft limit goes to 0. The hard limit keeps its value, so the destructor may
        // raise the soft one again without special rights. The limit belongs to the process, so it
        // holds for every thread that writes, not just for this one.
        rlimit none = m_saved;
        none.rlim_cur = 0;
        m_ok = setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~NoRoomOnDisk() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    // To be checked before relying on the object: if the limit could not be set, writes would go
    // through and the test would prove nothing.
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// Keeps the order in which the store loaded the mails, so comparing with a list of ids checks that
// order as well.
std::vector<std::int64_t> undeliveredIds(const StoredState& state)
{
    std::vector<std::int64_t> ids;
    for (const StoredMail& m : state.undelivered)
        ids.push_back(m.id);
    return ids;
}

// Opens the folder, loads it and closes it again on return, without start(). Opening brings an
// older folder up to today's schema, so a reload of a release's folder also rewrites the file. The
// store that wrote the folder has to be stopped or gone by then.
StoredState reload(const QString& folder)
{
    auto store = Store::open(folder.toStdString());
    // A refused open and a failed load end in the same place: the error of either is printed, and
    // the caller gets an empty state, whose comparison then fails with the reason in the log.
    Result<StoredState> state = store ? (*store)->load() : failure(store.error());
    if (!state)
        qWarning("reload failed: %s", state.error().c_str());
    return state.value_or(StoredState{});
}

// Copies the data folder a release wrote (data/NAME) into `dir`, as the server's own user holds
// it.
bool copyReleaseFolder(const QString& name, const QTemporaryDir& dir)
{
    // QFile::copy hands on the permissions of the source. From a tree that is read-only the copy
    // could not be migrated, so its owner is given read and write, and nobody else anything.
    const QString database = dir.filePath("pelirow.db");
    return QFile::copy(servertest::sourcePath("tests/server/data/" + name + "/pelirow.db"),
                       database) &&
           QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner);
}

// The first column of every row that `sql` gives on the store in `folder`, as text.
QStringList textRows(const QString& folder, const std::string& sql)
{
    QStringList rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // Opened read-only, so looking at a folder neither creates a database nor changes or migrates
    // the one that is there.
    const QByteArray path = (folder + "/pelirow.db").toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    } else {
        // The error becomes a row of its own. A comparison then fails and shows the message, where
        // an empty list could pass for a table without rows.
        rows << QString("cannot read: ") + sqlite3_errmsg(db);
    }
    // The statement has to go before the connection, since sqlite3_close refuses while one is
    // open. Both calls accept null, which is what `stmt` still is if opening or preparing failed.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// What the store's tables are: each table, its columns in order with their type, NOT NULL,
// default and place in the primary key, and its indexes.
QStringList tablesOf(const QString& folder)
{
    return textRows(
        folder,
        "SELECT 'table ' || name || iif(sql LIKE '%WITHOUT ROWID', ' without rowid', '') "
        "FROM sqlite_master WHERE type = 'table' "
        "UNION ALL SELECT 'column ' || m.name || ' ' || p.cid || ' ' || p.name || ' ' || p.type || "
        "' not null ' || p.\"notnull\" || ' default ' || quote(p.dflt_value) || ' key ' || p.pk "
        "FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
        "UNION ALL SELECT 'index ' || name || ': ' || sql FROM sqlite_master "
        "WHERE type = 'index' AND sql IS NOT NULL ORDER BY 1");
}

// Every row of the store's tables as they are now, each with its table's name. Read again
// after a migration, the same columns of the same tables.
class RowsOf {
public:
    // Fixes the columns as the folder has them at this moment and builds one query for each table.
    // For a table t with columns x and y that is: SELECT 't:' || quote(x) || '|' || quote(y) FROM
    // t. quote() keeps NULL apart from an empty string, and a bare NULL would turn the whole
    // joined row into NULL.
    explicit RowsOf(const QString& folder)
    {
        QMap<QString, QStringList> columns; // by table, in order
        for (const QString& row :
             textRows(folder, "SELECT m.name || ' ' || p.name FROM sqlite_master m, "
                              "pragma_table_info(m.name) p WHERE m.type = 'table' "
                              "ORDER BY m.name, p.cid"))
            columns[row.section(' ', 0, 0)] << "quote(" + row.section(' ', 1) + ")";
        for (auto table = columns.cbegin(); table != columns.cend(); ++table)
            m_queries << "SELECT '" + table.key() + ":' || " + table.value().join(" || '|' || ") +
                             " FROM " + table.key();
    }
    // Runs the queries made in the constructor, on this folder or on a later state of it. Columns
    // and tables added since then do not show, and the rows are sorted because SQL promises no
    // order without being asked for one.
    QStringList in(const QString& folder) const
    {
        QStringList rows;
        for (const QString& query : m_queries)
            rows << textRows(folder, query.toStdString());
        rows.sort();
        return rows;
    }

private:
    QStringList m_queries;
};

} // namespace

// No members: the tests share nothing but the helpers above, so each can be run alone. Qt Test
// calls a slot ending in _data first, then the slot it is named after once for each row.
class TestServerStore : public QObject {
    Q_OBJECT
private slots:
    void sentMailIsThereAfterReopening_data();
    void sentMailIsThereAfterReopening();
    void deliveredMailIsNotLoadedAgain();
    void openPagesAreRememberedUntilDropped();
    void mailToSpamMailIsKeptApart();
    void manySendsShareCommits();
    void secondServerOnTheSameFolderIsRefused();
    void unusableDataIsRefusedAndLeftAlone_data();
    void unusableDataIsRefusedAndLeftAlone();
    void lessonRecordsAreThereAfterReopening();
    void aFolderOfTheFirstReleaseIsMigrated();
    void aFolderOfTheLastReleaseIsMigrated();
    void aFolderOfSchema4KeepsItsLessons();
    void aFolderOfSchema5TakesAnAnonymousLesson();
    void anAnonymousLessonIsKeptAsItsCountsAlone();
    void everyEarlierSchemaBecomesTodaysWithItsRows_data();
    void everyEarlierSchemaBecomesTodaysWithItsRows();
    void pendingSendsAreThereAfterReopening();
    void aFailedCommitKeepsNothingUntilRecovered();
    void retentionDeletesExactlyWhatIsOldAndDelivered();
    void everyKindOfChangeIsKeptAcrossAReopen_data();
    void everyKindOfChangeIsKeptAcrossAReopen();
};

// Texts that SQL would read as more than text if they were pasted into a statement: ends of
// strings, comments, wildcards, parameter markers. Each has to come back character for character,
// and the mail table has to be there still.
void TestServerStore::sentMailIsThereAfterReopening_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("plain") << "lunch"
                           << "see you at noon";
    QTest::newRow("quote ends a string") << "it's"
                                         << "'); DROP TABLE mail; --";
    QTest::newRow("double quotes and comments") << "\" OR 1=1 --"
                                                << "/* */ ; SELECT * FROM mail";
    QTest::newRow("like wildcards and backslashes") << "%_\\"
                                                    << "\\'\\\"%";
    QTest::newRow("parameter markers") << "?1 ?2 :name @x $y"
                                       << "?";
    // Characters of several bytes and a CR LF in one mail: neither the encoding nor the line end
    // may be changed on the way.
    QTest::newRow("japanese and markers") << "会員登録します"
                                          << "#c##s##WebMailNameEnd#\r\nline";
}

void TestServerStore::sentMailIsThereAfterReopening()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QTemporaryDir dir;
    {
        // The block ends the store's life before the reload below, which could not open the folder
        // while this one holds it.
        auto storeOpened = Store::open(dir.path().toStdString());
        QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
        auto store = std::move(*storeOpened);
        store->start();
        // An id of 41 in an empty store shows that the number given is the one kept, and that
        // lastMailId below is the highest id stored, not a count of mails.
        QVERIFY(sendAndWait(*store, mail("pc01", subject.toStdString(), body.toStdString(), 41)));
    }
    const StoredState state = reload(dir.path());
    QCOMPARE(state.undelivered.size(), std::size_t(1));
    QCOMPARE(state.lastMailId, 41);
    const StoredMail& m = state.undelivered.front();
    QCOMPARE(m.id, 41);
    QCOMPARE(QString::fromStdString(m.subject), subject);
    QCOMPARE(QString::fromStdString(m.body), body);
    QCOMPARE(m.sender, std::string("pc02"));
    QCOMPARE(m.recipient, std::string("pc01"));
    QCOMPARE(m.dateText, std::string("2026/12/16 10:15"));
}

void TestServerStore::deliveredMailIsNotLoadedAgain()
{
    QTemporaryDir dir;
    {
        auto storeOpened = Store::open(dir.path().toStdString());
        QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
        auto store = std::move(*storeOpened);
        QVERIFY(store);
        store->start();
        QVERIFY(sendAndWait(*store, mail("pc01", "first", "1", 1)));
        QVERIFY(sendAndWait(*store, mail("pc01", "second", "2", 2)));
        // record() has no callback to wait for. What it was given is written out by the time
        // stop() returns, and stop() also lets go of the folder, so the reload works while this
        // object still exists.
        store->record({AddressAdded{"", "pc01"}, MailDelivered{{1}}});
        store->stop();
        const StoredState state = reload(dir.path());
        // Mail 1 is missing from the load because it was delivered, though both were stored the
        // same way.
        QCOMPARE(state.undelivered.size(), std::size_t(1));
        QCOMPARE(state.undelivered.front().id, 2);
        // A delivered mail's id is never given again.
        QCOMPARE(state.lastMailId, 2);
        QCOMPARE(state.addresses.size(), std::size_t(1));
    }
}

void TestServerStore::openPagesAreRememberedUntilDropped()
{
    QTemporaryDir dir;
    {
        auto storeOpened = Store::open(dir.path().toStdString());
        QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
        auto store = std::move(*storeOpened);
        QVERIFY(store);
        store->start();
        // The ids 3, 4 and 5 belong to no stored mail here: a page is remembered with its list as
        // given, whether or not the mails are in the store.
        store->record({PageIssued{"r1", "pc01", std::string(32, 'a'), {3, 4}},
                       PageIssued{"r1", "pc01", std::string(32, 'b'), {5}}});
        // Handed over separately from the pages it refers to, so this also checks that records are
        // applied in the order they came. No stop() follows; the end of the block destroys the
        // store, and the changes still have to be in the file.
        store->record({PageDropped{std::string(32, 'a')}});
    }
    const StoredState state = reload(dir.path());
    QCOMPARE(state.openPages.size(), std::size_t(1));
    QCOMPARE(state.openPages.front().token, std::string(32, 'b'));
    QCOMPARE(state.openPages.front().room, std::string("r1"));
    QCOMPARE(state.openPages.front().mailIds, (std::vector<std::int64_t>{5}));
}

void TestServerStore::mailToSpamMailIsKeptApart()
{
    QTemporaryDir dir;
    {
        auto storeOpened = Store::open(dir.path().toStdString());
        QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
        auto store = std::move(*storeOpened);
        QVERIFY(store);
        store->start();
        // The recipient alone decides where a mail goes. This one ends up in spam_mail, so nobody
        // has it waiting and the numbering of ordinary mail stays at 0.
        QVERIFY(sendAndWait(*store, mail("spam_Mail", "会員登録します", "メールを送ります")));
    }
    QVERIFY(reload(dir.path()).undelivered.empty());
    QCOMPARE(reload(dir.path()).lastMailId, 0);
    QCOMPARE(servertest::countRows(
                 dir.path(), "SELECT count(*) FROM spam_mail WHERE subject = '会員登録します'"),
             1);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail"), 0);
}

void TestServerStore::manySendsShareCommits()
{
    QTemporaryDir dir;
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    QVERIFY(store);
    // Queued before the writer starts: they are committed together.
    constexpr int kSends = 200;
    // Sized once and not grown afterwards, because the callbacks hold a reference to the vector
    // and an index into it.
    std::vector<std::promise<bool>> promises(kSends);
    for (int i = 0; i < kSends; ++i)
        store->commit({}, {mail("pc01", "s" + std::to_string(i), "b", i + 1)},
                      [&promises, i](bool committed) { promises[i].set_value(committed); });
    // From here on the writer finds all 200 jobs waiting at once. Started before the loop, it
    // could have taken the first few by themselves, and the number of transactions would depend on
    // timing.
    store->start();
    for (auto& p : promises) {
        // Taking the future after its promise may already have been set is fine: the promise keeps
        // the value until then.
        auto f = p.get_future();
        QVERIFY(f.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QVERIFY(f.get());
    }
    store->stop();
    // Read after stop(), when no further batch can change the figures. One transaction for 200
    // jobs is the point of the test; that each callback still got its own answer was checked
    // above.
    const Store::BatchFigures figures = store->batchFigures();
    QCOMPARE(figures.transactions, 1u);
    QCOMPARE(figures.jobs, std::uint64_t(kSends));
    QCOMPARE(reload(dir.path()).undelivered.size(), std::size_t(kSends));
}

void TestServerStore::secondServerOnTheSameFolderIsRefused()
{
    QTemporaryDir dir;
    auto first = Store::open(dir.path().toStdString());
    QVERIFY2(first, servertest::whyNot(first));
    // The refusal comes as an error in the result, and it holds even between two stores of one
    // process.
    const auto second = Store::open(dir.path().toStdString());
    QVERIFY(!second);
    QVERIFY2(QString::fromStdString(second.error()).contains("in use by another pelirow-server"),
             second.error().c_str());
    // Destroys the store inside the result, which gives the folder free. The result object itself
    // stays, and the third open has to succeed with no cleaning up in between.
    first->reset();
    const auto third = Store::open(dir.path().toStdString());
    QVERIFY2(third, servertest::whyNot(third));
}

// `setup` picks the branch of the test that prepares the folder; `message` has to occur somewhere
// in the error, so the rest of the wording may change.
void TestServerStore::unusableDataIsRefusedAndLeftAlone_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a database") << "garbage"
                                    << "pelirow.db";
    QTest::newRow("written by a newer server") << "newer"
                                               << "newer pelirow-server";
    QTest::newRow("data folder is a file") << "file"
                                           << "cannot use data folder";
}

void TestServerStore::unusableDataIsRefusedAndLeftAlone()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString folder = dir.path();
    const QString db = dir.filePath("pelirow.db");
    QByteArray before;
    // 8192 bytes of the letter x, which do not begin as a database file does. The QFile of each
    // branch closes at the end of its block, so the bytes are in the file before the store opens
    // it.
    if (setup == "garbage") {
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        before = QByteArray(8192, 'x');
        f.write(before);
    } else if (setup == "newer") {
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(db.toUtf8().constData(), &handle), SQLITE_OK);
        // The version has to stay above kStoreSchemaVersion. Once the schema reaches 10, this file
        // would no longer count as a newer server's, and the number has to be raised.
        QCOMPARE(sqlite3_exec(handle, "CREATE TABLE future(x); PRAGMA user_version=10;", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(handle);
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Read after the connection is closed, so these are the bytes the store will find.
        before = f.readAll();
    } else {
        // The path given as data folder names a plain file. There is no database to compare here,
        // so `before` stays empty and the last check is skipped.
        folder = dir.filePath("plain-file");
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const auto store = Store::open(folder.toStdString());
    QVERIFY(!store);
    QVERIFY2(QString::fromStdString(store.error()).contains(message), store.error().c_str());
    if (!before.isEmpty()) {
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Byte for byte: refusing the file must not have changed its version, its journal mode or
        // anything else in it.
        QCOMPARE(f.readAll(), before);
    }
}

namespace {

// The number of computers, then how many took each step, in the order of the steps: the offer
// opened, the trap followed, the mail sent, the fraud recognised. So 2|2|1|0|0 is two computers
// that both opened the offer, one of which followed the trap.
QString countsText(const LessonCounts& counts)
{
    QStringList parts{QString::number(counts.computers)};
    for (std::size_t count : counts.steps)
        parts << QString::number(count);
    return parts.join('|');
}

// What a teacher sees of the boards: rows, names, counts and history of the rooms, and whether
// their lessons are anonymous.
QStringList Board(const LessonBoards& boards, const std::string& room)
{
    // Two boards that give the same lines look the same to a teacher, which is how the tests
    // compare a board in memory with one made from the store. A row shows the times of two steps,
    // the offer and the mail; the other two show in the counts.
    QStringList lines;
    lines << "counts " + countsText(boards.counts(room)) +
                 (boards.anonymous(room) ? " anonymous" : "");
    for (const LessonRowPtr& row : boards.rows(room))
        lines << QString::fromStdString(row->key + "|" + row->name + "|" +
                                        std::to_string(row->at(LessonStep::OpenedOffer)) + "|" +
                                        std::to_string(row->at(LessonStep::SentMail)) + "|" +
                                        row->subject + "|" + row->body);
    for (const ArchivedLessonPtr& lesson : boards.history(room)) {
        lines << QString::fromStdString("lesson " + std::to_string(lesson->id) + " " +
                                        lesson->label + " " + std::to_string(lesson->archivedAt)) +
                     " " + countsText(lesson->counts) + (lesson->anonymous ? " anonymous" : "");
        // Rows of a filed lesson are indented, so they cannot be taken for rows of the current
        // board.
        for (const LessonRowPtr& row : lesson->rows)
            lines << QString::fromStdString("  " + row->key + "|" + row->name + "|" + row->body);
    }
    return lines;
}

LessonBoards Restored(const StoredState& state)
{
    // Puts the boards together from a loaded state with the restore calls. These take no list of
    // changes, so bringing the state back does not produce changes to be stored a second time.
    LessonBoards boards;
    for (const StoredLessonName& name : state.lessonNames)
        boards.restoreName(name.room, name.key, name.name);
    for (const StoredLessonRow& row : state.lessonRows)
        boards.restoreRow(row.room, row.row);
    for (const ArchivedLesson& lesson : state.lessons)
        boards.restoreLesson(lesson);
    for (const std::string& room : state.anonymousRooms)
        boards.restoreAnonymous(room);
    for (const auto& [room, counts] : state.anonymousCounts)
        boards.restoreAnonymousCounts(room, counts);
    return boards;
}

} // namespace

void TestServerStore::lessonRecordsAreThereAfterReopening()
{
    QTemporaryDir dir;
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    StoredState empty;
    // Loaded before start(), on a folder that was new a moment ago: that has to succeed as well.
    Result<StoredState> emptyLoaded = store->load();
    QVERIFY2(emptyLoaded, servertest::whyNot(emptyLoaded));
    empty = std::move(*emptyLoaded);
    store->start();

    // Two lessons' worth of steps in two rooms, a removed rehearsal row and an archive.
    const std::string a(32, 'a');
    const std::string b(32, 'b');
    // The boards live in memory and append each thing they do to `changes`. The test stores that
    // list and expects the store to arrive at the same boards by itself.
    LessonBoards boards;
    std::vector<Change> changes;
    boards.nameComputer("", a, "pc01", changes);
    boards.record("", {a, "10.0.0.1"}, LessonStep::OpenedOffer, 1000, changes);
    boards.record("", {b, "10.0.0.2"}, LessonStep::OpenedOffer, 1001, changes);
    boards.record("", {a, "10.0.0.1"}, LessonStep::SentMail, 1010, changes, "'); DROP TABLE x",
                  "本文\r\n=1+1");
    // A computer without a cookie, known by its network address alone, in a second room: what is
    // archived in the root room below must leave it in place.
    boards.record("room2", {"", "10.0.0.9"}, LessonStep::FollowedTrap, 1020, changes);
    boards.record("", {b, "10.0.0.2"}, LessonStep::Recognised, 1030, changes);
    // Moves both rows of the root room into lesson 1 and empties its board. The step of b that
    // follows therefore starts a new row, with 3000 as its time.
    boards.archive("", "3年B組", 2000, changes);
    boards.record("", {b, "10.0.0.2"}, LessonStep::OpenedOffer, 3000, changes);
    boards.nameComputer("", b, "pc02", changes);
    boards.record("", {std::string(kComputerCookieHexLength, 'c'), ""}, LessonStep::OpenedOffer,
                  3001, changes);
    // The row made just above goes again within the same list of changes, so it must not turn up
    // after the reload.
    boards.removeRow("", std::string(kComputerCookieHexLength, 'c'), changes);
    // Sent before the changes are recorded, and the order matters: the archive among them files
    // the room's mail to spam_Mail that is stored by then. Sent afterwards, it would belong to no
    // lesson.
    NewMail spam = mail("spam_Mail", "会員登録します", "メールを送ります");
    QVERIFY(sendAndWait(*store, spam));
    store->record(changes);
    store->stop();
    store.reset();

    const LessonBoards restored = Restored(reload(dir.path()));
    for (const std::string room : {"", "room2"})
        QCOMPARE(Board(restored, room), Board(boards, room));
    QCOMPARE(Board(restored, "").size(), 5); // the counts, one row, the lesson and its two rows
    // Named after the lesson was filed, so the name belongs to the room and comes back by itself,
    // apart from any filed row.
    QCOMPARE(restored.nameOf("", b), std::string("pc02"));
    // The mail to spam_Mail stored before the archive is filed under it.
    QCOMPARE(
        servertest::countRows(dir.path(), "SELECT count(*) FROM spam_mail WHERE lesson_id = 1"), 1);
}

void TestServerStore::aFolderOfTheFirstReleaseIsMigrated()
{
    // A data folder written by the first release of the server (schema 1): addresses in two
    // rooms, a mail not yet delivered and one to spam_Mail.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(servertest::sourcePath("tests/server/data/v1/pelirow.db"),
                        dir.filePath("pelirow.db")));
    // This reload migrates the copy on disk, so the queries further down already see today's
    // schema.
    StoredState state = reload(dir.path());
    QCOMPARE(state.addresses.size(), std::size_t(4));
    QCOMPARE(state.undelivered.size(), std::size_t(2));
    QCOMPARE(state.undelivered[0].subject, std::string("まだ届いていない"));
    QCOMPARE(state.undelivered[0].body, std::string("一行目\n二行目"));
    QVERIFY(state.lessons.empty() && state.lessonRows.empty());
    // Rooms made by presses of that release stay.
    QCOMPARE(state.rooms, std::vector<std::string>{"room2"});
    QCOMPARE(servertest::countRows(dir.path(), "PRAGMA user_version"), kStoreSchemaVersion);
    QCOMPARE(state.lastMailId, 2);
    // Mail to spam_Mail of that release belongs to no lesson yet. It is the same mail that the
    // archive at the end of the test files under lesson 1.
    QCOMPARE(
        servertest::countRows(dir.path(), "SELECT count(*) FROM spam_mail WHERE lesson_id IS NULL"),
        1);

    // The migrated store takes the lesson's records, and opens again as it is.
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    StoredState loaded;
    Result<StoredState> loadedLoaded = store->load();
    QVERIFY2(loadedLoaded, servertest::whyNot(loadedLoaded));
    loaded = std::move(*loadedLoaded);
    store->start();
    // Starts from empty boards, since the folder brought no rows and no lessons with it. What the
    // store holds of the lesson afterwards must equal these boards alone.
    LessonBoards boards;
    std::vector<Change> changes;
    boards.record("", {std::string(kComputerCookieHexLength, 'a'), ""}, LessonStep::SentMail, 100,
                  changes, "s", "b");
    boards.archive("", "1組", 200, changes);
    store->record(changes);
    store->stop();
    store.reset();
    QCOMPARE(Board(Restored(reload(dir.path())), ""), Board(boards, ""));
    QCOMPARE(
        servertest::countRows(dir.path(), "SELECT count(*) FROM spam_mail WHERE lesson_id = 1"), 1);
}

void TestServerStore::aFolderOfTheLastReleaseIsMigrated()
{
    // Written by the release before sends made again were told apart (schema 3): pc01 sent pc02
    // a mail that a page listed and nobody confirmed; pc03's mail to pc01 was delivered; room2
    // holds a mail for pc09; four computers are pinned; pc01 took the lesson.
    QTemporaryDir dir;
    QVERIFY(copyReleaseFolder("v3", dir));
    const StoredState state = reload(dir.path());
    QCOMPARE(servertest::countRows(dir.path(), "PRAGMA user_version"), kStoreSchemaVersion);
    // Mail 2 is the delivered one. It is left out here, yet the highest id is 3.
    QCOMPARE(undeliveredIds(state), (std::vector<std::int64_t>{1, 3}));
    QCOMPARE(state.undelivered[0].body, std::string("一行目\r\n二行目"));
    QCOMPARE(state.lastMailId, 3);
    // The page outlives the migration with its list, so the mail on it can still be confirmed
    // afterwards.
    QCOMPARE(state.openPages.size(), std::size_t(1));
    QCOMPARE(state.openPages[0].mailIds, std::vector<std::int64_t>{1});
    QVERIFY(state.rooms.empty()); // room2 came from the addresses file, which names it again
    QCOMPARE(state.addresses.size(), std::size_t(4));
    QCOMPARE(state.pins.size(), std::size_t(4));
    QVERIFY(state.pendingSends.empty());
    QCOMPARE(state.lessonRows.size(), std::size_t(1));
    // Mail to spam_Mail that no lesson holds yet, counted for each room; the empty name is the
    // root room.
    QCOMPARE(state.spamMailCounts, (std::vector<std::pair<std::string, std::size_t>>{{"", 1}}));
}

void TestServerStore::aFolderOfSchema4KeepsItsLessons()
{
    // Written by the release before pupils could tell the teacher (schema 4): the lesson "3年A組"
    // filed with pc01 (every step) and pc02 (the offer), then pc02 followed the trap on the new
    // board.
    QTemporaryDir dir;
    QVERIFY(copyReleaseFolder("v4", dir));
    const StoredState state = reload(dir.path());
    QCOMPARE(servertest::countRows(dir.path(), "PRAGMA user_version"), kStoreSchemaVersion);
    QCOMPARE(state.lessonNames.size(), std::size_t(2));
    QCOMPARE(state.lessonRows.size(), std::size_t(1));
    const LessonRow& row = state.lessonRows[0].row;
    QCOMPARE(row.name, std::string("pc02"));
    QVERIFY(row.at(LessonStep::FollowedTrap) != 0);
    // 0 stands for a step not taken. The folder was written before this step existed, so the
    // migration has to fill it in as 0.
    QCOMPARE(row.at(LessonStep::Recognised), std::int64_t(0));
    QCOMPARE(state.lessons.size(), std::size_t(1));
    const ArchivedLesson& lesson = state.lessons[0];
    QCOMPARE(lesson.label, std::string("3年A組"));
    QCOMPARE(lesson.rows.size(), std::size_t(2));
    QCOMPARE(lesson.rows[0]->name, std::string("pc01"));
    QCOMPARE(lesson.rows[0]->subject, std::string("会員登録します"));
    // The first three steps are those schema 4 knew. The fourth, Recognised, is checked on its own
    // below.
    for (std::size_t step = 0; step < 3; ++step)
        QVERIFY(lesson.rows[0]->firstAt[step] != 0);
    QCOMPARE(lesson.rows[0]->at(LessonStep::Recognised), std::int64_t(0));
    QCOMPARE(lesson.rows[1]->name, std::string("pc02"));

    // The migrated folder takes the new step, and gives it back.
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    // The boards go on from what the folder held, so the comparison at the end covers the migrated
    // rows together with the new step.
    LessonBoards boards = Restored(state);
    store->start();
    std::vector<Change> changes;
    // The computer comes back with the cookie this release gives it (the old one no longer counts).
    const std::string cookie(kComputerCookieHexLength, 'e');
    QCOMPARE(boards.record("", {cookie, ""}, LessonStep::Recognised, 4000, changes),
             LessonBoards::RecordResult::Recorded);
    store->record(changes);
    store->stop();
    store.reset();
    QCOMPARE(Board(Restored(reload(dir.path())), ""), Board(boards, ""));
    const StoredState again = reload(dir.path());
    // The row that came from the old folder is still on the board beside the new one, so the new
    // one is looked up by its key and not by its place.
    const auto stored = std::find_if(again.lessonRows.begin(), again.lessonRows.end(),
                                     [&](const StoredLessonRow& r) { return r.row.key == cookie; });
    QVERIFY(stored != again.lessonRows.end());
    QCOMPARE(stored->row.at(LessonStep::Recognised), std::int64_t(4000));
}

void TestServerStore::aFolderOfSchema5TakesAnAnonymousLesson()
{
    // Written by the release before anonymous lessons (schema 5): the lesson "3年A組" filed with
    // pc01 (every step, and it told the teacher) and pc02 (the offer), then pc02 followed the
    // trap on the new board; the teacher's explanation to pc01 and pc01's mail to pc02 not yet
    // delivered; room 3B made on the page, room2 paused, 30 days to keep.
    QTemporaryDir dir;
    QVERIFY(copyReleaseFolder("v5", dir));
    const StoredState state = reload(dir.path());
    QCOMPARE(servertest::countRows(dir.path(), "PRAGMA user_version"), kStoreSchemaVersion);
    QCOMPARE(undeliveredIds(state), (std::vector<std::int64_t>{1, 2}));
    QCOMPARE(state.rooms, std::vector<std::string>{"3B"});
    QCOMPARE(state.pausedRooms, std::vector<std::string>{"room2"});
    QCOMPARE(state.keepDays, std::optional<int>(30));
    QCOMPARE(state.lessonRows.size(), std::size_t(1));
    QCOMPARE(state.lessonRows[0].row.name, std::string("pc02"));
    QVERIFY(state.lessonRows[0].row.at(LessonStep::FollowedTrap) != 0);
    QCOMPARE(state.lessons.size(), std::size_t(1));
    const ArchivedLesson& lesson = state.lessons[0];
    QCOMPARE(lesson.label, std::string("3年A組"));
    QVERIFY(!lesson.anonymous);
    QCOMPARE(lesson.rows.size(), std::size_t(2));
    QCOMPARE(lesson.rows[0]->name, std::string("pc01"));
    QCOMPARE(lesson.rows[0]->subject, std::string("会員登録します"));
    // All four steps this time: schema 5 already had Recognised, and its time has to come through
    // the migration.
    for (std::int64_t at : lesson.rows[0]->firstAt)
        QVERIFY(at != 0);
    // Nothing becomes anonymous through the migration: the rooms and the lesson of the old folder
    // stay as they were.
    QVERIFY(state.anonymousRooms.empty());
    QVERIFY(state.anonymousCounts.empty());

    // The migrated folder takes an anonymous lesson of room2, and gives it back.
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    LessonBoards boards = Restored(state);
    store->start();
    std::vector<Change> changes;
    // Possible because the board of room2 is empty; with something on it the answer would be
    // BoardNotEmpty.
    QCOMPARE(boards.setAnonymous("room2", true, changes), LessonBoards::AnonymityResult::Set);
    const Computer pc{std::string(kComputerCookieHexLength, 'e'), "10.0.0.5"};
    boards.record("room2", pc, LessonStep::OpenedOffer, 5000, changes);
    boards.record("room2", pc, LessonStep::FollowedTrap, 5001, changes);
    // No cookie and another network address than pc, so this is counted as a second computer.
    boards.record("room2", {{}, "10.0.0.6"}, LessonStep::OpenedOffer, 5002, changes);
    QCOMPARE(boards.archive("room2", "3年C組", 5100, changes).outcome,
             LessonBoards::ArchiveResult::Outcome::Archived);
    // After the archive the count starts afresh: pc was counted in the filed lesson and counts
    // again as the first computer of the new board.
    boards.record("room2", pc, LessonStep::Recognised, 5200, changes);
    store->record(changes);
    store->stop();
    store.reset();
    const StoredState again = reload(dir.path());
    QCOMPARE(again.anonymousRooms, std::vector<std::string>{"room2"});
    const LessonBoards restored = Restored(again);
    // The board holds one computer, the one that recognised the fraud at 5200. The lesson holds
    // two computers, two offers opened and one trap followed. Its id is 2 because the folder
    // already had a lesson, and no rows follow it.
    QCOMPARE(Board(restored, "room2"), (QStringList{"counts 1|0|0|0|1 anonymous",
                                                    "lesson 2 3年C組 5100 2|2|1|0|0 anonymous"}));
    QCOMPARE(Board(restored, ""), Board(boards, ""));
}

void TestServerStore::anAnonymousLessonIsKeptAsItsCountsAlone()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    LessonBoards boards;
    std::vector<Change> changes;
    // Records `changes` in the store, and gives back the boards a restart makes of it.
    const auto restart = [&] {
        // If the folder cannot be opened, empty boards come back and the next comparison fails.
        // Otherwise the pending changes are moved out with std::exchange, which leaves `changes`
        // empty, so that a later restart does not store them twice.
        auto storeOpened = Store::open(folder.toStdString());
        if (!storeOpened)
            return LessonBoards();
        (*storeOpened)->start();
        (*storeOpened)->record(std::exchange(changes, {}));
        (*storeOpened)->stop();
        return Restored(reload(folder));
    };
    const std::string cookieA(kComputerCookieHexLength, 'a');
    const std::string cookieB(kComputerCookieHexLength, 'b');
    const Computer pc01{cookieA, "10.0.0.1"};
    const Computer pc02{cookieB, "10.0.0.2"};
    // Both computers were named on the board of an earlier lesson, which was filed.
    boards.nameComputer("", cookieA, "pc01", changes);
    boards.nameComputer("", cookieB, "pc02", changes);
    boards.record("", pc01, LessonStep::OpenedOffer, 1000, changes);
    boards.archive("", "1組", 1100, changes);
    // Writes out what there is so far, to have names in the store that can then be seen to go. The
    // result is not needed: `boards` carries on in memory.
    restart();
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM lesson_name"), 2);

    QCOMPARE(boards.setAnonymous("", true, changes), LessonBoards::AnonymityResult::Set);
    boards.record("", pc01, LessonStep::OpenedOffer, 1200, changes);
    // The subject and body are handed in as for any lesson. That they are not kept is checked in
    // the store further down.
    boards.record("", pc01, LessonStep::SentMail, 1201, changes, "会員登録します", "電話 0123");
    boards.record("", pc02, LessonStep::OpenedOffer, 1202, changes);
    boards.record("", {{}, "10.0.0.3"}, LessonStep::Recognised, 1203, changes);
    boards.archive("", "2組", 1300, changes);
    boards.record("", pc02, LessonStep::FollowedTrap, 1400, changes);
    LessonBoards restored = restart();
    // Lesson 2 counts three computers: two opened the offer, one sent a mail and the third, known
    // by its address, recognised the fraud. The board counts pc02 alone, for the trap. Lesson 1
    // was filed before the room became anonymous and keeps its row, under the name and not the
    // cookie.
    QCOMPARE(Board(restored, ""),
             (QStringList{"counts 1|0|1|0|0 anonymous", "lesson 2 2組 1300 3|2|0|1|1 anonymous",
                          "lesson 1 1組 1100 1|1|0|0|0", "  name:pc01|pc01|"}));
    // Of the anonymous lesson, the store holds counts alone: no key, name, network address or
    // text, and the names stored before it are gone too.
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM lesson_name"), 0);
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM lesson_row"), 0);
    // The one row of lesson 1, which making the room anonymous must not touch.
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM lesson_archived_row"), 1);
    const QStringList rows = RowsOf(folder).in(folder);
    // One set of counts for the board and one for lesson 2.
    QVERIFY(rows.filter(QRegularExpression("^anonymous_count:")).size() == 2);
    // Goes through every column of every table, so a table added later is searched too. pc01 is
    // not among the texts, because lesson 1 rightly holds that name.
    for (const QString& row : rows)
        for (const QString& never :
             {QString::fromStdString(cookieB), QStringLiteral("pc02"), QStringLiteral("10.0.0"),
              QStringLiteral("会員登録します"), QStringLiteral("0123")})
            QVERIFY2(!row.contains(never), qPrintable(row));

    // Which computers were counted is not stored: after a restart a step taken again counts again.
    QCOMPARE(restored.record("", pc02, LessonStep::FollowedTrap, 1500, changes),
             LessonBoards::RecordResult::Recorded);
    // pc02 followed the trap once before the restart and once after it, and counts as two
    // computers. That is the price of storing no list of who was counted.
    QVERIFY(restored.counts("") == (LessonCounts{2, {0, 2, 0, 0}}));
    // Dropping the lessons drops their counts; clearing the room, the board's; then it can be
    // switched off, and rows are recorded again.
    restored.dropLessonsBefore(1350, changes);
    // The lessons of 1100 and 1300 are both gone, but the board still holds its counts, and as
    // long as it does the room cannot be switched.
    QCOMPARE(restored.setAnonymous("", false, changes),
             LessonBoards::AnonymityResult::BoardNotEmpty);
    restart();
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM lesson"), 0);
    // The counts of lesson 2 went with it; the one left is the board's.
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM anonymous_count"), 1);
    restored.clearRoom("", changes);
    QCOMPARE(restored.setAnonymous("", false, changes), LessonBoards::AnonymityResult::Set);
    restored.record("", pc01, LessonStep::OpenedOffer, 1600, changes);
    LessonBoards afterwards = restart();
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM anonymous_count"), 0);
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM anonymous_room"), 0);
    QCOMPARE(servertest::countRows(folder, "SELECT count(*) FROM lesson_row"), 1);
    // A named lesson again, so the row carries the cookie as its key and the time 1600. The name
    // between the two bars is empty, since the stored names went when the room became anonymous.
    QCOMPARE(Board(afterwards, ""),
             (QStringList{"counts 1|1|0|0|0", QString::fromStdString(cookieA + "||1600|0||")}));
}

// One row for each schema before today's: the folder to start from, and the SQL, if any, that
// takes it back to that version.
void TestServerStore::everyEarlierSchemaBecomesTodaysWithItsRows_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("change");
    // Data folders of earlier releases, and what turns one into a store of `version`.
    struct Earlier {
        int version;
        const char* folder;
        const char* change;
    };
    const Earlier earlier[] = {
        {1, "v1", ""},
        // Release 3 added the tables of rooms and pins to those of release 2, and nothing else.
        {2, "v3", "DROP TABLE room; DROP TABLE pin; PRAGMA user_version = 2;"},
        {3, "v3", ""},
        {4, "v4", ""},
        {5, "v5", ""},
        {6, "v6", ""},
        {7, "v7", ""},
        {8, "v8", ""},
    };
    // Every version before today's has its row; one without a folder fails.
    for (int version = 1; version < kStoreSchemaVersion; ++version) {
        // A version without an entry gets a row with an empty folder name, and the test fails on
        // it with a message that says what to add. Raising kStoreSchemaVersion is thus enough to
        // be reminded of the folder.
        const auto found = std::find_if(std::begin(earlier), std::end(earlier),
                                        [&](const Earlier& e) { return e.version == version; });
        const bool known = found != std::end(earlier);
        QTest::addRow("schema %d", version) << version << QString(known ? found->folder : "")
                                            << QByteArray(known ? found->change : "");
    }
}

void TestServerStore::everyEarlierSchemaBecomesTodaysWithItsRows()
{
    QFETCH(int, version);
    QFETCH(QString, folder);
    QFETCH(QByteArray, change);
    QVERIFY2(!folder.isEmpty(), "no data folder of this schema to migrate: add one to the table");
    QTemporaryDir today;
    {
        // Opening a new folder is enough to create its tables. It serves as the pattern that each
        // migrated folder has to match.
        const auto store = Store::open(today.path().toStdString());
        QVERIFY2(store, servertest::whyNot(store));
    }
    QTemporaryDir dir;
    QVERIFY(copyReleaseFolder(folder, dir));
    if (!change.isEmpty())
        QVERIFY(servertest::runSql(dir.path(), change.constData()));
    // Makes sure of the starting point: the folder really is of the version named, and its tables
    // do differ from today's, so there is something to migrate.
    QCOMPARE(servertest::countRows(dir.path(), "PRAGMA user_version"), version);
    QVERIFY(tablesOf(dir.path()) != tablesOf(today.path()));
    // Has to be built before the store opens the folder, while the old columns are there to be
    // listed. Built afterwards it would include new columns, and the rows could not match those of
    // before.
    const RowsOf rowsOf(dir.path());
    const QStringList before = rowsOf.in(dir.path());
    QSet<QString> tablesWithRows;
    for (const QString& row : before)
        tablesWithRows.insert(row.section(':', 0, 0));
    // A folder with hardly any rows would pass whatever a migration did to them, so at least three
    // tables have to hold some.
    QVERIFY2(tablesWithRows.size() >= 3, qPrintable(before.join('\n')));
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    StoredState state;
    Result<StoredState> stateLoaded = store->load();
    QVERIFY2(stateLoaded, servertest::whyNot(stateLoaded));
    state = std::move(*stateLoaded);
    store->stop();
    store.reset();
    QCOMPARE(servertest::countRows(dir.path(), "PRAGMA user_version"), kStoreSchemaVersion);
    // The same tables as a new store's, column for column, and every row that was there.
    QCOMPARE(tablesOf(dir.path()), tablesOf(today.path()));
    // The old columns of the old tables, read from the migrated file: each row is there with its
    // values, and none was added to these tables.
    QCOMPARE(rowsOf.in(dir.path()), before);
    // The rows survive as rows, and load() also hands them out: as many addresses as the old table
    // had.
    QCOMPARE(state.addresses.size(),
             std::size_t(before.filter(QRegularExpression("^address:")).size()));
}

void TestServerStore::pendingSendsAreThereAfterReopening()
{
    QTemporaryDir dir;
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    store->start();
    const std::string a(32, 'a');
    const std::string b(32, 'b');
    // The same reply page for three sends, told apart by room and address.
    QVERIFY(
        commitAndWait(*store, {SendPending{"", "pc02", a, "d1"}, SendPending{"", "pc03", a, "d2"},
                               SendPending{"room2", "pc02", a, "d3"}}));
    // A send made again waits under its new reply page; another is acknowledged; a removed
    // room takes its own with it.
    QVERIFY(commitAndWait(*store, {SendPending{"", "pc02", b, "d1"}, SendAcknowledged{"", "pc03"},
                                   RoomRemoved{"room2"}}));
    store->stop();
    const StoredState state = reload(dir.path());
    // Of the three, pc03's was acknowledged and room2's went with the room. pc02's is one entry
    // still: the second send took the place of the first, with page b in place of a.
    QCOMPARE(state.pendingSends.size(), std::size_t(1));
    const StoredPendingSend& pending = state.pendingSends.front();
    // The room is empty, hence the bar at the start.
    QCOMPARE(pending.room + "|" + pending.address + "|" + pending.token + "|" + pending.digest,
             "|pc02|" + b + "|d1");
}

void TestServerStore::aFailedCommitKeepsNothingUntilRecovered()
{
    QTemporaryDir dir;
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    store->start();
    // Committed while there is room on the disk. This mail is what recovery has to give back,
    // unchanged.
    QVERIFY(sendAndWait(*store, mail("pc01", "before", "b", 1)));
    const std::string page(32, 'a');
    {
        // The limit holds to the end of this block. The store was opened and started before it, so
        // what fails is the commit and not the opening.
        NoRoomOnDisk full;
        QVERIFY(full.ok());
        // A delivery, a page and a mail in one job: none of it is kept.
        QVERIFY(!commitAndWait(*store, {MailDelivered{{1}}, PageIssued{"", "pc01", page, {1}}},
                               mail("pc01", "during", "d", 2)));
        // A failed commit leaves the store in a failed state, and recovering fails too as long as
        // nothing can be written.
        QVERIFY(store->failed());
        QVERIFY(!recoverAndWait(*store).first);
    }
    // Working again, the store still writes nothing until it has been recovered...
    QVERIFY(!commitAndWait(*store, {AddressAdded{"", "pc05"}}));
    // ...which hands back exactly what was committed.
    auto [recovered, state] = recoverAndWait(*store);
    QVERIFY(recovered);
    // Recovery hands back the committed state but does not set the store to work again; that takes
    // resume().
    QVERIFY(store->failed());
    // Mail 1 is waiting again: its delivery was part of the job that failed, and was undone
    // together with the page and mail 2.
    QCOMPARE(undeliveredIds(state), std::vector<std::int64_t>{1});
    QVERIFY(state.openPages.empty());
    QVERIFY(state.addresses.empty());
    // The failed mail used up no number, so id 2 can be given again below.
    QCOMPARE(state.lastMailId, 1);

    store->resume();
    QVERIFY(!store->failed());
    QVERIFY(sendAndWait(*store, mail("pc01", "after", "a", 2)));
    store->stop();
    QCOMPARE(undeliveredIds(reload(dir.path())), (std::vector<std::int64_t>{1, 2}));
}

void TestServerStore::retentionDeletesExactlyWhatIsOldAndDelivered()
{
    QTemporaryDir dir;
    auto storeOpened = Store::open(dir.path().toStdString());
    QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
    auto store = std::move(*storeOpened);
    store->start();
    constexpr std::int64_t kDay = 24 * 3600;
    constexpr std::int64_t kNow = 1797416100;
    // Mail delivered 40 and 20 days ago and just now, one never delivered from 60 days ago,
    // one withdrawn.
    const auto sent = [&](std::int64_t id, std::int64_t deliveredAgo) {
        // `deliveredAgo` is in seconds: 0 is just now, and a negative value means not delivered,
        // which the store knows by a deliveredAt of 0. All five were sent 60 days ago, so their
        // age alone cannot decide which goes.
        NewMail m = mail("pc01", "s" + std::to_string(id), "b", id);
        m.sentAt = kNow - 60 * kDay;
        m.deliveredAt = deliveredAgo < 0 ? 0 : kNow - deliveredAgo;
        return m;
    };
    QVERIFY(commitAndWait(*store, {}, sent(1, 40 * kDay)));
    QVERIFY(commitAndWait(*store, {}, sent(2, 20 * kDay)));
    QVERIFY(commitAndWait(*store, {}, sent(3, 0)));
    QVERIFY(commitAndWait(*store, {}, sent(4, -1)));
    // Withdraws mail 4 in the same commit that stores mail 5.
    QVERIFY(commitAndWait(*store, {MailWithdrawn{4}}, sent(5, -1)));
    // Lessons archived 40 and 10 days ago.
    LessonBoards boards;
    std::vector<Change> changes;
    // The older lesson comes first, as it would in use, and is the one dropped later. Filing it
    // empties the board for the next.
    for (const std::int64_t ago : {40 * kDay, 10 * kDay}) {
        boards.record("", {std::string(kComputerCookieHexLength, 'a'), ""}, LessonStep::SentMail,
                      kNow - ago, changes, "s", "b");
        boards.archive("", "1組", kNow - ago, changes);
    }
    store->record(changes);

    // Keep 30 days: what was delivered or archived before goes, and nothing else.
    const std::int64_t before = kNow - 30 * kDay;
    // What is in the list has been handed to the store already; clearing it keeps the next
    // record() from repeating it.
    changes.clear();
    boards.dropLessonsBefore(before, changes);
    // One of the two lessons lies before the limit, 40 days against 30, and dropping it is one
    // change.
    QCOMPARE(changes.size(), std::size_t(1));
    store->record(changes);
    QVERIFY(commitAndWait(*store, {MailExpired{before}}));
    store->stop();
    // Delivered 40 days ago, before the limit. The others stay: 2 was delivered 20 days ago, 3
    // just now and 5 not at all.
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail WHERE id = 1"), 0);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail WHERE id IN (2, 3, 5)"),
             3);
    const StoredState state = reload(dir.path());
    // The mail never delivered is there, whatever its age; the withdrawn one is not waiting.
    QCOMPARE(undeliveredIds(state), std::vector<std::int64_t>{5});
    // Withdrawn is not deleted: the mail is no longer waiting, but its row is kept.
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail WHERE id = 4"), 1);
    QCOMPARE(state.lessons.size(), std::size_t(1));
    QCOMPARE(state.lessons.front().archivedAt, kNow - 10 * kDay);
}

namespace {

// The lines of everythingStored() below, one per fact.
QString roomText(const std::string& room)
{
    // The root room has an empty name, which would be hard to see in a failed comparison, so it
    // gets a word.
    return room.empty() ? QStringLiteral("root") : QString::fromStdString(room);
}

QString joined(const std::vector<std::string>& parts)
{
    QStringList out;
    for (const std::string& part : parts)
        out << QString::fromStdString(part);
    return out.join('|');
}

// This and the functions below make the lines both of what is stored and of what a case expects,
// so the two cannot drift apart in their format.
QString pinLine(const std::string& room, const std::string& address, const AddressPin& pin)
{
    return "pin " + roomText(room) + "|" +
           joined({address, pin.cookie, pin.networkAddress, std::to_string(pin.pinnedSince),
                   std::to_string(pin.lastSeen)});
}

QString pageLine(const std::string& room, const std::string& address, const std::string& token,
                 const std::vector<std::int64_t>& mailIds)
{
    QStringList ids;
    for (std::int64_t id : mailIds)
        ids << QString::number(id);
    return "page " + roomText(room) + "|" + joined({address, token}) + "|" + ids.join(',');
}

QString pendingLine(const std::string& room, const std::string& address, const std::string& token,
                    const std::string& digest)
{
    return "pending " + roomText(room) + "|" + joined({address, token, digest});
}

// Has the times of all steps, where Board() above shows two, so that a step lost in storing is
// noticed.
QString rowText(const LessonRow& row)
{
    std::vector<std::string> parts{row.key, row.name};
    for (std::int64_t at : row.firstAt)
        parts.push_back(std::to_string(at));
    parts.push_back(row.subject);
    parts.push_back(row.body);
    return joined(parts);
}

QString rowLine(const std::string& room, const LessonRow& row)
{
    return "row " + roomText(room) + "|" + rowText(row);
}

QString nameLine(const std::string& room, const std::string& key, const std::string& name)
{
    return "name " + roomText(room) + "|" + joined({key, name});
}

QStringList lessonLines(const ArchivedLesson& lesson)
{
    // Rows carry their position in the lesson. The caller sorts all lines, and without the number
    // a change in the order of the rows would go unseen.
    QStringList out{QStringLiteral("lesson %1 ").arg(lesson.id) + roomText(lesson.room) + "|" +
                    joined({lesson.label, std::to_string(lesson.archivedAt)})};
    if (lesson.anonymous)
        out << QStringLiteral("lesson %1 anonymous ").arg(lesson.id) + countsText(lesson.counts);
    for (std::size_t i = 0; i < lesson.rows.size(); ++i)
        out << QStringLiteral("lesson %1 row %2 ").arg(lesson.id).arg(i) + rowText(*lesson.rows[i]);
    return out;
}

// Everything a reload of the store in `folder` hands back, a line per fact, sorted; with the
// rows of the mail tables, which also hold what a reload leaves out (delivered and filed mail).
QStringList everythingStored(const QString& folder)
{
    // Reads through load() first, which would also migrate an old folder, and then counts rows by
    // SQL. The folder must not be held by a store at this point.
    const StoredState state = reload(folder);
    QStringList out;
    for (const std::string& room : state.rooms)
        out << "room " + roomText(room);
    for (const StoredPin& pin : state.pins)
        out << pinLine(pin.room, pin.address, pin.pin);
    for (const auto& [room, address] : state.addresses)
        out << "address " + roomText(room) + "|" + QString::fromStdString(address);
    // The id and the room are enough here; that the text of a mail comes back is the business of
    // sentMailIsThereAfterReopening().
    for (const StoredMail& mail : state.undelivered)
        out << QStringLiteral("waiting %1 in ").arg(mail.id) + roomText(mail.room);
    for (const StoredPage& page : state.openPages)
        out << pageLine(page.room, page.address, page.token, page.mailIds);
    for (const StoredPendingSend& send : state.pendingSends)
        out << pendingLine(send.room, send.address, send.token, send.digest);
    out << QStringLiteral("last mail id %1").arg(state.lastMailId);
    for (const auto& [room, count] : state.spamMailCounts)
        out << QStringLiteral("unfiled spam %1 in ").arg(count) + roomText(room);
    for (const std::string& room : state.pausedRooms)
        out << "paused " + roomText(room);
    if (state.keepDays)
        out << QStringLiteral("keep days %1").arg(*state.keepDays);
    for (const StoredLessonName& name : state.lessonNames)
        out << nameLine(name.room, name.key, name.name);
    for (const StoredLessonRow& row : state.lessonRows)
        out << rowLine(row.room, row.row);
    for (const ArchivedLesson& lesson : state.lessons)
        out << lessonLines(lesson);
    for (const std::string& room : state.anonymousRooms)
        out << "anonymous " + roomText(room);
    for (const auto& [room, counts] : state.anonymousCounts)
        out << "anonymous board " + roomText(room) + "|" + countsText(counts);
    for (const TeacherSession& session : state.sessions)
        out << QStringLiteral("session %1|%2|%3|%4|%5")
                   .arg(QString::fromStdString(session.tokenHash),
                        QString::fromStdString(session.account),
                        QString::fromStdString(session.label))
                   .arg(session.startedAt)
                   .arg(session.lastUse);
    for (const auto& [room, school] : state.roomSchools)
        out << "school " + roomText(room) + "|" + QString::fromStdString(school);
    for (const auto& [room, language] : state.roomLanguages)
        out << "language " + roomText(room) + "|" + QString::fromUtf8(languageTag(language));
    for (const std::string& room : state.browserRooms)
        out << "browsers " + roomText(room);
    // Entries of the audit are compared by their number alone. The same goes for the two mail
    // tables, where the count shows whether a mail is gone or merely no longer waiting.
    out << QStringLiteral("audit rows %1")
               .arg(servertest::countRows(folder, "SELECT count(*) FROM audit"));
    out << QStringLiteral("mail rows %1")
               .arg(servertest::countRows(folder, "SELECT count(*) FROM mail"));
    out << QStringLiteral("spam rows %1")
               .arg(servertest::countRows(folder, "SELECT count(*) FROM spam_mail"));
    out.sort();
    return out;
}

// What every case of everyKindOfChangeIsKeptAcrossAReopen starts from: four mails and two to
// spam_Mail, in the root room and in r2, one delivered 40 days ago...
constexpr std::int64_t kCaseNow = 1797416100;
constexpr std::int64_t kCaseDay = 24 * 3600;
// Each page, reply and key repeats a letter of its own, so that a line in a failed comparison
// tells at once which one it is about.
const std::string kPageB(32, 'b');
const std::string kPageE(32, 'e');
const std::string kReplyD(32, 'd');
const std::string kKeyA(kComputerCookieHexLength, 'a');
const std::string kKeyB(kComputerCookieHexLength, 'b');
const AddressPin kPinOfPc03{std::string(kComputerCookieHexLength, 'c'), "10.0.0.3", 1000, 1100};
// A pin without a cookie, held by the network address alone.
const AddressPin kPinOfPc04{"", "10.0.0.4", 1000, 1000};

LessonRowPtr lessonRow(const std::string& key, const std::string& name, std::int64_t offerAt,
                       std::string subject = {}, std::string body = {})
{
    auto row = std::make_shared<LessonRow>();
    row->key = key;
    row->name = name;
    // The step is found through stepIndex(), and the steps not set here stay 0. A subject means
    // that the mail was sent too, five seconds after the offer: kRowA, with its offer at 1000, has
    // 1005 for that.
    row->firstAt[stepIndex(LessonStep::OpenedOffer)] = offerAt;
    if (!subject.empty())
        row->firstAt[stepIndex(LessonStep::SentMail)] = offerAt + 5;
    row->subject = std::move(subject);
    row->body = std::move(body);
    return row;
}

// Used both in the changes and in the lines expected of them. Constants of one source file are
// initialised from top to bottom, so the keys above have to stay above the rows, and the rows
// above the lessons made from them.
const LessonRowPtr kRowA = lessonRow(kKeyA, "pc01", 1000, "会員登録", "本文");
const LessonRowPtr kRowC = lessonRow("address:10.0.0.9", "", 1200);

ArchivedLessonPtr archivedLesson(std::int64_t id, const std::string& room,
                                 std::vector<LessonRowPtr> rows)
{
    // The time follows from the id, 2007 for lesson 7, so two lessons of these cases do not share
    // one.
    auto lesson = std::make_shared<ArchivedLesson>();
    lesson->id = id;
    lesson->room = room;
    lesson->label = "3年B組";
    lesson->archivedAt = 2000 + id;
    lesson->rows = std::move(rows);
    return lesson;
}

const ArchivedLessonPtr kLesson7 = archivedLesson(7, "r2", {kRowC});

LessonCountsPtr countsOf(std::size_t computers, std::array<std::size_t, kLessonStepCount> steps)
{
    auto counts = std::make_shared<LessonCounts>();
    counts->computers = computers;
    counts->steps = steps;
    return counts;
}

// A lesson filed from an anonymous board: counts, no rows.
ArchivedLessonPtr anonymousLesson(std::int64_t id, const std::string& room,
                                  const LessonCountsPtr& counts)
{
    // Starts from a copy of an ordinary lesson without rows, then adds the mark and the counts.
    auto lesson = std::make_shared<ArchivedLesson>(*archivedLesson(id, room, {}));
    lesson->anonymous = true;
    lesson->counts = *counts;
    return lesson;
}

// Different numbers for the filed lesson and for the board, so that a mix-up of the two shows.
const LessonCountsPtr kFiledCounts = countsOf(3, {3, 2, 1, 1});
const LessonCountsPtr kBoardCounts = countsOf(2, {2, 1, 0, 1});
const ArchivedLessonPtr kLesson9 = anonymousLesson(9, "r2", kFiledCounts);

std::vector<NewMail> caseMails()
{
    // The places count from 0: mails[2] is mail 3, the delivered one, mails[3] is mail 4, and
    // mails[5] is the second to spam_Mail. So mails 1 and 2 wait in the root room, mail 4 waits in
    // r2, and each of the two rooms has one mail to spam_Mail.
    std::vector<NewMail> mails{mail("pc01", "s", "b", 1), mail("pc02", "s", "b", 2),
                               mail("pc01", "s", "b", 3), mail("pc03", "s", "b", 4),
                               mail("spam_Mail"),         mail("spam_Mail")};
    mails[2].deliveredAt = kCaseNow - 40 * kCaseDay;
    mails[3].room = "r2";
    mails[5].room = "r2";
    return mails;
}

// ...and r2 made and paused, addresses, open pages, a send waiting for its reply, two pins, a
// named computer's row on the root room's board and a lesson of r2 that took r2's mail to
// spam_Mail; then r2's lesson made anonymous, filed once as its counts and counting again.
std::vector<Change> caseChanges()
{
    // The order is part of the setup. Lesson 7 is filed before r2 becomes anonymous, so it takes
    // the mail to spam_Mail of r2 with it; otherwise the switch would delete that mail as unfiled.
    // Filing lesson 9 empties the board of r2, and the last change fills it again with other
    // counts.
    return {RoomMade{"r2"},
            SessionOpened{{"h1", "suzuki", "lab1", 1000, 1000}},
            RoomSchoolSet{"r2", "north"},
            RoomLanguageSet{"r2", Language::English},
            RoomBrowsersCounted{"r2", true},
            Audited{{0, 1000, "suzuki", "teacher", "north", "r2", "pause-sending paused=1"}},
            AddressAdded{"", "pc01"},
            AddressAdded{"r2", "pc03"},
            PageIssued{"", "pc02", kPageB, {2}},
            PageIssued{"r2", "pc03", kPageE, {4}},
            SendPending{"r2", "pc03", kReplyD, "d2"},
            SendingPaused{"r2"},
            AddressPinned{"r2", "pc03", kPinOfPc03},
            AddressPinned{"", "pc04", kPinOfPc04},
            StepRecorded{"", kRowA},
            ComputerNamed{"", kKeyA, "pc01", nullptr},
            StepRecorded{"r2", kRowC},
            LessonArchived{kLesson7},
            LessonAnonymitySet{"r2", true},
            AnonymousCounted{"r2", kFiledCounts},
            LessonArchived{kLesson9},
            AnonymousCounted{"r2", kBoardCounts}};
}

} // namespace

void TestServerStore::everyKindOfChangeIsKeptAcrossAReopen_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("gone");  // lines of everythingStored() it takes away
    QTest::addColumn<QStringList>("added"); // and those it adds
    // A case is a difference: the lines a change takes out of the starting state and those it puts
    // in. Something that changes its value stands in both.
    struct Case {
        const char* name;
        Change change;
        QStringList gone;
        QStringList added;
    };
    const std::string pageA(32, 'a');
    const std::string replyC(32, 'c');
    // The same cookie at another network address, against the pin below, where nothing but the
    // time last seen is new.
    const AddressPin moved{kPinOfPc03.cookie, "10.0.0.30", 1000, 1200};
    const AddressPin seen{kPinOfPc03.cookie, "10.0.0.3", 1000, 1160};
    const AddressPin fresh{std::string(kComputerCookieHexLength, 'f'), "10.0.0.1", 3000, 3000};
    // The same row before and after it gets its name. Both have the same key, so storing the named
    // one has to leave a single row.
    const LessonRowPtr rowB = lessonRow(kKeyB, "", 1300);
    const LessonRowPtr namedB = lessonRow(kKeyB, "pc02", 1300);
    // Holds the one row of the root room's board, which has to be off the board once the lesson is
    // filed.
    const ArchivedLessonPtr lesson8 = archivedLesson(8, "", {kRowA});
    // Figures here follow from the starting state. RoomMailCleared leaves 1 of 4 mails, because
    // mails 1 to 3 are of the root room, and 1 of 2 to spam_Mail. MailExpired, at 30 days, takes
    // mail 3, delivered 40 days before, so 4 become 3. The two limits of 1001 lie one second after
    // the session's last use and the audit entry, both at 1000. What a case does not list, such as
    // the last mail id after clearing a room, must stay as it was.
    const std::vector<Case> cases{
        {"AddressAdded", AddressAdded{"r2", "pc05"}, {}, {"address r2|pc05"}},
        {"AddressRemoved", AddressRemoved{"r2", "pc03"}, {"address r2|pc03"}, {}},
        {"MailDelivered", MailDelivered{{1}}, {"waiting 1 in root"}, {}},
        {"PageIssued",
         PageIssued{"", "pc01", pageA, {1, 2}},
         {},
         {pageLine("", "pc01", pageA, {1, 2})}},
        {"PageDropped", PageDropped{kPageB}, {pageLine("", "pc02", kPageB, {2})}, {}},
        {"RoomMade", RoomMade{"r3"}, {}, {"room r3"}},
        // Its mail and its lessons stay; whether it counted browsers goes with it.
        {"RoomRemoved",
         RoomRemoved{"r2"},
         {"room r2", "address r2|pc03", pageLine("r2", "pc03", kPageE, {4}),
          pendingLine("r2", "pc03", kReplyD, "d2"), "paused r2", pinLine("r2", "pc03", kPinOfPc03),
          "browsers r2"},
         {}},
        {"SendPending",
         SendPending{"", "pc01", replyC, "d1"},
         {},
         {pendingLine("", "pc01", replyC, "d1")}},
        {"SendAcknowledged",
         SendAcknowledged{"r2", "pc03"},
         {pendingLine("r2", "pc03", kReplyD, "d2")},
         {}},
        {"SendingPaused", SendingPaused{""}, {}, {"paused root"}},
        {"SendingResumed", SendingResumed{"r2"}, {"paused r2"}, {}},
        {"MailWithdrawn", MailWithdrawn{2}, {"waiting 2 in root"}, {}},
        {"RoomMailCleared",
         RoomMailCleared{""},
         {"waiting 1 in root", "waiting 2 in root", pageLine("", "pc02", kPageB, {2}),
          "unfiled spam 1 in root", "mail rows 4", "spam rows 2"},
         {"mail rows 1", "spam rows 1"}},
        {"MailExpired", MailExpired{kCaseNow - 30 * kCaseDay}, {"mail rows 4"}, {"mail rows 3"}},
        {"KeepDaysSet", KeepDaysSet{30}, {}, {"keep days 30"}},
        {"StepRecorded", StepRecorded{"", rowB}, {}, {rowLine("", *rowB)}},
        {"RowRemoved", RowRemoved{"", kKeyA}, {rowLine("", *kRowA)}, {}},
        {"ComputerNamed",
         ComputerNamed{"", kKeyB, "pc02", namedB},
         {},
         {nameLine("", kKeyB, "pc02"), rowLine("", *namedB)}},
        {"NameForgotten", NameForgotten{"", kKeyA}, {nameLine("", kKeyA, "pc01")}, {}},
        // The board is emptied, and the room's mail to spam_Mail filed under the lesson.
        {"LessonArchived",
         LessonArchived{lesson8},
         {rowLine("", *kRowA), "unfiled spam 1 in root"},
         lessonLines(*lesson8)},
        // The room's mail to spam_Mail that no lesson holds goes with it.
        {"LessonAnonymitySet",
         LessonAnonymitySet{"", true},
         {"unfiled spam 1 in root", "spam rows 2"},
         {"anonymous root", "spam rows 1"}},
        {"AnonymousCounted",
         AnonymousCounted{"r2", countsOf(3, {3, 1, 0, 2})},
         {"anonymous board r2|" + countsText(*kBoardCounts)},
         {"anonymous board r2|3|3|1|0|2"}},
        // Its mail to spam_Mail goes with it.
        {"LessonDropped",
         LessonDropped{"r2", 7},
         lessonLines(*kLesson7) << "spam rows 2",
         {"spam rows 1"}},
        {"AddressPinned", AddressPinned{"", "pc01", fresh}, {}, {pinLine("", "pc01", fresh)}},
        {"PinMoved",
         PinMoved{"r2", "pc03", moved},
         {pinLine("r2", "pc03", kPinOfPc03)},
         {pinLine("r2", "pc03", moved)}},
        {"PinSeen",
         PinSeen{"r2", "pc03", seen},
         {pinLine("r2", "pc03", kPinOfPc03)},
         {pinLine("r2", "pc03", seen)}},
        {"PinReleased", PinReleased{"r2", "pc03"}, {pinLine("r2", "pc03", kPinOfPc03)}, {}},
        {"PinRemoved", PinRemoved{"", "pc04"}, {pinLine("", "pc04", kPinOfPc04)}, {}},
        {"SessionOpened",
         SessionOpened{{"h2", "tanaka", "lab2", 2000, 2000}},
         {},
         {"session h2|tanaka|lab2|2000|2000"}},
        {"SessionUsed",
         SessionUsed{"h1", 1500},
         {"session h1|suzuki|lab1|1000|1000"},
         {"session h1|suzuki|lab1|1000|1500"}},
        {"SessionEnded", SessionEnded{"h1"}, {"session h1|suzuki|lab1|1000|1000"}, {}},
        {"SessionsExpired", SessionsExpired{1001}, {"session h1|suzuki|lab1|1000|1000"}, {}},
        {"RoomSchoolSet", RoomSchoolSet{"r2", "south"}, {"school r2|north"}, {"school r2|south"}},
        {"RoomLanguageSet",
         RoomLanguageSet{"r2", Language::Japanese},
         {"language r2|en"},
         {"language r2|ja"}},
        {"RoomBrowsersCounted", RoomBrowsersCounted{"r2", false}, {"browsers r2"}, {}},
        {"Audited",
         Audited{{0, 2000, "admin", "district", "", "", "keep-days days=30"}},
         {"audit rows 1"},
         {"audit rows 2"}},
        {"AuditExpired", AuditExpired{1001}, {"audit rows 1"}, {"audit rows 0"}},
    };
    // Every kind of change has its case; one without fails.
    for (std::size_t kind = 0; kind < std::variant_size_v<Change>; ++kind) {
        // index() is the position of the alternative in the variant, so the loop meets each kind
        // once, whatever the order of the cases. A kind without a case gets a row with two empty
        // lists, which the test refuses at once.
        const auto found = std::find_if(cases.begin(), cases.end(),
                                        [&](const Case& c) { return c.change.index() == kind; });
        if (found == cases.end())
            QTest::addRow("kind %d", int(kind)) << Change{} << QStringList() << QStringList();
        else
            QTest::newRow(found->name) << found->change << found->gone << found->added;
    }
}

void TestServerStore::everyKindOfChangeIsKeptAcrossAReopen()
{
    QFETCH(Change, change);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, added);
    QVERIFY2(!gone.isEmpty() || !added.isEmpty(),
             "no case for this kind of change: add one to the table");
    QTemporaryDir dir;
    {
        auto storeOpened = Store::open(dir.path().toStdString());
        QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
        auto store = std::move(*storeOpened);
        store->start();
        // The mails go in first, one commit each, because the changes after them act on stored
        // mail: the pages list it and the filed lesson takes it along.
        for (NewMail& m : caseMails())
            QVERIFY(sendAndWait(*store, std::move(m)));
        QVERIFY(commitAndWait(*store, caseChanges()));
    }
    const QStringList before = everythingStored(dir.path());
    // A line that was not there could not be taken away, and removeOne() would pass over it
    // without a word. A mistake in a case's `gone` list is reported here instead.
    for (const QString& line : gone)
        QVERIFY2(before.contains(line), qPrintable("not stored before the change: " + line));
    QStringList expected = before;
    // Takes out one copy and no more, so a line that appears twice is still expected once.
    for (const QString& line : gone)
        expected.removeOne(line);
    expected << added;
    expected.sort();
    {
        auto storeOpened = Store::open(dir.path().toStdString());
        QVERIFY2(storeOpened, servertest::whyNot(storeOpened));
        auto store = std::move(*storeOpened);
        store->start();
        // The change is applied alone, by a store that was just opened on the folder, so it acts
        // on what is in the file and not on anything left in memory.
        QVERIFY(commitAndWait(*store, {change}));
    }
    // Compares all the lines, not merely those of the case, so a change that touches something
    // else as well fails here.
    QCOMPARE(everythingStored(dir.path()), expected);
}

QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_server_store.moc"
