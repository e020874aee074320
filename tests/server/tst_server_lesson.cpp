/*
 * Drives LessonBoards, and the key, label and CSV functions that go with it, through Qt Test. The
 * board tests each build their own LessonBoards, feed it steps with record() and names with
 * nameComputer(), and check two outputs: what the board then shows, and the change records it
 * appends to the vector passed in. That vector keeps growing from call to call, so a test clears
 * it before the call whose changes it counts. StoredLessons closes the loop by applying the change
 * records in order, as a store would, and loading the result into a second LessonBoards that must
 * match the first. The tests share only the time zone set in initTestCase(), on which the expected
 * CSV times and file dates rest.
 */
#include "lesson.h"
#include "mailrooms.h"

#include <QTest>
#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <variant>

using namespace pelirow::server;

namespace {

using Times = std::array<std::int64_t, kLessonStepCount>;
using Keys = std::vector<std::string>;

// 2026-12-16 10:15:30 in Japan, where the tests' local time is.
constexpr std::int64_t kT = 1797383730;

// A computer's cookie as the server gives it (tests of the rooms take it as checked).
std::string token(char digit)
{
    // The digit fills the whole length, so 'a' gives aaa... to the end. A lower-case hex digit
    // makes a cookie in the accepted form, and the same string is then the key of the computer's
    // row.
    return std::string(kComputerCookieHexLength, digit);
}

// The number in lower-case hex, padded with zeros to the length of a cookie, so 500 ends in 1f4.
// Because the width is fixed, the keys sort as text in the same order as their numbers, which the
// tests of row order rely on.
std::string tokenFor(int n)
{
    return QStringLiteral("%1")
        .arg(n, int(kComputerCookieHexLength), 16, QLatin1Char('0'))
        .toStdString();
}

// Cookies made here share one network address unless the test gives another. The cookie alone
// decides the row; the address only counts towards the rows one address may add to a board.
Computer byCookie(char digit, const std::string& networkAddress = "10.0.0.9")
{
    return {token(digit), networkAddress};
}

Computer byAddress(const std::string& networkAddress)
{
    return {{}, networkAddress};
}

// Computer n, fifty to a network address.
Computer numbered(int n)
{
    return {tokenFor(n), "10.0." + std::to_string(n / 50) + ".9"};
}

// The count is in characters, not bytes: a kanji takes three bytes in UTF-8, so 200 of them are
// 600 bytes. This is what lets a test tell a limit in characters from a limit in bytes.
std::string kanji(int count, const char* one = "組")
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += one;
    return out;
}

// Copies the rows out from behind their pointers. Comparing the pointers would only ask whether
// two boards hold the same objects, and the copies also stay as they are while the board goes on.
std::vector<LessonRow> values(const std::vector<LessonRowPtr>& rows)
{
    std::vector<LessonRow> out;
    for (const LessonRowPtr& row : rows)
        out.push_back(*row);
    return out;
}

// Keeps the order of the rows, so one comparison with a list of keys checks both which rows there
// are and how they are sorted.
Keys keys(const std::vector<LessonRowPtr>& rows)
{
    Keys out;
    for (const LessonRowPtr& row : rows)
        out.push_back(row->key);
    return out;
}

// Labels may repeat in a history, so this shows the order by label only; ids() tells lessons with
// the same label apart.
std::vector<std::string> labels(const std::vector<ArchivedLessonPtr>& lessons)
{
    std::vector<std::string> out;
    for (const ArchivedLessonPtr& lesson : lessons)
        out.push_back(lesson->label);
    return out;
}

// The id is unique to a lesson, so a list of ids pins down the exact order of a history even where
// labels are equal.
std::vector<std::int64_t> ids(const std::vector<ArchivedLessonPtr>& lessons)
{
    std::vector<std::int64_t> out;
    for (const ArchivedLessonPtr& lesson : lessons)
        out.push_back(lesson->id);
    return out;
}

// How many of `changes` are of the kind C.
template <typename C> std::size_t count(const std::vector<Change>& changes)
{
    // Each change is a variant that holds one kind of record, so counting by the held type ignores
    // the record's contents.
    return std::count_if(changes.begin(), changes.end(),
                         [](const Change& c) { return std::holds_alternative<C>(c); });
}

// Adds subject and body in bytes, since the board's text budget covers both together. A mail with
// the subject "s" and a full body therefore takes one byte more than kMaxBodyBytes.
std::size_t textBytes(const std::vector<LessonRowPtr>& rows)
{
    std::size_t bytes = 0;
    for (const LessonRowPtr& row : rows)
        bytes += row->subject.size() + row->body.size();
    return bytes;
}

// Only three of the four steps are given. The missing one, for having told the teacher, is filled
// with zero, so these counts also state that nobody took that step.
LessonCounts makeCounts(std::size_t computers, std::size_t offer, std::size_t trap,
                        std::size_t mail)
{
    LessonCounts counts;
    counts.computers = computers;
    counts.steps = {offer, trap, mail};
    return counts;
}

// Same as makeCounts() with the fourth step set as well. The index comes from stepIndex(), so the
// helper does not depend on where that step stands in the array.
LessonCounts countsOf(std::size_t computers, std::size_t offer, std::size_t trap, std::size_t mail,
                      std::size_t told)
{
    LessonCounts counts = makeCounts(computers, offer, trap, mail);
    counts.steps[stepIndex(LessonStep::Recognised)] = told;
    return counts;
}

// What a store keeps when it applies the change records as documented, and how it hands them
// back at start-up.
struct StoredLessons {
    // Room and computer key lead to the number of the naming and the name. The number is what lets
    // restoreInto() hand the names back in the order they were given, which the map itself does
    // not keep.
    std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::string>> names;
    // Sorted by room and key, which is not the order a board shows; the restored board has to work
    // out its own order from the step times.
    std::map<std::pair<std::string, std::string>, LessonRow> board;
    std::map<std::int64_t, ArchivedLessonPtr> lessons;
    std::set<std::string> anonymousRooms;
    std::map<std::string, LessonCounts> anonymousCounts; // of the anonymous boards
    // Goes up with every naming, a renaming included, so the highest number belongs to the
    // computer named last.
    std::uint64_t sequence = 0;

    // Works through the changes strictly in order, because a later record may replace or undo an
    // earlier one. A row filed under a new lesson, for example, must come after the LessonArchived
    // that emptied the board.
    void apply(const std::vector<Change>& changes)
    {
        for (const Change& change : changes) {
            if (const auto* c = std::get_if<StepRecorded>(&change)) {
                // The record carries the whole row, not just the new step, so storing it is a
                // plain overwrite and applying it twice gives the same result.
                board[{c->room, c->row->key}] = *c->row;
            } else if (const auto* c = std::get_if<RowRemoved>(&change)) {
                board.erase({c->room, c->key});
            } else if (const auto* c = std::get_if<ComputerNamed>(&change)) {
                // A renamed computer gets a new number and so moves to the end of the naming
                // order, matching the board, which forgets the name given longest ago. The row
                // comes along only when the computer is on the board, and then replaces the stored
                // one that has the old name.
                names[{c->room, c->key}] = {++sequence, c->name};
                if (c->row)
                    board[{c->room, c->key}] = *c->row;
            } else if (const auto* c = std::get_if<NameForgotten>(&change)) {
                names.erase({c->room, c->key});
            } else if (const auto* c = std::get_if<LessonArchived>(&change)) {
                // Filing a lesson clears the room's board without a RowRemoved for each row, so
                // the store has to drop the rows itself. Rows of other rooms stay, as the key's
                // first part is the room.
                std::erase_if(
                    board, [&](const auto& entry) { return entry.first.first == c->lesson->room; });
                // No AnonymousCounted with zeros follows when an anonymous lesson is filed, so
                // without this the old counts would come back on the next start.
                anonymousCounts.erase(c->lesson->room);
                lessons[c->lesson->id] = c->lesson;
            } else if (const auto* c = std::get_if<LessonDropped>(&change)) {
                lessons.erase(c->lessonId);
            } else if (const auto* c = std::get_if<LessonAnonymitySet>(&change)) {
                if (c->anonymous)
                    anonymousRooms.insert(c->room);
                else
                    anonymousRooms.erase(c->room);
            } else if (const auto* c = std::get_if<AnonymousCounted>(&change)) {
                // Counts of zero computers mean an emptied board and are stored as no entry, the
                // same state as a room that never counted anything.
                if (c->counts && c->counts->computers != 0)
                    anonymousCounts[c->room] = *c->counts;
                else
                    anonymousCounts.erase(c->room);
            } else {
                // QFAIL marks the test as failed and returns from apply(), leaving the remaining
                // changes unapplied. It catches a kind of change that the branches above do not
                // handle.
                QFAIL("the boards reported a change that is not the lesson's");
            }
        }
    }

    // Builds a board from stored data alone and leaves the store unchanged. The switch of an
    // anonymous room is restored before its counts.
    void restoreInto(LessonBoards& boards) const
    {
        // Names in naming order; board rows and lessons in an order that must not matter; each
        // lesson's rows in the order it was filed in, as the store keeps them.
        std::vector<std::tuple<std::uint64_t, std::string, std::string, std::string>> named;
        for (const auto& [roomKey, entry] : names)
            named.emplace_back(entry.first, roomKey.first, roomKey.second, entry.second);
        // The number of the naming is the first part of the tuple and is unique, so it alone
        // decides the order: oldest naming first.
        std::sort(named.begin(), named.end());
        for (const auto& [order, room, key, name] : named)
            boards.restoreName(room, key, name);
        // Walks the map backwards so that the rows arrive in neither time nor key order; a board
        // that merely kept the order of arrival would fail the comparison.
        for (auto it = board.rbegin(); it != board.rend(); ++it)
            boards.restoreRow(it->first.first, it->second);
        // Highest id first, the reverse of how they were filed. The board has to sort the history
        // itself and take its next id from the highest one seen, not from the last one restored.
        for (auto it = lessons.rbegin(); it != lessons.rend(); ++it) {
            // Counts are worked out again from the rows; an anonymous lesson keeps its own.
            ArchivedLesson stored = *it->second;
            // Emptying the counts makes the test depend on restoreLesson() counting the rows
            // again. An anonymous lesson has no rows to count from, so its stored figures are the
            // only source.
            if (!stored.anonymous)
                stored.counts = {};
            boards.restoreLesson(std::move(stored));
        }
        for (const std::string& room : anonymousRooms)
            boards.restoreAnonymous(room);
        for (const auto& [room, counts] : anonymousCounts)
            boards.restoreAnonymousCounts(room, counts);
    }
};

