// Mail addresses pinned to the computer that uses them: who may press a name, how pins end, the
// limit on new pins, the conflicts the teacher sees, and the change records a store replays.
// Time is a value the test passes in.
#include "pins.h"

#include <QTest>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <variant>

using namespace pelirow::server;

namespace {

constexpr std::size_t kMaxPins = RoomLimits{}.addressesPerRoom;

using Result = AddressPins::ClaimResult;

// 2026-12-16 10:15:30 in Japan.
constexpr std::int64_t kT = 1797383730;
constexpr std::int64_t kDay = AddressPins::kDefaultIdleExpiry;
constexpr std::size_t kNoLimit = 1000000;

// A computer's cookie as the server gives it (tests of the rooms take it as checked).
std::string token(char digit)
{
    return std::string(kComputerCookieHexLength, digit);
}

std::string tokenFor(int n)
{
    return QStringLiteral("%1")
        .arg(n, int(kComputerCookieHexLength), 16, QLatin1Char('0'))
        .toStdString();
}

std::string name(int n)
{
    return QStringLiteral("pc%1").arg(n, 4, 10, QLatin1Char('0')).toStdString();
}

Computer byCookie(char digit, const std::string& networkAddress = "10.0.0.7")
{
    return {token(digit), networkAddress};
}

Computer byAddress(const std::string& networkAddress)
{
    return {{}, networkAddress};
}

std::vector<std::string> addresses(const std::vector<PinView>& pins)
{
    std::vector<std::string> out;
    for (const PinView& pin : pins)
        out.push_back(pin.address);
    return out;
}

// A pin's change as the tests read it: its kind ("pinned", "moved", "seen", "released",
// "removed"; "other" for a change that is no pin's), the room and address, and the pin as it
// stands after it (none when the address has no pin any more).
struct PinRecord {
    QString kind;
    std::string room;
    std::string address;
    std::optional<AddressPin> pin;
};

PinRecord pinRecord(const Change& change)
{
    const auto stands = [](const char* kind, const auto& c) {
        return PinRecord{QString::fromLatin1(kind), c.room, c.address, c.pin};
    };
    const auto gone = [](const char* kind, const auto& c) {
        return PinRecord{QString::fromLatin1(kind), c.room, c.address, std::nullopt};
    };
    if (const auto* c = std::get_if<AddressPinned>(&change))
        return stands("pinned", *c);
    if (const auto* c = std::get_if<PinMoved>(&change))
        return stands("moved", *c);
    if (const auto* c = std::get_if<PinSeen>(&change))
        return stands("seen", *c);
    if (const auto* c = std::get_if<PinReleased>(&change))
        return gone("released", *c);
    if (const auto* c = std::get_if<PinRemoved>(&change))
        return gone("removed", *c);
    return {QStringLiteral("other"), {}, {}, std::nullopt};
}

QStringList kinds(const std::vector<Change>& changes)
{
    QStringList out;
    for (const Change& c : changes)
        out << pinRecord(c).kind;
    return out;
}

// How many of `changes` are of the kind C.
template <typename C> std::size_t count(const std::vector<Change>& changes)
{
    return std::count_if(changes.begin(), changes.end(),
                         [](const Change& c) { return std::holds_alternative<C>(c); });
}

const PinView* findPin(const std::vector<PinView>& pins, const std::string& address)
{
    const auto found = std::find_if(pins.begin(), pins.end(),
                                    [&](const PinView& pin) { return pin.address == address; });
    return found == pins.end() ? nullptr : &*found;
}

// What a store keeps when it applies the change records as documented.
struct StoredPins {
    std::map<std::pair<std::string, std::string>, AddressPin> pins;

    void apply(const std::vector<Change>& changes)
    {
        for (const Change& change : changes) {
            const PinRecord c = pinRecord(change);
            QVERIFY2(c.kind != "other", "the pins reported a change that is not a pin's");
            if (c.pin)
                pins[{c.room, c.address}] = *c.pin;
            else
                pins.erase({c.room, c.address});
        }
    }

    void restoreInto(AddressPins& into) const
    {
        for (auto it = pins.rbegin(); it != pins.rend(); ++it)
            into.restorePin(it->first.first, it->first.second, it->second);
    }
};

} // namespace

Q_DECLARE_METATYPE(Result)

class TestServerPins : public QObject {
    Q_OBJECT
private slots:
    void cookieCaptions_data();
    void cookieCaptions();

    void claimRules_data();
    void claimRules();
    void teacherFreesTheAddress_data();
    void teacherFreesTheAddress();
    void manyNamesFromOneNetworkAddress();
    void roomsAreKeptApart();
    void pinsListedInNaturalOrderWhileTheyHold();

    void newPinLimit_data();
    void newPinLimit();
    void newPinLimitTableIsBounded();
    void fullRoomReleasesIdlePinsOrRefuses();

    void conflictsNewestFirstAndFolded();
    void conflictsAreBounded();

    void seenRecordedAtMostOnceAMinute_data();
    void seenRecordedAtMostOnceAMinute();
    void changesReplayIntoTheSamePins();
    void restoredPinsKeepTheBounds();
};

void TestServerPins::cookieCaptions_data()
{
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("caption");
    QTest::newRow("token shows its first 8 digits")
        << QByteArray::fromStdString(token('a')) << QByteArray("aaaaaaaa");
    QTest::newRow("digits that differ early show")
        << QByteArray::fromStdString("9f8e7d6c" + std::string(56, '0')) << QByteArray("9f8e7d6c");
    QTest::newRow("a bare token of an earlier release is no cookie")
        << QByteArray::fromStdString(std::string(kTokenHexLength, 'a')) << QByteArray("no cookie");
    QTest::newRow("no cookie") << QByteArray() << QByteArray("no cookie");
    QTest::newRow("cookie that is no token")
        << QByteArray("9f8e7d6c0000") << QByteArray("no cookie");
    QTest::newRow("token in capitals is no token")
        << QByteArray::fromStdString(std::string(kComputerCookieHexLength, 'A'))
        << QByteArray("no cookie");
}

