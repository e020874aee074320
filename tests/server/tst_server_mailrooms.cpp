/*
 * Exercises the mail room logic directly through MailRooms, with no network or storage around it.
 * The usual cycle is that mail is put in, a press lists it on a page with a new token, and a later
 * press by the same address carrying that token confirms the page and delivers its mail. Calls
 * report what they altered by appending Change records to a vector, so the tests check both the
 * returned Listing and those records, clearing the vector where a step must be judged alone. Each
 * test builds its own MailRooms, so no state passes between them.
 */
#include "mailrooms.h"
#include "secrets.h"

#include <QTest>
#include <algorithm>
#include <variant>

using namespace pelirow::server;

namespace {

// Goes in through the restore path, so the test chooses the id and no Change is recorded. The
// sender pc09 does not join the address list by this: roomsKeptApart expects just pc01 in roomA
// after such a mail.
void addMail(MailRooms& rooms, std::int64_t id, const std::string& to, const std::string& room = "",
             std::size_t bodyBytes = 4)
{
    rooms.restoreMail(
        room, makeMail(id, "pc09", to, "2026/12/16 10:15", "subject", std::string(bodyBytes, 'b')));
}

// Keeps the order of the listing, so comparing the result also checks the order in which mail is
// shown.
std::vector<std::int64_t> ids(const MailRooms::Listing& listing)
{
    std::vector<std::int64_t> out;
    for (const MailPtr& m : listing.mails)
        out.push_back(m->id);
    return out;
}

// Joins the ids of the MailDelivered records in the order they were appended. Repeats are kept, so
// a mail delivered twice shows up as {1, 1} and fails a comparison with {1}.
std::vector<std::int64_t> delivered(const std::vector<Change>& changes)
{
    std::vector<std::int64_t> out;
    for (const Change& c : changes)
        if (const auto* d = std::get_if<MailDelivered>(&c))
            out.insert(out.end(), d->mailIds.begin(), d->mailIds.end());
    return out;
}

// How many of `changes` are of the kind C.
template <typename C> std::size_t count(const std::vector<Change>& changes)
{
    // Counts records, not mails: one MailDelivered record may carry many ids, which is why
    // delivered() exists beside this.
    return std::count_if(changes.begin(), changes.end(),
                         [](const Change& c) { return std::holds_alternative<C>(c); });
}

using Ids = std::vector<std::int64_t>;

} // namespace

// QTest columns travel through QVariant, so an enum used with addColumn and QFETCH must be a known
// metatype. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(MailRooms::Listing::Refusal)
Q_DECLARE_METATYPE(MailRooms::WithdrawResult)

class TestServerMailRooms : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots as tests in the order declared. A slot ending in _data is not
    // a test itself: it supplies the rows for the slot of the same name without the suffix, which
    // then runs once per row.
    void pollListsUndeliveredMailUnderAFreshToken();
    void theTeacherRemovesStoredNamesNotFixedOnes();
    void pressWithThePagesTokenDeliversAndNeverListsAgain();
    void lostReplyListsItsMailAgain();
    void twoPagesListingOneMailDeliverItOnce();
    void pressesRacingWithOneTokenDeliverOnce();
    void tokensThatConfirmNothing_data();
    void tokensThatConfirmNothing();
    void mailAfterThePageWaitsForTheNextPage();
    void pageHoldsAtMostFiftyMailsAndTheRestFollow();
    void pageHoldsAboutOneMebibyteButAlwaysOneMail();
    void oldestOpenPageFallsOutWithoutLosingMail_data();
    void oldestOpenPageFallsOutWithoutLosingMail();
    void addressListInNaturalOrderRegisteredOnce();
    void roomsKeptApart();
    void fullAddressListStillServesTheAddress_data();
    void fullAddressListStillServesTheAddress();
    void roomsAreMadeByTheSchool();
    void roomCountIsBounded_data();
    void roomCountIsBounded();
    void withdrawOnlyBeforeDelivery_data();
    void withdrawOnlyBeforeDelivery();
    void noticesComeFromTheTeacher();
    void theTeacherReadsMailOneByOne();
    void aSendPastABoundChangesNothing_data();
    void aSendPastABoundChangesNothing();
    void restoredStateDeliversAsBefore();
    void aSendMadeAgainIsStoredOnce_data();
    void aSendMadeAgainIsStoredOnce();
    void newMailIdsFollowTheHighestEverStored();
};

// A press with an empty token and no outgoing mail is a plain poll. The first one from an address
// registers it and issues a page, and listing a mail is not yet delivering it.
void TestServerMailRooms::pollListsUndeliveredMailUnderAFreshToken()
{
    MailRooms rooms;
    addMail(rooms, 1, "pc01");
    std::vector<Change> changes;
    const auto listing = rooms.press("", "pc01", "", changes);
    QCOMPARE(ids(listing), Ids{1});
    QVERIFY(isTokenText(listing.token));
    QCOMPARE(count<AddressAdded>(changes), std::size_t(1));
    QCOMPARE(count<PageIssued>(changes), std::size_t(1));
    QVERIFY(delivered(changes).empty());
    // The mail still counts as undelivered although it has been listed, because no press has come
    // back with the page's token.
    QCOMPARE(rooms.undeliveredCount("", "pc01"), std::size_t(1));
}