// A failed QCOMPARE in here returns only from this helper, not from the test that called it.
// Callers therefore check QTest::currentTestFailed() afterwards. The sizes are compared first, so
// that the loop cannot read past the end of the expected list.
void compareLessons(const std::vector<ArchivedLessonPtr>& actual,
                    const std::vector<ArchivedLessonPtr>& expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i]->id, expected[i]->id);
        QCOMPARE(actual[i]->room, expected[i]->room);
        QCOMPARE(actual[i]->label, expected[i]->label);
        QCOMPARE(actual[i]->archivedAt, expected[i]->archivedAt);
        QCOMPARE(actual[i]->anonymous, expected[i]->anonymous);
        QVERIFY(actual[i]->counts == expected[i]->counts);
        QVERIFY(values(actual[i]->rows) == values(expected[i]->rows));
    }
}

} // namespace

// These types are used as columns of test data, which Qt carries as meta types. The macro has to
// stand at global scope, so it comes after the unnamed namespace has closed.
Q_DECLARE_METATYPE(LessonStep)
Q_DECLARE_METATYPE(LabelProblem)
Q_DECLARE_METATYPE(LessonBoards::NameResult)

class TestServerLesson : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase() once before the other slots and then runs the tests in the
    // order declared. A slot ending in _data is not a test but fills the table for the test of the
    // same name, which then runs once for each row.
    void initTestCase();

    void computerKeys_data();
    void computerKeys();
    void stepsRecordedPerComputer();
    void repeatedStepKeepsItsFirstTime_data();
    void repeatedStepKeepsItsFirstTime();
    void laterMailReplacesTheText();
    void oneRowPerComputerAndRoom();
    void rowsInOrderOfFirstStepThenKey();
    void mailTextKeptAsSentWithinBounds_data();
    void mailTextKeptAsSentWithinBounds();
    void boardMailTextHasABudget();

    void nameShownOnTheRowOnceKnown();
    void badNamesRefused_data();
    void badNamesRefused();
    void namesOutliveTheLesson();
    void nameNamedLongestAgoForgottenFirst();

    void removeRowTakesOffARehearsal();
    void boardIsTheWholeRoomOneRowPerName();
    void archiveMovesTheBoardIntoHistory();
    void historyNewestFirstPerRoomAndByLabel();
    void labelRules_data();
    void labelRules();
    void boardRowsAreBounded();
    void boardRowsPerNetworkAddressAreBounded();
    void lessonsPerRoomAreBounded();

    void changesReplayIntoTheSameBoards();
    void restoredRowsKeepTheBounds();

    void anonymousBoardCountsEachComputerOncePerStep_data();
    void anonymousBoardCountsEachComputerOncePerStep();
    void anonymousLessonSwitchesOnlyOnAnEmptyBoard();
    void anonymousLessonIsFiledAsItsCounts();
    void anonymousChangesReplayIntoTheSameBoards();

    void csvCells_data();
    void csvCells();
    void csvFileBytes();
    void csvFileNames_data();
    void csvFileNames();
};

void TestServerLesson::initTestCase()
{
    // In this form of TZ the offset is what must be added to local time to get UTC, so "JST-9"
    // means nine hours ahead of UTC. tzset() makes the C library take over the new value; without
    // it the tests could still format times in the machine's own zone.
    qputenv("TZ", "JST-9");
    tzset();
}

void TestServerLesson::computerKeys_data()
{
    // Cookie and address are the input, key is the expected result, and an empty key stands for a
    // computer that cannot be told apart. In those rows the shown column is not looked at.
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("networkAddress");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("shown"); // how the board shows it before it has a name
    const QByteArray cookie = QByteArray::fromStdString(token('a'));
    QTest::newRow("cookie keys the row")
        << cookie << QByteArray("10.0.0.5") << cookie << QByteArray("（名前なし）");
    QTest::newRow("no cookie keys by network address")
        << QByteArray() << QByteArray("10.0.0.5") << QByteArray("address:10.0.0.5")
        << QByteArray("（名前なし・IPアドレス 10.0.0.5）");
    QTest::newRow("cookie that is no token keys by address")
        << QByteArray("abc") << QByteArray("10.0.0.5") << QByteArray("address:10.0.0.5")
        << QByteArray("（名前なし・IPアドレス 10.0.0.5）");
    // Only lower-case digits count as a cookie. Otherwise one cookie in two spellings would give
    // two keys and so two rows.
    QTest::newRow("cookie in capitals keys by address")
        << cookie.toUpper() << QByteArray("10.0.0.5") << QByteArray("address:10.0.0.5")
        << QByteArray("（名前なし・IPアドレス 10.0.0.5）");
    QTest::newRow("IPv6 network address")
        << QByteArray() << QByteArray("fe80::1") << QByteArray("address:fe80::1")
        << QByteArray("（名前なし・IPアドレス fe80::1）");
    QTest::newRow("neither usable") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("address with a space unusable")
        << QByteArray() << QByteArray("10.0.0.5 x") << QByteArray() << QByteArray();
    // One byte past the limit, the shortest address that must be refused for its length.
    QTest::newRow("overlong address unusable")
        << QByteArray() << QByteArray(kMaxNetworkAddressBytes + 1, '1') << QByteArray()
        << QByteArray();
}

void TestServerLesson::computerKeys()
{
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, networkAddress);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, shown);
    const Computer computer{cookie.toStdString(), networkAddress.toStdString()};
    // The same key is checked twice: computerKey() must produce it, and isComputerKey() must
    // accept it back. An empty key has to be refused.
    QCOMPARE(QByteArray::fromStdString(computerKey(computer)), key);
    QCOMPARE(isComputerKey(key.toStdString()), !key.isEmpty());

    LessonBoards boards;
    std::vector<Change> changes;
    const auto result = boards.record("", computer, LessonStep::OpenedOffer, kT, changes);
    // Without a key nothing may happen at all: no row appears and no change is reported, so the
    // store does not hear of the attempt either.
    if (key.isEmpty()) {
        QCOMPARE(result, LessonBoards::RecordResult::NotAComputer);
        QVERIFY(boards.rows("").empty());
        QVERIFY(changes.empty());
    } else {
        QCOMPARE(result, LessonBoards::RecordResult::Recorded);
        QCOMPARE(keys(boards.rows("")), Keys{key.toStdString()});
        QCOMPARE(QByteArray::fromStdString(shownComputer(Language::Japanese, *boards.rows("")[0])),
                 shown);
    }
}

void TestServerLesson::stepsRecordedPerComputer()
{
    // Two computers take turns, so the test shows that steps are gathered by computer and not by
    // the order they come in.
    LessonBoards boards;
    std::vector<Change> changes;
    const Computer a = byCookie('a');
    const Computer b = byAddress("10.0.0.7");
    using R = LessonBoards::RecordResult;
    QCOMPARE(boards.record("", a, LessonStep::OpenedOffer, kT, changes), R::Recorded);
    QCOMPARE(boards.record("", b, LessonStep::OpenedOffer, kT + 5, changes), R::Recorded);
    QCOMPARE(boards.record("", a, LessonStep::FollowedTrap, kT + 10, changes), R::Recorded);
    QCOMPARE(boards.record("", a, LessonStep::SentMail, kT + 20, changes, "当選のお知らせ", "本文"),
             R::Recorded);

    const auto rows = boards.rows("");
    QCOMPARE(keys(rows), (Keys{token('a'), "address:10.0.0.7"}));
    // Times holds four entries and the last one, not given here, is zero. Zero stands for a step
    // not taken, as in the row of the second computer below.
    QCOMPARE(rows[0]->firstAt, (Times{kT, kT + 10, kT + 20}));
    QCOMPARE(rows[0]->subject, std::string("当選のお知らせ"));
    QCOMPARE(rows[0]->body, std::string("本文"));
    QCOMPARE(rows[1]->firstAt, (Times{kT + 5, 0, 0}));
    QVERIFY(rows[1]->subject.empty() && rows[1]->body.empty());
    QVERIFY(boards.counts("") == makeCounts(2, 2, 1, 1));

    QCOMPARE(changes.size(), std::size_t(4));
    QCOMPARE(count<StepRecorded>(changes), std::size_t(4));
    // The change for the fourth call holds the whole row, earlier steps included, and equals what
    // the board shows. A store can thus overwrite its row without merging.
    QVERIFY(*std::get<StepRecorded>(changes.back()).row == *rows[0]);
    QCOMPARE(std::get<StepRecorded>(changes[1]).row->key, std::string("address:10.0.0.7"));
}

void TestServerLesson::repeatedStepKeepsItsFirstTime_data()
{
    QTest::addColumn<LessonStep>("step");
    QTest::newRow("offer opened again") << LessonStep::OpenedOffer;
    QTest::newRow("trap followed again") << LessonStep::FollowedTrap;
    QTest::newRow("same mail sent again") << LessonStep::SentMail;
}

void TestServerLesson::repeatedStepKeepsItsFirstTime()
{
    QFETCH(LessonStep, step);
    LessonBoards boards;
    std::vector<Change> changes;
    using R = LessonBoards::RecordResult;
    // The text goes along with every step. For the mail it is the same each time, which is why
    // even that repetition must not be reported as a change.
    QCOMPARE(boards.record("", byCookie('a'), step, kT, changes, "s", "b"), R::Recorded);
    changes.clear();
    QCOMPARE(boards.record("", byCookie('a'), step, kT + 60, changes, "s", "b"), R::Repeated);
    // A clock stepped back does not move the first time either.
    QCOMPARE(boards.record("", byCookie('a'), step, kT - 60, changes, "s", "b"), R::Repeated);
    // A repetition that alters nothing must not reach the store, or a page loaded over and over
    // would cause a write each time.
    QVERIFY(changes.empty());
    const auto rows = boards.rows("");
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0]->at(step), kT);
    QCOMPARE(boards.counts("").of(step), std::size_t(1));
    QCOMPARE(boards.counts("").computers, std::size_t(1));
}

void TestServerLesson::laterMailReplacesTheText()
{
    LessonBoards boards;
    std::vector<Change> changes;
    // Text given with another step than the mail is dropped, not kept for later.
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes, "ignored", "ignored");
    QVERIFY(boards.rows("")[0]->subject.empty());
    boards.record("", byCookie('a'), LessonStep::SentMail, kT + 10, changes, "一通目", "本文1");
    changes.clear();
    QCOMPARE(
        boards.record("", byCookie('a'), LessonStep::SentMail, kT + 30, changes, "二通目", "本文2"),
        LessonBoards::RecordResult::Repeated);
    const auto rows = boards.rows("");
    QCOMPARE(rows[0]->subject, std::string("二通目"));
    QCOMPARE(rows[0]->body, std::string("本文2"));
    // The mail's time stays at kT + 10 although the text is from kT + 30: the first time and the
    // last text are kept side by side.
    QCOMPARE(rows[0]->firstAt, (Times{kT, 0, kT + 10}));
    // The result is Repeated, yet there is a change, because the text is new. A caller cannot take
    // Repeated to mean that there is nothing to store.
    QCOMPARE(changes.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<StepRecorded>(changes[0]));
    QCOMPARE(std::get<StepRecorded>(changes[0]).row->subject, std::string("二通目"));
}