void TestServerPins::cookieCaptions()
{
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, caption);
    QCOMPARE(QByteArray::fromStdString(cookieCaption(cookie.toStdString())), caption);
}

void TestServerPins::claimRules_data()
{
    QTest::addColumn<char>("pinCookie");               // 0: the pinning press had no cookie
    QTest::addColumn<QByteArray>("pinNetworkAddress"); // empty: not pinned
    QTest::addColumn<qint64>("idle");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("networkAddress");
    QTest::addColumn<Result>("result");
    // The pin afterwards.
    QTest::addColumn<QByteArray>("caption");
    QTest::addColumn<QByteArray>("pinnedAt");
    QTest::addColumn<QString>("recorded"); // what the store hears: pinned, moved or nothing

    const QByteArray a = QByteArray::fromStdString(token('a'));
    const QByteArray b = QByteArray::fromStdString(token('b'));
    const QByteArray none;
    const QByteArray ip7 = "10.0.0.7";
    const QByteArray ip8 = "10.0.0.8";
    const qint64 soon = 30;
    const qint64 quiet = AddressPins::kCookieQuietSeconds;
    const auto row = [](const char* name, char pinCookie, const QByteArray& pinNetworkAddress,
                        qint64 idle, const QByteArray& cookie, const QByteArray& networkAddress,
                        Result result, const char* caption, const QByteArray& pinnedAt,
                        const char* recorded) {
        QTest::newRow(name) << pinCookie << pinNetworkAddress << idle << cookie << networkAddress
                            << result << QByteArray(caption) << pinnedAt
                            << QString::fromLatin1(recorded);
    };

    row("first press pins with its cookie", //
        0, none, soon, a, ip7, Result::Pinned, "aaaaaaaa", ip7, "pinned");
    row("first press without a cookie pins by network address", //
        0, none, soon, none, ip7, Result::Pinned, "no cookie", ip7, "pinned");
    row("first press with a cookie that is no token pins without one", //
        0, none, soon, "abc", ip7, Result::Pinned, "no cookie", ip7, "pinned");

    row("same cookie, same network address: accepted", //
        'a', ip7, soon, a, ip7, Result::Accepted, "aaaaaaaa", ip7, "");
    row("same cookie from a new network address: accepted, the pin follows", //
        'a', ip7, soon, a, ip8, Result::Accepted, "aaaaaaaa", ip8, "moved");
    row("same cookie without a network address: accepted, the pin stays", //
        'a', ip7, soon, a, none, Result::Accepted, "aaaaaaaa", ip7, "");
    // Behind one network address (a terminal server, a NAT) the pin's cookie decides while it
    // is heard; the network address alone only once it has gone quiet.
    row("another cookie from the pinned network address while the pin's cookie is heard: refused",
        'a', ip7, soon, b, ip7, Result::Refused, "aaaaaaaa", ip7, "");
    row("another cookie from the pinned network address a second before the cookie is quiet: "
        "refused",
        'a', ip7, quiet - 1, b, ip7, Result::Refused, "aaaaaaaa", ip7, "");
    row("another cookie from the pinned network address once the pin's cookie is quiet: the pin "
        "takes the new cookie",
        'a', ip7, quiet, b, ip7, Result::Accepted, "bbbbbbbb", ip7, "moved");
    row("no cookie from the pinned network address while the pin's cookie is heard: refused", //
        'a', ip7, soon, none, ip7, Result::Refused, "aaaaaaaa", ip7, "");
    row("no cookie from the pinned network address once the cookie is quiet: accepted, the pin "
        "keeps its cookie",
        'a', ip7, quiet, none, ip7, Result::Accepted, "aaaaaaaa", ip7, "seen");
    row("a cookie that is no token from the pinned network address while the pin's cookie is "
        "heard: refused",
        'a', ip7, soon, a.toUpper(), ip7, Result::Refused, "aaaaaaaa", ip7, "");
    row("another cookie from another network address: refused", //
        'a', ip7, soon, b, ip8, Result::Refused, "aaaaaaaa", ip7, "");
    row("no cookie from another network address: refused", //
        'a', ip7, soon, none, ip8, Result::Refused, "aaaaaaaa", ip7, "");
    row("a cookie that is no token from another network address: refused", //
        'a', ip7, soon, a.toUpper(), ip8, Result::Refused, "aaaaaaaa", ip7, "");
    row("another cookie without a network address: refused", //
        'a', ip7, soon, b, none, Result::Refused, "aaaaaaaa", ip7, "");

    row("cookie-less pin: no cookie from its network address accepted", //
        0, ip7, soon, none, ip7, Result::Accepted, "no cookie", ip7, "");
    row("cookie-less pin: no cookie from another network address refused", //
        0, ip7, soon, none, ip8, Result::Refused, "no cookie", ip7, "");
    row("cookie-less pin: a cookie from its network address is taken", //
        0, ip7, soon, b, ip7, Result::Accepted, "bbbbbbbb", ip7, "moved");
    row("cookie-less pin: a cookie from another network address refused", //
        0, ip7, soon, b, ip8, Result::Refused, "no cookie", ip7, "");
    row("cookie-less pin: a cookie that is no token is not taken", //
        0, ip7, soon, "abc", ip7, Result::Accepted, "no cookie", ip7, "");

    row("idle a second short of the expiry: still pinned", //
        'a', ip7, kDay - 1, b, ip8, Result::Refused, "aaaaaaaa", ip7, "");
    row("idle a second short of the expiry: its own computer keeps it", //
        'a', ip7, kDay - 1, a, ip7, Result::Accepted, "aaaaaaaa", ip7, "seen");
    row("idle a second short of the expiry: a new cookie from its network address takes it", //
        'a', ip7, kDay - 1, b, ip7, Result::Accepted, "bbbbbbbb", ip7, "moved");
    row("idle for the expiry: another computer pins afresh", //
        'a', ip7, kDay, b, ip8, Result::Pinned, "bbbbbbbb", ip8, "pinned");
    row("idle past the expiry: a press without a cookie pins afresh", //
        'a', ip7, kDay + 3600, none, ip7, Result::Pinned, "no cookie", ip7, "pinned");
    row("idle for the expiry: its own computer pins afresh", //
        'a', ip7, kDay, a, ip7, Result::Pinned, "aaaaaaaa", ip7, "pinned");
    row("neither a cookie nor a network address: refused, pin untouched", //
        'a', ip7, soon, none, none, Result::Refused, "aaaaaaaa", ip7, "");
    row("nothing to pin by: refused, no pin made", //
        0, none, soon, none, "10.0.0.7 x", Result::Refused, "", none, "");
}

