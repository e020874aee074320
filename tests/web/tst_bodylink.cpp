/*
 * Checks how an address is cut out of a mail body and what the window then does with it. Two
 * table-driven tests call FindBodyLink directly, and Qt Test runs each once per row of the `_data`
 * slot with the same name. The other two start a window on fake browsers through FormFixture, call
 * DetectBodyLink on a body put into the text field, and read the opened addresses from the
 * fixture, so no real browser starts.
 */
#include "FormFixture.h"
#include "web/BodyLink.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

class TestBodyLink : public QObject {
    Q_OBJECT
private slots:
    void everyByteAfterAnAddress_data();
    void everyByteAfterAnAddress();
    void findBodyLink_data();
    void findBodyLink();
    void detectOffersTheCommands();
    void openingGoesToTheDesktopBrowserOnlyWithAnAddress();
};

void TestBodyLink::everyByteAfterAnAddress_data()
{
    QTest::addColumn<QString>("follower");
    QTest::addColumn<bool>("copied");

    // Every ASCII byte: 0x2D to 0x7E belong to the address, all others end it.
    for (int byte = 0; byte < 0x80; ++byte)
        QTest::addRow("0x%02X", byte) << QString(QChar(byte)) << (byte >= 0x2D && byte <= 0x7E);
    // Every byte of a non-ASCII character is 0x80 or above and ends it.
    QTest::newRow("Japanese character") << "日" << false;
    QTest::newRow("half-width katakana") << "ｱ" << false;
    QTest::newRow("Latin letter with accent") << "é" << false;
    // U+00A0 looks like a space but is the two bytes C2 A0 in UTF-8.
    QTest::newRow("no-break space") << QString(QChar(0xA0)) << false;
    // This one is a surrogate pair in a QString, so the follower is two units long here.
    QTest::newRow("character outside the basic plane") << "😀" << false;
}

void TestBodyLink::everyByteAfterAnAddress()
{
    QFETCH(QString, follower);
    QFETCH(bool, copied);
    const QString body = "see http://a.example/x" + follower + "yz and more";
    const std::optional<QString> link = FindBodyLink(body);
    // Ends the test on a missing link, before the dereference below.
    QVERIFY(link);
    QCOMPARE(*link,
             copied ? "http://a.example/x" + follower + "yz" : QString("http://a.example/x"));
}

void TestBodyLink::findBodyLink_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("link");

    QTest::newRow("no address") << "hello" << false << "";
    QTest::newRow("empty body") << "" << false << "";
    QTest::newRow("https only") << "see https://a.example/" << false << "";
    // The scheme is matched by case, so capitals are not found.
    QTest::newRow("scheme in capitals") << "see HTTP://A.EXAMPLE/" << false << "";
    QTest::newRow("two addresses, the first is taken")
        << "http://first.example/ and http://second.example/" << true << "http://first.example/";
    QTest::newRow("https before http")
        << "https://a.example/ http://b.example/" << true << "http://b.example/";
    QTest::newRow("address at the very end")
        << "go to http://a.example/end" << true << "http://a.example/end";
    // The scheme alone counts as an address, even with nothing behind it.
    QTest::newRow("exactly http://") << "http://" << true << "http://";
    // '&' is 0x26 and so below 0x2D, while '?' and '=' are inside the range. The next two rows end
    // at '%' (0x25) and '#' (0x23) for the same reason.
    QTest::newRow("query cut at the ampersand")
        << "http://a.example/p?x=1&y=2" << true << "http://a.example/p?x=1";
    QTest::newRow("cut before an escape")
        << "http://a.example/%E6%97%A5" << true << "http://a.example/";
    QTest::newRow("cut before a fragment")
        << "http://a.example/p#top" << true << "http://a.example/p";
    QTest::newRow("followed by Japanese text")
        << "http://a.example/です" << true << "http://a.example/";
    QTest::newRow("inside parentheses") << "(http://a.example/)" << true << "http://a.example/";
    QTest::newRow("ended by a line break")
        << "http://a.example/\r\nnext line" << true << "http://a.example/";
    // Brackets, braces, '|' and '~' all lie at or below 0x7E and stay in the address.
    QTest::newRow("port, path, tilde and underscore")
        << "http://127.0.0.1:8080/~pc01/a_b/[x]{y}|z" << true
        << "http://127.0.0.1:8080/~pc01/a_b/[x]{y}|z";
    QTest::newRow("after Japanese text") << "ここ→http://a.example/" << true << "http://a.example/";
}

void TestBodyLink::findBodyLink()
{
    QFETCH(QString, body);
    QFETCH(bool, found);
    QFETCH(QString, link);
    const std::optional<QString> result = FindBodyLink(body);
    // Compared first, so that a row without an address never reaches the dereference; its `link`
    // column is only a filler.
    QCOMPARE(result.has_value(), found);
    if (found)
        QCOMPARE(*result, link);
}

void TestBodyLink::detectOffersTheCommands()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // Hidden beforehand, so that finding it shown afterwards proves that DetectBodyLink did it.
    form.lblButtonUp->hide();
    form.txtNewBody->setPlainText("宿題はこちら http://school.example/homework\n明日まで");
    DetectBodyLink(form);

    QCOMPARE(form.BodyLink, QStringLiteral("http://school.example/homework"));
    QVERIFY(!form.lblButtonUp->isHidden());
    // Height and font tell the two layouts apart: 28 and the centre label's font when the body has
    // an address, 26 and the left label's font when it has none.
    QCOMPARE(form.lblButtonUp->height(), 28);
    QCOMPARE(form.lblButtonUp->font(), form.lblButtonCenter->font());
    QVERIFY(!form.lblButtonCenter->isHidden());
    QVERIFY(form.BitBtn6->isEnabled());

    // A later body without an address keeps the address found before.
    form.lblButtonUp->hide();
    form.txtNewBody->setPlainText("no address");
    DetectBodyLink(form);
    QCOMPARE(form.BodyLink, QStringLiteral("http://school.example/homework"));
    QVERIFY(!form.lblButtonUp->isHidden());
    QCOMPARE(form.lblButtonUp->height(), 26);
    QCOMPARE(form.lblButtonUp->font(), form.lblButtonLeft->font());
    QVERIFY(form.lblButtonCenter->isHidden());
    QVERIFY(!form.BitBtn6->isEnabled());

    // The centre button still opens the address kept from the first body, although the current
    // body has none and the other two commands are hidden or disabled.
    form.btnCenter->click();
    QCOMPARE(fixture.opened, QList<QUrl>({QUrl("http://school.example/homework")}));
}

void TestBodyLink::openingGoesToTheDesktopBrowserOnlyWithAnAddress()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // Button, label and direct call are tried in turn before any address has been detected; none
    // of them may reach the desktop's browser.
    form.btnCenter->click();
    emit form.lblButtonCenter->clicked();
    OpenBodyLink(form);
    QVERIFY(fixture.opened.isEmpty());

    form.txtNewBody->setPlainText("http://a.example/p?q=1");
    DetectBodyLink(form);
    form.BitBtn6->click();
    emit form.lblButtonCenter->clicked();
    form.btnCenter->click();
    // Three triggers, three entries: each opens the address exactly once, with its query intact.
    QCOMPARE(fixture.opened, QList<QUrl>(3, QUrl("http://a.example/p?q=1")));
}

// The .moc include has to follow the class, because Q_OBJECT is used in a .cpp file here.
QTEST_MAIN(TestBodyLink)
#include "tst_bodylink.moc"