void TestServerLesson::oneRowPerComputerAndRoom()
{
    LessonBoards boards;
    std::vector<Change> changes;
    // One cookie from two network addresses: one browser that moved.
    boards.record("", byCookie('a', "10.0.0.1"), LessonStep::OpenedOffer, kT, changes);
    boards.record("", byCookie('a', "10.0.0.2"), LessonStep::FollowedTrap, kT + 1, changes);
    // Two cookies behind one network address: two browsers.
    boards.record("", byCookie('b', "10.0.0.3"), LessonStep::OpenedOffer, kT + 2, changes);
    boards.record("", byCookie('c', "10.0.0.3"), LessonStep::OpenedOffer, kT + 3, changes);
    boards.record("", byAddress("10.0.0.3"), LessonStep::OpenedOffer, kT + 4, changes);
    boards.record("room2", byCookie('a'), LessonStep::SentMail, kT + 5, changes);

    QCOMPARE(keys(boards.rows("")), (Keys{token('a'), token('b'), token('c'), "address:10.0.0.3"}));
    QCOMPARE(boards.rows("")[0]->firstAt, (Times{kT, kT + 1, 0}));
    QVERIFY(boards.counts("") == makeCounts(4, 4, 1, 0));
    QCOMPARE(keys(boards.rows("room2")), Keys{token('a')});
    QVERIFY(boards.counts("room2") == makeCounts(1, 0, 0, 1));
    // Asking for a room that has had no step gives an empty board and zero counts, not an error.
    QVERIFY(boards.rows("room3").empty());
    QVERIFY(boards.counts("room3") == LessonCounts{});
}

void TestServerLesson::rowsInOrderOfFirstStepThenKey()
{
    LessonBoards boards;
    std::vector<Change> changes;
    boards.record("", byCookie('c'), LessonStep::OpenedOffer, kT, changes);
    boards.record("", byCookie('b'), LessonStep::OpenedOffer, kT + 10, changes);
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT + 10, changes);
    boards.record("", byCookie('d'), LessonStep::FollowedTrap, kT - 5, changes);
    boards.record("", byCookie('c'), LessonStep::SentMail, kT + 99, changes);
    // The earliest step of a computer, of whatever kind, decides its place: d at kT - 5 comes
    // first although it only followed the trap. a and b tie at kT + 10 and go by key. The later
    // mail of c does not move it.
    QCOMPARE(keys(boards.rows("")), (Keys{token('d'), token('c'), token('a'), token('b')}));

    // A whole class at one second: by key.
    LessonBoards same;
    Keys expected;
    // 7919 leaves 39 when divided by 40, so the computers are recorded as 1, 2, up to 39 and then
    // 0, each once. Computer 0 comes last but must be shown first, so a board sorted by arrival
    // would fail.
    for (int i = 39; i >= 0; --i) {
        same.record("", numbered(i * 7919 % 40), LessonStep::OpenedOffer, kT, changes);
        expected.push_back(tokenFor(i));
    }
    // The loop counted down, so the expected keys are turned round into ascending order.
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(keys(same.rows("")), expected);
}

void TestServerLesson::mailTextKeptAsSentWithinBounds_data()
{
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("keptSubject");
    QTest::addColumn<QByteArray>("keptBody");
    const QByteArray markup = "<b>\"当選\"</b> & 'x'";
    const QByteArray lines = "1行目\r\n2行目\n<script>";
    QTest::newRow("markup, quotes and line breaks kept") << markup << lines << markup << lines;
    const QByteArray subject200 = QByteArray::fromStdString(kanji(200, "漢"));
    QTest::newRow("subject of 200 kanji kept")
        << subject200 << QByteArray("b") << subject200 << QByteArray("b");
    // The limit of the subject counts characters, so the cut removes one whole kanji, three bytes,
    // and leaves 600.
    QTest::newRow("subject of 201 kanji cut to 200")
        << QByteArray::fromStdString(kanji(201, "漢")) << QByteArray("b") << subject200
        << QByteArray("b");
    const QByteArray body64k(int(kMaxBodyBytes), 'b');
    QTest::newRow("body at 64 KiB kept")
        << QByteArray("s") << body64k << QByteArray("s") << body64k;
    // The text is one byte short of the limit and the kanji needs three, which makes it two too
    // long. Cutting at the limit would leave a broken first byte, so the whole kanji goes and the
    // body ends one byte below the limit.
    QTest::newRow("body past 64 KiB cut before a kanji")
        << QByteArray("s") << QByteArray(int(kMaxBodyBytes) - 1, 'b') + "漢" << QByteArray("s")
        << QByteArray(int(kMaxBodyBytes) - 1, 'b');
    // An emoji takes four bytes in UTF-8. Two of them would still fit here, but a character is not
    // split, so the kept body ends two bytes short.
    QTest::newRow("body past 64 KiB cut before an emoji")
        << QByteArray("s") << QByteArray(int(kMaxBodyBytes) - 2, 'b') + "\xF0\x9F\x98\x80"
        << QByteArray("s") << QByteArray(int(kMaxBodyBytes) - 2, 'b');
}

void TestServerLesson::mailTextKeptAsSentWithinBounds()
{
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, keptSubject);
    QFETCH(QByteArray, keptBody);
    LessonBoards boards;
    std::vector<Change> changes;
    boards.record("", byCookie('a'), LessonStep::SentMail, kT, changes, subject.toStdString(),
                  body.toStdString());
    const LessonRowPtr row = boards.rows("").at(0);
    QCOMPARE(QByteArray::fromStdString(row->subject), keptSubject);
    QCOMPARE(QByteArray::fromStdString(row->body), keptBody);
    QVERIFY(std::holds_alternative<StepRecorded>(changes.at(0)));
    // The change must carry the text as cut, not as sent; otherwise the store would hold more than
    // the board and the two would differ after a restart.
    QVERIFY(*std::get<StepRecorded>(changes[0]).row == *row);
}

void TestServerLesson::boardMailTextHasABudget()
{
    LessonBoards boards;
    std::vector<Change> changes;
    const std::string body(kMaxBodyBytes, 'b');
    // One computer more than full bodies fit into the budget, so the texts cannot all be kept
    // whole.
    const int computers = int(kMaxBoardTextBytes / kMaxBodyBytes) + 1;
    for (int i = 0; i < computers; ++i)
        boards.record("", numbered(i), LessonStep::SentMail, kT + i, changes, "s", body);
    auto rows = boards.rows("");
    QCOMPARE(rows.size(), std::size_t(computers));
    // With n computers, the first n - 2 mails each take kMaxBodyBytes + 1 bytes with their
    // subject. The next one gets a shortened body that uses up the rest exactly, and the last one
    // gets nothing.
    QCOMPARE(textBytes(rows), kMaxBoardTextBytes);
    QCOMPARE(rows.front()->body, body);
    // Past the budget the step still counts, without the text.
    QVERIFY(rows.back()->subject.empty() && rows.back()->body.empty());
    // Running out of room for text must not lose the step itself, so the count includes the mails
    // whose text was cut or dropped.
    QCOMPARE(boards.counts("").of(LessonStep::SentMail), std::size_t(computers));

    // A shorter mail gives its room back to the next one.
    boards.record("", numbered(0), LessonStep::SentMail, kT + 100, changes, "s", "b");
    boards.record("", numbered(computers - 1), LessonStep::SentMail, kT + 101, changes, "s", body);
    rows = boards.rows("");
    QCOMPARE(textBytes(rows), kMaxBoardTextBytes);
    // Computer 0's mail shrank from kMaxBodyBytes + 1 to 2 bytes, which frees kMaxBodyBytes - 1.
    // The new subject takes one of those, leaving kMaxBodyBytes - 2 for the body.
    QCOMPARE(rows.back()->body.size(), kMaxBodyBytes - 1 - 1);
    // The room of a removed row is given back too.
    QVERIFY(boards.removeRow("", tokenFor(1), changes));
    boards.record("", numbered(computers - 2), LessonStep::SentMail, kT + 102, changes, "s", body);
    QVERIFY(textBytes(boards.rows("")) <= kMaxBoardTextBytes);
    // With computer 1 gone the rows after it move up by one, so computer n - 2 now stands at n -
    // 3. Sending again did not change its place, because its first time stayed.
    QCOMPARE(boards.rows("").at(computers - 3)->key, tokenFor(computers - 2));
    QCOMPARE(boards.rows("").at(computers - 3)->body, body);
    // An archived board's budget starts afresh.
    QVERIFY(boards.archive("", "1組", kT + 200, changes).lesson);
    boards.record("", numbered(0), LessonStep::SentMail, kT + 300, changes, "s", body);
    // Had the filed lesson's text still been counted, the body would have been cut here.
    QCOMPARE(boards.rows("").at(0)->body, body);
}

void TestServerLesson::nameShownOnTheRowOnceKnown()
{
    LessonBoards boards;
    std::vector<Change> changes;
    using N = LessonBoards::NameResult;
    // A name may come before the first step. It is kept for the room, and as there is no row yet
    // the change carries none.
    QCOMPARE(boards.nameComputer("", token('a'), "pc07", changes), N::Named);
    QCOMPARE(changes.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<ComputerNamed>(changes[0]));
    QCOMPARE(std::get<ComputerNamed>(changes[0]).name, std::string("pc07"));
    QVERIFY(!std::get<ComputerNamed>(changes[0]).row);

    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    boards.record("", byAddress("10.0.0.8"), LessonStep::OpenedOffer, kT + 1, changes);
    // The row takes over the name already known for its key; the other computer has none and shows
    // an empty name.
    QCOMPARE(boards.rows("")[0]->name, std::string("pc07"));
    QVERIFY(boards.rows("")[1]->name.empty());

    changes.clear();
    QCOMPARE(boards.nameComputer("", "address:10.0.0.8", "pc08", changes), N::Named);
    QCOMPARE(boards.rows("")[1]->name, std::string("pc08"));
    QCOMPARE(changes.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<ComputerNamed>(changes[0]));
    const LessonRowPtr named = std::get<ComputerNamed>(changes[0]).row;
    // Once the computer is on the board, the change brings the row with its new name, so the store
    // can update both the name and the row from one record.
    QVERIFY(named && *named == *boards.rows("")[1]);

    changes.clear();
    // The same name again is no change and gives no record. This also keeps the computer's place
    // in the order of naming out of the store's sight, as nothing is written.
    QCOMPARE(boards.nameComputer("", token('a'), "pc07", changes), N::Unchanged);
    QVERIFY(changes.empty());
    QCOMPARE(boards.nameComputer("", token('a'), "ミナセ", changes), N::Named);
    QCOMPARE(boards.rows("")[0]->name, std::string("ミナセ"));
    QCOMPARE(boards.nameOf("", token('a')), std::string("ミナセ"));
    // Names belong to a room: the same cookie in another room has no name there.
    QVERIFY(boards.nameOf("room2", token('a')).empty());
}

