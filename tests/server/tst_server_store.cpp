#include "ServerTestKit.h"
#include "store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <sqlite3.h>

using namespace pelirow::server;

namespace {

SendResult sendAndWait(Store& store, NewMail mail)
{
    std::promise<SendResult> promise;
    auto future = promise.get_future();
    store.send(std::move(mail), [&promise](SendResult r) { promise.set_value(r); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return {};
    return future.get();
}

NewMail mail(const std::string& to, const std::string& subject = "lunch",
             const std::string& body = "see you at noon")
{
    NewMail m;
    m.room = "";
    m.sender = "pc02";
    m.recipient = to;
    m.dateText = "2026/12/16 10:15";
    m.sentAt = 1797416100;
    m.subject = subject;
    m.body = body;
    return m;
}

StoredState reload(const QString& folder)
{
    std::string error;
    auto store = Store::open(folder.toStdString(), error);
    StoredState state;
    if (!store || !store->load(state, error))
        qWarning("reload failed: %s", error.c_str());
    return state;
}


} // namespace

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
};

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
    QTest::newRow("japanese and markers") << "会員登録します"
                                          << "#c##s##WebMailNameEnd#\r\nline";
}

void TestServerStore::sentMailIsThereAfterReopening()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QTemporaryDir dir;
    {
        std::string error;
        auto store = Store::open(dir.path().toStdString(), error);
        QVERIFY2(store, error.c_str());
        store->start();
        const SendResult r =
            sendAndWait(*store, mail("pc01", subject.toStdString(), body.toStdString()));
        QVERIFY(r.ok);
        QVERIFY(r.id > 0);
    }
    const StoredState state = reload(dir.path());
    QCOMPARE(state.undelivered.size(), std::size_t(1));
    const StoredMail& m = state.undelivered.front();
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
        std::string error;
        auto store = Store::open(dir.path().toStdString(), error);
        QVERIFY(store);
        store->start();
        const SendResult first = sendAndWait(*store, mail("pc01"));
        const SendResult second = sendAndWait(*store, mail("pc01"));
        QVERIFY(first.ok && second.ok);
        store->record({{Change::Kind::AddressAdded, "", "pc01", {}, {}},
                       {Change::Kind::Delivered, "", "pc01", {}, {first.id}}});
        store->stop();
        const StoredState state = reload(dir.path());
        QCOMPARE(state.undelivered.size(), std::size_t(1));
        QCOMPARE(state.undelivered.front().id, second.id);
        QCOMPARE(state.addresses.size(), std::size_t(1));
    }
}

void TestServerStore::openPagesAreRememberedUntilDropped()
{
    QTemporaryDir dir;
    std::string error;
    {
        auto store = Store::open(dir.path().toStdString(), error);
        QVERIFY(store);
        store->start();
        store->record({{Change::Kind::PageIssued, "r1", "pc01", std::string(32, 'a'), {3, 4}},
                       {Change::Kind::PageIssued, "r1", "pc01", std::string(32, 'b'), {5}}});
        store->record({{Change::Kind::PageDropped, "r1", "pc01", std::string(32, 'a'), {}}});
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
        std::string error;
        auto store = Store::open(dir.path().toStdString(), error);
        QVERIFY(store);
        store->start();
        QVERIFY(sendAndWait(*store, mail("spam_Mail", "会員登録します", "メールを送ります")).ok);
    }
    QVERIFY(reload(dir.path()).undelivered.empty());
    QCOMPARE(servertest::countRows(
                 dir.path(), "SELECT count(*) FROM spam_mail WHERE subject = '会員登録します'"),
             1);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail"), 0);
}

void TestServerStore::manySendsShareCommits()
{
    QTemporaryDir dir;
    std::string error;
    auto store = Store::open(dir.path().toStdString(), error);
    QVERIFY(store);
    store->start();
    constexpr int kSends = 200;
    std::vector<std::promise<SendResult>> promises(kSends);
    for (int i = 0; i < kSends; ++i)
        store->send(mail("pc01", "s" + std::to_string(i)),
                    [&promises, i](SendResult r) { promises[i].set_value(r); });
    std::set<std::int64_t> ids;
    for (auto& p : promises) {
        auto f = p.get_future();
        QVERIFY(f.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        const SendResult r = f.get();
        QVERIFY(r.ok);
        ids.insert(r.id);
    }
    QCOMPARE(ids.size(), std::size_t(kSends));
    store->stop();
    QCOMPARE(reload(dir.path()).undelivered.size(), std::size_t(kSends));
}

void TestServerStore::secondServerOnTheSameFolderIsRefused()
{
    QTemporaryDir dir;
    std::string error;
    auto first = Store::open(dir.path().toStdString(), error);
    QVERIFY(first);
    auto second = Store::open(dir.path().toStdString(), error);
    QVERIFY(!second);
    QVERIFY2(QString::fromStdString(error).contains("in use by another pelirow-server"),
             error.c_str());
    first.reset();
    QVERIFY(Store::open(dir.path().toStdString(), error));
}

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
    if (setup == "garbage") {
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        before = QByteArray(8192, 'x');
        f.write(before);
    } else if (setup == "newer") {
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(db.toUtf8().constData(), &handle), SQLITE_OK);
        QCOMPARE(sqlite3_exec(handle, "CREATE TABLE future(x); PRAGMA user_version=9;", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(handle);
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    } else {
        folder = dir.filePath("plain-file");
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    std::string error;
    QVERIFY(!Store::open(folder.toStdString(), error));
    QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
    if (!before.isEmpty()) {
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
}

QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_server_store.moc"