// Confirmation comes before listing within one press: the token settles mails 1 and 2, so the page
// built in the same call no longer holds them.
void TestServerMailRooms::pressWithThePagesTokenDeliversAndNeverListsAgain()
{
    MailRooms rooms;
    addMail(rooms, 1, "pc01");
    addMail(rooms, 2, "pc01");
    std::vector<Change> changes;
    const auto first = rooms.press("", "pc01", "", changes);
    QCOMPARE(ids(first), (Ids{1, 2}));
    changes.clear();
    const auto second = rooms.press("", "pc01", first.token, changes);
    QVERIFY(second.mails.empty());
    QCOMPARE(delivered(changes), (Ids{1, 2}));
    // A confirmed page is forgotten, which is recorded as PageDropped so that the token cannot
    // deliver a second time.
    QCOMPARE(count<PageDropped>(changes), std::size_t(1));
    changes.clear();
    // Neither token delivers anything now: the second page listed no mail, and the first page's
    // token has been used up.
    QVERIFY(rooms.press("", "pc01", second.token, changes).mails.empty());
    QVERIFY(rooms.press("", "pc01", first.token, changes).mails.empty());
    QVERIFY(delivered(changes).empty());
    QCOMPARE(rooms.undeliveredCount("", "pc01"), std::size_t(0));
}

// A token confirms the mails of its own page and nothing else. The server has issued a page
// listing mail 1, but the browser never got that token, so mail 1 has to stay undelivered and be
// listed again under a new one.
void TestServerMailRooms::lostReplyListsItsMailAgain()
{
    MailRooms rooms;
    std::vector<Change> changes;
    const auto arrived = rooms.press("", "pc01", "", changes); // lists nothing yet
    addMail(rooms, 1, "pc01");
    const auto lost = rooms.press("", "pc01", arrived.token, changes);
    QCOMPARE(ids(lost), Ids{1});
    // The browser still shows `arrived`, so the next press carries its token.
    changes.clear();
    // The page `arrived` was empty, so its token has nothing to deliver even though mail 1 has
    // meanwhile been listed on another page.
    const auto again = rooms.press("", "pc01", arrived.token, changes);
    QCOMPARE(ids(again), Ids{1});
    QVERIFY(delivered(changes).empty());
    changes.clear();
    QVERIFY(rooms.press("", "pc01", again.token, changes).mails.empty());
    QCOMPARE(delivered(changes), Ids{1});
}

// Issuing page b leaves page a open, so one mail can stand on two pages at once. Whichever token
// comes back first delivers it, and the other page then has nothing left to deliver.
void TestServerMailRooms::twoPagesListingOneMailDeliverItOnce()
{
    MailRooms rooms;
    addMail(rooms, 1, "pc01");
    std::vector<Change> changes;
    const auto a = rooms.press("", "pc01", "", changes);
    const auto b = rooms.press("", "pc01", "", changes);
    QCOMPARE(ids(a), Ids{1});
    QCOMPARE(ids(b), Ids{1});
    changes.clear();
    rooms.press("", "pc01", b.token, changes);
    QCOMPARE(delivered(changes), Ids{1});
    changes.clear();
    QVERIFY(rooms.press("", "pc01", a.token, changes).mails.empty());
    QVERIFY(delivered(changes).empty());
}

// The two presses run one after the other here. `changes` is not cleared between them, so a second
// delivery by the same token would give {1, 1}.
void TestServerMailRooms::pressesRacingWithOneTokenDeliverOnce()
{
    MailRooms rooms;
    addMail(rooms, 1, "pc01");
    std::vector<Change> changes;
    const auto page = rooms.press("", "pc01", "", changes);
    changes.clear();
    rooms.press("", "pc01", page.token, changes);
    rooms.press("", "pc01", page.token, changes);
    QCOMPARE(delivered(changes), Ids{1});
}

// The real token is random and known only once the test has issued a page, so the rows hold the
// words page and PAGE, and the test body puts the token in their place.
void TestServerMailRooms::tokensThatConfirmNothing_data()
{
    QTest::addColumn<QString>("pressedBy");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("token"); // "page" stands for the token of pc01's page
    QTest::newRow("no token") << "pc01"
                              << ""
                              << "";
    QTest::newRow("not a token") << "pc01"
                                 << ""
                                 << "'; DELETE FROM mail; --";
    QTest::newRow("unknown token") << "pc01"
                                   << ""
                                   << "0123456789abcdef0123456789abcdef";
    // Stands for pc01's real token turned to upper case, so a token must match in its exact case.
    QTest::newRow("token in capitals") << "pc01"
                                       << ""
                                       << "PAGE";
    QTest::newRow("token of another address") << "pc02"
                                              << ""
                                              << "page";
    // A token belongs to a room as well as to an address: pc01 of room2 is not the pc01 whose page
    // this is.
    QTest::newRow("token used in another room") << "pc01"
                                                << "room2"
                                                << "page";
}

void TestServerMailRooms::tokensThatConfirmNothing()
{
    QFETCH(QString, pressedBy);
    QFETCH(QString, room);
    QFETCH(QString, token);
    MailRooms rooms;
    addMail(rooms, 1, "pc01");
    std::vector<Change> changes;
    const auto page = rooms.press("", "pc01", "", changes);
    if (token == "page")
        token = QString::fromStdString(page.token);
    else if (token == "PAGE")
        token = QString::fromStdString(page.token).toUpper();
    // Drops the records of the press that issued the page, so that what follows shows the effect
    // of the tested token alone.
    changes.clear();
    rooms.press(room.toStdString(), pressedBy.toStdString(), token.toStdString(), changes);
    QVERIFY(delivered(changes).empty());
    // Asks about pc01 in the root room whoever pressed and wherever, since that is where the mail
    // waits. A failed confirmation must not take it from there.
    QCOMPARE(rooms.undeliveredCount("", "pc01"), std::size_t(1));
}

// The set of mails a token confirms is fixed when the page is issued. Mail 2 arrives after that,
// so the token delivers mail 1 alone and the same press lists mail 2 on the next page.
void TestServerMailRooms::mailAfterThePageWaitsForTheNextPage()
{
    MailRooms rooms;
    addMail(rooms, 1, "pc01");
    std::vector<Change> changes;
    const auto page = rooms.press("", "pc01", "", changes);
    addMail(rooms, 2, "pc01");
    changes.clear();
    const auto next = rooms.press("", "pc01", page.token, changes);
    QCOMPARE(delivered(changes), Ids{1});
    QCOMPARE(ids(next), Ids{2});
}

