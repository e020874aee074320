/*
 * Renders the teacher's pages from fixed sample data and searches the resulting HTML as plain
 * text, with no server, store or browser involved. Small builders give sample values, and wrappers
 * such as board() and privacy() let a caller change one part before the page is rendered. A shared
 * table of renderers, one per place where outside text lands, drives the escaping and
 * direction-control tests: their data functions hand over an index, and the test looks the
 * renderer up again. The other tests check posted forms, refreshed parts, read-only pages and the
 * wording of the privacy page. Expected strings repeat values from the builders, so a changed
 * sample value can need a changed expectation too.
 */
#include "teacher_pages.h"

#include <QTest>
#include <algorithm>
#include <functional>

using namespace pelirow::server;

namespace {

// Given to the renderers and searched for again, letter by letter, in the posted forms. It
// consists of letters and digits alone, so escaping leaves it unchanged and the search can use it
// as it stands.
constexpr const char* kToken = "5f0e2a9c";
// 2026-12-16 10:15:30 in Japan.
constexpr std::int64_t kT = 1797383730;

// One text on a page that came from outside: a pupil, the teacher, a request or the store.
struct Field {
    // Becomes part of the test row's name, so keep it distinct; otherwise a failing row can't be
    // told from another.
    const char* name;
    // Takes the outside text and returns the page with that text in one place and sample data in
    // the others. The tests call it with different texts and compare the pages, so the result must
    // depend on nothing but the argument.
    std::function<std::string(const std::string&)> render;
    // What a pupil typed, only shown (never sent back in a form or named in a title): its
    // direction controls are named instead of applied.
    bool pupilText = false;
};

StepCounts someCounts()
{
    return {4, 3, 2, 1, 1};
}

BoardRowView boardRow()
{
    // The three times lie 10 seconds apart in the order of the steps. The name, subject and body
    // contain nothing that needs escaping, so a page can be searched for them directly.
    BoardRowView row;
    row.id = "17";
    row.name = "pc01";
    row.openedOffer = kT;
    row.followedTrap = kT + 10;
    row.sentMail = kT + 20;
    row.subject = "会員登録します";
    row.body = "名前はみなせです";
    return row;
}

LessonView lesson()
{
    return {3, "r1", "3年B組", kT, someCounts()};
}

std::vector<RoomView> someRooms()
{
    return {{"", someCounts(), false}, {"r1", someCounts(), true}};
}

std::string board(const std::function<void(BoardRowView&)>& change)
{
    // The callback changes a fresh copy, so one test row can't affect the next. A
    // default-constructed row follows the changed one, which means the page is also rendered with
    // a row that has nothing filled in.
    BoardRowView row = boardRow();
    change(row);
    return renderBoardPage(Language::Japanese, "r1", someCounts(), {row, BoardRowView{}}, kToken,
                           "", false);
}

std::string addresses(const std::function<void(AddressView&, ConflictView&)>& change)
{
    AddressView address{"pc01", true, "10.0.0.5", kT};
    ConflictView conflict{"pc01", "2b", "10.0.0.6", kT, 2};
    change(address, conflict);
    return renderAddressesPage(Language::Japanese, "r1", {address}, {conflict}, false, "", kToken);
}

RoomMail someMail()
{
    RoomMail mail;
    mail.id = 40;
    mail.sender = "pc01";
    mail.recipient = "pc02";
    mail.dateText = "2026/12/16 10:15";
    mail.subject = "こんにちは";
    mail.body = "また明日";
    return mail;
}

RoomMailView roomMail()
{
    RoomMailView view;
    view.room = "r1";
    view.addresses = {"pc01", "pc02"};
    view.toTeacher = {someMail()};
    view.mails = {someMail(), someMail()};
    // Both mails start as copies with id 40, so the second gets its own id. The list then runs
    // from newer to older, 40 before 39. The mail in toTeacher keeps id 40, the same as the first
    // one here.
    view.mails.back().id = 39;
    view.hasNewer = view.hasOlder = true;
    return view;
}

std::string mailRead(const std::function<void(RoomMail&)>& change)
{
    RoomMail mail = someMail();
    change(mail);
    return renderMailReadPage(Language::Japanese, "r1", mail, kToken);
}

Confirmation confirmation()
{
    // The action remove-row and the room r1 are what the test of the posted forms expects from
    // this page, so changing them here means changing that row too.
    return {"行を消す — r1", "pc01 の行を消しますか？", "remove-row", "r1", {{"row", "17"}}, "消す",
            "board?room=r1"};
}

std::string confirm(const std::function<void(Confirmation&)>& change)
{
    Confirmation c = confirmation();
    change(c);
    return renderConfirmPage(Language::Japanese, c, kToken);
}

PrivacyView privacyView()
{
    PrivacyView view;
    view.dataFolder = "/var/lib/pelirow";
    // The idle hours, idle minutes and conflict limit are repeated in the privacy test as 8 時間, 30
    // 分 and 50 件. The days to keep and the log settings are replaced there for each row.
    view.keepDays = 30;
    view.pinIdleHours = 8;
    view.sessionIdleMinutes = 30;
    view.conflictsPerRoom = 50;
    view.logPeer = LogPeer::Prefix;
    view.logOutput = {LogOutput::Kind::File, "/var/log/pelirow.log"};
    return view;
}

std::string privacy(const std::function<void(PrivacyView&)>& change)
{
    PrivacyView view = privacyView();
    change(view);
    return renderPrivacyPage(Language::Japanese, view, kToken);
}

const std::vector<Field>& fields()
{
    using S = const std::string&;
    // Built on the first call and then kept, so an index handed over by a data function still
    // means the same entry when the test function runs. One more entry here adds six rows to the
    // escaping test, one for each sample text, and one row to the direction-control test if its
    // last member is true.
    static const std::vector<Field> table = {
        {"sign-in problem", [](S v) { return renderSignInPage(Language::Japanese, v, false); }},
        {"message title",
         [](S v) { return renderTeacherMessage(Language::Japanese, v, "次のページへ"); }},
        {"message text",
         [](S v) { return renderTeacherMessage(Language::Japanese, "移動します", v); }},
        {"home status",
         [](S v) {
             return renderTeacherHome(Language::Japanese, someRooms(), kToken, 7, v,
                                      "http://school");
         }},
        {"home server",
         [](S v) { return renderTeacherHome(Language::Japanese, someRooms(), kToken, 7, "", v); }},
        {"board status",
         [](S v) {
             return renderBoardPage(Language::Japanese, "r1", someCounts(), {boardRow()}, kToken, v,
                                    true);
         }},
        {"board room",
         [](S v) {
             return renderBoardPage(Language::Japanese, v, someCounts(), {boardRow()}, kToken, "",
                                    false);
         }},
        {"board row id", [](S v) { return board([&](BoardRowView& r) { r.id = v; }); }},
        {"board row name", [](S v) { return board([&](BoardRowView& r) { r.name = v; }); }, true},
        {"board row subject", [](S v) { return board([&](BoardRowView& r) { r.subject = v; }); },
         true},
        {"board row body", [](S v) { return board([&](BoardRowView& r) { r.body = v; }); }, true},
        {"projector room",
         [](S v) { return renderProjectorPage(Language::Japanese, v, someCounts()); }},
        {"history label",
         [](S v) {
             // An unchanged lesson follows the changed one, so the label is tested in a list of
             // several entries.
             LessonView l = lesson();
             l.label = v;
             return renderHistoryPage(Language::Japanese, {l, lesson()}, "", true);
         }},
        {"history room",
         [](S v) { return renderHistoryPage(Language::Japanese, {lesson()}, v, false); }},
        {"lesson label",
         [](S v) {
             LessonView l = lesson();
             l.label = v;
             return renderLessonPage(Language::Japanese, l, {boardRow()});
         }},
        {"lesson row body",
         [](S v) {
             BoardRowView row = boardRow();
             row.body = v;
             return renderLessonPage(Language::Japanese, lesson(), {row});
         },
         true},
        {"address",
         [](S v) { return addresses([&](AddressView& a, ConflictView&) { a.address = v; }); }},
        {"address's network address",
         [](S v) {
             return addresses([&](AddressView& a, ConflictView&) { a.networkAddress = v; });
         },
         true},
        {"conflict's address",
         [](S v) { return addresses([&](AddressView&, ConflictView& c) { c.address = v; }); }},
        {"conflict's computer",
         [](S v) { return addresses([&](AddressView&, ConflictView& c) { c.computer = v; }); }},
        {"conflict's network address",
         [](S v) {
             return addresses([&](AddressView&, ConflictView& c) { c.networkAddress = v; });
         },
         true},
        {"addresses status",
         [](S v) {
             return renderAddressesPage(Language::Japanese, "r1", {}, {}, true, v, kToken);
         }},
        {"notice recipient",
         [](S v) {
             RoomMailView view = roomMail();
             // The text goes in after pc01 and pc02. It is left unmarked as pupil text because
             // this list offers recipients to a form, where a value must come back as it was and
             // not with its controls spelled out.
             view.addresses.push_back(v);
             return renderRoomMailPage(Language::Japanese, view, kToken);
         }},
        {"mail to the teacher, sender",
         [](S v) {
             RoomMailView view = roomMail();
             view.toTeacher.front().sender = v;
             return renderRoomMailPage(Language::Japanese, view, kToken);
         },
         true},
        {"room mail, subject",
         [](S v) {
             RoomMailView view = roomMail();
             view.mails.front().subject = v;
             return renderRoomMailPage(Language::Japanese, view, kToken);
         },
         true},
        {"room mail, date",
         [](S v) {
             RoomMailView view = roomMail();
             view.mails.back().dateText = v;
             return renderRoomMailPage(Language::Japanese, view, kToken);
         },
         true},
        {"room mail, search",
         [](S v) {
             RoomMailView view = roomMail();
             // The searched address is shown again in the search form, so it counts as sent back
             // and its direction controls are not expected to be named.
             view.address = v;
             return renderRoomMailPage(Language::Japanese, view, kToken);
         }},
        {"room mail, status",
         [](S v) {
             RoomMailView view = roomMail();
             view.status = v;
             return renderRoomMailPage(Language::Japanese, view, kToken);
         }},
        {"mail read, sender", [](S v) { return mailRead([&](RoomMail& m) { m.sender = v; }); },
         true},
        {"mail read, recipient",
         [](S v) { return mailRead([&](RoomMail& m) { m.recipient = v; }); }, true},
        {"mail read, date", [](S v) { return mailRead([&](RoomMail& m) { m.dateText = v; }); },
         true},
        {"mail read, subject", [](S v) { return mailRead([&](RoomMail& m) { m.subject = v; }); },
         true},
        {"mail read, body", [](S v) { return mailRead([&](RoomMail& m) { m.body = v; }); }, true},
        {"confirm title", [](S v) { return confirm([&](Confirmation& c) { c.title = v; }); }},
        {"confirm question", [](S v) { return confirm([&](Confirmation& c) { c.question = v; }); }},
        {"confirm action", [](S v) { return confirm([&](Confirmation& c) { c.action = v; }); }},
        {"confirm room", [](S v) { return confirm([&](Confirmation& c) { c.room = v; }); }},
        {"confirm field name",
         [](S v) { return confirm([&](Confirmation& c) { c.fields.front().first = v; }); }},
        {"confirm field value",
         [](S v) { return confirm([&](Confirmation& c) { c.fields.front().second = v; }); }},
        {"confirm button", [](S v) { return confirm([&](Confirmation& c) { c.button = v; }); }},
        {"confirm way back", [](S v) { return confirm([&](Confirmation& c) { c.back = v; }); }},
        {"privacy data folder",
         [](S v) { return privacy([&](PrivacyView& p) { p.dataFolder = v; }); }},
        {"privacy log file",
         [](S v) { return privacy([&](PrivacyView& p) { p.logOutput.path = v; }); }},
    };
    return table;
}

std::size_t count(const std::string& text, char c)
{
    // std::count returns a signed number; the cast gives the size type that the rest of the code
    // uses for positions and counts.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// The forms of a page: each opening tag with what follows it up to its end.
std::vector<std::string> forms(const std::string& html)
{
    std::vector<std::string> out;
    // The search resumes one character after the last match, since starting at the same position
    // would find the same form for ever.
    for (std::size_t at = html.find("<form"); at != std::string::npos;
         at = html.find("<form", at + 1)) {
        const std::size_t end = html.find("</form>", at);
        // The closing tag is left out. If there is none, end is npos and is passed on as the
        // length, which takes the rest of the page, so an unclosed form is still returned and not
        // lost.
        out.push_back(html.substr(at, end == std::string::npos ? end : end - at));
    }
    return out;
}

// The value of an attribute of a form's opening tag.
std::string attribute(const std::string& form, const std::string& name)
{
    // Cutting at the first > keeps attributes of the inputs inside the form out of the search.
    // This relies on attribute values having their own > escaped.
    const std::string tag = form.substr(0, form.find('>'));
    // The leading space makes the whole name match: looking for action does not stop at an
    // attribute that merely ends in action. Values must be in double quotes. A missing attribute
    // gives an empty string, so a form without a method is not taken for a posted one.
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos)
        return {};
    // The 3 stands for the space, the equals sign and the opening quote. For method, the matched
    // text is 6 + 3 = 9 characters long, and the value begins right after it.
    const std::size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the same name and _data first to
// fill its table. The two names must therefore stay in step; a renamed test would run without its
// rows.
class TestServerTeacherPages : public QObject {
    Q_OBJECT
private slots:
    void outsideTextIsEscaped_data();
    void outsideTextIsEscaped();
    void directionControlsAreNamed_data();
    void directionControlsAreNamed();
    void postedFormsCarryTheTokenAndTheRoom_data();
    void postedFormsCarryTheTokenAndTheRoom();
    void refreshedPartsAreWhatThePagesShow();
    void nothingToPressOnArchivedLessonsAndTheProjector();
    void thePrivacyPageFollowsTheSettings_data();
    void thePrivacyPageFollowsTheSettings();
};

void TestServerTeacherPages::outsideTextIsEscaped_data()
{
    // The renderer itself is not put in the table, just its index, which needs no type registered
    // with Qt. QFETCH must ask for the same types as declared here.
    QTest::addColumn<int>("field");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("escaped");
    // Each entry holds a caption, the raw text and its escaped form. An entity in the input is
    // escaped once more, &amp; to &amp;amp;, so the reader sees what was typed. Line breaks and
    // braces are expected to stay as they are.
    const std::pair<const char*, std::pair<QByteArray, QByteArray>> texts[] = {
        {"markup",
         {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"}},
        {"out of an attribute", {"x\" onfocus=\"alert(1)", "x&quot; onfocus=&quot;alert(1)"}},
        {"single quotes", {"it's '1'", "it&#39;s &#39;1&#39;"}},
        {"ampersands and an entity", {"AT&T &amp; &lt;", "AT&amp;T &amp;amp; &amp;lt;"}},
        {"line breaks", {"one\n<two>\r\nthree", "one\n&lt;two&gt;\r\nthree"}},
        // Looks like the template's own tags: stays text, nothing is filled into it.
        {"template tags", {"{{token}}{{{title}}}{{>nav}}", "{{token}}{{{title}}}{{&gt;nav}}"}},
    };
    // Pairs each field with each text, giving names such as "sign-in problem, markup". A failure
    // thus tells both the place on the page and the kind of text.
    for (std::size_t f = 0; f < fields().size(); ++f)
        for (const auto& [caption, text] : texts)
            QTest::addRow("%s, %s", fields()[f].name, caption)
                << int(f) << text.first << text.second;
}

void TestServerTeacherPages::outsideTextIsEscaped()
{
    QFETCH(int, field);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, escaped);
    const Field& f = fields()[std::size_t(field)];
    const std::string page = f.render(text.toStdString());
    QVERIFY2(page.find(escaped.toStdString()) != std::string::npos, page.c_str());
    // A text with nothing to escape would equal its escaped form, and looking for its absence
    // would contradict the check above.
    if (escaped != text)
        QVERIFY2(page.find(text.toStdString()) == std::string::npos, page.c_str());
    // The text adds no markup: the page has as many tags and quotes as with a plain word there.
    const std::string plain = f.render("plain");
    // This catches a second place on the page that shows the text only partly escaped, which the
    // two searches could miss. Ampersands are not counted, because correct escaping adds them: <
    // becomes &lt;.
    for (const char c : {'<', '>', '"', '\''})
        QCOMPARE(count(page, c), count(plain, c));
}

void TestServerTeacherPages::directionControlsAreNamed_data()
{
    QTest::addColumn<int>("field");
    // The index is the position in the whole table, not among the selected fields, because the
    // test looks it up in the whole table.
    for (std::size_t f = 0; f < fields().size(); ++f)
        if (fields()[f].pupilText)
            QTest::newRow(fields()[f].name) << int(f);
}

void TestServerTeacherPages::directionControlsAreNamed()
{
    QFETCH(int, field);
    // "写真\u202Egpj.exe" would show as "写真exe.jpg".
    const std::string page = fields()[std::size_t(field)].render("写真\u202Egpj.exe<\u2066");
    // The < between the two controls shows that naming them does not replace escaping: both must
    // happen to the same text. The searches below cover the whole page, so a raw control anywhere
    // else on it, such as in the title, also fails.
    QVERIFY2(page.find("写真[U+202E]gpj.exe&lt;[U+2066]") != std::string::npos, page.c_str());
    QVERIFY(page.find("\u202E") == std::string::npos);
    QVERIFY(page.find("\u2066") == std::string::npos);
}

void TestServerTeacherPages::postedFormsCarryTheTokenAndTheRoom_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArrayList>("actions"); // of the posted forms, in order
    QTest::addColumn<bool>("ofRoom");            // all but the sign-out name room r1
    QTest::newRow("home") << QByteArray::fromStdString(renderTeacherHome(
                                 Language::Japanese, someRooms(), kToken, 0, "", "http://school"))
                          << QByteArrayList{"sign-out", "sign-out-everywhere", "make-room",
                                            "keep-days"}
                          << false;
    // remove-row is missing here although the board does offer that action, as the test of pages
    // with nothing to press checks. Lists hold posted forms alone, and the one that posts
    // remove-row is on the confirmation page.
    QTest::newRow("board") << QByteArray::fromStdString(renderBoardPage(Language::Japanese, "r1",
                                                                        someCounts(), {boardRow()},
                                                                        kToken, "", false))
                           << QByteArrayList{"sign-out",      "sign-out-everywhere",
                                             "pause-sending", "room-language",
                                             "new-lesson",    "anonymous-lesson"}
                           << true;
    // With no rows and the extra last argument set, the same six actions in the same order are
    // expected as on the ordinary board.
    QTest::newRow("anonymous board")
        << QByteArray::fromStdString(
               renderBoardPage(Language::Japanese, "r1", someCounts(), {}, kToken, "", false, true))
        << QByteArrayList{"sign-out",      "sign-out-everywhere", "pause-sending",
                          "room-language", "new-lesson",          "anonymous-lesson"}
        << true;
    QTest::newRow("addresses") << QByteArray::fromStdString(
                                      addresses([](AddressView&, ConflictView&) {}))
                               << QByteArrayList{"sign-out",        "sign-out-everywhere",
                                                 "pause-sending",   "room-language",
                                                 "release-address", "remove-address",
                                                 "give-address"}
                               << true;
    // The sample has one mail to the teacher and two in the room's list, and withdraw is expected
    // 1 + 2 = 3 times. Adding a mail to roomMail() changes this list.
    QTest::newRow("room mail") << QByteArray::fromStdString(
                                      renderRoomMailPage(Language::Japanese, roomMail(), kToken))
                               << QByteArrayList{"sign-out",      "sign-out-everywhere",
                                                 "pause-sending", "room-language",
                                                 "notice",        "withdraw",
                                                 "withdraw",      "withdraw"}
                               << true;
    QTest::newRow("mail read") << QByteArray::fromStdString(mailRead([](RoomMail&) {}))
                               << QByteArrayList{"sign-out", "sign-out-everywhere"} << true;
    QTest::newRow("confirm") << QByteArray::fromStdString(confirm([](Confirmation&) {}))
                             << QByteArrayList{"sign-out", "sign-out-everywhere", "remove-row"}
                             << true;
    QTest::newRow("privacy") << QByteArray::fromStdString(privacy([](PrivacyView&) {}))
                             << QByteArrayList{"sign-out", "sign-out-everywhere"} << false;
}

void TestServerTeacherPages::postedFormsCarryTheTokenAndTheRoom()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArrayList, actions);
    QFETCH(bool, ofRoom);
    // The whole tag is compared, so the order of its attributes matters: a template that puts
    // value before name fails here even though a browser would treat both alike.
    const std::string token =
        std::string("<input type=\"hidden\" name=\"token\" value=\"") + kToken + "\">";
    const std::string room = "<input type=\"hidden\" name=\"room\" value=\"r1\">";
    QByteArrayList posted;
    for (const std::string& form : forms(page.toStdString())) {
        // Forms with another method are skipped: they need no token here and don't appear in the
        // expected lists. The comparison is exact, so a template must write post in small letters.
        if (attribute(form, "method") != "post")
            continue;
        const std::string action = attribute(form, "action");
        posted.append(QByteArray::fromStdString(action));
        QVERIFY2(form.find(token) != std::string::npos, form.c_str());
        // Signing out concerns the teacher and not a room, so those two forms are exempt even on a
        // room's page.
        if (ofRoom && action != "sign-out" && action != "sign-out-everywhere")
            QVERIFY2(form.find(room) != std::string::npos, form.c_str());
    }
    // Comparing the full list in page order also catches a form that is missing, added or
    // repeated. Without it, a page with no posted forms would pass, as the loop would have nothing
    // to check.
    QCOMPARE(posted, actions);
}

