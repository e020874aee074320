// The teachers' sessions: what the store keeps of them, when they end, and their bounds.

#include "sessions.h"

#include <QSet>
#include <QTest>
#include <algorithm>
#include <variant>

using namespace pelirow::server;

namespace {

// The tests pass every clock reading in by hand, as seconds from this fixed moment, so an expiry
// of hours is checked without waiting.
constexpr std::int64_t t0 = 1'800'000'000;

// Change is a variant, so this counts the entries that hold the alternative T. The list grows over
// successive calls, and a test that counts clears it just before the step in question.
template <typename T> std::size_t countOf(const std::vector<Change>& changes)
{
    return static_cast<std::size_t>(
        std::count_if(changes.begin(), changes.end(),
                      [](const Change& c) { return std::holds_alternative<T>(c); }));
}

} // namespace

class TestServerSessions : public QObject {
    Q_OBJECT

private slots:
    void storeKeepsNoToken();
    void onlyTheCookiesTokenFindsASession();
    void sessionEnds_data();
    void sessionEnds();
    void usesAreStoredAtMostOnceAMinute();
    void boundsEndTheLeastRecentlyUsed();
    void signingOutEverywhereEndsOneAccountsSessions();
    void restoredSessionsKeepTheirLimits();
};

void TestServerSessions::storeKeepsNoToken()
{
    TeacherSessions sessions;
    std::vector<Change> changes;
    // open() gives the caller the tokens and appends to `changes` what is to be stored. The two
    // must differ: the cookie's token goes to the browser and to nothing that is written down.
    const TeacherSessions::Opened opened = sessions.open("suzuki", t0, changes);
    QCOMPARE(opened.cookieToken.size(), kTeacherTokenHexLength);
    QCOMPARE(opened.cookieToken.find_first_not_of("0123456789abcdef"), std::string::npos);
    QCOMPARE(opened.found.formToken.size(), std::size_t(64));
    QVERIFY(opened.found.formToken != opened.cookieToken);
    // Exactly one change, which also makes changes[0] below valid to read.
    QCOMPARE(changes.size(), std::size_t(1));
    const auto* stored = std::get_if<SessionOpened>(&changes[0]);
    QVERIFY(stored);
    QCOMPARE(stored->session.account, std::string("suzuki"));
    QCOMPARE(stored->session.startedAt, t0);
    // What the store keeps names the session, but is not its token, nor its form token.
    QVERIFY(!stored->session.tokenHash.empty());
    QVERIFY(stored->session.tokenHash != opened.cookieToken);
    // The check above compares whole strings. This one also rules out a stored text that holds the
    // token with something around it.
    QVERIFY(stored->session.tokenHash.find(opened.cookieToken) == std::string::npos);
    QVERIFY(stored->session.tokenHash != opened.found.formToken);

    // 256 random bits each: no two tokens of many sessions alike.
    QSet<QByteArray> tokens;
    TeacherSessions many;
    for (int i = 0; i < 100; ++i) {
        // One account for each session, so no account holds more than one. A hundred sessions give
        // two tokens each; a single repeat would leave the set smaller than 200.
        const auto s = many.open("account" + std::to_string(i), t0, changes);
        tokens << QByteArray::fromStdString(s.cookieToken)
               << QByteArray::fromStdString(s.found.formToken);
    }
    QCOMPARE(tokens.size(), 200);
}

void TestServerSessions::onlyTheCookiesTokenFindsASession()
{
    TeacherSessions sessions;
    std::vector<Change> changes;
    const auto opened = sessions.open("suzuki", t0, changes);
    const auto found = sessions.find(opened.cookieToken, t0 + 1, changes);
    QVERIFY(found);
    QCOMPARE(found->session.account, std::string("suzuki"));
    QCOMPARE(found->formToken, opened.found.formToken);
    QVERIFY(TeacherSessions::checkFormToken(*found, opened.found.formToken));
    QVERIFY(!TeacherSessions::checkFormToken(*found, ""));
    QVERIFY(!TeacherSessions::checkFormToken(*found, opened.cookieToken));
    // One hex digit short, 63 of 64: the part that is there matches, and still the check has to
    // refuse.
    QVERIFY(!TeacherSessions::checkFormToken(*found, opened.found.formToken.substr(1)));

    // open() was the first call to append to the list, so index 0 is the sign-in whatever find()
    // has added since.
    const std::string hash = std::get<SessionOpened>(changes[0]).session.tokenHash;
    // Near misses: no token, the session's own form token, the stored hash, half of the token, the
    // token in upper case and the token with a digit more. A match has to be exact in length and
    // case, and knowing what is stored must not be enough to get in.
    for (const std::string& other :
         {std::string(), opened.found.formToken, hash, opened.cookieToken.substr(0, 32),
          QByteArray::fromStdString(opened.cookieToken).toUpper().toStdString(),
          opened.cookieToken + "0"})
        QVERIFY2(!sessions.find(other, t0 + 1, changes), other.c_str());
}

