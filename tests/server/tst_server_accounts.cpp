// Who may do what: every role against every action in a room given to it, another room of its
// school, a room of another school, a room of no school, and no room at all.
#include "accounts.h"

#include <QTest>

using namespace pelirow::server;

namespace {

// One letter an action, in the order of Action.
constexpr std::pair<Action, char> kLetters[] = {
    {Action::SeeBoard, 'B'},       {Action::SeePupilsText, 'T'},  {Action::RunLesson, 'L'},
    {Action::ManageRooms, 'R'},    {Action::ManageTeachers, 'M'}, {Action::SeeAuditTrail, 'A'},
    {Action::ChangeSettings, 'S'},
};

// Turns the word in a row's `who` column into a sample account: name, role, school and the rooms
// given to it. The teacher and the observer both belong to east and are given 5a, so where their
// rows differ the role alone makes the difference. A word that matches none of the three falls
// through to the observer.
Account account(const QString& name)
{
    if (name == "district")
        return {"admin", Role::District, {}, {}};
    if (name == "school")
        return {"head", Role::School, "east", {}};
    if (name == "teacher")
        return {"sato", Role::Teacher, "east", {"5a"}};
    return {"visitor", Role::Observer, "east", {"5a"}};
}

} // namespace

// Qt Test calls each slot ending in _data first and then the slot of the same name once for every
// row. Rights are compared as a string of letters, grants as a yes or no.
class TestServerAccounts : public QObject {
    Q_OBJECT

private slots:
    void rightsByRoleActionAndRoom_data();
    void rightsByRoleActionAndRoom();
    void grantingRoles_data();
    void grantingRoles();
    void rolesAndNames();
};

void TestServerAccounts::rightsByRoleActionAndRoom_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("room");    // "given", "school", "other", "none", "server"
    QTest::addColumn<QString>("allowed"); // the letters of the actions allowed
    // The letters stand in the order of kLetters, because the check builds its string in that
    // order and compares it whole; the letter of a new action has to go in the same place in both.
    const QString every = "BTLRMAS";
    for (const char* room : {"given", "school", "other", "none"})
        QTest::addRow("district, %s", room) << "district" << room << every;
    QTest::newRow("district, the server") << "district"
                                          << "server" << every;
    // Every letter but S: a school's head may do everything in its own school except change the
    // settings.
    QTest::newRow("school, given") << "school"
                                   << "given"
                                   << "BTLRMA";
    QTest::newRow("school, its school") << "school"
                                        << "school"
                                        << "BTLRMA";
    // This is 5a of west. A room of the same name exists in east, so the refusal shows that the
    // room's school is compared.
    QTest::newRow("school, other school") << "school"
                                          << "other"
                                          << "";
    // A room whose school is the empty string is closed to the head, just as another school's room
    // is.
    QTest::newRow("school, no school") << "school"
                                       << "none"
                                       << "";
    QTest::newRow("school, the server") << "school"
                                        << "server"
                                        << "";
    QTest::newRow("teacher, given") << "teacher"
                                    << "given"
                                    << "BTL";
    // Room 5b lies in the teacher's own school but is not among the rooms given, so sharing the
    // school is not enough.
    QTest::newRow("teacher, not given") << "teacher"
                                        << "school"
                                        << "";
    // West's 5a has the same name as the room given to the teacher; matching by name alone would
    // allow BTL here.
    QTest::newRow("teacher, other school") << "teacher"
                                           << "other"
                                           << "";
    QTest::newRow("teacher, no school") << "teacher"
                                        << "none"
                                        << "";
    QTest::newRow("teacher, the server") << "teacher"
                                         << "server"
                                         << "";
    QTest::newRow("observer, given") << "observer"
                                     << "given"
                                     << "B";
    QTest::newRow("observer, not given") << "observer"
                                         << "school"
                                         << "";
    QTest::newRow("observer, other school") << "observer"
                                            << "other"
                                            << "";
    QTest::newRow("observer, the server") << "observer"
                                          << "server"
                                          << "";
}