void TestServerTeacherPages::refreshedPartsAreWhatThePagesShow()
{
    // The board's script replaces the part with what it fetches; both must be the same.
    const std::vector<BoardRowView> rows = {boardRow(), BoardRowView{}};
    const std::string board =
        renderBoardPage(Language::Japanese, "r1", someCounts(), rows, kToken, "", false);
    const std::string part = renderBoardPart(Language::Japanese, "r1", someCounts(), rows, kToken);
    // Makes sure that the part has content; if both renderers left the rows out, the comparison
    // below would still succeed.
    QVERIFY(part.find("pc01") != std::string::npos);
    QVERIFY2(board.find("<div id=\"board\" data-refresh=\"board?room=r1&amp;part=1\">" + part +
                        "</div>") != std::string::npos,
             board.c_str());

    // The projector's part takes neither a room nor a token, while the page needs the room for the
    // address it refreshes from. In that address &amp; is the escaped form of the & before part=1.
    const std::string projector = renderProjectorPage(Language::Japanese, "r1", someCounts());
    const std::string projectorPart = renderProjectorPart(Language::Japanese, someCounts());
    QVERIFY(projectorPart.find("<svg") != std::string::npos);
    QVERIFY2(projector.find("<div id=\"board\" data-refresh=\"projector?room=r1&amp;part=1\">" +
                            projectorPart + "</div>") != std::string::npos,
             projector.c_str());
}