void TestServerSessions::sessionEnds_data()
{
    // A session used every `every` seconds (0: never after sign-in) is looked for at `at`.
    QTest::addColumn<int>("every");
    // A column's type has to be the one QFETCH names later, hence qint64 in both places and the
    // casts in the rows below.
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("found");
    const qint64 minute = 60;
    const qint64 hour = 3600;
    QTest::newRow("just signed in") << 0 << qint64(0) << true;
    QTest::newRow("idle exactly the idle expiry") << 0 << 30 * minute << true;
    QTest::newRow("idle a second past it") << 0 << 30 * minute + 1 << false;
    // Used at 1200, 2400 and so on up to 9600 seconds, then looked for at 10800: idle for 1200
    // seconds, within the 1800 allowed, though the session is far older than that.
    QTest::newRow("used every 20 minutes, after 3 hours") << 20 * 60 << 3 * hour << true;
    QTest::newRow("an open board, after 11 hours 59 minutes") << 5 << 12 * hour - 60 << true;
    // The last use is at 43195 seconds, so the session has been idle for 5 when it is looked for
    // at 43200. What ends it is its age alone. The two limits differ at the edge: exactly 30
    // minutes idle is still found, exactly 12 hours old is not.
    QTest::newRow("an open board, at the absolute limit") << 5 << 12 * hour << false;
    QTest::newRow("an open board, a day later") << 5 << 24 * hour << false;
}

void TestServerSessions::sessionEnds()
{
    QFETCH(int, every);
    QFETCH(qint64, at);
    QFETCH(bool, found);
    TeacherSessions sessions;
    std::vector<Change> changes;
    const auto opened = sessions.open("suzuki", t0, changes);
    // Used until the last moment before `at`, or until its absolute limit, whichever is first.
    const std::int64_t usedUntil = std::min<std::int64_t>(t0 + at, t0 + 12 * 3600);
    // With `every` at 0 the loop would not advance, so it is skipped. The explicit type given to
    // std::min above is needed because qint64 and std::int64_t can be different types of the same
    // size.
    if (every > 0)
        for (std::int64_t t = t0 + every; t < usedUntil; t += every)
            QVERIFY2(sessions.find(opened.cookieToken, t, changes),
                     qPrintable(QString::number(t - t0)));
    // Drops the sign-in and the uses made so far, so the count below sees just what the next
    // find() adds.
    changes.clear();
    QCOMPARE(bool(sessions.find(opened.cookieToken, t0 + at, changes)), found);
    // The lookup that finds a session expired also removes it; no separate sweep is called here.
    QCOMPARE(sessions.size(), std::size_t(found ? 1 : 0));
    // An ended session is gone, in the store too: an earlier clock does not bring it back.
    QCOMPARE(countOf<SessionEnded>(changes), std::size_t(found ? 0 : 1));
    QCOMPARE(bool(sessions.find(opened.cookieToken, t0, changes)), found);
}

void TestServerSessions::usesAreStoredAtMostOnceAMinute()
{
    TeacherSessions sessions;
    std::vector<Change> changes;
    const auto opened = sessions.open("suzuki", t0, changes);
    changes.clear();
    // An open board asks every five seconds for ten minutes.
    for (std::int64_t t = t0 + 5; t <= t0 + 600; t += 5)
        QVERIFY(sessions.find(opened.cookieToken, t, changes));
    // 120 uses five seconds apart, from which ten are stored: the first at 60 seconds after the
    // sign-in, then one each 60 seconds up to 600. A gap of exactly a minute is enough, or there
    // would be nine.
    QCOMPARE(countOf<SessionUsed>(changes), std::size_t(10));
    QCOMPARE(changes.size(), std::size_t(10));
    QCOMPARE(std::get<SessionUsed>(changes.back()).lastUse, t0 + 600);
}