// Follows the chain of tokens through 120 mails. The first press has no token and confirms
// nothing; the next three confirm 50, 50 and 20, and the fourth page is empty.
void TestServerMailRooms::pageHoldsAtMostFiftyMailsAndTheRestFollow()
{
    MailRooms rooms;
    for (int id = 1; id <= 120; ++id)
        addMail(rooms, id, "pc01");
    std::vector<Change> changes;
    std::string token;
    std::vector<std::size_t> sizes;
    std::int64_t expectedFirst = 1;
    for (int press = 0; press < 4; ++press) {
        const auto listing = rooms.press("", "pc01", token, changes);
        sizes.push_back(listing.mails.size());
        // The first ids are 1, 51 and 101, which shows that pages neither overlap nor skip mail.
        // The last page is empty, and calling front() on it would be undefined.
        if (!listing.mails.empty())
            QCOMPARE(listing.mails.front()->id, expectedFirst);
        expectedFirst += static_cast<std::int64_t>(listing.mails.size());
        token = listing.token;
    }
    QCOMPARE(sizes, (std::vector<std::size_t>{50, 50, 20, 0}));
    // `changes` was never cleared, so this is the total over the four presses. A mail delivered
    // twice would push it past 120.
    QCOMPARE(delivered(changes).size(), std::size_t(120));
}

// Two bodies of 700 KiB come to 1400 KiB, more than the 1024 KiB a page may hold, so each page
// takes one mail and the next waits for the following press.
void TestServerMailRooms::pageHoldsAboutOneMebibyteButAlwaysOneMail()
{
    MailRooms rooms;
    for (int id = 1; id <= 3; ++id)
        addMail(rooms, id, "pc01", "", 700 * 1024);
    std::vector<Change> changes;
    const auto first = rooms.press("", "pc01", "", changes);
    QCOMPARE(ids(first), Ids{1});
    const auto second = rooms.press("", "pc01", first.token, changes);
    QCOMPARE(ids(second), Ids{2});
}

void TestServerMailRooms::oldestOpenPageFallsOutWithoutLosingMail_data()
{
    QTest::addColumn<int>("openPages");
    // Reads the default out of a fresh RoomLimits, so the row keeps up when the default is
    // changed.
    QTest::newRow("default") << int(RoomLimits{}.openPagesPerAddress);
    QTest::newRow("set to 2") << 2;
}

// Opens one page more than the bound allows. With a bound of 2, the third press pushes out the
// first page, which gives the single PageDropped.
void TestServerMailRooms::oldestOpenPageFallsOutWithoutLosingMail()
{
    QFETCH(int, openPages);
    RoomLimits limits;
    limits.openPagesPerAddress = std::size_t(openPages);
    MailRooms rooms(limits);
    addMail(rooms, 1, "pc01");
    std::vector<Change> changes;
    std::vector<std::string> tokens;
    for (int i = 0; i < openPages + 1; ++i)
        tokens.push_back(rooms.press("", "pc01", "", changes).token);
    QCOMPARE(count<PageDropped>(changes), std::size_t(1));
    changes.clear();
    // The forgotten page confirms nothing, so its mail is listed again rather than lost.
    const auto again = rooms.press("", "pc01", tokens.front(), changes);
    QVERIFY(delivered(changes).empty());
    QCOMPARE(ids(again), Ids{1});
    changes.clear();
    // The press just made opened a page too. With a bound of 2, pages 2 and 3 were open and page 4
    // pushed out page 2, so page 3, the last in `tokens`, can still confirm. With a bound of 1 it
    // would have gone.
    rooms.press("", "pc01", tokens.back(), changes);
    QCOMPARE(delivered(changes), Ids{1});
}

// Natural order compares the digits as numbers, so pc2 comes before pc10. Each name in the text is
// followed by the mark #c#, the last one included.
void TestServerMailRooms::addressListInNaturalOrderRegisteredOnce()
{
    MailRooms rooms;
    rooms.addFixedAddress("", "teacher");
    std::vector<Change> changes;
    for (const char* address : {"pc10", "pc2", "pc1", "pc2"})
        rooms.press("", address, "", changes);
    QCOMPARE(QString::fromStdString(rooms.addressListText("")),
             QStringLiteral("pc1#c#pc2#c#pc10#c#teacher#c#"));
    // Four presses, but pc2 comes twice and is added once. The fixed address teacher is added
    // without a change vector and so is not counted.
    QCOMPARE(count<AddressAdded>(changes), std::size_t(3));
}

// The same name in two rooms is two addresses, each with its own mail and its own place in a list.
// Neither room was made with makeRoom first, and a press there is still served.
void TestServerMailRooms::roomsKeptApart()
{
    MailRooms rooms;
    addMail(rooms, 1, "pc01", "roomA");
    std::vector<Change> changes;
    QVERIFY(rooms.press("roomB", "pc01", "", changes).mails.empty());
    rooms.press("roomB", "pc02", "", changes);
    QCOMPARE(ids(rooms.press("roomA", "pc01", "", changes)), Ids{1});
    QCOMPARE(QString::fromStdString(rooms.addressListText("roomA")), QStringLiteral("pc01#c#"));
    QCOMPARE(QString::fromStdString(rooms.addressListText("roomB")),
             QStringLiteral("pc01#c#pc02#c#"));
    // Nobody pressed in the root room, so addresses of other rooms must not show up in its list.
    QVERIFY(rooms.addressListText("").empty());
}

void TestServerMailRooms::fullAddressListStillServesTheAddress_data()
{
    QTest::addColumn<int>("addresses");
    QTest::newRow("default") << int(RoomLimits{}.addressesPerRoom);
    QTest::newRow("set to 3") << 3;
}