void TestServerTeacherPages::nothingToPressOnArchivedLessonsAndTheProjector()
{
    const std::string archived = renderLessonPage(Language::Japanese, lesson(), {boardRow()});
    // Shows that the row really is on the archived page; otherwise finding no form or button there
    // would prove little.
    QVERIFY(archived.find("会員登録します") != std::string::npos);
    const std::string projector = renderProjectorPage(Language::Japanese, "r1", someCounts());
    for (const std::string& page : {archived, projector}) {
        QVERIFY2(page.find("<form") == std::string::npos, page.c_str());
        QVERIFY2(page.find("<button") == std::string::npos, page.c_str());
    }
    // The live board of the same rows does offer to remove one.
    QVERIFY(board([](BoardRowView&) {}).find("action=\"remove-row\"") != std::string::npos);
}

void TestServerTeacherPages::thePrivacyPageFollowsTheSettings_data()
{
    // The two enumerations travel as int and are cast back in the test. The last two columns list
    // texts that must and must not be on the page, the second mostly taken from the wording for
    // other settings.
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<int>("logPeer");    // LogPeer
    QTest::addColumn<int>("outputKind"); // LogOutput::Kind
    QTest::addColumn<QString>("outputPath");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");
    using K = LogOutput::Kind;
    // Zero days means no limit: the page must say that things stay until the teacher deletes them,
    // and no sentence about days running out may appear. With whole addresses logged, neither the
    // /24 of the shortened form nor the 「-」 of the form without addresses may be shown.
    QTest::newRow("everything kept, whole addresses, the journal")
        << 0 << int(LogPeer::Full) << int(K::Journal) << ""
        << QStringList{"残す日数は <b>0</b> です。",
                       "<td>先生が消すまで。まだ届いていないメール",
                       "<td>先生が消すまで</td>",
                       "<code id=\"log-peer\">--log-peer full</code>",
                       "時刻、コンピュータのIPアドレス、ページのアドレス",
                       "systemd のジャーナル",
                       "このサーバーは消しません。ジャーナルの設定にしたがって古いものから消えます",
                       "取り消したメール、届いたメール、レッスンの履歴、部屋"}
        << QStringList{"日が過ぎたら消します", "/24", "「-」", "ファイル"};
    // With a limit, delivered mail and lesson history must leave the enumeration that the row
    // above expects with zero days. The closing </td> after 消しません pins the end of the cell, since
    // the journal's wording goes on after that point.
    QTest::newRow("thirty days, networks alone, a file")
        << 30 << int(LogPeer::Prefix) << int(K::File) << "/var/log/pelirow.log"
        << QStringList{"残す日数は <b>30 日</b>です。",
                       "30 日が過ぎたら消します",
                       "<td>届いてから 30 日。",
                       "<td>記録してから 30 日</td>",
                       "ネットワークの部分だけ（IPv4 は /24、IPv6 は /48。",
                       "<code id=\"log-peer\">--log-peer prefix</code>",
                       "ファイル <code>/var/log/pelirow.log</code>",
                       "このサーバーは消しません</td>",
                       "アクセスの記録も、このサーバーでは消しません。"}
        << QStringList{"ジャーナル", "届いたメール、レッスンの履歴、", "<td>先生が消すまで",
                       "「-」"};
    // The unwanted text is the longer コンピュータのIPアドレス, because IPアドレス alone also occurs in the
    // expected sentence saying that none are kept.
    QTest::newRow("a day, no addresses, nowhere")
        << 1 << int(LogPeer::None) << int(K::Discarded) << ""
        << QStringList{"残す日数は <b>1 日</b>です。",
                       "時刻、「-」（IPアドレスは残しません）、ページのアドレス",
                       "<code id=\"log-peer\">--log-peer none</code>", "どこにも残りません",
                       "<td>残りません</td>"}
        << QStringList{"このサーバーは消しません", "アクセスの記録も", "コンピュータのIPアドレス"};
    // The expected sentence itself contains ファイル, so the unwanted text includes the following
    // <code> to match nothing but a named log file.
    QTest::newRow("a terminal") << 0 << int(LogPeer::Full) << int(K::Terminal) << ""
                                << QStringList{"サーバーを起動した端末（ファイルには残りません）"}
                                << QStringList{"ジャーナル", "ファイル <code>"};
    QTest::newRow("a file without a name")
        << 0 << int(LogPeer::Full) << int(K::File) << "" << QStringList{"<td>ファイル</td>"}
        << QStringList{"<code></code>"};
    QTest::newRow("another program")
        << 0 << int(LogPeer::Full) << int(K::Other) << ""
        << QStringList{"<td>サーバーを起動したプログラム（標準エラー出力）</td>"}
        << QStringList{"ジャーナル", "端末"};
}