void TestServerPins::claimRules()
{
    QFETCH(char, pinCookie);
    QFETCH(QByteArray, pinNetworkAddress);
    QFETCH(qint64, idle);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, networkAddress);
    QFETCH(Result, result);
    QFETCH(QByteArray, caption);
    QFETCH(QByteArray, pinnedAt);
    QFETCH(QString, recorded);

    AddressPins pins;
    std::vector<Change> changes;
    const bool pinnedBefore = !pinNetworkAddress.isEmpty();
    if (pinnedBefore) {
        const Computer pinning{pinCookie == 0 ? std::string() : token(pinCookie),
                               pinNetworkAddress.toStdString()};
        QCOMPARE(pins.claim("", "pc07", pinning, kT, changes), Result::Pinned);
    }
    changes.clear();

    const Computer press{cookie.toStdString(), networkAddress.toStdString()};
    const std::int64_t now = kT + idle;
    QCOMPARE(pins.claim("", "pc07", press, now, changes), result);

    const std::vector<PinView> listed = pins.pins("", now);
    const PinView* pin = findPin(listed, "pc07");
    QCOMPARE(pin != nullptr, !caption.isEmpty());
    if (pin != nullptr) {
        QCOMPARE(QByteArray::fromStdString(pin->cookieCaption), caption);
        QCOMPARE(QByteArray::fromStdString(pin->networkAddress), pinnedAt);
        const bool fresh = result == Result::Pinned;
        QCOMPARE(pin->pinnedSince, fresh ? now : kT);
        QCOMPARE(pin->lastSeen, result == Result::Refused ? kT : now);
    }

    // A refused press is the teacher's to see, unless it showed nothing to tell it by.
    const std::vector<PinConflict> conflicts = pins.conflicts("");
    const bool conflict = result == Result::Refused && !computerKey(press).empty();
    QCOMPARE(conflicts.size(), std::size_t(conflict ? 1 : 0));
    if (conflict) {
        QCOMPARE(conflicts[0].address, std::string("pc07"));
        QCOMPARE(conflicts[0].cookieCaption, cookieCaption(press.cookie));
        QCOMPARE(conflicts[0].networkAddress, press.networkAddress);
        QCOMPARE(conflicts[0].at, now);
        QCOMPARE(conflicts[0].presses, std::size_t(1));
    }

    QStringList heard;
    for (const Change& change : changes) {
        const PinRecord c = pinRecord(change);
        heard << c.kind;
        QCOMPARE(c.address, std::string("pc07"));
        QVERIFY(c.pin);
        QCOMPARE(QByteArray::fromStdString(cookieCaption(c.pin->cookie)), caption);
        QCOMPARE(QByteArray::fromStdString(c.pin->networkAddress), pinnedAt);
        QCOMPARE(c.pin->lastSeen, now);
    }
    QCOMPARE(heard, recorded.isEmpty() ? QStringList() : QStringList{recorded});
}

void TestServerPins::teacherFreesTheAddress_data()
{
    QTest::addColumn<bool>("removeName");
    QTest::newRow("released by the teacher") << false;
    QTest::newRow("name removed by the teacher") << true;
}