// The bound limits the list, not the service: an address that no longer fits still gets its mail,
// and the listing says through addressListFull that it was left out.
void TestServerMailRooms::fullAddressListStillServesTheAddress()
{
    QFETCH(int, addresses);
    RoomLimits limits;
    limits.addressesPerRoom = std::size_t(addresses);
    MailRooms rooms(limits);
    // Fills the list exactly to its bound; with 3 that is pc0, pc1 and pc2. The next new address
    // is the first one too many.
    for (int i = 0; i < addresses; ++i)
        rooms.addFixedAddress("", "pc" + std::to_string(i));
    addMail(rooms, 1, "late");
    std::vector<Change> changes;
    const auto listing = rooms.press("", "late", "", changes);
    QVERIFY(listing.addressListFull);
    QCOMPARE(ids(listing), Ids{1});
    QCOMPARE(count<AddressAdded>(changes), std::size_t(0));
    QVERIFY(rooms.addressListText("").find("late#c#") == std::string::npos);
}

// `changes` runs through the whole test without being cleared, so the counts of RoomMade and
// RoomRemoved also show that refused calls recorded neither.
void TestServerMailRooms::roomsAreMadeByTheSchool()
{
    MailRooms rooms;
    std::vector<Change> changes;
    // The root room always exists; others only once made.
    QVERIFY(rooms.knowsRoom(""));
    QVERIFY(!rooms.knowsRoom("room2"));
    QVERIFY(rooms.makeRoom("room2", &changes) == MailRooms::MakeResult::Made);
    QVERIFY(rooms.makeRoom("room2", &changes) == MailRooms::MakeResult::Exists);
    // Names that must not become rooms: three particular words, a name with a slash, the empty
    // name of the root room, and one of 33 characters. Just the refusal is checked, not which
    // result it gives.
    for (const std::string& bad :
         std::vector<std::string>{"teacher", "lesson", "webmail", "a/b", "", std::string(33, 'r')})
        QVERIFY(rooms.makeRoom(bad, &changes) != MailRooms::MakeResult::Made);
    QCOMPARE(count<RoomMade>(changes), std::size_t(1));
    // A room of the addresses file is made at every start and is not stored.
    QVERIFY(rooms.makeRoom("fromfile", nullptr) == MailRooms::MakeResult::Made);
    // The root room is in the list under its empty name, and the names come sorted rather than in
    // the order the rooms were made.
    QCOMPARE(rooms.roomNames(), (std::vector<std::string>{"", "fromfile", "room2"}));

    // A room with mail waiting stays; without, it goes with its addresses.
    rooms.press("room2", "pc01", "", changes);
    // This mail, not the address registered by the press above, is what keeps room2 from being
    // removed.
    addMail(rooms, 1, "pc02", "room2");
    QVERIFY(rooms.removeRoom("room2", changes) == MailRooms::RemoveResult::MailWaiting);
    QVERIFY(rooms.knowsRoom("room2"));
    QVERIFY(rooms.removeRoom("", changes) == MailRooms::RemoveResult::RootRoom);
    QVERIFY(rooms.removeRoom("nosuch", changes) == MailRooms::RemoveResult::Unknown);
    QVERIFY(rooms.removeRoom("fromfile", changes) == MailRooms::RemoveResult::Removed);
    QVERIFY(!rooms.knowsRoom("fromfile"));
    // Three of the four removals were refused, so a single record is expected, the one for
    // fromfile.
    QCOMPARE(count<RoomRemoved>(changes), std::size_t(1));
}

void TestServerMailRooms::roomCountIsBounded_data()
{
    QTest::addColumn<int>("most");
    QTest::newRow("default: a district") << int(RoomLimits{}.rooms);
    QTest::newRow("set to 4") << 4;
}

// The root room counts toward the bound. With 4, the loop makes r1, r2 and r3, and together with
// the root room that is already the full number.
void TestServerMailRooms::roomCountIsBounded()
{
    QFETCH(int, most);
    QVERIFY(most >= 4);
    RoomLimits limits;
    limits.rooms = std::size_t(most);
    MailRooms rooms(limits);
    std::vector<Change> changes;
    for (int i = 1; i < most; ++i)
        QVERIFY(rooms.makeRoom("r" + std::to_string(i), &changes) == MailRooms::MakeResult::Made);
    QVERIFY(rooms.makeRoom("one-more", &changes) == MailRooms::MakeResult::Full);
    // A name that exists is reported as Exists even when no more rooms fit, so asking again for a
    // known room is not mistaken for a full server.
    QVERIFY(rooms.makeRoom("r1", &changes) == MailRooms::MakeResult::Exists);
    QCOMPARE(rooms.roomNames().size(), std::size_t(most));
}

void TestServerMailRooms::withdrawOnlyBeforeDelivery_data()
{
    // The mail's state when the teacher withdraws it, and what comes of that.
    using W = MailRooms::WithdrawResult;
    QTest::addColumn<QString>("state");
    QTest::addColumn<W>("result");
    QTest::newRow("waiting, never listed") << "waiting" << W::Withdrawn;
    // Kept apart from NotWaiting: the mail is still undelivered, but an open page already shows
    // it, so it can no longer be taken back.
    QTest::newRow("listed on a page not yet confirmed") << "listed" << W::Listed;
    QTest::newRow("delivered") << "delivered" << W::NotWaiting;
    QTest::newRow("withdrawn before") << "withdrawn" << W::NotWaiting;
    QTest::newRow("another room's mail") << "other room" << W::NotWaiting;
    QTest::newRow("no such mail") << "unknown" << W::NotWaiting;
}