void TestServerLesson::badNamesRefused_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<LessonBoards::NameResult>("result");
    const QByteArray cookie = QByteArray::fromStdString(token('a'));
    using N = LessonBoards::NameResult;
    QTest::newRow("empty name") << cookie << QByteArray() << N::BadName;
    QTest::newRow("name with a space") << cookie << QByteArray("pc 07") << N::BadName;
    // A name may be as long as an address and no longer; this is the first length that is refused.
    QTest::newRow("name longer than an address")
        << cookie << QByteArray(int(kMaxAddressBytes) + 1, 'p') << N::BadName;
    QTest::newRow("name with a marker") << cookie << QByteArray("pc#c#") << N::BadName;
    // The names in these last two rows are good, so only the key can be the reason for the
    // refusal.
    QTest::newRow("key that is no computer")
        << QByteArray("pc07") << QByteArray("pc07") << N::NotAComputer;
    QTest::newRow("address key with a space")
        << QByteArray("address:10.0.0.1 x") << QByteArray("pc07") << N::NotAComputer;
}

void TestServerLesson::badNamesRefused()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, name);
    QFETCH(LessonBoards::NameResult, result);
    LessonBoards boards;
    std::vector<Change> changes;
    // The board has a row first, so that a refused name could be seen if it reached the row in
    // spite of the result.
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    changes.clear();
    QCOMPARE(boards.nameComputer("", key.toStdString(), name.toStdString(), changes), result);
    QVERIFY(changes.empty());
    QVERIFY(boards.nameOf("", key.toStdString()).empty());
    QVERIFY(boards.rows("")[0]->name.empty());
}

void TestServerLesson::namesOutliveTheLesson()
{
    LessonBoards boards;
    std::vector<Change> changes;
    boards.nameComputer("", token('a'), "pc07", changes);
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    const auto lesson = boards.archive("", "1組", kT + 60, changes).lesson;
    QVERIFY(lesson);
    boards.nameComputer("", token('a'), "pc08", changes);
    // The filed lesson keeps the name the computer had when it was filed. Renaming afterwards must
    // not reach into the history.
    QCOMPARE(lesson->rows.at(0)->name, std::string("pc07"));
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT + 120, changes);
    QCOMPARE(boards.rows("").at(0)->name, std::string("pc08"));
}

void TestServerLesson::nameNamedLongestAgoForgottenFirst()
{
    LessonBoards boards;
    std::vector<Change> changes;
    // Fills the room exactly to its limit, which must not push out a name yet.
    for (int i = 0; i < int(kMaxNamedComputersPerRoom); ++i)
        boards.nameComputer("", tokenFor(i), "pc" + std::to_string(i), changes);
    QCOMPARE(count<NameForgotten>(changes), std::size_t(0));
    // Renaming makes the first one the last named.
    boards.nameComputer("", tokenFor(0), "renamed", changes);
    // A renaming does not add to the number of names, so even in a full room nothing has to go.
    QCOMPARE(count<NameForgotten>(changes), std::size_t(0));

    changes.clear();
    boards.nameComputer("", tokenFor(0xFFFF), "late", changes);
    // The forgotten name is reported before the new one, so a store that applies the changes in
    // order does not go over the limit. Computer 1 goes because computer 0, the first one named,
    // was renamed after all the others.
    QCOMPARE(changes.size(), std::size_t(2));
    QVERIFY(std::holds_alternative<NameForgotten>(changes[0]));
    QCOMPARE(std::get<NameForgotten>(changes[0]).key, tokenFor(1));
    QVERIFY(std::holds_alternative<ComputerNamed>(changes[1]));
    QVERIFY(boards.nameOf("", tokenFor(1)).empty());
    QCOMPARE(boards.nameOf("", tokenFor(0)), std::string("renamed"));
    QCOMPARE(boards.nameOf("", tokenFor(2)), std::string("pc2"));
    QCOMPARE(boards.nameOf("", tokenFor(0xFFFF)), std::string("late"));
    // Another room has its own names.
    boards.nameComputer("room2", tokenFor(1), "pc1", changes);
    // Computer 2 would be next to go. It is still there, so the naming in room2 did not count
    // against this room.
    QCOMPARE(boards.nameOf("", tokenFor(2)), std::string("pc2"));
}

void TestServerLesson::boardIsTheWholeRoomOneRowPerName()
{
    LessonBoards boards;
    std::vector<Change> changes;
    // pc2's program started twice (a new cookie each time); pc30 is not on the address list yet;
    // two computers have no name yet.
    boards.nameComputer("", token('a'), "pc2", changes);
    boards.nameComputer("", token('b'), "pc2", changes);
    boards.nameComputer("", token('d'), "pc30", changes);
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT + 10, changes);
    boards.record("", byCookie('a'), LessonStep::SentMail, kT + 20, changes, "一回目", "a");
    boards.record("", byCookie('b'), LessonStep::OpenedOffer, kT + 50, changes);
    boards.record("", byCookie('b'), LessonStep::FollowedTrap, kT + 60, changes);
    boards.record("", byCookie('b'), LessonStep::SentMail, kT + 70, changes, "二回目", "b");
    boards.record("", byCookie('d'), LessonStep::OpenedOffer, kT + 5, changes);
    boards.record("", byCookie('c'), LessonStep::FollowedTrap, kT + 40, changes);
    boards.record("", byAddress("10.0.0.3"), LessonStep::OpenedOffer, kT + 30, changes);
    // The list is not in the order to be shown, and it holds 先生, for which the board shows no row.
    const std::vector<std::string> listed{"pc10", "先生", "pc2", "pc1"};

    const auto board = boards.board("", listed);
    std::vector<std::string> shown;
    for (const LessonRowPtr& row : board)
        shown.push_back(shownComputer(Language::Japanese, *row));
    // Numbers in names are compared as numbers, so pc2 comes before pc10. Listed computers without
    // a step, such as pc1, are shown too, pc30 is there because of its step, and computers without
    // a name come after the named ones.
    QCOMPARE(shown, (Keys{"pc1", "pc2", "pc10", "pc30", "（名前なし・IPアドレス 10.0.0.3）",
                          "（名前なし）"}));
    QCOMPARE(board[0]->firstAt, (Times{0, 0, 0})); // listed, no step yet
    QCOMPARE(board[1]->key, nameKey("pc2"));
    // Merged from two cookies named pc2: the offer at +10 from a against +50 from b, the trap at
    // +60 from b alone, the mail at +20 from a against +70 from b. The earliest time wins for each
    // step, but the text comes from the latest mail.
    QCOMPARE(board[1]->firstAt, (Times{kT + 10, kT + 60, kT + 20})); // each step's first time
    QCOMPARE(board[1]->subject, std::string("二回目"));              // the mail sent last
    // Six computers are pc1, pc2, pc10, pc30 and the two without a name. The offer was opened by
    // pc2, pc30 and the one known by address, the trap followed by pc2 and cookie c, and one mail
    // counts for pc2 although both its cookies sent one.
    QVERIFY(boards.counts("", listed) == makeCounts(6, 3, 2, 1));

    // One removal takes every record of the name.
    changes.clear();
    QVERIFY(boards.removeRow("", nameKey("pc2"), changes));
    // One RowRemoved for each of the two cookies behind the name, since the store keeps the rows
    // by computer and knows nothing of the merged one.
    QCOMPARE(changes.size(), std::size_t(2));
    // Still six computers: pc2 has lost its steps but is on the list, so it stays on the board as
    // one that did nothing.
    QVERIFY(boards.counts("", listed) == makeCounts(6, 2, 1, 0));
    // pc1 is on the board only because it is listed. There is no record to remove, so the answer
    // is false.
    QVERIFY(!boards.removeRow("", nameKey("pc1"), changes));

    // The history keeps the whole room, those that did nothing too.
    const auto lesson = boards.archive("", "1組", kT + 99, changes, listed).lesson;
    QVERIFY(lesson);
    QVERIFY(lesson->counts == makeCounts(6, 2, 1, 0));
    // Only the listed pc1, pc2 and pc10 are left. pc30 has a name but is not on the list, so
    // without a step it is not shown.
    QCOMPARE(boards.board("", listed).size(), std::size_t(3));
    QVERIFY(boards.counts("", listed) == makeCounts(3, 0, 0, 0));
}

void TestServerLesson::removeRowTakesOffARehearsal()
{
    LessonBoards boards;
    std::vector<Change> changes;
    const Computer teacher = byCookie('f');
    boards.record("", teacher, LessonStep::OpenedOffer, kT, changes);
    boards.record("", teacher, LessonStep::FollowedTrap, kT + 1, changes);
    boards.record("", teacher, LessonStep::SentMail, kT + 2, changes, "試し", "試し");
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT + 30, changes);

    changes.clear();
    QVERIFY(boards.removeRow("", token('f'), changes));
    QCOMPARE(keys(boards.rows("")), Keys{token('a')});
    QVERIFY(boards.counts("") == makeCounts(1, 1, 0, 0));
    QCOMPARE(changes.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<RowRemoved>(changes[0]));
    QCOMPARE(std::get<RowRemoved>(changes[0]).key, token('f'));

    changes.clear();
    // Removing what is not there, or naming the wrong room, answers false and reports no change,
    // so a second click on the same row does no harm.
    QVERIFY(!boards.removeRow("", token('f'), changes));
    QVERIFY(!boards.removeRow("room2", token('a'), changes));
    QVERIFY(changes.empty());

    boards.record("", teacher, LessonStep::FollowedTrap, kT + 90, changes);
    const auto rows = boards.rows("");
    QCOMPARE(keys(rows), (Keys{token('a'), token('f')}));
    // After the removal the computer starts from nothing: only the new step has a time, and the
    // old mail text does not come back.
    QCOMPARE(rows[1]->firstAt, (Times{0, kT + 90, 0}));
    QVERIFY(rows[1]->subject.empty());
}