void TestServerTeacherPages::thePrivacyPageFollowsTheSettings()
{
    QFETCH(int, keepDays);
    QFETCH(int, logPeer);
    QFETCH(int, outputKind);
    QFETCH(QString, outputPath);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    // Three settings come from the row and the others from privacyView(), which is why the texts
    // checked next can be the same for all rows.
    const std::string page = privacy([&](PrivacyView& view) {
        view.keepDays = keepDays;
        view.logPeer = LogPeer(logPeer);
        view.logOutput = {LogOutput::Kind(outputKind), outputPath.toStdString()};
    });
    // What is kept, where, and for how long, whatever the settings.
    for (const char* always : {"<code>/var/lib/pelirow</code>", "8 時間使われないと",
                               "新しいものから 50 件", "30 分使わないか"})
        QVERIFY2(page.find(always) != std::string::npos, always);
    // On failure the message is the text in question and not the page, which tells at once which
    // of the row's many texts was missing.
    for (const QString& text : shown)
        QVERIFY2(page.find(text.toStdString()) != std::string::npos, qPrintable(text));
    for (const QString& text : notShown)
        QVERIFY2(page.find(text.toStdString()) == std::string::npos, qPrintable(text));
}

// The guiless form starts the tests without a window system, which is enough because the pages are
// plain strings. The moc file included after it is needed because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestServerTeacherPages)
#include "tst_server_teacher_pages.moc"