// Brings mail 7 into the named state, then withdraws it from the root room. A refused withdrawal
// must record nothing and leave the mail where it was.
void TestServerMailRooms::withdrawOnlyBeforeDelivery()
{
    using W = MailRooms::WithdrawResult;
    QFETCH(QString, state);
    QFETCH(W, result);
    MailRooms rooms;
    rooms.makeRoom("room2", nullptr);
    // Just the "other room" row puts the mail in room2. The withdrawal still asks in the root
    // room, so this checks that an id is not found across rooms.
    addMail(rooms, 7, "pc01", state == "other room" ? "room2" : "");
    std::vector<Change> changes;
    if (state == "listed" || state == "delivered") {
        // For "listed" the page's token is left unused, so the mail stays open on it. For
        // "delivered" a second press hands the token back.
        const auto page = rooms.press("", "pc01", "", changes);
        QCOMPARE(ids(page), Ids{7});
        if (state == "delivered")
            rooms.press("", "pc01", page.token, changes);
    }
    if (state == "withdrawn")
        QCOMPARE(rooms.withdraw("", 7, changes), W::Withdrawn);
    changes.clear();
    // The unknown row asks for id 8 while mail 7 goes on waiting, which the press further down
    // confirms by listing it.
    QCOMPARE(rooms.withdraw("", state == "unknown" ? 8 : 7, changes), result);
    QCOMPARE(count<MailWithdrawn>(changes), std::size_t(result == W::Withdrawn));
    // A withdrawn mail is never listed; any other stays as it was.
    const auto next = rooms.press("", "pc01", "", changes);
    // The states in which mail 7 is undelivered in the root room before the withdrawal. The
    // "waiting" row is then excluded by its result, which leaves "listed" and "unknown" to list
    // the mail again.
    const bool listed = state == "waiting" || state == "listed" || state == "unknown";
    QCOMPARE(ids(next), listed && result != W::Withdrawn ? Ids{7} : Ids{});
    // A withdrawn mail must also give back the bytes it held, or the bounds on waiting mail would
    // fill up with mail that is gone.
    if (result == W::Withdrawn)
        QCOMPARE(rooms.waitingBytes(), std::size_t(0));
}

void TestServerMailRooms::noticesComeFromTheTeacher()
{
    MailRooms rooms;
    std::vector<Change> changes;
    // Registers the two pupils. A notice to the whole room goes to the addresses on its list, so
    // without these presses it would have no recipients.
    for (const char* pupil : {"pc02", "pc01"})
        rooms.press("", pupil, "", changes);
    changes.clear();
    // To the whole room: one mail each, from the teacher, who joins the list.
    const auto notices = rooms.notice("", {}, "d", "お知らせ", "本文", changes);
    QCOMPARE(notices.size(), std::size_t(2));
    QCOMPARE(count<AddressAdded>(changes), std::size_t(1));
    QCOMPARE(QString::fromStdString(rooms.addressListText("")),
             QStringLiteral("pc01#c#pc02#c#先生#c#"));
    const auto listing = rooms.press("", "pc01", "", changes);
    QCOMPARE(listing.mails.size(), std::size_t(1));
    QCOMPARE(listing.mails[0]->sender, std::string(kTeacherAddress));
    QCOMPARE(listing.mails[0]->subject, std::string("お知らせ"));
    // The next notice goes to the teacher's list, not to the teacher.
    changes.clear();
    // The recipient is named this time, so one mail is made. The teacher joined the list with the
    // first notice and is not added again.
    QCOMPARE(rooms.notice("", {"pc02"}, "d", "s", "b", changes).size(), std::size_t(1));
    QCOMPARE(count<AddressAdded>(changes), std::size_t(0));
    QCOMPARE(rooms.undeliveredCount("", std::string(kTeacherAddress)), std::size_t(0));
    // What a pupil sends the teacher waits, counted, until the teacher's page has shown it.
    MailRooms::Outgoing reply{makeMail(0, "pc01", kTeacherAddress, "d", "Re:", "はい"),
                              sendDigest("", kTeacherAddress, "Re:", "はい"), 1797416100};
    // One press does two things here: its token confirms the notice pc01 was shown, and it hands
    // in the reply. The reply is made with id 0 and gets its real id from the press.
    const auto sent = rooms.press("", "pc01", listing.token, changes, &reply);
    QVERIFY(sent.mailId > 0);
    QCOMPARE(rooms.unreadByTeacher(""), std::size_t(1));
    const std::size_t waitingWithIt = rooms.waitingBytes("");
    // Not an equality, since the two notices to pc02 are still waiting and take up bytes as well.
    QVERIFY(waitingWithIt >= reply.mail->typedBytes());
    changes.clear();
    // Mail to the teacher is delivered by this call rather than by a page token. Without an id it
    // takes the room's unread mail as a whole and returns how many there were.
    QCOMPARE(rooms.teacherRead("", changes), std::size_t(1));
    QCOMPARE(rooms.unreadByTeacher(""), std::size_t(0));
    QCOMPARE(rooms.waitingBytes(""), waitingWithIt - reply.mail->typedBytes());
    QCOMPARE(changes.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<MailDelivered>(changes[0]));
    QCOMPARE(std::get<MailDelivered>(changes[0]).mailIds, std::vector<std::int64_t>{sent.mailId});
    // A room whose waiting mail is full gets no notice, and nothing changes.
    RoomLimits tight;
    tight.waitingBytesPerRoom = 20;
    MailRooms small(tight);
    // Puts one address on the list. Otherwise the notice would come back empty for lack of a
    // recipient, and the byte bound would not be tested.
    small.press("", "pc01", "", changes);
    changes.clear();
    QVERIFY(small.notice("", {}, "d", "s", std::string(100, 'b'), changes).empty());
    QVERIFY(changes.empty());
}