void TestServerLesson::archiveMovesTheBoardIntoHistory()
{
    LessonBoards boards;
    std::vector<Change> changes;
    boards.nameComputer("", token('a'), "pc01", changes);
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    boards.record("", byCookie('a'), LessonStep::SentMail, kT + 5, changes, "件名", "本文");
    boards.record("", byCookie('b'), LessonStep::FollowedTrap, kT + 3, changes);
    // Copied before the board is filed, as the lesson is to be compared with it afterwards. It
    // uses board() with an empty list because archive() is called without one below.
    const auto before = values(boards.board("", {}));
    const LessonCounts countsBefore = boards.counts("");

    changes.clear();
    using O = LessonBoards::ArchiveResult::Outcome;
    const auto result = boards.archive("", "3年2組", kT + 3600, changes);
    QCOMPARE(result.outcome, O::Archived);
    const ArchivedLessonPtr lesson = result.lesson;
    QVERIFY(lesson && lesson->id > 0);
    QCOMPARE(lesson->room, std::string());
    QCOMPARE(lesson->label, std::string("3年2組"));
    QCOMPARE(lesson->archivedAt, kT + 3600);
    QVERIFY(values(lesson->rows) == before);
    QVERIFY(lesson->counts == countsBefore);
    QVERIFY(lesson->counts == makeCounts(2, 1, 1, 1));
    QVERIFY(boards.rows("").empty());
    QVERIFY(boards.counts("") == LessonCounts{});
    QCOMPARE(changes.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<LessonArchived>(changes[0]));
    // The result, the change and archived() all give the same lesson object, so this compares
    // pointers and not just contents.
    QCOMPARE(std::get<LessonArchived>(changes[0]).lesson, lesson);
    QCOMPARE(boards.archived(lesson->id), lesson);
    QVERIFY(!boards.archived(lesson->id + 1));

    changes.clear();
    const auto again = boards.archive("", "3年2組", kT + 3700, changes);
    // Filing an empty board is refused, so pressing the button twice does not leave an empty
    // lesson in the history.
    QCOMPARE(again.outcome, O::EmptyBoard);
    QVERIFY(!again.lesson);
    QCOMPARE(boards.archive("room2", "3年2組", kT, changes).outcome, O::EmptyBoard);
    QVERIFY(changes.empty());
    QCOMPARE(boards.history("").size(), std::size_t(1));
    QVERIFY(boards.history("room2").empty());

    // The next lesson starts on a fresh board and leaves the archived one as it was.
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT + 7200, changes);
    QCOMPARE(boards.rows("").at(0)->firstAt, (Times{kT + 7200, 0, 0}));
    // The new step uses the same cookie as the filed row. The comparison shows that the two do not
    // share a row.
    QVERIFY(values(boards.archived(lesson->id)->rows) == before);
}

void TestServerLesson::historyNewestFirstPerRoomAndByLabel()
{
    LessonBoards boards;
    std::vector<Change> changes;
    // Records one step first, because an empty board would not be filed and there would be no
    // lesson to take the id from.
    const auto lesson = [&](const std::string& room, const std::string& label, std::int64_t at) {
        boards.record(room, byCookie('a'), LessonStep::OpenedOffer, at - 60, changes);
        return boards.archive(room, label, at, changes).lesson->id;
    };
    const std::int64_t root1 = lesson("", "1組", kT);
    const std::int64_t room2First = lesson("room2", "1組", kT + 50);
    const std::int64_t root2 = lesson("", "2組", kT + 100);
    const std::int64_t room2Tenth = lesson("room2", "10組", kT + 150);
    // The clock stepped back: still the newest.
    const std::int64_t root2Again = lesson("", "2組", kT - 1000);

    // Sorted by when the lessons were filed, not by the time they carry: the last one has kT -
    // 1000, the earliest time of all, and still comes first.
    QCOMPARE(ids(boards.history("")), (std::vector<std::int64_t>{root2Again, root2, root1}));
    QCOMPARE(labels(boards.history("")), (std::vector<std::string>{"2組", "2組", "1組"}));
    QCOMPARE(ids(boards.history("room2")), (std::vector<std::int64_t>{room2Tenth, room2First}));
    QVERIFY(boards.history("room3").empty());

    const auto groups = boards.history();
    QCOMPARE(groups.size(), std::size_t(3));
    QCOMPARE(groups[0].label, std::string("1組"));
    // Without a room, history() gathers the lessons of all rooms under their labels. room2's
    // lesson was filed after the one of the root room, so it leads the group.
    QCOMPARE(ids(groups[0].lessons), (std::vector<std::int64_t>{room2First, root1}));
    QCOMPARE(groups[1].label, std::string("2組"));
    QCOMPARE(ids(groups[1].lessons), (std::vector<std::int64_t>{root2Again, root2}));
    // By plain text 10組 would come before 2組; the groups are ordered by the number in the label.
    QCOMPARE(groups[2].label, std::string("10組"));
    QCOMPARE(ids(groups[2].lessons), std::vector<std::int64_t>{room2Tenth});
    QCOMPARE(groups[0].lessons[0]->room, std::string("room2"));
}

void TestServerLesson::labelRules_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<LabelProblem>("problem");
    QTest::newRow("one character") << QByteArray("A") << LabelProblem::None;
    QTest::newRow("forty kanji") << QByteArray::fromStdString(kanji(40)) << LabelProblem::None;
    QTest::newRow("markup and quotes as given")
        << QByteArray("<b>\"3-2\"</b> & '1'") << LabelProblem::None;
    // Spaces at either end are kept, not trimmed: the test below expects the filed label to equal
    // the given one byte for byte.
    QTest::newRow("spaces inside") << QByteArray(" 3年 2組 ") << LabelProblem::None;
    QTest::newRow("forty-one kanji")
        << QByteArray::fromStdString(kanji(41)) << LabelProblem::TooLong;
    QTest::newRow("empty") << QByteArray() << LabelProblem::Empty;
    QTest::newRow("only spaces") << QByteArray("   ") << LabelProblem::Empty;
    // The ideographic space is a character of its own, U+3000, and must count as blank like the
    // ordinary space.
    QTest::newRow("only ideographic spaces") << QByteArray("　　") << LabelProblem::Empty;
    QTest::newRow("line feed") << QByteArray("3年\n2組") << LabelProblem::BadCharacter;
    QTest::newRow("tab") << QByteArray("3年\t2組") << LabelProblem::BadCharacter;
    QTest::newRow("delete character") << QByteArray("3\x7F") << LabelProblem::BadCharacter;
    // U+0085, a control character that takes two bytes in UTF-8, so a check of single bytes below
    // 0x20 would miss it.
    QTest::newRow("C1 control") << QByteArray("3\xC2\x85") << LabelProblem::BadCharacter;
    QTest::newRow("line separator") << QByteArray("3\xE2\x80\xA8") << LabelProblem::BadCharacter;
    QTest::newRow("right-to-left override")
        << QByteArray("3\xE2\x80\xAE組") << LabelProblem::BadCharacter;
    // The first two bytes of a three-byte character with the last one missing.
    QTest::newRow("broken UTF-8") << QByteArray("3\xE3\x83") << LabelProblem::BadCharacter;
}

void TestServerLesson::labelRules()
{
    QFETCH(QByteArray, label);
    QFETCH(LabelProblem, problem);
    // The rule is checked on its own here and then again through archive(), which must give the
    // same answer.
    QCOMPARE(checkLessonLabel(label.toStdString()), problem);

    LessonBoards boards;
    std::vector<Change> changes;
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    changes.clear();
    const auto result = boards.archive("", label.toStdString(), kT + 60, changes);
    QCOMPARE(result.labelProblem, problem);
    if (problem == LabelProblem::None) {
        QCOMPARE(result.outcome, LessonBoards::ArchiveResult::Outcome::Archived);
        QCOMPARE(QByteArray::fromStdString(boards.history("").at(0)->label), label);
        QVERIFY(boards.rows("").empty());
    } else {
        QCOMPARE(result.outcome, LessonBoards::ArchiveResult::Outcome::BadLabel);
        QVERIFY(changes.empty());
        QVERIFY(boards.history("").empty());
        // A refused label must not cost the lesson: the row is still on the board and can be filed
        // with another label.
        QCOMPARE(boards.rows("").size(), std::size_t(1));
    }
}

void TestServerLesson::boardRowsAreBounded()
{
    LessonBoards boards;
    std::vector<Change> changes;
    using R = LessonBoards::RecordResult;
    for (int i = 0; i < int(kMaxLessonRowsPerRoom); ++i)
        QCOMPARE(boards.record("", numbered(i), LessonStep::OpenedOffer, kT, changes), R::Recorded);
    changes.clear();
    const Computer late = numbered(int(kMaxLessonRowsPerRoom));
    QCOMPARE(boards.record("", late, LessonStep::OpenedOffer, kT, changes), R::BoardFull);
    // A computer turned away from a full board leaves no record, so the store cannot grow past the
    // limit either.
    QVERIFY(changes.empty());
    QCOMPARE(boards.rows("").size(), kMaxLessonRowsPerRoom);
    // Computers on the board go on; another room has its own board.
    QCOMPARE(boards.record("", numbered(0), LessonStep::FollowedTrap, kT, changes), R::Recorded);
    QCOMPARE(boards.record("room2", late, LessonStep::OpenedOffer, kT, changes), R::Recorded);
    // Removing one row makes room for exactly one more, which the late computer then takes.
    QVERIFY(boards.removeRow("", tokenFor(3), changes));
    QCOMPARE(boards.record("", late, LessonStep::OpenedOffer, kT, changes), R::Recorded);
    QCOMPARE(boards.rows("").size(), kMaxLessonRowsPerRoom);
}

void TestServerLesson::boardRowsPerNetworkAddressAreBounded()
{
    // One address makes up computers (cookies the server gave it, one for each page it loaded):
    // past its share it adds no row, and a real pupil elsewhere still gets one.
    LessonBoards boards;
    std::vector<Change> changes;
    using R = LessonBoards::RecordResult;
    // A new cookie each time but one address, in contrast to numbered(), so here the share of one
    // address is reached first.
    const auto fake = [](int n) { return Computer{tokenFor(n), "10.0.0.66"}; };
    for (int i = 0; i < int(kMaxLessonRowsPerNetworkAddress); ++i)
        QCOMPARE(boards.record("", fake(i), LessonStep::OpenedOffer, kT, changes), R::Recorded);
    changes.clear();
    const int over = int(kMaxLessonRowsPerNetworkAddress);
    QCOMPARE(boards.record("", fake(over), LessonStep::OpenedOffer, kT, changes),
             R::TooManyFromAddress);
    QVERIFY(changes.empty());
    // Rows it has keep taking steps; the same address in another room is counted apart.
    QCOMPARE(boards.record("", fake(0), LessonStep::FollowedTrap, kT, changes), R::Recorded);
    QCOMPARE(boards.record("b", fake(over), LessonStep::OpenedOffer, kT, changes), R::Recorded);
    QCOMPARE(boards.record("", byCookie('p', "10.0.0.7"), LessonStep::OpenedOffer, kT, changes),
             R::Recorded);
    // A new lesson starts every address afresh.
    QCOMPARE(boards.archive("", "1組", kT + 10, changes).outcome,
             LessonBoards::ArchiveResult::Outcome::Archived);
    QCOMPARE(boards.record("", fake(over), LessonStep::OpenedOffer, kT + 20, changes), R::Recorded);
}