void TestServerPins::teacherFreesTheAddress()
{
    QFETCH(bool, removeName);
    AddressPins pins;
    std::vector<Change> changes;
    QCOMPARE(pins.claim("", "pc07", byCookie('a'), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc08", byCookie('a'), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc07", byCookie('b', "10.0.0.8"), kT + 10, changes), Result::Refused);
    changes.clear();

    const bool freed =
        removeName ? pins.remove("", "pc07", changes) : pins.release("", "pc07", changes);
    QVERIFY(freed);
    QCOMPARE(kinds(changes), QStringList{removeName ? "removed" : "released"});
    QCOMPARE(pinRecord(changes[0]).room, std::string());
    QCOMPARE(pinRecord(changes[0]).address, std::string("pc07"));
    QCOMPARE(addresses(pins.pins("", kT + 20)), std::vector<std::string>{"pc08"});

    // Freed once; a second time there is nothing to free.
    changes.clear();
    QVERIFY(!(removeName ? pins.remove("", "pc07", changes) : pins.release("", "pc07", changes)));
    QVERIFY(!pins.release("other room", "pc08", changes));
    QVERIFY(changes.empty());

    // The next press pins afresh, whoever makes it; the other name stays pinned.
    QCOMPARE(pins.claim("", "pc07", byCookie('b', "10.0.0.8"), kT + 30, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc07", byCookie('a'), kT + 40, changes), Result::Refused);
    QCOMPARE(pins.claim("", "pc08", byCookie('b', "10.0.0.8"), kT + 40, changes), Result::Refused);
    const std::vector<PinView> listed = pins.pins("", kT + 40);
    const PinView* pin = findPin(listed, "pc07");
    QVERIFY(pin != nullptr);
    QCOMPARE(pin->cookieCaption, std::string("bbbbbbbb"));
    QCOMPARE(pin->pinnedSince, kT + 30);
}

void TestServerPins::manyNamesFromOneNetworkAddress()
{
    // A class of 40 behind one address, each with its cookie, and a terminal server's sessions
    // without cookies: all start the day under the default limit.
    AddressPins pins;
    std::vector<Change> changes;
    const std::string nat = "192.0.2.1";
    const std::string elsewhere = "192.0.2.2";
    for (int i = 1; i <= 40; ++i)
        QCOMPARE(pins.claim("", name(i), Computer{tokenFor(i), nat}, kT + i, changes),
                 Result::Pinned);
    for (int i = 41; i <= 45; ++i)
        QCOMPARE(pins.claim("", name(i), byAddress(nat), kT + i, changes), Result::Pinned);
    QCOMPARE(pins.pins("", kT + 60).size(), std::size_t(45));
    changes.clear();

    for (int i = 1; i <= 40; ++i) {
        QCOMPARE(pins.claim("", name(i), Computer{tokenFor(i), nat}, kT + 100, changes),
                 Result::Accepted);
        // A computer at another network address without the name's cookie is another computer.
        QCOMPARE(pins.claim("", name(i), byAddress(elsewhere), kT + 100, changes), Result::Refused);
        QCOMPARE(
            pins.claim("", name(i), Computer{tokenFor(i % 40 + 1), elsewhere}, kT + 100, changes),
            Result::Refused);
        // Behind the NAT, a neighbour's session with a fresh cookie or none is another
        // computer while the name's own cookie is heard: it reads nothing of the name's mail.
        QCOMPARE(pins.claim("", name(i), byAddress(nat), kT + 100, changes), Result::Refused);
        QCOMPARE(pins.claim("", name(i), Computer{tokenFor(100 + i), nat}, kT + 100, changes),
                 Result::Refused);
    }
    // Nobody took another's cookie: no pin moved.
    QCOMPARE(count<PinMoved>(changes), std::size_t(0));
    QCOMPARE(pins.conflicts("").size(), kMaxPinConflictsPerRoom);
    QCOMPARE(pins.conflicts("").front().networkAddress, nat);

    // Once the name's cookie has gone quiet (that program is not running), the shared address
    // stands for it: a neighbour's cookie takes the pin, and the name then answers to that
    // cookie from anywhere and no longer to the first one.
    const std::int64_t quiet = kT + 100 + AddressPins::kCookieQuietSeconds;
    changes.clear();
    QCOMPARE(pins.claim("", name(1), Computer{tokenFor(2), nat}, quiet, changes), Result::Accepted);
    QCOMPARE(kinds(changes), QStringList{"moved"});
    QVERIFY(std::get<PinMoved>(changes[0]).pin == (AddressPin{tokenFor(2), nat, kT + 1, quiet}));
    QCOMPARE(pins.claim("", name(1), Computer{tokenFor(1), elsewhere}, quiet + 10, changes),
             Result::Refused);
    QCOMPARE(pins.claim("", name(1), Computer{tokenFor(2), elsewhere}, quiet + 10, changes),
             Result::Accepted);
    // The pin followed that cookie away from the NAT; the NAT's computers are now another one.
    QCOMPARE(findPin(pins.pins("", quiet + 10), name(1))->networkAddress, elsewhere);
    QCOMPARE(pins.claim("", name(1), byAddress(nat), quiet + 20, changes), Result::Refused);
    QCOMPARE(pins.claim("", name(1), Computer{tokenFor(1), nat}, quiet + 20, changes),
             Result::Refused);

    // The cookie-less names answer to the shared address, and a cookie from there takes one.
    QCOMPARE(pins.claim("", name(41), byAddress(nat), kT + 100, changes), Result::Accepted);
    QCOMPARE(pins.claim("", name(42), Computer{tokenFor(7), nat}, kT + 100, changes),
             Result::Accepted);
    QCOMPARE(pins.claim("", name(42), byAddress(nat), kT + 110, changes), Result::Refused);
    QCOMPARE(findPin(pins.pins("", kT + 110), name(42))->cookieCaption, cookieCaption(tokenFor(7)));
    QCOMPARE(pins.claim("", name(42), byAddress(elsewhere), kT + 110, changes), Result::Refused);
    QCOMPARE(pins.claim("", name(43), byAddress(elsewhere), kT + 110, changes), Result::Refused);
    QCOMPARE(pins.claim("", name(43), Computer{tokenFor(7), elsewhere}, kT + 110, changes),
             Result::Refused);
    QCOMPARE(pins.pins("", quiet + 20).size(), std::size_t(45));
}

void TestServerPins::roomsAreKeptApart()
{
    AddressPins pins;
    std::vector<Change> changes;
    // Three computers, each pinning the same name in its own room.
    const Computer first = byCookie('a', "10.0.0.7");
    const Computer second = byCookie('b', "10.0.0.8");
    const Computer third = byAddress("10.0.0.9");
    QCOMPARE(pins.claim("a", "pc07", first, kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("b", "pc07", second, kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc07", third, kT, changes), Result::Pinned);
    QCOMPARE(kinds(changes), (QStringList{"pinned", "pinned", "pinned"}));
    QCOMPARE(std::get<AddressPinned>(changes[1]).room, std::string("b"));

    // A name pinned in one room is no pin in another: each is the other's computer there.
    QCOMPARE(pins.claim("a", "pc07", second, kT + 1, changes), Result::Refused);
    QCOMPARE(pins.claim("b", "pc07", first, kT + 1, changes), Result::Refused);
    QCOMPARE(pins.claim("b", "pc07", second, kT + 1, changes), Result::Accepted);
    QCOMPARE(pins.claim("", "pc07", third, kT + 1, changes), Result::Accepted);
    QCOMPARE(pins.conflicts("a").size(), std::size_t(1));
    QCOMPARE(pins.conflicts("a")[0].cookieCaption, std::string("bbbbbbbb"));
    QCOMPARE(pins.conflicts("b")[0].cookieCaption, std::string("aaaaaaaa"));
    QVERIFY(pins.conflicts("").empty());

    QVERIFY(pins.release("a", "pc07", changes));
    QVERIFY(pins.pins("a", kT + 2).empty());
    QVERIFY(pins.pins("b", kT + 2)[0] == (PinView{"pc07", "bbbbbbbb", "10.0.0.8", kT + 1, kT}));
    QVERIFY(pins.pins("", kT + 2)[0] == (PinView{"pc07", "no cookie", "10.0.0.9", kT + 1, kT}));
    QVERIFY(pins.pins("never used", kT + 2).empty());
    QVERIFY(pins.conflicts("never used").empty());
}

void TestServerPins::pinsListedInNaturalOrderWhileTheyHold()
{
    AddressPins pins(600);
    std::vector<Change> changes;
    for (const char* address : {"pc10", "PC3", "pc2", "lab"})
        QCOMPARE(pins.claim("", address, byCookie('a'), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc2", byCookie('a', "10.0.0.9"), kT + 300, changes), Result::Accepted);

    const std::vector<PinView> listed = pins.pins("", kT + 300);
    QCOMPARE(addresses(listed), (std::vector<std::string>{"lab", "pc2", "PC3", "pc10"}));
    QVERIFY(listed[1] == (PinView{"pc2", "aaaaaaaa", "10.0.0.9", kT + 300, kT}));
    QVERIFY(listed[0] == (PinView{"lab", "aaaaaaaa", "10.0.0.7", kT, kT}));
    // A pin idle for the expiry is no longer listed; the one used since still is.
    QCOMPARE(addresses(pins.pins("", kT + 600)), std::vector<std::string>{"pc2"});
    QVERIFY(pins.pins("", kT + 900).empty());
}

void TestServerPins::newPinLimit_data()
{
    QTest::addColumn<QList<int>>("newPins"); // seconds after kT, each a new name from 10.0.0.7
    QTest::addColumn<QByteArray>("room");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("networkAddress");
    QTest::addColumn<int>("at");
    QTest::addColumn<Result>("result");

    // Four new pins per 600 s.
    const QList<int> four{0, 100, 200, 300};
    QTest::newRow("within the limit")
        << QList<int>{0, 100, 200} << QByteArray() << QByteArray("new") << QByteArray("10.0.0.7")
        << 300 << Result::Pinned;
    QTest::newRow("past the limit") << four << QByteArray() << QByteArray("new")
                                    << QByteArray("10.0.0.7") << 300 << Result::TooManyNew;
    QTest::newRow("oldest still a second inside the window")
        << four << QByteArray() << QByteArray("new") << QByteArray("10.0.0.7") << 599
        << Result::TooManyNew;
    QTest::newRow("window slid past the oldest") << four << QByteArray() << QByteArray("new")
                                                 << QByteArray("10.0.0.7") << 600 << Result::Pinned;
    QTest::newRow("a burst after a quiet window")
        << QList<int>{0, 1, 2, 3, 1000, 1001, 1002} << QByteArray() << QByteArray("new")
        << QByteArray("10.0.0.7") << 1003 << Result::Pinned;
    QTest::newRow("a burst that fills the limit again")
        << QList<int>{0, 1, 2, 3, 1000, 1001, 1002, 1003} << QByteArray() << QByteArray("new")
        << QByteArray("10.0.0.7") << 1004 << Result::TooManyNew;
    QTest::newRow("another network address counts apart")
        << four << QByteArray() << QByteArray("new") << QByteArray("10.0.0.8") << 300
        << Result::Pinned;
    QTest::newRow("another room counts apart") << four << QByteArray("lab2") << QByteArray("new")
                                               << QByteArray("10.0.0.7") << 300 << Result::Pinned;
    QTest::newRow("a pinned name is no new pin")
        << four << QByteArray() << QByteArray("pc0001") << QByteArray("10.0.0.7") << 300
        << Result::Accepted;
}

void TestServerPins::newPinLimit()
{
    QFETCH(QList<int>, newPins);
    QFETCH(QByteArray, room);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, networkAddress);
    QFETCH(int, at);
    QFETCH(Result, result);

    AddressPins pins(kDay, 4, kMaxPins, 600);
    std::vector<Change> changes;
    for (int i = 0; i < newPins.size(); ++i)
        QCOMPARE(pins.claim("", name(i + 1), byAddress("10.0.0.7"), kT + newPins[i], changes),
                 Result::Pinned);
    // Refused and accepted presses are no new pins.
    QCOMPARE(pins.claim("", name(1), byAddress("10.0.0.99"), kT + at, changes), Result::Refused);
    changes.clear();

    const Computer computer = byAddress(networkAddress.toStdString());
    QCOMPARE(pins.claim(room.toStdString(), address.toStdString(), computer, kT + at, changes),
             result);
    if (result == Result::TooManyNew) {
        QVERIFY(changes.empty());
        QVERIFY(findPin(pins.pins(room.toStdString(), kT + at), address.toStdString()) == nullptr);
        // A refused new pin is not the teacher's conflict; nobody holds the name.
        QCOMPARE(pins.conflicts("").size(), std::size_t(1));
    }
    if (result == Result::Pinned)
        QCOMPARE(kinds(changes), QStringList{"pinned"});
}

void TestServerPins::newPinLimitTableIsBounded()
{
    AddressPins pins(kDay, 1, kMaxPins, 600, 2);
    std::vector<Change> changes;
    QCOMPARE(pins.claim("", "pc1", byAddress("10.0.0.1"), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc2", byAddress("10.0.0.1"), kT, changes), Result::TooManyNew);
    QCOMPARE(pins.claim("", "pc3", byAddress("10.0.0.2"), kT + 1, changes), Result::Pinned);
    // 10.0.0.3 is a third address: 10.0.0.1, whose latest new pin is the oldest, is forgotten.
    QCOMPARE(pins.claim("", "pc4", byAddress("10.0.0.3"), kT + 2, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc5", byAddress("10.0.0.2"), kT + 3, changes), Result::TooManyNew);
    QCOMPARE(pins.claim("", "pc2", byAddress("10.0.0.1"), kT + 3, changes), Result::Pinned);
    // That forgot 10.0.0.2 in turn; 10.0.0.3 is still counted.
    QCOMPARE(pins.claim("", "pc6", byAddress("10.0.0.3"), kT + 4, changes), Result::TooManyNew);
    QCOMPARE(pins.claim("", "pc5", byAddress("10.0.0.2"), kT + 4, changes), Result::Pinned);
    // A later new pin makes 10.0.0.1 the latest again, so 10.0.0.2 is forgotten next.
    QCOMPARE(pins.claim("", "pc7", byAddress("10.0.0.1"), kT + 700, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc8", byAddress("10.0.0.3"), kT + 701, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc9", byAddress("10.0.0.1"), kT + 702, changes), Result::TooManyNew);
    QCOMPARE(pins.claim("", "pc9", byAddress("10.0.0.2"), kT + 702, changes), Result::Pinned);
}

void TestServerPins::fullRoomReleasesIdlePinsOrRefuses()
{
    AddressPins pins(kDay, kNoLimit);
    std::vector<Change> changes;
    for (std::size_t i = 1; i <= kMaxPins; ++i)
        QCOMPARE(pins.claim("", name(int(i)), byAddress("10.0.0.7"), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("", name(1), byAddress("10.0.0.7"), kT + 100, changes), Result::Accepted);
    changes.clear();

    QCOMPARE(pins.claim("", "late", byAddress("10.0.0.8"), kT + kDay - 1, changes),
             Result::RoomFull);
    QVERIFY(changes.empty());
    // An idle pin of the same name is replaced in place, so it needs no room.
    QCOMPARE(pins.claim("", name(500), byAddress("10.0.0.8"), kT + kDay, changes), Result::Pinned);
    QCOMPARE(kinds(changes), QStringList{"pinned"});
    QCOMPARE(pins.pins("", kT + kDay).size(), std::size_t(2));

    // A new name releases the idle pins; the ones in use stay.
    changes.clear();
    QCOMPARE(pins.claim("", "late", byAddress("10.0.0.8"), kT + kDay, changes), Result::Pinned);
    QCOMPARE(count<PinReleased>(changes), kMaxPins - 2);
    QVERIFY(std::holds_alternative<AddressPinned>(changes.back()));
    QCOMPARE(addresses(pins.pins("", kT + kDay)),
             (std::vector<std::string>{"late", name(1), name(500)}));
    // The released names are free again.
    QCOMPARE(pins.claim("", name(2), byAddress("10.0.0.9"), kT + kDay, changes), Result::Pinned);
}

void TestServerPins::conflictsNewestFirstAndFolded()
{
    AddressPins pins;
    std::vector<Change> changes;
    QCOMPARE(pins.claim("", "pc07", byCookie('a'), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("", "pc08", byAddress("10.0.0.8"), kT, changes), Result::Pinned);
    changes.clear();

    QCOMPARE(pins.claim("", "pc07", byCookie('b', "10.0.0.9"), kT + 10, changes), Result::Refused);
    QCOMPARE(pins.claim("", "pc07", byAddress("10.0.0.11"), kT + 20, changes), Result::Refused);
    QCOMPARE(pins.claim("", "pc08", byCookie('b', "10.0.0.9"), kT + 30, changes), Result::Refused);
    // The first computer tries pc07 again, from a new network address: its entry comes first.
    QCOMPARE(pins.claim("", "pc07", byCookie('b', "10.0.0.10"), kT + 40, changes), Result::Refused);
    QVERIFY(changes.empty());

    // Each names its computer by a hash of its key, never the cookie itself.
    const std::string b = opaqueId(token('b'));
    const std::string bare = opaqueId("address:10.0.0.11");
    const std::vector<PinConflict> expected{
        {"pc07", "bbbbbbbb", b, "10.0.0.10", kT + 40, 2},
        {"pc08", "bbbbbbbb", b, "10.0.0.9", kT + 30, 1},
        {"pc07", "no cookie", bare, "10.0.0.11", kT + 20, 1},
    };
    QVERIFY(pins.conflicts("") == expected);
    // Conflicts outlive the pin; they tell the teacher who tried.
    QVERIFY(pins.release("", "pc07", changes));
    QVERIFY(pins.conflicts("") == expected);

    // The teacher gives pc08 to the computer that tried it: pinned to its cookie and its network
    // address at that time; its entry goes. An unknown computer, or one that never tried that
    // address, gets nothing.
    changes.clear();
    QVERIFY(!pins.giveTo("", "pc08", bare, kT + 50, changes));
    QVERIFY(!pins.giveTo("room2", "pc08", b, kT + 50, changes));
    QVERIFY(changes.empty());
    QVERIFY(pins.giveTo("", "pc08", b, kT + 50, changes));
    QCOMPARE(kinds(changes), QStringList{"pinned"});
    QVERIFY(std::get<AddressPinned>(changes[0]).pin ==
            (AddressPin{token('b'), "10.0.0.9", kT + 50, kT + 50}));
    QCOMPARE(pins.conflicts("").size(), std::size_t(2));
    QCOMPARE(pins.claim("", "pc08", byCookie('b', "10.0.0.9"), kT + 60, changes), Result::Accepted);
    QCOMPARE(pins.claim("", "pc08", byAddress("10.0.0.8"), kT + 60, changes), Result::Refused);
}

void TestServerPins::conflictsAreBounded()
{
    AddressPins pins;
    std::vector<Change> changes;
    QCOMPARE(pins.claim("", "pc07", byCookie('a'), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("lab2", "pc07", byCookie('a'), kT, changes), Result::Pinned);
    QCOMPARE(pins.claim("lab2", "pc07", byCookie('b', "10.0.0.8"), kT, changes), Result::Refused);
    const int tries = int(kMaxPinConflictsPerRoom) + 25;
    for (int i = 1; i <= tries; ++i)
        QCOMPARE(pins.claim("", "pc07", Computer{tokenFor(i), "10.0.0.9"}, kT + i, changes),
                 Result::Refused);

    const std::vector<PinConflict> kept = pins.conflicts("");
    QCOMPARE(kept.size(), kMaxPinConflictsPerRoom);
    QCOMPARE(kept.front().at, kT + tries);
    QCOMPARE(kept.back().at, kT + tries - std::int64_t(kMaxPinConflictsPerRoom) + 1);
    QVERIFY(std::is_sorted(kept.begin(), kept.end(),
                           [](const auto& x, const auto& y) { return x.at > y.at; }));
    // Another room's list is its own.
    QCOMPARE(pins.conflicts("lab2").size(), std::size_t(1));
}

void TestServerPins::seenRecordedAtMostOnceAMinute_data()
{
    QTest::addColumn<QList<int>>("presses"); // seconds after the pin, by its own computer
    QTest::addColumn<int>("moveAt");         // the press that comes from a new network address
    QTest::addColumn<QStringList>("recorded");

    QTest::newRow("polls every 25 s are recorded once a minute")
        << QList<int>{25, 50, 75, 100, 125, 150, 175} << -1 << QStringList{"seen 75", "seen 150"};
    QTest::newRow("a press 59 s after the record is not recorded")
        << QList<int>{59} << -1 << QStringList{};
    QTest::newRow("a press 60 s after the record is")
        << QList<int>{60} << -1 << QStringList{"seen 60"};
    QTest::newRow("a move is recorded at once and restarts the minute")
        << QList<int>{10, 30, 80, 90} << 1 << QStringList{"moved 30", "seen 90"};
    QTest::newRow("a clock stepped back records nothing")
        << QList<int>{70, 20, 100} << -1 << QStringList{"seen 70"};
}

void TestServerPins::seenRecordedAtMostOnceAMinute()
{
    QFETCH(QList<int>, presses);
    QFETCH(int, moveAt);
    QFETCH(QStringList, recorded);

    AddressPins pins;
    std::vector<Change> changes;
    QCOMPARE(pins.claim("", "pc07", byCookie('a'), kT, changes), Result::Pinned);
    changes.clear();
    std::string networkAddress = "10.0.0.7";
    QStringList actual;
    int latest = 0;
    for (int i = 0; i < presses.size(); ++i) {
        if (i == moveAt)
            networkAddress = "10.0.0.8";
        const std::size_t before = changes.size();
        QCOMPARE(pins.claim("", "pc07", byCookie('a', networkAddress), kT + presses[i], changes),
                 Result::Accepted);
        // In memory the latest press counts, a clock stepped back aside.
        latest = std::max(latest, presses[i]);
        QCOMPARE(pins.pins("", kT + latest)[0].lastSeen, kT + latest);
        for (std::size_t k = before; k < changes.size(); ++k) {
            const PinRecord c = pinRecord(changes[k]);
            QVERIFY(c.pin);
            QVERIFY(*c.pin == (AddressPin{token('a'), networkAddress, kT, c.pin->lastSeen}));
            actual << QStringLiteral("%1 %2")
                          .arg(c.kind == "moved" || c.kind == "seen" ? c.kind : "other")
                          .arg(c.pin->lastSeen - kT);
        }
    }
    QCOMPARE(actual, recorded);
}

void TestServerPins::changesReplayIntoTheSamePins()
{
    AddressPins pins(kDay, kNoLimit);
    StoredPins stored;
    std::vector<Change> changes;
    const auto press = [&](const std::string& room, const std::string& address,
                           const Computer& computer, std::int64_t at) {
        const Result result = pins.claim(room, address, computer, kT + at, changes);
        stored.apply(changes);
        changes.clear();
        return result;
    };
    const auto freeName = [&](bool removeName, const std::string& room,
                              const std::string& address) {
        const bool freed =
            removeName ? pins.remove(room, address, changes) : pins.release(room, address, changes);
        stored.apply(changes);
        changes.clear();
        return freed;
    };

    for (int i = 1; i <= 30; ++i)
        QCOMPARE(press(i % 3 == 0 ? "lab2" : "", name(i),
                       i % 4 == 0 ? byAddress("10.0.0." + std::to_string(i))
                                  : Computer{tokenFor(i), "10.0.1." + std::to_string(i)},
                       i),
                 Result::Pinned);
    QCOMPARE(press("", name(1), Computer{tokenFor(1), "10.0.9.1"}, 100), Result::Accepted);
    QCOMPARE(press("", name(4), Computer{tokenFor(99), "10.0.0.4"}, 110), Result::Accepted);
    QCOMPARE(press("", name(5), Computer{tokenFor(5), "10.0.1.5"}, 140), Result::Accepted);
    QCOMPARE(press("", name(5), Computer{tokenFor(5), "10.0.1.5"}, 150), Result::Accepted);
    // The computer that took pc0004 is another computer for pc0002.
    QCOMPARE(press("", name(2), Computer{tokenFor(99), "10.0.0.4"}, 160), Result::Refused);
    QVERIFY(freeName(false, "", name(7)));
    QVERIFY(freeName(true, "lab2", name(9)));
    QCOMPARE(press("lab2", name(9), byAddress("10.0.2.9"), 170), Result::Pinned);
    QCOMPARE(press("", name(10), Computer{tokenFor(10), "10.0.1.10"}, kDay + 10), Result::Pinned);
    QCOMPARE(press("", name(11), byAddress("10.0.3.11"), kDay + 11), Result::Pinned);

    AddressPins restored(kDay, kNoLimit);
    stored.restoreInto(restored);
    const std::int64_t now = kT + kDay + 40;
    for (const std::string room : {"", "lab2"}) {
        const std::vector<PinView> original = pins.pins(room, now);
        const std::vector<PinView> replayed = restored.pins(room, now);
        QCOMPARE(addresses(replayed), addresses(original));
        for (std::size_t i = 0; i < original.size(); ++i) {
            PinView lagging = original[i];
            QVERIFY(replayed[i].lastSeen <= lagging.lastSeen);
            QVERIFY(replayed[i].lastSeen > lagging.lastSeen - kPinSeenRecordSeconds);
            lagging.lastSeen = replayed[i].lastSeen;
            QVERIFY(replayed[i] == lagging);
        }
    }
    // Idle since the first pins but for the three used later, and the two pinned afresh.
    QCOMPARE(addresses(pins.pins("", now)),
             (std::vector<std::string>{name(1), name(4), name(5), name(10), name(11)}));
    // pc0005's press at 150 s was within the minute of the one at 140 s.
    QCOMPARE(findPin(restored.pins("", kT + 200), name(5))->lastSeen, kT + 140);

    // The restored pins answer presses as the originals do: to another computer, to the
    // pin's cookie from a new network address, and to no cookie from the pin's network address.
    std::set<Result> seen;
    const auto same = [&](const std::string& room, const std::string& address,
                          const Computer& computer, std::int64_t at) {
        const Result result = pins.claim(room, address, computer, at, changes);
        seen.insert(result);
        return result == restored.claim(room, address, computer, at, changes);
    };
    const std::int64_t later = now + 10;
    for (int i = 1; i <= 30; ++i) {
        const std::string room = i % 3 == 0 ? "lab2" : "";
        const std::string moved = "10.0.5." + std::to_string(i);
        QVERIFY(
            same(room, name(i), Computer{tokenFor(200 + i), "10.0.6." + std::to_string(i)}, later));
        QVERIFY(same(room, name(i), Computer{tokenFor(i), moved}, later));
        QVERIFY(same(room, name(i), byAddress(moved), later));
    }
    QCOMPARE(seen, (std::set<Result>{Result::Pinned, Result::Accepted, Result::Refused}));
    // A restored pin keeps its network address and its cookie.
    for (AddressPins* p : {&pins, &restored}) {
        QCOMPARE(p->claim("", name(11), byAddress("10.0.3.11"), later, changes), Result::Accepted);
        QCOMPARE(p->claim("", name(11), Computer{tokenFor(98), "10.0.3.12"}, later, changes),
                 Result::Refused);
        QCOMPARE(p->claim("", name(4), Computer{tokenFor(99), "10.0.8.8"}, later, changes),
                 Result::Accepted);
        QCOMPARE(findPin(p->pins("", later), name(4))->networkAddress, std::string("10.0.8.8"));
    }
}

void TestServerPins::restoredPinsKeepTheBounds()
{
    AddressPins pins;
    for (std::size_t i = 1; i <= kMaxPins + 5; ++i)
        pins.restorePin("", name(int(i)), {token('a'), "10.0.0.7", kT, kT});
    QCOMPARE(pins.pins("", kT).size(), kMaxPins);
    // A stored pin that names its address again replaces it, even in a full room.
    pins.restorePin("", name(1), {token('b'), "10.0.0.8", kT, kT + 5});
    const std::vector<PinView> listed = pins.pins("", kT + 5);
    const PinView* first = findPin(listed, name(1));
    QVERIFY(first != nullptr);
    QCOMPARE(first->cookieCaption, std::string("bbbbbbbb"));

    // Nothing to tell a computer by, a bad name: not restored. A broken cookie is dropped.
    pins.restorePin("lab2", "pc1", {"not a token", "", kT, kT});
    pins.restorePin("lab2", "pc 2", {token('a'), "10.0.0.7", kT, kT});
    pins.restorePin("lab2", "pc3", {"not a token", "10.0.0.7", kT, kT});
    const std::vector<PinView> lab = pins.pins("lab2", kT);
    QCOMPARE(addresses(lab), std::vector<std::string>{"pc3"});
    QCOMPARE(lab[0].cookieCaption, std::string("no cookie"));
    std::vector<Change> changes;
    QCOMPARE(pins.claim("lab2", "pc3", byAddress("10.0.0.7"), kT + 1, changes), Result::Accepted);
    // The store already holds its lastSeen; a press within the minute adds nothing.
    QVERIFY(changes.empty());
    QCOMPARE(pins.claim("lab2", "pc3", byAddress("10.0.0.8"), kT + 1, changes), Result::Refused);
    // A restored pin idle for the expiry holds no longer.
    QCOMPARE(pins.claim("", name(2), byCookie('c'), kT + kDay, changes), Result::Pinned);
}

QTEST_GUILESS_MAIN(TestServerPins)
#include "tst_server_pins.moc"