// Mail to the teacher is read one mail at a time: each one read frees its place under the
// room's bound, and nothing else counts as read.
void TestServerMailRooms::theTeacherReadsMailOneByOne()
{
    RoomLimits limits;
    limits.teacherMailPerRoom = 2;
    MailRooms rooms(limits);
    std::vector<Change> changes;
    // Sends without a page token and returns the whole Listing, so the callers can read either the
    // new id or the refusal from it.
    const auto send = [&](const char* from, std::string_view to, const char* subject) {
        MailRooms::Outgoing mail{makeMail(0, from, to, "d", subject, "b"),
                                 sendDigest("", to, subject, "b"), 1797416100};
        return rooms.press("", from, "", changes, &mail);
    };
    const std::int64_t first = send("pc01", kTeacherAddress, "q1").mailId;
    const std::int64_t second = send("pc02", kTeacherAddress, "q2").mailId;
    const std::int64_t toPupil = send("pc02", "pc01", "hi").mailId;
    // The two unread mails q1 and q2 have used up the bound of 2, so a third is refused although
    // it comes from another pupil.
    QCOMPARE(send("pc03", kTeacherAddress, "q3").refusal, MailRooms::Listing::Refusal::TeacherFull);
    changes.clear();

    // Three ids that must not count as read: a mail addressed to a pupil, an id not given out, and
    // the teacher's own mail asked for in the wrong room.
    QVERIFY(!rooms.teacherRead("", toPupil, changes));
    QVERIFY(!rooms.teacherRead("", second + 1000, changes));
    QVERIFY(!rooms.teacherRead("elsewhere", first, changes));
    QVERIFY(changes.empty());
    QVERIFY(rooms.unreadByTeacher("", first));
    QVERIFY(rooms.teacherRead("", first, changes));
    QVERIFY(!rooms.unreadByTeacher("", first));
    QVERIFY(rooms.unreadByTeacher("", second));
    QCOMPARE(rooms.unreadByTeacher(""), std::size_t(1));
    QCOMPARE(changes.size(), std::size_t(1));
    QCOMPARE(std::get<MailDelivered>(changes[0]).mailIds, std::vector<std::int64_t>{first});
    // Read once: a second reading changes nothing.
    QVERIFY(!rooms.teacherRead("", first, changes));
    QCOMPARE(changes.size(), std::size_t(1));
    // The mail from pc02 to pc01 was named in a refused call above and must still be waiting.
    QCOMPARE(rooms.undeliveredCount("", "pc01"), std::size_t(1));
    // Its place is free again.
    QCOMPARE(send("pc03", kTeacherAddress, "q3").refusal, MailRooms::Listing::Refusal::None);
}

// Each row sets one limit low. The word in `bound` picks the limit and the number is its value. A
// lone "-" is the root room, because the line is split at spaces and needs something in that
// place.
void TestServerMailRooms::aSendPastABoundChangesNothing_data()
{
    // A bound set low, the sends made before it (from pc02 to pc01 in room "" unless said),
    // the send that passes it, and what it is refused as.
    using R = MailRooms::Listing::Refusal;
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("past");
    QTest::addColumn<R>("refusal");
    // Each send: "<from> <to> <room> <body bytes>"; to "spam" is spam_Mail.
    QTest::newRow("mail waiting for the recipient")
        << "waiting 2" << QStringList{"pc02 pc01 - 10", "pc03 pc01 - 10"} << "pc04 pc01 - 10"
        << R::RecipientFull;
    // 500 and 400 bytes make 900, and 200 more would make 1100, past the 1000 allowed. The
    // recipients differ, so it is the room's sum that counts.
    QTest::newRow("bytes waiting in the room")
        << "room 1000" << QStringList{"pc02 pc01 - 500", "pc02 pc03 - 400"} << "pc04 pc05 - 200"
        << R::RoomFull;
    // The same sums spread over three rooms, so no single room comes near its own bound and just
    // the total over the rooms is passed.
    QTest::newRow("bytes waiting in all rooms")
        << "all 1000" << QStringList{"pc02 pc01 - 500", "pc02 pc01 room2 400"}
        << "pc04 pc05 room3 200" << R::ServerFull;
    QTest::newRow("mail to spam_Mail in the room")
        << "spam 2" << QStringList{"pc02 spam - 10", "pc03 spam - 10"} << "pc04 spam - 10"
        << R::SpamFull;
    QTest::newRow("sending paused by the teacher")
        << "paused 1" << QStringList{"pc02 pc01 - 10"} << "pc03 pc01 - 10" << R::Paused;
    QTest::newRow("sends of one address in a minute")
        << "minute 2" << QStringList{"pc02 pc01 - 1", "pc02 pc03 - 2"} << "pc02 pc04 - 3"
        << R::TooFast;
}