void TestServerLesson::lessonsPerRoomAreBounded()
{
    LessonBoards boards;
    std::vector<Change> changes;
    std::vector<std::int64_t> archivedIds;
    // Runs one time more than the limit, so the last round has to push out the first lesson.
    for (int i = 0; i <= int(kMaxArchivedLessonsPerRoom); ++i) {
        boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT + i, changes);
        // Clears out the recorded step and the changes of earlier rounds. After the loop only the
        // changes of the last filing are left.
        changes.clear();
        archivedIds.push_back(boards.archive("", "1組", kT + i, changes).lesson->id);
    }
    // The new lesson is reported first and the dropped one after it, so a store cut off between
    // the two has one lesson too many rather than one too few.
    QCOMPARE(changes.size(), std::size_t(2));
    QVERIFY(std::holds_alternative<LessonArchived>(changes[0]));
    QVERIFY(std::holds_alternative<LessonDropped>(changes[1]));
    QCOMPARE(std::get<LessonDropped>(changes[1]).lessonId, archivedIds.front());
    QCOMPARE(std::get<LessonDropped>(changes[1]).room, std::string());

    const auto history = boards.history("");
    QCOMPARE(history.size(), kMaxArchivedLessonsPerRoom);
    QCOMPARE(history.front()->id, archivedIds.back());
    // Ids are kept in filing order, so with the first one dropped the second is now the oldest.
    QCOMPARE(history.back()->id, archivedIds[1]);
    QVERIFY(!boards.archived(archivedIds[0]));
    QVERIFY(boards.archived(archivedIds[1]));
    QCOMPARE(boards.history().at(0).lessons.size(), kMaxArchivedLessonsPerRoom);

    boards.record("room2", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    boards.archive("room2", "1組", kT, changes);
    QCOMPARE(boards.history("room2").size(), std::size_t(1));
    QCOMPARE(boards.history("").size(), kMaxArchivedLessonsPerRoom);
}

void TestServerLesson::changesReplayIntoTheSameBoards()
{
    LessonBoards boards;
    std::vector<Change> changes;
    StoredLessons store;
    const auto step = [&](const std::string& room, const Computer& computer, LessonStep s,
                          std::int64_t at, std::string_view subject = {},
                          std::string_view body = {}) {
        boards.record(room, computer, s, at, changes, subject, body);
    };

    // Two names past the limit, so computers 0 and 1 are forgotten again and the changes include
    // both kinds of name record.
    for (int i = 0; i < int(kMaxNamedComputersPerRoom) + 2; ++i)
        boards.nameComputer("", tokenFor(i), "pc" + std::to_string(i), changes);
    // One lesson past the limit of room2 gives a LessonDropped, and the changing label gives
    // history() two groups to sort.
    for (int i = 0; i <= int(kMaxArchivedLessonsPerRoom); ++i) {
        step("room2", byCookie('e'), LessonStep::OpenedOffer, kT - 9000 + i);
        boards.archive("room2", i % 2 ? "2組" : "1組", kT - 9000 + i, changes);
    }
    step("", numbered(500), LessonStep::OpenedOffer, kT);
    step("", numbered(500), LessonStep::SentMail, kT + 2, "=1+2", "本文\r\n\"引用\"");
    step("", numbered(501), LessonStep::FollowedTrap, kT + 1);
    step("", byAddress("10.0.0.4"), LessonStep::OpenedOffer, kT + 3);
    boards.nameComputer("", "address:10.0.0.4", "pc04", changes);
    step("", byCookie('f'), LessonStep::OpenedOffer, kT + 4);
    boards.removeRow("", token('f'), changes);
    boards.archive("", "3年2組", kT + 60, changes);
    step("", numbered(500), LessonStep::OpenedOffer, kT + 120);
    step("", numbered(502), LessonStep::SentMail, kT + 121, "二", "通目");
    // A second mail from the same computer, so the store has to end up with the later text and the
    // earlier time.
    step("", numbered(502), LessonStep::SentMail, kT + 122, "三", "通目");
    step("room2", byCookie('a'), LessonStep::FollowedTrap, kT + 130);
    boards.nameComputer("room2", token('a'), "ミナセ", changes);
    // These checks make sure that the scenario produced each of the six kinds of change; otherwise
    // the comparison below could pass without testing one of them.
    QVERIFY(count<StepRecorded>(changes) > 0);
    QVERIFY(count<RowRemoved>(changes) > 0);
    QVERIFY(count<ComputerNamed>(changes) > 0);
    QVERIFY(count<NameForgotten>(changes) > 0);
    QVERIFY(count<LessonArchived>(changes) > 0);
    QVERIFY(count<LessonDropped>(changes) > 0);
    store.apply(changes);

    LessonBoards restored;
    store.restoreInto(restored);
    for (const std::string room : {"", "room2"}) {
        QVERIFY(values(restored.rows(room)) == values(boards.rows(room)));
        QVERIFY(restored.counts(room) == boards.counts(room));
        compareLessons(restored.history(room), boards.history(room));
        // compareLessons() can only return from itself when it fails, so the loop has to ask and
        // stop.
        if (QTest::currentTestFailed())
            return;
    }
    // Two empty boards would also be equal, so this makes sure that there was something to
    // compare.
    QVERIFY(!boards.rows("").empty() && !boards.rows("room2").empty());
    // Includes the computers whose names were forgotten; for them both sides must give an empty
    // name.
    for (int i = 0; i < int(kMaxNamedComputersPerRoom) + 2; ++i)
        QCOMPARE(restored.nameOf("", tokenFor(i)), boards.nameOf("", tokenFor(i)));
    QCOMPARE(restored.nameOf("", "address:10.0.0.4"), std::string("pc04"));
    QCOMPARE(restored.nameOf("room2", token('a')), std::string("ミナセ"));
    const auto groups = restored.history();
    const auto expectedGroups = boards.history();
    QCOMPARE(groups.size(), expectedGroups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        QCOMPARE(groups[i].label, expectedGroups[i].label);
        QCOMPARE(ids(groups[i].lessons), ids(expectedGroups[i].lessons));
    }

    // Both go on alike: the same next lesson id, the same name forgotten next.
    std::vector<Change> next;
    std::vector<Change> restoredNext;
    boards.nameComputer("", token('b'), "pcb", next);
    restored.nameComputer("", token('b'), "pcb", restoredNext);
    // The room is full, so one more name pushes out the oldest. That both boards pick the same one
    // shows that the order of naming survived the store.
    QVERIFY(std::holds_alternative<NameForgotten>(restoredNext.at(0)));
    QVERIFY(std::holds_alternative<NameForgotten>(next.at(0)));
    QCOMPARE(std::get<NameForgotten>(restoredNext[0]).key, std::get<NameForgotten>(next[0]).key);
    // A restored board that started its ids again would give a new lesson the id of a stored one.
    QCOMPARE(restored.archive("", "次", kT + 999, restoredNext).lesson->id,
             boards.archive("", "次", kT + 999, next).lesson->id);
}

void TestServerLesson::restoredRowsKeepTheBounds()
{
    LessonBoards boards;
    LessonRow overlong;
    overlong.key = token('a');
    overlong.firstAt = {kT, 0, kT + 1};
    overlong.subject = kanji(int(kMaxSubjectChars) + 5);
    overlong.body = std::string(kMaxBodyBytes + 10, 'b');
    // Stored rows go through the same limits as new ones, so data written under other limits
    // cannot get onto the board uncut.
    boards.restoreRow("", overlong);
    const LessonRowPtr row = boards.rows("").at(0);
    QCOMPARE(row->subject, kanji(int(kMaxSubjectChars)));
    QCOMPARE(row->body.size(), kMaxBodyBytes);

    LessonRow unkeyed;
    // "pc07" is a name and not a computer's key, so the row must be left out without disturbing
    // the others.
    unkeyed.key = "pc07";
    unkeyed.firstAt = {kT, 0, 0};
    boards.restoreRow("", unkeyed);
    // One row is on the board already, so the last of these no longer fits and the board stays at
    // its limit.
    for (int i = 0; i < int(kMaxLessonRowsPerRoom); ++i) {
        LessonRow stored;
        stored.key = tokenFor(i);
        stored.firstAt = {kT + 1 + i, 0, 0};
        boards.restoreRow("", stored);
    }
    const auto rows = boards.rows("");
    QCOMPARE(rows.size(), kMaxLessonRowsPerRoom);
    // Its first step is at kT and the others start at kT + 1, so it leads the rows.
    QCOMPARE(rows.front()->key, token('a'));
    QVERIFY(std::none_of(rows.begin(), rows.end(),
                         [](const LessonRowPtr& r) { return r->key == "pc07"; }));

    ArchivedLesson lesson;
    lesson.id = 42;
    lesson.label = "1組";
    lesson.rows = {std::make_shared<LessonRow>(overlong)};
    boards.restoreLesson(lesson);
    boards.restoreLesson(lesson); // stored twice: kept once
    QCOMPARE(boards.history("").size(), std::size_t(1));
    QCOMPARE(boards.archived(42)->rows.at(0)->body.size(), kMaxBodyBytes);
    // Worked out from the row alone: it has a time for the offer and the mail but zero for the
    // trap, and the lesson was handed over without counts.
    QVERIFY(boards.archived(42)->counts == makeCounts(1, 1, 0, 1));
    std::vector<Change> changes;
    boards.record("room2", byCookie('b'), LessonStep::OpenedOffer, kT, changes);
    // The next id follows the highest one restored, even though that lesson belongs to another
    // room: ids are shared by all rooms.
    QCOMPARE(boards.archive("room2", "2組", kT, changes).lesson->id, std::int64_t(43));
}