void TestServerSessions::boundsEndTheLeastRecentlyUsed()
{
    // In order: the idle expiry, the absolute limit, the bound of all sessions (5) and the bound
    // of one account (3).
    TeacherSessions sessions({30 * 60, 12 * 3600, 5, 3});
    std::vector<Change> changes;
    std::vector<std::string> suzuki;
    for (int i = 0; i < 3; ++i)
        suzuki.push_back(sessions.open("suzuki", t0 + i, changes).cookieToken);
    // The first is used again: the second is now the least recently used of the account.
    QVERIFY(sessions.find(suzuki[0], t0 + 10, changes));
    // The last uses are now 10, 2 and 11 seconds after t0 for suzuki[0], suzuki[2] and the new
    // one, so the one that went is suzuki[1], last used at 1.
    const std::string fourth = sessions.open("suzuki", t0 + 11, changes).cookieToken;
    QCOMPARE(sessions.sizeOf("suzuki"), std::size_t(3));
    QVERIFY(!sessions.find(suzuki[1], t0 + 12, changes));
    // These lookups count as uses too. They leave suzuki[2], last used at 2 seconds, as the oldest
    // of all, which the next part relies on.
    QVERIFY(sessions.find(suzuki[0], t0 + 12, changes));
    QVERIFY(sessions.find(fourth, t0 + 12, changes));

    // Past the bound of all, the least recently used of any account ends.
    const std::string tanaka = sessions.open("tanaka", t0 + 13, changes).cookieToken;
    const std::string sato = sessions.open("sato", t0 + 14, changes).cookieToken;
    QCOMPARE(sessions.size(), std::size_t(5));
    changes.clear();
    // The sixth session, with no account above its own bound of three, so it is the bound of five
    // that ends one.
    const std::string ito = sessions.open("ito", t0 + 15, changes).cookieToken;
    QCOMPARE(sessions.size(), std::size_t(5));
    QCOMPARE(countOf<SessionEnded>(changes), std::size_t(1));
    QVERIFY(!sessions.find(suzuki[2], t0 + 16, changes));
    for (const std::string& token : {suzuki[0], fourth, tanaka, sato, ito})
        QVERIFY(sessions.find(token, t0 + 16, changes));
}

void TestServerSessions::signingOutEverywhereEndsOneAccountsSessions()
{
    TeacherSessions sessions;
    std::vector<Change> changes;
    // Two sign-ins of one account in the same second are still two sessions, each with its own
    // token.
    const std::string a = sessions.open("suzuki", t0, changes).cookieToken;
    const std::string b = sessions.open("suzuki", t0, changes).cookieToken;
    const std::string other = sessions.open("tanaka", t0, changes).cookieToken;
    changes.clear();
    QCOMPARE(sessions.endAll("suzuki", changes), std::size_t(2));
    QCOMPARE(countOf<SessionEnded>(changes), std::size_t(2));
    QVERIFY(!sessions.find(a, t0 + 1, changes));
    QVERIFY(!sessions.find(b, t0 + 1, changes));
    QVERIFY(sessions.find(other, t0 + 1, changes));
    // Ending what has ended is no error: endAll() then returns 0, and end() below returns false
    // the second time.
    QCOMPARE(sessions.endAll("suzuki", changes), std::size_t(0));
    QVERIFY(sessions.end(other, changes));
    QVERIFY(!sessions.end(other, changes));
    QCOMPARE(sessions.size(), std::size_t(0));
}

void TestServerSessions::restoredSessionsKeepTheirLimits()
{
    TeacherSessions before;
    std::vector<Change> changes;
    const std::string kept = before.open("suzuki", t0, changes).cookieToken;
    // Signed in 11 hours before t0 and not used since. At the restart it is 11 hours 20 minutes
    // old, inside the absolute limit, so only its idle time can drop it.
    const std::string old = before.open("tanaka", t0 - 11 * 3600, changes).cookieToken;
    std::vector<TeacherSession> stored;
    // Stands in for the store: the sessions as they were when opened, taken from the changes.
    for (const Change& change : changes)
        if (const auto* opened = std::get_if<SessionOpened>(&change))
            stored.push_back(opened->session);

    // After a restart 20 minutes on, the same cookies find the same sessions.
    TeacherSessions after;
    after.restore(stored, t0 + 20 * 60);
    QCOMPARE(after.size(), std::size_t(1)); // tanaka's was idle 11 hours
    const auto found = after.find(kept, t0 + 20 * 60, changes);
    QVERIFY(found);
    QCOMPARE(found->session.account, std::string("suzuki"));
    QVERIFY(!after.find(old, t0 + 20 * 60, changes));
    // The absolute limit still counts from the sign-in before the restart.
    for (std::int64_t t = t0 + 25 * 60; t < t0 + 12 * 3600; t += 20 * 60)
        QVERIFY(after.find(kept, t, changes));
    // The last use in the loop is at 42300 seconds, 15 minutes before this lookup, so idle time
    // cannot be the reason for the refusal.
    QVERIFY(!after.find(kept, t0 + 12 * 3600, changes));
}

QTEST_GUILESS_MAIN(TestServerSessions)
#include "tst_server_sessions.moc"