// Makes the sends that fit, then the one that does not, and compares the state before and after
// the refusal. Afterwards it lifts the bound and repeats the send, which shows that the bound, and
// not the send itself, was the reason.
void TestServerMailRooms::aSendPastABoundChangesNothing()
{
    using R = MailRooms::Listing::Refusal;
    QFETCH(QString, bound);
    QFETCH(QStringList, before);
    QFETCH(QString, past);
    QFETCH(R, refusal);
    RoomLimits limits;
    const std::size_t value = bound.section(' ', 1).toULongLong();
    const QString which = bound.section(' ', 0, 0);
    // The conditional below yields a reference to the chosen limit, and the assignment goes
    // through it. Pausing is not a limit, so in that row the value lands in this throwaway
    // variable.
    std::size_t ignored = 0;
    (which == "paused"    ? ignored
     : which == "waiting" ? limits.waitingMailPerAddress
     : which == "room"    ? limits.waitingBytesPerRoom
     : which == "all"     ? limits.waitingBytes
     : which == "spam"    ? limits.spamMailPerRoom
                          : limits.sendsPerMinute) = value;
    MailRooms rooms(limits);
    for (const char* room : {"room2", "room3"})
        rooms.makeRoom(room, nullptr);
    constexpr std::int64_t kT = 1797416100;
    int sent = 0;
    const auto send = [&](const QString& line, std::int64_t at, std::vector<Change>& changes) {
        const QStringList parts = line.split(' ');
        const std::string from = parts[0].toStdString();
        const std::string to =
            parts[1] == "spam" ? std::string(kSpamAddress) : parts[1].toStdString();
        const std::string room = parts[2] == "-" ? std::string() : parts[2].toStdString();
        // A mail of the given bytes as typed (sender, recipient and body); bodies differ, so
        // that no send is the one before made again.
        std::string body = std::to_string(++sent);
        const std::size_t bytes = parts[3].toULongLong();
        if (bytes > from.size() + to.size() + body.size())
            body.resize(bytes - from.size() - to.size(), 'b');
        MailRooms::Outgoing outgoing;
        outgoing.digest = sendDigest("", to, "", body);
        outgoing.sentAt = at;
        // A send to spam_Mail carries a digest but no mail, so it counts toward its own bound
        // without taking up waiting bytes.
        if (parts[1] != "spam")
            outgoing.mail = makeMail(0, from, to, "", "", body);
        return rooms.press(room, from, "", changes, &outgoing);
    };
    std::vector<Change> changes;
    for (const QString& line : before)
        QCOMPARE(send(line, kT, changes).refusal, R::None);
    if (which == "paused")
        QVERIFY(rooms.pauseSending("", true, &changes));
    const std::size_t waiting = rooms.waitingBytes();
    const QString listBefore = QString::fromStdString(rooms.addressListText(""));

    changes.clear();
    // kT is a multiple of 60, so kT + 59 is the last second of the minute in which the first sends
    // were made, and kT + 60 below begins the next. The other bounds do not depend on the time.
    const MailRooms::Listing refused = send(past, kT + 59, changes);
    QCOMPARE(refused.refusal, refusal);
    // Nothing changed: no mail, no id, no address, no page, no pending send.
    QVERIFY(changes.empty());
    QCOMPARE(refused.mailId, 0);
    QVERIFY(refused.token.empty());
    QCOMPARE(rooms.waitingBytes(), waiting);
    // The refused sender may be new to the room, like pc04 in several rows, and must not have
    // joined the list through a send that failed.
    QCOMPARE(QString::fromStdString(rooms.addressListText("")), listBefore);

    // What lifts the bound: the recipients read their mail, a new minute, a lesson filed.
    for (const QString& line : before) {
        const QStringList parts = line.split(' ');
        const std::string room = parts[2] == "-" ? std::string() : parts[2].toStdString();
        // Reading takes two presses: the first lists the mail, the second returns the page's token
        // and so delivers it. A recipient named twice in `before` has nothing left the second time
        // round.
        const auto page = rooms.press(room, parts[1].toStdString(), "", changes);
        rooms.press(room, parts[1].toStdString(), page.token, changes);
    }
    // Lifts the bound on mail to spam_Mail, which the presses above cannot do because no such mail
    // waits on a page.
    rooms.lessonFiled("");
    QCOMPARE(rooms.waitingBytes(), std::size_t(0));
    if (which == "paused") {
        // Mail still came while paused; sending waits for the teacher.
        QCOMPARE(send(past, kT + 60, changes).refusal, R::Paused);
        QVERIFY(rooms.pauseSending("", false, &changes));
    }
    QCOMPARE(send(past, kT + 60, changes).refusal, R::None);
}

// Tokens issued before a restart must still work after it. The page is restored with its token and
// the ids it listed, so the first press carrying that token delivers mail 7 as if nothing had
// happened in between.
void TestServerMailRooms::restoredStateDeliversAsBefore()
{
    MailRooms rooms;
    rooms.restoreAddress("", "pc01");
    rooms.restoreMail("", makeMail(7, "pc02", "pc01", "d", "s", "b"));
    rooms.restorePage("", "pc01", "00112233445566778899aabbccddeeff", {7});
    std::vector<Change> changes;
    const auto listing = rooms.press("", "pc01", "00112233445566778899aabbccddeeff", changes);
    QCOMPARE(delivered(changes), Ids{7});
    QVERIFY(listing.mails.empty());
    // The restored address is already on the list, so its first press must not record it as new.
    QCOMPARE(count<AddressAdded>(changes), std::size_t(0));
}

void TestServerMailRooms::aSendMadeAgainIsStoredOnce_data()
{
    // Presses in order, each "<address> <what> <page>": what is a send (A and B to pc01, A3 is
    // A's text to pc03, S to spam_Mail) or a poll; page is the token the press carries: "reply"
    // the last reply page (it arrived), "old" the page of the press before (the reply was
    // lost, and the client opened it again at its form's address), "fresh" a page loaded anew
    // (a program started afresh, by the same pupil or the next). `stored`: the sends kept as
    // mail.
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<int>("stored");
    QTest::newRow("reply lost, made again on the old page")
        << QStringList{"pc02 A fresh", "pc02 A old"} << 1;
    // The digest takes in the page's token as well as the text, so the same text sent from a
    // freshly loaded page is a different send.
    QTest::newRow("the same text from a program started afresh")
        << QStringList{"pc02 A fresh", "pc02 A fresh"} << 2;
    // "old" means the token of the second press, so the third press repeats the second send, not
    // the first. Two are kept.
    QTest::newRow("a program started afresh, then its send made again")
        << QStringList{"pc02 A fresh", "pc02 A fresh", "pc02 A old"} << 2;
    QTest::newRow("made again twice")
        << QStringList{"pc02 A fresh", "pc02 A old", "pc02 A old"} << 1;
    QTest::newRow("reply arrived, the same mail typed again")
        << QStringList{"pc02 A fresh", "pc02 A reply"} << 2;
    QTest::newRow("reply acknowledged by a poll")
        << QStringList{"pc02 A fresh", "pc02 poll reply", "pc02 A reply"} << 2;
    // The poll carries the token from before the first reply, so it does not show that the reply
    // arrived. The send stays pending, and making it again is still seen as a repeat.
    QTest::newRow("a poll that lost its reply acknowledges nothing")
        << QStringList{"pc02 A fresh", "pc02 poll old", "pc02 A old"} << 1;
    // The second press is a repeat and keeps nothing, but its reply has a new token. Sending from
    // that page shows the reply arrived, so the third press is a new mail.
    QTest::newRow("the reply of the repeat acknowledges it")
        << QStringList{"pc02 A fresh", "pc02 A old", "pc02 A reply"} << 2;
    QTest::newRow("a different mail is new") << QStringList{"pc02 A fresh", "pc02 B old"} << 2;
    QTest::newRow("the same text to another recipient")
        << QStringList{"pc02 A fresh", "pc02 A3 old"} << 2;
    QTest::newRow("another address's identical mail")
        << QStringList{"pc02 A fresh", "pc03 A fresh"} << 2;
    // The first S and the final A are kept, the repeated S is not. That gives 2 kept sends but 1
    // stored mail, which is why the test counts the two separately.
    QTest::newRow("a send to spam_Mail made again")
        << QStringList{"pc02 S fresh", "pc02 S old", "pc02 A reply"} << 2;
}