void TestServerLesson::anonymousBoardCountsEachComputerOncePerStep_data()
{
    // Each action: "X:step" (offer, trap, mail, told) by computer X, or "X=name" when the mail
    // page names it; X is a cookie's digit, or "@N" for a computer without one at 10.0.0.N.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("counts"); // computers|offer|trap|mail|told
    QTest::newRow("one computer, every step")
        << QStringList{"a:offer", "a:trap", "a:mail", "a:told"} << "1|1|1|1|1";
    QTest::newRow("steps repeated by one computer count once")
        << QStringList{"a:offer", "a:offer", "a:trap", "a:offer", "a:trap", "a:mail", "a:mail"}
        << "1|1|1|1|0";
    QTest::newRow("several computers")
        << QStringList{"a:offer", "b:offer", "b:trap", "c:offer", "c:told", "@4:offer"}
        << "4|4|1|0|1";
    QTest::newRow("computers without a cookie, by network address")
        << QStringList{"@4:offer", "@4:offer", "@5:trap", "@4:trap"} << "2|1|2|0|0";
    QTest::newRow("a new cookie under the same name is the same computer")
        << QStringList{"a=pc01", "a:offer", "b=pc01", "b:offer", "b:trap"} << "1|1|1|0|0";
    // Until a gets its name, a and b count as two computers with two offers. The naming joins
    // them, so the figures go down to one computer and one offer, while the trap of a and the mail
    // of b both remain.
    QTest::newRow("counted before its name, then one with the name's computer")
        << QStringList{"a:offer", "a:trap", "b=pc01", "b:offer", "b:mail", "a=pc01"} << "1|1|1|1|0";
    // After the naming a and b are one computer that has already opened the offer, so the repeated
    // offer adds nothing and the trap of b counts for that same computer.
    QTest::newRow("named after counting, taking a step again")
        << QStringList{"a:offer", "b=pc01", "b:offer", "a=pc01", "a:offer", "b:trap"}
        << "1|1|1|0|0";
    QTest::newRow("two names, two computers")
        << QStringList{"a=pc01", "b=pc02", "a:offer", "b:offer", "b:told"} << "2|2|0|0|1";
    QTest::newRow("a name alone counts nothing") << QStringList{"a=pc01", "b=pc02"} << "0|0|0|0|0";
}

void TestServerLesson::anonymousBoardCountsEachComputerOncePerStep()
{
    QFETCH(QStringList, actions);
    QFETCH(QString, counts);
    LessonBoards boards;
    std::vector<Change> changes;
    QCOMPARE(boards.setAnonymous("", true, changes), LessonBoards::AnonymityResult::Set);
    // Drops the record of the switch itself, so that the check further down can ask for nothing
    // but counts.
    changes.clear();
    const auto computer = [](const QString& code) {
        return code.startsWith('@') ? byAddress("10.0.0." + code.mid(1).toStdString())
                                    : byCookie(code.at(0).toLatin1());
    };
    // Looked up with at(), which throws on a step word that is not in the map, so a misspelt
    // action cannot pass unnoticed.
    static const std::map<QString, LessonStep> kSteps = {{"offer", LessonStep::OpenedOffer},
                                                         {"trap", LessonStep::FollowedTrap},
                                                         {"mail", LessonStep::SentMail},
                                                         {"told", LessonStep::Recognised}};
    std::int64_t at = kT;
    for (const QString& action : actions) {
        if (action.contains('=')) {
            const Computer c = computer(action.section('=', 0, 0));
            QCOMPARE(boards.nameComputer("", computerKey(c), action.section('=', 1).toStdString(),
                                         changes),
                     LessonBoards::NameResult::Named);
        } else {
            // Each step comes with a mail text, to show that an anonymous board keeps none of it.
            boards.record("", computer(action.section(':', 0, 0)),
                          kSteps.at(action.section(':', 1)), ++at, changes, "会員登録", "本文");
        }
    }
    // The three listed names must not add to the figures: an anonymous board counts only computers
    // that took a step, as the case with names alone shows.
    const LessonCounts shown = boards.counts("", {"pc01", "pc02", "pc03"});
    QStringList figures{QString::number(shown.computers)};
    for (std::size_t n : shown.steps)
        figures << QString::number(n);
    QCOMPARE(figures.join('|'), counts);
    // Counts alone: no row on the board, and no change but the counts.
    QVERIFY(boards.rows("").empty());
    QVERIFY(boards.board("", {"pc01", "pc02", "pc03"}).empty());
    // Naming a computer succeeds but must not give a ComputerNamed here, or the store would learn
    // the names of an anonymous room.
    QCOMPARE(count<AnonymousCounted>(changes), changes.size());
    if (!changes.empty())
        QVERIFY(*std::get<AnonymousCounted>(changes.back()).counts == shown);
    else
        QCOMPARE(shown.computers, std::size_t(0));
}

void TestServerLesson::anonymousLessonSwitchesOnlyOnAnEmptyBoard()
{
    using A = LessonBoards::AnonymityResult;
    using R = LessonBoards::RecordResult;
    LessonBoards boards;
    std::vector<Change> changes;
    boards.nameComputer("", token('a'), "pc01", changes);
    boards.nameComputer("", token('b'), "pc02", changes);
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    changes.clear();
    // Rows on the board: nothing changes.
    QCOMPARE(boards.setAnonymous("", true, changes), A::BoardNotEmpty);
    QVERIFY(changes.empty());
    QVERIFY(!boards.anonymous(""));
    QCOMPARE(boards.rows("").size(), std::size_t(1));
    boards.removeRow("", token('a'), changes);
    changes.clear();

    // Empty: the switch, and the names leave the store, in the order they were named.
    QCOMPARE(boards.setAnonymous("", true, changes), A::Set);
    QVERIFY(boards.anonymous(""));
    QVERIFY(!boards.anonymous("room2"));
    // One record for the switch and one for each of the two names. The board itself still
    // remembers the names, which shows when the room is switched back below.
    QCOMPARE(changes.size(), std::size_t(3));
    QVERIFY(std::get<LessonAnonymitySet>(changes[0]).anonymous);
    QCOMPARE(std::get<NameForgotten>(changes[1]).key, token('a'));
    QCOMPARE(std::get<NameForgotten>(changes[2]).key, token('b'));
    changes.clear();
    QCOMPARE(boards.setAnonymous("", true, changes), A::Unchanged);
    QVERIFY(changes.empty());

    // The first mail of a computer is counted, a later one is not, and no text is kept.
    QCOMPARE(boards.record("", byCookie('a'), LessonStep::SentMail, kT + 1, changes, "s", "b"),
             R::Recorded);
    // Even with a different text this is a plain repetition, unlike on a board with rows, where a
    // new text is kept and reported.
    QCOMPARE(boards.record("", byCookie('a'), LessonStep::SentMail, kT + 2, changes, "t", "c"),
             R::Repeated);
    QCOMPARE(boards.record("", {}, LessonStep::OpenedOffer, kT + 3, changes), R::NotAComputer);
    QVERIFY(boards.counts("") == countsOf(1, 0, 0, 1, 0));
    // Counted: it cannot be switched off until the board is filed or cleared.
    changes.clear();
    QCOMPARE(boards.setAnonymous("", false, changes), A::BoardNotEmpty);
    QVERIFY(changes.empty());
    QVERIFY(boards.anonymous(""));
    boards.clearRoom("", changes);
    QVERIFY(boards.counts("") == LessonCounts{});
    // Clearing is reported as one set of counts with zero computers, which the store takes as the
    // sign to drop its entry. The room stays anonymous.
    QCOMPARE(count<AnonymousCounted>(changes), std::size_t(1));
    QCOMPARE(std::get<AnonymousCounted>(changes.back()).counts->computers, std::size_t(0));
    changes.clear();

    // Off again: the names are recorded again, and steps are rows again.
    QCOMPARE(boards.setAnonymous("", false, changes), A::Set);
    // The reverse of switching on: the switch first, then a ComputerNamed for each remembered name
    // in the order of naming, so that the store has them again.
    QCOMPARE(changes.size(), std::size_t(3));
    QVERIFY(!std::get<LessonAnonymitySet>(changes[0]).anonymous);
    QCOMPARE(std::get<ComputerNamed>(changes[1]).name, std::string("pc01"));
    QCOMPARE(std::get<ComputerNamed>(changes[2]).name, std::string("pc02"));
    QCOMPARE(boards.record("", byCookie('b'), LessonStep::FollowedTrap, kT + 9, changes),
             R::Recorded);
    QCOMPARE(keys(boards.rows("")), Keys{token('b')});
    QCOMPARE(boards.rows("")[0]->name, std::string("pc02"));
    // The listed pc01 without a step, and pc02 with its row.
    QCOMPARE(boards.board("", {"pc01"}).size(), std::size_t(2));
}

void TestServerLesson::anonymousLessonIsFiledAsItsCounts()
{
    using O = LessonBoards::ArchiveResult::Outcome;
    LessonBoards boards;
    std::vector<Change> changes;
    boards.setAnonymous("r1", true, changes);
    // An anonymous board that counted nothing is not filed.
    QCOMPARE(boards.archive("r1", "1組", kT, changes).outcome, O::EmptyBoard);
    boards.record("r1", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    boards.record("r1", byCookie('a'), LessonStep::FollowedTrap, kT + 1, changes);
    boards.record("r1", byCookie('b'), LessonStep::OpenedOffer, kT + 2, changes);
    changes.clear();
    const auto filed = boards.archive("r1", "3年1組", kT + 60, changes, {"pc01", "pc02"});
    QCOMPARE(filed.outcome, O::Archived);
    QVERIFY(filed.lesson->anonymous);
    // The list of names was handed to archive(), but no rows are made from it: the filed lesson
    // holds figures only.
    QVERIFY(filed.lesson->rows.empty());
    QVERIFY(filed.lesson->counts == countsOf(2, 2, 1, 0, 0));
    // Filing does not report zeroed counts separately. A store has to take LessonArchived as the
    // end of the board's counts as well.
    QCOMPARE(changes.size(), std::size_t(1));
    QCOMPARE(std::get<LessonArchived>(changes[0]).lesson, filed.lesson);
    // The board is empty, and which computers it counted is forgotten: the same computer is
    // counted on the next board.
    QVERIFY(boards.counts("r1") == LessonCounts{});
    QCOMPARE(boards.record("r1", byCookie('a'), LessonStep::OpenedOffer, kT + 90, changes),
             LessonBoards::RecordResult::Recorded);
    QVERIFY(boards.counts("r1") == countsOf(1, 1, 0, 0, 0));
    QCOMPARE(boards.history("r1").at(0), filed.lesson);
    // One line of headings and one of figures, each cell in quotes and each line ended by CR LF.
    // The three bytes in front are the UTF-8 byte order mark.
    QCOMPARE(lessonCountsCsv(Language::Japanese, filed.lesson->counts),
             std::string(
                 "\xEF\xBB\xBF\"参加したコンピュータ\",\"広告のページを開いた\",\"リンクを押した\","
                 "\"送ったメール\",\"先生に知らせた\"\r\n\"2\",\"2\",\"1\",\"0\",\"0\"\r\n"));
}

void TestServerLesson::anonymousChangesReplayIntoTheSameBoards()
{
    LessonBoards boards;
    std::vector<Change> changes;
    StoredLessons store;
    boards.nameComputer("", token('a'), "pc01", changes);
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT, changes);
    // Filed before the room becomes anonymous, which also empties the board so that the switch is
    // allowed. The history then holds a lesson of each kind.
    boards.archive("", "1組", kT + 10, changes);
    boards.setAnonymous("", true, changes);
    boards.setAnonymous("room2", true, changes);
    boards.record("", byCookie('a'), LessonStep::OpenedOffer, kT + 20, changes);
    boards.record("", byCookie('b'), LessonStep::SentMail, kT + 21, changes, "s", "b");
    boards.archive("", "2組", kT + 30, changes);
    boards.record("", byCookie('c'), LessonStep::Recognised, kT + 40, changes);
    boards.record("room2", byAddress("10.0.0.4"), LessonStep::OpenedOffer, kT + 41, changes);
    boards.record("room2", byCookie('d'), LessonStep::FollowedTrap, kT + 42, changes);
    // The counts from before the clearing must not come back: only the one step recorded
    // afterwards may be left in room2.
    boards.clearRoom("room2", changes);
    boards.record("room2", byCookie('d'), LessonStep::FollowedTrap, kT + 43, changes);
    store.apply(changes);

    LessonBoards restored;
    store.restoreInto(restored);
    for (const std::string room : {"", "room2"}) {
        QCOMPARE(restored.anonymous(room), boards.anonymous(room));
        QVERIFY(restored.counts(room) == boards.counts(room));
        compareLessons(restored.history(room), boards.history(room));
        if (QTest::currentTestFailed())
            return;
    }
    // Only the figures pass through the store, not which computers they stand for, so the figures
    // are what is compared.
    QVERIFY(restored.counts("") == countsOf(1, 0, 0, 0, 1));
    QVERIFY(restored.counts("room2") == countsOf(1, 0, 1, 0, 0));
    QVERIFY(restored.history("").at(0)->counts == countsOf(2, 1, 0, 1, 0));
    // The older lesson still has its row, since going anonymous does not touch what was filed
    // before.
    QVERIFY(restored.history("").at(1)->rows.size() == 1);
    // The store kept no name of the anonymous room's computers.
    QVERIFY(store.names.empty());
    QVERIFY(store.board.empty());
}