void TestServerAccounts::rightsByRoleActionAndRoom()
{
    QFETCH(QString, who);
    QFETCH(QString, room);
    QFETCH(QString, allowed);
    // Index 0 is the room given to the teacher and the observer, 1 its neighbour in east, 2 the
    // same name in west, 3 a room without a school. `where` points into this array, so the array
    // has to live as long as the checks.
    const RoomRef rooms[] = {{"5a", "east"}, {"5b", "east"}, {"5a", "west"}, {"6c", ""}};
    // The word `server`, like any word not listed, ends in a null pointer: the action is asked for
    // with no room at all.
    const RoomRef* where = room == "given"    ? &rooms[0]
                           : room == "school" ? &rooms[1]
                           : room == "other"  ? &rooms[2]
                           : room == "none"   ? &rooms[3]
                                              : nullptr;
    // Collects the letters of the allowed actions, so one comparison covers both what is allowed
    // and what is refused: a teacher in 5a gives BTL, and one right too many would add a letter.
    QString got;
    for (const auto& [action, letter] : kLetters)
        if (may(account(who), action, where))
            got += QLatin1Char(letter);
    QCOMPARE(got, allowed);
}

void TestServerAccounts::grantingRoles_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("school");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("district makes a district account") << "district"
                                                       << "district"
                                                       << "" << true;
    QTest::newRow("a district account has no school") << "district"
                                                      << "district"
                                                      << "east" << false;
    QTest::newRow("district makes a school's head") << "district"
                                                    << "school"
                                                    << "west" << true;
    QTest::newRow("a school's account needs a school") << "district"
                                                       << "teacher"
                                                       << "" << false;
    QTest::newRow("school makes its teacher") << "school"
                                              << "teacher"
                                              << "east" << true;
    QTest::newRow("school makes its observer") << "school"
                                               << "observer"
                                               << "east" << true;
    QTest::newRow("school makes another head") << "school"
                                               << "school"
                                               << "east" << true;
    QTest::newRow("school reaches no other school") << "school"
                                                    << "teacher"
                                                    << "west" << false;
    QTest::newRow("school makes no district account") << "school"
                                                      << "district"
                                                      << "" << false;
    // Even the role with the fewest letters in the table of rights, asked for within the teacher's
    // own school, is refused.
    QTest::newRow("a teacher makes no account") << "teacher"
                                                << "observer"
                                                << "east" << false;
    QTest::newRow("an observer makes no account") << "observer"
                                                  << "observer"
                                                  << "east" << false;
}

void TestServerAccounts::grantingRoles()
{
    QFETCH(QString, who);
    QFETCH(QString, role);
    QFETCH(QString, school);
    QFETCH(bool, allowed);
    // Checked before it is dereferenced below; a misspelt role in a row stops here and is not
    // mistaken for a refused grant.
    const std::optional<Role> granted = roleNamed(role.toStdString());
    QVERIFY(granted);
    QCOMPARE(mayGrant(account(who), *granted, school.toStdString()), allowed);
}

void TestServerAccounts::rolesAndNames()
{
    // Each role goes to its name and back, so the two functions have to agree on all four names.
    for (Role role : {Role::District, Role::School, Role::Teacher, Role::Observer})
        QCOMPARE(roleNamed(roleName(role)), std::optional<Role>(role));
    // The names are matched exactly: another case, an account's name and the empty string give no
    // role.
    QVERIFY(!roleNamed("District"));
    QVERIFY(!roleNamed("admin"));
    QVERIFY(!roleNamed(""));

    for (const char* good : {"admin", "k.sato", "sato-k_2", "sato@east.example"})
        QVERIFY2(isAccountName(good), good);
    for (const char* bad : {"", "sato k", "佐藤", "a/b", "a;b", "<script>"})
        QVERIFY2(!isAccountName(bad), bad);
    // The length limit from both sides: 64 characters pass, 65 do not.
    QVERIFY(isAccountName(std::string(64, 'a')));
    QVERIFY(!isAccountName(std::string(65, 'a')));
}

QTEST_GUILESS_MAIN(TestServerAccounts)
#include "tst_server_accounts.moc"