void TestServerMailRooms::aSendMadeAgainIsStoredOnce()
{
    QFETCH(QStringList, presses);
    QFETCH(int, stored);
    MailRooms rooms;
    QMap<QString, std::string> pressed; // the token of each address's last press
    QMap<QString, std::string> replied; // the token of each address's last reply
    int kept = 0;
    std::size_t keptMail = 0; // of them, those not to spam_Mail
    int sends = 0;
    for (const QString& press : presses) {
        const QStringList parts = press.split(' ');
        const QString& who = parts[0];
        const QString& what = parts[1];
        // Read before `pressed` and `replied` are updated at the end of the loop, so both still
        // hold the tokens of this address's previous press.
        const std::string token = parts[2] == "reply" ? replied[who]
                                  : parts[2] == "old" ? pressed[who]
                                                      : randomToken();
        // New for each press, so the check further down finds the one SendPending of this send. A
        // repeat records it too, since its reply can be lost just like the first.
        std::vector<Change> changes;
        MailRooms::Listing listing;
        if (what == "poll") {
            listing = rooms.press("", who.toStdString(), token, changes);
        } else {
            ++sends;
            const std::string to = what == "S"    ? std::string(kSpamAddress)
                                   : what == "A3" ? "pc03"
                                                  : "pc01";
            const std::string body = what == "B" ? "other" : "same";
            MailRooms::Outgoing outgoing;
            // Built from the token, recipient, subject and body. Changing one of them makes a new
            // send, as the rows with B, A3 and a fresh page show.
            outgoing.digest = sendDigest(token, to, "subject", body);
            if (what != "S")
                outgoing.mail = makeMail(0, who.toStdString(), to, "d", "subject", body);
            listing = rooms.press("", who.toStdString(), token, changes, &outgoing);
            QCOMPARE(count<SendPending>(changes), std::size_t(1));
            if (!listing.repeatedSend) {
                ++kept;
                keptMail += what == "S" ? 0 : 1;
            }
            // A repeat gets no id; a new mail does, unless it goes to spam_Mail.
            QCOMPARE(listing.mailId != 0, !listing.repeatedSend && what != "S");
        }
        pressed[who] = token;
        replied[who] = listing.token;
    }
    QCOMPARE(kept, stored);
    // Guards against a row made up of polls, which would pass without testing a send.
    QVERIFY(sends > 0);
    // Each kept mail waits for its recipient once.
    QCOMPARE(rooms.undeliveredCount("", "pc01") + rooms.undeliveredCount("", "pc03"), keptMail);
}

// The highest id ever given out is restored apart from the mail. Counting on from the waiting mail
// 7 would give 8, an id that an earlier, already delivered mail may have had; counting on from 41
// gives 42.
void TestServerMailRooms::newMailIdsFollowTheHighestEverStored()
{
    MailRooms rooms;
    rooms.restoreLastMailId(41); // mail 41 was delivered long ago
    rooms.restoreMail("", makeMail(7, "pc02", "pc01", "d", "s", "b"));
    std::vector<Change> changes;
    MailRooms::Outgoing outgoing{makeMail(0, "pc02", "pc01", "d", "s", "new"),
                                 sendDigest("", "pc01", "s", "new")};
    QCOMPARE(rooms.press("", "pc02", "", changes, &outgoing).mailId, 42);
    // The id assigned by the press can also be read from the mail the caller handed in.
    QCOMPARE(outgoing.mail->id, 42);
    QCOMPARE(ids(rooms.press("", "pc01", "", changes)), (Ids{7, 42}));
}

// Supplies main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestServerMailRooms)
void TestServerMailRooms::theTeacherRemovesStoredNamesNotFixedOnes()
{
    // After a restart a name the store gave back is the teacher's to remove, as before it;
    // a name of the addresses file stays.
    MailRooms rooms;
    // Both names end up on the list, but they are of two kinds: restoreAddress brings back one
    // that can be removed, addFixedAddress adds one that cannot.
    std::vector<Change> changes;
    rooms.restoreAddress("", "pc01");
    rooms.addFixedAddress("", "pc02");
    QVERIFY(rooms.removeAddress("", "pc01", changes));
    QVERIFY(!rooms.removeAddress("", "pc02", changes));
    QCOMPARE(rooms.addresses(""), std::vector<std::string>{"pc02"});
    // A removed name no longer stands in the way of its look-alikes.
    QCOMPARE(rooms.lookalikeOf("", "ｐｃ０１"), std::string());
    // The full-width letters and digits are matched to the plain ones, so the listed name pc02
    // comes back. An empty string means that no listed name resembles the one asked for.
    QCOMPARE(rooms.lookalikeOf("", "ｐｃ０２"), std::string("pc02"));
}

#include "tst_server_mailrooms.moc"