void TestServerLesson::csvCells_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("cell");
    QTest::newRow("plain kanji untouched")
        << QByteArray("当選のお知らせ") << QByteArray("\"当選のお知らせ\"");
    QTest::newRow("empty") << QByteArray() << QByteArray("\"\"");
    // A spreadsheet takes a cell that starts with this sign for a formula. The apostrophe in front
    // makes it text, and it goes inside the quotes.
    QTest::newRow("equals sign") << QByteArray("=1+2") << QByteArray("\"'=1+2\"");
    QTest::newRow("plus sign") << QByteArray("+81") << QByteArray("\"'+81\"");
    QTest::newRow("minus sign") << QByteArray("-3") << QByteArray("\"'-3\"");
    QTest::newRow("at sign") << QByteArray("@SUM(A1)") << QByteArray("\"'@SUM(A1)\"");
    QTest::newRow("tab") << QByteArray("\t=1") << QByteArray("\"'\t=1\"");
    QTest::newRow("carriage return") << QByteArray("\r=1") << QByteArray("\"'\r=1\"");
    // The full-width forms of the four signs get the apostrophe too; they are characters of their
    // own and have to be checked separately.
    QTest::newRow("full-width equals sign") << QByteArray("＝1+2") << QByteArray("\"'＝1+2\"");
    QTest::newRow("full-width plus sign") << QByteArray("＋81") << QByteArray("\"'＋81\"");
    QTest::newRow("full-width minus sign") << QByteArray("－3") << QByteArray("\"'－3\"");
    QTest::newRow("full-width at sign") << QByteArray("＠SUM") << QByteArray("\"'＠SUM\"");
    // Only the first character of the cell matters, so signs further on are left as they are.
    QTest::newRow("formula sign later untouched") << QByteArray("a=b-c") << QByteArray("\"a=b-c\"");
    QTest::newRow("quote doubled") << QByteArray("say \"hi\"") << QByteArray("\"say \"\"hi\"\"\"");
    // Both rules at once: the apostrophe goes in front and each quote inside is doubled.
    QTest::newRow("formula with quotes") << QByteArray("=HYPERLINK(\"http://x\")")
                                         << QByteArray("\"'=HYPERLINK(\"\"http://x\"\")\"");
    QTest::newRow("line break kept inside the quotes")
        << QByteArray("1行目\r\n2行目") << QByteArray("\"1行目\r\n2行目\"");
    QTest::newRow("comma kept inside the quotes") << QByteArray("a,b") << QByteArray("\"a,b\"");
}

void TestServerLesson::csvCells()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, cell);
    QCOMPARE(QByteArray::fromStdString(csvCell(text.toStdString())), cell);
}

void TestServerLesson::csvFileBytes()
{
    auto mailed = std::make_shared<LessonRow>();
    mailed->key = token('a');
    mailed->name = "pc07";
    mailed->firstAt = {kT, kT + 15, kT + 75};
    mailed->subject = "=1+2";
    mailed->body = "お知らせ\r\n\"当選\"です";
    auto opened = std::make_shared<LessonRow>();
    opened->key = "address:10.0.0.7";
    // The two zeros are steps not taken and must come out as empty cells, not as a date in 1970.
    opened->firstAt = {kT + 30, 0, 0, kT + 40}; // and told the teacher

    const QByteArray header =
        "\xEF\xBB\xBF\"コンピュータ\",\"広告のページを開いた\",\"リンクを押した\","
        "\"送ったメール\",\"先生に知らせた\",\"件名\",\"本文\"\r\n";
    // Without rows the file still has its byte order mark and headings.
    QCOMPARE(QByteArray::fromStdString(lessonCsv(Language::Japanese, {})), header);
    // No cookie is written anywhere; a computer without a name is its network address.
    const QByteArray expected =
        header + "\"pc07\",\"2026-12-16 10:15:30\",\"2026-12-16 10:15:45\","
                 "\"2026-12-16 10:16:45\",\"\",\"'=1+2\",\"お知らせ\r\n\"\"当選\"\"です\"\r\n"
                 "\"（名前なし・IPアドレス 10.0.0.7）\",\"2026-12-16 10:16:00\",\"\",\"\","
                 "\"2026-12-16 10:16:10\",\"\",\"\"\r\n";
    // The times follow from kT at 10:15:30: 15 seconds later is 10:15:45, 75 later 10:16:45, and
    // for the second computer 30 and 40 later are 10:16:00 and 10:16:10.
    QCOMPARE(QByteArray::fromStdString(lessonCsv(Language::Japanese, {mailed, opened})), expected);
}

void TestServerLesson::csvFileNames_data()
{
    QTest::addColumn<QByteArray>("room");
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<qint64>("when");
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("ascii");
    // The empty room is written as "root". In the ASCII name each kanji becomes one underscore,
    // not one for each of its bytes, so 3年2組 gives 3_2_.
    QTest::newRow("root room with a kanji label")
        << QByteArray() << QByteArray("3年2組") << qint64(kT)
        << QByteArray("lesson-root-3年2組-2026-12-16.csv")
        << QByteArray("lesson-root-3_2_-2026-12-16.csv");
    QTest::newRow("named room") << QByteArray("room2") << QByteArray("1-1") << qint64(kT)
                                << QByteArray("lesson-room2-1-1-2026-12-16.csv")
                                << QByteArray("lesson-room2-1-1-2026-12-16.csv");
    QTest::newRow("path and header characters replaced")
        << QByteArray() << QByteArray("a/b\\c\"d;e") << qint64(kT)
        << QByteArray("lesson-root-a_b_c_d_e-2026-12-16.csv")
        << QByteArray("lesson-root-a_b_c_d_e-2026-12-16.csv");
    QTest::newRow("characters Windows refuses replaced")
        << QByteArray() << QByteArray("<>:*?|") << qint64(kT)
        << QByteArray("lesson-root-______-2026-12-16.csv")
        << QByteArray("lesson-root-______-2026-12-16.csv");
    // The tab gives one underscore and the CR LF two: characters are replaced one by one, not run
    // together.
    QTest::newRow("control characters replaced")
        << QByteArray() << QByteArray("a\tb\r\nc") << qint64(kT)
        << QByteArray("lesson-root-a_b__c-2026-12-16.csv")
        << QByteArray("lesson-root-a_b__c-2026-12-16.csv");
    QTest::newRow("right-to-left override replaced")
        << QByteArray() << QByteArray("a\xE2\x80\xAEvsc.exe") << qint64(kT)
        << QByteArray("lesson-root-a_vsc.exe-2026-12-16.csv")
        << QByteArray("lesson-root-a_vsc.exe-2026-12-16.csv");
    // The percent sign stays in the UTF-8 name, so the two names differ in this case even though
    // the label is pure ASCII.
    QTest::newRow("percent only replaced in the ASCII name")
        << QByteArray() << QByteArray("50%") << qint64(kT)
        << QByteArray("lesson-root-50%-2026-12-16.csv")
        << QByteArray("lesson-root-50_-2026-12-16.csv");
    // The two left-over bytes do not form a character, so each is replaced on its own.
    QTest::newRow("broken UTF-8 replaced") << QByteArray() << QByteArray("a\xE3\x83") << qint64(kT)
                                           << QByteArray("lesson-root-a__-2026-12-16.csv")
                                           << QByteArray("lesson-root-a__-2026-12-16.csv");
    // Without a label its hyphen goes too, so there are not two in a row.
    QTest::newRow("no label") << QByteArray() << QByteArray() << qint64(kT)
                              << QByteArray("lesson-root-2026-12-16.csv")
                              << QByteArray("lesson-root-2026-12-16.csv");
    // 2026-12-15 15:30 UTC is already the 16th in Japan.
    QTest::newRow("local date") << QByteArray("r") << QByteArray("x") << qint64(1797348600)
                                << QByteArray("lesson-r-x-2026-12-16.csv")
                                << QByteArray("lesson-r-x-2026-12-16.csv");
}

void TestServerLesson::csvFileNames()
{
    QFETCH(QByteArray, room);
    QFETCH(QByteArray, label);
    QFETCH(qint64, when);
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, ascii);
    const CsvFileName name = csvFileName(room.toStdString(), label.toStdString(), when);
    QCOMPARE(QByteArray::fromStdString(name.utf8), utf8);
    QCOMPARE(QByteArray::fromStdString(name.ascii), ascii);
    // Holds for the broken label as well: whatever the label contains, the name that goes out has
    // to be readable as UTF-8.
    QVERIFY(isValidUtf8(name.utf8));
}

// Supplies main() with a core application and no GUI, so the tests run without a display. The test
// class is defined in this source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestServerLesson)
#include "tst_server_lesson.moc"
